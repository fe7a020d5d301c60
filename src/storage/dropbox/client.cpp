/*
 * Obtains Dropbox access tokens, by refreshing a stored token or by a new sign-in, and uses them
 * for JSON calls to the API host and uploads to the content host. api_request() and account() make
 * sure of a token first; content_request() sends whatever token is held, so one must have been
 * obtained before it runs. Both request loops let translate_error_reply() decide whether and when
 * to try again. The refresh token outlives the client in the keychain, while the access token and
 * account stay in memory.
 */
#include "storage/dropbox/client.h"

#include "base/json_writer.h"
#include "storage/dropbox/client_config.h"
#include "storage/dropbox/errors.h"
#include "storage/dropbox/oauth.h"
#include "storage/json_fields.h"

#include <algorithm>
#include <string>

namespace quillmere::storage::dropbox {
namespace {

constexpr double TOKEN_MARGIN_SECONDS = 60.0;
constexpr std::int64_t DEFAULT_TOKEN_LIFETIME_SECONDS = 3600;
constexpr std::chrono::seconds API_TIMEOUT{60};
constexpr std::chrono::seconds UPLOAD_REQUEST_TIMEOUT{120};
// One chunk of 8 MiB at about 5 KB/s: a slow uplink still gets through, a trickling server does not.
constexpr std::chrono::minutes UPLOAD_REQUEST_DEADLINE{30};

// "expires_in" as whole seconds; absent, empty, unreadable or zero gives the default lifetime.
std::int64_t token_lifetime(const nlohmann::json& reply) {
    std::int64_t lifetime = 0;
    if (const auto found = reply.find("expires_in"); found != reply.end()) {
        if (found->is_number_integer()) {
            lifetime = found->get<std::int64_t>();
        } else if (found->is_number_float()) {
            lifetime = static_cast<std::int64_t>(found->get<double>());
        } else if (found->is_string()) {
            lifetime = static_cast<std::int64_t>(QString::fromStdString(found->get<std::string>()).trimmed().toDouble());
        }
    }
    return lifetime == 0 ? DEFAULT_TOKEN_LIFETIME_SECONDS : lifetime;
}

} // namespace

QString dropbox_child_path(const QString& parent_id, const QString& name) {
    // An empty parent and "root" both mean the top folder: "root" with "Docs" gives "/Docs".
    if (parent_id.isEmpty() || parent_id == QLatin1String("root")) return QLatin1Char('/') + name;
    // Trailing slashes go first so that the join has exactly one: "/Docs//" with "a.txt" gives
    // "/Docs/a.txt", and "/" gives "/a.txt".
    QString parent = parent_id;
    while (parent.endsWith(QLatin1Char('/'))) parent.chop(1);
    return parent + QLatin1Char('/') + name;
}

// keychain_ is built from the resolved settings_, so the class must declare settings_ before it:
// members are initialised in declaration order, not in the order of this list.
DropboxClient::DropboxClient(DropboxClientOptions options, DropboxSettings settings)
    : options_(std::move(options)),
      settings_(resolve_settings(std::move(settings))),
      keychain_(settings_.secret_store),
      client_id_(read_client_id()) {
    std::optional<nlohmann::json> stored;
    try {
        stored = keychain_.load();
    } catch (const StorageError& error) {
        // Only an unreadable item is discarded here; another storage error leaves the constructor,
        // and no client is made.
        if (error.code() != QLatin1String(DROPBOX_TOKEN_INVALID)) throw;
        // Nothing can ever read it, and it would fail every client until removed: sign in anew instead.
        keychain_.remove();
    }
    if (stored) {
        // An item of another client id belongs to another build: leave it alone and sign in anew.
        const auto stored_id = stored->find("client_id");
        // The type is checked first because get<std::string>() throws on a JSON value that is not
        // a string.
        if (stored_id != stored->end() && stored_id->is_string() &&
            QString::fromStdString(stored_id->get<std::string>()) == client_id_) {
            refresh_token_ = json_string(*stored, "refresh_token");
        }
    }
}

std::unique_ptr<DropboxClient> DropboxClient::default_client(bool write_access,
                                                             std::shared_ptr<VendorRequestBudget> request_budget) {
    return std::make_unique<DropboxClient>(
        DropboxClientOptions{.write_access = write_access, .request_budget = std::move(request_budget)});
}

double DropboxClient::now_seconds() const { return base::to_epoch_seconds(settings_.clock()); }

void DropboxClient::ensure_access_token(double margin_seconds, const ShouldCancel& should_cancel) {
    // The margin treats a token as expired early, so that it does not lapse during a request. With
    // a lifetime of 3600 seconds and a margin of 60, it is renewed from second 3540 on.
    if (!access_token_.isEmpty() && now_seconds() < access_token_expiry_ - margin_seconds) return;
    nlohmann::json reply;
    if (!refresh_token_.isEmpty()) {
        try {
            reply = refresh(settings_, client_id_, refresh_token_);
        } catch (const DropboxTokenRequestError& error) {
            // Only invalid_grant discards the token. After another refresh failure it stays, and a
            // later call can try it again.
            if (error.oauth_error() == QLatin1String("invalid_grant")) {
                // Dropbox will never take this token again: forget it, so that the next use signs in
                // instead of failing the same way forever. An item another client stored meanwhile stays.
                try {
                    // A StorageError in this block is swallowed so that the caller still gets the
                    // refresh error rethrown below. The tokens in memory are cleared either way.
                    const auto stored = keychain_.load();
                    if (stored && json_string(*stored, "client_id") == client_id_ &&
                        json_string(*stored, "refresh_token") == refresh_token_) {
                        keychain_.remove();
                    }
                } catch (const StorageError&) {
                }
                refresh_token_.clear();
                access_token_.clear();
            }
            // This call fails even when the token was forgotten; it is the next one that finds
            // refresh_token_ empty and takes the sign-in branch.
            throw;
        }
    } else {
        // should_cancel reaches only the interactive sign-in; a refresh is not given it.
        reply = authorize(settings_, client_id_, options_.write_access, should_cancel);
    }
    // The reply is taken before saving, because the save writes the refresh_token_ set here. If
    // the reply is rejected, nothing is saved.
    take_token_reply(reply);
    save_refresh_token();
}

void DropboxClient::take_token_reply(const nlohmann::json& reply) {
    const QString access_token = json_string(reply, "access_token");
    QString refresh_token = json_string(reply, "refresh_token");
    // A refresh reply may omit the refresh token, and then the one in use is kept. A first sign-in
    // has none to fall back on, so its reply must bring one.
    if (refresh_token.isEmpty()) refresh_token = refresh_token_;
    if (access_token.isEmpty() || refresh_token.isEmpty()) {
        throw dropbox_error(DROPBOX_MISSING_REFRESH_TOKEN, QStringLiteral("Dropbox did not return the required refresh token."));
    }
    // The members change only after both tokens have been checked, so a rejected reply leaves the
    // previous ones in place.
    access_token_ = access_token;
    refresh_token_ = refresh_token;
    access_token_expiry_ = now_seconds() + static_cast<double>(token_lifetime(reply));
}

void DropboxClient::save_refresh_token() {
    if (refresh_token_.isEmpty()) return;
    keychain_.save({.client_id = client_id_, .refresh_token = refresh_token_});
}

std::shared_ptr<VendorRequestBudget> DropboxClient::request_budget() {
    if (!options_.request_budget) {
        // The budget is made on first use and then kept, so later requests of this client count
        // against the same one. A budget passed in the options is used instead.
        options_.request_budget =
            vendor_request_budget(QString::fromLatin1(DROPBOX_PROVIDER_KEY), options_.request_budget_config);
    }
    return options_.request_budget;
}

net::HttpRequest DropboxClient::bearer_request(const QString& host, const QString& endpoint) const {
    net::HttpRequest request{.method = "POST",
                             .url = QString(host + QLatin1String("/2/") + endpoint).toStdString(),
                             .ca_bundle = settings_.ca_bundle};
    net::set_time_limits(request, API_TIMEOUT);
    request.headers.add("Authorization", "Bearer " + access_token_.toStdString());
    return request;
}

nlohmann::json DropboxClient::api_request(const QString& endpoint, const nlohmann::ordered_json& argument,
                                         const ShouldCancel& should_cancel) {
    // The token is ensured once, before the loop, so the retries go out with the same one.
    ensure_access_token(TOKEN_MARGIN_SECONDS, should_cancel);
    const auto budget = request_budget();
    const std::string body = base::write_json(argument, {.ensure_ascii = false});
    for (int attempt = 0;; ++attempt) {
        net::HttpRequest request = bearer_request(settings_.hosts.api, endpoint);
        request.headers.add("Content-Type", "application/json");
        request.body = net::HttpBody::bytes(body);
        net::HttpResponse reply;
        {
            // The inner block ends the claim as soon as the reply is in, so it is not held while
            // the reply is handled or during the sleep before a retry.
            const auto claim = budget->claim();
            reply = settings_.transport->send(request);
        }
        if (reply.ok()) {
            auto payload = nlohmann::json::parse(reply.body);
            if (!payload.is_object()) {
                throw dropbox_error(DROPBOX_RESPONSE_INVALID, QStringLiteral("Dropbox returned an invalid response."));
            }
            return payload;
        }
        const auto failure = translate_error_reply(reply, QStringLiteral("request"), attempt, settings_.random_fraction());
        // attempt starts at 0, so the limit counts retries and not sends: a limit of 3 would allow
        // four sends.
        if (!failure.retryable || attempt >= MAX_RETRY_ATTEMPTS) throw failure.error();
        // The budget, which other clients may share, learns of the delay before this thread goes
        // to sleep.
        budget->defer(failure.delay_seconds);
        settings_.sleep(failure.delay_seconds);
    }
}

nlohmann::json DropboxClient::content_request(const QString& endpoint, const nlohmann::ordered_json& argument,
                                              const std::string& body) {
    const std::string api_arg = base::write_json(argument, {.ensure_ascii = true});
    for (int attempt = 0;; ++attempt) {
        net::HttpRequest request = bearer_request(settings_.hosts.content, endpoint);
        request.headers.add("Content-Type", "application/octet-stream");
        request.headers.add("Dropbox-API-Arg", api_arg);
        request.body = net::HttpBody::bytes(body);
        net::set_time_limits(request, UPLOAD_REQUEST_TIMEOUT);
        // The limit covers the whole request: 8 MiB is 8,388,608 bytes, which at 5,000 bytes a
        // second takes about 1,678 of the 1,800 seconds. It is set after set_time_limits() so that
        // this value stands.
        request.total_timeout = UPLOAD_REQUEST_DEADLINE;
        const net::HttpResponse reply = settings_.transport->send(request);
        if (reply.ok()) {
            if (reply.body.empty()) return nlohmann::json::object();
            // The false argument makes the parser return a discarded value instead of throwing, so
            // broken JSON becomes DROPBOX_RESPONSE_INVALID. An empty body, or JSON that is not an
            // object, counts as success with an empty object.
            auto payload = nlohmann::json::parse(reply.body, nullptr, false);
            if (payload.is_discarded()) {
                throw dropbox_error(DROPBOX_RESPONSE_INVALID, QStringLiteral("Dropbox returned an invalid response."));
            }
            return payload.is_object() ? payload : nlohmann::json::object();
        }
        const auto failure = translate_error_reply(reply, QStringLiteral("upload"), attempt, settings_.random_fraction());
        if (!failure.retryable || attempt >= MAX_RETRY_ATTEMPTS) throw failure.error();
        settings_.sleep(failure.delay_seconds);
    }
}

const DropboxAccount& DropboxClient::account(const ShouldCancel& should_cancel) {
    // This runs even when the account is already cached, so a successful call also leaves a usable
    // token behind.
    ensure_access_token(TOKEN_MARGIN_SECONDS, should_cancel);
    if (!account_) {
        const auto reply =
            api_request(QStringLiteral("users/get_current_account"), nlohmann::ordered_json::object(), should_cancel);
        DropboxAccount account{.account_id = json_string(reply, "account_id"), .email = json_string(reply, "email")};
        if (const auto name = reply.find("name"); name != reply.end() && name->is_object()) {
            account.display_name = json_string(*name, "display_name");
        }
        // A missing or empty name shows as "Dropbox". account_ is set only once the record is
        // complete, so after a failed request the next call asks again.
        if (account.display_name.isEmpty()) account.display_name = QStringLiteral("Dropbox");
        account_ = std::move(account);
        save_refresh_token();
    }
    return *account_;
}

} // namespace quillmere::storage::dropbox
