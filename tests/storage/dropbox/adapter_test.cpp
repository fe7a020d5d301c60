#include "fixture.h"

#include "storage/dropbox/adapter.h"
#include "storage/dropbox/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::storage::dropbox {
namespace {

using namespace testing;

// A client that lists from a script and records what it is asked; create_folder can fail or let another
// worker win the race first.
class ScriptedClient final : public RemoteProviderClient {
public:
    std::vector<RemoteEntry> list_roots() override { return {}; }
    std::vector<RemoteEntry> list_children(const QString& parent_id, const ListChildrenOptions&) override {
        listed.push_back(parent_id);
        return children;
    }
    std::vector<RemoteEntry> find_children_by_name(const QString&, const QString&, const FindChildrenOptions&) override {
        return {};
    }
    RemoteEntry create_folder(const QString& parent_id, const QString& name, const CreateFolderOptions&) override {
        created.push_back(name);
        if (race_winner) children.push_back(*race_winner);
        if (create_error) throw *create_error;
        return {.item_id = "id:new", .name = name, .is_folder = true, .path_display = parent_id + "/" + name};
    }
    StorageLocation build_location(const RemoteEntry&) override { throw std::logic_error("unused"); }
    void download_file(const QString&, const std::filesystem::path&, const ShouldCancel&) override {}
    void upload_file(const QString&, const QString&, const std::filesystem::path&, const UploadOptions&) override {}
    void trash_file(const QString&, const ShouldCancel&) override {}

    std::vector<RemoteEntry> children;
    std::optional<RemoteEntry> race_winner;
    std::optional<StorageError> create_error;
    std::vector<QString> listed;
    std::vector<QString> created;
};

RemoteEntry folder(const QString& path) {
    return {.item_id = "id:" + path, .name = path.section(QLatin1Char('/'), -1), .is_folder = true, .path_display = path};
}

RemoteEntry file(const QString& path) {
    return {.item_id = "id:" + path, .name = path.section(QLatin1Char('/'), -1), .path_display = path};
}

StorageError conflict() {
    return dropbox_error(DROPBOX_HTTP_ERROR, QStringLiteral("Dropbox request failed: path/conflict/folder/.."));
}

TEST(EnsureChildFolder, UsesAnExistingFolderOfAnyCase) {
    ScriptedClient client;
    client.children = {file("/A/Photos.txt"), folder("/A/photos"), folder("/A/Photos")};
    EXPECT_EQ(ensure_dropbox_child_folder(client, QStringLiteral("/A"), QStringLiteral("Photos")), QStringLiteral("/A/photos"));
    EXPECT_TRUE(client.created.empty());
    EXPECT_THAT(client.listed, ::testing::ElementsAre("/A"));
}

TEST(EnsureChildFolder, CreatesWhenOnlyAFileOrNothingHasTheName) {
    ScriptedClient client;
    client.children = {file("/A/Photos")};
    EXPECT_EQ(ensure_dropbox_child_folder(client, QStringLiteral("/A"), QStringLiteral("Photos")), QStringLiteral("/A/Photos"));
    EXPECT_THAT(client.created, ::testing::ElementsAre("Photos"));
}

TEST(EnsureChildFolder, LoserOfARaceReturnsTheWinnersFolder) {
    ScriptedClient client;
    client.race_winner = folder("/A/PHOTOS");
    client.create_error = conflict();
    EXPECT_EQ(ensure_dropbox_child_folder(client, QStringLiteral("/A"), QStringLiteral("Photos")), QStringLiteral("/A/PHOTOS"));
    EXPECT_EQ(client.listed.size(), 2u);
}

TEST(EnsureChildFolder, CreateFailuresReachTheCaller) {
    ScriptedClient taken_by_file;
    taken_by_file.race_winner = file("/A/Photos");
    taken_by_file.create_error = conflict();
    EXPECT_EQ(storage_error([&] { ensure_dropbox_child_folder(taken_by_file, QStringLiteral("/A"), QStringLiteral("Photos")); }),
              std::make_pair(QStringLiteral("dropbox_http_error"), QStringLiteral("Dropbox request failed: path/conflict/folder/..")));

    ScriptedClient failing;
    failing.create_error = dropbox_error(DROPBOX_HTTP_RETRYABLE, QStringLiteral("Dropbox request failed: HTTP 503"), true);
    EXPECT_EQ(error_code([&] { ensure_dropbox_child_folder(failing, QStringLiteral("root"), QStringLiteral("P")); }),
              QStringLiteral("dropbox_http_retryable"));
    EXPECT_EQ(failing.listed.size(), 1u);  // no second look-up

    ScriptedClient unused;
    EXPECT_EQ(error_code([&] { ensure_dropbox_child_folder(unused, QStringLiteral("root"), QStringLiteral("P"), [] { return true; }); }),
              QStringLiteral("storage_operation_canceled"));
    EXPECT_TRUE(unused.listed.empty());
}

class DropboxAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { t.seed_refresh_token(); }
    DropboxTestEnv t;
};

TEST_F(DropboxAdapterTest, EnsuresFoldersAgainstDropbox) {
    t.fake.add_folder("/Backup/photos");
    DropboxSyncAdapter adapter(t.settings());
    auto client = adapter.client({.write_access = true, .request_budget = t.budget});
    EXPECT_EQ(adapter.ensure_child_folder(*client, QStringLiteral("/Backup"), QStringLiteral("Photos")),
              QStringLiteral("/Backup/photos"));
    EXPECT_EQ(adapter.ensure_child_folder(*client, QStringLiteral("/Backup"), QStringLiteral("Videos")),
              QStringLiteral("/Backup/Videos"));
    EXPECT_EQ(t.fake.api().requests_to("POST", "/2/files/create_folder_v2").size(), 1u);
    EXPECT_TRUE(t.fake.item("/Backup/Videos"));
}

TEST_F(DropboxAdapterTest, BuildsClientsWithTheAccessAskedFor) {
    DropboxSyncAdapter adapter(t.settings());
    EXPECT_EQ(adapter.provider_key(), QStringLiteral("dropbox"));
    auto client = adapter.client({.write_access = true, .request_budget = t.budget});
    auto* dropbox = dynamic_cast<DropboxClient*>(client.get());
    ASSERT_TRUE(dropbox);
    EXPECT_TRUE(dropbox->write_access());
    EXPECT_FALSE(dynamic_cast<DropboxClient&>(*adapter.client({})).write_access());
    const StorageLocation location(QStringLiteral("dropbox"), QStringLiteral("root"), QStringLiteral("Dropbox: /"));
    for (const std::int64_t size : {std::int64_t(0), std::int64_t(1) << 50}) {
        EXPECT_EQ(adapter.capacity_check(location, size), std::nullopt);
    }
}

TEST(DropboxRegistration, JoinsTheDefaultRegistry) {
    register_dropbox_adapter();
    EXPECT_TRUE(default_provider_registry().provider_keys().contains(QStringLiteral("dropbox")));
    EXPECT_EQ(sync_provider_adapter(QStringLiteral("Dropbox"))->provider_key(), QStringLiteral("dropbox"));
}

} // namespace
} // namespace quillmere::storage::dropbox
