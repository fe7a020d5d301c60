#include "folder_sync/engine/preview/diff.h"

#include "errors/sync_errors.h"

#include "base/number_format.h"
#include "base/paths.h"

#include <system_error>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

// The paths of `from` that `other` lacks; both in path order.
RelativePaths only_in(const PathList& from, const PathList& other) {
    RelativePaths out;
    std::size_t j = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        const std::string_view path = from[i];
        while (j < other.size() && path_order_less(other[j], path)) ++j;
        if (j < other.size() && other[j] == path) continue;
        out.emplace_back(path);
    }
    return out;
}

RelativePaths paths_at(const PathList& paths, const std::vector<std::uint32_t>& positions) {
    RelativePaths out;
    out.reserve(positions.size());
    for (const std::uint32_t i : positions) out.emplace_back(paths[i]);
    return out;
}

SyncError preview_failure(const QString& message, const QString& code, const QString& stage, const QString& safe) {
    return SyncError(message,
                     SyncFailureDetails{.error_code = code,
                                        .error_stage = stage,
                                        .user_action_context = QStringLiteral("preview_running"),
                                        .safe_message = safe},
                     std::current_exception());
}

// The source folders of one call that could not be listed: the call's failure, or warnings once it has ended.
class UnreadableSourceFolders {
public:
    UnreadableSourceFolders(const fs::path& source, const ComputeOptions& options)
        : source_(source), options_(options) {}

    // Called on the thread that walks the source, which is the only one to touch the list.
    WalkOptions source_walk() {
        return unreadable_source_handling(source_, options_.fail_on_unreadable_source,
                                          [this](const QString& warning) { found_.push_back(warning); },
                                          options_.open_folder);
    }
    WalkOptions target_walk() const { return WalkOptions{.open_folder = options_.open_folder}; }

    void report() const {
        for (const QString& line : found_) emit_activity(options_.activity, line, QStringLiteral("warning"));
    }

private:
    fs::path source_;
    const ComputeOptions& options_;
    std::vector<QString> found_;
};

} // namespace

WalkOptions unreadable_source_handling(const fs::path& source, bool fail,
                                       std::function<void(const QString& warning)> skipped, OpenFolder open_folder) {
    WalkOptions walk{.open_folder = std::move(open_folder)};
    walk.unlistable = [source, fail, skipped = std::move(skipped)](const std::string& relative, int error) {
        const QString folder = base::display_path(relative.empty() ? source : source / relative);
        const QString reason = QString::fromStdString(std::generic_category().message(error));
        if (!fail) {
            if (skipped) skipped(QStringLiteral("Skipped a source folder that cannot be read: %1 (%2).").arg(folder, reason));
            return;
        }
        throw SyncError(
            QStringLiteral("The source folder %1 cannot be read: %2.").arg(folder, reason),
            SyncFailureDetails{
                .error_code = QStringLiteral("source_folder_unreadable"),
                .error_stage = QStringLiteral("scan"),
                .user_action_context = QStringLiteral("preview_running"),
                .safe_message = QStringLiteral("The source folder %1 cannot be read, so mirror mode cannot tell which "
                                               "target files to delete. Make it readable, then run Preview again.")
                                    .arg(folder),
            });
    };
    return walk;
}

PreviewResult build_preview_result(const RelativeFileMap& source_map, RelativeFileMap target_map,
                                   const CommonComparison& comparison) {
    PreviewResult result{
        .total_source_files = static_cast<std::int64_t>(source_map.size()),
        .total_target_files = static_cast<std::int64_t>(target_map.size()),
        .source_only = only_in(source_map.paths(), target_map.paths()),
        .changed = {},
        .target_only = only_in(target_map.paths(), source_map.paths()),
        .unchanged_count = static_cast<std::int64_t>(comparison.unchanged.size()),
    };
    target_map = RelativeFileMap();
    result.changed = paths_at(source_map.paths(), comparison.changed);
    result.unchanged = paths_at(source_map.paths(), comparison.unchanged);
    return result;
}

PreviewResult compute_preview(const fs::path& source, const fs::path& target, const QStringList& patterns,
                              const ComputeOptions& options) {
    std::pair<RelativeFileMap, RelativeFileMap> maps;
    UnreadableSourceFolders unreadable(source, options);
    try {
        maps = scan_preview_roots(source, target, patterns, options.progress, options.should_cancel,
                                  options.scan_workers, unreadable.source_walk(), unreadable.target_walk());
    } catch (const std::system_error&) {
        throw preview_failure(QStringLiteral("Preview failed while scanning folders."),
                              QStringLiteral("preview_scan_failed"), QStringLiteral("scan"),
                              QStringLiteral("Preview could not finish scanning the source and target folders."));
    }
    unreadable.report();
    CommonComparison comparison;
    try {
        comparison = compare_common_paths(maps.first, maps.second, options.progress, options.should_cancel,
                                          options.compare_workers);
    } catch (const std::system_error&) {
        throw preview_failure(QStringLiteral("Preview failed while comparing files."),
                              QStringLiteral("preview_compare_failed"), QStringLiteral("compare"),
                              QStringLiteral("Preview could not finish comparing the source and target."));
    }
#ifdef __GLIBC__
    // The scans grew their path blocks by doubling on their own threads' heaps; hand back the pages they left
    // free before the result's lists, the largest part of a preview, are made.
    ::malloc_trim(0);
#endif
    return build_preview_result(maps.first, std::move(maps.second), comparison);
}

DifferenceResult compute_differences(const fs::path& source, const fs::path& target, const QStringList& patterns,
                                     const ComputeOptions& options) {
    UnreadableSourceFolders unreadable(source, options);
    WalkOptions walk = unreadable.source_walk();
    walk.workers = options.scan_workers;
    const RelativeFileMap source_map = relative_file_map(source, patterns,
                                                         {.progress = options.progress,
                                                          .label = QStringLiteral("Scanning source files"),
                                                          .detail_template = QStringLiteral("{count} files found"),
                                                          .should_cancel = options.should_cancel,
                                                          .walk = std::move(walk)});
    unreadable.report();
    SourceComparison comparison = compare_source_against_target(source_map, target, options.compare_workers,
                                                                options.progress, options.should_cancel);
    const auto n = static_cast<std::int64_t>(source_map.size());
    emit_progress(options.progress, QStringLiteral("Source scan complete"),
                  {.detail = base::group_digits(n) + QStringLiteral(" source files checked"), .current = n, .total = n});
    return DifferenceResult{
        .total_files = n,
        .missing = to_relative_paths(comparison.missing),
        .changed = to_relative_paths(comparison.changed),
    };
}

} // namespace quillmere::folder_sync
