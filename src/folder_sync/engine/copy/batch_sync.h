#pragma once

// The copy phase of a local sync: numbered batches through a copy backend, then a retry pass in smaller
// batches in which every recorded path is compared with its target before and after each attempt.

#include "folder_sync/engine/run/availability.h"
#include "folder_sync/engine/copy/copy_backends.h"
#include "folder_sync/engine/run/run_store.h"

#include <functional>
#include <vector>

namespace quillmere::folder_sync {

// Consecutive slices of `size` paths (the last one shorter); none for no paths. size is at least 1.
std::vector<RelativePaths> batched(const RelativePaths& paths, int size);

// The wait between two retry attempts; tests replace it.
using PauseFunction = std::function<void(double seconds)>;

struct SyncFilesOptions {
    const FolderSyncRunStore* failure_store = nullptr;  // none: a store on default_state_db_path
    std::optional<std::int64_t> failure_run_id{};       // none: sync_files starts a sync run and writes its outcome
    ShouldCancel should_cancel{};
    ProgressCallback progress{};
    ActivityCallback activity{};
    AvailabilityGuard* availability_guard = nullptr;    // none: no availability check
    PauseFunction pause{};                              // none: a real sleep
    // Shared by every copy of the phase. Without temporaries, sync_files records the builtin copier's in the
    // failure store's database.
    CopySession copy_session{};
    DiskSync disk_sync{};  // how what the copies wrote is put on disk before the phase ends
};

// 0 when no path is left unresolved, 1 otherwise.
int sync_files(const SyncConfig& config, const RelativePaths& paths, Logger& logger,
               const SyncFilesOptions& options = {});

// The paths still unresolved after up to max_retries attempts (none when all are resolved). Store-backed when
// both failure_store and failure_run_id are given, else working on the failed-path list file.
RelativePaths retry_failed_files(const SyncConfig& config, Logger& logger, const SyncFilesOptions& options = {});

// The batch size of attempt `attempt` (from 1): that entry of retry_batch_sizes, or its last one.
int retry_batch_size(const SyncConfig& config, int attempt);

// The de-duplicated paths whose target differs from the source now (or that cannot be checked).
RelativePaths paths_still_unresolved(const SyncConfig& config, const RelativePaths& paths);
// paths_still_unresolved, written to the failed-path list file.
RelativePaths refresh_failed_paths(const SyncConfig& config, const RelativePaths& paths);

// "app_state.sqlite" in the output folder.
std::filesystem::path default_state_db_path(const SyncConfig& config);

} // namespace quillmere::folder_sync
