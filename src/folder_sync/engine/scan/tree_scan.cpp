/*
 * Walks folder trees and collects the files in them, with progress updates and checks for a cancel
 * along the way. One scan lists a single root as full relative paths, sorted for lookup. The other
 * walks source and target together and flattens the visited folders into shared lists of names,
 * where each folder record keeps only its parent's index and the ends of its slices. Paths are
 * rebuilt from those records by climbing the parents, so the folder lists and the file lists must
 * be extended in step.
 */
#include "folder_sync/engine/scan/tree_scan.h"

#include "folder_sync/engine/run/cancel.h"
#include "folder_sync/engine/scan/walk.h"

#include "base/number_format.h"
#include "base/paths.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

QString fill(const QString& detail_template, std::int64_t count) {
    QString detail = detail_template;
    // Works on a copy, since replace changes the string in place. A template without the
    // placeholder comes back unchanged.
    detail.replace(QStringLiteral("{count}"), base::group_digits(count));
    return detail;
}

} // namespace

RelativeFileMap relative_file_map(const fs::path& root, const QStringList& patterns,
                                  const RelativeFileMapOptions& options) {
    raise_if_cancelled(options.should_cancel);
    std::error_code ec;
    // With an error code, a root that is missing or cannot be read gives false instead of an
    // exception.
    if (!fs::is_directory(root, ec)) {
        emit_progress(options.progress, options.label,
                      {.detail = base::to_qstring(root) + QStringLiteral(" is not a folder"), .done = 0, .total = 0});
        // The result looks like that of an empty folder; only the progress update tells the two
        // apart.
        return RelativeFileMap(root, PathList());
    }
    emit_progress(options.progress, options.label, {.detail = fill(options.detail_template, 0), .busy = true});
    PathList paths;
    iter_source_files(root, patterns, [&](const std::string& relative) {
        raise_if_cancelled(options.should_cancel);
        paths.push_back(relative);
        const auto count = static_cast<std::int64_t>(paths.size());
        // The callback is tested first, so that no text is made when nobody listens.
        if (options.progress && (count == 1 || count % PROGRESS_EMIT_INTERVAL == 0)) {
            emit_progress(options.progress, options.label,
                          {.detail = fill(options.detail_template, count), .done = count, .busy = true});
        }
    }, options.walk);
    const auto count = static_cast<std::int64_t>(paths.size());
    emit_progress(options.progress, options.label,
                  {.detail = fill(options.detail_template, count), .done = count, .total = count});
    // The map's lookup is a binary search in path order, so the list must be sorted before it is
    // handed over.
    paths.sort_path_order();
    return RelativeFileMap(root, std::move(paths));
}

std::string PreviewScan::folder_path(std::uint32_t folder) const {
    std::vector<std::string_view> names;
    // Climbs from the folder to the root and stops before adding the root's empty name. With a
    // root at 0, "a" at 1 below it and "b" at 2 below that, folder 2 collects b, a, and the loop
    // below reverses them into "a/b". The root itself gives "".
    for (std::uint32_t f = folder; f != NO_FOLDER && folders[f].parent != NO_FOLDER; f = folders[f].parent) {
        names.push_back(folder_names[f]);
    }
    std::string path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!path.empty()) path += '/';
        path += *name;
    }
    return path;
}

