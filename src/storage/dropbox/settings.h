#pragma once

#include "base/time_format.h"
#include "storage/net/browser_opener.h"
#include "storage/net/http_transport.h"
#include "storage/net/secret_store.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace quillmere::storage::dropbox {

// The three Dropbox hosts, by role, as scheme and authority without a trailing "/".
inline constexpr const char* DROPBOX_API_HOST_URL = "https://api.dropboxapi.com";          // JSON calls, tokens
inline constexpr const char* DROPBOX_CONTENT_HOST_URL = "https://content.dropboxapi.com";  // uploads, downloads
inline constexpr const char* DROPBOX_WEB_HOST_URL = "https://www.dropbox.com";             // sign-in page, file pages

struct DropboxHosts {
    QString api = QString::fromLatin1(DROPBOX_API_HOST_URL);
    QString content = QString::fromLatin1(DROPBOX_CONTENT_HOST_URL);
    QString web = QString::fromLatin1(DROPBOX_WEB_HOST_URL);

    friend bool operator==(const DropboxHosts&, const DropboxHosts&) = default;
};

inline constexpr std::int64_t CHUNK_SIZE = 8388608;  // bytes per upload request

// Blocks the calling thread for the given seconds.
using Sleeper = std::function<void(double seconds)>;

// Where a Dropbox client connects and the services it uses. Every member left empty means the real
// one, so production code passes nothing; tests point the hosts at a fake server and inject the rest.
struct DropboxSettings {
    DropboxHosts hosts;
    std::filesystem::path ca_bundle;                   // empty: the system's trust store
    std::shared_ptr<net::HttpTransport> transport;     // libcurl
    std::shared_ptr<net::SecretStore> secret_store;    // the platform's secret store
    std::shared_ptr<net::BrowserOpener> browser;       // the system's browser
    base::UtcClock clock;                              // the wall clock (token expiry)
    Sleeper sleep;                                     // retry waits, in steps of at most 0.25 s
    std::function<double()> random_fraction;           // uniform in [0, 1): the jitter of retry waits
    std::chrono::milliseconds sign_in_timeout{300000}; // wait for the browser's redirect
    std::int64_t upload_chunk_bytes = CHUNK_SIZE;      // bytes per upload session request; below 1: CHUNK_SIZE
};

// The settings with every empty service replaced by the real one.
DropboxSettings resolve_settings(DropboxSettings settings);

} // namespace quillmere::storage::dropbox
