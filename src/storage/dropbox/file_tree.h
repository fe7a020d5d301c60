#pragma once

#include "storage/dropbox/settings.h"
#include "storage/remote_tree.h"
#include "storage/storage_location.h"

#include <QString>

#include <optional>

namespace quillmere::storage::dropbox {

inline constexpr const char* DEFAULT_SCAN_LABEL = "Scanning files";

// One file of a collected Dropbox tree (display path = relative path; content_hash set) and the tree.
using DropboxFileRecord = RemoteFileRecord;
using DropboxTreeResult = RemoteTreeResult;

// The files below a Dropbox folder (the location's root id: a display path, or "root"), walked depth-first
// and sequentially on one client: the given one, else a new read-only client on the shared budget.
// Honours exclude_patterns (the exclude rule of folder sync, applied to each relative path; an excluded
// folder is not entered), client, progress, should_cancel and label; the other options are ignored.
// A name that cannot be one path component goes to `skipped` instead of becoming a path.
DropboxTreeResult collect_dropbox_files(const StorageLocation& location, const CollectOptions& options = {},
                                        const DropboxSettings& settings = {});

struct DropboxFileUrlOptions {
    std::optional<QString> path_display;
    std::optional<QString> web_view_link;
    QString web_host = QString::fromLatin1(DROPBOX_WEB_HOST_URL);
};

// The page that shows a Dropbox file in the browser: the web view link when it is an https link on a
// Dropbox host, else the web host's /home followed by the display path, each segment percent-encoded.
// Throws std::invalid_argument without either.
QString open_dropbox_file_url(const DropboxFileUrlOptions& options);

// True for an https link on dropbox.com, one of its subdomains, or the given web host: the only links
// the tools open for a Dropbox file.
bool is_dropbox_web_link(const QString& url, const QString& web_host = QString::fromLatin1(DROPBOX_WEB_HOST_URL));

} // namespace quillmere::storage::dropbox
