/*
 * Renders integers as text, either whole with optional thousands separators or scaled to a larger
 * unit with at most one decimal. format_bytes only picks a step and a table of unit names for
 * format_scaled, which does the dividing. The arithmetic stays in integers, so no floating-point
 * error can affect the rounding.
 */
#include "base/number_format.h"

#include <array>

namespace quillmere::base {
namespace {

// Works on the unsigned magnitude so the smallest value does not overflow.
QString digits(std::int64_t value, bool grouped) {
    const bool negative = value < 0;
    const auto magnitude =
        negative ? std::uint64_t(0) - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    QString text = QString::number(magnitude);
    if (grouped) {
        // Works from the right so earlier offsets stay valid; i > 0 keeps a comma from leading, as
        // in 123456 to "123,456".
        for (auto i = text.size() - 3; i > 0; i -= 3) text.insert(i, QLatin1Char(','));
    }
    return negative ? QLatin1Char('-') + text : text;
}

// quotient * scale / divisor rounded half to even, where quotient and remainder are value / divisor;
// scale is 1 or 10, so nothing here overflows for divisors up to 10^15.
std::uint64_t rounded(std::uint64_t quotient, std::uint64_t remainder, std::uint64_t divisor, std::uint64_t scale) {
    std::uint64_t result = quotient * scale + remainder * scale / divisor;
    const std::uint64_t rest = remainder * scale % divisor;
    // Comparing rest with divisor - rest finds the half without doubling. 1280/1024 in tenths is
    // 12 with rest 512, a tie, and 12 stays because it is even.
    if (rest > divisor - rest || (rest == divisor - rest && result % 2 == 1)) ++result;
    return result;
}

} // namespace

QString group_digits(std::int64_t value) { return digits(value, true); }

QString format_scaled(std::int64_t value, const ScaledFormat& format) {
    const auto& units = format.units;
    const auto step = static_cast<std::uint64_t>(format.step);
    const QLatin1String separator(format.separator);
    // Negative values leave here when step is positive. units must hold at least one name.
    if (value < format.step || format.units.size() < 2) {
        return digits(value, format.group_first_unit) + separator + QLatin1String(units[0]);
    }
    const auto magnitude = static_cast<std::uint64_t>(value);
    std::size_t unit = 0;
    std::uint64_t divisor = 1;
    // The unit is settled before rounding, so 1048575 bytes stay in KB and show as "1024 KB".
    while (magnitude / divisor >= step && unit + 1 < format.units.size()) {
        divisor *= step;
        ++unit;
    }
    const std::uint64_t quotient = magnitude / divisor;
    const std::uint64_t remainder = magnitude % divisor;
    // Tests the unrounded quotient: 102359 bytes have quotient 99, keep their decimal and round to
    // "100.0 KB".
    const bool whole = format.decimals == ScaledDecimals::below_hundred && (quotient >= 100 || remainder == 0);
    QString number;
    if (whole) {
        number = QString::number(rounded(quotient, remainder, divisor, 1));
    } else {
        const std::uint64_t tenths = rounded(quotient, remainder, divisor, 10);
        number = QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10);
    }
    return number + separator + QLatin1String(units[unit]);
}

QString format_bytes(std::int64_t bytes, const ByteFormat& format) {
    // With six units the divisor peaks at 1024^5, about 1.1 * 10^15, so ten times a remainder
    // still fits 64 bits.
    static constexpr std::array<const char*, 6> binary{"B", "KB", "MB", "GB", "TB", "PB"};
    static constexpr std::array<const char*, 6> decimal{"bytes", "KB", "MB", "GB", "TB", "PB"};
    return format_scaled(bytes, {.step = format.decimal ? 1000 : 1024,
                                 .units = format.decimal ? std::span<const char* const>(decimal) : binary,
                                 .decimals = format.decimals,
                                 .group_first_unit = format.group_bytes});
}

} // namespace quillmere::base
