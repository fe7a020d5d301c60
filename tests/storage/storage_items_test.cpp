/*
 * Checks how the local provider turns a folder on disk into storage items, and which errors it
 * raises. Every test starts from the same small tree in a temporary directory, built to include
 * awkward names and a link to a folder. Listings start from a root location, and each item's path
 * stays relative to that root.
 */
#include "errors/storage_error.h"
#include "storage/storage_items.h"

#include "base/paths.h"
#include "printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

using namespace quillmere::storage;
namespace fs = std::filesystem;
using quillmere::base::to_qstring;

namespace {

class LocalStorageProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("b.txt", "12345");
        // Differs from b.txt only in case, so the tests need a file system that tells the two
        // apart.
        dir.write("B.txt", "1");
        dir.write("a dir/inner.txt", "xy");
        // The leading blank and the backslash are part of one file name, which must not be trimmed
        // or split into a path.
        dir.write(" spaced\\name", "");
        fs::create_directory_symlink(dir.path() / "a dir", dir.path() / "link to dir");
    }

    quillmere::testing::TempDir dir;
    LocalStorageProvider provider;
};

TEST_F(LocalStorageProviderTest, ListsChildrenInCodePointOrder) {
    const StorageLocation root = provider.root_location(dir.path());
    const auto items = provider.list_folder(root);

    std::vector<QString> names;
    for (const auto& item : items) names.push_back(item.name);
    // Code point order puts the blank first, then capitals before small letters, so "B.txt" comes
    // before "a dir". The indexes used below rely on this order.
    EXPECT_EQ(names, (std::vector<QString>{" spaced\\name", "B.txt", "a dir", "b.txt", "link to dir"}));

    const StorageItem& file = items[3];
    EXPECT_TRUE(file.is_file());
    EXPECT_EQ(file.size, 5);
    // The item id is the full path on disk, while provider_path is relative to the root.
    EXPECT_EQ(file.item_id, to_qstring(dir.path() / "b.txt"));
    EXPECT_EQ(file.location.provider_path(), "b.txt");
    EXPECT_EQ(file.location.item_id(), file.item_id);
    EXPECT_EQ(file.location.local_path(), root.local_path());  // the root, never the item
    EXPECT_EQ(file.location.root_id(), root.root_id());
    EXPECT_EQ(file.capabilities, StorageItemCapabilities::full_local_access());
    EXPECT_FALSE(file.version);

    EXPECT_TRUE(items[2].is_folder());
    EXPECT_FALSE(items[2].size);
    EXPECT_TRUE(items[4].is_folder()) << "a link to a folder counts as a folder";
    EXPECT_EQ(items[0].location.provider_path(), " spaced\\name") << "a local name is never rewritten";
}

TEST_F(LocalStorageProviderTest, ListsTheFolderBelowTheRoot) {
    const StorageLocation sub = provider.root_location(dir.path()).with_relative_path("a dir");
    const auto items = provider.list_folder(sub);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "inner.txt");
    // The path starts at the root and not at the listed folder, so it can be used with the same
    // root again.
    EXPECT_EQ(items[0].location.provider_path(), "a dir/inner.txt");
    EXPECT_EQ(items[0].size, 2);
}

TEST_F(LocalStorageProviderTest, RefusesRemoteLocationsAndPassesFileSystemErrors) {
    const StorageLocation remote(QStringLiteral("dropbox"), QStringLiteral("root"), QStringLiteral("Dropbox: /"));
    try {
        provider.list_folder(remote);
        FAIL() << "listed a remote location";
    } catch (const StorageError& error) {
        EXPECT_EQ(error.code(), STORAGE_LOCATION_NOT_LOCAL);
    }
    // A missing folder surfaces as the file system's own exception and is not turned into a
    // StorageError, so callers have to expect both types.
    EXPECT_THROW(provider.list_folder(provider.root_location(dir.path() / "missing")), fs::filesystem_error);
    EXPECT_THROW(provider.resolve_local_path(remote), StorageError);
    EXPECT_EQ(provider.resolve_local_path(provider.root_location(dir.path())), dir.path());
    EXPECT_EQ(provider.provider_key(), "local");
}

} // namespace
