/*
 * Waits on a local port for one browser redirect and reduces it to a single outcome. Starting a
 * listener hands the server module two callbacks that reach the listener's state through weak
 * pointers. The server's threads record the request that decides and wake the waiting caller,
 * which turns the recorded values into a result and then stops the server. One mutex and one
 * condition variable connect the two sides, and once a request has decided, later ones still get
 * the page but change nothing.
 */
#include "storage/net/loopback_listener.h"

#include "storage/net/loopback_server.h"

#include "base/shared_library.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace quillmere::storage::net {

namespace {

// Browsers open spare connections that may never carry a request; a few workers keep one such
// connection from holding up the redirect.
constexpr std::size_t WORKER_COUNT = 4;

// How long stop() waits for connections in progress to finish.
constexpr std::chrono::seconds STOP_GRACE{1};

std::optional<QString> as_text(const std::optional<std::string>& value) {
    return value ? std::optional<QString>(QString::fromStdString(*value)) : std::nullopt;
}

} // namespace

// The outcome of the first load is kept even when it failed, so later calls report the same reason
// without trying again.
std::unique_ptr<LoopbackServer> make_loopback_server(std::string& error) {
    // Loaded once and kept: its threads may serve on after a listener let its server go.
    static const auto factory = [] {
        const base::SharedLibrary module = base::open_program_module(LOOPBACK_MODULE_FILE);
        // The second member is filled in even on success, and means something only when the first
        // is null.
        return std::make_pair(reinterpret_cast<LoopbackServerFactory>(module.symbol(LOOPBACK_MODULE_ENTRY)),
                              module ? std::string(LOOPBACK_MODULE_FILE) + ": no entry point" : module.error());
    }();
    if (!factory.first) {
        error = factory.second;
        return nullptr;
    }
    std::unique_ptr<LoopbackServer> server(factory.first());
    if (!server) error = "the loopback server could not be made";
    return server;
}

LoopbackPortUnavailable::LoopbackPortUnavailable(std::uint16_t port)
    : StorageError(QStringLiteral("The sign-in callback port %1 on 127.0.0.1 is unavailable.").arg(port),
                   {.code = QString::fromLatin1(LOOPBACK_PORT_UNAVAILABLE_CODE)}) {}

// The options and the expected state are set before the server starts and stay unchanged, so its
// threads read them without the mutex.
struct LoopbackListener::Impl {
    LoopbackListenerOptions options;
    QString expected_state;
    std::unique_ptr<LoopbackServer> server;
    std::uint16_t port = 0;
    bool serving = false;         // guarded by mutex, like everything below
    bool stopped = false;

    std::mutex mutex;
    // Signals both a recorded request and the end of serving, so each waiter has to check its own
    // condition after waking.
    std::condition_variable changed;
    bool decided = false;
    std::optional<QString> code;
    std::optional<QString> state;
    std::optional<QString> error;

    std::chrono::steady_clock::time_point now() const {
        return options.clock ? options.clock() : std::chrono::steady_clock::now();
    }

    bool counts(const std::string& path) const {
        if (options.any_path) return true;
        return path == (options.redirect_path.empty() ? std::string("/") : options.redirect_path);
    }

    LoopbackReply handle(const std::string& path,
                         const std::function<std::optional<std::string>(const char*)>& first_value) {
        // A missing state is an empty optional, which differs from any expected text, even an
        // empty one.
        if (!counts(path) || (options.require_state && as_text(first_value("state")) != std::optional(expected_state))) {
            return {.status = 404};
        }
        {
            std::lock_guard lock(mutex);
            // Under CodeOrError a GET with neither value leaves this open, and the next one
            // overwrites all three fields.
            if (!decided) {
                code = as_text(first_value("code"));
                state = as_text(first_value("state"));
                error = as_text(first_value("error"));
                decided = options.completion == LoopbackCompletion::FirstRequest || code || error;
            }
        }
        changed.notify_all();
        return {.status = 200, .content_type = options.page_content_type, .body = options.page_body};
    }

    // Call with the mutex held. The order of the checks matters: an error wins over a code in the
    // same request, and a code with a missing or different state is reported as a mismatch without
    // being handed on.
    LoopbackResult result() const {
        if (error) return {.outcome = LoopbackOutcome::ProviderError, .error = *error};
        if (!code) return {.outcome = LoopbackOutcome::Incomplete};
        if (!state || *state != expected_state) return {.outcome = LoopbackOutcome::StateMismatch};
        return {.outcome = LoopbackOutcome::Authorized, .code = *code};
    }
};

