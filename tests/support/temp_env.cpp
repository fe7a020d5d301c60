/*
 * Changes the environment and creates folders for a test, and undoes both when the owning object
 * is destroyed. ScopedEnv notes a variable's old state before changing it. TempDataHome points the
 * home variables into a TempDir, and restores them before that folder goes.
 */
#include "temp_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillmere::testing {

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

void ScopedEnv::remember(const std::string& name) {
    // Only the first change saves: with A=1, setting 2 and then 3 still restores 1.
    if (saved_.count(name)) return;
    const char* old = std::getenv(name.c_str());
    // Copied because a later setenv may invalidate the pointer. A variable set to empty stays
    // distinct from an unset one.
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
}

TempDir::TempDir() {
    if (!dir_.isValid()) {
        ADD_FAILURE() << "cannot create a temporary folder";
    }
}

TempDir::~TempDir() {
    // Qt removes by names as text, which misses names that are not UTF-8.
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    if (dir_.isValid()) std::filesystem::remove_all(path(), ignored);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& content) const {
    const auto target = path() / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << content;
    return target;
}

std::filesystem::path TempDir::mkdir(const std::string& relative) const {
    const auto target = path() / relative;
    std::filesystem::create_directories(target);
    return target;
}

TempDataHome::TempDataHome() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(xdg_data_home());
    env_.set("HOME", home().string());
    env_.set("XDG_DATA_HOME", xdg_data_home().string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened gives an empty string, just as an empty file does.
    out << in.rdbuf();
    return out.str();
}

} // namespace quillmere::testing
