/*
 * Pins down the matching rules for exclude patterns with tables of patterns, paths and expected
 * results. A pattern is first cleaned, and its slashes then decide how it is compared: with the
 * path from its root, with an exact folder name, or with single components using wildcards. A
 * match on a folder also excludes what lies below it.
 */
#include "storage/exclude_rules.h"

#include "printers.h"

#include <gtest/gtest.h>

using namespace quillmere::storage;

namespace {

// Turns the built-in C strings into the list type that is_excluded_path takes.
QStringList defaults() {
    QStringList patterns;
    for (const char* pattern : DEFAULT_EXCLUDE_PATTERNS) patterns.append(QString::fromLatin1(pattern));
    return patterns;
}

// Leading slashes and "./" are removed repeatedly, so "/./a" becomes "./a" and then "a", while
// "a/./b" keeps its inner dot. The trailing slash of "a/" must survive because it marks a
// directory pattern.
TEST(ExcludeRules, CleansPatterns) {
    const struct {
        const char* given;
        const char* cleaned;
    } cases[] = {
        {"  \\tmp\\*.log ", "tmp/*.log"}, {"///a/", "a/"}, {"././a", "a"}, {"/./a", "a"},
        {"./", ""},                       {"  ", ""},      {"a/./b", "a/./b"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_exclude_pattern(QString::fromUtf8(c.given)), c.cleaned) << c.given;
}

// The defaults apply to whole components at any depth: ".Trash" does not cover ".Trashy", and "._"
// counts only at the start of a name.
TEST(ExcludeRules, DefaultPatterns) {
    const struct {
        const char* path;
        bool excluded;
    } cases[] = {
        {".DS_Store", true},
        {"a/b/.DS_Store", true},
        {".Trash", true},
        {".Trash/x/y.txt", true},
        {"a/.Trash/y.txt", true},
        {"._photo.jpg", true},
        {"a/._photo.jpg", true},
        {"TemporaryItems/x", true},
        {"a/TemporaryItems", true},  // a file of that name too
        {"$RECYCLE.BIN/x", true},
        {"Thumbs.db", true},
        {".trash/x.txt", false},  // case matters
        {"thumbs.db", false},
        {"a/.Trashy/x", false},
        {"photo._jpg", false},
        {"docs/readme.md", false},
    };
    const QStringList patterns = defaults();
    for (const auto& c : cases) EXPECT_EQ(is_excluded_path(QString::fromUtf8(c.path), patterns), c.excluded) << c.path;
}

TEST(ExcludeRules, MatchesEachPatternKind) {
    const struct {
        const char* pattern;
        const char* path;
        bool excluded;
    } cases[] = {
        // path patterns: the whole path, "*" crossing "/", and everything below a matched folder
        {"/docs/old/", "docs/old", true},
        {"/docs/old/", "docs/old/a/b.txt", true},
        {"/docs/old/", "old", false},
        {"/docs/old/", "x/docs/old/a", false},
        {"/docs/old/", "docs/older/a", false},
        {"\\tmp\\*.log", "tmp/a.log", true},
        {"\\tmp\\*.log", "tmp/sub/b.log", true},
        {"\\tmp\\*.log", "x/tmp/a.log", false},
        {"photos/raw", "photos/raw/1.cr2", true},
        {"docs/*.md", "docs/a/b.md", true},
        {"a?b/c", "a/b/c", true},
        {"a*/b", "a1/b/c.txt", true},  // below a folder that the pattern matches
        {"a*/b", "a1/bc.txt", false},
        // directory patterns: an exact name at any depth, wildcards meaning nothing
        {"old/", "old", true},
        {"old/", "a/old/b.txt", true},
        {"old/", "a/older/b.txt", false},
        {"o*/", "o1/b.txt", false},
        {"o*/", "o*/b.txt", true},
        {"build/", "src/build/x.o", true},
        // name patterns: wildcards against each component
        {"*.tmp", "a/b.tmp", true},
        {"*.tmp", "a.tmp/b.txt", true},
        {"*.tmp", "a/b.tmp.txt", false},
        {"*.txt", "a/b.txt", true},
        {"cache", "x/cache/y", true},
        {"cache", "x/Cache/y", false},
        {"[!a]*.jpg", "b.jpg", true},
        {"[!a]*.jpg", "a.jpg", false},
        {"[abc", "[abc", true},
        // nothing left after cleaning matches nothing
        {"", "a", false},
        {"/", "a", false},
        {"./", "a", false},
    };
    for (const auto& c : cases) {
        const QString pattern = QString::fromUtf8(c.pattern);
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(path_matches_pattern(path, pattern), c.excluded) << c.pattern << " vs " << c.path;
        // The unrelated pattern comes first, so this fails if the search stops after the first
        // entry.
        EXPECT_EQ(is_excluded_path(path, {QStringLiteral("unrelated"), pattern}), c.excluded)
            << c.pattern << " vs " << c.path;
    }
}

TEST(ExcludeRules, ReadsPathsWithoutDotsOrRepeatedSlashes) {
    // The path is read as "docs/old/x", which lies below the folder the pattern names.
    EXPECT_TRUE(is_excluded_path(QStringLiteral("./docs//old/x"), {QStringLiteral("docs/old")}));
    EXPECT_FALSE(is_excluded_path(QStringLiteral("a/b"), {}));
}

} // namespace
