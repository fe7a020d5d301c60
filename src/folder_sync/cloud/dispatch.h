#pragma once

// Where the preview and sync workers reach the cloud half of folder sync: a job with a cloud side goes to the
// provider preview or the provider sync; anything else (two local folders, an unknown provider) is refused.

#include "folder_sync/cloud/provider_preview.h"
#include "folder_sync/cloud/provider_sync.h"

namespace quillmere::folder_sync {

struct ProviderPreviewOptions {
    ShouldCancel should_cancel{};
    ProgressCallback progress{};
    ActivityCallback activity{};
    cloud::ProviderAccess providers{};
};

using cloud::ProviderSyncOptions;

// StorageError storage_provider_unsupported "No supported remote storage provider was selected." unless at
// least one side is a cloud folder and every cloud side's provider is registered (in the registry given, else in
// the process-wide one).
PreviewResult run_provider_preview(const SyncConfig& config, const ProviderPreviewOptions& options = {});
int run_provider_sync(const SyncConfig& config, const ProviderSyncOptions& options);

} // namespace quillmere::folder_sync
