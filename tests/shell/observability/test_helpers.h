/*
 * Gives the observability tests a clock moved by hand, UTC times built from plain numbers, text
 * splitting for logs, and readable gtest output for ObservedFailure.
 */
#pragma once

#include "shell/observability/failure_classification.h"

#include "base/time_format.h"
#include "support/qt_printers.h"

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace quillmere::observability {
// gtest finds PrintTo through the argument's namespace, so it has to stay beside ObservedFailure
// and not move into the test namespace below.
inline void PrintTo(const ObservedFailure& f, std::ostream* out) {
    *out << "{" << f.error_code.toStdString() << ", " << f.error_stage.toStdString() << ", "
         << f.backend.toStdString() << ", " << (f.is_retryable ? "retryable" : "final") << ", "
         << f.user_action_context.toStdString() << ", \"" << f.safe_message.toStdString() << "\"}";
}
} // namespace quillmere::observability

namespace quillmere::observability::test {

// A clock that stands still until moved.
struct FakeClock {
    base::UtcTime now;
    // The returned function points to this object: it sees later changes of now, and must not be
    // called once the FakeClock is gone.
    base::UtcClock clock() {
        return [this] { return now; };
    }
};

inline base::UtcTime utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0, int micros = 0) {
    using namespace std::chrono;
    return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(mi) + seconds(s) + microseconds(micros);
}

// Blank lines are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The part of a log line after "[time] ".
inline std::string after_time(const std::string& line) {
    const auto pos = line.find("] ");
    return pos == std::string::npos ? line : line.substr(pos + 2);
}

} // namespace quillmere::observability::test
