#include "folder_sync/engine/copy/mirror_delete.h"

#include "folder_sync/engine/run/cancel.h"
#include "folder_sync/engine/output/fs_errors.h"
#include "errors/sync_errors.h"

#include "base/number_format.h"
#include "base/worker_pool.h"

#include <vector>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

// True when it removed the file; false when there was no regular file to remove.
bool remove_if_regular(const fs::path& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return false;
        throw_errno(errno, file);
    }
    if (!S_ISREG(st.st_mode)) return false;
    if (::unlink(file.c_str()) != 0) throw_errno(errno, file);
    return true;
}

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
    const fs::path root = normal(config.target());
    fs::path current = normal(start);
    // Only folders strictly inside the target root are candidates.
    auto inside_root = [&](const fs::path& folder) {
        const fs::path relative = folder.lexically_relative(root);
        return !relative.empty() && relative != "." && *relative.begin() != "..";
    };
    while (inside_root(current)) {
        if (::rmdir(current.c_str()) != 0) return;
        current = current.parent_path();
    }
}

std::int64_t delete_target_only_files(const SyncConfig& config, const RelativePaths& paths, Logger& logger,
                                      const ShouldCancel& should_cancel, const ProgressCallback& progress) {
    const auto total = static_cast<std::int64_t>(paths.size());
    const QString n_text = base::group_digits(total);
    emit_progress(progress, LABEL_DELETING_TARGET_ONLY,
                  {.detail = n_text + QStringLiteral(" files queued"), .current = 0, .total = total});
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
                       .current = handled,
                       .total = total});
    };

    const bool one_by_one = total <= 1 || should_cancel || config.resolve_concurrency().delete_workers <= 1;
    if (one_by_one) {
        for (const auto& relative : paths) {
            raise_if_cancelled(should_cancel, logger);
            ++handled;
            const fs::path file = config.target() / relative;
            bool removed = false;
            try {
                removed = remove_if_regular(file);
            } catch (const std::system_error&) {
                throw cleanup_failure(config);
            }
            if (!removed) {
                emit_progress(progress, LABEL_DELETING_TARGET_ONLY,
                              {.detail = QStringLiteral("%1 of %2 files checked").arg(base::group_digits(handled), n_text),
                               .current = handled,
                               .total = total});
                continue;
            }
            after_delete(file);
            checked_progress();
        }
    } else {
        // The first file that cannot be deleted stops the pool: nothing queued after it is deleted.
        std::vector<char> removed(paths.size(), 0);
        base::WorkerPool pool({.workers = config.resolve_concurrency().delete_workers, .on_finished = [&](std::size_t i) {
            ++handled;
            if (removed[i]) after_delete(config.target() / paths[i]);
            checked_progress();
        }});
        try {
            for (std::size_t i = 0; i < paths.size(); ++i) {
                if (!pool.submit([&, i](int) { removed[i] = remove_if_regular(config.target() / paths[i]) ? 1 : 0; })) break;
            }
            pool.wait();
        } catch (const std::system_error&) {
            throw cleanup_failure(config);
        }
    }
    logger.log(QStringLiteral("Deleted target-only files: %1").arg(deleted));
    emit_progress(progress, LABEL_TARGET_CLEANUP_COMPLETE,
                  {.detail = base::group_digits(deleted) + QStringLiteral(" files deleted"), .current = total, .total = total});
    return deleted;
}

} // namespace quillmere::folder_sync
