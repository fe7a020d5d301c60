#include "folder_sync/engine/compare/comparison.h"

#include "folder_sync/engine/compare/file_stamp.h"
#include "folder_sync/engine/run/cancel.h"

#include "base/number_format.h"
#include "base/worker_pool.h"

#include <algorithm>
#include <vector>

#include <cstdint>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

// What one path is found to be.
enum class Verdict : std::uint8_t { Unchanged, Changed, Missing };

// Each thread's cursors on the two roots, opened at its first file.
struct Cursors {
    std::optional<detail::StatCursor> source;
    std::optional<detail::StatCursor> target;

    void open(const std::string& source_root, const std::string& target_root) {
        if (!source) source.emplace(source_root);
        if (!target) target.emplace(target_root);
    }
};

// Status tests are cheap: a thread takes this many consecutive paths at a time (sharing their folders).
constexpr std::size_t COMPARE_CHUNK = 64;

// Runs the test of every path, serially or pooled, with the update cadence both comparisons share; returns
// the verdicts by position.
template <class Test>
std::vector<Verdict> compare_all(std::size_t n, int workers, const QString& label, const ProgressCallback& progress,
                                 const ShouldCancel& should_cancel, Test&& test) {
    const auto total = static_cast<std::int64_t>(n);
    emit_progress(progress, label,
                  {.detail = base::group_digits(total) + QStringLiteral(" files to compare"), .current = 0, .total = total});
    std::vector<Verdict> verdicts(n, Verdict::Unchanged);
    std::int64_t done = 0;
    auto counted = [&] {
        ++done;
        if (progress && (done == 1 || done % PROGRESS_EMIT_INTERVAL == 0 || done == total)) {
            emit_progress(progress, label,
                          {.detail = QStringLiteral("%1 of %2 files compared").arg(base::group_digits(done), base::group_digits(total)),
                           .current = done,
                           .total = total});
        }
    };
    if (workers <= 1 || n <= 1) {
        Cursors cursors;
        for (std::size_t i = 0; i < n; ++i) {
            raise_if_cancelled(should_cancel);
            verdicts[i] = test(i, cursors);
            counted();
        }
        return verdicts;
    }
    // One task per chunk; the owner counts a chunk's files once it is done, checking for a cancel first.
    const std::size_t chunks = (n + COMPARE_CHUNK - 1) / COMPARE_CHUNK;
    std::vector<Cursors> cursors(static_cast<std::size_t>(std::min<std::size_t>(chunks, std::max(1, workers))));
    base::WorkerPool pool({.workers = static_cast<int>(cursors.size()), .on_finished = [&](std::size_t chunk) {
        raise_if_cancelled(should_cancel);
        const std::size_t end = std::min(n, (chunk + 1) * COMPARE_CHUNK);
        for (std::size_t i = chunk * COMPARE_CHUNK; i < end; ++i) counted();
    }});
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        const auto queued = pool.submit([&, chunk](int worker) {
            const std::size_t end = std::min(n, (chunk + 1) * COMPARE_CHUNK);
            for (std::size_t i = chunk * COMPARE_CHUNK; i < end; ++i) verdicts[i] = test(i, cursors[static_cast<std::size_t>(worker)]);
        });
        if (!queued.has_value()) break;
    }
    pool.wait();
    return verdicts;
}

} // namespace

CommonComparison compare_common_paths(const RelativeFileMap& source_map, const RelativeFileMap& target_map,
                                      const ProgressCallback& progress, const ShouldCancel& should_cancel,
                                      int compare_workers) {
    raise_if_cancelled(should_cancel);
    // Positions of the paths in both maps.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> common;
    {
        const auto& a = source_map.paths();
        const auto& b = target_map.paths();
        std::size_t i = 0, j = 0;
        while (i < a.size() && j < b.size()) {
            if (a[i] == b[j]) {
                common.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
                ++i;
                ++j;
            } else if (path_order_less(a[i], b[j])) {
                ++i;
            } else {
                ++j;
            }
        }
    }
    const std::string source_root = source_map.root().native();
    const std::string target_root = target_map.root().native();
    const QString label = QStringLiteral("Comparing files to find what changed");
    const auto verdicts = compare_all(
        common.size(), compare_workers, label, progress, should_cancel, [&](std::size_t i, Cursors& cursors) {
            // files_differ, by the folders' descriptors
            cursors.open(source_root, target_root);
            const std::string_view relative = source_map.paths()[common[i].first];
            const auto target = cursors.target->regular_file_stamp(relative);
            if (!target) return Verdict::Changed;
            const auto source = cursors.source->stat_stamp(relative);
            return detail::stamps_differ(source, *target) ? Verdict::Changed : Verdict::Unchanged;
        });
    CommonComparison result;
    for (std::size_t i = 0; i < common.size(); ++i) {
        (verdicts[i] == Verdict::Changed ? result.changed : result.unchanged).push_back(common[i].first);
    }
    const auto n = static_cast<std::int64_t>(common.size());
    emit_progress(progress, QStringLiteral("Preview complete"),
                  {.detail = QStringLiteral("Diff is ready; updating the preview table"), .current = n, .total = n});
    return result;
}

SourceComparison compare_source_against_target(const RelativeFileMap& source_map, const fs::path& target_root,
                                               int compare_workers, const ProgressCallback& progress,
                                               const ShouldCancel& should_cancel) {
    const auto& paths = source_map.paths();
    const std::string source_text = source_map.root().native();
    const std::string target_text = target_root.native();
    const auto verdicts = compare_all(
        paths.size(), compare_workers, QStringLiteral("Comparing source against target"), progress, should_cancel,
        [&](std::size_t i, Cursors& cursors) {
            cursors.open(source_text, target_text);
            const auto target = cursors.target->regular_file_stamp(paths[i]);
            if (!target) return Verdict::Missing;
            const auto source = cursors.source->stat_stamp(paths[i]);
            return detail::stamps_differ(source, *target) ? Verdict::Changed : Verdict::Unchanged;
        });
    SourceComparison result;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (verdicts[i] == Verdict::Missing) result.missing.push_back(paths[i]);
        if (verdicts[i] == Verdict::Changed) result.changed.push_back(paths[i]);
    }
    return result;
}

} // namespace quillmere::folder_sync
