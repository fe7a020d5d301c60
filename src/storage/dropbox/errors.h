#pragma once

#include "storage/net/http_transport.h"
#include "errors/storage_error.h"

#include <QString>

namespace quillmere::storage::dropbox {

// Client file and sign-in.
inline constexpr const char* DROPBOX_CLIENT_JSON_MISSING = "dropbox_client_json_missing";
inline constexpr const char* DROPBOX_CLIENT_JSON_INVALID = "dropbox_client_json_invalid";
inline constexpr const char* DROPBOX_CLIENT_SECRET_NOT_ALLOWED = "dropbox_client_secret_not_allowed";
inline constexpr const char* DROPBOX_CLIENT_ID_MISSING = "dropbox_client_id_missing";
inline constexpr const char* DROPBOX_REDIRECT_URI_INVALID = "dropbox_redirect_uri_invalid";
inline constexpr const char* DROPBOX_TOKEN_INVALID = "dropbox_token_invalid";
inline constexpr const char* DROPBOX_KEYCHAIN_WRITE_FAILED = "dropbox_keychain_write_failed";
inline constexpr const char* DROPBOX_LOOPBACK_PORT_UNAVAILABLE = "dropbox_loopback_port_unavailable";
inline constexpr const char* DROPBOX_AUTH_FAILED = "dropbox_auth_failed";
inline constexpr const char* DROPBOX_AUTH_INCOMPLETE = "dropbox_auth_incomplete";
inline constexpr const char* DROPBOX_MISSING_ACCESS_TOKEN = "dropbox_missing_access_token";
inline constexpr const char* DROPBOX_MISSING_REFRESH_TOKEN = "dropbox_missing_refresh_token";
// Requests.
inline constexpr const char* DROPBOX_ITEM_MISSING = "dropbox_item_missing";
inline constexpr const char* DROPBOX_RATE_LIMITED = "dropbox_rate_limited";
inline constexpr const char* DROPBOX_HTTP_RETRYABLE = "dropbox_http_retryable";
inline constexpr const char* DROPBOX_HTTP_ERROR = "dropbox_http_error";
inline constexpr const char* DROPBOX_RESPONSE_INVALID = "dropbox_response_invalid";
// A listing that does not move on (a page cursor seen before) or a folder tree that holds itself.
inline constexpr const char* DROPBOX_LISTING_INVALID = "dropbox_listing_invalid";

inline constexpr const char* DROPBOX_CANCELED_MESSAGE = "Dropbox operation canceled by user.";

// A StorageError of this provider.
StorageError dropbox_error(const char* code, const QString& message, bool retryable = false);
// storage_operation_canceled with the Dropbox text.
StorageError dropbox_canceled();
// Throws dropbox_canceled() when the check answers true.
void check_canceled(const ShouldCancel& should_cancel);

// How an error reply of the API or content host is reported and when the next try may start.
struct DropboxErrorReply {
    QString code;
    QString message;           // "Dropbox {action} failed: {detail}"
    bool retryable = false;
    double delay_seconds = 0;  // before the next try, when there is one

    StorageError error() const;
    friend bool operator==(const DropboxErrorReply&, const DropboxErrorReply&) = default;
};

// The wait before try `attempt + 1` (counted from 0): 2^attempt s up to 32 s, plus up to 0.5 s of jitter
// from `random_fraction` in [0, 1), at least 1 s.
double retry_backoff_seconds(int attempt, double random_fraction);

// The translation of an HTTP error reply. `action` is "request", "upload" or "download"; `attempt`
// counts from 0; `random_fraction` in [0, 1) gives the jitter (up to 0.5 s) of the back-off.
DropboxErrorReply translate_error_reply(const net::HttpResponse& reply, const QString& action, int attempt,
                                        double random_fraction);

} // namespace quillmere::storage::dropbox
