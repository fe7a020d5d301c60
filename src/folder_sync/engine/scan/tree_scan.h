#pragma once

// Scanning folder trees into maps of relative paths, with progress.

#include "folder_sync/engine/output/sync_events.h"
#include "folder_sync/engine/scan/relative_paths.h"
#include "folder_sync/engine/scan/walk.h"

#include "base/cancel.h"

#include <QStringList>

#include <utility>

namespace quillmere::folder_sync {

struct RelativeFileMapOptions {
    ProgressCallback progress{};
    QString label = QStringLiteral("Scanning files");
    QString detail_template = QStringLiteral("{count} files found");  // "{count}" is replaced
    ShouldCancel should_cancel{};
    WalkOptions walk{};  // folders that cannot be listed, and the seam
};

// The files of one root. A root that is no folder gives one "{root} is not a folder" update and no files.
// Busy updates for the 1st file and every 100th, then a closing update with the count.
RelativeFileMap relative_file_map(const std::filesystem::path& root, const QStringList& patterns,
                                  const RelativeFileMapOptions& options = {});

inline const QString LABEL_PREVIEW_SCAN = QStringLiteral("Scanning source and target files to compute the diff");

// Both roots of a preview: one after the other with one scan worker, else at once on two threads, each root
// listed on half the scan workers.
std::pair<RelativeFileMap, RelativeFileMap> scan_preview_roots(const std::filesystem::path& source,
                                                               const std::filesystem::path& target,
                                                               const QStringList& patterns,
                                                               const ProgressCallback& progress,
                                                               const ShouldCancel& should_cancel,
                                                               int scan_workers = 1,
                                                               const WalkOptions& source_walk = {},
                                                               const WalkOptions& target_walk = {});

} // namespace quillmere::folder_sync
