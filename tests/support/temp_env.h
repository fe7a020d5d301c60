#pragma once

#include "base/paths.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quillmere::testing {

// Sets environment variables for the lifetime of the object and restores them after.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// A temporary folder removed with everything below it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path() const { return base::to_path(dir_.path()); }
    QString qpath() const { return dir_.path(); }
    // Writes a file below the folder (parents created) and returns its path.
    std::filesystem::path write(const std::string& relative, const std::string& content = {}) const;
    std::filesystem::path mkdir(const std::string& relative) const;

private:
    QTemporaryDir dir_;
};

// A temporary HOME and XDG_DATA_HOME for tests that touch the data folder.
class TempDataHome {
public:
    TempDataHome();
    std::filesystem::path home() const { return root_.path() / "home"; }
    std::filesystem::path xdg_data_home() const { return root_.path() / "xdg-data"; }
    // The data folder the application uses under this home.
    std::filesystem::path data_dir() const { return xdg_data_home() / "quill-mere"; }

private:
    TempDir root_;
    ScopedEnv env_;
};

std::string read_file(const std::filesystem::path& path);

} // namespace quillmere::testing
