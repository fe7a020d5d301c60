#pragma once

#include <QLatin1StringView>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace quillmere::shell {

inline constexpr QLatin1StringView SLEEP_INHIBITOR_SLEEP_SECONDS{"315360000"};  // 3650 days
inline constexpr std::uint32_t ES_CONTINUOUS_FLAG = 0x80000000u;
inline constexpr std::uint32_t ES_SYSTEM_REQUIRED_FLAG = 0x00000001u;
inline constexpr std::chrono::milliseconds SLEEP_INHIBITOR_STOP_GRACE{2000};
// A child that ends within this time after its start never held the request.
inline constexpr std::chrono::milliseconds SLEEP_INHIBITOR_LAUNCH_CHECK{500};

// The Windows power request call, behind a seam so its handling is testable anywhere.
class PowerRequestApi {
public:
    virtual ~PowerRequestApi() = default;
    // SetThreadExecutionState: the previous state, or 0 when the request was refused.
    // Throws std::exception when the call cannot be made.
    virtual std::uint32_t set_thread_execution_state(std::uint32_t flags) = 0;
};

// The system's power API: the real one on Windows, none elsewhere.
std::shared_ptr<PowerRequestApi> system_power_request_api();

// What a lease does on release.
class SleepInhibitorHandle {
public:
    virtual ~SleepInhibitorHandle() = default;
    virtual void release() noexcept = 0;
};

// A held request to keep the computer awake. It owns the mechanism behind it (a child
// process or the Windows request), so it moves but does not copy; destroying an
// unreleased lease releases it.
class SleepInhibitorLease {
public:
    static SleepInhibitorLease make_active(QString backend, std::unique_ptr<SleepInhibitorHandle> handle);
    static SleepInhibitorLease make_inactive(QString backend, QString reason);

    SleepInhibitorLease(SleepInhibitorLease&& other) noexcept;
    SleepInhibitorLease& operator=(SleepInhibitorLease&& other) noexcept;
    SleepInhibitorLease(const SleepInhibitorLease&) = delete;
    SleepInhibitorLease& operator=(const SleepInhibitorLease&) = delete;
    ~SleepInhibitorLease();

    bool active() const { return active_; }
    bool available() const { return active_; }
    const QString& backend() const { return backend_; }
    const QString& reason() const { return reason_; }  // empty for an active lease
    bool released() const { return released_; }

    // The first call gives the request back; later calls do nothing.
    void release() noexcept;

private:
    SleepInhibitorLease(bool active, QString backend, QString reason, std::unique_ptr<SleepInhibitorHandle> handle);

    bool active_ = false;
    QString backend_;
    QString reason_;
    std::unique_ptr<SleepInhibitorHandle> handle_;
    bool released_ = false;
};

struct SleepInhibitorOptions {
    std::optional<QString> platform_name{};  // default: the running system's
    std::chrono::milliseconds stop_grace = SLEEP_INHIBITOR_STOP_GRACE;
    std::chrono::milliseconds launch_check = SLEEP_INHIBITOR_LAUNCH_CHECK;
    std::shared_ptr<PowerRequestApi> power_api{};  // default: system_power_request_api()
};

// Never fails: every problem gives an inactive lease whose reason says why.
SleepInhibitorLease acquire_sleep_inhibitor(const QString& reason, const SleepInhibitorOptions& options = {});

} // namespace quillmere::shell
