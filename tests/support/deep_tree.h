#pragma once

// Trees deeper than the system's path limit: made, read and checked one folder descriptor at a time, since no
// call that takes a whole path can reach them.

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::testing {

// Below `root`, `depth` nested folders named `name` (made where missing); the relative path of the deepest.
inline std::string make_deep_folders(const std::filesystem::path& root, int depth, const std::string& name) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << root;
    std::string relative;
    for (int i = 0; i < depth; ++i) {
        if (::mkdirat(fd, name.c_str(), 0755) != 0) {
            EXPECT_EQ(errno, EEXIST);
        }
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        EXPECT_GE(next, 0);
        ::close(fd);
        fd = next;
        relative += (relative.empty() ? "" : "/") + name;
    }
    ::close(fd);
    EXPECT_GT((root / relative).native().size(), static_cast<std::size_t>(PATH_MAX)) << "not beyond the path limit";
    return relative;
}

// The folder at `relative` below `root`, opened name by name; -1 when a name on the way is missing.
inline int open_deep_folder(const std::filesystem::path& root, const std::string& relative) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t begin = 0;
    while (fd >= 0 && begin < relative.size()) {
        std::size_t slash = relative.find('/', begin);
        if (slash == std::string::npos) slash = relative.size();
        const std::string name = relative.substr(begin, slash - begin);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        begin = slash + 1;
    }
    return fd;
}

inline void write_deep_file(const std::filesystem::path& root, const std::string& folder, const std::string& name,
                            const std::string& content) {
    const int dir = open_deep_folder(root, folder);
    ASSERT_GE(dir, 0);
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(dir);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

// The content of a file below the path limit or beyond it; none when it is missing.
inline std::optional<std::string> read_deep_file(const std::filesystem::path& root, const std::string& folder,
                                                 const std::string& name) {
    const int dir = open_deep_folder(root, folder);
    if (dir < 0) return std::nullopt;
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
    ::close(dir);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return content;
}

// Removes a tree beyond the path limit, which std::filesystem::remove_all cannot.
inline void remove_deep_tree(int parent, const std::string& name) {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(parent, name.c_str(), 0);
        return;
    }
    if (DIR* dir = ::fdopendir(::dup(fd))) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string child = entry->d_name;
            if (child == "." || child == "..") continue;
            if (entry->d_type == DT_DIR) {
                remove_deep_tree(fd, child);
            } else {
                ::unlinkat(fd, child.c_str(), 0);
            }
        }
        ::closedir(dir);
    }
    ::close(fd);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Removes `root / top` with everything below it when the test ends.
class DeepTreeGuard {
public:
    DeepTreeGuard(std::filesystem::path root, std::string top) : root_(std::move(root)), top_(std::move(top)) {}
    DeepTreeGuard(const DeepTreeGuard&) = delete;
    DeepTreeGuard& operator=(const DeepTreeGuard&) = delete;
    ~DeepTreeGuard() {
        const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        remove_deep_tree(fd, top_);
        ::close(fd);
    }

private:
    std::filesystem::path root_;
    std::string top_;
};

} // namespace quillmere::testing
