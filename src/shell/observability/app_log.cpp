/*
 * Appends time-stamped lines to app.log and error.log, which lie beside the given root folder, not
 * inside it. Each append builds its whole text first and hands it to append_unit, which creates
 * the parent folder and writes under that file's lock, so units from different threads of the
 * process do not mix. An exception is first reduced to an ExceptionReport, from which
 * append_report writes an optional app.log summary and then the error.log entry with the
 * traceback.
 */
#include "shell/observability/app_log.h"

#include "shell/observability/text_files.h"

#include "base/error.h"
#include "base/paths.h"
#include "base/safe_file.h"

#include <QStringList>

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quillmere::observability {

namespace {

// One lock per log file for the whole process. The table is never freed, so a thread
// that logs during exit never meets a destroyed mutex.
std::mutex& lock_for(const std::filesystem::path& file) {
    static auto* registry_lock = new std::mutex;
    static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>;
    std::error_code ec;
    // Different spellings of one path must share a mutex: with the current folder /w,
    // "obs/../app.log" and "app.log" both become "/w/app.log". If the absolute path cannot be had,
    // the path as given is the key.
    std::filesystem::path key = std::filesystem::absolute(file, ec);
    if (ec) key = file;
    std::lock_guard guard(*registry_lock);
    // The mutex lives on the heap and its entry is never erased, so the returned reference stays
    // valid after registry_lock is released and while other threads add entries.
    auto& slot = (*locks)[key.lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

void ensure_parent(const std::filesystem::path& file) {
    const auto parent = file.parent_path();
    if (!parent.empty()) base::create_private_directories(parent);
}

void append_unit(const std::filesystem::path& file, const QString& text) {
    ensure_parent(file);
    const std::string bytes = text.toStdString();
    std::lock_guard guard(lock_for(file));
    detail::append_to_file(file, bytes);
}

// Escaped as one line each; with keep_line_feeds the line feeds between them stay.
QString escape_text(const QString& raw, bool keep_line_feeds) {
    if (!keep_line_feeds) return base::display_line(raw);
    QStringList lines = raw.split(QLatin1Char('\n'));
    for (QString& line : lines) line = base::display_line(line);
    return lines.join(QLatin1Char('\n'));
}

QString right_trimmed(QString text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    text.truncate(end);
    return text;
}

// The traceback keeps its own line structure, but the exception's text (which may hold
// a file name with a line break) is escaped like any logged message.
QString escaped_traceback(const std::string& traceback, const std::string& message) {
    const QString full = detail::qs(traceback);
    const QString text = detail::qs(message);
    // For the traceback "Trace\nError: a\nb" with the message "a\nb", the part "Trace\nError: "
    // keeps its line feed and "a\nb" is escaped to one line. When the message is empty or not at
    // the end, the whole text keeps its line feeds.
    if (!text.isEmpty() && full.endsWith(text)) {
        return escape_text(full.left(full.size() - text.size()), true) + escape_text(text, false);
    }
    return escape_text(full, true);
}

struct ExceptionReport {
    QString type_name;
    std::string message;
    std::string traceback;
};

// Call it inside a catch block: outside one there is no current exception and the type is null. It
// serves exceptions not derived from std::exception, which offer no object to ask.
std::string current_exception_type_name() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) return "unknown exception";
    int status = 0;
    // The demangled name is allocated with malloc, so it is copied into a std::string and then
    // freed; on failure the pointer is null, which free accepts, and the raw name is used.
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : type->name();
    std::free(demangled);
    const auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

ExceptionReport report_of(std::exception_ptr error) {
    ExceptionReport report;
    report.traceback = format_traceback(error);
    try {
        // Rethrowing a null exception_ptr is undefined, so null skips to the fixed name below.
        // Otherwise the rethrow always ends in one of the handlers, where the type can be read.
        if (error) std::rethrow_exception(error);
        report.type_name = QStringLiteral("unknown exception");
    } catch (const std::exception& e) {
        report.type_name = detail::qs(exception_type_name(e));
        report.message = e.what();
    } catch (...) {
        report.type_name = detail::qs(current_exception_type_name());
    }
    return report;
}

void append_report(const std::filesystem::path& root, const QString& component,
                   const ExceptionReport& report, const QString& context, bool include_app_summary) {
    // With the context "Export failed", the type "IoError" and the message " disk full\n", the
    // summary is "Export failed IoError: disk full". Line breaks within the message are escaped
    // later by format_log_line.
    if (include_app_summary) {
        QString summary = context + QLatin1Char(' ') + report.type_name;
        const QString text = detail::qs(report.message).trimmed();
        if (!text.isEmpty()) summary += QStringLiteral(": ") + text;
        append_app_log_line(root, component, summary);
    }
    const auto file = error_log_file_path(root);
    const auto now = base::utc_now();
    // Header line and traceback go out as one unit, so no other thread's entry can come between
    // them. Trimming the traceback's end before adding two line feeds leaves exactly one blank
    // line after each entry.
    const QString unit = format_log_line(now, component, context) +
                         right_trimmed(escaped_traceback(report.traceback, report.message)) +
                         QStringLiteral("\n\n");
    append_unit(file, unit);
}

// The parent of "/data/obs/" is "/data/obs", so without this step a trailing slash would put the
// logs inside the folder; with it, both spellings lead to "/data/app.log". A bare "/" has no
// relative path and stays as it is.
std::filesystem::path root_folder(const std::filesystem::path& root) {
    // "obs/" names the folder "obs", not an empty name inside it.
    if (!root.has_filename() && root.has_relative_path()) return root.parent_path();
    return root;
}

} // namespace

std::filesystem::path app_log_file_path(const std::filesystem::path& root) {
    return root_folder(root).parent_path() / "app.log";
}

std::filesystem::path error_log_file_path(const std::filesystem::path& root) {
    return root_folder(root).parent_path() / "error.log";
}

QString escape_log_text(const QString& text) { return escape_text(text, false); }

// Component and message are both escaped, so neither can start a line of its own that looks like
// another entry.
QString format_log_line(base::UtcTime time, const QString& component, const QString& message) {
    return QLatin1Char('[') +
           base::format_utc_iso(time, base::ZoneSuffix::Z, base::Fraction::WholeSeconds) +
           QStringLiteral("] [") + escape_log_text(component) + QStringLiteral("] ") +
           escape_log_text(message) + QLatin1Char('\n');
}

void append_app_log_line(const std::filesystem::path& root, const QString& component,
                         const QString& message) {
    append_unit(app_log_file_path(root), format_log_line(base::utc_now(), component, message));
}

void append_error_log_line(const std::filesystem::path& root, const QString& component,
                           const QString& message) {
    append_unit(error_log_file_path(root), format_log_line(base::utc_now(), component, message));
}

void append_error_log_exception(const std::filesystem::path& root, const QString& component,
                                const std::exception& error, const QString& context,
                                bool include_app_summary) {
    ExceptionReport report{detail::qs(exception_type_name(error)), error.what(),
                           format_traceback(error)};
    append_report(root, component, report, context, include_app_summary);
}

void append_error_log_exception(const std::filesystem::path& root, const QString& component,
                                std::exception_ptr error, const QString& context,
                                bool include_app_summary) {
    append_report(root, component, report_of(error), context, include_app_summary);
}

namespace detail {

void append_app_log_line_at(const std::filesystem::path& root, base::UtcTime time, const QString& component,
                            const QString& message) {
    append_unit(app_log_file_path(root), format_log_line(time, component, message));
}

// Takes the log file itself, not the root, and the same lock as append_unit, so clearing never
// falls in the middle of an append by this process.
void clear_log_file(const std::filesystem::path& log_file) {
    ensure_parent(log_file);
    std::lock_guard guard(lock_for(log_file));
    write_empty_file(log_file);
}

} // namespace detail

} // namespace quillmere::observability
