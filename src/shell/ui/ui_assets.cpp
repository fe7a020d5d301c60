#include "shell/ui/ui_assets.h"

#include <QCoreApplication>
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

fs::path executable_dir() {
    if (QCoreApplication::instance() != nullptr) {
        return fs::path(QCoreApplication::applicationDirPath().toStdString());
    }
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : self.parent_path();
}

fs::path search_assets_dir() {
    const fs::path start = executable_dir();
    for (fs::path dir = start;; dir = dir.parent_path()) {
        const fs::path candidate = dir / "assets";
        std::error_code error;
        if (fs::is_regular_file(candidate / "styles" / "warm_blue.qss", error)) return candidate;
        if (dir == dir.parent_path() || dir.empty()) break;
    }
    return start / "assets";
}

} // namespace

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
    static const fs::path found = search_assets_dir();
    return found;
}

fs::path ui_asset_path(const fs::path& relative) {
    return ui_assets_dir() / relative;
}

QByteArray read_asset_file(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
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
