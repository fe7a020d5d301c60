/*
 * Finds the folder of the data files by looking around the running executable. runtime_root()
 * tries the installed layout first, then the source tree for an unpackaged build, and last the
 * package's resource folder, which it returns without checking that it exists.
 */
#include "shell/core/install_layout.h"

#include "base/paths.h"
#include "shell/core/app_build_channel.h"

#include <QCoreApplication>

#include <system_error>

#ifndef QM_REPOSITORY_ROOT
#error "QM_REPOSITORY_ROOT must be defined by the build"
#endif

namespace quillmere::shell {

namespace fs = std::filesystem;

fs::path running_executable_dir() {
    if (QCoreApplication::instance() != nullptr) return base::to_path(QCoreApplication::applicationDirPath());
    // Without an application object the path comes from Linux's /proc; where that link cannot be
    // read, the current folder is used.
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : self.parent_path();
}

std::optional<InstallLayout> install_layout_of(const fs::path& executable_dir) {
    const fs::path bin = executable_dir.lexically_normal();
    // A trailing slash leaves an empty last part, so "/opt/q/bin/" must step up once to
    // "/opt/q/bin" before its name is compared.
    const fs::path folder = bin.filename().empty() ? bin.parent_path() : bin;
    if (folder.filename() != "bin") return std::nullopt;
    const fs::path prefix = folder.parent_path();
    const fs::path data = prefix / "share" / INSTALL_FOLDER_NAME;
    std::error_code error;
    if (!fs::is_directory(data, error)) return std::nullopt;
    return InstallLayout{.data_dir = data, .libexec_dir = prefix / "libexec" / INSTALL_FOLDER_NAME};
}

std::optional<InstallLayout> installed_layout() {
    // The executable does not move while it runs.
    static const std::optional<InstallLayout> layout = install_layout_of(running_executable_dir());
    return layout;
}

fs::path runtime_root() {
    if (const auto layout = installed_layout()) return layout->data_dir;
    if (!is_packaged_build()) return fs::path(QM_REPOSITORY_ROOT);
    const fs::path app_dir = running_executable_dir();
#if defined(__APPLE__)
    return app_dir.parent_path() / "Resources";
#elif defined(_WIN32)
    return app_dir;
#else
    return app_dir.parent_path() / "share" / INSTALL_FOLDER_NAME;
#endif
}

} // namespace quillmere::shell
