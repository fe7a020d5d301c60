#include "folder_sync/engine/scan/tree_scan.h"

#include "folder_sync/engine/run/cancel.h"
#include "folder_sync/engine/scan/walk.h"

#include "base/number_format.h"
#include "base/worker_pool.h"
#include "base/paths.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

QString fill(const QString& detail_template, std::int64_t count) {
    QString detail = detail_template;
    detail.replace(QStringLiteral("{count}"), base::group_digits(count));
    return detail;
}

QString found_text(std::int64_t count) { return base::group_digits(count) + QStringLiteral(" files found"); }

} // namespace

RelativeFileMap relative_file_map(const fs::path& root, const QStringList& patterns,
                                  const RelativeFileMapOptions& options) {
    raise_if_cancelled(options.should_cancel);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        emit_progress(options.progress, options.label,
                      {.detail = base::to_qstring(root) + QStringLiteral(" is not a folder"), .current = 0, .total = 0});
        return RelativeFileMap(root, PathList());
    }
    emit_progress(options.progress, options.label, {.detail = fill(options.detail_template, 0), .busy = true});
    PathList paths;
    iter_source_files(root, patterns, [&](const std::string& relative) {
        raise_if_cancelled(options.should_cancel);
        paths.push_back(relative);
        const auto count = static_cast<std::int64_t>(paths.size());
        if (options.progress && (count == 1 || count % PROGRESS_EMIT_INTERVAL == 0)) {
            emit_progress(options.progress, options.label,
                          {.detail = fill(options.detail_template, count), .current = count, .busy = true});
        }
    }, options.walk);
    const auto count = static_cast<std::int64_t>(paths.size());
    emit_progress(options.progress, options.label,
                  {.detail = fill(options.detail_template, count), .current = count, .total = count});
    paths.sort_path_order();
    return RelativeFileMap(root, std::move(paths));
}

std::pair<RelativeFileMap, RelativeFileMap> scan_preview_roots(const fs::path& source, const fs::path& target,
                                                               const QStringList& patterns,
                                                               const ProgressCallback& progress,
                                                               const ShouldCancel& should_cancel,
                                                               int scan_workers, const WalkOptions& source_walk,
                                                               const WalkOptions& target_walk) {
    if (scan_workers <= 1) {
        RelativeFileMap source_map = relative_file_map(source, patterns,
                                                       {.progress = progress,
                                                        .label = LABEL_PREVIEW_SCAN,
                                                        .detail_template = QStringLiteral("Source: {count} files found"),
                                                        .should_cancel = should_cancel,
                                                        .walk = source_walk});
        RelativeFileMap target_map = relative_file_map(
            target, patterns,
            {.progress = progress,
             .label = LABEL_PREVIEW_SCAN,
             .detail_template = QStringLiteral("Source: ") + found_text(static_cast<std::int64_t>(source_map.size())) +
                                QStringLiteral("; target: {count} files found"),
             .should_cancel = should_cancel,
             .walk = target_walk});
        return {std::move(source_map), std::move(target_map)};
    }

    emit_progress(progress, LABEL_PREVIEW_SCAN, {.detail = QStringLiteral("Scanning source and target in parallel"), .busy = true});
    const fs::path roots[2] = {source, target};
    // The roots share the scan workers as listing threads; each root's visitor is its own thread.
    WalkOptions walks[2] = {source_walk, target_walk};
    for (WalkOptions& walk : walks) walk.workers = std::max(1, scan_workers / 2);
    std::optional<RelativeFileMap> maps[2];
    std::exception_ptr errors[2];
    // Exactly two threads, one per root, whatever the worker count; a failure waits for the other root, so
    // each task keeps its own error instead of stopping the pool.
    base::WorkerPool pool({.workers = 2});
    for (std::size_t i = 0; i < 2; ++i) {
        pool.submit([&, i](int) {
            try {
                maps[i] = relative_file_map(roots[i], patterns, {.should_cancel = should_cancel, .walk = walks[i]});
            } catch (...) {
                errors[i] = std::current_exception();
            }
        });
    }
    pool.wait();
    for (const auto& error : errors) {
        if (error) std::rethrow_exception(error);
    }
    const auto n = static_cast<std::int64_t>(maps[0]->size());
    const auto m = static_cast<std::int64_t>(maps[1]->size());
    emit_progress(progress, LABEL_PREVIEW_SCAN,
                  {.detail = QStringLiteral("Source: %1 files found; target: %2 files found")
                                 .arg(base::group_digits(n), base::group_digits(m)),
                   .current = n + m,
                   .total = std::max<std::int64_t>(n + m, 1)});
    return {std::move(*maps[0]), std::move(*maps[1])};
}

} // namespace quillmere::folder_sync
