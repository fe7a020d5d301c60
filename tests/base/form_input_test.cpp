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
    EXPECT_EQ(expand_home(QStringLiteral("~other/x")), QStringLiteral("~other/x"));
    EXPECT_EQ(expand_home(QStringLiteral("/a/~/b")), QStringLiteral("/a/~/b"));
    EXPECT_EQ(expand_home(QString()), QString());
}

} // namespace
