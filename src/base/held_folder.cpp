#include "base/held_folder.h"

#include "base/system_error.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillmere::base {

namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool is_link_at(int folder, const char* name) {
    struct stat st{};
    return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// O_DIRECTORY | O_NOFOLLOW on a link may fail with ENOTDIR instead of ELOOP, and a link swapped back for a folder
// meanwhile makes the two indistinguishable afterwards. The entry itself, held without following it, tells:
// a link is ELOOP, a folder is opened from that very entry, anything else stays ENOTDIR.
UniqueFd reopen_as_folder(int parent, const char* name) {
    int error = ENOTDIR;
    {
        UniqueFd entry(::openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st{};
        if (!entry || ::fstat(entry.get(), &st) != 0) {
            error = errno;
        } else if (S_ISLNK(st.st_mode)) {
            error = ELOOP;
        } else if (S_ISDIR(st.st_mode)) {
            UniqueFd folder(::openat(entry.get(), ".", FOLDER_FLAGS));
            if (folder) return folder;
            error = errno;
        }
    }
    errno = error;  // set after the entry's close
    return UniqueFd();
}

[[noreturn]] void throw_folder_error(int error, int parent, const std::string& name, const fs::path& path) {
    // O_NOFOLLOW on a link gives ELOOP, O_DIRECTORY on a link may give ENOTDIR: say plainly which it was.
    if ((error == ELOOP || error == ENOTDIR) && is_link_at(parent, name.c_str())) {
        throw_errno(ELOOP, "path includes a symbolic link at", path);
    }
    throw_errno(error, path);
}

std::string private_name() {
    char text[40];
    std::snprintf(text, sizeof text, ".quillmere-check-%016llx",
                  static_cast<unsigned long long>(QRandomGenerator::global()->generate64()));
    return text;
}

int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without RENAME_NOREPLACE: a hard link cannot replace anything either.
    if (::linkat(from_dir, from, to_dir, to, 0) != 0) return -1;
    if (::unlinkat(from_dir, from, 0) != 0) {
        const int error = errno;
        ::unlinkat(to_dir, to, 0);
        errno = error;
        return -1;
    }
    return 0;
}

} // namespace

FileIdentity FileIdentity::of(const struct stat& st) {
    return {
        .device = st.st_dev,
        .inode = st.st_ino,
        .type = static_cast<mode_t>(st.st_mode & S_IFMT),
        .size = static_cast<std::int64_t>(st.st_size),
        .mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
    };
}

std::vector<std::string> relative_components(const fs::path& relative) {
    if (relative.is_absolute() || relative.has_root_directory()) {
        throw_errno(EINVAL, "not a path inside the folder:", relative);
    }
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        const std::string text = part.string();
        if (text.empty() || text == ".") continue;
        if (text == "..") throw_errno(EINVAL, "not a path inside the folder:", relative);
        parts.push_back(text);
    }
    if (parts.empty()) throw_errno(EINVAL, "not a path inside the folder:", relative);
    return parts;
}

HeldFolder HeldFolder::open_root(const fs::path& root, RootLink links) {
    UniqueFd fd(::open(root.c_str(), FOLDER_FLAGS | (links == RootLink::refuse ? O_NOFOLLOW : 0)));
    if (!fd) {
        const int error = errno;
        if (links == RootLink::refuse && (error == ELOOP || error == ENOTDIR) && path_is_symlink(root)) {
            throw_errno(ELOOP, "folder is a symbolic link:", root);
        }
        throw_errno(error, root);
    }
    return HeldFolder(std::move(fd), root);
}

HeldFolder HeldFolder::child(const std::string& name, bool create, mode_t mode) const {
    const fs::path path = path_ / name;
    UniqueFd next(::openat(fd(), name.c_str(), FOLDER_FLAGS | O_NOFOLLOW));
    if (!next && errno == ENOENT && create) {
        if (::mkdirat(fd(), name.c_str(), mode) != 0 && errno != EEXIST) throw_errno(errno, "cannot create", path);
        next = UniqueFd(::openat(fd(), name.c_str(), FOLDER_FLAGS | O_NOFOLLOW));
    }
    if (!next && errno == ENOTDIR) next = reopen_as_folder(fd(), name.c_str());
    if (!next) throw_folder_error(errno, fd(), name, path);
    return HeldFolder(std::move(next), path);
}

