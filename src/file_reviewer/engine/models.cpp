#include "file_reviewer/engine/models.h"

namespace quillmere::file_reviewer {

namespace {

storage::StorageLocation location_for(const std::filesystem::path& root,
                                      std::optional<storage::StorageLocation> given) {
    storage::StorageLocation location = given ? std::move(*given) : storage::local_folder_location(root);
    if (location.is_local()) return storage::ensure_local_location(location, root);
    return location;
}

} // namespace

FileReviewerScanConfig::FileReviewerScanConfig(std::filesystem::path root_path, FileReviewerScanConfigOptions options)
    : root(std::move(root_path)),
      min_size(options.min_size),
      default_excludes(options.default_excludes),
      exclude_patterns(std::move(options.exclude_patterns)),
      exclude_files(std::move(options.exclude_files)),
      root_location(location_for(root, std::move(options.root_location))) {}

QStringList FileReviewerScanConfig::effective_exclude_patterns() const {
    QStringList patterns;
    if (default_excludes) {
        for (const char* pattern : DEFAULT_EXCLUDE_PATTERNS) patterns << QString::fromLatin1(pattern);
    }
    patterns << exclude_patterns;
    return patterns;
}

} // namespace quillmere::file_reviewer
