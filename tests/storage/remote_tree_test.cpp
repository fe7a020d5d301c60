/*
 * Checks how names from a remote listing are joined into relative paths, and how the files found
 * are kept by item id. Joining gives no value for a name that is not a single path component, so a
 * listing cannot lead out of its folder. The map test fills a RemoteFileMap with built records and
 * looks at order and replacement.
 */
#include "storage/remote_tree.h"

#include "base/paths.h"
#include "printers.h"

#include <gtest/gtest.h>

using namespace quillmere::storage;
using quillmere::base::to_path;

namespace {

TEST(ChildRelativePath, JoinsOnlySinglePathComponents) {
    // A parent of "." or "" stands for the root and adds no prefix. Only the whole names "." and
    // ".." are special, so "..." and "..hidden" pass, and a backslash is refused just like a
    // slash.
    const struct {
        const char* parent;
        const char* name;
        const char* joined;  // nullptr: not a path component
    } cases[] = {
        {".", "a.txt", "a.txt"},
        {"", "a.txt", "a.txt"},
        {"a/b", "c.txt", "a/b/c.txt"},
        {".", " blank ", " blank "},
        {".", "...", "..."},
        {".", "..hidden", "..hidden"},
        {".", "", nullptr},
        {".", ".", nullptr},
        {"a", "..", nullptr},
        {"a", "b/c", nullptr},
        {"a", "/", nullptr},
        {"a", "b\\c", nullptr},
        {"a", "..\\..\\x", nullptr},
    };
    for (const auto& c : cases) {
        const auto joined = child_relative_path(QString::fromUtf8(c.parent), QString::fromUtf8(c.name));
        if (c.joined) {
            EXPECT_EQ(joined, QString::fromUtf8(c.joined)) << c.name;
        } else {
            EXPECT_FALSE(joined) << c.name;
        }
        // Ties the two functions together: joining succeeds exactly when the name alone is a
        // single component, whatever the parent is.
        EXPECT_EQ(is_single_path_component(QString::fromUtf8(c.name)), c.joined != nullptr) << c.name;
    }
    // The display path takes names that joining refuses, such as "a/b" and "..", so its result is
    // for showing and not for opening files.
    EXPECT_EQ(child_display_path(QStringLiteral("."), QStringLiteral("a/b")), "a/b");
    EXPECT_EQ(child_display_path(QStringLiteral("x"), QStringLiteral("..")), "x/..");
}

TEST(ChildRelativePath, SurvivesAsALocationPathWhenPassedParsed) {
    const StorageLocation root(QStringLiteral("google_drive"), QStringLiteral("root"), QStringLiteral("Google Drive: My Drive"));
    const auto joined = child_relative_path(QStringLiteral("."), QStringLiteral(" x.txt"));
    ASSERT_TRUE(joined);
    // The joined text goes in through to_path, and the leading blank must still be there
    // afterwards.
    EXPECT_EQ(root.with_relative_path(to_path(*joined)).provider_path(), " x.txt");
}

RemoteFileRecord record(const char* id, const char* path, std::int64_t size = 0) {
    const StorageLocation root(QStringLiteral("dropbox"), QStringLiteral("root"), QStringLiteral("Dropbox: /"));
    return RemoteFileRecord{
        .relative_path = QString::fromUtf8(path),
        .display_relative_path = QString::fromUtf8(path),
        .item_id = QString::fromUtf8(id),
        .size = size,
        .modified_epoch = std::nullopt,
        .web_view_link = std::nullopt,
        .location = root.with_relative_path(QString::fromUtf8(path), QString::fromUtf8(id)),
        .entry = RemoteEntry{.item_id = QString::fromUtf8(id)},
        .content_hash = std::nullopt,
    };
}

TEST(RemoteFileMap, KeepsFirstInsertionOrderAndLastRecord) {
    RemoteFileMap files;
    EXPECT_TRUE(files.insert_or_assign(record("id:b", "b.txt")));
    EXPECT_TRUE(files.insert_or_assign(record("id:a", "a.txt")));
    // The return value tells a new id (true) from a replaced record (false).
    EXPECT_FALSE(files.insert_or_assign(record("id:b", "again/b.txt", 7)));

    std::vector<QString> order;
    for (const auto& file : files) order.push_back(file.item_id);
    // Replacing "id:b" does not move it to the end; it keeps the place of its first insertion.
    EXPECT_EQ(order, (std::vector<QString>{"id:b", "id:a"}));
    ASSERT_NE(files.find(QStringLiteral("id:b")), nullptr);
    // The whole record is replaced, so both the size and the path come from the last call.
    EXPECT_EQ(files.find(QStringLiteral("id:b"))->size, 7);
    EXPECT_EQ(files.find(QStringLiteral("id:b"))->path_key(), std::filesystem::path("again/b.txt"));
    EXPECT_EQ(files.find(QStringLiteral("id:c")), nullptr);
    EXPECT_EQ(files.size(), 2u);
}

} // namespace
