#pragma once

// Turns the Folder Sync form into a checked request. GUI thread.

#include "folder_sync/app/models.h"

#include <filesystem>

namespace quillmere::folder_sync {

// The output folder of every request whose form leaves it empty: the per-user data folder.
std::filesystem::path desktop_sync_output_dir();

class SyncFormController {
public:
    // Each throws SyncError, StorageError or a file-system error for a form that cannot run. Two local folders
    // go through build_config (the source must exist, the folders must not overlap, a sync creates the target).
    // With a cloud side, a local source must exist, and a local target must exist or have an existing parent
    // (then it is a new, empty target); cloud folders that are the same or nested are refused.
    static SyncRunRequest build_preview_request(const SyncFormState& form);
    static SyncRunRequest build_sync_request(const SyncFormState& form);
    static SyncRunRequest build_request(const SyncFormState& form, bool dry_run);
};

} // namespace quillmere::folder_sync
