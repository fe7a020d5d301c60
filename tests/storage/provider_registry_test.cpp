#include "storage/provider_registry.h"
#include "errors/storage_error.h"

#include "printers.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quillmere::storage;

namespace {

class FakeClient : public RemoteProviderClient {
public:
    explicit FakeClient(ClientOptions options) : options(std::move(options)) {}
    std::vector<RemoteEntry> list_roots() override { return {}; }
    std::vector<RemoteEntry> list_children(const QString&, const ListChildrenOptions&) override { return {}; }
    std::vector<RemoteEntry> find_children_by_name(const QString&, const QString&,
                                                   const FindChildrenOptions&) override {
        return {};
    }
    RemoteEntry create_folder(const QString&, const QString& name, const CreateFolderOptions&) override {
        return {.item_id = name, .name = name, .is_folder = true};
    }
    StorageLocation build_location(const RemoteEntry& entry) override {
        return StorageLocation(QStringLiteral("fake"), entry.item_id, entry.name);
    }
    void download_file(const QString&, const std::filesystem::path&, const quillmere::ShouldCancel&) override {}
    void upload_file(const QString&, const QString&, const std::filesystem::path&, const UploadOptions&) override {}
    void trash_file(const QString&, const quillmere::ShouldCancel&) override {}

    ClientOptions options;
};

// Remembers what it was asked; the tree it returns names the adapter and the options it was given.
class FakeAdapter : public ProviderAdapter {
public:
    explicit FakeAdapter(QString key) : key_(std::move(key)) {}
    QString provider_key() const override { return key_; }
    std::unique_ptr<RemoteProviderClient> client(const ClientOptions& options) const override {
        ++clients_built;
        return std::make_unique<FakeClient>(options);
    }
    RemoteTreeResult collect_files(const StorageLocation& location, const CollectOptions& options) const override {
        RemoteTreeResult result;
        result.skipped = QStringList{key_, location.root_id(), options.label.value_or(QString())};
        result.skipped += options.exclude_patterns;
        return result;
    }
    QString ensure_child_folder(RemoteProviderClient& client, const QString& parent_id, const QString& name,
                                const quillmere::ShouldCancel&) const override {
        return client.create_folder(parent_id, name).item_id;
    }
    std::optional<PreviewCapacityCheck> capacity_check(const StorageLocation&, std::int64_t,
                                                       const quillmere::ShouldCancel&) const override {
        return std::nullopt;
    }

