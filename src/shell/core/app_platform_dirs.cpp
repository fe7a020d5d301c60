/*
 * Works out per-user folders and example paths from a platform name, an environment and a home
 * folder. user_data_dir() picks the base folder by platform and appends APP_SLUG; the database and
 * the output folders are fixed names below that. Options that are left empty are filled from the
 * running system one by one, so a caller can ask for another platform's folder rules.
 */
#include "shell/core/app_platform_dirs.h"

#include "base/paths.h"

#include <QDir>
#include <QSysInfo>

namespace quillmere::shell {

namespace fs = std::filesystem;

// The named platforms are chosen at compile time; only other systems are asked for their kernel's
// name at run time.
QString current_platform_name() {
#if defined(__APPLE__)
    return QStringLiteral("darwin");
#elif defined(_WIN32)
    return QStringLiteral("win32");
#elif defined(__linux__)
    return QStringLiteral("linux");
#else
    return QSysInfo::kernelType();
#endif
}

namespace {

// A prefix test, so "win32" and "windows" both match, while "darwin" does not.
bool is_windows_name(const QString& name) { return name.startsWith(QLatin1StringView("win")); }

// Set and not empty, else none.
std::optional<QString> env_value(const PlatformDirsOptions& options, const QString& name) {
    QString value;
    // A given map replaces the process environment completely: a name missing from it counts as
    // unset and is not looked up in the process.
    if (options.env) {
        const auto it = options.env->find(name);
        if (it != options.env->end()) value = it->second;
    } else {
        value = qEnvironmentVariable(name.toLocal8Bit().constData());
    }
    if (value.isEmpty()) return std::nullopt;
    return value;
}

fs::path home_folder(const PlatformDirsOptions& options) {
    return options.home ? *options.home : base::to_path(QDir::homePath());
}

} // namespace

// On Linux with home "/home/sample" and no XDG_DATA_HOME this gives
// "/home/sample/.local/share/quill-mere"; with XDG_DATA_HOME "/data" it gives "/data/quill-mere".
// Platform names that are neither macOS nor Windows take the same branch.
fs::path user_data_dir(const PlatformDirsOptions& options) {
    const QString platform = options.platform_name.value_or(current_platform_name());
    const fs::path slug = base::to_path(QString(APP_SLUG));
    fs::path base_dir;
    if (platform == QLatin1StringView("darwin")) {
        base_dir = home_folder(options) / "Library" / "Application Support";
    } else if (is_windows_name(platform)) {
        const auto local_app_data = env_value(options, QStringLiteral("LOCALAPPDATA"));
        base_dir = local_app_data ? base::to_path(*local_app_data) : home_folder(options) / "AppData" / "Local";
    } else {
        // A relative XDG_DATA_HOME is invalid and ignored, as the XDG base directory rules say.
        const auto xdg = env_value(options, QStringLiteral("XDG_DATA_HOME"));
        if (xdg && xdg->startsWith(QLatin1Char('/'))) {
            base_dir = base::to_path(*xdg);
        } else {
            base_dir = home_folder(options) / ".local" / "share";
        }
    }
    // Matters on Windows, where forward slashes from the environment become backslashes; POSIX
    // paths stay as they are.
    return (base_dir / slug).make_preferred();
}

fs::path app_state_db_path(const PlatformDirsOptions& options) {
    return user_data_dir(options) / "app_state.sqlite";
}

fs::path observability_dir(const PlatformDirsOptions& options) {
    return user_data_dir(options) / "observability";
}

fs::path default_sync_output_dir(const PlatformDirsOptions& options) {
    return user_data_dir(options) / "folder_sync";
}

fs::path duplicate_finder_output_dir(const PlatformDirsOptions& options) {
    return user_data_dir(options) / "duplicate_finder";
}

fs::path file_reviewer_output_dir(const PlatformDirsOptions& options) {
    return user_data_dir(options) / "file_reviewer";
}

FolderPathPlaceholders folder_path_placeholders(const std::optional<QString>& platform_name) {
    const QString platform = platform_name.value_or(current_platform_name());
    if (platform == QLatin1StringView("darwin")) {
        return {QStringLiteral("/Users/sample/Documents/Projects"),
                QStringLiteral("/Volumes/Backup Drive/Projects Backup")};
    }
    if (is_windows_name(platform)) {
        return {QStringLiteral("C:\\Users\\Sample\\Documents\\Projects"), QStringLiteral("D:\\Backups\\Projects")};
    }
    if (platform.startsWith(QLatin1StringView("linux"))) {
        return {QStringLiteral("/home/sample/Documents/projects"), QStringLiteral("/mnt/backup/projects")};
    }
    // The "~" is display text for unknown platforms and is not expanded here.
    return {QStringLiteral("~/Documents/projects"), QStringLiteral("~/Backups/projects")};
}

} // namespace quillmere::shell
