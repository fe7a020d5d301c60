/*
 * Descriptor ownership and file creation, reading, writing and replacement on raw POSIX calls,
 * with failures turned into exceptions except in the noexcept helpers. Writers open a new file
 * exclusively, put a RemoveOnExit guard on it, write, close explicitly so that a late error is
 * seen, and release the guard last. An atomic write runs that sequence on a temporary sibling and
 * adds a rename before the guard is released. The type tests at the end share one lstat helper and
 * keep no state.
 */
#include "base/safe_file.h"

#include "base/system_error.h"

#include <QRandomGenerator>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quillmere::base {

namespace {

// Any lstat failure gives false and leaves mode untouched, so the three tests built on this answer
// false for a missing path and for one that cannot be examined.
bool lstat_mode(const std::filesystem::path& path, mode_t& mode) noexcept {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return false;
    mode = st.st_mode;
    return true;
}

} // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

// Gives up ownership before closing, so the destructor cannot close the same number again when
// this throws. EINTR counts as closed: Linux has freed the descriptor by then, and a retry could
// hit one that another thread just opened.
void UniqueFd::close() {
    if (fd_ < 0) return;
    const int fd = release();
    if (::close(fd) != 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "close");
    }
}

UniqueFd create_exclusive(const std::filesystem::path& path, mode_t mode) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) throw_errno(errno, path);
    return fd;
}

UniqueFd open_no_follow(const std::filesystem::path& path, int flags, mode_t mode) {
    UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) throw_errno(errno, path);
    return fd;
}

UniqueFd open_regular_for_reading(const std::filesystem::path& path) {
    // A final symbolic link is followed here, unlike in the two opens above.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) throw_errno(errno, path);
    struct stat st{};
    // Examines the open descriptor, not the path, so the file tested is the one that will be read
    // even if the name changes meanwhile.
    if (::fstat(fd.get(), &st) != 0) throw_errno(errno, path);
    if (!S_ISREG(st.st_mode)) throw std::system_error(EINVAL, std::generic_category(), path.string() + ": not a regular file");
    return fd;
}

void write_all(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "write");
        }
        // A write may take fewer bytes than asked: if 10 are left and 4 are taken, the next round
        // offers the remaining 6.
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

void fsync_fd(int fd) {
    if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category(), "fsync");
}

void fsync_directory(const std::filesystem::path& folder) noexcept {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    auto fd = create_exclusive(path, mode);
    // Set up only once the exclusive create has succeeded, so a file that already held the name is
    // never removed.
    RemoveOnExit guard(path);
    write_all(fd.get(), bytes);
    fd.close();
    guard.release();
}

void create_private_directories(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw_errno(ENOTDIR, folder);
        return;
    }
    if (errno != ENOENT) throw_errno(errno, folder);
    // Parents are made first. For "a/b/" the parent is "a/b", so the recursion makes the folder
    // itself and the mkdir below ends in the EEXIST case. A bare "a" has an empty parent, which
    // returns at once.
    const auto parent = folder.parent_path();
    if (parent != folder && folder.has_relative_path()) create_private_directories(parent);
    if (::mkdir(folder.c_str(), PRIVATE_FOLDER_MODE) == 0) return;
    const int error = errno;
    // Another writer may have made it meanwhile; that one is as good.
    if (error == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw_errno(error, folder);
}

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
    const auto suffix = QString::number(QRandomGenerator::system()->generate64(), 36).toStdString();
    auto name = target.filename().string();
    // At most 1 + 200 + 1 + 13 + 4 = 219 bytes, as 64 bits take up to 13 digits in base 36. For
    // "a.txt" the name is ".a.txt.<random>.tmp".
    if (name.size() > 200) name.resize(200);  // stay below NAME_MAX with the suffix
    return target.parent_path() / ("." + name + "." + suffix + ".tmp");
}

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           const AtomicWriteOptions& options) {
    for (int attempt = 0;; ++attempt) {
        const auto temp = temporary_sibling(target);
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode));
        if (!fd) {
            // A taken name is retried with a new random one; the ninth collision in a row throws.
            if (errno == EEXIST && attempt < 8) continue;
            throw_errno(errno, temp);
        }
        RemoveOnExit guard(temp);
        write_all(fd.get(), bytes);
        // Must come before the rename, or a crash could leave the target's name on content that
        // never reached the disk.
        if (options.fsync) fsync_fd(fd.get());
        fd.close();
        if (::rename(temp.c_str(), target.c_str()) != 0) throw_errno(errno, target);
        guard.release();
        // The rename is an entry in the folder, so the folder is synced too; a bare file name has
        // an empty parent, hence ".".
        if (options.fsync) fsync_directory(target.parent_path().empty() ? "." : target.parent_path());
        return;
    }
}

bool path_is_symlink(const std::filesystem::path& path) noexcept {
    mode_t mode = 0;
    return lstat_mode(path, mode) && S_ISLNK(mode);
}

bool is_regular_file_no_follow(const std::filesystem::path& path) noexcept {
    mode_t mode = 0;
    return lstat_mode(path, mode) && S_ISREG(mode);
}

bool is_directory_no_follow(const std::filesystem::path& path) noexcept {
    mode_t mode = 0;
    return lstat_mode(path, mode) && S_ISDIR(mode);
}

RemoveOnExit::~RemoveOnExit() {
    // An empty path means released. The unlink result is ignored, as a destructor has no way to
    // report it.
    if (!path_.empty()) ::unlink(path_.c_str());
}

} // namespace quillmere::base
