#include "folder_sync/engine/copy/copy_backends.h"

#include "folder_sync/engine/copy/failed_list.h"

namespace quillmere::folder_sync {

int run_sync_backend(const SyncConfig& config, const RelativePaths& paths, Logger& logger,
                     const ShouldCancel& should_cancel, CopyAhead* ahead) {
    if (config.sync_backend() == QLatin1String("builtin")) return run_builtin_copy(config, paths, logger, should_cancel, ahead);
    return run_rsync(config, paths, logger, should_cancel);
}

bool run_batch(const SyncConfig& config, int batch_number, const RelativePaths& paths, Logger& logger,
               const RunBatchOptions& options) {
    if (paths.empty()) return true;
    const QString tag = QStringLiteral("[Batch %1]").arg(batch_number);
    logger.log(QStringLiteral("%1 Syncing %2 file(s) with %3 backend").arg(tag).arg(paths.size()).arg(config.sync_backend()));
    const int code = run_sync_backend(config, paths, logger, options.should_cancel, options.copy_ahead);
    if (code == 0) {
        logger.log(tag + QStringLiteral(" Success"));
        return true;
    }
    logger.log(QStringLiteral("%1 Failed with backend exit code %2; queued %3 file(s) for retry")
                   .arg(tag)
                   .arg(code)
                   .arg(paths.size()));
    if (options.failure_store && options.failure_run_id) {
        options.failure_store->append_sync_failure_paths(*options.failure_run_id, paths);
    } else {
        append_failed_paths(config.failed_list(), paths);
    }
    return false;
}

} // namespace quillmere::folder_sync