    mutable int clients_built = 0;

private:
    QString key_;
};

template <typename F>
std::pair<QString, QString> storage_refusal(F&& call) {
    try {
        call();
    } catch (const StorageError& error) {
        return {error.code(), error.message()};
    }
    return {};
}

template <typename F>
std::string invalid_argument(F&& call) {
    try {
        call();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return {};
}

StorageLocation drive_folder() {
    return StorageLocation(QStringLiteral("google_drive"), QStringLiteral("folder-1"),
                           QStringLiteral("Google Drive: Photos"), {.account_id = QStringLiteral("a@example.com")});
}

class ProviderRegistryTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeAdapter> drive = std::make_shared<FakeAdapter>(QStringLiteral("google_drive"));
    std::shared_ptr<FakeAdapter> box = std::make_shared<FakeAdapter>(QStringLiteral(" Dropbox"));
    ProviderRegistry registry{{drive, box}};
};

TEST_F(ProviderRegistryTest, RegistersUnderNormalisedKeysInOrder) {
    EXPECT_EQ(registry.provider_keys(), (QStringList{"google_drive", "dropbox"}));
    EXPECT_EQ(invalid_argument([&] { registry.register_adapter(std::make_shared<FakeAdapter>(QStringLiteral("dropbox "))); }),
              "Provider adapter is already registered: dropbox");
    EXPECT_EQ(invalid_argument([&] { registry.register_adapter(std::make_shared<FakeAdapter>(QStringLiteral("  "))); }),
              "Provider adapters require a non-empty provider key.");
    EXPECT_EQ(invalid_argument([&] { registry.register_adapter(nullptr); }),
              "Provider adapters require a non-empty provider key.");
    EXPECT_EQ(registry.provider_keys().size(), 2);
    EXPECT_EQ(invalid_argument([] {
                  ProviderRegistry({std::make_shared<FakeAdapter>(QStringLiteral("Dropbox")),
                                    std::make_shared<FakeAdapter>(QStringLiteral("dropbox "))});
              }),
              "Provider adapter is already registered: dropbox");
}

TEST_F(ProviderRegistryTest, LooksUpAdaptersByNormalisedKey) {
    EXPECT_EQ(registry.adapter_for(QStringLiteral(" GOOGLE_DRIVE ")), drive);
    EXPECT_EQ(registry.adapter_for(QStringLiteral("dropbox")), box);
    const struct {
        const char* key;
        const char* message;
    } cases[] = {
        {"box", "Unsupported remote storage provider: box"},
        {" Box ", "Unsupported remote storage provider:  Box "},  // the key as the caller passed it
        {"local", "Unsupported remote storage provider: local"},
        {"", "Unsupported remote storage provider: "},
    };
    for (const auto& c : cases) {
        const auto [code, message] = storage_refusal([&] { registry.adapter_for(QString::fromUtf8(c.key)); });
        EXPECT_EQ(code, "storage_provider_unsupported") << c.key;
        EXPECT_EQ(message, c.message) << c.key;
    }
    EXPECT_EQ(storage_refusal([] { ProviderRegistry().adapter_for(QStringLiteral("dropbox")); }).first,
              "storage_provider_unsupported");
}

TEST_F(ProviderRegistryTest, BuildsClientsForRemoteLocationsOnly) {
    const auto budget = std::make_shared<VendorRequestBudget>(VendorRequestBudgetConfig{QStringLiteral("google_drive"), 1, 0});
    const auto client = registry.client_for_location(drive_folder(), true, budget);
    const auto& options = dynamic_cast<FakeClient&>(*client).options;
    EXPECT_TRUE(options.write_access);
    EXPECT_EQ(options.location, drive_folder());
    EXPECT_EQ(options.request_budget, budget);

    const auto local = storage_refusal([&] { registry.client_for_location(local_folder_location("/data"), false); });
    EXPECT_EQ(local.first, "storage_provider_local");
    EXPECT_EQ(local.second, "Local locations do not have a remote storage client.");
    EXPECT_EQ(drive->clients_built + box->clients_built, 1);

    const StorageLocation unknown(QStringLiteral("box"), QStringLiteral("r"), QStringLiteral("Box"));
    EXPECT_EQ(storage_refusal([&] { registry.client_for_location(unknown, false); }).first,
              "storage_provider_unsupported");
}

TEST_F(ProviderRegistryTest, LookupFunctionsUseTheGivenRegistry) {
    const auto plain = remote_storage_client(QStringLiteral("Dropbox"), true, &registry);
    const auto& plain_options = dynamic_cast<FakeClient&>(*plain).options;
    EXPECT_TRUE(plain_options.write_access);
    EXPECT_FALSE(plain_options.location);
    EXPECT_FALSE(plain_options.request_budget);
    EXPECT_EQ(box->clients_built, 1);

    const auto located = client_for_location(drive_folder(), false, &registry);
    const auto& located_options = dynamic_cast<FakeClient&>(*located).options;
    EXPECT_FALSE(located_options.write_access);
    EXPECT_EQ(located_options.location, drive_folder());
    EXPECT_FALSE(located_options.request_budget);

    const RemoteTreeResult tree = collect_remote_files(
        drive_folder(), {.exclude_patterns = {QStringLiteral("*.tmp")}, .label = QStringLiteral("Gathering files")},
        &registry);
    EXPECT_EQ(tree.skipped, (QStringList{"google_drive", "folder-1", "Gathering files", "*.tmp"}));

    const auto local = storage_refusal([&] { collect_remote_files(local_folder_location("/data"), {}, &registry); });
    EXPECT_EQ(local.first, "storage_provider_unsupported");
    EXPECT_EQ(local.second, "Unsupported remote storage provider: local");
}

// The only test that touches the process-wide registry: it is built once per process.
TEST(DefaultProviderRegistry, IsBuiltOnceFromTheInstalledAdapters) {
    int built = 0;
    set_default_provider_adapters([&built]() -> std::vector<std::shared_ptr<const ProviderAdapter>> {
        ++built;
        return {std::make_shared<FakeAdapter>(QStringLiteral("google_drive")),
                std::make_shared<FakeAdapter>(QStringLiteral("dropbox"))};
    });
    EXPECT_EQ(built, 0) << "built only on first use";
    const ProviderRegistry& registry = default_provider_registry();
    EXPECT_EQ(registry.provider_keys(), (QStringList{"google_drive", "dropbox"}));
    EXPECT_EQ(&default_provider_registry(), &registry);
    EXPECT_EQ(sync_provider_adapter(QStringLiteral("Dropbox")), registry.adapter_for(QStringLiteral("dropbox")));
    EXPECT_EQ(built, 1);
    EXPECT_THROW(set_default_provider_adapters({}), std::logic_error);

    const auto client = remote_storage_client(QStringLiteral("google_drive"), false);
    EXPECT_FALSE(dynamic_cast<FakeClient&>(*client).options.write_access);
    EXPECT_EQ(collect_remote_files(drive_folder()).skipped.first(), "google_drive");
}

} // namespace
