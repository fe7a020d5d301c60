#pragma once

#include "shell/core/app_metadata.h"

#include <QString>

#include <filesystem>
#include <map>
#include <optional>

namespace quillmere::shell {

inline constexpr QLatin1StringView APP_NAME = APP_SLUG;
inline constexpr QLatin1StringView LINUX_APP_ID = APP_SLUG;

// "darwin", "win32" or "linux" for the running system (the kernel's name elsewhere).
QString current_platform_name();

// Every member left empty means the running system: its platform name, the process
// environment and the user's home folder.
struct PlatformDirsOptions {
    std::optional<QString> platform_name{};
    std::optional<std::map<QString, QString>> env{};
    std::optional<std::filesystem::path> home{};
};

// The per-user data folder. Nothing here creates a folder.
std::filesystem::path user_data_dir(const PlatformDirsOptions& options = {});
std::filesystem::path app_state_db_path(const PlatformDirsOptions& options = {});
std::filesystem::path observability_dir(const PlatformDirsOptions& options = {});
std::filesystem::path default_sync_output_dir(const PlatformDirsOptions& options = {});
std::filesystem::path duplicate_finder_output_dir(const PlatformDirsOptions& options = {});
std::filesystem::path file_reviewer_output_dir(const PlatformDirsOptions& options = {});

// Example source and target folders that the Folder Sync form shows as placeholders.
struct FolderPathPlaceholders {
    QString source;
    QString target;
    bool operator==(const FolderPathPlaceholders&) const = default;
};

FolderPathPlaceholders folder_path_placeholders(const std::optional<QString>& platform_name = std::nullopt);

} // namespace quillmere::shell
