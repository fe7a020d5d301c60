#pragma once

// Where the program's own files are, found from the running executable. An installed copy is
// <prefix>/bin/quillmere with its data files in <prefix>/share/quillmere and its helper programs in
// <prefix>/libexec/quillmere; a build tree has none of that, and its programs find the build's folders instead.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillmere::shell {

// The folder name below share/ and libexec/ of an installed copy; the install rules use the same name.
inline constexpr std::string_view INSTALL_FOLDER_NAME = "quillmere";

struct InstallLayout {
    std::filesystem::path data_dir;     // <prefix>/share/quillmere: stylesheet, icons, branding, config
    std::filesystem::path libexec_dir;  // <prefix>/libexec/quillmere: the Photos helper
};

// The folder of the running executable (the application's folder once a Qt application exists).
std::filesystem::path running_executable_dir();

// The installed layout around an executable in `executable_dir`: only when that folder is named "bin" and
// its prefix holds share/quillmere.
std::optional<InstallLayout> install_layout_of(const std::filesystem::path& executable_dir);
std::optional<InstallLayout> installed_layout();

// The folder that holds the application's `config` folder: the installed data folder when the program runs
// from an installed copy, the package's resource folder of a packaged build elsewhere, else the source tree.
std::filesystem::path runtime_root();

} // namespace quillmere::shell
