/*
 * Compares a source tree with a target tree and sorts the files into result lists. compute_preview
 * scans both sides into one PreviewScan, has the common files compared in it, then
 * build_preview_result goes over the scan twice: once to size the lists, once to fill them in path
 * order. compute_differences walks only the source and compares its files against the target, so
 * it reports no target-only files. Both collect the source folders that could not be listed and
 * report them once the walk has ended, or fail instead if the options ask for that.
 */
#include "folder_sync/engine/preview/diff.h"

#include "errors/sync_errors.h"

#include "base/number_format.h"
#include "base/ordered_walk.h"
#include "base/paths.h"

#include <algorithm>
#include <system_error>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

// The scan's files in path order, each handed to `emit(category, folder path, name)`, from the walk order of
// its folders: a folder's files are in name order and its subfolders follow it in name order, so path order is
// each folder's files merged with its subfolders by name, a file coming out once the subfolders before it are
// done. (Path order puts "/" before every other character, so a folder "a" comes before a file "a.txt" there
// as in name order.)
enum Category : std::size_t { source_only, changed, unchanged, target_only, categories };

// Both passes over the scan use this mapping, so the counts that size a list match the entries
// later put in it.
Category category_of(PairState state) {
    switch (state) {
    case PairState::one_side: return source_only;
    case PairState::unchanged: return unchanged;
    case PairState::changed:
    case PairState::failed: return changed;  // a failed one has failed the comparison before
    }
    return changed;
}

template <class Emit>
void in_path_order(const PreviewScan& scan, Emit&& emit) {
    // A folder on the way from the root to the current one, with the first file of each side not
    // yet emitted. path_length is the length of its own path, to which `path` is cut back when a
    // child closes.
    struct Open {
        std::uint32_t folder;
        std::uint32_t next_source;
        std::uint32_t next_target;
        std::size_t path_length;
    };
    std::vector<Open> open;
    std::string path;
    // The folder's files before `before` (all of them when null), in name order on each side.
    const auto files_of = [&](Open& o, const std::string_view* before) {
        const std::uint32_t source_end = scan.folders[o.folder].source_end;
        const std::uint32_t target_end = scan.folders[o.folder].target_end;
        for (; o.next_source < source_end && (!before || base::name_less(scan.source[o.next_source], *before));
             ++o.next_source) {
            emit(category_of(scan.source_states[o.next_source]), path, scan.source[o.next_source]);
        }
        // Target-only files follow the source files of the same stretch, so the stream as a whole
        // is not in path order. Each category still is, because this loop alone emits target_only.
        for (; o.next_target < target_end && (!before || base::name_less(scan.target_only[o.next_target], *before));
             ++o.next_target) {
            emit(target_only, path, scan.target_only[o.next_target]);
        }
    };
    const auto close = [&] {
        files_of(open.back(), nullptr);
        open.pop_back();
        if (!open.empty()) path.resize(open.back().path_length);
    };
    // Relies on a parent coming before its children and on each subtree being one unbroken run.
    // With b.txt and z.txt in the root and x in folder m, reaching m emits b.txt, and the final
    // closing loop emits m/x, then z.txt.
    for (std::uint32_t f = 0; f < scan.folders.size(); ++f) {
        const std::uint32_t parent = scan.folders[f].parent;
        while (!open.empty() && open.back().folder != parent) close();
        const std::string_view name = scan.folder_names[f];
        // The first folder finds nothing open and adds no name, so files directly in the root are
        // emitted with an empty folder path.
        if (!open.empty()) {
            files_of(open.back(), &name);
            if (!path.empty()) path += '/';
            path += name;
        }
        open.push_back({f, scan.source_begin(f), scan.target_begin(f), path.size()});
    }
    while (!open.empty()) close();
}

// Call it only from a catch block: std::current_exception() attaches the exception being handled
// there, and would be null anywhere else.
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
    // Keeps a reference to the options, and source_walk() hands out a handler that holds `this`.
    // Both the options and this object must therefore stay in place until the walk has ended.
    UnreadableSourceFolders(const fs::path& source, const ComputeOptions& options)
        : source_(source), options_(options) {}

    // Called on the thread that walks the source, which is the only one to touch the list.
    WalkOptions source_walk() {
        return unreadable_source_handling(source_, options_.fail_on_unreadable_source,
                                          [this](const QString& warning) { found_.push_back(warning); },
                                          options_.open_folder);
    }
    PairedWalkOptions paired_walk() {
        return PairedWalkOptions{.source_unlistable = source_walk().unlistable, .open_folder = options_.open_folder};
    }

    // Runs on the caller's thread after the walk, when nothing appends to the list any more. If
    // the walk throws, this is not reached and the collected warnings are dropped.
    void report() const {
        for (const QString& line : found_) emit_activity(options_.activity, line, QStringLiteral("warning"));
    }

private:
    fs::path source_;
    const ComputeOptions& options_;
    std::vector<QString> found_;
};

} // namespace