PreviewScan scan_preview_roots(const fs::path& source, const fs::path& target, const QStringList& patterns,
                               const ProgressCallback& progress, const ShouldCancel& should_cancel, int scan_workers,
                               const PairedWalkOptions& walk) {
    raise_if_cancelled(should_cancel);
    PreviewScan scan;
    scan.source_root = source;
    scan.target_root = target;
    // A root that is no folder is only reported; the walk still runs, so the other side is listed.
    for (const fs::path& root : {source, target}) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) {
            emit_progress(progress, LABEL_PREVIEW_SCAN,
                          {.detail = base::to_qstring(root) + QStringLiteral(" is not a folder"), .done = 0, .total = 0});
        }
    }
    std::size_t source_count = 0;
    // Captures by reference, so each call shows the totals of that moment.
    auto counts = [&] {
        return QStringLiteral("Source: %1 files found; target: %2 files found")
            .arg(base::group_digits(static_cast<std::int64_t>(source_count)),
                 base::group_digits(static_cast<std::int64_t>(scan.target_files)));
    };
    emit_progress(progress, LABEL_PREVIEW_SCAN, {.detail = counts(), .busy = true});
    std::int64_t found = 0;
    std::int64_t reported = 0;
    std::vector<std::uint32_t> above;  // the folders from the roots down to the one visited last
    PairedWalkOptions options = walk;
    // The scan_workers argument replaces the worker count in the given options, and is at least 1.
    options.workers = std::max(1, scan_workers);
    walk_both_sides(source, target, patterns, [&](const std::string& relative, PairedFolder& folder) {
        raise_if_cancelled(should_cancel);
        // The position that this folder's record will take once it is pushed below.
        const auto index = static_cast<std::uint32_t>(scan.folders.size());
        const std::size_t slash = relative.rfind('/');
        // In walk order the folders above this one are the ones visited last at each depth above its own.
        above.resize(relative.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/')));
        // The number of slashes gives the depth: "a/b/c" has two, so three entries stay (the root,
        // "a", "a/b") and the last is the parent. The root keeps none and has no parent. This
        // holds only while a folder is visited before its subfolders.
        const std::uint32_t parent = above.empty() ? PreviewScan::NO_FOLDER : above.back();
        above.push_back(index);
        // Read before the total grows, so it is where this folder's source files start.
        const auto source_begin = static_cast<std::uint32_t>(source_count);
        // The error lists have entries for failed files only, so they need a counter of their own:
        // if the files at 1 and 3 failed, they use the entries 0 and 1.
        std::size_t next_failure = 0;
        std::size_t shared = 0;
        // A cancel is noticed between files, as it would be by a walk that lists files one at a time.
        for (std::size_t i = 0; i < folder.target_files; ++i) raise_if_cancelled(should_cancel);
        for (std::size_t i = 0; i < folder.source_states.size(); ++i) {
            raise_if_cancelled(should_cancel);
            const PairState state = folder.source_states[i];
            // A file that only the source has is not shared and has no failure to record.
            if (state == PairState::one_side) continue;
            ++shared;
            if (state == PairState::failed) {
                scan.failures.push_back({source_begin + static_cast<std::uint32_t>(i), folder.errors[next_failure],
                                         folder.failed_on_target[next_failure]});
                ++next_failure;
            }
        }
        scan.folder_names.push_back(slash == std::string::npos ? std::string_view(relative)
                                                               : std::string_view(relative).substr(slash + 1));
        scan.source.append(folder.source_files);
        scan.target_only.append(folder.target_only);
        scan.source_states.insert(scan.source_states.end(), folder.source_states.begin(), folder.source_states.end());
        source_count += folder.source_files.size();
        scan.target_files += folder.target_files;
        // Comes after the appends, because it stores ends. If the root has 3 source files and the
        // next folder 2, their ends are 3 and 5, and the second slice runs from 3 up to but not
        // including 5.
        scan.folders.push_back({parent, static_cast<std::uint32_t>(source_count),
                                static_cast<std::uint32_t>(scan.target_only.size())});
        // Folders without a file on both sides get no entry, so this list is shorter than the
        // folder list and carries the folder's index.
        if (shared > 0) {
            scan.shared_files += shared;
            scan.shared_folders.push_back({index, source_begin, static_cast<std::uint32_t>(source_count),
                                           folder.source_digest, folder.target_digest, folder.source_stamp,
                                           folder.target_stamp});
        }
        found = static_cast<std::int64_t>(source_count + scan.target_files);
        // Totals jump by whole folders, so a test for exact multiples would miss most of them; a
        // new interval reached since the last update counts instead. At an interval of 100, going
        // from 95 to 210 gives one update, and 290 after that gives none.
        if (progress && found > 0 && (reported == 0 || found / PROGRESS_EMIT_INTERVAL > reported / PROGRESS_EMIT_INTERVAL)) {
            reported = found;
            emit_progress(progress, LABEL_PREVIEW_SCAN, {.detail = counts(), .done = found, .busy = true});
        }
    }, options);
    // When nothing was found, the total is 1 rather than 0.
    emit_progress(progress, LABEL_PREVIEW_SCAN,
                  {.detail = counts(), .done = found, .total = std::max<std::int64_t>(found, 1)});
    return scan;
}

} // namespace quillmere::folder_sync
