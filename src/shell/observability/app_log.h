#pragma once

// The application log "app.log" and the error log "error.log". Both lie in the parent
// folder of the observability root. Every function may be called from any thread: each
// line, and each exception report, lands whole.

#include "base/time_format.h"

#include <QString>

#include <exception>
#include <filesystem>

namespace quillmere::observability {

std::filesystem::path app_log_file_path(const std::filesystem::path& root);
std::filesystem::path error_log_file_path(const std::filesystem::path& root);

// "[2024-05-01T12:34:56Z] [component] message" plus a line break. Control characters of
// component and message are escaped, so one call is always one line.
QString format_log_line(base::UtcTime time, const QString& component, const QString& message);

// Control characters (C0, DEL, C1, U+2028, U+2029) as \n, \r, \t, \xHH or \uHHHH.
QString escape_log_text(const QString& text);

// Appends one line; creates the log's folder when missing. File-system failures throw.
void append_app_log_line(const std::filesystem::path& root, const QString& component,
                         const QString& message);
void append_error_log_line(const std::filesystem::path& root, const QString& component,
                           const QString& message);

// Logs a caught exception: unless include_app_summary is false, a summary line
// "{context} {Type}: {message}" in app.log; then, in error.log, a line with the context,
// the traceback and an empty line, in one write.
void append_error_log_exception(const std::filesystem::path& root, const QString& component,
                                const std::exception& error, const QString& context,
                                bool include_app_summary = true);
// The same for an exception caught with catch (...).
void append_error_log_exception(const std::filesystem::path& root, const QString& component,
                                std::exception_ptr error, const QString& context,
                                bool include_app_summary = true);

namespace detail {
// Creates or empties a log file under the same lock the appenders take.
void clear_log_file(const std::filesystem::path& log_file);
// append_app_log_line with the time given, for a caller that owns a clock.
void append_app_log_line_at(const std::filesystem::path& root, base::UtcTime time, const QString& component,
                            const QString& message);
} // namespace detail

} // namespace quillmere::observability
