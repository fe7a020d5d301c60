#pragma once

// Small operations that the copy phase, the retry pass and mirror deletion share, and the failed-path list
// file of runs without a run store.

#include "folder_sync/engine/diff_support.h"
#include "folder_sync/engine/run_log.h"

#include "base/cancel.h"

#include <vector>

namespace quillmere::folder_sync {

// Logs "Sync canceled by user." and throws SyncCancelled with that message when the check answers true.
void raise_if_cancelled(const ShouldCancel& should_cancel, Logger& logger);

// Consecutive slices of `size` paths (the last one shorter); none for no paths. size is at least 1.
std::vector<RelativePaths> batched(const RelativePaths& paths, int size);

// Each path in POSIX form, first occurrence of each form only, in the order given.
RelativePaths unique_paths(const RelativePaths& paths);

// One line per path, appended (the file is created when missing). Not de-duplicated.
void append_failed_paths(const std::filesystem::path& list_file, const RelativePaths& paths);
// The listed paths without empty and "---" lines, de-duplicated; none when the file is missing.
RelativePaths read_failed_paths(const std::filesystem::path& list_file);
// Replaces the file with the de-duplicated paths, or deletes it when none is left.
void write_failed_paths(const std::filesystem::path& list_file, const RelativePaths& paths);

} // namespace quillmere::folder_sync
