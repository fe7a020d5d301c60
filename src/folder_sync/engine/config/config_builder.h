#pragma once

// Builds and validates the configuration of a sync between two local folders.

#include "folder_sync/engine/config/config_models.h"

#include <QString>
#include <QStringList>

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace quillmere::folder_sync {

using Environment = std::map<QString, QString>;

// The process's environment variables.
Environment process_environment();

// Variables read when an option is left out, with the older names they fall back on.
inline const std::array<std::pair<QString, QString>, 5> ENV_FALLBACKS = {{
    {QStringLiteral("FOLDER_SYNC_OUTPUT_DIR"), QStringLiteral("SYNC_OUTPUT_DIR")},
    {QStringLiteral("FOLDER_SYNC_BATCH_SIZE"), QStringLiteral("SYNC_BATCH_SIZE")},
    {QStringLiteral("FOLDER_SYNC_MAX_RETRIES"), QStringLiteral("SYNC_MAX_RETRIES")},
    {QStringLiteral("FOLDER_SYNC_RETRY_BATCH_SIZES"), QStringLiteral("SYNC_RETRY_BATCH_SIZES")},
    {QStringLiteral("FOLDER_SYNC_BACKEND"), QStringLiteral("SYNC_BACKEND")},
}};

// The variable's value when present (also when empty); else its fallback's when present; else the default.
QString env_value(const Environment& env, const QString& name, const QString& default_value);

struct BuildConfigOptions {
    std::optional<std::filesystem::path> output_dir{};
    std::optional<int> batch_size{};
    std::optional<int> max_retries{};
    std::optional<std::vector<int>> retry_batch_sizes{};
    std::optional<QString> rsync_bin{};
    std::optional<QString> sync_backend{};
    bool dry_run = false;
    bool default_excludes = true;
    QStringList exclude_patterns{};
    std::vector<std::filesystem::path> exclude_files{};
    bool delete_extra_target_files = false;
    std::optional<Environment> env{};        // unset: the process environment
    std::optional<QString> platform{};       // unset: the running platform (decides what "auto" means)
};

// Reads left-out values from the environment, then validates: the source must be a folder, the two must not
// overlap, a non-folder at the target is refused (a missing target is made by the sync itself, once
// confirmed), the output folder is created, and the numbers must be positive. Throws SyncError, std::invalid_argument (an environment number),
// StorageError or a file-system error.
SyncConfig build_config(const std::filesystem::path& source, const std::filesystem::path& target,
                        const BuildConfigOptions& options = {});

} // namespace quillmere::folder_sync