LoopbackListener::LoopbackListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackListener::~LoopbackListener() { stop(); }

std::unique_ptr<LoopbackListener> LoopbackListener::start(const QString& expected_state,
                                                          LoopbackListenerOptions options) {
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    impl->expected_state = expected_state;
    std::string why;
    impl->server = make_loopback_server(why);
    if (!impl->server) {
        throw StorageError(QStringLiteral("The sign-in callback server cannot be started: %1").arg(QString::fromStdString(why)),
                           {.code = QString::fromLatin1(LOOPBACK_PORT_UNAVAILABLE_CODE)});
    }
    // The server's threads may answer after the listener is gone: they reach its state only while it lives.
    const std::weak_ptr<Impl> weak = impl;
    {
        std::lock_guard lock(impl->mutex);
        // Set before the server starts, because the stopped callback may run before start returns;
        // setting it later could undo that and make stop() wait its full grace period.
        impl->serving = true;
    }
    impl->port = impl->server->start({
        .port = impl->options.port,
        .read_timeout = impl->options.read_timeout,
        .max_request_bytes = impl->options.max_request_bytes,
        .workers = WORKER_COUNT,
        .answer = [weak](const std::string& path, const auto& first_value) {
            // The locked pointer keeps the state alive until the answer is made; with the listener
            // gone, the default reply is a 404.
            const auto self = weak.lock();
            return self ? self->handle(path, first_value) : LoopbackReply{};
        },
        .stopped = [weak] {
            if (const auto self = weak.lock()) {
                {
                    std::lock_guard lock(self->mutex);
                    self->serving = false;
                }
                self->changed.notify_all();
            }
        },
    });
    // Zero means that binding failed; the state and its server are released as the exception
    // leaves.
    if (impl->port == 0) throw LoopbackPortUnavailable(impl->options.port);
    return std::unique_ptr<LoopbackListener>(new LoopbackListener(std::move(impl)));
}

std::uint16_t LoopbackListener::port() const { return impl_->port; }

// Uses the port actually bound, which differs from the option when that is 0. The path is appended
// as it is, so it needs its own leading slash.
QString LoopbackListener::redirect_uri() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(impl_->port) + QString::fromStdString(impl_->options.redirect_path);
}

LoopbackResult LoopbackListener::wait(std::chrono::milliseconds timeout, const ShouldCancel& should_cancel) {
    const auto deadline = impl_->now() + timeout;
    std::optional<LoopbackResult> result;
    {
        std::unique_lock lock(impl_->mutex);
        while (!result) {
            if (impl_->decided) {
                result = impl_->result();
                break;
            }
            // The caller's check runs without the mutex so that it cannot hold up a request being
            // answered. A redirect may arrive meanwhile, so the decision is looked at again before
            // the deadline; a cancel still wins over it.
            lock.unlock();
            const bool canceled = cancel_requested(should_cancel);
            lock.lock();
            if (canceled) {
                result = LoopbackResult{.outcome = LoopbackOutcome::Canceled};
            } else if (impl_->decided) {
                result = impl_->result();
            } else if (impl_->now() >= deadline) {
                result = LoopbackResult{.outcome = LoopbackOutcome::TimedOut};
            } else {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - impl_->now());
                // With 250 ms left and a poll interval of 100 ms this sleeps 100 ms; a remainder
                // under one millisecond is cut to zero and raised to 1, which avoids spinning. The
                // poll interval must be at least 1 ms, since std::clamp needs ordered bounds.
                impl_->changed.wait_for(lock, std::clamp(left, std::chrono::milliseconds(1), impl_->options.poll_interval));
            }
        }
    }
    // Has to come after the lock above is released, as stop() takes the same mutex.
    stop();
    return *result;
}

void LoopbackListener::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        // A second call returns at once, even while the first is still waiting.
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    impl_->server->stop();  // closes the listening socket: the port is free from here on
    // Open connections end by their own time-outs; waiting for them is bounded, after that the
    // serving thread finishes on its own.
    std::unique_lock lock(impl_->mutex);
    // The predicate ends the wait immediately if serving had already stopped, and ignores wake-ups
    // caused by requests.
    impl_->changed.wait_for(lock, STOP_GRACE, [this] { return !impl_->serving; });
}

} // namespace quillmere::storage::net
