#pragma once

#include "base/cancel.h"
#include "file_reviewer/engine/models.h"
#include "storage/provider_registry.h"

namespace quillmere::file_reviewer {

// Collects the cloud folder's tree through cloud storage (its own exclude matcher and progress) and
// keeps the files at or above the threshold. Items the provider cannot download become issues.
// Throws FileReviewerScanCancelled; other StorageErrors pass unchanged. `registry` none: the default one.
FileReviewerScanResult scan_remote_large_files(const FileReviewerScanConfig& config,
                                               const ScanProgressCallback& progress = {},
                                               const ShouldCancel& should_cancel = {},
                                               const storage::ProviderRegistry* registry = nullptr);

} // namespace quillmere::file_reviewer
