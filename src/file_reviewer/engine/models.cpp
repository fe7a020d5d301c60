#include "file_reviewer/engine/models.h"

#include <limits>
#include <stdexcept>

namespace quillmere::file_reviewer {

namespace {

storage::StorageLocation location_for(const std::filesystem::path& root,
                                      std::optional<storage::StorageLocation> given) {
    storage::StorageLocation location = given ? std::move(*given) : storage::local_folder_location(root);
    if (location.is_local()) return storage::ensure_local_location(location, root);
    return location;
}

constexpr std::size_t RECORD_PATH_LIMIT = std::numeric_limits<std::uint32_t>::max();

void check_record_path_size(std::size_t size) {
    if (size > RECORD_PATH_LIMIT) throw std::length_error("file record path too long");
}

} // namespace

RecordPaths RecordPaths::with_relative_tail(PathText path, std::size_t relative_size) {
    check_record_path_size(path.size());
    if (relative_size > path.size()) throw std::out_of_range("relative path longer than its path");
    RecordPaths out;
    out.relative_from_ = static_cast<std::uint32_t>(path.size() - relative_size);
    out.text_ = std::move(path);
    return out;
}

RecordPaths::RecordPaths(std::string_view path, std::string_view relative) {
    check_record_path_size(path.size());
    if (path.ends_with(relative)) {
        text_.assign(path);
        relative_from_ = static_cast<std::uint32_t>(path.size() - relative.size());
        return;
    }
    check_record_path_size(relative.size());
    text_.reserve(relative.size() + path.size());
    (text_ = relative) += path;
    path_from_ = static_cast<std::uint32_t>(relative.size());  // not 0: an empty relative path ends any path
}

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

QString action_word(FileAction action) {
    switch (action) {
    case FileAction::copy: return QStringLiteral("copy");
    case FileAction::move: return QStringLiteral("move");
    case FileAction::delete_files: return QStringLiteral("delete");
    }
    return QStringLiteral("unknown");
}

} // namespace quillmere::file_reviewer
