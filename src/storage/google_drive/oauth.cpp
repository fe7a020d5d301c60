// Sign-in of GoogleDriveClient: the stored refresh token, token refresh and the browser sign-in.
#include "storage/google_drive/client.h"

#include "storage/net/loopback_listener.h"
#include "storage/net/pkce.h"
#include "storage/json_fields.h"

#include <chrono>
#include <cmath>

namespace quillmere::storage::google_drive {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* REDIRECT_PAGE =
    "<html><body><h1>Quillmere</h1><p>You can return to the app now.</p></body></html>";

// Trimmed, so a value of blanks alone counts as empty in the callers' isEmpty() tests. A template
// because replies are json and the stored item is ordered_json.
template <typename Json>
QString text_member(const Json& object, const char* key) {
    return json_string(object, key).trimmed();
}

// "expires_in" as whole seconds; absent, empty, zero or unreadable: the default lifetime.
double token_lifetime(const json& payload) {
    const auto found = payload.find("expires_in");
    if (found == payload.end()) return DEFAULT_ACCESS_TOKEN_LIFETIME_SECONDS;
    double seconds = 0;
    if (found->is_number()) {
        // The fraction is dropped before the test for zero: 3599.9 gives 3599, while 0.5 gives 0
        // and so the default.
        seconds = std::trunc(found->get<double>());
    } else if (const auto whole = whole_number(*found)) {
        seconds = static_cast<double>(*whole);
    }
    return seconds > 0 ? seconds : DEFAULT_ACCESS_TOKEN_LIFETIME_SECONDS;
}

// An item without a "scopes" array counts as lacking the scope.
bool lists_drive_scope(const nlohmann::ordered_json& item) {
    const auto scopes = item.find("scopes");
    if (scopes == item.end() || !scopes->is_array()) return false;
    for (const auto& scope : *scopes) {
        if (scope.is_string() && QString::fromStdString(scope.get<std::string>()) == DRIVE_SCOPE) return true;
    }
    return false;
}

StorageError authorization_canceled() {
    return StorageError(QStringLiteral("Google Drive authorization was canceled."),
                        {.code = QString::fromLatin1(STORAGE_OPERATION_CANCELED)});
}

} // namespace

// True only says that a token is held, not that Google still accepts it; exchange_refresh_token
// finds that out.
bool GoogleDriveClient::has_refresh_token() const {
    std::lock_guard lock(auth_mutex_);
    return !refresh_token_.isEmpty();
}

// Each early return leaves refresh_token_ untouched, so a client that had none goes on to the
// browser sign-in in ensure_access_token. The store is read before auth_mutex_ is taken; the lock
// covers just the assignments.
void GoogleDriveClient::load_cached_refresh_token() {
    std::optional<nlohmann::ordered_json> item;
    try {
        item = keychain_.load();
    } catch (const StorageError& error) {
        if (error.code() != QLatin1String(codes::TOKEN_INVALID)) throw;
        // Nothing can ever read it, and it would fail every client until removed: start a fresh sign-in.
        keychain_.remove();
        log(QStringLiteral("stored Google Drive sign-in was unreadable and has been removed"));
        return;
    }
    if (!item) return;
    // Written for another OAuth client (another build): kept for that one, not used here.
    if (text_member(*item, "client_id") != credentials_.client_id) return;
    // Only a client with write access looks at the scopes; one without takes the item whatever it
    // lists.
    if (write_access_ && !lists_drive_scope(*item)) return;

    std::lock_guard lock(auth_mutex_);
    refresh_token_ = text_member(*item, "refresh_token");
    const QString email = text_member(*item, "email");
    // A stored email lets account() answer without asking the API. An item saved before the
    // account was known has an empty email and leaves account_ as it is.
    if (!email.isEmpty()) {
        const QString name = text_member(*item, "display_name");
        account_ = GoogleDriveAccount{.email = email, .display_name = name.isEmpty() ? email : name};
    }
}

// Tries the cheapest way first: the token in hand, then the refresh token, then the browser. The
// functions called here lock auth_mutex_ again on the same thread, so it has to be a recursive
// mutex.
void GoogleDriveClient::ensure_access_token(const ShouldCancel& should_cancel) {
    std::lock_guard lock(auth_mutex_);
    // With the 60 second margin, a token received at 1000 with a lifetime of 3600 expires at 4600
    // and is reused while the clock is below 4540.
    if (!access_token_.isEmpty() && now() < access_expiry_ - ACCESS_TOKEN_MARGIN_SECONDS) return;
    // Only a rejected refresh token returns an empty result and falls through to the browser;
    // other failures throw, so a network fault opens no sign-in page.
    if (!refresh_token_.isEmpty() && exchange_refresh_token(should_cancel)) return;
    interactive_authorize(should_cancel);
}

