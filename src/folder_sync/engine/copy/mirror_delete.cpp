/*
 * Takes paths relative to the target, removes those that are still files there and prunes the
 * folders this leaves empty. Each path goes through remove_if_regular; a successful removal raises
 * the count and passes the file's parent folder to remove_empty_target_parents, so pruning follows
 * each deletion instead of waiting for the end. The removals run in a plain loop or on a worker
 * pool, and both ways share the same counters and progress callbacks. Files removed before a
 * failure or a cancel stay removed.
 */
#include "folder_sync/engine/copy/mirror_delete.h"

#include "folder_sync/engine/copy/held_target.h"

#include "folder_sync/engine/run/cancel.h"
#include "folder_sync/engine/output/fs_errors.h"
#include "errors/sync_errors.h"

#include "base/number_format.h"
#include "base/worker_pool.h"

#include <vector>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

// True when it removed the file; false when there was no regular file to remove. The folders on the way are
// held from the root one at a time, so a folder swapped for a link since the scan is refused instead of
// deleted through. The file itself may be a link to a regular file: the link is what goes.
bool remove_if_regular(const fs::path& root, const fs::path& relative) {
    return remove_target_file(root, relative, RemoveWhat::regular_file);
}

// Call this only from inside a catch handler: std::current_exception() attaches the error being
// handled, and outside a handler it would be null.
SyncError cleanup_failure(const SyncConfig& config) {
    return SyncError(QStringLiteral("Target cleanup failed."),
                     SyncFailureDetails{
                         .error_code = QStringLiteral("sync_delete_failed"),
                         .error_stage = QStringLiteral("delete"),
                         .backend = config.sync_backend(),
                         .is_retryable = false,
                         .user_action_context = QStringLiteral("sync_running"),
                         .safe_message = QStringLiteral("Sync could not delete one or more target-only files."),
                     },
                     std::current_exception());
}

} // namespace

void remove_empty_target_parents(const SyncConfig& config, const fs::path& start) {
    auto normal = [](const fs::path& path) {
        fs::path out = path.lexically_normal();
        if (out.has_relative_path() && out.filename().empty()) out = out.parent_path();  // "a/b/" names a/b
        return out;
    };
    // Both sides are normalised, since a trailing slash would otherwise count as an extra, empty
    // element in the comparison.
    const fs::path root = normal(config.target());
    // With target /t, a start of /t/a/b gives a/b, /t itself gives ".", and /t2 gives ../t2; an
    // absolute path against a relative one gives an empty path. All but the first are turned away
    // below, where the empty test must come first because an empty path has no first element to
    // read.
    const fs::path relative = normal(start).lexically_relative(root);
    // Only folders strictly inside the target root are candidates.
    if (relative.empty() || relative == "." || *relative.begin() == "..") return;
    remove_empty_target_folders(config.target(), {relative.generic_string()}, /*and_parents=*/true);
}

std::int64_t delete_target_only_files(const SyncConfig& config, const RelativePaths& paths, Logger& logger,
                                      const ShouldCancel& should_cancel, const ProgressCallback& progress) {
    const auto total = static_cast<std::int64_t>(paths.size());
    const QString n_text = base::group_digits(total);
    emit_progress(progress, LABEL_DELETING_TARGET_ONLY,
                  {.detail = n_text + QStringLiteral(" files queued"), .done = 0, .total = total});
    std::int64_t deleted = 0;
    std::int64_t handled = 0;
    auto after_delete = [&](const fs::path& file) {
        ++deleted;
        remove_empty_target_parents(config, file.parent_path());
    };
    auto checked_progress = [&] {
        emit_progress(progress, LABEL_DELETING_TARGET_ONLY,
                      {.detail = QStringLiteral("%1 deleted; %2 of %3 checked")
                                     .arg(base::group_digits(deleted), base::group_digits(handled), n_text),
                       .done = handled,
                       .total = total});
    };

    // The cancel check is asked only in the loop, so passing one rules out the pool whatever the
    // number of workers. An empty list also takes the loop branch, does nothing there and still
    // reports completion.
    const bool one_by_one = total <= 1 || should_cancel || config.resolve_concurrency().delete_workers <= 1;
    if (one_by_one) {
        for (const auto& relative : paths) {
            raise_if_cancelled(should_cancel, logger);
            ++handled;
            const fs::path file = config.target() / relative;
            bool removed = false;
            // Only std::system_error becomes sync_delete_failed; any other exception leaves the
            // function unchanged.
            try {
                removed = remove_if_regular(config.target(), relative);
            } catch (const std::system_error&) {
                throw cleanup_failure(config);
            }
            // A path with nothing to remove counts as checked but not as deleted, and its folder
            // is not pruned.
            if (!removed) {
                emit_progress(progress, LABEL_DELETING_TARGET_ONLY,
                              {.detail = QStringLiteral("%1 of %2 files checked").arg(base::group_digits(handled), n_text),
                               .done = handled,
                               .total = total});
                continue;
            }
            after_delete(file);
            checked_progress();
        }
    } else {
        // The first file that cannot be deleted stops the pool: nothing queued after it is deleted.
        std::vector<char> removed(paths.size(), 0);
        // The tasks only fill in their own element of removed, while counting and pruning happen
        // in on_finished. The elements are char because vector<bool> packs its flags into shared
        // bytes, which parallel writes would race on. removed is declared before the pool and so
        // outlives it.
        base::WorkerPool pool({.workers = config.resolve_concurrency().delete_workers, .on_finished = [&](std::size_t i) {
            ++handled;
            if (removed[i]) after_delete(config.target() / paths[i]);
            checked_progress();
        }});
        try {
            for (std::size_t i = 0; i < paths.size(); ++i) {
                // i is captured by value because the loop moves on while queued tasks still need
                // their own index.
                if (!pool.submit([&, i](int) { removed[i] = remove_if_regular(config.target(), paths[i]) ? 1 : 0; })) break;
            }
            pool.wait();
        } catch (const std::system_error&) {
            throw cleanup_failure(config);
        }
    }
    logger.log(QStringLiteral("Deleted target-only files: %1").arg(deleted));
    emit_progress(progress, LABEL_TARGET_CLEANUP_COMPLETE,
                  {.detail = base::group_digits(deleted) + QStringLiteral(" files deleted"), .done = total, .total = total});
    return deleted;
}

} // namespace quillmere::folder_sync
