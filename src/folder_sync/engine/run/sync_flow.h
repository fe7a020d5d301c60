#pragma once

// The two entry points of the local folder sync engine: the preview of two folders and a whole sync. Both run
// on the calling thread (a worker thread in the application) and report through the callbacks.

#include "folder_sync/engine/run/availability.h"
#include "folder_sync/engine/copy/batch_sync.h"
#include "folder_sync/engine/preview/diff.h"
#include "folder_sync/engine/output/run_log.h"

#include <optional>

namespace quillmere::folder_sync {

struct RunPreviewOptions {
    ShouldCancel should_cancel{};
    ProgressCallback progress{};
    ActivityCallback activity{};
    std::vector<double> reconnect_delays = DEFAULT_RECONNECT_DELAYS;
    WaitTiming wait_timing = real_wait_timing();
    OpenFolder open_folder{};  // the scan's seam
};

// The two-sided comparison of two local folders, waiting for a root that has gone away; a root that is there
// but cannot be read fails at once. In mirror mode a source folder that cannot be listed fails it (SyncError
// source_folder_unreadable); otherwise such a folder is passed over with a warning through `activity` and
// listed in the result. The result records where the target was (target_place).
PreviewResult run_preview(const SyncConfig& config, const RunPreviewOptions& options = {});

// Where a sync's run log goes.
class RunLogFile {
public:
    static RunLogFile config_default() { return RunLogFile(Kind::ConfigDefault, {}); }  // "folder_sync.log"
    static RunLogFile none() { return RunLogFile(Kind::None, {}); }                     // the stream only
    static RunLogFile at(std::filesystem::path file) { return RunLogFile(Kind::File, std::move(file)); }

    std::optional<std::filesystem::path> resolve(const SyncConfig& config) const;

private:
    enum class Kind { ConfigDefault, None, File };
    RunLogFile(Kind kind, std::filesystem::path file) : kind_(kind), file_(std::move(file)) {}
    Kind kind_;
    std::filesystem::path file_;
};

struct FolderSyncOptions {
    TextSink stream = standard_output_sink();       // every run log line and the difference report
    ProgressCallback progress{};
    ShouldCancel should_cancel{};
    ActivityCallback activity{};
    RunLogFile log_file = RunLogFile::config_default();
    bool reset_log_file = true;
    std::optional<std::filesystem::path> state_db_path{};  // none: "app_state.sqlite" in the output folder
    std::optional<std::int64_t> sync_run_id{};             // none: the engine starts and closes its own run
    // The preview that the person confirmed, for a run the engine starts itself; a caller's run names its own.
    std::optional<FolderSyncRunRef> authorized_preview{};
    std::vector<double> reconnect_delays = DEFAULT_RECONNECT_DELAYS;
    WaitTiming wait_timing = real_wait_timing();
    PauseFunction retry_pause{};                           // none: a real sleep between retry attempts
    OpenFolder open_folder{};                              // the scan's seam
    std::function<void(const std::string& relative)> after_content{};  // the builtin copier's seam (CopySession)
};

// A whole sync: 0 when there was nothing to do, for a dry run and for a complete sync; 1 when files stayed
// unresolved. Before anything is touched it refuses overlapping folders and, when it names an authorized
// preview, a store that no longer holds that very preview (SyncError sync_preview_replaced). A run that writes
// makes a missing target, holds the target from then on (a target whose path leads elsewhere is unavailable)
// and first removes the temporaries that interrupted runs left in it. A
// target file that is not as the authorized preview (without one: the run's own comparison) saw it is never
// replaced: that file fails and stays unresolved. A source folder that could not be read ends an otherwise
// complete run with SyncError sync_source_folders_unreadable, naming it. In
// mirror mode target-only files are deleted only after a complete copy, only when no root had to be waited for
// during the run, and only when the authorized preview listed every one of them as target-only (else
// SyncError sync_mirror_repreview_required, nothing deleted); a source folder that cannot be listed fails the
// run. Every other end is an exception.
int folder_sync(const SyncConfig& config, const FolderSyncOptions& options = {});

DifferenceResult preview_to_difference_result(const PreviewResult& preview);

} // namespace quillmere::folder_sync
