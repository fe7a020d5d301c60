// The module that carries the HTTP server library for the loopback listener (see loopback_server.h).
#include "storage/net/loopback_server.h"

#include <httplib.h>

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace quillmere::storage::net {

namespace {

constexpr const char* LOOPBACK_HOST = "127.0.0.1";

std::size_t request_size(const httplib::Request& request) {
    std::size_t size = request.method.size() + request.target.size() + request.version.size() + 4;
    for (const auto& [name, value] : request.headers) size += name.size() + value.size() + 4;
    return size;
}

// What the serving thread and the handlers share; the thread holds it until it ends, so a worker still
// finishing a slow connection never outlives it.
struct Serving {
    httplib::Server server;
    LoopbackServerOptions options;
    std::atomic<bool> done{false};  // the accept loop has ended, or never started
};

class HttplibLoopbackServer final : public LoopbackServer {
public:
    std::uint16_t start(LoopbackServerOptions options) override {
        auto serving = std::make_shared<Serving>();
        serving->options = std::move(options);
        Serving* self = serving.get();
        auto& server = serving->server;
        // Address reuse only: the library's default would also set SO_REUSEPORT, which lets a second
        // listener share a busy port instead of failing.
        server.set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
        const std::size_t workers = self->options.workers;
        server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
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
            const auto first_value = [&request](const char* key) -> std::optional<std::string> {
                const auto count = request.get_param_value_count(key);
                for (std::size_t i = 0; i < count; ++i) {
                    auto value = request.get_param_value(key, i);
                    if (!value.empty()) return value;
                }
                return std::nullopt;
            };
            LoopbackReply reply = self->options.answer ? self->options.answer(request.path, first_value) : LoopbackReply{};
            response.status = reply.status;
            if (!reply.content_type.empty()) response.set_content(reply.body, reply.content_type.c_str());
        });

        std::uint16_t port = 0;
        if (self->options.port == 0) {
            const int bound = server.bind_to_any_port(LOOPBACK_HOST);
            if (bound <= 0) return 0;
            port = static_cast<std::uint16_t>(bound);
        } else {
            if (!server.bind_to_port(LOOPBACK_HOST, self->options.port)) return 0;
            port = self->options.port;
        }
        std::thread([serving] {
            serving->server.listen_after_bind();
            serving->done = true;
            if (serving->options.stopped) serving->options.stopped();
        }).detach();
        // stop() only acts on a running server: wait until the accept loop is up (or gave up).
        while (!server.is_running() && !serving->done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        serving_ = std::move(serving);
        return port;
    }

    void stop() override {
        if (serving_) serving_->server.stop();
    }

    ~HttplibLoopbackServer() override { stop(); }

private:
    std::shared_ptr<Serving> serving_;
};

} // namespace

} // namespace quillmere::storage::net

extern "C" __attribute__((visibility("default"))) quillmere::storage::net::LoopbackServer* quillmere_loopback_server_new() {
    return new (std::nothrow) quillmere::storage::net::HttplibLoopbackServer();
}
