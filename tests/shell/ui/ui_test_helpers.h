#pragma once

#include "shell/ui/ui_assets.h"

#include <QString>

#include <filesystem>
#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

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
