#pragma once

// The HTTP half of the loopback listener, kept in a module of its own (libquillmere_loopback.so, beside the
// program) with the HTTP server library it needs, so that only a sign-in loads them. Plain C++ without Qt
// or exceptions between the two sides.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::storage::net {

struct LoopbackReply {
    int status = 404;
    std::string content_type;
    std::string body;
};

struct LoopbackServerOptions {
    std::uint16_t port = 0;  // 0: one the system chooses
    std::chrono::milliseconds read_timeout{5000};
    std::size_t max_request_bytes = 16384;  // request line and headers; a larger request gets 431
    std::size_t workers = 4;
    // Answers a GET of `path`; `first_value(key)` is the first non-empty value of a query parameter. Runs on the
    // server's threads, possibly after the owner let the server go.
    std::function<LoopbackReply(const std::string& path,
                                const std::function<std::optional<std::string>(const char* key)>& first_value)>
        answer;
    std::function<void()> stopped;  // the server no longer serves (its threads are done)
};

class LoopbackServer {
public:
    virtual ~LoopbackServer() = default;
    // Binds 127.0.0.1 and serves from threads of its own until stop(); the port, or 0 when it cannot be bound.
    virtual std::uint16_t start(LoopbackServerOptions options) = 0;
    // Closes the listening socket at once; requests in progress end on their own.
    virtual void stop() = 0;
};

// The module's one entry point.
inline constexpr const char* LOOPBACK_MODULE_FILE = "libquillmere_loopback.so";
inline constexpr const char* LOOPBACK_MODULE_ENTRY = "quillmere_loopback_server_new";
using LoopbackServerFactory = LoopbackServer* (*)();

// A server from the module, which is loaded on the first call; null, with the reason in `error`, when the
// module cannot be found or loaded.
std::unique_ptr<LoopbackServer> make_loopback_server(std::string& error);

} // namespace quillmere::storage::net
