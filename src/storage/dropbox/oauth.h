#pragma once

#include "storage/dropbox/settings.h"
#include "storage/net/pkce.h"
#include "errors/storage_error.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <array>
#include <utility>
#include <vector>

namespace quillmere::storage::dropbox {

inline constexpr std::array<const char*, 3> SCOPES_READONLY = {"account_info.read", "files.metadata.read",
                                                               "files.content.read"};
inline constexpr std::array<const char*, 4> SCOPES_READWRITE = {"account_info.read", "files.metadata.read",
                                                                "files.content.read", "files.content.write"};

// The page the browser shows after the redirect.
inline constexpr const char* CALLBACK_PAGE_BODY =
    "<html><body><h1>Quillmere</h1><p>You can return to the app now.</p></body></html>";

// The web host's sign-in page and the API host's token endpoint.
QString auth_endpoint(const DropboxHosts& hosts);
QString token_endpoint(const DropboxHosts& hosts);

using FormFields = std::vector<std::pair<QString, QString>>;

// application/x-www-form-urlencoded in the given order: UTF-8, blanks as "+", everything but
// letters, digits and "-._~" percent-encoded.
QString form_encode(const FormFields& fields);

// The address the browser opens for a sign-in with these PKCE values.
QString authorize_url(const DropboxHosts& hosts, const QString& client_id, bool write_access,
                      const net::PkceValues& pkce);

// A token request that Dropbox refused with an error reply. `oauth_error` is the reply's "error".
class DropboxTokenRequestError : public StorageError {
public:
    DropboxTokenRequestError(const QString& detail, QString oauth_error);
    const QString& oauth_error() const noexcept { return oauth_error_; }

private:
    QString oauth_error_;
};

// The token reply of a browser sign-in on the loopback redirect (OAuth 2 code flow with PKCE), all on
// the calling thread but the callback server. `settings` must be resolved. Throws StorageError with the
// dropbox_ codes of the sign-in; a cancel, before the browser opens or while the redirect is awaited,
// throws storage_operation_canceled and frees the callback port at once.
nlohmann::json authorize(const DropboxSettings& settings, const QString& client_id, bool write_access,
                         const ShouldCancel& should_cancel = {});

// The token reply of a refresh.
nlohmann::json refresh(const DropboxSettings& settings, const QString& client_id, const QString& refresh_token);

} // namespace quillmere::storage::dropbox
