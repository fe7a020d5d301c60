/*
 * Stamps and escapes each message, then writes it to the stream and the log file while holding one
 * mutex. The same mutex guards the cached time text and keeps reset() from truncating the file
 * between the two writes of a line. It is not recursive, so a sink must not call back into its own
 * Logger.
 */
#include "folder_sync/engine/output/run_log.h"

#include "folder_sync/engine/output/text_output.h"

#include "base/paths.h"
#include "shell/observability/app_log.h"

#include <QDateTime>

#include <cstdio>

namespace quillmere::folder_sync {

TextSink standard_output_sink() {
    return [](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
        std::fflush(stdout);
    };
}

Logger::Logger(std::optional<std::filesystem::path> log_file, TextSink stream)
    : log_file_(std::move(log_file)), stream_(std::move(stream)) {}

QString Logger::log_file_text() const { return log_file_ ? base::to_qstring(*log_file_) : QString(); }

void Logger::reset() {
    if (!log_file_) return;
    std::lock_guard guard(mutex_);
    write_text_output(*log_file_, QString());
}

QString Logger::timestamp() {
    // The local time is worked out once per second: the zone lookup rereads the zone file on every call, and
    // the copy phase logs a few lines per batch.
    const std::int64_t now_ms = QDateTime::currentMSecsSinceEpoch();
    // Rounds down on both sides of 1970: 1999 ms gives second 1, -1 ms gives -1 and -1001 ms gives
    // -2, where plain division would give 0 and -1.
    const std::int64_t second = now_ms >= 0 ? now_ms / 1000 : (now_ms - 999) / 1000;
    if (second != stamp_second_) {
        stamp_second_ = second;
        stamp_text_ = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    return stamp_text_;
}

void Logger::log(const QString& message) {
    const QString text = observability::escape_log_text(message);
    std::lock_guard guard(mutex_);
    const QString line = QLatin1Char('[') + timestamp() + QStringLiteral("] ") + text + QLatin1Char('\n');
    if (stream_) stream_(line);
    if (log_file_) append_text_output(*log_file_, line);
}

void Logger::write_stream(const QString& text) {
    std::lock_guard guard(mutex_);
    if (stream_) stream_(text);
}

std::function<void(const QString&)> Logger::log_function() {
    // Captures the bare pointer, so the Logger must outlive the callable.
    return [this](const QString& line) { log(line); };
}

} // namespace quillmere::folder_sync