HeldFolder HeldFolder::duplicate() const {
    UniqueFd copy(::fcntl(fd(), F_DUPFD_CLOEXEC, 0));
    if (!copy) throw_errno(errno, path_);
    return HeldFolder(std::move(copy), path_);
}

HeldFolder HeldFolder::open_parent() const {
    UniqueFd parent(::openat(fd(), "..", FOLDER_FLAGS));
    if (!parent) throw_errno(errno, path_.parent_path());
    return HeldFolder(std::move(parent), path_.has_relative_path() ? path_.parent_path() : path_);
}

bool HeldFolder::reached_by(const fs::path& path) const {
    struct stat now{};
    if (::stat(path.c_str(), &now) != 0 || !S_ISDIR(now.st_mode)) return false;
    const struct stat held = status();
    return now.st_dev == held.st_dev && now.st_ino == held.st_ino;
}

namespace {

struct FolderKey {
    dev_t device;
    ino_t inode;
    friend bool operator==(const FolderKey&, const FolderKey&) = default;
};

FolderKey key_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The folder itself first, then each folder above it up to the root of the file system tree this process sees.
std::vector<FolderKey> folder_and_ancestors(const HeldFolder& folder) {
    std::vector<FolderKey> chain{key_of(folder.status())};
    HeldFolder at = folder.duplicate();
    for (;;) {
        HeldFolder up = at.open_parent();
        const FolderKey key = key_of(up.status());
        if (key == chain.back()) break;
        // A loop could only come from a file system that lies; it must not hang the check.
        if (std::find(chain.begin(), chain.end(), key) != chain.end() || chain.size() > 4096) break;
        chain.push_back(key);
        at = std::move(up);
    }
    return chain;
}

// mountinfo writes blanks, tabs, newlines and backslashes of its paths as octal escapes.
std::string unescape_mountinfo(std::string_view text) {
    const auto octal = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Where a folder lies inside its file system, whichever mount shows it: a bind mount of a folder shows it under
// another path, and walking ".." from the bind's root leaves the bind, so only the mount table can tell that a
// folder reached through one lies inside another folder.
struct FileSystemPlace {
    std::string device;  // major:minor as the mount table gives it
    fs::path path;       // from the root of that file system
};

std::optional<FileSystemPlace> file_system_place(const HeldFolder& folder) {
    const auto where = folder.real_path();
    if (!where) return std::nullopt;
    std::string mount_id;
    {
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(folder.fd()));
        for (std::string line; std::getline(info, line);) {
            if (line.starts_with("mnt_id:")) {
                mount_id = line.substr(7);
                mount_id.erase(0, mount_id.find_first_not_of(" \t"));
            }
        }
    }
    if (mount_id.empty()) return std::nullopt;
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mount_point;
        if (!(fields >> id >> parent >> device >> root >> mount_point) || id != mount_id) continue;
        const fs::path point(unescape_mountinfo(mount_point));
        const fs::path below = where->lexically_relative(point);
        if (below.empty() || *below.begin() == "..") return std::nullopt;
        fs::path inside = fs::path(unescape_mountinfo(root)) / below;
        return FileSystemPlace{device, inside.lexically_normal()};
    }
    return std::nullopt;
}

std::string without_trailing_separator(const fs::path& path) {
    std::string text = path.generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool is_within(const fs::path& inner, const fs::path& outer) {
    const std::string i = without_trailing_separator(inner);
    const std::string o = without_trailing_separator(outer);
    if (o == "/") return true;
    return i.size() > o.size() && i.starts_with(o) && i[o.size()] == '/';
}

} // namespace

FolderOverlap folder_overlap(const HeldFolder& first, const HeldFolder& second) {
    const auto a = folder_and_ancestors(first);
    const auto b = folder_and_ancestors(second);
    if (a.front() == b.front()) return FolderOverlap::same;
    if (std::find(a.begin(), a.end(), b.front()) != a.end()) return FolderOverlap::first_inside_second;
    if (std::find(b.begin(), b.end(), a.front()) != b.end()) return FolderOverlap::second_inside_first;
    // A bind mount of a folder inside the other one: its ancestors are those of its mount point.
    const auto place_a = file_system_place(first);
    const auto place_b = file_system_place(second);
    if (place_a && place_b && place_a->device == place_b->device) {
        if (is_within(place_a->path, place_b->path)) return FolderOverlap::first_inside_second;
        if (is_within(place_b->path, place_a->path)) return FolderOverlap::second_inside_first;
    }
    return FolderOverlap::none;
}

