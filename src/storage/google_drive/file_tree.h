#pragma once

#include "base/cancel.h"
#include "storage/google_drive/client.h"
#include "storage/remote_tree.h"
#include "storage/storage_location.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quillmere::storage::google_drive {

// A collected Google Drive file and tree are the storage subsystem's records.
using GoogleDriveFileRecord = RemoteFileRecord;
using GoogleDriveTreeResult = RemoteTreeResult;

inline constexpr QLatin1StringView DEFAULT_COLLECT_LABEL{"Scanning Google Drive files"};

struct CollectGoogleDriveFilesOptions {
    QStringList exclude_patterns;  // the storage exclude rule (is_excluded_path) on root-relative paths
    bool write_access = false;     // for a client built here
    std::optional<int> max_workers;  // none or 0: 4; below 1: 1
    GoogleDriveClient* client = nullptr;  // borrowed; none: a new client with the process-wide budget
    ShouldCancel should_cancel;    // called from the pool threads too
    base::ProgressCallback progress;
    QString label = QString(DEFAULT_COLLECT_LABEL);
    DiagnosticLogger diagnostic_logger;  // for a client built here
    std::shared_ptr<const GoogleDriveEnvironment> environment;  // for a client built here
};

// Threads that list folders: max(1, max_workers), 4 for none or 0.
int collection_worker_count(std::optional<int> max_workers);

// Every downloadable file below the location's folder, listed by a small pool of threads. Shortcuts and
// Workspace documents, and items whose names cannot be a path component, go to `skipped` by display path;
// excluded items appear nowhere and excluded folders are not entered. Same-named siblings keep one
// relative path and differ in display path ("name [id 12345678]"). A folder with several parents in the
// tree is listed once, under the path it was first reached by, with a line in `notes`; a folder inside
// itself fails as google_drive_listing_invalid. A failure ends the whole collection.
GoogleDriveTreeResult collect_google_drive_files(const StorageLocation& location,
                                                 const CollectGoogleDriveFilesOptions& options);

// The item's web link when it is an https link on a Google host, else the Drive web view of the id.
QString open_google_drive_file_url(const QString& item_id, const std::optional<QString>& web_view_link = std::nullopt);

} // namespace quillmere::storage::google_drive
