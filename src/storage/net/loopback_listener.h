#pragma once

#include "base/cancel.h"
#include "errors/storage_error.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillmere::storage::net {

// When the wait for the browser's redirect ends.
enum class LoopbackCompletion {
    FirstRequest,  // the first GET that counts decides, whatever it carries
    CodeOrError,   // GETs are answered until one carries a "code" or an "error"
};

struct LoopbackListenerOptions {
    std::uint16_t port = 0;          // 0: a port chosen by the system
    std::string redirect_path;       // path of the redirect URI, e.g. "/oauth2/callback"; empty: none
    // false: only GETs of the redirect path ("/" when it is empty) count, others get 404;
    // true: a GET of any path counts.
    bool any_path = false;
    LoopbackCompletion completion = LoopbackCompletion::CodeOrError;
    // true: a GET whose "state" is missing or not the expected one gets 404 and does not count, so a
    // stray or forged request to the port cannot end the sign-in.
    bool require_state = false;
    // What the browser shows after the redirect; every GET that counts gets it with status 200.
    std::string page_content_type = "text/html; charset=utf-8";
    std::string page_body;
    // Request line plus headers; a larger request gets 431 and does not count. Bodies are refused.
    std::size_t max_request_bytes = 16384;
    std::chrono::milliseconds read_timeout{5000};  // per connection, for the rest of a started request
    std::chrono::milliseconds poll_interval{100};  // how often a wait checks its cancel check
    std::function<std::chrono::steady_clock::time_point()> clock;  // empty: the steady clock
};

enum class LoopbackOutcome {
    Authorized,     // a code with the expected state
    ProviderError,  // the redirect carried an "error" (the user declined, for example)
    StateMismatch,  // a code whose state is missing or differs from the one sent
    Incomplete,     // the deciding request carried no code
    TimedOut,       // no deciding request in time
    Canceled,       // the cancel check answered true
};

struct LoopbackResult {
    LoopbackOutcome outcome = LoopbackOutcome::Incomplete;
    QString code;   // Authorized only
    QString error;  // ProviderError only: the provider's text

    bool operator==(const LoopbackResult&) const = default;
};

// The port could not be bound (another sign-in or another program holds it).
class LoopbackPortUnavailable : public StorageError {
public:
    explicit LoopbackPortUnavailable(std::uint16_t port);
};
inline constexpr const char* LOOPBACK_PORT_UNAVAILABLE_CODE = "storage_loopback_port_unavailable";

// An HTTP server on 127.0.0.1 that receives one OAuth redirect. It serves from its own threads
// from start until the wait ends, and writes nothing to any log: the redirect carries the code.
class LoopbackListener {
public:
    // Binds and starts serving; throws LoopbackPortUnavailable when the port is taken.
    static std::unique_ptr<LoopbackListener> start(const QString& expected_state, LoopbackListenerOptions options);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:{port}" followed by the redirect path.
    QString redirect_uri() const;

    // Blocks until the redirect decided, the time-out passed or should_cancel answered true;
    // then stops listening before it returns, so the port is free again.
    LoopbackResult wait(std::chrono::milliseconds timeout, const ShouldCancel& should_cancel = {});

    // Closes the listening socket at once, then waits up to a second for requests in progress.
    // Idempotent; the destructor calls it.
    void stop();

private:
    struct Impl;
    explicit LoopbackListener(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

} // namespace quillmere::storage::net
