/*
 * Gets Dropbox tokens through the OAuth 2 code flow with PKCE. A sign-in binds the loopback
 * listener, opens the browser, waits for the redirect and trades the code for tokens; a refresh
 * goes straight to the token endpoint. Both end in token_request, which turns failures into
 * storage errors and returns only a reply that has an access token. One set of PKCE values has to
 * serve the whole sign-in: its challenge and state go into the browser address, the listener gets
 * the same state, and its verifier goes with the code.
 */
#include "storage/dropbox/oauth.h"

#include "storage/dropbox/client_config.h"
#include "storage/dropbox/errors.h"
#include "storage/net/loopback_listener.h"
#include "storage/json_fields.h"

#include <exception>

namespace quillmere::storage::dropbox {
namespace {

constexpr std::chrono::seconds TOKEN_REQUEST_TIMEOUT{60};
constexpr int DETAIL_LIMIT = 300;

// Works on UTF-8 bytes, not on characters, so "é b" becomes "%C3%A9+b".
QString percent_encode_form(const QString& text) {
    QString out;
    for (const char raw : text.toUtf8()) {
        // Where char is signed, bytes above 0x7F would be negative and index outside HEX.
        const auto byte = static_cast<unsigned char>(raw);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out.append(QChar(byte));
        } else if (byte == ' ') {
            out.append(QLatin1Char('+'));
        } else {
            constexpr char HEX[] = "0123456789ABCDEF";
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(HEX[byte >> 4]));
            out.append(QLatin1Char(HEX[byte & 0x0F]));
        }
    }
    return out;
}

// Scopes are joined by blanks, which form_encode later turns into "+".
QString scope_text(bool write_access) {
    QStringList scopes;
    if (write_access) {
        for (const char* scope : SCOPES_READWRITE) scopes.append(QString::fromLatin1(scope));
    } else {
        for (const char* scope : SCOPES_READONLY) scopes.append(QString::fromLatin1(scope));
    }
    return scopes.join(QLatin1Char(' '));
}

StorageError auth_failed(const QString& message) { return dropbox_error(DROPBOX_AUTH_FAILED, message); }

// Posts the form and checks the reply in a fixed order: status, JSON, access token. With the
// status first, an error page that is not JSON is still reported as a refused request.
nlohmann::json token_request(const DropboxSettings& settings, const FormFields& fields) {
    net::HttpRequest request{.method = "POST",
                             .url = token_endpoint(settings.hosts).toStdString(),
                             .body = net::HttpBody::bytes(form_encode(fields).toStdString()),
                             .ca_bundle = settings.ca_bundle};
    net::set_time_limits(request, TOKEN_REQUEST_TIMEOUT);
    request.headers.add("Content-Type", "application/x-www-form-urlencoded");

    net::HttpResponse reply;
    try {
        reply = settings.transport->send(request);
    } catch (const std::exception& error) {
        // The transport's texts name the host and the cause only, never the form with its secrets.
        throw auth_failed(QStringLiteral("Dropbox token request failed: %1").arg(QString::fromUtf8(error.what())));
    }

    auto payload = nlohmann::json::parse(reply.body, nullptr, false);
    if (!reply.ok()) {
        QString detail;
        QString oauth_error;
        if (payload.is_object()) {
            oauth_error = json_member_text(payload, "error");
            detail = json_member_text(payload, "error_description");
            // The description is preferred, then the error code, then the status: a 503 with an
            // HTML body reads "HTTP 503".
            if (detail.isEmpty()) detail = oauth_error;
            detail = detail.left(DETAIL_LIMIT);
        }
        if (detail.isEmpty()) detail = QStringLiteral("HTTP %1").arg(reply.status);
        // The error code is passed on uncut and apart from the message, so callers can test it
        // without parsing text.
        throw DropboxTokenRequestError(detail, oauth_error);
    }
    if (payload.is_discarded()) {
        // Not the parser's text: it quotes the reply, which may hold a token.
        throw auth_failed(QStringLiteral("Dropbox token request failed: the reply is not valid JSON."));
    }
    // A token of blanks only counts as missing.
    if (!payload.is_object() || json_member_text(payload, "access_token").trimmed().isEmpty()) {
        throw dropbox_error(DROPBOX_MISSING_ACCESS_TOKEN, QStringLiteral("Dropbox did not return an access token."));
    }
    return payload;
}

} // namespace

QString auth_endpoint(const DropboxHosts& hosts) { return hosts.web + QLatin1String("/oauth2/authorize"); }

QString token_endpoint(const DropboxHosts& hosts) { return hosts.api + QLatin1String("/oauth2/token"); }

