#include "photos_helper/core/resource_streaming.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace quillmere::photos_helper {

namespace {

constexpr std::string_view kNotAbsolute = "The destination must be an absolute path without \"..\"";

std::string errno_text(int error) { return std::strerror(error); }

} // namespace

ResourceStreamSink::ResourceStreamSink(const std::string& path) {
    // A path with a NUL would name a different, shorter path to the system.
    if (path.find('\0') != std::string::npos) throw StreamError(errno_text(EINVAL));
    if (path.empty() || path.front() != '/') throw StreamError(std::string(kNotAbsolute));
    std::vector<std::string> parts;
    for (std::size_t start = 1; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        std::string part = path.substr(start, end - start);
        if (part == "..") throw StreamError(std::string(kNotAbsolute));
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    if (parts.empty() || path.back() == '/') throw StreamError(errno_text(EISDIR));
    // Every folder is opened from the one above without following a link, and so is the file: a regular
    // file already there is emptied and written again, nothing that a link points to ever is.
    int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) throw StreamError(errno_text(errno));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(folder, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        // O_DIRECTORY may answer a link with ENOTDIR: say that it was a link.
        struct stat status {};
        if (next < 0 && error == ENOTDIR && ::fstatat(folder, parts[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode)) {
            error = ELOOP;
        }
        ::close(folder);
        if (next < 0) throw StreamError(errno_text(error));
        folder = next;
    }
    // Non-blocking, so that a FIFO at the name cannot hold the helper before it is seen not to be a file.
    handle_ = ::openat(folder, parts.back().c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    const int error = errno;
    ::close(folder);
    if (handle_ < 0) throw StreamError(errno_text(error == ENXIO ? EINVAL : error));
    struct stat status {};
    int failure = 0;
    if (::fstat(handle_, &status) != 0) {
        failure = errno;
    } else if (!S_ISREG(status.st_mode)) {
        failure = EINVAL;
    } else if (::ftruncate(handle_, 0) != 0) {
        failure = errno;
    } else {
        const int flags = ::fcntl(handle_, F_GETFL);
        if (flags < 0 || ::fcntl(handle_, F_SETFL, flags & ~O_NONBLOCK) != 0) failure = errno;
    }
    if (failure != 0) {
        ::close(handle_);
        handle_ = -1;
        throw StreamError(errno_text(failure));
    }
}

ResourceStreamSink::~ResourceStreamSink() {
    if (handle_ >= 0) ::close(handle_);
}

void ResourceStreamSink::append(const char* data, std::size_t size) noexcept {
    if (write_error_) return;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(handle_, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The chunk is neither hashed nor counted, even the part that reached the file.
            write_error_ = errno_text(errno);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    hasher_.update(data, size);
    byte_count_ += static_cast<std::int64_t>(size);
}

StreamedResource ResourceStreamSink::finish() {
    const int handle = handle_;
    handle_ = -1;
    // Linux releases the descriptor even when close is interrupted.
    if (::close(handle) != 0 && errno != EINTR) throw StreamError(errno_text(errno));
    if (write_error_) throw StreamError(*write_error_);
    return {.sha256 = hasher_.finalize_hex(), .byte_count = byte_count_};
}

StreamedResource stream_resource(PhotoLibrary& library, const AssetResource& resource, const std::string& path) {
    ResourceStreamSink sink(path);
    const auto failure = library.request_data(
        resource, [&sink](const char* data, std::size_t size) { sink.append(data, size); });
    if (failure) throw StreamError(*failure);
    return sink.finish();
}

std::optional<std::int64_t> resource_byte_count(PhotoLibrary& library, const AssetResource& resource) {
    std::int64_t count = 0;
    const auto failure = library.request_data(
        resource, [&count](const char*, std::size_t size) { count += static_cast<std::int64_t>(size); });
    if (failure) return std::nullopt;
    return count;
}

} // namespace quillmere::photos_helper
