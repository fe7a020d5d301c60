/*
 * Converts between microsecond UTC times and ISO 8601 text, QDateTime and epoch seconds.
 * Formatting shifts the time by an offset and then splits it into calendar fields; parsing goes
 * the other way, building a wall-clock time and subtracting its offset. Local times use the offset
 * the system gives for that instant, so daylight saving is followed.
 */
#include "base/time_format.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <ctime>

namespace quillmere::base {

namespace {

using namespace std::chrono;

QString two(int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); }

// Calendar fields of a time as seen with the given offset (seconds east of UTC).
QString format_fields(UtcTime time, seconds offset, Fraction fraction) {
    const auto shifted = time + offset;
    // floor, not truncation, keeps the time of day non-negative before 1970: one microsecond
    // before the epoch is 1969-12-31, 23:59:59.999999.
    const auto day = floor<days>(shifted);
    const year_month_day ymd{day};
    const auto in_day = shifted - day;
    const auto hms = hh_mm_ss<microseconds>(in_day);
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6")
                       .arg(int(ymd.year()), 4, 10, QLatin1Char('0'))
                       .arg(two(int(unsigned(ymd.month()))), two(int(unsigned(ymd.day()))),
                            two(int(hms.hours().count())), two(int(hms.minutes().count())),
                            two(int(hms.seconds().count())));
    const auto micros = hms.subseconds().count();
    if (fraction == Fraction::MicrosUnlessZero && micros != 0) {
        // Padding on the left keeps the value: 5000 microseconds become ".005000".
        text += QLatin1Char('.') + QString::number(micros).rightJustified(6, QLatin1Char('0'));
    }
    return text;
}

seconds local_offset_at(UtcTime time) {
    const std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(floor<seconds>(time)));
    std::tm local{};
    localtime_r(&t, &local);
    return seconds(local.tm_gmtoff);
}

} // namespace

UtcTime utc_now() { return time_point_cast<microseconds>(system_clock::now()); }

QString format_utc_iso(UtcTime time, ZoneSuffix suffix, Fraction fraction) {
    return format_fields(time, seconds(0), fraction) +
           (suffix == ZoneSuffix::Z ? QStringLiteral("Z") : QStringLiteral("+00:00"));
}

QString format_local_iso(UtcTime time, Fraction fraction) {
    return format_fields(time, local_offset_at(time), fraction);
}

QString log_timestamp_utc(UtcTime time) { return format_utc_iso(time, ZoneSuffix::Z, Fraction::WholeSeconds); }

std::optional<UtcTime> parse_iso_datetime(const QString& text, bool assume_local) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?)"
        R"((Z|z|[+-]\d{2}(?::?\d{2}(?::?\d{2})?)?)?$)"));
    // The time and the zone are both optional, so a date alone means midnight.
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    const int y = match.captured(1).toInt();
    const unsigned mo = match.captured(2).toUInt();
    const unsigned d = match.captured(3).toUInt();
    const year_month_day ymd{year(y), month(mo), day(d)};
    // The pattern checks just digits; this refuses dates such as 2023-02-29.
    if (!ymd.ok()) return std::nullopt;
    const int h = match.captured(4).isEmpty() ? 0 : match.captured(4).toInt();
    const int mi = match.captured(5).isEmpty() ? 0 : match.captured(5).toInt();
    const int s = match.captured(6).isEmpty() ? 0 : match.captured(6).toInt();
    // Hour 24 and a leap second of 60 are refused.
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    long long micros = 0;
    if (!match.captured(7).isEmpty()) {
        // Digits past the sixth are cut, not rounded, and short fractions are filled on the right:
        // "5" becomes 500000.
        QString frac = match.captured(7).left(6);
        micros = frac.leftJustified(6, QLatin1Char('0')).toLongLong();
    }
    const auto naive = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) + microseconds(micros);
    const QString zone = match.captured(8);
    if (zone.isEmpty()) {
        if (!assume_local) return UtcTime(naive);
        // Take the offset in force at that wall-clock time (two passes settle DST edges).
        auto guess = UtcTime(naive) - local_offset_at(UtcTime(naive));
        // In a zone going from +1 to +2 at 01:00 UTC, local 01:30 that day first takes +2 and
        // lands on 23:30 UTC the day before. The offset there is +1, so this pass gives the right
        // 00:30 UTC.
        guess = UtcTime(naive) - local_offset_at(guess);
        return guess;
    }
    if (zone == QLatin1String("Z") || zone == QLatin1String("z")) return UtcTime(naive);
    QString digits = zone.mid(1);
    // Without colons the forms read alike: "+05:30" and "+0530" give 5 and 30, and "+05" leaves
    // the minutes at 0.
    digits.remove(QLatin1Char(':'));
    const int oh = digits.mid(0, 2).toInt();
    const int om = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
    const int os = digits.size() >= 6 ? digits.mid(4, 2).toInt() : 0;
    if (oh > 23 || om > 59 || os > 59) return std::nullopt;
    auto offset = hours(oh) + minutes(om) + seconds(os);
    if (zone.startsWith(QLatin1Char('-'))) offset = -offset;
    // A positive offset is ahead of UTC, so it is subtracted: 10:00+02:00 is 08:00 UTC.
    return UtcTime(naive - offset);
}

QDateTime to_qdatetime(UtcTime time) {
    // Microseconds below a millisecond are lost, so a trip through QDateTime may not return the
    // same time.
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

UtcTime from_qdatetime(const QDateTime& dt) {
    return UtcTime(milliseconds(dt.toMSecsSinceEpoch()));
}

UtcTime from_epoch_seconds(double secs) {
    // Rounding, not truncation, because a double often falls just under the microsecond it stands
    // for. Near 1.7e9 seconds doubles lie about 0.24 microseconds apart, so a value from
    // to_epoch_seconds comes back unchanged.
    return UtcTime(microseconds(static_cast<long long>(std::llround(secs * 1e6))));
}

double to_epoch_seconds(UtcTime time) {
    return static_cast<double>(time.time_since_epoch().count()) / 1e6;
}

} // namespace quillmere::base