std::optional<json> GoogleDriveClient::exchange_refresh_token(const ShouldCancel& should_cancel) {
    std::lock_guard lock(auth_mutex_);
    json payload;
    try {
        payload = token_request({{QStringLiteral("client_id"), credentials_.client_id},
                                 {QStringLiteral("client_secret"), credentials_.client_secret},
                                 {QStringLiteral("refresh_token"), refresh_token_},
                                 {QStringLiteral("grant_type"), QStringLiteral("refresh_token")}},
                                should_cancel);
    } catch (const StorageError& error) {
        // Only a refusal of the grant itself ends the sign-in; server and network trouble leave it for later.
        if (error.code() != QLatin1String(codes::INVALID_GRANT)) throw;
        // Both copies go, in memory and in the store; otherwise the next client would load the
        // rejected token and fail the same way.
        refresh_token_.clear();
        keychain_.remove();
        log(QStringLiteral("Google Drive refresh token was rejected; a new sign-in is needed"));
        return std::nullopt;
    }
    // The current refresh token is handed back in, so it stays in use; a "refresh_token" member of
    // this reply is not read and the store is not written.
    apply_token_payload(payload, refresh_token_);
    return payload;
}

void GoogleDriveClient::interactive_authorize(const ShouldCancel& should_cancel) {
    // Held across the whole sign-in: the threads that share this client wait for its outcome.
    std::lock_guard lock(auth_mutex_);
    // After a failed or canceled sign-in, later calls get the same error at once. Without this,
    // each thread waiting on the lock would open a browser page of its own in turn.
    if (failed_sign_in_) std::rethrow_exception(failed_sign_in_);
    try {
        browser_sign_in(should_cancel);
    } catch (...) {
        failed_sign_in_ = std::current_exception();
        throw;
    }
}

