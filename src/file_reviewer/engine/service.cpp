/*
 * Chooses between the cloud and the local scanner by the kind of root location and returns its
 * result unchanged; the registry goes to the cloud scanner alone.
 */
#include "file_reviewer/engine/service.h"

namespace quillmere::file_reviewer {

FileReviewerScanResult scan_large_files(const FileReviewerScanConfig& config, const ScanProgressCallback& progress,
                                        const ShouldCancel& should_cancel, const storage::ProviderRegistry* registry) {
    if (config.root_location.is_remote()) return scan_remote_large_files(config, progress, should_cancel, registry);
    return scan_local_large_files(config, progress, should_cancel);
}

} // namespace quillmere::file_reviewer
