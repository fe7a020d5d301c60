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

// The regular files below a root that no pattern excludes, as POSIX texts relative to it, in walk order: a
// folder's files in name order, then its subfolders in name order. Links are neither listed nor entered,
// excluded folders are not entered, a folder that cannot be listed is passed over. The visitor may throw to
// stop the walk.
void iter_source_files(const std::filesystem::path& root, const QStringList& patterns,
                       const std::function<void(const std::string& relative)>& visit);

} // namespace quillmere::folder_sync
