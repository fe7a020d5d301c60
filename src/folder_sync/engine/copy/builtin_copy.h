#pragma once

// The in-process copy backend: copies a batch of files with their permission bits, times and holes, a few
// at a time on a small pool. Both trees are reached only through folders held from their roots (never through a
// link below a root), a file is named only once it is complete, and a file that stands in the target is
// replaced only through a temporary renamed into its place, so an interrupted copy never leaves a truncated
// file where a good one was.

#include "folder_sync/engine/config/config_models.h"
#include "folder_sync/engine/copy/durable_writes.h"
#include "folder_sync/engine/copy/held_target.h"
#include "folder_sync/engine/output/run_log.h"
#include "folder_sync/engine/run/target_expectations.h"
#include "folder_sync/engine/scan/own_temporaries.h"
#include "folder_sync/engine/scan/relative_paths.h"

#include "base/cancel.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::folder_sync {

// What the copies of one sync share.
struct CopySession {
    std::shared_ptr<OwnTemporaries> temporaries{};                // none: a token recorded nowhere
    std::shared_ptr<const TargetExpectations> expectations{};    // none: a regular file in the way is replaced
    std::shared_ptr<MadeFolders> made_folders{};                 // none: no file is made in place
    std::shared_ptr<WrittenFiles> written{};                     // none: what the copies wrote is not noted
    // Called after a file's content was copied and before its source is checked again; tests rewrite it here.
    std::function<void(const std::string& relative)> after_content{};
    // The target root as the run holds it; none: each folder is reached from the target's path.
    std::shared_ptr<const TargetRoot> target_root{};
    // Told of each file whose copy failed (its relative POSIX path) and why, on the thread of its batch.
    std::function<void(const std::string& relative, const QString& reason)> failed{};
};

// Prepares the copies of a whole list of paths on transfer_workers threads, a bounded stretch ahead of the
// batches that will report them: each file's content, permission bits and times go into a file without a name
// (or a temporary beside its target where the file system has no such files). The batch, when its turn comes,
// only names them (and copies anew what could not be prepared), so the target never holds more than the
// batches done so far. The threads only copy; outcomes, logging and cancel checks stay with the batches.
// Destroying it stops the threads and removes what no batch took, and the folders it made for them.
class CopyAhead {
public:
    // `paths` and `session` must outlive this object, and the batches must name the paths in this order.
    CopyAhead(const SyncConfig& config, const RelativePaths& paths, const CopySession& session = {});
    CopyAhead(const CopyAhead&) = delete;
    CopyAhead& operator=(const CopyAhead&) = delete;
    ~CopyAhead();

private:
    struct State;
    friend int run_builtin_copy(const SyncConfig&, const RelativePaths&, Logger&, const ShouldCancel&, CopyAhead*,
                                const CopySession*);
    std::unique_ptr<State> state_;
};

// 0 when every file reached the target, 1 when at least one did not (each failure is logged). With `ahead`,
// the paths are the next batch of that object's list and are taken from what it prepared.
int run_builtin_copy(const SyncConfig& config, const RelativePaths& paths, Logger& logger,
                     const ShouldCancel& should_cancel = {}, CopyAhead* ahead = nullptr,
                     const CopySession* session = nullptr);

// None on success; the text "Builtin sync failed; source file is missing: {source file}" when the source is no
// regular file. A file-system error passes out.
std::optional<QString> copy_one_local_file(const SyncConfig& config, const std::filesystem::path& relative);

} // namespace quillmere::folder_sync
