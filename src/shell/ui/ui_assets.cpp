#include "shell/ui/ui_assets.h"

#include "base/paths.h"
#include "shell/core/install_layout.h"

#include <QFile>

#include <mutex>
#include <system_error>

namespace quillmere::shell {
namespace fs = std::filesystem;
namespace {

std::mutex dir_mutex;
fs::path& override_dir() {
    static fs::path dir;
    return dir;
}

// What the program cannot start its windows without; a folder that lacks any of them is passed over.
constexpr const char* REQUIRED_ASSETS[] = {"styles/warm_blue.qss", "icons/folder.svg", "branding/quillmere-logo.png"};

bool holds_required_assets(const fs::path& dir) {
    for (const char* relative : REQUIRED_ASSETS) {
        std::error_code error;
        if (!fs::is_regular_file(dir / relative, error)) return false;
    }
    return true;
}

} // namespace

fs::path find_ui_assets_dir(const fs::path& executable_dir) {
    // An installed copy reads only its own files, even when a build or source tree lies above it.
    if (const auto layout = install_layout_of(executable_dir)) return layout->data_dir;
    for (fs::path dir = executable_dir;; dir = dir.parent_path()) {
        const fs::path candidate = dir / "assets";
        if (holds_required_assets(candidate)) return candidate;
        if (dir == dir.parent_path() || dir.empty()) break;
    }
    return executable_dir / "assets";
}

void set_ui_assets_dir(const fs::path& dir) {
    std::lock_guard lock(dir_mutex);
    override_dir() = dir;
}

fs::path ui_assets_dir() {
    {
        std::lock_guard lock(dir_mutex);
        if (!override_dir().empty()) return override_dir();
    }
    // The executable does not move while it runs.
    static const fs::path found = find_ui_assets_dir(running_executable_dir());
    return found;
}

fs::path ui_asset_path(const fs::path& relative) {
    return ui_assets_dir() / relative;
}

QByteArray read_asset_file(const fs::path& path) {
    QFile file(base::to_qstring(path));
    if (!file.open(QIODevice::ReadOnly)) {
        throw AssetFileError("Cannot read " + path.string() + ": " + file.errorString().toStdString());
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw AssetFileError("Cannot read " + path.string() + ": " + file.errorString().toStdString());
    }
    return bytes;
}

} // namespace quillmere::shell
