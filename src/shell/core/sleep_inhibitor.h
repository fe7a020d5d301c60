#pragma once

#include "base/cancel.h"

#include <QLatin1StringView>
#include <QObject>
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
// How often the launch check looks whether the lease was given back meanwhile.
inline constexpr std::chrono::milliseconds SLEEP_INHIBITOR_CHECK_SLICE{20};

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
    // True once the lease is no longer wanted: a launch check still running stops the child and gives an
    // inactive lease at once, rather than holding the child to the check's end.
    ShouldCancel abandoned{};
};

// Never fails: every problem gives an inactive lease whose reason says why. Blocks for the launch check and,
// on release, for the child's end: call it where waiting is allowed (SleepInhibitorRequest does).
SleepInhibitorLease acquire_sleep_inhibitor(const QString& reason, const SleepInhibitorOptions& options = {});

// What a lease came to.
struct SleepLeaseState {
    bool active = false;
    QString backend;
    QString reason;  // empty for an active lease
    bool operator==(const SleepLeaseState&) const = default;
};

// A lease asked for on a thread of its own, which makes the lease, holds it and releases it, so that neither
// the launch check nor the child's stop ever waits on the asking thread (a window's GUI thread). Made, used
// and destroyed on that thread; its signals arrive there.
class SleepInhibitorRequest : public QObject {
    Q_OBJECT

public:
    SleepInhibitorRequest(QString reason, SleepInhibitorOptions options = {}, QObject* parent = nullptr);
    // Releases and waits for the lease's thread: at most the launch check and the stop grace.
    ~SleepInhibitorRequest() override;

    void start();
    // None until the launch check has settled.
    const std::optional<SleepLeaseState>& state() const { return state_; }
    // Gives the request back (the first call; later ones do nothing), on the lease's thread: this returns at
    // once, and ended() follows once the lease is gone.
    void release();
    bool released() const { return released_; }

Q_SIGNALS:
    void settled(const quillmere::shell::SleepLeaseState& state);
    void ended();

private:
    class LeaseThread;
    void settle(const SleepLeaseState& state);

    std::unique_ptr<LeaseThread> thread_;
    std::optional<SleepLeaseState> state_;
    bool released_ = false;
};

} // namespace quillmere::shell

Q_DECLARE_METATYPE(quillmere::shell::SleepLeaseState)
