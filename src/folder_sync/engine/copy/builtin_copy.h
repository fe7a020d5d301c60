#pragma once

// The in-process copy backend: copies a batch of files with their permission bits and times, a few at a
// time on a small pool. Each file is written to a temporary file in its target folder and renamed onto the
// target, so an interrupted copy never leaves a truncated file where a good one was.

#include "folder_sync/engine/config/config_models.h"
#include "folder_sync/engine/scan/relative_paths.h"
#include "folder_sync/engine/output/run_log.h"

#include "base/cancel.h"

#include <memory>
#include <optional>

namespace quillmere::folder_sync {

// Prepares the copies of a whole list of paths on transfer_workers threads, a bounded stretch ahead of the
// batches that will report them: each file's content, permission bits and times go into a temporary file
// beside its target. The batch, when its turn comes, only renames them into place (and copies anew what
// could not be prepared), so the target never holds more than the batches done so far. The threads only copy;
// outcomes, logging and cancel checks stay with the batches. Destroying it stops the threads and removes the
// temporaries no batch took, and the folders it made for them.
class CopyAhead {
public:
    // `paths` must outlive this object, and the batches must name them in this order.
    CopyAhead(const SyncConfig& config, const RelativePaths& paths);
    CopyAhead(const CopyAhead&) = delete;
    CopyAhead& operator=(const CopyAhead&) = delete;
    ~CopyAhead();

private:
    struct State;
    friend int run_builtin_copy(const SyncConfig&, const RelativePaths&, Logger&, const ShouldCancel&, CopyAhead*);
    std::unique_ptr<State> state_;
};

// 0 when every file reached the target, 1 when at least one did not (each failure is logged). With `ahead`,
// the paths are the next batch of that object's list and are taken from what it prepared.
int run_builtin_copy(const SyncConfig& config, const RelativePaths& paths, Logger& logger,
                     const ShouldCancel& should_cancel = {}, CopyAhead* ahead = nullptr);

// None on success; the text "Builtin sync failed; source file is missing: {source file}" when the source is no
// regular file. A file-system error passes out.
std::optional<QString> copy_one_local_file(const SyncConfig& config, const std::filesystem::path& relative);

// Throws a file-system error "target root is a symlink: {path}" or "target path includes a symlink: {path}"
// when a symbolic link lies on the way from the target root to the destination (the destination included).
void reject_target_symlink_path(const std::filesystem::path& target_root, const std::filesystem::path& destination);

} // namespace quillmere::folder_sync
