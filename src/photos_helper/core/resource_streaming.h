#pragma once

// Reading one resource through the library's data request: into a file while hashing and counting it, or
// only counting it. Neither holds a whole resource in memory nor reads the written file back.

#include "photos_helper/core/sha256_hasher.h"
#include "photos_helper/library/photo_library.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace quillmere::photos_helper {

// A failure whose what() is the system's (or the library's) description, passed on to the client.
class StreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StreamedResource {
    std::string sha256;  // 64 lowercase hexadecimal digits
    std::int64_t byte_count = 0;
    bool operator==(const StreamedResource&) const = default;
};

// Writes the chunks of one export into the destination file, hashing and counting what was written. After
// the first failed write nothing more is written, hashed or counted.
class ResourceStreamSink {
public:
    // Creates the file, which must not exist yet, at an absolute path without "..", with no symbolic link on the
    // way; throws StreamError when it cannot be created.
    explicit ResourceStreamSink(const std::string& path);
    ResourceStreamSink(const ResourceStreamSink&) = delete;
    ResourceStreamSink& operator=(const ResourceStreamSink&) = delete;
    // A sink released without finish() closes its file, which keeps what was written.
    ~ResourceStreamSink();

    void append(const char* data, std::size_t size) noexcept;
    // Closes the file; throws StreamError with the close failure, else with the first write failure.
    StreamedResource finish();

private:
    int handle_ = -1;
    Sha256Hasher hasher_;
    std::int64_t byte_count_ = 0;
    std::optional<std::string> write_error_;
};

// Streams the resource into a new file at `path` (see ResourceStreamSink). Throws StreamError with the
// failure of creating the file, of the data request, of closing or of the first write.
// After a failure the file keeps the bytes written until then.
StreamedResource stream_resource(PhotoLibrary& library, const AssetResource& resource, const std::string& path);

// The resource's size as its data request delivers it; absent when the request failed.
std::optional<std::int64_t> resource_byte_count(PhotoLibrary& library, const AssetResource& resource);

} // namespace quillmere::photos_helper
