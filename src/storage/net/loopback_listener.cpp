#include "storage/net/loopback_listener.h"

#include <httplib.h>

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace quillmere::storage::net {

namespace {

constexpr const char* LOOPBACK_HOST = "127.0.0.1";

// Browsers open spare connections that may never carry a request; a few workers keep one such
// connection from holding up the redirect.
constexpr std::size_t WORKER_COUNT = 4;

// How long stop() waits for connections in progress to finish.
constexpr std::chrono::seconds STOP_GRACE{1};

std::optional<QString> first_non_empty(const httplib::Request& request, const char* key) {
    const auto count = request.get_param_value_count(key);
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = request.get_param_value(key, i);
        if (!value.empty()) return QString::fromStdString(value);
    }
    return std::nullopt;
}

std::size_t request_size(const httplib::Request& request) {
    std::size_t size = request.method.size() + request.target.size() + request.version.size() + 4;
    for (const auto& [name, value] : request.headers) size += name.size() + value.size() + 4;
    return size;
}

} // namespace

LoopbackPortUnavailable::LoopbackPortUnavailable(std::uint16_t port)
    : StorageError(QStringLiteral("The sign-in callback port %1 on 127.0.0.1 is unavailable.").arg(port),
                   {.code = QString::fromLatin1(LOOPBACK_PORT_UNAVAILABLE_CODE)}) {}

struct LoopbackListener::Impl {
    LoopbackListenerOptions options;
    QString expected_state;
    httplib::Server server;
    std::uint16_t port = 0;
    bool serving = false;         // guarded by mutex, like everything below
    bool stopped = false;

    std::mutex mutex;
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

    void handle(const httplib::Request& request, httplib::Response& response) {
        if (!counts(request.path) ||
            (options.require_state && first_non_empty(request, "state") != std::optional(expected_state))) {
            response.status = 404;
            return;
        }
        {
            std::lock_guard lock(mutex);
            if (!decided) {
                code = first_non_empty(request, "code");
                state = first_non_empty(request, "state");
                error = first_non_empty(request, "error");
                decided = options.completion == LoopbackCompletion::FirstRequest || code || error;
            }
        }
        changed.notify_all();
        response.status = 200;
        response.set_content(options.page_body, options.page_content_type.c_str());
    }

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
    Impl* self = impl.get();
    auto& server = impl->server;

    // Address reuse only: the library's default would also set SO_REUSEPORT, which lets a second
    // listener share a busy port instead of failing.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    server.new_task_queue = [] { return new httplib::ThreadPool(WORKER_COUNT); };
    server.set_read_timeout(self->options.read_timeout);
    server.set_keep_alive_max_count(1);
    server.set_keep_alive_timeout(1);
    server.set_payload_max_length(0);
    server.set_pre_routing_handler([self](const httplib::Request& request, httplib::Response& response) {
        if (request_size(request) <= self->options.max_request_bytes) return httplib::Server::HandlerResponse::Unhandled;
        response.status = 431;
        return httplib::Server::HandlerResponse::Handled;
    });
    server.Get(".*", [self](const httplib::Request& request, httplib::Response& response) {
        self->handle(request, response);
    });

    if (impl->options.port == 0) {
        const int port = server.bind_to_any_port(LOOPBACK_HOST);
        if (port <= 0) throw LoopbackPortUnavailable(0);
        impl->port = static_cast<std::uint16_t>(port);
    } else {
        if (!server.bind_to_port(LOOPBACK_HOST, impl->options.port)) throw LoopbackPortUnavailable(impl->options.port);
        impl->port = impl->options.port;
    }
    impl->serving = true;
    // The thread holds the state: a worker still finishing a slow connection may outlive the
    // listener object (see stop()).
    std::thread([impl] {
        impl->server.listen_after_bind();
        {
            std::lock_guard lock(impl->mutex);
            impl->serving = false;
        }
        impl->changed.notify_all();
    }).detach();
    // Server::stop only acts on a running server: wait until the accept loop is up.
    while (!server.is_running()) {
        std::lock_guard lock(impl->mutex);
        if (!impl->serving) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::unique_ptr<LoopbackListener>(new LoopbackListener(std::move(impl)));
}

std::uint16_t LoopbackListener::port() const { return impl_->port; }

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
                impl_->changed.wait_for(lock, std::clamp(left, std::chrono::milliseconds(1), impl_->options.poll_interval));
            }
        }
    }
    stop();
    return *result;
}

void LoopbackListener::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    impl_->server.stop();  // closes the listening socket: the port is free from here on
    // Open connections end by their own time-outs; waiting for them is bounded, after that the
    // serving thread finishes on its own.
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait_for(lock, STOP_GRACE, [this] { return !impl_->serving; });
}

} // namespace quillmere::storage::net
