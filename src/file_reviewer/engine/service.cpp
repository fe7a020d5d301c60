#include "file_reviewer/engine/service.h"

namespace quillmere::file_reviewer {

FileReviewerScanResult scan_large_files(const FileReviewerScanConfig& config, const ScanProgressCallback& progress,
                                        const ShouldCancel& should_cancel, const storage::ProviderRegistry* registry) {
    if (config.root_location.is_remote()) return scan_remote_large_files(config, progress, should_cancel, registry);
    return scan_local_large_files(config, progress, should_cancel);
}

std::unique_ptr<storage::RemoteProviderClient> remote_storage_client(const QString& provider, bool write_access,
                                                                     const storage::ProviderRegistry* registry) {
    return storage::remote_storage_client(provider, write_access, registry);
}

} // namespace quillmere::file_reviewer
