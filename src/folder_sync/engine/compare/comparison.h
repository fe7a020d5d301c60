#pragma once

// Comparing the files of two scans, serially or with a pool, with progress.

#include "folder_sync/engine/output/sync_events.h"
#include "folder_sync/engine/scan/relative_paths.h"
#include "folder_sync/engine/scan/tree_scan.h"

#include "base/cancel.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::folder_sync {

// The files that both sides of a preview's scan have, tested with the size-and-time rule. The scan read their
// status already; here each folder holding such files is listed again on both sides, so that a file that
// vanished since the scan does not count as it was: gone from the target, it is changed; gone from the
// source, or with a status the scan could not read, it fails the call with a file-system error. Updates the
// scan's states in place.
void compare_common_paths(PreviewScan& scan, const ProgressCallback& progress, const ShouldCancel& should_cancel,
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
