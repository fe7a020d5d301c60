#include "photos_helper/core/resource_streaming.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quillmere::photos_helper {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

} // namespace

ResourceStreamSink::ResourceStreamSink(const std::string& path) {
    // A path with a NUL would name a different, shorter path to the system.
    if (path.find('\0') != std::string::npos) throw StreamError(errno_text(EINVAL));
    handle_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (handle_ < 0) throw StreamError(errno_text(errno));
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
