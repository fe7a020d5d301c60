/*
 * Keeps the computer awake while a lease is held, through a helper process on macOS and Linux and
 * a thread power request on Windows. acquire_sleep_inhibitor() picks the backend and returns an
 * active lease with a handle, or an inactive one with a reason. SleepInhibitorRequest moves that
 * blocking work to a LeaseThread: start() acquires, settled() reports the result, release() wakes
 * the thread to give the lease back, and ended() follows once it has finished. The mutex-guarded
 * release_asked_ flag carries the wish to stop between the two threads.
 */
#include "shell/core/sleep_inhibitor.h"

#include "base/child_process.h"
#include "shell/core/app_metadata.h"
#include "shell/core/app_platform_dirs.h"

#include <QMetaObject>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quillmere::shell {

namespace {

const QString kBackendCaffeinate = QStringLiteral("caffeinate");
const QString kBackendSystemdInhibit = QStringLiteral("systemd-inhibit");
const QString kBackendWindows = QStringLiteral("set-thread-execution-state");
const QString kBackendUnsupported = QStringLiteral("unsupported");

QString could_not_start(const QString& error_text) {
    return QStringLiteral("Sleep prevention could not start: ") + error_text;
}

// Ends the kept-running child on release.
class ChildProcessHandle final : public SleepInhibitorHandle {
public:
    ChildProcessHandle(std::unique_ptr<QProcess> process, std::chrono::milliseconds grace)
        : process_(std::move(process)), grace_(grace) {}

    void release() noexcept override {
        if (!process_) return;
        try {
            // A child that has ended by itself is left alone.
            if (process_->state() != QProcess::NotRunning && !process_->waitForFinished(0)) {
                base::stop_process(*process_, grace_);
            }
        } catch (...) {
            // Nothing may escape a release; the child is tied to our life anyway.
        }
        // With the pointer gone, a second release() returns at its first line.
        process_.reset();
    }

private:
    std::unique_ptr<QProcess> process_;
    std::chrono::milliseconds grace_;
};

// Windows ties a continuous request to the thread that made it, so release() must run on the
// thread that acquired the lease.
class PowerRequestHandle final : public SleepInhibitorHandle {
public:
    explicit PowerRequestHandle(std::shared_ptr<PowerRequestApi> api) : api_(std::move(api)) {}

    void release() noexcept override {
        if (!api_) return;
        try {
            // The continuous flag alone replaces the earlier request with an empty one, which lets
            // the system sleep again.
            api_->set_thread_execution_state(ES_CONTINUOUS_FLAG);
        } catch (...) {
        }
        api_.reset();
    }

private:
    std::shared_ptr<PowerRequestApi> api_;
};

// Starts the helper and gives an active lease only if it is still running once
// options.launch_check has passed. Every other way out gives an inactive lease with a reason, and
// the process object is destroyed on return.
SleepInhibitorLease start_child(const QString& backend, const QString& program, const QStringList& arguments,
                                const SleepInhibitorOptions& options) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    // Nothing here reads or feeds the child's streams, so they go to the null device instead of
    // pipes.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // The child must not outlive the application, even after a forced exit.
    base::tie_child_to_parent(*process);
    process->start();
    if (!process->waitForStarted()) {
        return SleepInhibitorLease::make_inactive(backend, could_not_start(process->errorString()));
    }
    // An inhibitor that cannot take its lock (no system bus, refused) ends at once with
    // an error; that is no lease in force.
    const auto deadline = std::chrono::steady_clock::now() + options.launch_check;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The wait is cut into slices so that options.abandoned is polled between them. If the
        // slice were 100 ms and 30 ms were left, it would wait 30 ms. A negative rest is raised to
        // 0, because waitForFinished(-1) would wait without limit.
        const auto slice = std::clamp(left, std::chrono::milliseconds(0), SLEEP_INHIBITOR_CHECK_SLICE);
        // waitForFinished() also returns false for a process that is no longer running, so the
        // state is tested as well.
        if (process->waitForFinished(static_cast<int>(slice.count())) || process->state() == QProcess::NotRunning) {
            return SleepInhibitorLease::make_inactive(
                backend, QStringLiteral("Sleep prevention exited immediately after launch."));
        }
        // The rest was measured before the wait, so the loop ends only after one look at the child
        // made past the deadline.
        if (left <= std::chrono::milliseconds(0)) break;
        if (cancel_requested(options.abandoned)) {
            base::stop_process(*process, options.stop_grace);
            return SleepInhibitorLease::make_inactive(
                backend, QStringLiteral("Sleep prevention was given back during its launch check."));
        }
    }
    return SleepInhibitorLease::make_active(
        backend, std::make_unique<ChildProcessHandle>(std::move(process), options.stop_grace));
}

