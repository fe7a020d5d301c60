#pragma once

#include "errors/storage_error.h"
#include "storage/net/http_transport.h"

#include <QString>

#include <optional>
#include <string>

namespace quillmere::storage::google_drive {

// Codes of the Google Drive StorageErrors.
namespace codes {
inline constexpr const char* CLIENT_JSON_MISSING = "google_drive_client_json_missing";
inline constexpr const char* CLIENT_JSON_INVALID = "google_drive_client_json_invalid";
inline constexpr const char* CLIENT_ID_MISSING = "google_drive_client_id_missing";
inline constexpr const char* CLIENT_SECRET_MISSING = "google_drive_client_secret_missing";
inline constexpr const char* TOKEN_INVALID = "google_drive_token_invalid";
inline constexpr const char* KEYCHAIN_WRITE_FAILED = "google_drive_keychain_write_failed";
inline constexpr const char* AUTH_FAILED = "google_drive_auth_failed";
inline constexpr const char* AUTH_INCOMPLETE = "google_drive_auth_incomplete";
inline constexpr const char* MISSING_REFRESH_TOKEN = "google_drive_missing_refresh_token";
inline constexpr const char* MISSING_ACCESS_TOKEN = "google_drive_missing_access_token";
inline constexpr const char* ACCOUNT_MISSING = "google_drive_account_missing";
inline constexpr const char* CA_BUNDLE_MISSING = "google_drive_ca_bundle_missing";
inline constexpr const char* INVALID_REQUEST = "google_drive_invalid_request";
inline constexpr const char* INVALID_CLIENT = "google_drive_invalid_client";
inline constexpr const char* INVALID_GRANT = "google_drive_invalid_grant";
inline constexpr const char* UNAUTHORIZED_CLIENT = "google_drive_unauthorized_client";
inline constexpr const char* REDIRECT_URI_MISMATCH = "google_drive_redirect_uri_mismatch";
inline constexpr const char* RATE_LIMITED = "google_drive_rate_limited";
inline constexpr const char* STORAGE_QUOTA_EXCEEDED = "google_drive_storage_quota_exceeded";
inline constexpr const char* DAILY_LIMIT_EXCEEDED = "google_drive_daily_limit_exceeded";
inline constexpr const char* QUOTA_EXCEEDED = "google_drive_quota_exceeded";
inline constexpr const char* ITEM_LIMIT_EXCEEDED = "google_drive_item_limit_exceeded";
inline constexpr const char* FOLDER_DEPTH_EXCEEDED = "google_drive_folder_depth_exceeded";
inline constexpr const char* ITEM_MISSING = "google_drive_item_missing";
inline constexpr const char* FILE_NOT_DOWNLOADABLE = "google_drive_file_not_downloadable";
inline constexpr const char* PERMISSION_DENIED = "google_drive_permission_denied";
inline constexpr const char* MODIFIED_TIME_NOT_WRITABLE = "google_drive_modified_time_not_writable";
inline constexpr const char* HTTP_ERROR = "google_drive_http_error";
inline constexpr const char* SSL_VERIFICATION_FAILED = "google_drive_ssl_verification_failed";
inline constexpr const char* NETWORK_ERROR = "google_drive_network_error";
// A reply body outgrew what is held in memory (a hostile or broken server).
inline constexpr const char* REPLY_TOO_LARGE = "google_drive_reply_too_large";
inline constexpr const char* UPLOAD_SESSION_MISSING = "google_drive_upload_session_missing";
// The session address lay outside the upload host: the token is never sent there.
inline constexpr const char* UPLOAD_SESSION_INVALID = "google_drive_upload_session_invalid";
inline constexpr const char* UPLOAD_INCOMPLETE = "google_drive_upload_incomplete";
// A folder tree that holds a folder twice (its own parent, or a loop further up).
inline constexpr const char* LISTING_INVALID = "google_drive_listing_invalid";
// A resumable session claimed bytes beyond the end of the file.
inline constexpr const char* UPLOAD_RANGE_INVALID = "google_drive_upload_range_invalid";
} // namespace codes

// A StorageError with a Google Drive code.
StorageError drive_error(const char* code, const QString& message, bool retryable = false);
// storage_operation_canceled "Google Drive operation canceled by user."
StorageError canceled_error();
// Throws canceled_error() when the check answers true.
void throw_if_canceled(const ShouldCancel& should_cancel);

// A parsed error reply.
struct HttpErrorDetails {
    int http_status = 0;
    QString reason;
    QString status;
    QString message;
    bool retryable = false;
    std::string raw_body;

    friend bool operator==(const HttpErrorDetails&, const HttpErrorDetails&) = default;
};

// reason, status and message from the body of an error reply (the API's and the token host's forms).
HttpErrorDetails http_error_details(int http_status, const std::string& body);

// 429 and 5xx gateways, rate-limit 403s and RESOURCE_EXHAUSTED are worth another try.
bool is_retryable_http_error(int http_status, const QString& reason, const QString& status);

// The OAuth error of a reply whose message is an OAuth code, else none.
std::optional<StorageError> oauth_error(const HttpErrorDetails& details);

// The error of an error reply: the first stage of the mapping that applies.
StorageError translate_http_error(const HttpErrorDetails& details);

// The error of a request that ended without a reply.
StorageError translate_url_error(const net::HttpTransportError& error);

} // namespace quillmere::storage::google_drive
