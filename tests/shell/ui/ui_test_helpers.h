#pragma once

#include "shell/ui/ui_assets.h"
#include "support/qt_printers.h"

#include <filesystem>

namespace quillmere::shell::testing {

// Points the assets folder somewhere else for one test, then back to the build's.
class ScopedAssetsDir {
public:
    explicit ScopedAssetsDir(const std::filesystem::path& dir) { set_ui_assets_dir(dir); }
    ~ScopedAssetsDir() { set_ui_assets_dir({}); }
    ScopedAssetsDir(const ScopedAssetsDir&) = delete;
    ScopedAssetsDir& operator=(const ScopedAssetsDir&) = delete;
};

} // namespace quillmere::shell::testing
