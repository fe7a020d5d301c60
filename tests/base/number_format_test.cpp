/*
 * Pins the text that byte counts and other scaled numbers are turned into. A table runs
 * format_bytes under three formats, with cases gathered around unit boundaries, rounding ties and
 * very large counts. A second test calls format_scaled directly with a step and unit list of its
 * own. The expected strings are exact, so a change to rounding, grouping or unit names shows up
 * here.
 */
#include "base/number_format.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

using namespace quillmere::base;

namespace {

// The default format: steps of 1024, no decimals for an exact whole, otherwise one decimal below
// 100 and none from there up.
constexpr ByteFormat BINARY{};
// Keeps the decimal even on whole values, as in 1.0 KB. The comma appears in unscaled byte counts
// only: 1,023 B, but 1024.0 KB.
constexpr ByteFormat ONE_DECIMAL_GROUPED{.decimals = ScaledDecimals::one, .group_bytes = true};
// Steps of 1000, and unscaled counts end in "bytes" instead of "B".
constexpr ByteFormat DECIMAL{.decimal = true};

TEST(FormatBytes, ScalesAndRoundsTheExactValueHalfToEven) {
    // The unit is picked before rounding: 1048575 is just under 1024 KB, so it prints as 1024 KB
    // and does not move up to 1 MB. PB is the last unit, so larger counts just grow, up to 8192 PB
    // for the largest 64-bit value.
    const struct {
        std::int64_t bytes;
        ByteFormat format;
        const char* text;
    } cases[] = {
        {.bytes = 0, .format = BINARY, .text = "0 B"},
        {.bytes = -5, .format = BINARY, .text = "-5 B"},
        {.bytes = 1023, .format = BINARY, .text = "1023 B"},
        {.bytes = 1024, .format = BINARY, .text = "1 KB"},
        {.bytes = 1536, .format = BINARY, .text = "1.5 KB"},
        {.bytes = 1280, .format = BINARY, .text = "1.2 KB"}, // 1.25: the tie goes to the even digit
        {.bytes = 1792, .format = BINARY, .text = "1.8 KB"}, // 1.75
        {.bytes = 115200, .format = BINARY, .text = "112 KB"}, // 112.5, no decimals from 100 up
        {.bytes = 150000, .format = BINARY, .text = "146 KB"},
        {.bytes = 153600, .format = BINARY, .text = "150 KB"},
        {.bytes = 102399, .format = BINARY, .text = "100.0 KB"}, // below 100 until rounded
        {.bytes = 1000000, .format = BINARY, .text = "977 KB"},
        {.bytes = 1048575, .format = BINARY, .text = "1024 KB"},
        {.bytes = 1048576, .format = BINARY, .text = "1 MB"},
        {.bytes = 1572864, .format = BINARY, .text = "1.5 MB"},
        {.bytes = 104857600, .format = BINARY, .text = "100 MB"},
        {.bytes = 1073741824, .format = BINARY, .text = "1 GB"},
        {.bytes = 1288490189, .format = BINARY, .text = "1.2 GB"},
        {.bytes = 5368709121, .format = BINARY, .text = "5.0 GB"}, // just above whole keeps its decimal
        {.bytes = 1125899906842624LL * 2048, .format = BINARY, .text = "2048 PB"},
        {.bytes = std::numeric_limits<std::int64_t>::max(), .format = BINARY, .text = "8192 PB"},

        {.bytes = 1023, .format = ONE_DECIMAL_GROUPED, .text = "1,023 B"},
        {.bytes = -1234, .format = ONE_DECIMAL_GROUPED, .text = "-1,234 B"},
        {.bytes = 1024, .format = ONE_DECIMAL_GROUPED, .text = "1.0 KB"},
        {.bytes = 1280, .format = ONE_DECIMAL_GROUPED, .text = "1.2 KB"},
        {.bytes = 1000000, .format = ONE_DECIMAL_GROUPED, .text = "976.6 KB"},
        {.bytes = 1048575, .format = ONE_DECIMAL_GROUPED, .text = "1024.0 KB"},
        {.bytes = 1048576, .format = ONE_DECIMAL_GROUPED, .text = "1.0 MB"},
        {.bytes = 734003200, .format = ONE_DECIMAL_GROUPED, .text = "700.0 MB"},
        {.bytes = 5LL << 40, .format = ONE_DECIMAL_GROUPED, .text = "5.0 TB"},
        {.bytes = 3LL << 60, .format = ONE_DECIMAL_GROUPED, .text = "3072.0 PB"},

        {.bytes = 999, .format = DECIMAL, .text = "999 bytes"},
        {.bytes = 1000, .format = DECIMAL, .text = "1 KB"},
        {.bytes = 1050, .format = DECIMAL, .text = "1.0 KB"}, // a decimal tie, though 1.05 is no tie in binary
        {.bytes = 1150, .format = DECIMAL, .text = "1.2 KB"},
        {.bytes = 1250, .format = DECIMAL, .text = "1.2 KB"},
        {.bytes = 1350, .format = DECIMAL, .text = "1.4 KB"},
        {.bytes = 12345, .format = DECIMAL, .text = "12.3 KB"},
        {.bytes = 123456, .format = DECIMAL, .text = "123 KB"},
        {.bytes = 999999, .format = DECIMAL, .text = "1000 KB"},
        {.bytes = 1000000, .format = DECIMAL, .text = "1 MB"},
        {.bytes = 2500000000, .format = DECIMAL, .text = "2.5 GB"},
        {.bytes = 1000LL * 1000 * 1000 * 1000 * 1000 * 1000 * 9, .format = DECIMAL, .text = "9000 PB"},
    };
    for (const auto& c : cases) {
        // The grouped format also has decimal unset, so its failures are labelled binary too; the
        // expected text tells the two apart.
        EXPECT_EQ(format_bytes(c.bytes, c.format), QString::fromLatin1(c.text))
            << c.bytes << (c.format.decimal ? " decimal" : " binary");
    }
}

TEST(FormatScaled, TakesItsOwnUnitsAndSeparator) {
    static constexpr std::array<const char*, 3> units{"", "K", "M"};
    // The step and the unit list work together: each division by 1000 moves one entry along the
    // list.
    const ScaledFormat compact{.step = 1000, .units = units, .separator = ""};
    // 999 is below one step and is not divided, while 1500 is divided once, giving 1.5 and the
    // second unit.
    EXPECT_EQ(format_scaled(999, compact), "999");
    EXPECT_EQ(format_scaled(1500, compact), "1.5K");
    // Two divisions give 2500 and reach the end of the list, so the number stays above the step.
    EXPECT_EQ(format_scaled(2500000000, compact), "2500M"); // stays in the last unit
}

} // namespace
