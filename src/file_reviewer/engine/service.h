#pragma once

// The public face of the file reviewer engine: its records, the scans, the actions and the run store.
#include "base/cancel.h"
#include "file_reviewer/engine/models.h"
#include "file_reviewer/engine/run_store.h"
#include "file_reviewer/engine/service_actions.h"
#include "file_reviewer/engine/service_common.h"
#include "file_reviewer/engine/service_scan_local.h"
#include "file_reviewer/engine/service_scan_remote.h"
#include "storage/provider_registry.h"

namespace quillmere::file_reviewer {

// The cloud scan for a remote root location, the local scan otherwise.
FileReviewerScanResult scan_large_files(const FileReviewerScanConfig& config, const ScanProgressCallback& progress = {},
                                        const ShouldCancel& should_cancel = {},
                                        const storage::ProviderRegistry* registry = nullptr);

} // namespace quillmere::file_reviewer
