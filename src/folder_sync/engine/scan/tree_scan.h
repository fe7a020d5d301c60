#pragma once

// Scanning folder trees into maps of relative paths, with progress.

#include "folder_sync/engine/output/sync_events.h"
#include "folder_sync/engine/scan/relative_paths.h"
#include "folder_sync/engine/scan/walk.h"

#include "base/cancel.h"

#include <QStringList>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// Both sides of a preview as one walk of them found them: every folder of either side in walk order (a
// folder, then its subfolders in name order, each with everything below it), and the names of each folder's
// files in name order, its files' one after the previous folder's. Names are kept instead of paths, which
// are made once, for the result. Each file on both sides carries what the walk read of it (PairState); the
// comparison checks that those files are still there before it trusts that. Of the target only the files
// that the source lacks are named.
struct PreviewScan {
    static constexpr std::uint32_t NO_FOLDER = UINT32_MAX;

    struct Folder {
        std::uint32_t parent;      // NO_FOLDER for the roots
        std::uint32_t source_end;  // its source files end here in `source` (and begin where the folder before ends)
        std::uint32_t target_end;  // likewise in `target_only`
    };
    struct Failure {
        std::uint32_t source_index;  // the source file whose comparison could not read a status
        int error;
        bool on_target;              // the target's status failed, not the source's
    };
    // A folder that holds files of both sides: where its source files are, and the digests and stamps of the
    // walk's listings of it.
    struct SharedFolder {
        std::uint32_t folder;
        std::uint32_t source_begin, source_end;
        std::uint64_t source_digest, target_digest;
        FolderStamp source_stamp, target_stamp;
    };

    std::filesystem::path source_root;
    std::filesystem::path target_root;
    PathList folder_names;                 // per folder, its name below its parent ("" for the roots)
    std::vector<Folder> folders;
    PathList source;                       // names
    std::vector<PairState> source_states;  // per source file
    PathList target_only;                  // names
    std::size_t target_files = 0;          // shared ones too
    std::vector<Failure> failures;         // walk order
    std::vector<SharedFolder> shared_folders;
    std::size_t shared_files = 0;

    // The folder's path relative to the roots ("" for the roots).
    std::string folder_path(std::uint32_t folder) const;
    std::uint32_t source_begin(std::uint32_t folder) const { return folder == 0 ? 0 : folders[folder - 1].source_end; }
    std::uint32_t target_begin(std::uint32_t folder) const { return folder == 0 ? 0 : folders[folder - 1].target_end; }
};

// Both roots of a preview, walked as one tree on the scan workers; a root that is no folder has no files.
// Busy updates for the 1st file and every 100th of both sides, then a closing update with the counts.
PreviewScan scan_preview_roots(const std::filesystem::path& source, const std::filesystem::path& target,
                               const QStringList& patterns, const ProgressCallback& progress,
                               const ShouldCancel& should_cancel, int scan_workers = 1,
                               const PairedWalkOptions& walk = {});

} // namespace quillmere::folder_sync
