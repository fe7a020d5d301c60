#pragma once

// The walk of one local tree: its regular files in a fixed order, with excluded names and folders left out
// and links neither listed nor entered.

#include "storage/exclude_rules.h"

#include <QStringList>

#include <filesystem>
#include <functional>
#include <string>

namespace quillmere::folder_sync {

using storage::clean_exclude_pattern;
using storage::DEFAULT_EXCLUDE_PATTERNS;
using storage::is_excluded_path;
using storage::path_matches_pattern;

// Opens a folder of the walk as ::open does; tests put a failing one in.
using OpenFolder = std::function<int(const std::string& path, int flags)>;

struct WalkOptions {
    // A folder that cannot be listed (its relative POSIX path, "" for the root, and the error number). None: it
    // is passed over with everything below it. A folder that vanished, or became a file or a link, since its
    // parent was listed is no such folder: the walk would not enter it in either case.
    std::function<void(const std::string& relative, int error_number)> unlistable{};
    // Each regular file named like one of this program's temporaries, with the descriptor of its folder (open
    // while the call runs), instead of the visitor. None: such names are visited like any other.
    std::function<void(int folder_fd, const std::string& name)> own_temporary{};
    OpenFolder open_folder{};  // none: ::open; called on the listing threads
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

} // namespace quillmere::folder_sync
