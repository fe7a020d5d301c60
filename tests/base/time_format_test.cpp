/*
 * Checks the conversions between UTC time points and their ISO, log, epoch-seconds and Qt forms.
 * The tests build instants from calendar fields with at() and compare formatted text, parsed
 * values or round trips against them. The local-time test changes the process-wide TZ variable and
 * puts it back, so it must not run beside threads that use the local zone.
 */
#include "base/time_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace quillmere::base;
using namespace std::chrono;

namespace {

UtcTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long us = 0) {
    return UtcTime(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) + microseconds(us));
}

TEST(TimeFormat, UtcForms) {
    const auto whole = at(2024, 5, 1, 10, 0, 0);
    const auto fine = at(2024, 5, 1, 10, 0, 0, 1234);
    EXPECT_EQ(format_utc_iso(whole, ZoneSuffix::PlusZero, Fraction::MicrosUnlessZero), "2024-05-01T10:00:00+00:00");
    EXPECT_EQ(format_utc_iso(fine, ZoneSuffix::Z, Fraction::MicrosUnlessZero), "2024-05-01T10:00:00.001234Z");
    EXPECT_EQ(format_utc_iso(fine, ZoneSuffix::Z, Fraction::WholeSeconds), "2024-05-01T10:00:00Z");
    // The log form cuts the fraction: rounding 999999 microseconds up would give the year 2000.
    EXPECT_EQ(log_timestamp_utc(at(1999, 12, 31, 23, 59, 59, 999999)), "1999-12-31T23:59:59Z");
}

TEST(TimeFormat, ParsesIsoForms) {
    // An offset is subtracted to reach UTC: 12:30 at +02:30 and 05:00 at -0500 are both 10:00.
    // Without an offset the text counts as UTC.
    const struct {
        const char* text;
        std::optional<UtcTime> expected;
    } cases[] = {
        {"2024-05-01T10:00:00+00:00", at(2024, 5, 1, 10, 0, 0)},
        {"2024-05-01T10:00:00", at(2024, 5, 1, 10, 0, 0)},
        {"2024-05-01T10:00:00.5Z", at(2024, 5, 1, 10, 0, 0, 500000)},
        {"2024-05-01T12:30:00+02:30", at(2024, 5, 1, 10, 0, 0)},
        {"2024-05-01T05:00:00-0500", at(2024, 5, 1, 10, 0, 0)},
        {"2024-05-01 10:00:00.123456", at(2024, 5, 1, 10, 0, 0, 123456)},
        {"2024-05-01", at(2024, 5, 1, 0, 0, 0)},
        {"2024-02-30T10:00:00", std::nullopt},
        {"2024-05-01T25:00:00", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_iso_datetime(QString::fromLatin1(c.text)), c.expected) << c.text;
    }
}

TEST(TimeFormat, LocalTimeFollowsTheZone) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may overwrite the storage getenv points to; afterwards old only tells
    // whether TZ was set.
    const std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const auto summer = at(2024, 7, 1, 10, 0, 0);
    EXPECT_EQ(format_local_iso(summer, Fraction::WholeSeconds), "2024-07-01T12:00:00");
    EXPECT_EQ(parse_iso_datetime("2024-07-01T12:00:00", /*assume_local=*/true), summer);
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

TEST(TimeFormat, EpochAndQtRoundTrip) {
    const auto t = at(2023, 11, 14, 22, 13, 20, 500000);
    // One half is exact in binary, so the way back can be compared exactly.
    EXPECT_DOUBLE_EQ(to_epoch_seconds(t), 1700000000.5);
    EXPECT_EQ(from_epoch_seconds(1700000000.5), t);
    EXPECT_EQ(from_qdatetime(to_qdatetime(t)), t);
}

} // namespace
