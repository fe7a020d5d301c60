/*
 * Turns whatever text a path field holds into a folder for a file dialog. Empty and cloud texts go
 * straight to the default, and other text is tried as it stands, then by its parent.
 */
#include "shell/ui/input_path_start.h"

#include "base/paths.h"

#include <QDir>

#include <filesystem>
#include <system_error>

namespace quillmere::shell {
namespace fs = std::filesystem;

QStringList cloud_display_prefixes() {
    return {QStringLiteral("Dropbox:"), QStringLiteral("Google Drive:"), QStringLiteral("Cloud Storage:")};
}

QString default_local_dialog_start_path() {
    const QString home = QDir::homePath();
    const fs::path desktop = base::to_path(home) / "Desktop";
    std::error_code error;
    // symlink_status does not follow links, so a Desktop link counts even when its target is gone.
    if (fs::exists(fs::symlink_status(desktop, error))) return base::to_qstring(desktop);
    return home;
}

QString resolve_local_dialog_start_path(const QString& raw) {
    const QString text = raw.trimmed();
    if (text.isEmpty()) return default_local_dialog_start_path();
    for (const QString& prefix : cloud_display_prefixes()) {
        if (text.startsWith(prefix)) return default_local_dialog_start_path();
    }
    // Only a text that names an absolute place (after "~") may fall back to its parent.
    const bool absolute = text == QLatin1String("~") || text.startsWith(QLatin1String("~/")) ||
                          base::to_path(text).is_absolute();
    const fs::path path = base::absolute_path(text);
    std::error_code error;
    if (fs::exists(path, error)) {
        return base::to_qstring(fs::is_directory(path, error) ? path : path.parent_path());
    }
    // With /data/new present, "/data/new/out.txt" starts in /data/new. A missing relative path
    // goes to the default instead of a parent the text never named.
    if (absolute && fs::is_directory(path.parent_path(), error)) return base::to_qstring(path.parent_path());
    return default_local_dialog_start_path();
}

} // namespace quillmere::shell
