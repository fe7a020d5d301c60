/*
 * Throttles requests per provider by making callers wait in `claim()` until a slot is free and
 * both the rate gate and the cooldown have passed. The returned claim gives its slot back on
 * destruction, and `defer()` pushes the cooldown out. One mutex guards the counter and both times;
 * release and defer wake the waiters, which then test everything again. Budgets without an
 * explicit configuration are shared through a process-wide map.
 */
#include "storage/request_budget.h"

#include "storage/storage_location.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace quillmere::storage {

namespace {

constexpr double FULL_RECHECK_SECONDS = 0.05;
constexpr double MIN_WAIT_SECONDS = 0.001;

} // namespace

VendorRequestBudgetConfig default_vendor_request_budget_config(const QString& provider_key) {
    const QString key = normalize_provider_key(provider_key);
    if (key == QLatin1String("google_drive")) return {key, 4, 8.0};
    if (key == QLatin1String("dropbox")) return {key, 2, 2.0};
    return {key, 2, 4.0};
}

BudgetTiming steady_budget_timing() {
    return {
        .now =
            [] {
                return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            },
        .wait =
            [](std::unique_lock<std::mutex>& lock, std::condition_variable& wake, double seconds) {
                wake.wait_for(lock, std::chrono::duration<double>(seconds));
            },
    };
}

VendorRequestBudget::Claim& VendorRequestBudget::Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        // Gives back the slot held so far before taking over the other one. Without the
        // self-check, a self-move would release the slot here and again in the destructor.
        if (budget_) budget_->release();
        budget_ = std::exchange(other.budget_, nullptr);
    }
    return *this;
}

VendorRequestBudget::Claim::~Claim() {
    if (budget_) budget_->release();
}

// The limits are read from `config_`, not from the moved-from parameter, so `config_` must stay
// declared before them.
VendorRequestBudget::VendorRequestBudget(VendorRequestBudgetConfig config, BudgetTiming timing)
    : config_(std::move(config)),
      // No configuration the system builds has fewer than one; treating it as one keeps the gate usable.
      max_in_flight_(std::max(1, config_.max_concurrent_requests)),
      min_interval_(config_.max_requests_per_second > 0 ? 1.0 / config_.max_requests_per_second : 0.0),
      timing_(std::move(timing)) {}

VendorRequestBudget::Claim VendorRequestBudget::claim() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const double now = timing_.now();
        const bool full = in_flight_ >= max_in_flight_;
        // The later of the two times decides: a start must satisfy both the spacing and the
        // cooldown.
        const double gate = std::max(next_start_, cooldown_end_);
        const bool held_back = now < gate;
        if (!full && !held_back) {
            ++in_flight_;
            // At 8 requests per second the interval is 0.125 s: a start at 10.0 moves the next one
            // to 10.125. Counting from `now` means that idle time earns no burst.
            if (min_interval_ > 0) next_start_ = std::max(now, next_start_) + min_interval_;
            return Claim(this);
        }
        // A full budget has no known end time, so it is checked again after 0.05 s at the latest;
        // a release wakes it sooner. Otherwise the wait lasts until the gate, but at least 1 ms so
        // that tiny remainders do not spin.
        const double wait = full ? FULL_RECHECK_SECONDS : std::max(gate - now, MIN_WAIT_SECONDS);
        timing_.wait(lock, changed_, wait);
    }
}

void VendorRequestBudget::release() noexcept {
    {
        std::lock_guard lock(mutex_);
        in_flight_ = std::max(0, in_flight_ - 1);
    }
    // Wakes every waiter, since each one tests the limits for itself under the lock.
    changed_.notify_all();
}

void VendorRequestBudget::defer(double delay_seconds) {
    // Written as a negation so that NaN is turned away along with zero and negative delays.
    if (!(delay_seconds > 0)) return;
    {
        std::lock_guard lock(mutex_);
        // A cooldown only grows: if it ends at 130, a delay of 5 at time 110 leaves it at 130.
        cooldown_end_ = std::max(cooldown_end_, timing_.now() + delay_seconds);
    }
    changed_.notify_all();
}

int VendorRequestBudget::in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
}

std::shared_ptr<VendorRequestBudget> vendor_request_budget(const QString& provider_key,
                                                           const std::optional<VendorRequestBudgetConfig>& config) {
    if (config) return std::make_shared<VendorRequestBudget>(*config);
    // Never destroyed: clients on other threads may still claim while the process exits.
    static auto* const shared = new std::map<QString, std::shared_ptr<VendorRequestBudget>>();
    static std::mutex shared_mutex;
    const QString key = normalize_provider_key(provider_key);
    // Covers lookup and creation together, so that two threads asking first for the same key get
    // the same budget.
    std::lock_guard lock(shared_mutex);
    auto& budget = (*shared)[key];
    if (!budget) budget = std::make_shared<VendorRequestBudget>(default_vendor_request_budget_config(key));
    return budget;
}

} // namespace quillmere::storage
