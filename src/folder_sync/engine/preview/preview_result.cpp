/*
 * Joins the two lists a sync has to copy, the files the target lacks before the changed ones, so
 * path order holds within each part and not across the whole.
 */
#include "folder_sync/engine/preview/preview_result.h"

#include <utility>

namespace quillmere::folder_sync {

namespace {

RelativePaths concat(const RelativePaths& a, const RelativePaths& b) {
    RelativePaths all;
    all.reserve(a.size() + b.size());
    all.insert(all.end(), a.begin(), a.end());
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

} // namespace

RelativePaths DifferenceResult::sync_paths() const { return concat(missing, changed); }

RelativePaths DifferenceResult::take_sync_paths() {
    RelativePaths all = std::move(missing);
    // A move may leave the source list in any valid state; clear() makes it empty as promised.
    missing.clear();
    all.insert(all.end(), changed.begin(), changed.end());
    return all;
}
PathList PreviewResult::sync_paths() const { return concatenated(source_only, changed); }

} // namespace quillmere::folder_sync
