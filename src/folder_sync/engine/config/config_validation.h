#pragma once

// Parsing and checks that a folder sync configuration goes through.

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <vector>

namespace quillmere::folder_sync {

// A decimal integer of at least 1 (blanks around it and a sign allowed). Throws std::invalid_argument
// "must be a positive integer: {text}".
int positive_int(const QString& text);
// Comma-separated positive integers, empty parts skipped. Throws std::invalid_argument
// "must contain at least one positive integer: {text}" when none is left.
std::vector<int> positive_int_tuple(const QString& text);

// A leading "~" expanded; neither made absolute nor resolved.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// Both made absolute and resolved (links followed); equal, or one inside the other by whole components.
bool paths_overlap(const std::filesystem::path& source, const std::filesystem::path& target);
// SyncError validation_overlapping_roots when the folders overlap by their paths, or by what they are (device
// and inode of each and of the folders above it: a bind mount or another name of one folder is seen through).
void validate_source_target_paths(const std::filesystem::path& source, const std::filesystem::path& target,
                                  bool dry_run);

// "builtin" on Windows ("win32"), "rsync" elsewhere. No platform: the running one.
QString default_sync_backend(const std::optional<QString>& platform = std::nullopt);
// Trimmed and lower-cased; empty means "auto", which becomes the platform's default. Throws SyncError
// "FOLDER_SYNC_BACKEND must be one of: auto, rsync, builtin" for anything else.
QString normalize_sync_backend(const std::optional<QString>& value,
                               const std::optional<QString>& platform = std::nullopt);

// SyncError "{label} does not exist or is not a directory: {path}" (with details for "Source folder").
void validate_directory(const std::filesystem::path& path, const QString& label);
// Creates the folder with its parents; SyncError "Output directory exists but is not a directory: {path}".
void ensure_output_directory(const std::filesystem::path& path);
// SyncError "{label} exists but is not a directory: {path}" when the path exists as anything else.
void refuse_non_directory(const std::filesystem::path& path, const QString& label);

// The patterns of one exclude file (storage::read_exclude_patterns, after "~" is expanded). SyncError
// validation_invalid_exclude_file when it is no regular file; storage::ExcludeFileError when it cannot be read or
// is not UTF-8.
QStringList read_exclude_patterns(const std::filesystem::path& path);

} // namespace quillmere::folder_sync
