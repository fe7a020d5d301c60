#pragma once

// The one way to reach a path below a chosen root without ever leaving it. Every folder on the way is opened
// from the one above it with O_NOFOLLOW | O_DIRECTORY, and every act (open, create, rename, remove) is an *at
// call on the descriptor held, so a folder swapped for a link after a check cannot send a write, a move or a
// delete somewhere else. Paths kept here are for messages only; nothing acts through them.

#include "base/safe_file.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace quillmere::base {

// What a check saw of a file, so that the act can make sure it reaches the same one.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t type = 0;  // the S_IFMT bits
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;

    static FileIdentity of(const struct stat& st);
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The components of a path relative to a root. "." and empty components are skipped; an absolute path, a ".."
// component or a path with no component at all throws std::system_error(EINVAL).
std::vector<std::string> relative_components(const std::filesystem::path& relative);

enum class RootLink {
    refuse,  // a root that is itself a symbolic link fails with ELOOP
    follow,  // the root path is taken as the person gave it, links and all
};

class HeldFolder {
public:
    HeldFolder() = default;

    // Opens the root. Only the root's own path may resolve links (when asked); nothing below it does.
    // Throws std::system_error (ENOENT when missing, ENOTDIR when not a folder, ELOOP for a refused link).
    static HeldFolder open_root(const std::filesystem::path& root, RootLink links = RootLink::refuse);

    // Opens a folder below this one. Throws std::system_error: ELOOP when a component is a symbolic link,
    // ENOTDIR when it is something else, ENOENT when it is missing; the message names the component's path.
    HeldFolder open_folder(const std::filesystem::path& relative) const;
    // The same, making the folders that are missing (mode less the umask). A component that appears meanwhile
    // as a link still fails with ELOOP.
    HeldFolder open_or_create_folders(const std::filesystem::path& relative, mode_t mode = 0777) const;

    // Another descriptor of the same folder, for a second holder.
    HeldFolder duplicate() const;
    // The folder above this one ("..", which is never a link); the root of the file system is its own parent.
    HeldFolder open_parent() const;
    // fstat of the folder itself; throws std::system_error.
    struct stat status() const;
    // Where the folder is now, as the kernel names it (/proc/self/fd); none where that is not known. Unlike
    // path(), it follows the folder when it is renamed or reached through a link.
    std::optional<std::filesystem::path> real_path() const;

    int fd() const { return fd_.get(); }
    explicit operator bool() const { return static_cast<bool>(fd_); }
    // The path the folder was reached by; for messages only.
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path path_of(const std::string& name) const { return path_ / name; }

    // lstat of an entry of this folder; none when it does not exist. Throws std::system_error otherwise.
    std::optional<struct stat> stat_entry(const std::string& name) const;
    // The identity of the open descriptor's file (fstat).
    static FileIdentity identity_of_fd(int fd);

    // openat with O_NOFOLLOW | O_CLOEXEC added; throws std::system_error (ELOOP for a link).
    UniqueFd open_entry(const std::string& name, int flags, mode_t mode = 0666) const;
    // A file that must not exist yet: O_CREAT | O_EXCL | O_NOFOLLOW; throws std::system_error (EEXIST).
    UniqueFd create_new_file(const std::string& name, mode_t mode = 0666, int access = O_WRONLY) const;
    // A new file under a fresh name made by name_for(attempt); returns the name taken and its descriptor.
    template <typename NameFor>
    std::pair<std::string, UniqueFd> create_unique_file(NameFor&& name_for, mode_t mode = 0666,
                                                        int access = O_WRONLY) const;

    // renameat from this folder to `to_folder`. replace=false refuses an existing target (EEXIST), without a
    // window in which a file appearing there is overwritten.
    void rename_entry(const std::string& from, const HeldFolder& to_folder, const std::string& to,
                      bool replace) const;
    // unlinkat; throws std::system_error.
    void remove_entry(const std::string& name) const;
    // Removes a file only while it is still the one the check saw: it is first renamed to a private name in the
    // same folder, compared there, and put back when it differs. False when it was gone or had changed (then
    // nothing is removed); throws std::system_error when the folder refuses.
    bool remove_if_same(const std::string& name, const FileIdentity& expected) const;
    // rmdir of an empty child folder (unlinkat AT_REMOVEDIR); false when it is not empty, gone or not a folder.
    bool remove_empty_folder(const std::string& name) const;
    // fsync of the folder itself, so that names made or removed in it reach the disk.
    void sync() const;

    // Whether `path` (links followed) still reaches this very folder: the same device and inode. False when the
    // path is gone or now names another folder, as when the disk held was unplugged and its mount point is bare.
    bool reached_by(const std::filesystem::path& path) const;

private:
    HeldFolder(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    HeldFolder child(const std::string& name, bool create, mode_t mode) const;

    UniqueFd fd_;
    std::filesystem::path path_;
};

// How two folders lie to each other, decided by the device and inode of each and of its ancestors, never by the
// text of their paths: a bind mount or a link that names one folder twice is seen through. A bind mount of a
// folder inside the other one, whose ancestors are its mount point's, is found through the mount table (where the
// mount shows its file system from).
enum class FolderOverlap {
    none,
    same,
    first_inside_second,
    second_inside_first,
};
FolderOverlap folder_overlap(const HeldFolder& first, const HeldFolder& second);

// An entry below a root: the folder that holds it, held, and its name there.
struct HeldEntry {
    HeldFolder folder;
    std::string name;

    std::filesystem::path path() const { return folder.path_of(name); }
};

// Holds the folder of `relative` (opened from root as above) and names the entry in it. create_folders makes
// the missing folders on the way.
HeldEntry hold_entry(const HeldFolder& root, const std::filesystem::path& relative, bool create_folders = false,
                     mode_t folder_mode = 0777);

template <typename NameFor>
std::pair<std::string, UniqueFd> HeldFolder::create_unique_file(NameFor&& name_for, mode_t mode, int access) const {
    for (int attempt = 0;; ++attempt) {
        std::string name = name_for(attempt);
        try {
            UniqueFd fd = create_new_file(name, mode, access);
            return {std::move(name), std::move(fd)};
        } catch (const std::system_error& error) {
            if (error.code().value() != EEXIST || attempt >= 16) throw;
        }
    }
}

} // namespace quillmere::base
