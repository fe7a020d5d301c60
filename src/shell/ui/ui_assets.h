#pragma once

// Where the running program finds its data files (stylesheet, icons, brand logo).
//
// An installed copy keeps them in <prefix>/share/quillmere and reads nothing else. In a build tree, where
// the build puts them into <build>/assets, the first "assets" folder in the executable's folder or one of
// its parents that holds the stylesheet, the icons and the logo is used, so every program of the build tree
// finds <build>/assets.

#include "base/error.h"

#include <QByteArray>

#include <filesystem>

namespace quillmere::shell {

// A data file that is missing or cannot be read.
class AssetFileError : public TracedError {
public:
    using TracedError::TracedError;
};

// Fixes the assets folder for the rest of the process (start-up, tests); an empty path
// goes back to the search above.
void set_ui_assets_dir(const std::filesystem::path& dir);
// The folder the search above picks for an executable in `executable_dir`.
std::filesystem::path find_ui_assets_dir(const std::filesystem::path& executable_dir);
std::filesystem::path ui_assets_dir();
// ui_assets_dir() / relative.
std::filesystem::path ui_asset_path(const std::filesystem::path& relative);

// The whole file; throws AssetFileError naming the file and the reason.
QByteArray read_asset_file(const std::filesystem::path& path);

} // namespace quillmere::shell
