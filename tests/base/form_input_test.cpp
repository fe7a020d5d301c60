/*
 * Tests the functions that turn text typed into form fields into values: whole numbers, home
 * folder paths, size hints and lists with one value per line. They are pure text functions, so the
 * cases are mostly tables of input and expected result, with refused input giving an empty
 * optional or an empty string.
 */
#include "base/form_input.h"

#include <gtest/gtest.h>

#include <QDir>

#include <optional>

using namespace quillmere::base;

namespace {

TEST(ParseWholeNumber, TakesOnlyPlainSignedDigits) {
    const struct {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"1000000", 1000000},
        {"+42", 42},
        {"-7", -7},
        {"0", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},  // one past the largest value
        {"", std::nullopt},
        {"-", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"1,000", std::nullopt},
        {"1e6", std::nullopt},
        {"abc", std::nullopt},
        {"0x10", std::nullopt},
        {"１２", std::nullopt},  // full-width digits are digits to Qt, not to a size field
    };
    for (const auto& c : cases) EXPECT_EQ(parse_whole_number(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(ExpandHome, ReplacesOnlyALeadingTildeFolder) {
    const QString home = QDir::homePath();
    EXPECT_EQ(expand_home(QStringLiteral("~")), home);
    EXPECT_EQ(expand_home(QStringLiteral("~/Documents")), home + QStringLiteral("/Documents"));
    // Only "~" alone or before a slash is replaced; "~other" is left as typed.
    EXPECT_EQ(expand_home(QStringLiteral("~other/x")), QStringLiteral("~other/x"));
    EXPECT_EQ(expand_home(QStringLiteral("/a/~/b")), QStringLiteral("/a/~/b"));
    EXPECT_EQ(expand_home(QString()), QString());
}

// The unit is chosen before rounding: 999999 is below a million, so it stays in KB and rounds to
// 1000. Below 100 units one decimal is shown, from 100 on none, and exact multiples drop it. A tie
// goes to the even digit, so 1.25 becomes 1.2 and 1.05 becomes 1.0.
TEST(MinSizeHint, CountsInPowersOfThousandAndHidesWhatIsNotASize) {
    const struct {
        const char* field;
        const char* hint;
    } cases[] = {
        {"1000000", "(1 MB)"},
        {" 2000000 ", "(2 MB)"},
        {"1000", "(1 KB)"},
        {"1500", "(1.5 KB)"},
        {"1250", "(1.2 KB)"},
        {"1050", "(1.0 KB)"},
        {"12345", "(12.3 KB)"},
        {"123456", "(123 KB)"},
        {"999999", "(1000 KB)"},
        {"2500000000", "(2.5 GB)"},
        {"999", "(999 bytes)"},
        {" 42 ", "(42 bytes)"},
        {"", ""},
        {"0", ""},
        {"-5", ""},
        {"abc", ""},
        {"12kb", ""},
        {"1.5", ""},
        {"1,000", ""}, // the scan refuses it too
    };
    for (const auto& c : cases) {
        // Blanks around the number are accepted here, although parse_whole_number refuses them.
        EXPECT_EQ(format_min_size_hint(QString::fromLatin1(c.field)), QString::fromLatin1(c.hint)) << c.field;
    }
}

TEST(ParseMultilineValues, SplitsAtEveryLineBreakAndDropsBlankLines) {
    // A lone \r, the pair \r\n and \v all end a line; each value is then trimmed.
    EXPECT_EQ(parse_multiline_values(QStringLiteral("a\rb\r\n\n  c  \v d")), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(parse_multiline_values(QStringLiteral("*.tmp\n\n  \n.cache/")), (QStringList{"*.tmp", ".cache/"}));
    EXPECT_TRUE(parse_multiline_values(QString()).isEmpty());
}

} // namespace
