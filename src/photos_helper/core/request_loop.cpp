#include "photos_helper/core/request_loop.h"

#include "photos_helper/core/dispatch.h"

#include <cerrno>
#include <unistd.h>

namespace quillmere::photos_helper {

std::optional<std::string> LineReader::next_line() {
    for (;;) {
        const auto newline = buffer_.find('\n', start_);
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(start_, newline - start_);
            start_ = newline + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (ended_) {
            if (start_ >= buffer_.size()) return std::nullopt;
            std::string line = buffer_.substr(start_);
            start_ = buffer_.size();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        // Keep only the unread part before reading more.
        buffer_.erase(0, start_);
        start_ = 0;
        char chunk[65536];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

void emit(int output_fd, const Response& response) noexcept {
    std::string line;
    try {
        line = encode_response(response);
        line += '\n';
    } catch (...) {
        return;  // never a partial line
    }
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(output_fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the reader is gone; the loop still runs to the end of the input
        }
        done += static_cast<std::size_t>(n);
    }
}

void run(PhotoLibrary& library, int input_fd, int output_fd) {
    LineReader reader(input_fd);
    while (auto line = reader.next_line()) {
        const auto request = decode_request(*line);
        emit(output_fd, request ? response(library, *request) : invalid_request_response());
    }
}

} // namespace quillmere::photos_helper
