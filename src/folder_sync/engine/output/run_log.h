#pragma once

// The run log of one engine run: each line goes to a text sink and, when a log file is set, is appended to it.

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace quillmere::folder_sync {

// Receives text as written (a log line with its line feed, or the report text).
using TextSink = std::function<void(const QString& text)>;

// Writes to the process's standard output.
TextSink standard_output_sink();

class Logger {
public:
    explicit Logger(std::optional<std::filesystem::path> log_file = std::nullopt,
                    TextSink stream = standard_output_sink());
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const std::optional<std::filesystem::path>& log_file() const noexcept { return log_file_; }
    // The log file's path as text; empty without one.
    QString log_file_text() const;

    // Truncates (or creates) the log file; nothing without one.
    void reset();
    // "[YYYY-MM-DD HH:MM:SS] message" in local time, to the stream and the file as one unit under the lock.
    // Control characters of the message are escaped, so one call is one line.
    void log(const QString& message);
    // Text to the stream alone, under the same lock.
    void write_stream(const QString& text);

    // log() as a callable, for the availability guard.
    std::function<void(const QString&)> log_function();

private:
    QString timestamp();  // under the lock

    std::optional<std::filesystem::path> log_file_;
    TextSink stream_;
    std::mutex mutex_;
    std::int64_t stamp_second_ = -1;  // the second whose local time text is cached
    QString stamp_text_;
};

} // namespace quillmere::folder_sync
