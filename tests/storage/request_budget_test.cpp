/*
 * Checks when a request budget lets a request start, given its cap on claims in flight, its
 * minimum interval between starts and any cooldown set by defer(). A claim counts as in flight
 * until its object is destroyed or reset, so scopes decide when a place becomes free. The timing
 * tests use a clock that moves only through waits, which makes every wait exact and comparable;
 * one test runs real threads against real time. The last tests cover the default settings and the
 * shared budgets looked up by key.
 */
#include "storage/request_budget.h"

#include "printers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace quillmere::storage;

namespace {

// A clock that moves only when the budget waits; `on_wait` runs with the budget's lock released, standing
// in for the other threads that release claims meanwhile.
struct FakeTiming {
    double now = 100.0;
    std::vector<double> waits;
    std::function<void()> on_wait;

    // Both functions keep a pointer to this object, so it must outlive the budget. The tests
    // declare it first for that reason.
    BudgetTiming timing() {
        return {
            .now = [this] { return now; },
            .wait =
                [this](std::unique_lock<std::mutex>& lock, std::condition_variable&, double seconds) {
                    // Recorded before on_wait runs, so a hook that looks at waits.size() already
                    // counts the current wait. The condition variable is ignored, so each wait
                    // lasts its full length.
                    waits.push_back(seconds);
                    now += seconds;
                    if (on_wait) {
                        lock.unlock();
                        on_wait();
                        // The caller expects to hold the lock again on return, as after a real
                        // condition variable wait.
                        lock.lock();
                    }
                },
        };
    }
};

VendorRequestBudgetConfig config(int concurrent, double per_second) {
    return {QStringLiteral("test"), concurrent, per_second};
}

TEST(VendorRequestBudget, SpacesAdmissionsByTheMinimumInterval) {
    FakeTiming clock;
    VendorRequestBudget budget(default_vendor_request_budget_config(QStringLiteral("dropbox")), clock.timing());
    std::vector<double> admitted;
    for (int i = 0; i < 3; ++i) {
        // Released at the end of each turn, so the cap never plays a part and only the spacing
        // delays the next start.
        auto claim = budget.claim();
        admitted.push_back(clock.now);
    }
    // The Dropbox defaults allow 2 starts a second, an interval of 0.5. The first start is free at
    // 100.0 and the next two wait 0.5 each.
    EXPECT_EQ(admitted, (std::vector<double>{100.0, 100.5, 101.0}));
    EXPECT_EQ(clock.waits, (std::vector<double>{0.5, 0.5}));

    // A start long after the gate is not delayed, and the next one is spaced from it, not from the old gate.
    clock.now = 200.0;
    clock.waits.clear();
    { auto claim = budget.claim(); }
    EXPECT_TRUE(clock.waits.empty());
    { auto claim = budget.claim(); }
    EXPECT_EQ(clock.now, 200.5);
}

TEST(VendorRequestBudget, CapsRequestsInFlight) {
    FakeTiming clock;
    VendorRequestBudget budget(config(2, 0), clock.timing());
    // Held in an optional so that the hook can release it at a chosen moment.
    std::optional<VendorRequestBudget::Claim> first(budget.claim());
    auto second = budget.claim();
    EXPECT_EQ(budget.in_flight(), 2);
    EXPECT_TRUE(clock.waits.empty()) << "starts are not spaced with a rate of 0";

    // The claim below blocks this very thread, so the hook is the only way a place can become
    // free. It lets go after the third recheck, which ends the wait.
    clock.on_wait = [&] {
        if (clock.waits.size() == 3) first.reset();
    };
    auto third = budget.claim();
    EXPECT_EQ(clock.waits, (std::vector<double>{0.05, 0.05, 0.05}));
    EXPECT_EQ(budget.in_flight(), 2);
}

TEST(VendorRequestBudget, ThirdClaimWaitsForAReleaseThenForTheSpacing) {
    FakeTiming clock;
    VendorRequestBudget budget(default_vendor_request_budget_config(QStringLiteral("dropbox")), clock.timing());
    std::optional<VendorRequestBudget::Claim> first(budget.claim());
    auto second = budget.claim();
    // The second start at 100.5 puts the next allowed start at 101.0.
    EXPECT_DOUBLE_EQ(clock.now, 100.5);
    clock.waits.clear();

    clock.on_wait = [&] {
        if (clock.waits.size() == 2) first.reset();  // released at 100.6, before the spacing allows a start
    };
    auto third = budget.claim();
    ASSERT_EQ(clock.waits.size(), 3u);
    EXPECT_DOUBLE_EQ(clock.waits[0], 0.05);
    EXPECT_DOUBLE_EQ(clock.waits[1], 0.05);
    // A place is free at 100.6, but the spacing still holds until 101.0, so 0.4 remains. The
    // tolerance covers sums of 0.05, which binary fractions cannot hold exactly.
    EXPECT_NEAR(clock.waits[2], 0.4, 1e-9);
    EXPECT_NEAR(clock.now, 101.0, 1e-9);
}

TEST(VendorRequestBudget, CooldownHoldsEveryStartBack) {
    FakeTiming clock;
    VendorRequestBudget budget(config(4, 0), clock.timing());
    budget.defer(5);
    budget.defer(1);  // never shortens the cooldown
    budget.defer(0);
    budget.defer(-1);
    { auto claim = budget.claim(); }
    // The first call sets the end of the cooldown to 105. defer(1) would end at 101, and zero and
    // negative values add nothing, so the later end stands.
    EXPECT_EQ(clock.waits, (std::vector<double>{5.0}));
    EXPECT_EQ(clock.now, 105.0);

    clock.waits.clear();
    budget.defer(0);
    budget.defer(-3);
    { auto claim = budget.claim(); }
    EXPECT_TRUE(clock.waits.empty());

    budget.defer(0.0001);
    { auto claim = budget.claim(); }
    // Must stop the test here if there was no wait, as front() on an empty vector is undefined.
    ASSERT_FALSE(clock.waits.empty());
    EXPECT_DOUBLE_EQ(clock.waits.front(), 0.001) << "a wait is never shorter than a millisecond";
}

TEST(VendorRequestBudget, FullBudgetRechecksEvery50msEvenInACooldown) {
    FakeTiming clock;
    VendorRequestBudget budget(config(1, 0), clock.timing());
    std::optional<VendorRequestBudget::Claim> held(budget.claim());
    budget.defer(10);
    clock.on_wait = [&] {
        if (clock.waits.size() == 2) held.reset();
    };
    { auto claim = budget.claim(); }
    // The full budget is looked at first: two rechecks of 0.05 pass although the cooldown runs
    // until 110. The place is freed at 100.1, and only then is the rest of the cooldown, 9.9,
    // waited out in one go.
    ASSERT_EQ(clock.waits.size(), 3u);
    EXPECT_DOUBLE_EQ(clock.waits[0], 0.05);
    EXPECT_DOUBLE_EQ(clock.waits[1], 0.05);
    EXPECT_NEAR(clock.waits[2], 9.9, 1e-9);
}

TEST(VendorRequestBudget, ReleasesOnEveryPathAndOnlyOnce) {
    FakeTiming clock;
    VendorRequestBudget budget(config(2, 0), clock.timing());
    try {
        auto claim = budget.claim();
        EXPECT_EQ(budget.in_flight(), 1);
        // Unwinding destroys the claim, which gives its place back without any cleanup in the
        // caller.
        throw std::runtime_error("request failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(budget.in_flight(), 0);

    {
        auto a = budget.claim();
        // The move hands the admission over, so the count stays at 1 and destroying the emptied
        // claim later must not release it again.
        auto moved = std::move(a);
        EXPECT_EQ(budget.in_flight(), 1);
        auto b = budget.claim();
        // Two are in flight before this line. The assignment drops the one that moved held and
        // takes over b's, which leaves one.
        moved = std::move(b);  // the admission it held is released
        EXPECT_EQ(budget.in_flight(), 1);
    }
    EXPECT_EQ(budget.in_flight(), 0);
}

TEST(VendorRequestBudget, ThreadsNeverExceedTheCapAndStartsStaySpaced) {
    constexpr int THREADS = 6;
    constexpr int CLAIMS_EACH = 4;
    constexpr double INTERVAL = 0.002;
    // Uses the real clock, with 500 starts a second, that is 2 ms between them.
    VendorRequestBudget budget(config(2, 1 / INTERVAL));
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < CLAIMS_EACH; ++i) {
                auto claim = budget.claim();
                const int now_inside = ++inside;
                int seen = most.load();
                // Raises the maximum without a lock. When another thread changes it first, the
                // exchange fails and loads the new value into seen, and the loop ends once that is
                // at least as high.
                while (now_inside > seen && !most.compare_exchange_weak(seen, now_inside)) {}
                // Holding for 3 ms, longer than the 2 ms between starts, makes claims overlap so
                // that the cap is put to use.
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
                // Counted down while the claim is still held; after its release another thread
                // could enter first and push the count above the cap.
                --inside;
                ++done;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(done, THREADS * CLAIMS_EACH);
    EXPECT_LE(most, 2);
    EXPECT_EQ(budget.in_flight(), 0);
    // 24 starts have 23 gaps of 2 ms, so at least 0.046 s must pass. There is no upper limit,
    // because a busy machine may take longer.
    EXPECT_GE(elapsed, (THREADS * CLAIMS_EACH - 1) * INTERVAL);
}

TEST(VendorRequestBudgetConfig, DefaultsByProvider) {
    const struct {
        const char* key;
        const char* normalised;
        int concurrent;
        double per_second;
    } cases[] = {
        {"google_drive", "google_drive", 4, 8.0},
        {" GOOGLE_DRIVE ", "google_drive", 4, 8.0},
        {"dropbox", "dropbox", 2, 2.0},
        {"Box", "box", 2, 4.0},
    };
    for (const auto& c : cases) {
        const auto config = default_vendor_request_budget_config(QString::fromUtf8(c.key));
        EXPECT_EQ(config, (VendorRequestBudgetConfig{QString::fromUtf8(c.normalised), c.concurrent, c.per_second}))
            << c.key;
    }
}

TEST(VendorRequestBudgetLookup, SharesOneBudgetPerKeyAndMakesPrivateOnesFromAConfig) {
    // Keys are normalised before the lookup, so both spellings must give the same object, not just
    // equal settings.
    const auto shared = vendor_request_budget(QStringLiteral(" Dropbox "));
    EXPECT_EQ(vendor_request_budget(QStringLiteral("dropbox")), shared);
    EXPECT_EQ(shared->config(), default_vendor_request_budget_config(QStringLiteral("dropbox")));
    EXPECT_NE(vendor_request_budget(QStringLiteral("google_drive")), shared);

    // A given config always makes a new budget, so two equal ones do not share their limits. Its
    // key is kept as written, blanks included, and the key argument does not replace it.
    const VendorRequestBudgetConfig custom{QStringLiteral(" Custom "), 1, 1.0};
    const auto a = vendor_request_budget(QStringLiteral("dropbox"), custom);
    const auto b = vendor_request_budget(QStringLiteral("dropbox"), custom);
    EXPECT_NE(a, b);
    EXPECT_NE(a, shared);
    EXPECT_EQ(a->provider_key(), " Custom ");
}

TEST(VendorRequestBudgetLookup, ConcurrentFirstUseGivesOneBudget) {
    // Sized before the threads start, so that the slots do not move while each thread writes to
    // its own.
    std::vector<std::shared_ptr<VendorRequestBudget>> seen(8);
    std::vector<std::thread> threads;
    // No other test here uses this key, so the threads race to create the budget and not just to
    // find it.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = vendor_request_budget(QStringLiteral("race-key")); });
    for (auto& thread : threads) thread.join();
    for (const auto& budget : seen) EXPECT_EQ(budget, seen.front());
}

} // namespace