// caffeinate holds its assertions while the command after its options runs, so the length of the
// /bin/sleep call is the longest a lease can last. The flags cover display, idle, disk and system
// sleep.
SleepInhibitorLease acquire_caffeinate(const SleepInhibitorOptions& options) {
    const QString program = base::find_program(QStringLiteral("caffeinate"));
    if (program.isEmpty()) {
        return SleepInhibitorLease::make_inactive(
            kBackendCaffeinate, QStringLiteral("Sleep prevention is unavailable because macOS caffeinate was not found."));
    }
    return start_child(kBackendCaffeinate, program,
                       {QStringLiteral("-dims"), QStringLiteral("/bin/sleep"), QString(SLEEP_INHIBITOR_SLEEP_SECONDS)},
                       options);
}

// systemd-inhibit holds its lock while the given command runs, and block mode forbids sleep where
// delay mode would only postpone it. The reason is an argument of its own, so spaces and quotes in
// it need no escaping.
SleepInhibitorLease acquire_systemd_inhibit(const QString& reason, const SleepInhibitorOptions& options) {
    const QString program = base::find_program(QStringLiteral("systemd-inhibit"));
    if (program.isEmpty()) {
        return SleepInhibitorLease::make_inactive(
            kBackendSystemdInhibit,
            QStringLiteral("Sleep prevention is unavailable because systemd-inhibit was not found."));
    }
    return start_child(kBackendSystemdInhibit, program,
                       {QStringLiteral("--what=sleep"), QStringLiteral("--mode=block"), QStringLiteral("--who"),
                        QString(APP_DISPLAY_NAME), QStringLiteral("--why"), reason, QStringLiteral("/bin/sleep"),
                        QString(SLEEP_INHIBITOR_SLEEP_SECONDS)},
                       options);
}

SleepInhibitorLease acquire_power_request(const SleepInhibitorOptions& options) {
    // An API given in the options goes before the system's, which is null on builds for other
    // platforms.
    auto api = options.power_api ? options.power_api : system_power_request_api();
    if (!api) {
        return SleepInhibitorLease::make_inactive(
            kBackendWindows,
            QStringLiteral("Sleep prevention is unavailable because the Windows power API is not accessible."));
    }
    std::uint32_t previous = 0;
    try {
        previous = api->set_thread_execution_state(ES_CONTINUOUS_FLAG | ES_SYSTEM_REQUIRED_FLAG);
    } catch (const std::exception& error) {
        return SleepInhibitorLease::make_inactive(kBackendWindows, could_not_start(QString::fromUtf8(error.what())));
    }
    // The call returns the thread's previous state, and 0 is its sign of failure.
    if (previous == 0) {
        return SleepInhibitorLease::make_inactive(
            kBackendWindows, QStringLiteral("Sleep prevention could not be enabled through the Windows power API."));
    }
    return SleepInhibitorLease::make_active(kBackendWindows, std::make_unique<PowerRequestHandle>(std::move(api)));
}

} // namespace

#ifdef _WIN32
namespace {
class Win32PowerRequestApi final : public PowerRequestApi {
public:
    std::uint32_t set_thread_execution_state(std::uint32_t flags) override {
        return static_cast<std::uint32_t>(::SetThreadExecutionState(static_cast<EXECUTION_STATE>(flags)));
    }
};
} // namespace

std::shared_ptr<PowerRequestApi> system_power_request_api() {
    static const auto api = std::make_shared<Win32PowerRequestApi>();
    return api;
}
#else
std::shared_ptr<PowerRequestApi> system_power_request_api() { return nullptr; }
#endif

SleepInhibitorLease::SleepInhibitorLease(bool active, QString backend, QString reason,
                                         std::unique_ptr<SleepInhibitorHandle> handle)
    : active_(active), backend_(std::move(backend)), reason_(std::move(reason)), handle_(std::move(handle)) {}

SleepInhibitorLease SleepInhibitorLease::make_active(QString backend, std::unique_ptr<SleepInhibitorHandle> handle) {
    return SleepInhibitorLease(true, std::move(backend), QString(), std::move(handle));
}

SleepInhibitorLease SleepInhibitorLease::make_inactive(QString backend, QString reason) {
    return SleepInhibitorLease(false, std::move(backend), std::move(reason), nullptr);
}

// Moving leaves the other lease with a null handle, so its destructor gives nothing back and the
// handle is released once.
SleepInhibitorLease::SleepInhibitorLease(SleepInhibitorLease&& other) noexcept
    : active_(other.active_),
      backend_(std::move(other.backend_)),
      reason_(std::move(other.reason_)),
      handle_(std::move(other.handle_)),
      released_(other.released_) {}

SleepInhibitorLease& SleepInhibitorLease::operator=(SleepInhibitorLease&& other) noexcept {
    if (this != &other) {
        // The lease held so far must be given back first; overwriting handle_ alone would drop the
        // old handle without calling its release().
        release();
        active_ = other.active_;
        backend_ = std::move(other.backend_);
        reason_ = std::move(other.reason_);
        handle_ = std::move(other.handle_);
        released_ = other.released_;
    }
    return *this;
}

