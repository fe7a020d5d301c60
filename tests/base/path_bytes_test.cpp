#include "base/boxed_optional.h"
#include "base/paths.h"
#include "base/sqlite.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>


#include <optional>
#include <string>
#include <vector>

using namespace quillmere::base;

namespace {

using namespace std::string_literals;

// Bytes of file names as disks hold them, the text they read as, and how a person is shown them.
struct NameCase {
    std::string bytes;
    std::u16string text;
    const char* shown;
};

const std::vector<NameCase>& name_cases() {
    static const std::vector<NameCase> cases = {
        {"", u"", ""},
        {"plain.txt", u"plain.txt", "plain.txt"},
        {"caf\xc3\xa9/\xe2\x82\xac \xf0\x9f\x93\xb7.jpg", u"caf\u00e9/\u20ac \U0001F4F7.jpg",
         "caf\xc3\xa9/\xe2\x82\xac \xf0\x9f\x93\xb7.jpg"},
        // The name that collided with the one below when both became U+FFFD.
        {"y\xff.bin", u"y\xdcff.bin", "y\\xff.bin"},
        {"y\xef\xbf\xbd.bin", u"y\ufffd.bin", "y\xef\xbf\xbd.bin"},
        // Latin-1 names from an old disk: each byte on its own.
        {"ca\xe9t\xe9", u"ca\xdce9t\xdce9", "ca\\xe9t\\xe9"},
        // A sequence cut off by the next character, and at the very end.
        {"a\xe2\x82" "b", u"a\xdce2\xdc82" u"b", "a\\xe2\\x82b"},
        {"end\xf0\x9f\x93", u"end\xdcf0\xdc9f\xdc93", "end\\xf0\\x9f\\x93"},
        // Forms that decoders must refuse: overlong "/", an encoded surrogate, beyond U+10FFFF, a lone
        // continuation byte.
        {"\xc0\xaf", u"\xdcc0\xdcaf", "\\xc0\\xaf"},
        {"\xed\xa0\x80", u"\xdced\xdca0\xdc80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80", "\\xf4\\x90\\x80\\x80"},
        {"\x80x", u"\xdc80x", "\\x80x"},
        // The highest code points that are valid stay text.
        {"\xed\x9f\xbf\xf4\x8f\xbf\xbf", u"\ud7ff\U0010FFFF", "\xed\x9f\xbf\xf4\x8f\xbf\xbf"},
    };
    return cases;
}

QString text_of(const std::u16string& text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

TEST(PathBytes, TextKeepsEveryByteAndShowsTheUndecodableOnes) {
    for (const NameCase& c : name_cases()) {
        const QString text = path_qstring(c.bytes);
        EXPECT_EQ(text, text_of(c.text)) << c.shown;
        EXPECT_EQ(path_bytes(text), c.bytes) << c.shown;
        EXPECT_EQ(to_path(to_qstring(std::filesystem::path(c.bytes))).native(), c.bytes) << c.shown;
        EXPECT_EQ(display_path(text), QString::fromUtf8(c.shown)) << c.shown;
        EXPECT_EQ(is_valid_utf8(c.bytes), display_path(text) == text) << c.shown;
    }
}

TEST(PathBytes, PosixTextOfABytePathStaysLossless) {
    const std::filesystem::path path("dir//sub/./old\xff.txt");
    EXPECT_EQ(posix_qstring(path), QString::fromUtf16(u"dir/sub/old\xdcff.txt"));
    EXPECT_EQ(to_path(posix_qstring(path)).native(), "dir/sub/old\xff.txt");
}

class PathColumnTest : public ::testing::Test {
protected:
    quillmere::testing::TempDir dir;
    Database db = Database::open(dir.path() / "state.sqlite");
};

// Every name goes in and comes back as its bytes, by std::string and by QString, and finds its own row.
TEST_F(PathColumnTest, NamesComeBackAsTheirBytesAndStayDistinct) {
    db.exec("CREATE TABLE f (path TEXT NOT NULL UNIQUE)");
    for (const NameCase& c : name_cases()) {
        db.prepare("INSERT INTO f (path) VALUES (?)").bind(1, path_qstring(c.bytes)).run();
    }
    for (const NameCase& c : name_cases()) {
        auto by_bytes = db.prepare("SELECT path, typeof(path) FROM f WHERE path = ?");
        by_bytes.bind(1, c.bytes);
        ASSERT_TRUE(by_bytes.step()) << c.shown;
        EXPECT_EQ(by_bytes.column_text(0), c.bytes) << c.shown;
        EXPECT_EQ(by_bytes.column_qstring(0), text_of(c.text)) << c.shown;
        // Valid names stay TEXT, so rows read by earlier versions and other tools look as they always did.
        EXPECT_EQ(by_bytes.column_text(1), is_valid_utf8(c.bytes) ? "text" : "blob") << c.shown;
        EXPECT_FALSE(by_bytes.step()) << c.shown;
    }
}

// Rows written before paths kept their bytes hold TEXT; they read back as the same text.
TEST_F(PathColumnTest, RowsOfEarlierVersionsReadAsBefore) {
    db.exec("CREATE TABLE f (path TEXT)");
    db.exec("INSERT INTO f VALUES ('y\xef\xbf\xbd.bin'), ('caf\xc3\xa9'), (NULL)");
    auto stmt = db.prepare("SELECT path FROM f ORDER BY rowid");
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(stmt.column_qstring(0), QString::fromUtf16(u"y\ufffd.bin"));
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(stmt.column_qstring(0), QString::fromUtf16(u"caf\u00e9"));
    ASSERT_TRUE(stmt.step());
    EXPECT_TRUE(stmt.column_qstring(0).isNull());
    EXPECT_EQ(stmt.column_optional_qstring(0), std::nullopt);
}

// A packed path keeps its bytes whole through copies, moves and assignment, whatever their length.
TEST(PackedPathTest, KeepsItsBytesThroughCopiesAndMoves) {
    for (const std::string& bytes : {std::string(), std::string("a"), std::string("/t/\xff\xfe/caf\xc3\xa9"),
                                     std::string(300, 'x'), "/" + std::string(70000, 'n')}) {
        const PackedPath packed(bytes);
        EXPECT_EQ(packed.bytes(), bytes);
        EXPECT_EQ(packed.empty(), bytes.empty());
        EXPECT_EQ(packed.path().native(), bytes);
        EXPECT_TRUE(packed == std::filesystem::path(bytes));

        PackedPath copy = packed;
        EXPECT_EQ(copy, packed);
        if (!bytes.empty()) EXPECT_NE(copy.bytes().data(), packed.bytes().data()) << "a copy has bytes of its own";
        const PackedPath& same = copy;
        copy = same;
        EXPECT_EQ(copy.bytes(), bytes);
        PackedPath moved = std::move(copy);
        EXPECT_EQ(moved.bytes(), bytes);
        PackedPath other("other");
        other = moved;
        EXPECT_EQ(other.bytes(), bytes);
    }
    EXPECT_NE(PackedPath("a/b"), PackedPath("a/c"));
    EXPECT_NE(PackedPath("a"), PackedPath("a/"));
}

// A heap optional is a value: its copies are its own, and it compares by what it holds.
TEST(BoxedOptionalTest, CopiesAndComparesByValue) {
    BoxedOptional<QString> none;
    BoxedOptional<QString> some = QStringLiteral("x");
    EXPECT_FALSE(none.has_value());
    EXPECT_TRUE(some == QStringLiteral("x"));
    EXPECT_TRUE(none == std::nullopt);
    EXPECT_FALSE(none == some);
    EXPECT_TRUE(BoxedOptional<QString>() == none);
    EXPECT_EQ(none.value_or(QStringLiteral("fallback")), QStringLiteral("fallback"));
    EXPECT_THROW((void)none.value(), std::bad_optional_access);

    BoxedOptional<QString> copy = some;
    *copy = QStringLiteral("changed");
    EXPECT_EQ(*some, QStringLiteral("x"));
    copy = some;
    EXPECT_TRUE(copy == some);
    copy = std::nullopt;
    EXPECT_FALSE(copy.has_value());

    const std::optional<QString> as_optional = some;
    EXPECT_EQ(as_optional, std::optional<QString>(QStringLiteral("x")));
    const BoxedOptional<QString> from_none = std::optional<QString>();
    EXPECT_FALSE(from_none.has_value());
}

} // namespace
