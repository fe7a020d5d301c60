/*
 * Checks how a registry maps provider keys to adapters, and how the lookup functions reach a
 * client or a file tree through it. The fixture tests use a registry of their own, filled with
 * in-memory providers whose recorded calls show what reached the adapter. The last test installs
 * adapters for the process-wide registry instead, and has to do so before anything first asks for
 * that registry, because installing them later throws. Refusals go through helpers that turn an
 * exception into text that can be compared.
 */
#include "storage/provider_registry.h"
#include "errors/storage_error.h"

#include "printers.h"
#include "support/fake_provider.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quillmere::storage;

namespace {

using quillmere::testing::FakeCall;
using quillmere::testing::FakeOp;
using quillmere::testing::FakeProvider;
using quillmere::testing::FakeProviderAdapter;

// An adapter of the in-memory provider under any key, also one no registry takes.
class KeyedAdapter : public FakeProviderAdapter {
public:
    // The key is kept exactly as given, so blanks and capitals reach the registry and normalising
    // is left to it.
    explicit KeyedAdapter(QString key) : FakeProviderAdapter(FakeProvider().state()), key_(std::move(key)) {}
    QString provider_key() const override { return key_; }

private:
    QString key_;
};

std::shared_ptr<const ProviderAdapter> keyed(const char* key) {
    return std::make_shared<KeyedAdapter>(QString::fromUtf8(key));
}

// Runs the call and returns the code and message of the StorageError it throws. If nothing is
// thrown both strings are empty, so a comparison with an expected code fails; other exception
// types pass through to the test.
template <typename F>
std::pair<QString, QString> storage_refusal(F&& call) {
    try {
        call();
    } catch (const StorageError& error) {
        return {error.code(), error.message()};
    }
    return {};
}

// An empty result means nothing was thrown, so comparing with the expected text also proves that
// the call threw.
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

// The Drive provider holding the folder of drive_folder().
void add_drive_folder(FakeProvider& drive) {
    // The id has to equal the root id in drive_folder(), or collecting from that location would
    // not find this folder. Of the two files, b.tmp is the one an exclude pattern can drop.
    drive.add_folder(QStringLiteral("Photos"), {.item_id = QStringLiteral("folder-1")});
    drive.add_file(QStringLiteral("Photos/a.jpg"), "jpeg");
    drive.add_file(QStringLiteral("Photos/b.tmp"), "scratch");
}

class ProviderRegistryTest : public ::testing::Test {
protected:
    ProviderRegistryTest() { add_drive_folder(drive); }

