#include "folder_sync/engine/compare/file_stamp.h"

#include "folder_sync/engine/output/fs_errors.h"
#include "folder_sync/engine/scan/path_order.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

std::int64_t whole_seconds(const struct timespec& time) {
    // Truncated towards zero, so 1.9 s before 1970 counts as -1 s.
    return time.tv_sec < 0 && time.tv_nsec > 0 ? time.tv_sec + 1 : time.tv_sec;
}

} // namespace

namespace detail {

FileStamp stat_stamp(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) throw_errno(errno, path);
    return FileStamp{static_cast<std::int64_t>(st.st_size), whole_seconds(st.st_mtim)};
}

std::optional<FileStamp> regular_file_stamp(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG) return std::nullopt;
        throw_errno(errno, path);
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(st.st_size), whole_seconds(st.st_mtim)};
}

StatCursor::~StatCursor() {
    if (folder_fd_ >= 0) ::close(folder_fd_);
}

int StatCursor::lookup(std::string_view relative, struct ::stat& out) {
    const std::size_t slash = relative.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    if (!folder_open_ || folder != folder_) {
        if (folder_fd_ >= 0) ::close(folder_fd_);
        folder_.assign(folder);
        const std::string path = folder.empty() ? root_ : join_path(root_, folder);
        folder_fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folder_open_ = true;
    }
    if (folder_fd_ < 0) {
        // The folder cannot be opened: the whole path's own lookup gives the reason.
        const std::string full = join_path(root_, relative);
        return ::stat(full.c_str(), &out) == 0 ? 0 : errno;
    }
    return ::fstatat(folder_fd_, name.c_str(), &out, 0) == 0 ? 0 : errno;
}

FileStamp StatCursor::stat_stamp(std::string_view relative) {
    struct stat st{};
    if (const int error = lookup(relative, st)) throw_errno(error, join_path(root_, relative));
    return FileStamp{static_cast<std::int64_t>(st.st_size), whole_seconds(st.st_mtim)};
}

std::optional<FileStamp> StatCursor::regular_file_stamp(std::string_view relative) {
    struct stat st{};
    if (const int error = lookup(relative, st)) {
        if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG) return std::nullopt;
        throw_errno(error, join_path(root_, relative));
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(st.st_size), whole_seconds(st.st_mtim)};
}

bool stamps_differ(const FileStamp& a, const FileStamp& b) {
    return a.size != b.size || a.whole_seconds != b.whole_seconds;
}

} // namespace detail

bool files_differ(const fs::path& source_file, const fs::path& target_file) {
    const auto target = detail::regular_file_stamp(target_file.native());
    if (!target) return true;
    return detail::stamps_differ(detail::stat_stamp(source_file.native()), *target);
}

} // namespace quillmere::folder_sync
