#include "folder_sync/engine/output/text_output.h"

#include "folder_sync/engine/output/fs_errors.h"

#include "base/safe_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quillmere::folder_sync {

namespace {

bool write_with_flags(const std::filesystem::path& path, std::string_view bytes, int flags) {
    const bool replaced = prepare_regular_output_file(path);
    // O_NOFOLLOW: a link planted between the check and the open makes the write fail, not follow it.
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0666));
    if (!fd) throw_errno(errno, path);
    base::write_all(fd.get(), bytes);
    fd.close();
    return replaced;
}

bool write_with_flags(const std::filesystem::path& path, const QString& contents, int flags) {
    const QByteArray bytes = contents.toUtf8();
    return write_with_flags(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), flags);
}

} // namespace

bool prepare_regular_output_file(const std::filesystem::path& path) {
    if (!base::path_is_symlink(path)) return false;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw_errno(errno, path);
    return true;
}

bool write_text_output(const std::filesystem::path& path, const QString& contents) {
    return write_with_flags(path, contents, O_TRUNC);
}

bool append_text_output(const std::filesystem::path& path, const QString& contents) {
    // One write with O_APPEND, so a line never interleaves with another writer of the same file.
    return write_with_flags(path, contents, O_APPEND);
}

bool write_bytes_output(const std::filesystem::path& path, std::string_view contents) {
    return write_with_flags(path, contents, O_TRUNC);
}

bool append_bytes_output(const std::filesystem::path& path, std::string_view contents) {
    return write_with_flags(path, contents, O_APPEND);
}

} // namespace quillmere::folder_sync
