#pragma once

// The helper's frame: read one request line, answer it with one reply line, until the input ends.

#include "photos_helper/library/photo_library.h"
#include "photos_helper/protocol/helper_protocol.h"

#include <optional>
#include <string>

namespace quillmere::photos_helper {

// Lines of a descriptor with LF or CR LF removed; a last line without a line end still counts. A read
// error ends the input like its end.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    std::optional<std::string> next_line();

private:
    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool ended_ = false;
};

// Writes one reply line and its LF at once, unbuffered. A reply that cannot be encoded writes nothing.
void emit(int output_fd, const Response& response) noexcept;

// Answers every line of `input_fd` on `output_fd`, one at a time; returns when the input ends.
void run(PhotoLibrary& library, int input_fd, int output_fd);

} // namespace quillmere::photos_helper
