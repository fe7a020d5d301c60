#pragma once

// Mirror mode's last step: deleting the files that exist only in the target, and the folders they leave empty.

#include "folder_sync/engine/config/config_models.h"
#include "folder_sync/engine/scan/relative_paths.h"
#include "folder_sync/engine/output/run_log.h"
#include "folder_sync/engine/output/sync_events.h"

#include "base/cancel.h"

namespace quillmere::folder_sync {

// Deletes each target-only path that is a regular file (a link to one is itself removed), one by one when a
// cancel check is given (or with one delete worker), else on a pool. Stops at the first file it cannot delete
// with SyncError sync_delete_failed. Returns the number deleted.
std::int64_t delete_target_only_files(const SyncConfig& config, const RelativePaths& paths, Logger& logger,
                                      const ShouldCancel& should_cancel = {}, const ProgressCallback& progress = {});

// Removes `start` and its parents while they are empty, stopping below the target root, which always stays.
void remove_empty_target_parents(const SyncConfig& config, const std::filesystem::path& start);

} // namespace quillmere::folder_sync
