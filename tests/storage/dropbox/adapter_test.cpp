/*
 * Tests the helper that finds or creates a child folder, the adapter that builds Dropbox clients,
 * and its entry in the default registry. The folder tests run on an in-memory provider: a test
 * seeds items or scripts a failing create, calls the helper, then reads the provider's call log to
 * see which parents were listed and which names were created. The adapter tests use the Dropbox
 * test environment instead and need its refresh token seeded before a client is built.
 */
#include "fixture.h"

#include "storage/dropbox/adapter.h"
#include "storage/dropbox/errors.h"
#include "support/fake_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::storage::dropbox {
namespace {

using namespace testing;

using quillmere::testing::FakeCall;
using quillmere::testing::FakeOp;

// Carries the code and text that the Dropbox client reports for a taken name, so the in-memory
// provider fails the way that client does.
StorageError conflict() {
    return dropbox_error(DROPBOX_HTTP_ERROR, QStringLiteral("Dropbox request failed: path/conflict/folder/.."));
}

// Ensures "Photos" through a client of the in-memory provider, whose folder "/A" exists.
class EnsureChildFolder : public ::testing::Test {
protected:
    // The fake takes paths without a leading slash, while the ids it hands out have one: "A" is
    // listed and returned as "/A".
    EnsureChildFolder() { fake.add_folder(QStringLiteral("A")); }

    QString ensure(const QString& parent_id = QStringLiteral("/A"), const ShouldCancel& should_cancel = {}) {
        return ensure_dropbox_child_folder(*client, parent_id, QStringLiteral("Photos"), should_cancel);
    }
    // The next create_folder adds `path` below the root first (another worker wins), then fails.
    template <class E>
    void create_loses_race_to(const QString& path, bool folder, E error) {
        // Captures by value because the handler runs after this function has returned. E keeps the
        // concrete error type, so the throw does not slice it. With times = 1 a further create
        // would go to the fake itself.
        fake.on(FakeOp::create_folder, [this, path, folder, error](const FakeCall&) {
            // The winner's item has to exist before the throw, or the look-up that follows the
            // conflict would find nothing.
            folder ? fake.add_folder(path) : fake.add_file(path, "x");
            throw error;
        }, {.times = 1});
    }
    // Parent ids in call order; the size of the result is the number of look-ups made.
    std::vector<QString> listed() const {
        std::vector<QString> parents;
        for (const auto& call : fake.calls(FakeOp::list_children)) parents.push_back(call.item_id);
        return parents;
    }
    std::vector<QString> created() const {
        std::vector<QString> names;
        for (const auto& call : fake.calls(FakeOp::create_folder)) names.push_back(call.name);
        return names;
    }

    // Declared before the client, which is built from it and is therefore destroyed first.
    quillmere::testing::FakeProvider fake;
    std::unique_ptr<RemoteProviderClient> client = fake.adapter()->client({.write_access = true});
};

TEST_F(EnsureChildFolder, UsesAnExistingFolderOfAnyCase) {
    fake.add_file(QStringLiteral("A/Photos.txt"), "x");
    fake.add_folder(QStringLiteral("A/photos"));
    fake.add_folder(QStringLiteral("A/Photos"));
    // Both folders match when case is ignored; the one added first is returned, although the other
    // has the exact spelling. "Photos.txt" shows that a mere prefix is no match.
    EXPECT_EQ(ensure(), QStringLiteral("/A/photos"));
    EXPECT_TRUE(created().empty());
    EXPECT_THAT(listed(), ::testing::ElementsAre("/A"));
}

TEST_F(EnsureChildFolder, CreatesWhenOnlyAFileOrNothingHasTheName) {
    fake.add_file(QStringLiteral("A/Photos"), "x");
    // A file of the same name does not satisfy the look-up, so the helper goes on to create the
    // folder.
    EXPECT_EQ(ensure(), QStringLiteral("/A/Photos"));
    EXPECT_THAT(created(), ::testing::ElementsAre("Photos"));
}

TEST_F(EnsureChildFolder, LoserOfARaceReturnsTheWinnersFolder) {
    create_loses_race_to(QStringLiteral("A/PHOTOS"), true, conflict());
    EXPECT_EQ(ensure(), QStringLiteral("/A/PHOTOS"));
    // One look-up before the create and one after the conflict; the second finds "PHOTOS" because
    // case is ignored there too.
    EXPECT_EQ(listed().size(), 2u);
}

TEST_F(EnsureChildFolder, AConflictWithAFileReachesTheCaller) {
    create_loses_race_to(QStringLiteral("A/Photos"), false, conflict());
    // The second look-up finds just a file, so there is no folder to return and the conflict
    // itself is passed on with code and message unchanged.
    EXPECT_EQ(storage_error([&] { ensure(); }),
              std::make_pair(QStringLiteral("dropbox_http_error"), QStringLiteral("Dropbox request failed: path/conflict/folder/..")));
}

TEST_F(EnsureChildFolder, OtherCreateFailuresReachTheCallerWithoutASecondLookUp) {
    // The last argument marks the error as retryable. Even so the helper neither looks again nor
    // retries, since it is not a name conflict.
    fake.fail(FakeOp::create_folder, dropbox_error(DROPBOX_HTTP_RETRYABLE, QStringLiteral("Dropbox request failed: HTTP 503"), true));
    EXPECT_EQ(error_code([&] { ensure(QStringLiteral("root")); }), QStringLiteral("dropbox_http_retryable"));
    EXPECT_EQ(listed().size(), 1u);
}

TEST_F(EnsureChildFolder, ACancelStopsBeforeAnyLookUp) {
    EXPECT_EQ(error_code([&] { ensure(QStringLiteral("root"), [] { return true; }); }),
              QStringLiteral("storage_operation_canceled"));
    EXPECT_TRUE(listed().empty());
}

class DropboxAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { t.seed_refresh_token(); }
    DropboxTestEnv t;
};

TEST_F(DropboxAdapterTest, BuildsClientsWithTheAccessAskedFor) {
    DropboxSyncAdapter adapter(t.settings());
    EXPECT_EQ(adapter.provider_key(), QStringLiteral("dropbox"));
    auto client = adapter.client({.write_access = true, .request_budget = t.budget});
    // The cast proves the concrete type and gives access to its write_access flag.
    auto* dropbox = dynamic_cast<DropboxClient*>(client.get());
    ASSERT_TRUE(dropbox);
    EXPECT_TRUE(dropbox->write_access());
    // Default options give a client without write access. The temporary client lives until the end
    // of the full expression, so the reference stays valid.
    EXPECT_FALSE(dynamic_cast<DropboxClient&>(*adapter.client({})).write_access());
    const StorageLocation location(QStringLiteral("dropbox"), QStringLiteral("root"), QStringLiteral("Dropbox: /"));
    // Zero bytes and 2^50 bytes (1 PiB) both give no result, so the adapter raises no objection on
    // size here.
    for (const std::int64_t size : {std::int64_t(0), std::int64_t(1) << 50}) {
        EXPECT_EQ(adapter.capacity_check(location, size), std::nullopt);
    }
}

TEST(DropboxRegistration, JoinsTheDefaultRegistry) {
    register_dropbox_adapter();
    EXPECT_TRUE(default_provider_registry().provider_keys().contains(QStringLiteral("dropbox")));
    // Looked up with a capital D: the key matches without regard to case.
    EXPECT_EQ(sync_provider_adapter(QStringLiteral("Dropbox"))->provider_key(), QStringLiteral("dropbox"));
}

} // namespace
} // namespace quillmere::storage::dropbox
