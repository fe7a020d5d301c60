/*
 * Covers the text helpers with tables of inputs and expected results: digit grouping, glob
 * matching, path handling, line splitting and strict UTF-8 decoding. Each test walks its table and
 * names the failing input in the message, so a new edge case is usually one more row. Most rows
 * mark a boundary where a simpler implementation would go wrong. Only the digit test changes state
 * shared by the whole process, the default locale, and it sets the C locale again at the end.
 */
#include "base/glob.h"
#include "base/number_format.h"
#include "base/paths.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>

#include <limits>
#include <optional>
#include <string>

using namespace quillmere::base;

namespace {

// The smallest int64 has no positive counterpart, so code that negates the value before grouping
// would overflow on the last row.
TEST(GroupDigits, GroupsByThreesWhateverTheLocale) {
    const struct {
        std::int64_t value;
        const char* text;
    } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {-1234, "-1,234"},
                 {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"}};
    // German groups digits with dots, so a helper that followed the default locale would give
    // 1.000 and fail.
    QLocale::setDefault(QLocale(QLocale::German));
    for (const auto& c : cases) EXPECT_EQ(group_digits(c.value), QString::fromLatin1(c.text)) << c.value;
    QLocale::setDefault(QLocale::c());
}

TEST(Glob, MatchesLikeShellWildcards) {
    // A star crosses slashes unless the option turns that off, so "*.tmp" finds "dir/a.tmp" by
    // default. A bracket that is never closed stands for itself, and a "]" directly after "[" is a
    // member of the set. In "a*b*c" against "aXXbYY" both stars can be placed, but no c is left to
    // match, so the whole pattern fails.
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
    // Both sides are decoded before matching, which is why "?" takes the two bytes C3 A9 as the
    // one character they encode.
    for (const auto& c : cases) {
        EXPECT_EQ(glob_match(QString::fromUtf8(c.pattern), QString::fromUtf8(c.text), c.options), c.expected)
            << c.pattern << " vs " << c.text;
    }
}

TEST(Paths, AbsolutePathExpandsHomeAndNormalises) {
    const auto home = to_path(QDir::homePath());
    EXPECT_EQ(absolute_path("~/docs"), home / "docs");
    EXPECT_EQ(absolute_path("/data/a/"), std::filesystem::path("/data/a"));
    // The dot components are folded in the text: "/data/./a/../b" loses "." and then "a/..", which
    // leaves "/data/b". None of these folders needs to exist.
    EXPECT_EQ(absolute_path("/data/./a/../b"), std::filesystem::path("/data/b"));
    EXPECT_EQ(absolute_path("rel"), std::filesystem::current_path() / "rel");
}

// A plain prefix test would put "/a/bc" inside "/a/b", so whole components are compared. A
// trailing slash on the root gives a std::filesystem path an empty last component, which must not
// count. An empty root contains everything, and a relative path is not within an absolute root.
TEST(Paths, IsWithinComparesWholeComponents) {
    const struct {
        const char* path;
        const char* root;
        bool within;
    } cases[] = {
        {"/a/b", "/a/b", true},      {"/a/b/c.txt", "/a/b", true}, {"/a/b/c.txt", "/a/b/", true},
        {"/a/bc", "/a/b", false},    {"/a", "/a/b", false},        {"/x/b", "/a/b", false},
        {"rel/a", "rel", true},      {"/a/b", "", true},           {"a/b", "/a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_within(c.path, c.root), c.within) << c.path << " in " << c.root;
}

// Repeated slashes, "." components and a trailing slash go, and a path with nothing left becomes
// ".". Unlike absolute_path, this keeps "..", because "a/../b" may name another file than "b" when
// a is a symbolic link.
TEST(Paths, PosixTextJoinsComponentsWithSlashes) {
    const struct {
        const char* path;
        const char* text;
    } cases[] = {
        {"a/b.txt", "a/b.txt"},
        {"/data/a", "/data/a"},
        {"a//b/./c/", "a/b/c"},
        {"./a", "a"},
        {"/", "/"},
        {"//", "/"},
        {"", "."},
        {".", "."},
        {"./", "."},
        {"a/../b", "a/../b"},
        {"Photos 2020/x", "Photos 2020/x"},
        {"\xc3\xa9t\xc3\xa9/a", "\xc3\xa9t\xc3\xa9/a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(posix_text(c.path), c.text) << c.path;
        EXPECT_EQ(posix_qstring(c.path), QString::fromUtf8(c.text)) << c.path;
    }
}

TEST(SplitLines, BreaksAtEveryLineBoundaryWithoutATrailingEmptyLine) {
    // A break ends a line and does not start another, so "a\n" is one line while "\n" is one empty
    // line. CR LF counts as a single break, and only in that order. The vertical tab, form feed,
    // the separators 1C to 1E, 85 and the Unicode line and paragraph separators break as well.
    const struct {
        const char16_t* text;
        QStringList lines;
    } cases[] = {
        {u"", {}},
        {u"a", {"a"}},
        {u"a\n", {"a"}},
        {u"a\nb", {"a", "b"}},
        {u"a\r\nb\r\n", {"a", "b"}},
        {u"a\rb", {"a", "b"}},
        {u"a\r\r\nb", {"a", "", "b"}},   // a lone CR, then CR LF: two breaks
        {u"a\n\rb", {"a", "", "b"}},     // LF CR is two breaks, not one
        {u"a\n\nb", {"a", "", "b"}},
        {u"\n", {""}},
        {u"\n\n", {"", ""}},
        {u"a\vb\fc", {"a", "b", "c"}},
        {u"a\x1c" "b\x1d" "c\x1e" "d", {"a", "b", "c", "d"}},
        {u"a\x85" "b\u2028c\u2029d", {"a", "b", "c", "d"}},
        {u"a\x1f" "b\tc\u00a0d", {QString::fromUtf16(u"a\x1f" "b\tc\u00a0d")}},  // unit separator, tab, no-break space: no breaks
        {u" x \r", {" x "}},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(split_lines(text), c.lines) << text.toStdString();
    }
}

TEST(DecodeUtf8Strict, RefusesInvalidAndCutOffSequences) {
    const struct {
        const char* name;
        // A std::string and not a C string, so that the NUL row can carry its length of 3. Read as
        // a C string it would end after "a".
        std::string bytes;
        // nullopt means refused. Empty input is valid and gives an empty string, so the two must
        // not be confused. The columns differ only for a mark at the very start: keep leaves
        // U+FEFF in the text and skip drops it, while a mark further in stays under both.
        std::optional<QString> keep;  // InitialBom::keep
        std::optional<QString> skip;  // InitialBom::skip
    } cases[] = {
        {"empty", "", QString(), QString()},
        {"ascii", "a b\n", QStringLiteral("a b\n"), QStringLiteral("a b\n")},
        {"two-byte", "\xc3\xa9t\xc3\xa9", QString::fromUtf16(u"\u00e9t\u00e9"), QString::fromUtf16(u"\u00e9t\u00e9")},
        {"four-byte", "\xf0\x9f\x93\xb7", QString::fromUtf16(u"\U0001F4F7"), QString::fromUtf16(u"\U0001F4F7")},
        {"initial mark", "\xef\xbb\xbfx", QChar(0xfeff) + QStringLiteral("x"), QStringLiteral("x")},
        {"inner mark stays", "x\xef\xbb\xbf", QString::fromUtf16(u"x\ufeff"), QString::fromUtf16(u"x\ufeff")},
        {"latin-1 byte", "caf\xe9", std::nullopt, std::nullopt},
        {"lone continuation", "a\x80" "b", std::nullopt, std::nullopt},
        {"overlong slash", "\xc0\xaf", std::nullopt, std::nullopt},
        {"surrogate half", "\xed\xa0\x80", std::nullopt, std::nullopt},
        {"cut off at the end", "ab\xc3", std::nullopt, std::nullopt},
        {"cut off four-byte", "ab\xf0\x9f\x93", std::nullopt, std::nullopt},
        {"cut off in the middle", "\xc3" "ab", std::nullopt, std::nullopt},
        {"nul byte is text", std::string("a\0b", 3), QString::fromUtf16(u"a\0b", 3), QString::fromUtf16(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        // Called without a second argument, so this also holds the default to InitialBom::keep.
        EXPECT_EQ(decode_utf8_strict(c.bytes), c.keep) << c.name;
        EXPECT_EQ(decode_utf8_strict(c.bytes, InitialBom::skip), c.skip) << c.name;
    }
}

} // namespace
