#pragma once

#include "storage/net/http_transport.h"

#include <chrono>
#include <functional>

namespace quillmere::storage::net {

struct CurlHttpTransportOptions {
    // How often a quiet transfer wakes up to poll the cancel check and the inactivity time-out.
    std::chrono::milliseconds poll_interval{50};
    // What the inactivity limit and the whole-request deadline are measured on; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock{};
};

// HttpTransport over libcurl: one easy handle per request, no redirects followed, http and
// https only, peer and host verification always on.
class CurlHttpTransport final : public HttpTransport {
public:
    explicit CurlHttpTransport(CurlHttpTransportOptions options = {});
    HttpResponse send(const HttpRequest& request, HttpResponseSink* sink = nullptr) override;

private:
    CurlHttpTransportOptions options_;
};

} // namespace quillmere::storage::net
