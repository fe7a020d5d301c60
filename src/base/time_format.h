#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace quillmere::base {

// A point in time with microsecond resolution (UTC).
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;
// An injectable source of the current time.
using UtcClock = std::function<UtcTime()>;

UtcTime utc_now();

enum class ZoneSuffix { Z, PlusZero };             // "Z" or "+00:00"
enum class Fraction { MicrosUnlessZero, WholeSeconds };

// 2024-05-01T10:00:00.123456Z, 2024-05-01T10:00:00+00:00, ...
QString format_utc_iso(UtcTime time, ZoneSuffix suffix, Fraction fraction);
// The same in the local time zone without any offset, like a naive local time.
QString format_local_iso(UtcTime time, Fraction fraction);
// "[2024-05-01T10:00:00Z]"-style stamp used by log lines: UTC to the second with "Z".
QString log_timestamp_utc(UtcTime time);

// ISO 8601 date-time as written by the system: a date, optionally "T" or " " and a time
// with optional fraction, optionally "Z" or an offset (+HH:MM, +HHMM, +HH).
// A time without offset is taken as UTC (or, with assume_local, as local time).
std::optional<UtcTime> parse_iso_datetime(const QString& text, bool assume_local = false);

QDateTime to_qdatetime(UtcTime time);        // UTC QDateTime, millisecond precision
UtcTime from_qdatetime(const QDateTime& dt); // any spec; converted to UTC
UtcTime from_epoch_seconds(double seconds);
double to_epoch_seconds(UtcTime time);

} // namespace quillmere::base
