#pragma once

// Comparing the files of two scans, serially or with a pool, with progress.

#include "folder_sync/engine/output/sync_events.h"
#include "folder_sync/engine/scan/relative_paths.h"

#include "base/cancel.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::folder_sync {

// Positions in the source map's paths, so that a large preview holds each path once until its result is made.
struct CommonComparison {
    std::vector<std::uint32_t> changed;    // path order
    std::vector<std::uint32_t> unchanged;  // path order

    bool operator==(const CommonComparison&) const = default;
};

// The paths in both maps, each tested with the size-and-time rule.
CommonComparison compare_common_paths(const RelativeFileMap& source_map, const RelativeFileMap& target_map,
                                      const ProgressCallback& progress, const ShouldCancel& should_cancel,
                                      int compare_workers = 1);

// The lists view the paths of the source map, which must outlive them.
struct SourceComparison {
    std::vector<std::string_view> missing;  // the target path is no regular file; path order
    std::vector<std::string_view> changed;  // path order

    bool operator==(const SourceComparison&) const = default;
};

// Every source path against the same path below the target root; the target is not scanned.
SourceComparison compare_source_against_target(const RelativeFileMap& source_map,
                                               const std::filesystem::path& target_root, int compare_workers,
                                               const ProgressCallback& progress, const ShouldCancel& should_cancel);

} // namespace quillmere::folder_sync
