#pragma once

// The rsync copy backend: one rsync process per batch, given the batch as a NUL-separated file list.

#include "folder_sync/engine/config/config_models.h"
#include "folder_sync/engine/scan/relative_paths.h"
#include "folder_sync/engine/output/run_log.h"

#include "base/cancel.h"

#include <QStringList>

#include <chrono>

namespace quillmere::folder_sync {

struct RsyncTiming {
    std::chrono::milliseconds poll_interval{100};  // how often the cancel check runs while rsync works
    std::chrono::milliseconds stop_grace{3000};    // between the termination request and the kill
};

// The program and its arguments: rsync_bin, -av, --sparse, --files-from=<list>, --from0, "--", then the two
// folders as absolute paths with a trailing "/", so that no path can be read as an option or a remote host.
// rsync writes each file under a temporary name and renames it into place only once it is complete, so a
// transfer that fails leaves the old file as it was. With --sparse (never with --inplace, which would undo it)
// long runs of zeros, the holes of a sparse file among them, become holes of the copy.
QStringList rsync_command(const SyncConfig& config, const std::filesystem::path& list_file);

// Each path's POSIX form in UTF-8 followed by a NUL byte, in the order given (duplicates kept).
void write_batch_file(const RelativePaths& paths, const std::filesystem::path& list_file);

// The exit status of one rsync run (the negated signal number when a signal ended it; 1 when it cannot be
// started). rsync's output is appended to the logger's log file, which must exist (std::runtime_error
// otherwise). A cancel stops the process (terminate, then kill after the grace) and throws SyncCancelled.
int run_rsync(const SyncConfig& config, const RelativePaths& paths, Logger& logger,
              const ShouldCancel& should_cancel = {}, const RsyncTiming& timing = {});

} // namespace quillmere::folder_sync