    // Members are built in the order they are declared, so both providers must stand above the
    // registry that takes their adapters.
    FakeProvider drive{QStringLiteral("google_drive")};
    // The blank and the capital are deliberate: the registry has to list this provider as
    // "dropbox".
    FakeProvider box{QStringLiteral(" Dropbox")};
    ProviderRegistry registry{{drive.adapter(), box.adapter()}};
};

TEST_F(ProviderRegistryTest, RegistersUnderNormalisedKeysInOrder) {
    EXPECT_EQ(registry.provider_keys(), (QStringList{"google_drive", "dropbox"}));
    // "dropbox " loses its blank and then meets the key that " Dropbox" already took. The message
    // names the normalised key, not the one passed in.
    EXPECT_EQ(invalid_argument([&] { registry.register_adapter(keyed("dropbox ")); }),
              "Provider adapter is already registered: dropbox");
    // A key of blanks only is empty once normalised, and is refused with the same text as a null
    // adapter.
    EXPECT_EQ(invalid_argument([&] { registry.register_adapter(keyed("  ")); }),
              "Provider adapters require a non-empty provider key.");
    EXPECT_EQ(invalid_argument([&] { registry.register_adapter(nullptr); }),
              "Provider adapters require a non-empty provider key.");
    // The three refused registrations left the two earlier entries as they were.
    EXPECT_EQ(registry.provider_keys().size(), 2);
    // The constructor applies the same duplicate check within its own list, as both keys here
    // become "dropbox".
    EXPECT_EQ(invalid_argument([] {
                  ProviderRegistry({keyed("Dropbox"), keyed("dropbox ")});
              }),
              "Provider adapter is already registered: dropbox");
}

TEST_F(ProviderRegistryTest, LooksUpAdaptersByNormalisedKey) {
    // Compares pointers: the lookup must return the registered adapter itself.
    EXPECT_EQ(registry.adapter_for(QStringLiteral(" GOOGLE_DRIVE ")), drive.adapter());
    EXPECT_EQ(registry.adapter_for(QStringLiteral("dropbox")), box.adapter());
    const struct {
        const char* key;
        const char* message;
    } cases[] = {
        {"box", "Unsupported remote storage provider: box"},
        {" Box ", "Unsupported remote storage provider:  Box "},  // the key as the caller passed it
        {"local", "Unsupported remote storage provider: local"},
        {"", "Unsupported remote storage provider: "},
    };
    // "local" is refused like an unknown key at this level; only client_for_location of the
    // registry has a separate code for it.
    for (const auto& c : cases) {
        const auto [code, message] = storage_refusal([&] { registry.adapter_for(QString::fromUtf8(c.key)); });
        EXPECT_EQ(code, "storage_provider_unsupported") << c.key;
        EXPECT_EQ(message, c.message) << c.key;
    }
    EXPECT_EQ(storage_refusal([] { ProviderRegistry().adapter_for(QStringLiteral("dropbox")); }).first,
              "storage_provider_unsupported");
}

TEST_F(ProviderRegistryTest, BuildsClientsForRemoteLocationsOnly) {
    // A rate of 0 puts no spacing between starts. The test needs only the identity of this budget,
    // to see below that the same object reaches the adapter.
    const auto budget = std::make_shared<VendorRequestBudget>(VendorRequestBudgetConfig{QStringLiteral("google_drive"), 1, 0});
    const auto client = registry.client_for_location(drive_folder(), true, budget);
    EXPECT_NE(client, nullptr);
    const auto built = drive.calls(FakeOp::build_client);
    ASSERT_EQ(built.size(), 1u);
    EXPECT_TRUE(built[0].write_access);
    EXPECT_EQ(built[0].location, drive_folder());
    EXPECT_EQ(built[0].request_budget, budget);

    // A local location gets its own error code, so a caller can tell it from a provider that is
    // not registered.
    const auto local = storage_refusal([&] { registry.client_for_location(local_folder_location("/data"), false); });
    EXPECT_EQ(local.first, "storage_provider_local");
    EXPECT_EQ(local.second, "Local locations do not have a remote storage client.");
    // The one client is the Drive client built above, so the refused call built nothing.
    EXPECT_EQ(drive.count(FakeOp::build_client) + box.count(FakeOp::build_client), 1);

    const StorageLocation unknown(QStringLiteral("box"), QStringLiteral("r"), QStringLiteral("Box"));
    EXPECT_EQ(storage_refusal([&] { registry.client_for_location(unknown, false); }).first,
              "storage_provider_unsupported");
}

TEST_F(ProviderRegistryTest, LookupFunctionsUseTheGivenRegistry) {
    // Only the key picks the adapter here. There is no location to hand on, so the recorded call
    // has neither a location nor a budget.
    const auto plain = remote_storage_client(QStringLiteral("Dropbox"), true, &registry);
    EXPECT_NE(plain, nullptr);
    const auto plain_built = box.calls(FakeOp::build_client);
    ASSERT_EQ(plain_built.size(), 1u);
    EXPECT_TRUE(plain_built[0].write_access);
    EXPECT_FALSE(plain_built[0].location);
    EXPECT_FALSE(plain_built[0].request_budget);

    const auto located = client_for_location(drive_folder(), false, &registry);
    EXPECT_NE(located, nullptr);
    const auto located_built = drive.calls(FakeOp::build_client);
    ASSERT_EQ(located_built.size(), 1u);
    EXPECT_FALSE(located_built[0].write_access);
    EXPECT_EQ(located_built[0].location, drive_folder());
    EXPECT_FALSE(located_built[0].request_budget);

    // The pattern drops b.tmp, which leaves one file. Its path is relative to the collected
    // folder, so it is "a.jpg" and not "Photos/a.jpg".
    const RemoteTreeResult tree = collect_remote_files(
        drive_folder(), {.exclude_patterns = {QStringLiteral("*.tmp")}, .label = QStringLiteral("Gathering files")},
        &registry);
    ASSERT_EQ(tree.files.size(), 1u);
    EXPECT_EQ(tree.files.begin()->relative_path, QStringLiteral("a.jpg"));
    const auto collected = drive.calls(FakeOp::collect);
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].location, drive_folder());
    EXPECT_EQ(collected[0].exclude_patterns, QStringList{"*.tmp"});
    EXPECT_EQ(collected[0].label, QStringLiteral("Gathering files"));
    EXPECT_EQ(box.count(FakeOp::collect), 0);

    // Collecting looks up the adapter by key, so a local location ends as "unsupported" here, not
    // with the storage_provider_local code that asking for a client gives.
    const auto local = storage_refusal([&] { collect_remote_files(local_folder_location("/data"), {}, &registry); });
    EXPECT_EQ(local.first, "storage_provider_unsupported");
    EXPECT_EQ(local.second, "Unsupported remote storage provider: local");
}

