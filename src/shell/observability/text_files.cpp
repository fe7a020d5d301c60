/*
 * Works on raw descriptors: every call opens the path anew, does one job and lets go, so nothing
 * is kept between calls. A failed open or read becomes an exception that carries the path.
 */
#include "shell/observability/text_files.h"

#include "base/safe_file.h"
#include "base/system_error.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace quillmere::observability::detail {

namespace {

// The mode counts only when O_CREAT makes the file; an existing one keeps its permissions.
base::UniqueFd open_or_throw(const std::filesystem::path& path, int flags, const char* what) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, base::PRIVATE_FILE_MODE);
    if (fd < 0) base::throw_errno(errno, what, path);
    return base::UniqueFd(fd);
}

} // namespace

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOENT also covers a missing parent folder. An empty file gives an empty string, not
        // nullopt.
        if (errno == ENOENT) return std::nullopt;
        base::throw_errno(errno, "cannot open", path);
    }
    base::UniqueFd owner(fd);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal came before any byte was read, so trying again loses nothing.
            if (errno == EINTR) continue;
            base::throw_errno(errno, "cannot read", path);
        }
        // A short read is normal; only zero means the end.
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

void write_empty_file(const std::filesystem::path& path) {
    auto fd = open_or_throw(path, O_WRONLY | O_CREAT | O_TRUNC, "cannot create");
    fd.close();
}

void append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    auto fd = open_or_throw(path, O_WRONLY | O_CREAT | O_APPEND, "cannot open for appending");
    base::write_all(fd.get(), bytes);
    fd.close();
}

} // namespace quillmere::observability::detail
