#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillmere::storage {

struct VendorRequestBudgetConfig {
    QString provider_key;
    int max_concurrent_requests = 1;       // most requests in flight at once
    double max_requests_per_second = 0.0;  // most starts per second; 0 or less: starts are not spaced

    friend bool operator==(const VendorRequestBudgetConfig&, const VendorRequestBudgetConfig&) = default;
};

// google_drive: 4 and 8.0; dropbox: 2 and 2.0; any other (trimmed, lower-cased) key: 2 and 4.0.
VendorRequestBudgetConfig default_vendor_request_budget_config(const QString& provider_key);

// The budget's view of time, injectable so that tests run without waiting.
struct BudgetTiming {
    // Seconds on a monotonic clock.
    std::function<double()> now;
    // Waits on `wake` with `lock` released for up to `seconds`; a wake-up may come early or spuriously.
    std::function<void(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, double seconds)> wait;
};

// The steady clock and a real wait on the condition variable.
BudgetTiming steady_budget_timing();

// The per-provider gate of metered requests: bounds the requests in flight, spaces their starts to a
// maximum rate and holds all starts back during a cooldown. Shared between threads; admission is not
// first come, first served.
class VendorRequestBudget {
public:
    // One admission, released when the object goes, on every path.
    class [[nodiscard]] Claim {
    public:
        Claim(Claim&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)) {}
        Claim& operator=(Claim&& other) noexcept;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim();

    private:
        friend class VendorRequestBudget;
        explicit Claim(VendorRequestBudget* budget) : budget_(budget) {}
        VendorRequestBudget* budget_;
    };

    explicit VendorRequestBudget(VendorRequestBudgetConfig config, BudgetTiming timing = steady_budget_timing());
    VendorRequestBudget(const VendorRequestBudget&) = delete;
    VendorRequestBudget& operator=(const VendorRequestBudget&) = delete;

    const QString& provider_key() const noexcept { return config_.provider_key; }
    const VendorRequestBudgetConfig& config() const noexcept { return config_; }

    // Waits for admission (no time-out, no cancellation) and returns it; wrap exactly one metered request.
    Claim claim();
    // Holds every later start back until now + delay_seconds, unless the cooldown already ends later.
    void defer(double delay_seconds);

    // Requests admitted and not yet released.
    int in_flight() const;

private:
    void release() noexcept;

    const VendorRequestBudgetConfig config_;
    const int max_in_flight_;
    const double min_interval_;
    BudgetTiming timing_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int in_flight_ = 0;
    double next_start_ = 0.0;
    double cooldown_end_ = 0.0;
};

// With a configuration: a new private budget built from it (the key plays no part). Without one: the
// process-wide budget of the trimmed, lower-cased key, made from its default configuration on first use.
std::shared_ptr<VendorRequestBudget> vendor_request_budget(
    const QString& provider_key, const std::optional<VendorRequestBudgetConfig>& config = std::nullopt);

} // namespace quillmere::storage
