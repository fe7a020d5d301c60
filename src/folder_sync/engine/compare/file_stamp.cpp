/*
 * Reduces a file's status to its size and modification second, and judges a source and target pair
 * by those two values alone, without reading contents. The path functions resolve a full path on
 * each call, while the cursor resolves a folder and then a name in it through lookup. That helper
 * returns an errno instead of throwing, so its two callers can decide for themselves which
 * failures mean an empty result and which an exception.
 */
#include "folder_sync/engine/compare/file_stamp.h"

#include "folder_sync/engine/output/fs_errors.h"
#include "folder_sync/engine/scan/path_order.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

// A timespec keeps its nanoseconds positive, so -1.9 s is stored as -2 s plus 100000000 ns; adding
// one second gives the -1 wanted here.
std::int64_t whole_seconds(const struct timespec& time) {
    // Truncated towards zero, so 1.9 s before 1970 counts as -1 s.
    return time.tv_sec < 0 && time.tv_nsec > 0 ? time.tv_sec + 1 : time.tv_sec;
}

} // namespace

namespace detail {

FileStamp stamp_of(const struct ::stat& st) {
    return FileStamp{static_cast<std::int64_t>(st.st_size), whole_seconds(st.st_mtim)};
}

FileStamp stat_stamp(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) throw_errno(errno, path);
    return stamp_of(st);
}

std::optional<FileStamp> regular_file_stamp(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        // These errors mean that no file can be reached under this name. Others, such as EACCES,
        // must throw, or an unreadable target would pass for a missing one.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG) return std::nullopt;
        throw_errno(errno, path);
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return stamp_of(st);
}

// Splits "a/b/c.txt" into folder "a/b" and name "c.txt"; "c.txt" alone has an empty folder. The
// name is copied into name_ because fstatat needs a terminated string, which a view does not
// promise.
int StatCursor::lookup(std::string_view relative, struct ::stat& out) {
    const std::size_t slash = relative.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    name_.assign(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    if (missing_folder_ && *missing_folder_ == folder) return missing_error_;
    const int fd = folders_.open(folder);
    if (fd < 0) {
        // Saved at once, since storing the folder name below may allocate and change errno.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            missing_folder_.emplace(folder);
            missing_error_ = error;
        } else {
            // Other failures are not remembered, so the next file in this folder tries the open
            // again.
            missing_folder_.reset();
        }
        return error;
    }
    missing_folder_.reset();
    return ::fstatat(fd, name_.c_str(), &out, 0) == 0 ? 0 : errno;
}

FileStamp StatCursor::stat_stamp(std::string_view relative) {
    struct stat st{};
    if (const int error = lookup(relative, st)) throw_errno(error, join_path(folders_.root(), relative));
    return FileStamp{static_cast<std::int64_t>(st.st_size), whole_seconds(st.st_mtim)};
}

std::optional<FileStamp> StatCursor::regular_file_stamp(std::string_view relative) {
    struct stat st{};
    if (const int error = lookup(relative, st)) {
        if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG) return std::nullopt;
        throw_errno(error, join_path(folders_.root(), relative));
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(st.st_size), whole_seconds(st.st_mtim)};
}

bool stamps_differ(const FileStamp& a, const FileStamp& b) {
    return a.size != b.size || a.whole_seconds != b.whole_seconds;
}

} // namespace detail

bool files_differ(const fs::path& source_file, const fs::path& target_file) {
    // The target goes first: when it is no regular file the answer is already true, and the source
    // is not looked at, so its errors cannot surface.
    const auto target = detail::regular_file_stamp(target_file.native());
    if (!target) return true;
    return detail::stamps_differ(detail::stat_stamp(source_file.native()), *target);
}

} // namespace quillmere::folder_sync