// Builds walk options whose handler either throws, which ends the scan, or passes on a warning and
// lets the walk continue without that folder. Skipping has a price: target files whose source lies
// in the skipped folder can look target-only, which is why a run that deletes them needs `fail`.
// The handler owns copies of its inputs, so it may outlive this call.
WalkOptions unreadable_source_handling(const fs::path& source, bool fail,
                                       std::function<void(const QString& warning)> skipped, OpenFolder open_folder) {
    WalkOptions walk{.open_folder = std::move(open_folder)};
    walk.unlistable = [source, fail, skipped = std::move(skipped)](const std::string& relative, int error) {
        // The root itself arrives as an empty relative path; joining that to `source` would add a
        // trailing slash.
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

PreviewResult build_preview_result(PreviewScan scan) {
    // Each list is made in one block of the size it needs: a first pass adds up the sizes.
    std::vector<std::size_t> path_lengths(scan.folders.size());
    // One pass is enough because a parent has a lower index than its children, so its length is
    // already known. Below "a/b" (3), folder "cd" gets 3 + 1 + 2 = 6; directly below the root no
    // slash is counted, so "a" gets 1.
    for (std::uint32_t f = 0; f < scan.folders.size(); ++f) {
        const std::uint32_t parent = scan.folders[f].parent;
        if (parent == PreviewScan::NO_FOLDER) continue;
        const std::size_t above = path_lengths[parent];
        path_lengths[f] = (above == 0 ? 0 : above + 1) + scan.folder_names[f].size();
    }
    std::size_t paths[categories] = {};
    std::size_t bytes[categories] = {};
    for (std::uint32_t f = 0; f < scan.folders.size(); ++f) {
        // The folder's path plus a slash, or nothing for the root: x.txt in "a/b/cd" counts 7 + 5
        // = 12 bytes.
        const std::size_t prefix = path_lengths[f] == 0 ? 0 : path_lengths[f] + 1;
        for (std::uint32_t i = scan.source_begin(f); i < scan.folders[f].source_end; ++i) {
            const Category c = category_of(scan.source_states[i]);
            ++paths[c];
            bytes[c] += prefix + scan.source[i].size();
        }
        for (std::uint32_t i = scan.target_begin(f); i < scan.folders[f].target_end; ++i) {
            ++paths[target_only];
            bytes[target_only] += prefix + scan.target_only[i].size();
        }
    }
    // Swapping with an empty vector gives the memory back before the lists are allocated; clear()
    // would keep the capacity.
    std::vector<std::size_t>().swap(path_lengths);
    PreviewResult result{
        .total_source_files = static_cast<std::int64_t>(scan.source.size()),
        .total_target_files = static_cast<std::int64_t>(scan.target_files),
    };
    // Must follow the order of Category, whose values index this array as well as `paths` and
    // `bytes`.
    PathList* lists[categories] = {&result.source_only, &result.changed, &result.unchanged, &result.target_only};
    for (std::size_t c = 0; c < categories; ++c) lists[c]->reserve(paths[c], bytes[c]);
    in_path_order(scan, [&](Category c, const std::string& folder, std::string_view name) {
        lists[c]->push_back_child(folder, name);
    });
    result.unchanged_count = static_cast<std::int64_t>(result.unchanged.size());
    return result;
}

PreviewResult compute_preview(const fs::path& source, const fs::path& target, const QStringList& patterns,
                              const ComputeOptions& options) {
    PreviewScan scan;
    UnreadableSourceFolders unreadable(source, options);
    try {
        scan = scan_preview_roots(source, target, patterns, options.progress, options.should_cancel,
                                  options.scan_workers, unreadable.paired_walk());
    } catch (const std::system_error&) {
        // Only std::system_error is reworded here; an exception of an unrelated type, such as one
        // thrown for cancellation, leaves with its own message.
        throw preview_failure(QStringLiteral("Preview failed while scanning folders."),
                              QStringLiteral("preview_scan_failed"), QStringLiteral("scan"),
                              QStringLiteral("Preview could not finish scanning the source and target folders."));
    }
    unreadable.report();
    try {
        // The outcome is left in `scan` itself, so this has to come before build_preview_result
        // reads the source states.
        compare_common_paths(scan, options.progress, options.should_cancel, options.compare_workers);
    } catch (const std::system_error&) {
        throw preview_failure(QStringLiteral("Preview failed while comparing files."),
                              QStringLiteral("preview_compare_failed"), QStringLiteral("compare"),
                              QStringLiteral("Preview could not finish comparing the source and target."));
    }
#ifdef __GLIBC__
    // The scan grew its name blocks by doubling; hand back the pages they left free before the result's lists,
    // the largest part of a preview, are made.
    ::malloc_trim(0);
#endif
    return build_preview_result(std::move(scan));
}

// Does not translate failures as compute_preview does: a std::system_error from the walk or the
// comparison reaches the caller as it was thrown.
DifferenceResult compute_differences(const fs::path& source, const fs::path& target, const QStringList& patterns,
                                     const ComputeOptions& options) {
    UnreadableSourceFolders unreadable(source, options);
    // The handler inside `walk` points back at `unreadable`, so that object is declared first and
    // lives until the walk is over.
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
                  {.detail = base::group_digits(n) + QStringLiteral(" source files checked"), .done = n, .total = n});
    return DifferenceResult{
        .total_files = n,
        .missing = to_relative_paths(comparison.missing),
        .changed = to_relative_paths(comparison.changed),
    };
}

} // namespace quillmere::folder_sync
