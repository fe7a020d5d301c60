#include "base/glob.h"
#include "base/number_format.h"
#include "base/paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>

#include <limits>

using namespace quillmere::base;

namespace {

TEST(GroupDigits, GroupsByThreesWhateverTheLocale) {
    const struct {
        std::int64_t value;
        const char* text;
    } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {-1234, "-1,234"},
                 {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"}};
    QLocale::setDefault(QLocale(QLocale::German));
    for (const auto& c : cases) EXPECT_EQ(group_digits(c.value), QString::fromLatin1(c.text)) << c.value;
    QLocale::setDefault(QLocale::c());
}

TEST(Glob, MatchesLikeShellWildcards) {
    const struct {
        const char* pattern;
        const char* text;
        GlobOptions options;
        bool expected;
    } cases[] = {
        {"*.tmp", "a.tmp", {}, true},
        {"*.tmp", "a.tmp.bak", {}, false},
        {"*.tmp", "dir/a.tmp", {}, true},
        {"*.tmp", "dir/a.tmp", {.star_crosses_slash = false}, false},
        {"dir/*", "dir/a/b", {}, true},
        {"dir/*", "dir/a/b", {.star_crosses_slash = false}, false},
        {"?.txt", "a.txt", {}, true},
        {"?.txt", "ab.txt", {}, false},
        {"?.txt", "\xc3\xa9.txt", {}, true},
        {"[abc].md", "b.md", {}, true},
        {"[!abc].md", "b.md", {}, false},
        {"[a-c]x", "cx", {}, true},
        {"[]]", "]", {}, true},
        {"[", "[", {}, true},
        {"a[", "a[", {}, true},
        {"*", "", {}, true},
        {"", "", {}, true},
        {"", "a", {}, false},
        {"*.JPG", "photo.jpg", {}, false},
        {"*.JPG", "photo.jpg", {.case_sensitive = false}, true},
        {"Thumbs.db", "Thumbs.db", {}, true},
        {"a*b*c", "aXXbYYc", {}, true},
        {"a*b*c", "aXXbYY", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob_match(QString::fromUtf8(c.pattern), QString::fromUtf8(c.text), c.options), c.expected)
            << c.pattern << " vs " << c.text;
    }
}

TEST(Paths, AbsolutePathExpandsHomeAndNormalises) {
    const auto home = to_path(QDir::homePath());
    EXPECT_EQ(absolute_path("~/docs"), home / "docs");
    EXPECT_EQ(absolute_path("/data/a/"), std::filesystem::path("/data/a"));
    EXPECT_EQ(absolute_path("/data/./a/../b"), std::filesystem::path("/data/b"));
    EXPECT_EQ(absolute_path("rel"), std::filesystem::current_path() / "rel");
}

} // namespace
