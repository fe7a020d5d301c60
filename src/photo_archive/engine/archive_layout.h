#pragma once

// Which folders may receive an archive, where staged files live, the year / month / name layout and the
// collision planning that gives every file a path that neither overwrites nor repeats another.

#include "photo_archive/engine/model.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::photo_archive {

inline constexpr const char* kStagingFolderName = ".quillmere-staging";
inline constexpr const char* kPreviewFolderName = ".preview";
inline constexpr const char* kIgnoredEntryName = ".DS_Store";

struct NewPreviewDestinationCheck {
    std::optional<QString> error_code;
    bool is_ready() const { return !error_code.has_value(); }
    bool operator==(const NewPreviewDestinationCheck&) const = default;
};

// The resolved absolute destination; throws UnsafeDestinationError.
std::filesystem::path validate_destination(const std::filesystem::path& destination,
                                           const std::optional<std::filesystem::path>& photos_library = {});
void validate_relative_path(const std::filesystem::path& relative_path);
void validate_run_token(const QString& run_token);

inline constexpr std::size_t kLongestName = 255;
inline constexpr const char* kNameUnwritable = "The file name can\u2019t be written in the archive destination.";

// The staging file's name for a final `name`: "<name>.part" where that fits in 255 bytes, else the name's
// start, a digest of the whole name and ".part".
std::string staging_file_name(const std::string& name);
// Whether the destination's file system takes a name that long.
bool name_fits_destination(const std::filesystem::path& destination, const std::string& name);

std::filesystem::path staging_path(const std::filesystem::path& destination, const QString& run_token,
                                   const std::filesystem::path& relative_path);
std::filesystem::path preview_staging_path(const std::filesystem::path& destination, const QString& run_token,
                                           const std::filesystem::path& relative_path);

QString destination_volume_identity(const std::filesystem::path& destination);

std::filesystem::path derived_relative_path(const QString& filename, const std::optional<base::UtcTime>& created_at);
std::optional<QString> archive_path_override(const PhotoResource& resource);

bool destination_entry_exists(const std::filesystem::path& path);

std::vector<PhotoResource> plan_collision_safe_paths(const std::vector<PhotoResource>& resources,
                                                     const std::filesystem::path& destination);

NewPreviewDestinationCheck check_new_preview_destination(const std::filesystem::path& destination);
QString new_preview_destination_message(const NewPreviewDestinationCheck& check);

// Name parts: the suffix runs from the last dot when that dot is neither first nor last.
QString file_stem(const QString& name);
QString file_suffix(const QString& name);

// "/"-separated text of a relative path.
QString relative_text(const std::filesystem::path& relative_path);

} // namespace quillmere::photo_archive
