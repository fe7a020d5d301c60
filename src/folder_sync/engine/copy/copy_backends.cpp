/*
 * Sends each batch of relative paths to the in-process copier or to rsync and turns the result
 * into one exit code, where 0 means success. Only on the rsync route are target files checked here
 * first; the in-process copier receives the session and applies its expectations itself. The batch
 * step wraps this dispatch with log lines and, on a nonzero code, puts the paths on record for a
 * later retry.
 */
#include "folder_sync/engine/copy/copy_backends.h"

#include "folder_sync/engine/copy/failed_list.h"
#include "folder_sync/engine/copy/held_target.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

// The paths whose target file the expectations let rsync replace, each refused one logged. The look and
// rsync's own act are apart: rsync writes by path, so this is as close as it gets.
RelativePaths paths_rsync_may_write(const SyncConfig& config, const RelativePaths& paths,
                                    const TargetExpectations& expectations, Logger& logger, int& refused) {
    RelativePaths kept;
    for (const auto& path : paths) {
        const std::string relative = posix_text(path);
        // Stays empty when the folder is not found or the lookup throws, and an empty value lets
        // the path through to rsync.
        std::optional<struct stat> st;
        try {
            const fs::path folder = fs::path(relative).parent_path();
            // For "docs/a.txt" this looks up "docs" under the target, then "a.txt" inside it.
            const auto held = TargetFolder::find(config.target(), folder.generic_string());
            if (held) st = held->held().stat_entry(fs::path(relative).filename().string());
        } catch (const std::system_error&) {
            // rsync meets and reports the same
        }
        // Only a regular file can be refused here; with any other kind of entry the path is kept.
        if (st && S_ISREG(st->st_mode) && expectations.verdict(relative, *st) != TargetExpectations::Verdict::may_replace) {
            logger.log(QStringLiteral("rsync not run for %1: target file is not as %2 saw it and was kept")
                           .arg(QString::fromStdString(relative), QString::fromStdString(expectations.seen_by())));
            ++refused;
            continue;
        }
        kept.push_back(path);
    }
    return kept;
}

} // namespace

int run_sync_backend(const SyncConfig& config, const RelativePaths& paths, Logger& logger,
                     const ShouldCancel& should_cancel, CopyAhead* ahead, const CopySession* session) {
    if (config.sync_backend() == QLatin1String("builtin")) {
        return run_builtin_copy(config, paths, logger, should_cancel, ahead, session);
    }
    int refused = 0;
    const RelativePaths kept = session && session->expectations
                                   ? paths_rsync_may_write(config, paths, *session->expectations, logger, refused)
                                   : paths;
    // Whatever the outcome, rsync may have written any of them, and made the folders on their way.
    if (session && session->written) {
        for (const auto& path : kept) {
            struct stat st{};
            // A source that cannot be read by stat is still noted, with 0 bytes.
            const std::int64_t bytes = ::stat((config.source() / path).c_str(), &st) == 0 ? st.st_size : 0;
            session->written->file_and_its_folders(posix_text(path), bytes);
        }
    }
    const int code = run_rsync(config, kept, logger, should_cancel);
    // A nonzero rsync code takes precedence. If rsync returns 0 but two paths were refused, the
    // result is 1, so the batch still counts as failed.
    return code != 0 ? code : refused > 0 ? 1 : 0;
}

bool run_batch(const SyncConfig& config, int batch_number, const RelativePaths& paths, Logger& logger,
               const RunBatchOptions& options) {
    if (paths.empty()) return true;
    const QString tag = QStringLiteral("[Batch %1]").arg(batch_number);
    logger.log(QStringLiteral("%1 Syncing %2 file(s) with %3 backend").arg(tag).arg(paths.size()).arg(config.sync_backend()));
    const int code = run_sync_backend(config, paths, logger, options.should_cancel, options.copy_ahead, options.copy_session);
    if (code == 0) {
        logger.log(tag + QStringLiteral(" Success"));
        return true;
    }
    logger.log(QStringLiteral("%1 Failed with backend exit code %2; queued %3 file(s) for retry")
                   .arg(tag)
                   .arg(code)
                   .arg(paths.size()));
    // The exit code does not tell which paths failed, so one refused path in a batch of 50 queues
    // all 50.
    if (options.failure_store && options.failure_run_id) {
        options.failure_store->append_sync_failure_paths(*options.failure_run_id, paths);
    } else {
        append_failed_paths(config.failed_list(), paths);
    }
    return false;
}

} // namespace quillmere::folder_sync
