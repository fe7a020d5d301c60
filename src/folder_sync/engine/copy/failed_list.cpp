#include "folder_sync/engine/copy/failed_list.h"

#include "folder_sync/engine/output/fs_errors.h"
#include "folder_sync/engine/output/text_output.h"

#include "base/paths.h"
#include "base/safe_file.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

// Names are written as their bytes, one a line, so that a name that is not UTF-8 is retried as itself.
std::string lines_of(const RelativePaths& paths) {
    std::string bytes;
    for (const auto& path : paths) {
        bytes += posix_text(path);
        bytes += '\n';
    }
    return bytes;
}

} // namespace

void append_failed_paths(const fs::path& list_file, const RelativePaths& paths) {
    append_bytes_output(list_file, lines_of(paths));
}

RelativePaths read_failed_paths(const fs::path& list_file) {
    const base::UniqueFd fd(::open(list_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return {};
        throw_errno(errno, list_file);
    }
    std::string bytes;
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw_errno(errno, list_file);
        if (got == 0) break;
        bytes.append(block, static_cast<std::size_t>(got));
    }
    if (bytes.starts_with("\xef\xbb\xbf")) bytes.erase(0, 3);
    RelativePaths listed;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", start);
        const std::string_view line(bytes.data() + start, (end == std::string::npos ? bytes.size() : end) - start);
        // A last line without its line end that stops inside a character was cut off while written: it names a
        // path that was never listed, so the list is refused, not shortened.
        if (end == std::string::npos && !base::is_valid_utf8(line)) {
            throw std::runtime_error("Failed-path list is not valid UTF-8 text: " + list_file.string());
        }
        if (!line.empty() && line != "---") listed.emplace_back(std::string(line));
        if (end == std::string::npos) break;
        start = end + (bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return unique_paths(listed);
}

void write_failed_paths(const fs::path& list_file, const RelativePaths& paths) {
    const RelativePaths unique = unique_paths(paths);
    if (unique.empty()) {
        if (::unlink(list_file.c_str()) != 0 && errno != ENOENT) throw_errno(errno, list_file);
        return;
    }
    write_bytes_output(list_file, lines_of(unique));
}

} // namespace quillmere::folder_sync