// Runs the authorization code flow with PKCE: start the local listener, open the browser, wait for
// the redirect, trade the code for tokens, then look up the account, which also saves the sign-in.
// The caller, interactive_authorize, holds auth_mutex_ throughout.
void GoogleDriveClient::browser_sign_in(const ShouldCancel& should_cancel) {
    if (cancel_requested(should_cancel)) throw authorization_canceled();
    const net::PkceValues pkce = net::make_pkce_values();
    // Has to run before the URL is built, because the redirect address comes from the listener.
    // The state given here is the one sent in the URL, which ties the redirect to this sign-in.
    auto listener = net::LoopbackListener::start(
        pkce.state, {.any_path = true,
                     .completion = net::LoopbackCompletion::CodeOrError,
                     .require_state = true,
                     .page_body = REDIRECT_PAGE,
                     .poll_interval = environment_->authorization_poll_interval});
    const QString redirect_uri = listener->redirect_uri();
    // "offline" asks Google for a refresh token, and "consent" makes it issue one even to a user
    // who agreed before; without them the check for a missing refresh token below would fail. Only
    // the PKCE challenge goes through the browser, the verifier follows in the token request.
    const QueryParams params{{QStringLiteral("client_id"), credentials_.client_id},
                             {QStringLiteral("response_type"), QStringLiteral("code")},
                             {QStringLiteral("redirect_uri"), redirect_uri},
                             {QStringLiteral("scope"), QString(DRIVE_SCOPE)},
                             {QStringLiteral("access_type"), QStringLiteral("offline")},
                             {QStringLiteral("prompt"), QStringLiteral("consent")},
                             {QStringLiteral("include_granted_scopes"), QStringLiteral("true")},
                             {QStringLiteral("code_challenge"), pkce.challenge},
                             {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                             {QStringLiteral("state"), pkce.state}};
    // A cancel that came while the listener started opens no browser.
    if (cancel_requested(should_cancel)) throw authorization_canceled();
    browser_->open_url(environment_->endpoints.auth_endpoint + QLatin1Char('?') + form_encode(params));

    const net::LoopbackResult result = listener->wait(environment_->authorization_timeout, should_cancel);
    // The listener is released once the result is in, before the token request with its possible
    // retries. redirect_uri is a separate string and stays usable.
    listener.reset();
    // Only Authorized goes on to the token request; each of the other outcomes throws.
    switch (result.outcome) {
    case net::LoopbackOutcome::Authorized:
        break;
    case net::LoopbackOutcome::Canceled:
        throw authorization_canceled();
    case net::LoopbackOutcome::ProviderError:
        throw drive_error(codes::AUTH_FAILED, QStringLiteral("Google Drive authorization failed: ") + result.error);
    case net::LoopbackOutcome::StateMismatch:
    case net::LoopbackOutcome::Incomplete:
    case net::LoopbackOutcome::TimedOut:
        throw drive_error(codes::AUTH_INCOMPLETE, QStringLiteral("Google Drive authorization did not complete."));
    }

    // OAuth requires the same redirect_uri here as in the browser URL, and the verifier must match
    // the challenge sent there, or the code is refused.
    const json payload = token_request({{QStringLiteral("code"), result.code},
                                        {QStringLiteral("client_id"), credentials_.client_id},
                                        {QStringLiteral("client_secret"), credentials_.client_secret},
                                        {QStringLiteral("redirect_uri"), redirect_uri},
                                        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                        {QStringLiteral("code_verifier"), pkce.verifier}},
                                       should_cancel);
    const QString refresh_token = text_member(payload, "refresh_token");
    if (refresh_token.isEmpty())
        throw drive_error(codes::MISSING_REFRESH_TOKEN, QStringLiteral("Google Drive did not return a refresh token."));
    // The tokens must be in place first: describe_account ends by saving refresh_token_, which
    // would otherwise still be the old or empty one.
    apply_token_payload(payload, refresh_token);
    describe_account(should_cancel);
}

json GoogleDriveClient::token_request(const QueryParams& fields, const ShouldCancel& should_cancel) {
    net::HttpRequest prepared{.method = "POST", .url = environment_->endpoints.token_endpoint.toStdString()};
    prepared.headers.add("Content-Type", "application/x-www-form-urlencoded");
    prepared.body = net::HttpBody::bytes(form_encode(fields).toStdString());
    // The factory returns a copy of the prepared request, so a further try sends the same form.
    const net::HttpResponse response =
        urlopen_with_backoff([&prepared] { return prepared; }, 60s, QStringLiteral("token request"), should_cancel);
    json payload = json::parse(response.body, nullptr, false);
    if (payload.is_discarded() || !payload.is_object())
        throw MalformedReplyError("Google sent a token reply that is not a JSON object.");
    return payload;
}

// The access token is checked before anything is assigned, so a reply without one throws and
// leaves the earlier tokens and expiry unchanged.
void GoogleDriveClient::apply_token_payload(const json& payload, const QString& refresh_token) {
    const QString access_token = text_member(payload, "access_token");
    if (access_token.isEmpty())
        throw drive_error(codes::MISSING_ACCESS_TOKEN, QStringLiteral("Google Drive access token was missing."));
    const double lifetime = token_lifetime(payload);
    // Token and expiry change under one lock, so ensure_access_token cannot pair a new token with
    // an old expiry.
    std::lock_guard lock(auth_mutex_);
    access_token_ = access_token;
    access_expiry_ = now() + lifetime;
    refresh_token_ = refresh_token;
}

// Writes the members that load_cached_refresh_token checks: the client id, and a scope list that
// satisfies lists_drive_scope. Does nothing without a refresh token, so an empty one never
// replaces a stored item.
void GoogleDriveClient::persist_refresh_token() {
    std::lock_guard lock(auth_mutex_);
    if (refresh_token_.isEmpty()) return;
    nlohmann::ordered_json item;
    item["refresh_token"] = refresh_token_.toStdString();
    item["client_id"] = credentials_.client_id.toStdString();
    item["scopes"] = nlohmann::ordered_json::array({QString(DRIVE_SCOPE).toStdString()});
    item["email"] = account_ ? account_->email.toStdString() : std::string();
    item["display_name"] = account_ ? account_->display_name.toStdString() : std::string();
    keychain_.save(item);
}

GoogleDriveAccount GoogleDriveClient::describe_account(const ShouldCancel& should_cancel) {
    const json reply = request_json(QStringLiteral("GET"), QStringLiteral("/about"),
                                    {{QStringLiteral("fields"), QStringLiteral("user")}}, std::nullopt, should_cancel);
    // A reply without "user" becomes an empty object and ends in the missing email error below.
    const json user = reply.is_object() ? reply.value("user", json::object()) : json::object();
    const QString email = text_member(user, "emailAddress");
    if (email.isEmpty())
        throw drive_error(codes::ACCOUNT_MISSING, QStringLiteral("Google Drive account email could not be determined."));
    const QString name = text_member(user, "displayName");
    const GoogleDriveAccount account{.email = email, .display_name = name.isEmpty() ? email : name};
    // Taken after the request and kept over the save, so the stored item carries the account just
    // set. If the save throws, account_ is already set.
    std::lock_guard lock(auth_mutex_);
    account_ = account;
    persist_refresh_token();
    return account;
}

GoogleDriveAccount GoogleDriveClient::account(const ShouldCancel& should_cancel) {
    // May itself fill account_, since a browser sign-in ends with describe_account; the check
    // below then spares a second request.
    ensure_access_token(should_cancel);
    {
        // The inner block ends the lock before describe_account sends its request, so other
        // threads are not held up by it.
        std::lock_guard lock(auth_mutex_);
        if (account_) return *account_;
    }
    return describe_account(should_cancel);
}

} // namespace quillmere::storage::google_drive
