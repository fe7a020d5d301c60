#include "photos_helper/core/request_loop.h"

#include "photos_helper/core/dispatch.h"

#include <cerrno>
#include <unistd.h>

namespace quillmere::photos_helper {

bool LineReader::fill() {
    if (ended_) return false;
    // Drop the consumed part once it is the larger half, so that compaction stays linear in the input.
    if (start_ > 0 && start_ >= buffer_.size() - start_) {
        buffer_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

InputLine LineReader::take(std::size_t end) {
    InputLine line;
    if (end - start_ > max_line_bytes_) {
        line.too_long = true;
    } else {
        line.text.assign(buffer_, start_, end - start_);
        if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    }
    return line;
}

std::optional<InputLine> LineReader::next_line() {
    for (;;) {
        // Only bytes not yet looked at are searched, so a long line costs its length once.
        const auto newline = buffer_.find('\n', scanned_);
        if (newline != std::string::npos) {
            InputLine line = skipping_ ? InputLine{{}, true} : take(newline);
            skipping_ = false;
            start_ = scanned_ = newline + 1;
            return line;
        }
        scanned_ = buffer_.size();
        if (!skipping_ && buffer_.size() - start_ > max_line_bytes_) skipping_ = true;
        if (skipping_) start_ = scanned_;  // what is skipped is never kept
        if (!fill()) {
            if (skipping_) {
                skipping_ = false;
                return InputLine{{}, true};
            }
            if (start_ >= buffer_.size()) return std::nullopt;
            InputLine line = take(buffer_.size());
            start_ = scanned_ = buffer_.size();
            return line;
        }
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
    while (const auto line = reader.next_line()) {
        if (line->too_long) {
            emit(output_fd, invalid_request_response());
            continue;
        }
        const auto decoded = decode_request_line(line->text);
        emit(output_fd, decoded.request ? response(library, *decoded.request) : invalid_request_response());
    }
}

} // namespace quillmere::photos_helper
