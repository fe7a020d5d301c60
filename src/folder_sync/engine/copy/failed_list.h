#pragma once

// The failed-path list file of runs without a run store: the paths of failed batches, for the retry pass.

#include "folder_sync/engine/scan/relative_paths.h"

#include <filesystem>

namespace quillmere::folder_sync {

// One line per path, appended (the file is created when missing). Not de-duplicated.
void append_failed_paths(const std::filesystem::path& list_file, const RelativePaths& paths);
// The listed paths without empty and "---" lines, de-duplicated; none when the file is missing.
RelativePaths read_failed_paths(const std::filesystem::path& list_file);
// Replaces the file with the de-duplicated paths, or deletes it when none is left.
void write_failed_paths(const std::filesystem::path& list_file, const RelativePaths& paths);

} // namespace quillmere::folder_sync
