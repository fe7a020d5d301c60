#pragma once

// The helper's frame: read one request line, answer it with one reply line, until the input ends.

#include "photos_helper/library/photo_library.h"
#include "photos_helper/protocol/helper_protocol.h"

#include <optional>
#include <string>

namespace quillmere::photos_helper {

// Far above any real request (the longest is a reclaim of 100 identifiers), and a bound on what one line
// can make the helper hold in memory.
inline constexpr std::size_t kMaxRequestLineBytes = 4 * 1024 * 1024;

struct InputLine {
    std::string text;
    // The line had more than the reader's maximum of bytes before its LF; `text` is then empty, and the
    // line was skipped without being held.
    bool too_long = false;
};

// Lines of a descriptor with LF or CR LF removed; a last line without a line end still counts. A read
// error ends the input like its end.
class LineReader {
public:
    explicit LineReader(int fd, std::size_t max_line_bytes = kMaxRequestLineBytes)
        : fd_(fd), max_line_bytes_(max_line_bytes) {}
    std::optional<InputLine> next_line();

private:
    // Reads more input; false once it has ended.
    bool fill();
    InputLine take(std::size_t end);

    int fd_;
    std::size_t max_line_bytes_;
    std::string buffer_;
    std::size_t start_ = 0;    // where the unread part begins
    std::size_t scanned_ = 0;  // the unread part up to here holds no LF
    bool skipping_ = false;    // inside a line that is already too long
    bool ended_ = false;
};

// Writes one reply line and its LF at once, unbuffered. A reply that cannot be encoded writes nothing.
void emit(int output_fd, const Response& response) noexcept;

// Answers every line of `input_fd` on `output_fd`, one at a time; returns when the input ends.
void run(PhotoLibrary& library, int input_fd, int output_fd);

} // namespace quillmere::photos_helper