SleepInhibitorLease::~SleepInhibitorLease() { release(); }

void SleepInhibitorLease::release() noexcept {
    if (released_) return;
    // Set before the handle is called, so later calls, the destructor's among them, do nothing.
    // active_ stays as it was and tells how the acquire came out.
    released_ = true;
    if (handle_) {
        handle_->release();
        handle_.reset();
    }
}

// Makes the lease, tells the request how it came out, holds it until asked, then releases it: all on this
// thread, which the Windows request needs and which a child tied to its parent thread expects.
class SleepInhibitorRequest::LeaseThread final : public QThread {
public:
    // The new abandoned check wraps the caller's own, so either of them can end the launch check.
    LeaseThread(QString reason, SleepInhibitorOptions options, SleepInhibitorRequest* request)
        : reason_(std::move(reason)), options_(std::move(options)), request_(request) {
        // A release asked for while the launch check runs ends the check (and its child) at once.
        options_.abandoned = [this, outer = std::move(options_.abandoned)] {
            {
                // The lock covers only the flag; the caller's check runs without the mutex.
                const std::lock_guard lock(mutex_);
                if (release_asked_) return true;
            }
            return cancel_requested(outer);
        };
    }

    void ask_release() {
        const std::lock_guard lock(mutex_);
        // Never set back to false, so a release asked for before run() reaches its wait is not
        // lost.
        release_asked_ = true;
        wake_.notify_all();
    }

protected:
    void run() override {
        std::optional<SleepInhibitorLease> lease;
        try {
            lease.emplace(acquire_sleep_inhibitor(reason_, options_));
        } catch (...) {
            // acquire promises not to throw; a lease is never more important than the work.
            lease.emplace(SleepInhibitorLease::make_inactive(kBackendUnsupported,
                                                             QStringLiteral("Sleep prevention could not be enabled.")));
        }
        // The result is copied for the request's thread, because the lease itself stays on this
        // one.
        const SleepLeaseState state{.active = lease->active(), .backend = lease->backend(), .reason = lease->reason()};
        // The request waits for this thread before it goes, so it is there to take the call.
        QMetaObject::invokeMethod(
            request_, [request = request_, state] { request->settle(state); }, Qt::QueuedConnection);
        std::unique_lock lock(mutex_);
        // The condition guards against spurious wake-ups and returns at once if release was
        // already asked for. An inactive lease waits here too, so the thread ends only after a
        // release.
        wake_.wait(lock, [this] { return release_asked_; });
        // Stopping a child can take a while, and ask_release() must not block on the mutex
        // meanwhile.
        lock.unlock();
        lease->release();
    }

private:
    QString reason_;
    SleepInhibitorOptions options_;
    SleepInhibitorRequest* request_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool release_asked_ = false;
};

// run() posts the settled() call before it returns and ended() is queued after that, both to this
// object, so settled() arrives first.
SleepInhibitorRequest::SleepInhibitorRequest(QString reason, SleepInhibitorOptions options, QObject* parent)
    : QObject(parent), thread_(std::make_unique<LeaseThread>(std::move(reason), std::move(options), this)) {
    qRegisterMetaType<SleepLeaseState>();
    connect(thread_.get(), &QThread::finished, this, [this] { Q_EMIT ended(); }, Qt::QueuedConnection);
}

// Blocks until the lease has been given back, since the thread holds a bare pointer to this
// object. If start() was never called, wait() returns at once.
SleepInhibitorRequest::~SleepInhibitorRequest() {
    release();
    thread_->wait();
}

void SleepInhibitorRequest::start() { thread_->start(); }

// Returns without waiting for the lease to be given back; ended() tells when that is done.
void SleepInhibitorRequest::release() {
    if (released_) return;
    released_ = true;
    thread_->ask_release();
}

// Reached through the queued call, so it runs on the request's own thread and state_ needs no
// lock.
void SleepInhibitorRequest::settle(const SleepLeaseState& state) {
    state_ = state;
    Q_EMIT settled(state);
}

// The backend is chosen by name at run time, so a platform name given in the options can select
// any branch; a missing program or API then gives an inactive lease. Only systemd-inhibit is told
// the reason.
SleepInhibitorLease acquire_sleep_inhibitor(const QString& reason, const SleepInhibitorOptions& options) {
    const QString platform = options.platform_name.value_or(current_platform_name());
    if (platform == QLatin1StringView("darwin")) return acquire_caffeinate(options);
    if (platform.startsWith(QLatin1StringView("win"))) return acquire_power_request(options);
    if (platform.startsWith(QLatin1StringView("linux"))) return acquire_systemd_inhibit(reason, options);
    return SleepInhibitorLease::make_inactive(kBackendUnsupported,
                                              QStringLiteral("Sleep prevention is not available on this platform."));
}

} // namespace quillmere::shell
