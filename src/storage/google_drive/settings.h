#pragma once

#include "storage/google_drive/ca_bundle.h"
#include "storage/net/browser_opener.h"
#include "storage/net/http_transport.h"
#include "storage/net/secret_store.h"

#include <QLatin1StringView>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quillmere::storage::google_drive {

inline constexpr QLatin1StringView GOOGLE_DRIVE_PROVIDER_KEY{"google_drive"};

// The OAuth client file: named by the environment, else found in the runtime root's config folder.
inline constexpr QLatin1StringView CLIENT_JSON_ENV{"QUILLMERE_GOOGLE_OAUTH_CLIENT_JSON"};
inline constexpr QLatin1StringView PROD_CLIENT_JSON_NAME{"google-oauth-prod-client.json"};
inline constexpr QLatin1StringView DEV_CLIENT_JSON_NAME{"google-oauth-dev-client.json"};

// Clients with and without write access ask for the same full-Drive scope, so one stored sign-in serves both.
inline constexpr QLatin1StringView DRIVE_SCOPE{"https://www.googleapis.com/auth/drive"};

inline constexpr QLatin1StringView CA_BUNDLE_ENV{"QUILLMERE_CA_BUNDLE"};
inline constexpr QLatin1StringView SSL_CERT_FILE_ENV{"SSL_CERT_FILE"};
inline constexpr QLatin1StringView CA_BUNDLE_OVERRIDE_KEY{"google_drive.ca_bundle_override_path"};

// The secret store item: service = shell::KEYCHAIN_SERVICE_PREFIX + TOKEN_SERVICE_SUFFIX.
inline constexpr QLatin1StringView TOKEN_SERVICE_SUFFIX{".google-drive.oauth"};
inline constexpr QLatin1StringView TOKEN_ACCOUNT{"default"};

// Retries after the first try: at most six tries of one request.
inline constexpr int MAX_RETRY_ATTEMPTS = 5;
inline constexpr double MAX_BACKOFF_SECONDS = 32.0;
inline constexpr double CANCEL_POLL_INTERVAL_SECONDS = 0.1;
// An access token is renewed this long before it ends.
inline constexpr double ACCESS_TOKEN_MARGIN_SECONDS = 60.0;
inline constexpr double DEFAULT_ACCESS_TOKEN_LIFETIME_SECONDS = 3600.0;

inline constexpr std::int64_t RESUMABLE_UPLOAD_THRESHOLD_BYTES = 5242880;  // 5 MiB: larger files go resumable
inline constexpr std::int64_t RESUMABLE_UPLOAD_CHUNK_BYTES = 8388608;      // 8 MiB
inline constexpr std::int64_t DOWNLOAD_BLOCK_BYTES = 131072;

inline constexpr QLatin1StringView FOLDER_MIME_TYPE{"application/vnd.google-apps.folder"};
inline constexpr QLatin1StringView SHORTCUT_MIME_TYPE{"application/vnd.google-apps.shortcut"};
inline constexpr QLatin1StringView WORKSPACE_MIME_PREFIX{"application/vnd.google-apps."};

// The entry fields asked of the API for listings, lookups and metadata.
inline constexpr QLatin1StringView ENTRY_FIELDS{
    "id,name,mimeType,size,modifiedTime,version,driveId,webViewLink,capabilities/canEdit,capabilities/canTrash,"
    "capabilities/canDownload,shortcutDetails/targetId"};
inline constexpr QLatin1StringView UPLOAD_FIELDS{"id,name,mimeType,size,modifiedTime,version,driveId,webViewLink"};

// Public web view of a file, for items without a link of their own.
inline constexpr QLatin1StringView GOOGLE_DRIVE_WEB_ROOT{"https://drive.google.com"};

// Where the requests go. Settings of the system; tests point them at a fake server on 127.0.0.1.
struct GoogleDriveEndpoints {
    QString auth_endpoint = QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth");
    QString token_endpoint = QStringLiteral("https://oauth2.googleapis.com/token");
    QString api_root = QStringLiteral("https://www.googleapis.com/drive/v3");            // DRIVE_API_ROOT
    QString upload_root = QStringLiteral("https://www.googleapis.com/upload/drive/v3");  // DRIVE_UPLOAD_ROOT

    friend bool operator==(const GoogleDriveEndpoints&, const GoogleDriveEndpoints&) = default;
};

// What a client talks to and how it waits. Every member left empty means the real thing; tests replace
// them to run against a fake server in milliseconds.
struct GoogleDriveEnvironment {
    GoogleDriveEndpoints endpoints;
    std::shared_ptr<net::HttpTransport> transport;   // empty: libcurl
    std::shared_ptr<net::SecretStore> secret_store;  // empty: the platform's secret store
    std::shared_ptr<net::BrowserOpener> browser;     // empty: the system browser
    CaBundleOptions ca_bundle;
    std::function<double()> wall_clock;              // seconds since the epoch (token expiry)
    std::function<void(double seconds)> sleep;       // the retry waits
    std::function<double()> jitter;                  // uniform in [0, 1), added to each retry delay
    std::chrono::milliseconds authorization_timeout{std::chrono::minutes(5)};
    std::chrono::milliseconds authorization_poll_interval{100};
    // Larger files go resumable, in chunks of this size (below 1: the defaults above).
    std::int64_t resumable_threshold_bytes = RESUMABLE_UPLOAD_THRESHOLD_BYTES;
    std::int64_t resumable_chunk_bytes = RESUMABLE_UPLOAD_CHUNK_BYTES;
};

} // namespace quillmere::storage::google_drive
