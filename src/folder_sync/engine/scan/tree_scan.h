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

// Both sides of a preview as one walk of them found them, in walk order (a folder's files, then its
// subfolders). Each file on both sides carries what the walk read of it (PairState); the comparison checks
// that those files are still there before it trusts that.
struct PreviewScan {
    struct Failure {
        std::uint32_t source_index;  // the source path whose comparison could not read a status
        int error;
        bool on_target;              // the target's status failed, not the source's
    };
    // A folder that holds files of both sides: where its files are in each side's list, and the digests of
    // the walk's listings of it.
    struct SharedFolder {
        std::uint32_t source_begin, source_end, target_begin, target_end;
        std::uint64_t source_digest, target_digest;
        FolderStamp source_stamp, target_stamp;
    };

    std::filesystem::path source_root;
    std::filesystem::path target_root;
    PathList source;
    PathList target;
    std::vector<PairState> source_states;  // per source path
    std::vector<bool> target_shared;       // per target path
    std::vector<Failure> failures;         // walk order
    std::vector<SharedFolder> shared_folders;
    std::size_t shared_files = 0;
    bool in_path_order = true;  // walk order is path order on both sides
};

// Both roots of a preview, walked as one tree on the scan workers; a root that is no folder has no files.
// Busy updates for the 1st file and every 100th of both sides, then a closing update with the counts.
PreviewScan scan_preview_roots(const std::filesystem::path& source, const std::filesystem::path& target,
                               const QStringList& patterns, const ProgressCallback& progress,
                               const ShouldCancel& should_cancel, int scan_workers = 1,
                               const PairedWalkOptions& walk = {});

} // namespace quillmere::folder_sync
