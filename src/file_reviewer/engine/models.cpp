/*
 * Builds the scan configuration, packs a record's path and relative path into one text, and turns
 * actions and outcomes into words. The configuration's constructor passes its root through
 * location_for, which settles where the scan reads. RecordPaths keeps 32-bit offsets into its
 * text, so both ways of building one check lengths before narrowing. Outcome words come from one
 * table, read in both directions.
 */
#include "file_reviewer/engine/models.h"

#include <limits>
#include <stdexcept>

namespace quillmere::file_reviewer {

namespace {

// A missing location becomes the local folder root. A local one, given or built, then goes through
// ensure_local_location against root; a remote one is returned as it is.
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
    // Must precede the subtraction, which would wrap round for an unsigned size. For
    // "/data/a/b.txt" (13 bytes) and a relative size of 7, relative_from_ becomes 13 - 7 = 6 and
    // relative() gives "a/b.txt".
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
    // Reached only when the relative path is not the path's tail, so its own length is not yet
    // bounded. "/data/b.txt" with "old.txt" is stored as "old.txt/data/b.txt" with path_from_ 7.
    check_record_path_size(relative.size());
    text_.reserve(relative.size() + path.size());
    (text_ = relative) += path;
    path_from_ = static_cast<std::uint32_t>(relative.size());  // not 0: an empty relative path ends any path
}

// root_location is built from the member root, since root_path has been moved from by then; root
// has to stay declared before it.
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

namespace {

// Changing a word here makes rows stored with the old one read as none.
constexpr std::pair<FileOutcome, const char*> OUTCOME_TEXTS[] = {
    {FileOutcome::none, "none"},
    {FileOutcome::copy_succeeded, "copy_succeeded"},
    {FileOutcome::move_succeeded, "move_succeeded"},
    {FileOutcome::delete_succeeded, "delete_succeeded"},
    {FileOutcome::copy_failed, "copy_failed"},
    {FileOutcome::move_failed, "move_failed"},
    {FileOutcome::delete_failed, "delete_failed"},
    {FileOutcome::skipped_conflict, "skipped_conflict"},
    {FileOutcome::missing_at_action_time, "missing_at_action_time"},
};

} // namespace

QString stored_text(FileOutcome outcome) {
    for (const auto& [value, text] : OUTCOME_TEXTS) {
        if (value == outcome) return QString::fromLatin1(text);
    }
    return QStringLiteral("none");
}

FileOutcome outcome_of(const QString& stored) {
    const QString text = stored.trimmed().toLower();
    for (const auto& [value, known] : OUTCOME_TEXTS) {
        if (text == QLatin1String(known)) return value;
    }
    return FileOutcome::none;
}

bool is_failure(FileOutcome outcome) {
    switch (outcome) {
    case FileOutcome::copy_failed:
    case FileOutcome::move_failed:
    case FileOutcome::delete_failed: return true;
    default: return false;
    }
}

// A skipped or missing file is neither a success nor a failure, so this is not the opposite of
// is_failure.
bool is_success(FileOutcome outcome) {
    switch (outcome) {
    case FileOutcome::copy_succeeded:
    case FileOutcome::move_succeeded:
    case FileOutcome::delete_succeeded: return true;
    default: return false;
    }
}

} // namespace quillmere::file_reviewer