// The only test that touches the process-wide registry: it is built once per process.
TEST(DefaultProviderRegistry, IsBuiltOnceFromTheInstalledAdapters) {
    FakeProvider drive(QStringLiteral("google_drive"));
    FakeProvider box(QStringLiteral("dropbox"));
    add_drive_folder(drive);
    FakeProvider other(QStringLiteral("other"));
    // Counts how often the registry asks for its adapters. The function below holds a reference to
    // this local, so the registry has to be built while this test runs.
    int built = 0;
    // Registered in the order a build may happen to call the providers' libraries.
    set_default_provider_adapters([&built, adapters = std::vector<std::shared_ptr<const ProviderAdapter>>{
                                               other.adapter(), box.adapter()}] {
        ++built;
        return adapters;
    });
    // Adds to the adapters set above instead of replacing them: all three keys appear in the
    // registry.
    add_default_provider_adapters([adapters = std::vector<std::shared_ptr<const ProviderAdapter>>{drive.adapter()}] {
        return adapters;
    });
    EXPECT_EQ(built, 0) << "built only on first use";
    const ProviderRegistry& registry = default_provider_registry();
    // The adapters were given as other, dropbox and then google_drive, so the default registry
    // puts them in an order of its own that does not depend on the order of installation.
    EXPECT_EQ(registry.provider_keys(), (QStringList{"google_drive", "dropbox", "other"}));
    EXPECT_EQ(&default_provider_registry(), &registry);
    EXPECT_EQ(sync_provider_adapter(QStringLiteral("Dropbox")), box.adapter());
    // Three uses of the default registry so far, two direct and one through sync_provider_adapter,
    // ran the function once.
    EXPECT_EQ(built, 1);
    // Once the registry exists, a late change is refused loudly, since it could no longer take
    // effect.
    EXPECT_THROW(set_default_provider_adapters({}), std::logic_error);

    // Without a registry argument the lookup functions fall back to the process-wide one, so the
    // call shows up at the adapter installed above.
    remote_storage_client(QStringLiteral("google_drive"), false);
    const auto clients = drive.calls(FakeOp::build_client);
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_FALSE(clients[0].write_access);
    collect_remote_files(drive_folder());
    EXPECT_EQ(drive.count(FakeOp::collect, QStringLiteral("folder-1")), 1);
}

} // namespace
