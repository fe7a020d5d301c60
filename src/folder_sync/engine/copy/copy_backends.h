#pragma once

// The dispatch between the two copy backends and the step that runs one numbered batch.

#include "folder_sync/engine/copy/builtin_copy.h"
#include "folder_sync/engine/copy/rsync_backend.h"
#include "folder_sync/engine/run/run_store.h"

#include <cstdint>
#include <optional>

namespace quillmere::folder_sync {

// The builtin copier for "builtin", rsync for any other backend; 0 when every file reached the target.
// `ahead` serves the builtin copier only. The session's expectations hold for both: rsync is not given a
// path whose target file they refuse (each such path is logged as a failure).
int run_sync_backend(const SyncConfig& config, const RelativePaths& paths, Logger& logger,
                     const ShouldCancel& should_cancel = {}, CopyAhead* ahead = nullptr,
                     const CopySession* session = nullptr);

struct RunBatchOptions {
    ShouldCancel should_cancel{};
    const FolderSyncRunStore* failure_store = nullptr;
    std::optional<std::int64_t> failure_run_id{};
    CopyAhead* copy_ahead = nullptr;        // the builtin copies of this batch, prepared ahead
    const CopySession* copy_session = nullptr;
};

// Runs one batch and logs it. A failed batch is recorded whole for the retry pass: in the run store when both
// store and run id are given, else in the failed-path list file. True when it succeeded (or was empty).
bool run_batch(const SyncConfig& config, int batch_number, const RelativePaths& paths, Logger& logger,
               const RunBatchOptions& options = {});

} // namespace quillmere::folder_sync
