#pragma once

#include "base/cancel.h"
#include "errors/storage_error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillmere::storage::net {

// Header fields in the order they were given or received. Names compare without case.
struct HttpHeaders {
    std::vector<std::pair<std::string, std::string>> fields;

    void add(std::string name, std::string value) { fields.emplace_back(std::move(name), std::move(value)); }
    // Value of the first field with that name.
    std::optional<std::string> get(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }

    bool operator==(const HttpHeaders&) const = default;
};

// A part of a local file sent as a request body, read as the transfer goes.
struct HttpFileRange {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    bool operator==(const HttpFileRange&) const = default;
};

// What a request sends: nothing, bytes held in memory, or a file range streamed from disk.
class HttpBody {
public:
    HttpBody() = default;
    static HttpBody bytes(std::string data) { return HttpBody(std::move(data)); }
    static HttpBody file_range(HttpFileRange range) { return HttpBody(std::move(range)); }

    bool empty() const { return std::holds_alternative<std::monostate>(content_); }
    std::uint64_t size() const;
    const std::string* as_bytes() const { return std::get_if<std::string>(&content_); }
    const HttpFileRange* as_file_range() const { return std::get_if<HttpFileRange>(&content_); }

private:
    explicit HttpBody(std::string data) : content_(std::move(data)) {}
    explicit HttpBody(HttpFileRange range) : content_(std::move(range)) {}
    std::variant<std::monostate, std::string, HttpFileRange> content_;
};

// Most bytes of a reply body held in memory by default: far above any listing page or error reply.
inline constexpr std::size_t DEFAULT_MAX_BODY_BYTES = 16u << 20;

struct HttpRequest {
    std::string method = "GET";
    std::string url;              // full URL: the clients hold their base URLs
    HttpHeaders headers;
    HttpBody body;                // a body of any method is sent with its length
    // Trusted certificates of this request (PEM). Empty: the system's default trust store.
    std::filesystem::path ca_bundle;
    std::chrono::milliseconds connect_timeout{60000};
    // Longest stretch without a byte moving either way once connected; not a limit on the transfer.
    std::chrono::milliseconds inactivity_timeout{60000};
    // Longest the whole request may take, however steadily its bytes move, so that a reply trickled a
    // byte at a time cannot hold a caller for ever. A body that a sink takes is not counted: a download
    // streams to disk at the network's pace. Zero: no limit.
    std::chrono::milliseconds total_timeout{300000};
    // Most bytes of a body collected into HttpResponse::body (listings, error replies); a longer reply
    // fails the request. A body that a sink takes is not limited here.
    std::size_t max_body_bytes = DEFAULT_MAX_BODY_BYTES;
    ShouldCancel should_cancel;   // polled throughout the transfer
};

// The time limits of one kind of request from its inactivity limit: connect and inactivity time-outs of
// `limit`, and a whole-request deadline of TOTAL_TIMEOUT_FACTOR times it.
inline constexpr int TOTAL_TIMEOUT_FACTOR = 5;
void set_time_limits(HttpRequest& request, std::chrono::milliseconds limit);

struct HttpResponseHead {
    int status = 0;
    HttpHeaders headers;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    std::string body;             // empty when a sink took the body

    bool ok() const { return status >= 200 && status < 300; }
};

// Receives a reply as it arrives. Redirects are never followed: a 3xx is a reply like any other.
class HttpResponseSink {
public:
    virtual ~HttpResponseSink() = default;
    // Called once, after the status and headers and before any byte of the body. True: the body
    // goes to on_body; false: it is collected into HttpResponse::body (an error reply, say).
    virtual bool on_head(const HttpResponseHead& head) = 0;
    // A piece of the body. An exception thrown here stops the transfer and reaches the caller.
    virtual void on_body(std::string_view data) = 0;
};

enum class HttpFailureKind {
    TimedOut,         // no connection within the connect time-out, or no bytes moving for too long
    TlsVerification,  // the server's certificate chain or host name did not verify
    Canceled,         // the request's cancel check answered true
    Network,          // any other failure without a complete HTTP reply
    ReplyTooLarge,    // a body to be held in memory grew past the request's max_body_bytes
};

// A request that ended without a complete reply. The text names the host and the cause only:
// never a header, a body or a query, which may hold tokens.
class HttpTransportError : public StorageError {
public:
    HttpTransportError(HttpFailureKind kind, const QString& message);
    HttpFailureKind kind() const noexcept { return kind_; }

private:
    HttpFailureKind kind_;
};

// Codes of HttpTransportError; the clients map them to their own.
inline constexpr const char* HTTP_TIMEOUT_CODE = "storage_network_timeout";
inline constexpr const char* HTTP_TLS_VERIFICATION_CODE = "storage_tls_verification_failed";
inline constexpr const char* HTTP_CANCELED_CODE = STORAGE_OPERATION_CANCELED;
inline constexpr const char* HTTP_NETWORK_CODE = "storage_network_error";
inline constexpr const char* HTTP_REPLY_TOO_LARGE_CODE = "storage_reply_too_large";

// Sends one request at a time per call; implementations may be called from several threads at once.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Returns every reply with a status, error statuses included; throws HttpTransportError when
    // there was none (or it broke off), and passes on what a sink or a file body throws.
    virtual HttpResponse send(const HttpRequest& request, HttpResponseSink* sink = nullptr) = 0;
};

} // namespace quillmere::storage::net
