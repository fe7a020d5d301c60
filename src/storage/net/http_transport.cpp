/*
 * Turns the transport's plain data into what its users ask for: a header by name, a body's length,
 * a set of time-outs from one limit, and an error whose code and retry flag both follow from the
 * failure kind.
 */
#include "storage/net/http_transport.h"

#include <algorithm>
#include <cctype>

namespace quillmere::storage::net {
namespace {

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts keep bytes above 127 from reaching std::tolower as negative values.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

const char* code_of(HttpFailureKind kind) {
    switch (kind) {
    case HttpFailureKind::TimedOut: return HTTP_TIMEOUT_CODE;
    case HttpFailureKind::TlsVerification: return HTTP_TLS_VERIFICATION_CODE;
    case HttpFailureKind::Canceled: return HTTP_CANCELED_CODE;
    case HttpFailureKind::ReplyTooLarge: return HTTP_REPLY_TOO_LARGE_CODE;
    case HttpFailureKind::Network: break;
    }
    return HTTP_NETWORK_CODE;
}

} // namespace

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
    for (const auto& [field, value] : fields) {
        if (same_name(field, name)) return value;
    }
    return std::nullopt;
}

std::uint64_t HttpBody::size() const {
    if (const auto* data = as_bytes()) return data->size();
    if (const auto* range = as_file_range()) return range->length;
    return 0;
}

// A limit of 60000 ms gives a total of 300000 ms; zero gives a total of zero, which means no
// deadline.
void set_time_limits(HttpRequest& request, std::chrono::milliseconds limit) {
    request.connect_timeout = limit;
    request.inactivity_timeout = limit;
    request.total_timeout = limit * TOTAL_TIMEOUT_FACTOR;
}

HttpTransportError::HttpTransportError(HttpFailureKind kind, const QString& message)
    : StorageError(message, {.code = QString::fromLatin1(code_of(kind)),
                             .retryable = kind == HttpFailureKind::TimedOut || kind == HttpFailureKind::Network}),
      kind_(kind) {}

} // namespace quillmere::storage::net
