#pragma once

// The public entries of the comparison of two local folders.

#include "folder_sync/engine/compare/comparison.h"
#include "folder_sync/engine/config/config_models.h"
#include "folder_sync/engine/scan/tree_scan.h"
#include "folder_sync/engine/preview/preview_result.h"
#include "errors/sync_errors.h"

namespace quillmere::folder_sync {

// The result of a compared scan, every list in path order. Takes the scan so that its paths are let go as soon
// as the lists that need them are made.
PreviewResult build_preview_result(PreviewScan scan);

struct ComputeOptions {
    ProgressCallback progress{};
    ShouldCancel should_cancel{};
    int scan_workers = 1;
    int compare_workers = 1;
    // A source folder that cannot be listed hides its files, which a mirror would then take for target-only
    // files and delete. Set: such a folder fails the call with SyncError source_folder_unreadable. Unset: each
    // one is reported through `activity` as a warning, once the scan has ended, and recorded in the result.
    bool fail_on_unreadable_source = false;
    ActivityCallback activity{};
    OpenFolder open_folder{};  // the walk's seam
};

// A source folder that could not be listed, and the warning line that names it.
using UnreadFolderFound = std::function<void(const UnreadFolder& folder, const QString& warning)>;

// Walk options for a source tree under which a folder that cannot be listed fails the walk with SyncError
// source_folder_unreadable (`fail`), or is passed over and handed to `skipped`.
WalkOptions unreadable_source_handling(const std::filesystem::path& source, bool fail, UnreadFolderFound skipped,
                                       OpenFolder open_folder = {});

// The first `shown` folders by their path below the source, then how many more: "private, photos/2020 and 3
// more".
QString unread_folder_names(const std::vector<UnreadFolder>& folders, std::size_t shown = 5);
// "2 source folders could not be read: private, photos/2020."
QString unread_folders_summary(const std::vector<UnreadFolder>& folders);
// What ends a sync that copied what it could read but not these folders: SyncError
// sync_source_folders_unreadable, naming them.
SyncError unread_source_folders_error(const SyncConfig& config, const std::vector<UnreadFolder>& folders);

// Scans both trees and compares the common files. A file-system error becomes SyncError preview_scan_failed
// or preview_compare_failed (with the error as its cause); a cancellation passes unchanged.
PreviewResult compute_preview(const std::filesystem::path& source, const std::filesystem::path& target,
                              const QStringList& patterns, const ComputeOptions& options = {});

// Scans the source alone and checks each file against the same path below the target. File-system errors
// pass unchanged.
DifferenceResult compute_differences(const std::filesystem::path& source, const std::filesystem::path& target,
                                     const QStringList& patterns, const ComputeOptions& options = {});

} // namespace quillmere::folder_sync