QString form_encode(const FormFields& fields) {
    QStringList parts;
    for (const auto& [name, value] : fields) parts.append(percent_encode_form(name) + QLatin1Char('=') + percent_encode_form(value));
    return parts.join(QLatin1Char('&'));
}

// The "offline" access type asks for a refresh token along with the access token. Only the
// challenge is sent here; the verifier stays in the process until the code is exchanged.
QString authorize_url(const DropboxHosts& hosts, const QString& client_id, bool write_access,
                      const net::PkceValues& pkce) {
    return auth_endpoint(hosts) + QLatin1Char('?') +
           form_encode({{QStringLiteral("client_id"), client_id},
                        {QStringLiteral("response_type"), QStringLiteral("code")},
                        {QStringLiteral("redirect_uri"), QString::fromLatin1(LOOPBACK_REDIRECT_URI)},
                        {QStringLiteral("scope"), scope_text(write_access)},
                        {QStringLiteral("token_access_type"), QStringLiteral("offline")},
                        {QStringLiteral("code_challenge"), pkce.challenge},
                        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                        {QStringLiteral("state"), pkce.state}});
}

DropboxTokenRequestError::DropboxTokenRequestError(const QString& detail, QString oauth_error)
    : StorageError(QStringLiteral("Dropbox token request failed: %1").arg(detail),
                   {.code = QString::fromLatin1(DROPBOX_AUTH_FAILED)}),
      oauth_error_(std::move(oauth_error)) {}

nlohmann::json authorize(const DropboxSettings& settings, const QString& client_id, bool write_access,
                         const ShouldCancel& should_cancel) {
    check_canceled(should_cancel);
    // Made anew for each sign-in, so a redirect left over from an earlier attempt does not carry
    // the current state.
    const net::PkceValues pkce = net::make_pkce_values();

    std::unique_ptr<net::LoopbackListener> listener;
    try {
        // The port is bound before the browser opens, since a user who is already signed in may be
        // redirected almost at once.
        listener = net::LoopbackListener::start(pkce.state, {.port = LOOPBACK_PORT,
                                                             .redirect_path = LOOPBACK_PATH,
                                                             .completion = net::LoopbackCompletion::CodeOrError,
                                                             .require_state = true,
                                                             .page_content_type = "text/html; charset=utf-8",
                                                             .page_body = CALLBACK_PAGE_BODY});
    } catch (const net::LoopbackPortUnavailable&) {
        throw dropbox_error(DROPBOX_LOOPBACK_PORT_UNAVAILABLE,
                            QStringLiteral("Dropbox sign-in callback port 53682 is unavailable. Close the "
                                           "conflicting app and try again."));
    }

    // A cancel that came while the port was being bound opens no browser.
    check_canceled(should_cancel);
    try {
        settings.browser->open_url(authorize_url(settings.hosts, client_id, write_access, pkce));
    } catch (const std::exception&) {
        // The user can still open the page by hand; the wait below decides.
    }
    // The wait stops at a cancel, so the port is free for the next sign-in at once.
    const net::LoopbackResult result = listener->wait(settings.sign_in_timeout, should_cancel);
    // Frees the callback port before the token request, which can take a while.
    listener.reset();

    // Every outcome but Authorized throws, so the code used below comes from a completed redirect.
    switch (result.outcome) {
    case net::LoopbackOutcome::Canceled:
        throw dropbox_canceled();
    case net::LoopbackOutcome::ProviderError:
        throw auth_failed(QStringLiteral("Dropbox authorization failed: %1").arg(result.error));
    case net::LoopbackOutcome::Authorized:
        break;
    default:
        throw dropbox_error(DROPBOX_AUTH_INCOMPLETE, QStringLiteral("Dropbox authorization did not complete."));
    }

    // OAuth requires the redirect address to equal the one in authorize_url. The verifier proves
    // that this sign-in made the challenge, so no client secret is sent.
    return token_request(settings, {{QStringLiteral("code"), result.code},
                                    {QStringLiteral("client_id"), client_id},
                                    {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                    {QStringLiteral("code_verifier"), pkce.verifier},
                                    {QStringLiteral("redirect_uri"), QString::fromLatin1(LOOPBACK_REDIRECT_URI)}});
}

// Only access_token is checked in the reply, so callers must not count on a new refresh_token in
// it.
nlohmann::json refresh(const DropboxSettings& settings, const QString& client_id, const QString& refresh_token) {
    return token_request(settings, {{QStringLiteral("client_id"), client_id},
                                    {QStringLiteral("refresh_token"), refresh_token},
                                    {QStringLiteral("grant_type"), QStringLiteral("refresh_token")}});
}

} // namespace quillmere::storage::dropbox
