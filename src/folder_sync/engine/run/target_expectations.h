#pragma once

// What a sync may find at each target path it writes. The confirmed preview (or, in a run without one, the
// run's own comparison) saw either no target file at a path or one; a file standing where none was seen, or
// one changed since it was seen, is the person's newer work, and the sync must leave it as it is.

#include "folder_sync/engine/preview/preview_result.h"
#include "folder_sync/engine/run/run_store.h"
#include "folder_sync/engine/scan/own_temporaries.h"

#include "base/held_folder.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include <sys/stat.h>

namespace quillmere::folder_sync {

class TargetExpectations {
public:
    enum class Verdict { may_replace, appeared, changed };

    // `seen`: the POSIX paths at which a target file was seen; a file whose change time is at or after
    // `changed_after_ns` (nanoseconds since the epoch, this computer's clock) changed since. `seen_by` names the
    // look in messages ("the preview").
    TargetExpectations(std::unordered_set<std::string> seen, std::int64_t changed_after_ns, std::string seen_by);

    // From the confirmed preview: a file was seen at each of `sync_paths` that it listed as changed, unchanged
    // or target-only, and a change counts from the second after the one in which it started (the store keeps
    // whole seconds). A preview that is no longer the stored one is refused (preview_replaced_error).
    static TargetExpectations from_preview(const FolderSyncRunStore& store, const FolderSyncRunRef& preview,
                                           const RelativePaths& sync_paths);
    // From the run's own comparison: a file was seen at each changed path, and a change counts from the moment
    // the comparison started.
    static TargetExpectations from_scan(const DifferenceResult& diff, std::int64_t compare_started_ns);

    // Learns how far the target file system's clock is from this computer's (a network share keeps its own)
    // from a file made in the target root and removed at once; a gap under two seconds counts as none. A file
    // that cannot be made leaves the clocks taken as one.
    void measure_clock(const base::HeldFolder& target_root, const OwnTemporaries& temporaries);

    // Whether the file standing at `relative` (its lstat) may be replaced.
    Verdict verdict(std::string_view relative, const struct stat& now) const;
    const std::string& seen_by() const noexcept { return seen_by_; }
    std::int64_t clock_offset_ns() const noexcept { return clock_offset_ns_; }

private:
    std::unordered_set<std::string> seen_;
    std::int64_t changed_after_ns_;
    std::string seen_by_;
    std::int64_t clock_offset_ns_ = 0;
};

// Nanoseconds since the epoch on this computer's clock.
std::int64_t wall_clock_ns();

} // namespace quillmere::folder_sync
