/*
 * Sends requests to Google Drive with a bearer token, a request budget and retries. request_json
 * builds the address and body, authorized_request adds the token, and urlopen_with_backoff sends
 * the result, claiming budget for each attempt and waiting with a growing, capped delay after a
 * retryable failure. with_transport_settings completes a request just before it goes out, for
 * send_direct as well, which skips budget and retries. Clock, sleep, jitter, transport and the
 * other services come from the environment, with real ones where it has none. access_token_ is
 * read under auth_mutex_.
 */
#include "storage/google_drive/client.h"

#include "base/json_writer.h"
#include "base/paths.h"
#include "storage/net/curl_http_transport.h"

#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace quillmere::storage::google_drive {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::shared_ptr<const GoogleDriveEnvironment> default_environment() {
    static const auto environment = std::make_shared<const GoogleDriveEnvironment>();
    return environment;
}

void real_sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool is_success(int status) { return status >= 200 && status < 300; }

// Releases the budget claim as soon as the reply's head is in, so that reading a body (a download above
// all) never holds a slot; hands 2xx bodies to the caller's sink and collects the others.
class ClaimReleasingSink final : public net::HttpResponseSink {
public:
    ClaimReleasingSink(std::optional<VendorRequestBudget::Claim>& claim, net::HttpResponseSink* inner)
        : claim_(claim), inner_(inner) {}

    bool on_head(const net::HttpResponseHead& head) override {
        claim_.reset();
        head_ = head;
        // True can only come from the inner sink, which is why on_body uses inner_ without a
        // check. With no inner sink a 2xx body is collected too, and request_json reads it from
        // the response.
        if (inner_ && is_success(head.status)) return inner_->on_head(head);
        return false;
    }
    void on_body(std::string_view data) override { inner_->on_body(data); }

    const std::optional<net::HttpResponseHead>& head() const { return head_; }

private:
    std::optional<VendorRequestBudget::Claim>& claim_;
    net::HttpResponseSink* inner_;
    std::optional<net::HttpResponseHead> head_;
};

QString failure_reason(const HttpErrorDetails& details) {
    if (!details.reason.isEmpty()) return details.reason;
    if (!details.status.isEmpty()) return details.status;
    return QStringLiteral("unknown");
}

} // namespace

// Members are initialised in the order the class declares them, so environment_ must stay declared
// before transport_, browser_ and keychain_, which read it.
GoogleDriveClient::GoogleDriveClient(GoogleDriveClientOptions options)
    : write_access_(options.write_access),
      logger_(std::move(options.diagnostic_logger)),
      environment_(options.environment ? std::move(options.environment) : default_environment()),
      budget_(options.request_budget
                  ? std::move(options.request_budget)
                  : vendor_request_budget(QString(GOOGLE_DRIVE_PROVIDER_KEY), options.request_budget_config)),
      transport_(environment_->transport ? environment_->transport : std::make_shared<net::CurlHttpTransport>()),
      browser_(environment_->browser ? environment_->browser : std::make_shared<net::SystemBrowserOpener>()),
      credentials_(read_client_credentials()),
      keychain_(environment_->secret_store ? environment_->secret_store
                                           : std::make_shared<net::SystemSecretStore>()) {
    load_cached_refresh_token();
}

std::unique_ptr<GoogleDriveClient> GoogleDriveClient::default_client(GoogleDriveClientOptions options) {
    return std::make_unique<GoogleDriveClient>(std::move(options));
}

GoogleDriveClient::~GoogleDriveClient() = default;

net::HttpTransport& GoogleDriveClient::transport() const { return *transport_; }

