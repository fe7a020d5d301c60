#pragma once

// The walk of one local tree: its regular files in a fixed order, with excluded names and folders left out
// and links neither listed nor entered. Folders are opened from the folder above them, so depth is no limit.

#include "folder_sync/engine/scan/relative_paths.h"

#include "storage/exclude_rules.h"

#include <QStringList>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::folder_sync {

using storage::clean_exclude_pattern;
using storage::DEFAULT_EXCLUDE_PATTERNS;
using storage::is_excluded_path;
using storage::path_matches_pattern;

// Opens a folder of the walk as openat does: the root with AT_FDCWD and its path as `name`, every other folder
// with the descriptor of the folder above it and its name. `path` is the folder's whole path, for tests to
// match (tests put a failing one in). Called on the listing threads.
using OpenFolder = std::function<int(int parent_fd, const std::string& name, const std::string& path, int flags)>;

struct WalkOptions {
    // A folder that cannot be listed (its relative POSIX path, "" for the root, and the error number). None: it
    // is passed over with everything below it. A folder that vanished, or became a file or a link, since its
    // parent was listed is no such folder: the walk would not enter it in either case.
    std::function<void(const std::string& relative, int error_number)> unlistable{};
    // Each regular file named like one of this program's temporaries, with the descriptor of its folder (open
    // while the call runs), instead of the visitor. None: such names are visited like any other.
    std::function<void(int folder_fd, const std::string& name)> own_temporary{};
    OpenFolder open_folder{};  // none: openat
    // Threads that list folders. The visitor and the handlers above still run on the calling thread, in walk
    // order; the exclude patterns are matched on the listing threads.
    int workers = 1;
};

// The regular files below a root that no pattern excludes, as POSIX texts relative to it, in walk order: a
// folder's files in name order, then its subfolders in name order. Links are neither listed nor entered,
// excluded folders are not entered. The visitor and the handlers
// may throw to stop the walk.
void iter_source_files(const std::filesystem::path& root, const QStringList& patterns,
                       const std::function<void(const std::string& relative)>& visit,
                       const WalkOptions& options = {});

// What the preview's walk of both sides found of one file.
enum class PairState : std::uint8_t {
    one_side,   // the other side has no regular file listed under its path
    unchanged,  // on both sides, with the same size and modification time (whole seconds)
    changed,    // on both sides and different, or the target's status says it is no regular file any more
    failed,     // on both sides, and a status that the comparison needs could not be read (`error`)
};

// A folder's own status when the walk listed it. A folder whose entries change gets a new change time; one that
// had not changed for a few seconds before it was listed cannot change again within the same tick of the file
// system's clock, so the same stamp later means the same entries.
struct FolderStamp {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool settled = false;  // unchanged for SETTLED_SECONDS before it was listed; false: not known
};
inline constexpr int SETTLED_SECONDS = 3;
FolderStamp folder_stamp_of(const struct ::stat& st, bool settled);
bool same_folder_stamp(const FolderStamp& a, const FolderStamp& b);

// One folder of both sides as the preview's walk listed it: the names of each side's files (name order,
// exclusions and this program's temporaries left out), and for each source file what the walk found of it. A
// file on both sides has its status read on each, through the folders the listing had open, so that the
// comparison needs no lookup of its own. Of the target only the files that the source lacks are named.
struct PairedFolder {
    int source_error = 0;  // the source folder could not be listed (errno); 0 also when the source has no such folder
    int target_error = 0;
    PathList source_files;                 // names
    std::vector<PairState> source_states;  // per source file
    PathList target_only;                  // names of the target files that the source has not
    std::size_t target_files = 0;          // listed on the target, shared ones too
    std::vector<int> errors;               // per `failed` source file, in order: the errno of the status read
    std::vector<bool> failed_on_target;    // per `failed` source file: the target's status failed, not the source's
    // Digests of each side's listing (base::EntryDigest), so that listing the folder again shows whether it changed.
    std::uint64_t source_digest = 0;
    std::uint64_t target_digest = 0;
    FolderStamp source_stamp;
    FolderStamp target_stamp;
};

struct PairedWalkOptions {
    // A source folder that cannot be listed, as WalkOptions::unlistable (target folders that cannot be listed
    // are passed over: they only hide target files).
    std::function<void(const std::string& relative, int error_number)> source_unlistable{};
    OpenFolder open_folder{};
    int workers = 1;
};

// Both roots walked as one tree, each folder listed on a worker thread for both sides at once; `visit` gets
// each folder (relative path, "" for the roots) on the calling thread, in walk order: a folder, then its
// subfolders of either side in name order, each with everything below it.
void walk_both_sides(const std::filesystem::path& source, const std::filesystem::path& target,
                     const QStringList& patterns,
                     const std::function<void(const std::string& relative, PairedFolder& folder)>& visit,
                     const PairedWalkOptions& options = {});

} // namespace quillmere::folder_sync
