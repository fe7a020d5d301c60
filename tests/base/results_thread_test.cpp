/*
 * Exercises the single worker thread behind ResultsThread::instance(). Work given to make runs
 * there while the caller waits, and its result or exception comes back. Work given to release is a
 * step function, queued and run again until it returns false or throws. The tests share that one
 * instance, so each must leave the thread able to serve the next. Since release returns before its
 * steps have run, the tests learn of the end from a promise set in the destructor of an object the
 * step function owns.
 */
#include "base/results_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace quillmere::base;

namespace {

TEST(ResultsThread, MakesOnOneThreadOfItsOwnAndHandsBackWhatWasMadeOrThrown) {
    ResultsThread& thread = ResultsThread::instance();
    EXPECT_FALSE(thread.on_this_thread());
    const auto first = thread.make([&] { return std::make_pair(std::this_thread::get_id(), thread.on_this_thread()); });
    const auto second = thread.make([] { return std::this_thread::get_id(); });
    EXPECT_NE(first.first, std::this_thread::get_id());
    EXPECT_TRUE(first.second);
    EXPECT_EQ(first.first, second);

    // The lambda spells out int because a body that only throws would otherwise have the return
    // type void.
    EXPECT_THROW(thread.make([]() -> int { throw std::runtime_error("unreadable"); }), std::runtime_error);
    // Still serving after a make threw.
    EXPECT_EQ(thread.make([] { return std::string("rows"); }), "rows");
    // Asked on its own thread, a make runs at once instead of waiting for itself.
    EXPECT_EQ(thread.make([&] { return thread.make([] { return 7; }); }), 7);
}

TEST(ResultsThread, ReleasesStepByStepBetweenOtherWorkAndFreesWhatItHeldThere) {
    ResultsThread& thread = ResultsThread::instance();
    std::mutex mutex;
    std::vector<std::string> order;
    const auto record = [&](std::string step) {
        const std::lock_guard lock(mutex);
        order.push_back(std::move(step));
    };

    // Destroyed with the last step's function: tells which thread that was.
    struct Held {
        std::promise<std::thread::id> freed_on;
        ~Held() { freed_on.set_value(std::this_thread::get_id()); }
    };
    // Held has a destructor of its own and a promise, so it can be neither copied nor moved. It
    // lives on the heap, and the shared_ptr made from it below keeps the step lambda copyable.
    auto held = std::make_unique<Held>();
    std::future<std::thread::id> freed_on = held->freed_on.get_future();

    // Both are queued before either runs: the first step of a must wait for b to be queued too.
    std::promise<void> both_queued;
    // Shared so that the step can hold its own copy. The step waits on each run, but only the
    // first wait can block, as the value stays set.
    std::shared_future<void> queued = both_queued.get_future().share();
    thread.release([&, queued, steps = 0, held = std::shared_ptr<Held>(std::move(held))]() mutable {
        queued.wait();
        record("a" + std::to_string(++steps));
        return steps < 3;
    });
    thread.release([&, steps = 0]() mutable {
        record("b" + std::to_string(++steps));
        return steps < 2;
    });
    both_queued.set_value();

    // The steps use mutex and order by reference, so the test must not go on to read order until
    // the last step of a has run. The time limit turns a stuck release into a failure instead of a
    // hang.
    ASSERT_EQ(freed_on.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    const std::thread::id results_thread = thread.make([] { return std::this_thread::get_id(); });
    EXPECT_EQ(freed_on.get(), results_thread);
    const std::lock_guard lock(mutex);
    // An unfinished release goes behind the work already waiting, so a and b take turns. b returns
    // false at its second step, which leaves a3 to run alone.
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "a2", "b2", "a3"}));
}

TEST(ResultsThread, AReleaseWhoseStepThrowsEndsThereAndLeavesTheThreadServing) {
    ResultsThread& thread = ResultsThread::instance();
    std::promise<void> freed;
    std::future<void> done = freed.get_future();
    struct Held {
        std::promise<void>& freed;
        ~Held() { freed.set_value(); }
    };
    int steps = 0;
    thread.release([&steps, held = std::make_shared<Held>(freed)]() -> bool {
        ++steps;
        throw std::runtime_error("step");
    });
    ASSERT_EQ(done.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    // Reading steps through make queues the read behind the failed release. A count of 1 shows
    // that a step that threw is not tried again.
    EXPECT_EQ(thread.make([&] { return steps; }), 1);
}

} // namespace