double GoogleDriveClient::now() const {
    if (environment_->wall_clock) return environment_->wall_clock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void GoogleDriveClient::log(const QString& message) const {
    if (logger_) logger_(message);
}

// Doubles from one second with each attempt and adds the jitter: attempt 3 with jitter 0.4 gives
// 8.4 seconds, unless MAX_BACKOFF_SECONDS is lower. The clamp keeps the exponent within 0 to 16,
// and the second min keeps the jitter from passing the cap.
double GoogleDriveClient::retry_delay(int attempt) const {
    const double jitter = environment_->jitter ? environment_->jitter() : QRandomGenerator::global()->generateDouble();
    const double base = std::min(std::ldexp(1.0, std::clamp(attempt, 0, 16)), MAX_BACKOFF_SECONDS);
    return std::min(base + jitter, MAX_BACKOFF_SECONDS);
}

// Sleeps in one piece when nothing can cancel, otherwise in slices with a check before each one. A
// zero delay still gets one check. There is none after the last slice; urlopen_with_backoff checks
// at the top of its loop.
void GoogleDriveClient::sleep_before_retry(double delay_seconds, const ShouldCancel& should_cancel) const {
    const auto& sleep = environment_->sleep ? environment_->sleep : std::function<void(double)>(real_sleep);
    if (!should_cancel) {
        if (delay_seconds > 0) sleep(delay_seconds);
        return;
    }
    double left = delay_seconds;
    do {
        throw_if_canceled(should_cancel);
        if (left <= 0) break;
        const double slice = std::min(CANCEL_POLL_INTERVAL_SECONDS, left);
        sleep(slice);
        // Repeated subtraction leaves a rounding remainder, which the 1e-9 limit below ignores:
        // with slices of 0.1, a delay of 1.0 would end at about 1.4e-16 and not at 0.
        left -= slice;
    } while (left > 1e-9);
}

net::HttpRequest GoogleDriveClient::authorized_request(const QString& url, const QString& method, net::HttpBody data,
                                                       net::HttpHeaders headers, const ShouldCancel& should_cancel) {
    ensure_access_token(should_cancel);
    QString token;
    {
        std::lock_guard lock(auth_mutex_);
        token = access_token_;
    }
    headers.add("Authorization", "Bearer " + token.toStdString());
    return net::HttpRequest{.method = method.toStdString(),
                            .url = url.toStdString(),
                            .headers = std::move(headers),
                            .body = std::move(data)};
}

net::HttpRequest GoogleDriveClient::with_transport_settings(net::HttpRequest request,
                                                            std::chrono::milliseconds timeout,
                                                            const ShouldCancel& should_cancel) const {
    // Read anew for every request, so a changed CA setting applies at once.
    request.ca_bundle = base::to_path(ca_bundle_path(environment_->ca_bundle));
    net::set_time_limits(request, timeout);
    if (!request.should_cancel) request.should_cancel = should_cancel;
    return request;
}

// Returns the first reply that is ok, or throws. Attempts count from 0, so MAX_RETRY_ATTEMPTS
// limits the repeats and one more request than that can go out: a limit of 3 would allow 4.
net::HttpResponse GoogleDriveClient::urlopen_with_backoff(const RequestFactory& factory,
                                                          std::chrono::milliseconds timeout,
                                                          const QString& operation_label,
                                                          const ShouldCancel& should_cancel,
                                                          net::HttpResponseSink* body_sink) {
    for (int attempt = 0;; ++attempt) {
        throw_if_canceled(should_cancel);
        // The factory runs for each attempt, so it must be able to yield a complete request every
        // time. A CA bundle error is thrown here, outside the try, and so is not retried.
        const net::HttpRequest request = with_transport_settings(factory(), timeout, should_cancel);

        net::HttpResponse response;
        std::optional<VendorRequestBudget::Claim> claim;
        ClaimReleasingSink sink(claim, body_sink);
        try {
            claim.emplace(budget_->claim());
            response = transport().send(request, &sink);
            claim.reset();
        } catch (const net::HttpTransportError& error) {
            // Given back before the wait below; otherwise this call would hold its slot while it
            // sleeps.
            claim.reset();
            const auto& head = sink.head();
            // No head means no reply arrived; a 2xx head means the body broke off. Both are
            // reported as network failures, but only the first can be retried. Any other status
            // goes on to the HTTP error path below.
            if (!head || is_success(head->status)) {
                StorageError mapped = translate_url_error(error);
                // A reply whose body broke off is never sent again: the caller may hold part of it.
                if (head || !mapped.retryable() || attempt >= MAX_RETRY_ATTEMPTS) throw mapped;
                const double delay = retry_delay(attempt);
                budget_->defer(delay);
                log(QStringLiteral("%1 retrying after network failure attempt=%2/%3 delay_seconds=%4 error=%5")
                        .arg(operation_label)
                        .arg(attempt + 1)
                        .arg(MAX_RETRY_ATTEMPTS)
                        .arg(QString::number(delay, 'f', 2), error.message()));
                sleep_before_retry(delay, should_cancel);
                continue;
            }
            // An error reply that broke off: judged by its status, with an empty body.
            response = net::HttpResponse{.status = head->status, .headers = head->headers};
        }
        if (response.ok()) return response;

        // The body of a failed reply is in the response even when the caller gave a body sink,
        // because ClaimReleasingSink passes on only 2xx bodies.
        const HttpErrorDetails details = http_error_details(response.status, response.body);
        if (!details.retryable || attempt >= MAX_RETRY_ATTEMPTS) throw translate_http_error(details);
        const double delay = retry_delay(attempt);
        // The budget can be shared with other clients, so it is told of the delay in addition to
        // this call waiting it out.
        budget_->defer(delay);
        log(QStringLiteral("%1 retrying after http failure status=%2 reason=%3 attempt=%4/%5 delay_seconds=%6")
                .arg(operation_label)
                .arg(details.http_status)
                .arg(failure_reason(details))
                .arg(attempt + 1)
                .arg(MAX_RETRY_ATTEMPTS)
                .arg(QString::number(delay, 'f', 2)));
        sleep_before_retry(delay, should_cancel);
    }
}

// Sends once, with no budget claim, no retry and no token added; judging the status is left to the
// caller.
net::HttpResponse GoogleDriveClient::send_direct(net::HttpRequest request, std::chrono::milliseconds timeout,
                                                 const ShouldCancel& should_cancel) {
    return transport().send(with_transport_settings(std::move(request), timeout, should_cancel));
}

json GoogleDriveClient::request_json(const QString& method, const QString& path, const QueryParams& params,
                                     const std::optional<nlohmann::ordered_json>& body,
                                     const ShouldCancel& should_cancel) {
    QString url = environment_->endpoints.api_root + path;
    if (!params.empty()) url += QLatin1Char('?') + form_encode(params);
    net::HttpBody data;
    net::HttpHeaders headers;
    if (body) {
        data = net::HttpBody::bytes(base::write_json(*body));
        headers.add("Content-Type", "application/json");
    }
    const net::HttpRequest prepared = authorized_request(url, method, std::move(data), std::move(headers), should_cancel);
    // The request is prepared once and copied for each attempt, so all of them carry the token
    // fetched above.
    const net::HttpResponse response =
        urlopen_with_backoff([&prepared] { return prepared; }, 60s, QStringLiteral("request"), should_cancel);
    // A successful reply may have no body; an empty object lets callers look up keys as usual.
    if (response.body.empty()) return json::object();
    json decoded = json::parse(response.body, nullptr, false);
    // Parsing runs with exceptions off, so bad JSON shows up as a discarded value. This is past
    // the retry loop, so the request is not sent again.
    if (decoded.is_discarded()) throw MalformedReplyError("Google Drive sent a reply that is not JSON.");
    return decoded;
}

} // namespace quillmere::storage::google_drive