struct stat HeldFolder::status() const {
    struct stat st{};
    if (::fstat(fd(), &st) != 0) throw_errno(errno, path_);
    return st;
}

std::optional<fs::path> HeldFolder::real_path() const {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd());
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(link, target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    // A folder removed meanwhile reads as "<path> (deleted)": no place to name any more.
    if (target.front() != '/' || target.ends_with(" (deleted)")) return std::nullopt;
    return fs::path(target);
}

HeldFolder HeldFolder::open_folder(const fs::path& relative) const {
    const auto parts = relative_components(relative);
    HeldFolder current = child(parts.front(), false, 0);
    for (std::size_t i = 1; i < parts.size(); ++i) current = current.child(parts[i], false, 0);
    return current;
}

HeldFolder HeldFolder::open_or_create_folders(const fs::path& relative, mode_t mode) const {
    const auto parts = relative_components(relative);
    HeldFolder current = child(parts.front(), true, mode);
    for (std::size_t i = 1; i < parts.size(); ++i) current = current.child(parts[i], true, mode);
    return current;
}

std::optional<struct stat> HeldFolder::stat_entry(const std::string& name) const {
    struct stat st{};
    if (::fstatat(fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return st;
    if (errno == ENOENT) return std::nullopt;
    throw_errno(errno, path_of(name));
}

FileIdentity HeldFolder::identity_of_fd(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) throw std::system_error(errno, std::generic_category(), "fstat");
    return FileIdentity::of(st);
}

UniqueFd HeldFolder::open_entry(const std::string& name, int flags, mode_t mode) const {
    UniqueFd fd_out(::openat(fd(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd_out) throw_errno(errno, path_of(name));
    return fd_out;
}

UniqueFd HeldFolder::create_new_file(const std::string& name, mode_t mode, int access) const {
    return open_entry(name, access | O_CREAT | O_EXCL, mode);
}

void HeldFolder::rename_entry(const std::string& from, const HeldFolder& to_folder, const std::string& to,
                              bool replace) const {
    const int rc = replace ? ::renameat(fd(), from.c_str(), to_folder.fd(), to.c_str())
                           : rename_no_replace(fd(), from.c_str(), to_folder.fd(), to.c_str());
    if (rc != 0) throw_errno(errno, "cannot rename " + path_of(from).string() + " to", to_folder.path_of(to));
}

void HeldFolder::remove_entry(const std::string& name) const {
    if (::unlinkat(fd(), name.c_str(), 0) != 0) throw_errno(errno, "cannot remove", path_of(name));
}

bool HeldFolder::remove_if_same(const std::string& name, const FileIdentity& expected) const {
    const auto seen = stat_entry(name);
    if (!seen || !(FileIdentity::of(*seen) == expected)) return false;
    // Between a check and an unlink by name another file could take the name; once the entry sits under a name
    // nobody else knows, what is compared is what is removed.
    std::string hidden;
    for (int attempt = 0;; ++attempt) {
        hidden = private_name();
        if (rename_no_replace(fd(), name.c_str(), fd(), hidden.c_str()) == 0) break;
        if (errno == ENOENT) return false;
        if (errno != EEXIST || attempt >= 8) throw_errno(errno, "cannot remove", path_of(name));
    }
    const auto moved = stat_entry(hidden);
    if (moved && FileIdentity::of(*moved) == expected) {
        remove_entry(hidden);
        return true;
    }
    if (rename_no_replace(fd(), hidden.c_str(), fd(), name.c_str()) != 0) {
        throw_errno(errno, "a changed file was kept as", path_of(hidden));
    }
    return false;
}

bool HeldFolder::remove_empty_folder(const std::string& name) const {
    if (::unlinkat(fd(), name.c_str(), AT_REMOVEDIR) == 0) return true;
    if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT || errno == ENOTDIR || errno == EBUSY) return false;
    throw_errno(errno, "cannot remove", path_of(name));
}

void HeldFolder::sync() const {
    if (::fsync(fd()) != 0 && errno != EINVAL) throw_errno(errno, "cannot sync", path_);
}

HeldEntry hold_entry(const HeldFolder& root, const fs::path& relative, bool create_folders, mode_t folder_mode) {
    const auto parts = relative_components(relative);
    if (parts.size() == 1) return {root.duplicate(), parts.back()};
    fs::path parent;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
    return {create_folders ? root.open_or_create_folders(parent, folder_mode) : root.open_folder(parent), parts.back()};
}

} // namespace quillmere::base
