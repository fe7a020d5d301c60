#pragma once

#include "duplicate_finder/engine/duplicate_scan_model.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::duplicate_finder {

// The digest of one cloud record and, once downloaded, its copy in the spool folder.
struct RemoteHashArtifact {
    std::string digest;
    std::optional<std::filesystem::path> temp_path;
    bool operator==(const RemoteHashArtifact&) const = default;
};

// The scan of a cloud root; reached through scan_duplicates.
DuplicateScanResult scan_cloud_duplicates(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress,
                                          const ShouldCancel& should_cancel, const DuplicateScanSeams& seams = {});

// The file name of a record's downloaded copy: the SHA-256 of its item id (else its identity) and the
// path's last suffix when that is 1 to 16 letters or digits, else ".bin".
std::string spool_copy_name(const DuplicateFileRecord& record);

inline constexpr const char* SPOOL_FOLDER_PREFIX = "quillmere-duplicate-scan-";

} // namespace quillmere::duplicate_finder
