#pragma once

// The two ways the local engine stops on a cancel: a scan or a comparison ends quietly, a step that copies or
// deletes says so in the run log first.

#include "folder_sync/engine/output/run_log.h"

#include "base/cancel.h"

namespace quillmere::folder_sync {

// SyncCancelled "Operation canceled by user." when the check answers true.
void raise_if_cancelled(const ShouldCancel& should_cancel);

// Logs "Sync canceled by user." and throws SyncCancelled with that message when the check answers true.
void raise_if_cancelled(const ShouldCancel& should_cancel, Logger& logger);

} // namespace quillmere::folder_sync
