#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace quillmere::base {

// Owns a file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { int fd = fd_; fd_ = -1; return fd; }
    void close();  // throws std::system_error when close fails

private:
    int fd_ = -1;
};

// O_CREAT|O_EXCL|O_NOFOLLOW|O_WRONLY|O_CLOEXEC; throws std::system_error (EEXIST when taken).
UniqueFd create_exclusive(const std::filesystem::path& path, mode_t mode = 0666);
// Opens without following a final symbolic link; throws std::system_error (ELOOP for a link).
UniqueFd open_no_follow(const std::filesystem::path& path, int flags, mode_t mode = 0666);
// Opens a file that is to be read to its end. The open never waits (O_NONBLOCK: a file replaced by a FIFO
// since it was listed would otherwise block it for good) and the descriptor must be a regular file; throws
// std::system_error (EINVAL, "... not a regular file", for anything else).
UniqueFd open_regular_for_reading(const std::filesystem::path& path);

void write_all(int fd, std::string_view bytes);   // throws std::system_error
void fsync_fd(int fd);                            // throws std::system_error
void fsync_directory(const std::filesystem::path& folder) noexcept;  // best effort

// Writes bytes as a new file that must not exist yet.
void write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0666);

// Modes of what only the user may read: the data folder and everything the program keeps there.
inline constexpr mode_t PRIVATE_FOLDER_MODE = 0700;
inline constexpr mode_t PRIVATE_FILE_MODE = 0600;

// create_directories, but each folder it makes gets PRIVATE_FOLDER_MODE (less the umask).
// Existing folders keep their mode. Throws std::system_error (ENOTDIR when a part is a file).
void create_private_directories(const std::filesystem::path& folder);

struct AtomicWriteOptions {
    bool fsync = true;
    mode_t mode = 0666;  // less the umask
};
// Writes to a fresh temporary file beside the target, then renames it into place, so
// readers see the old or the new content, never a part. The temporary file is removed
// on every failure path.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           const AtomicWriteOptions& options = {});

// lstat-based tests that never follow a link.
bool path_is_symlink(const std::filesystem::path& path) noexcept;
bool is_regular_file_no_follow(const std::filesystem::path& path) noexcept;
bool is_directory_no_follow(const std::filesystem::path& path) noexcept;

// Removes a file when it goes out of scope, unless released.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    ~RemoveOnExit();
    void release() { path_.clear(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A unique name "<stem>.<random>.tmp" in the folder of target (not created).
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

} // namespace quillmere::base
