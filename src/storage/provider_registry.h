#pragma once

#include "base/cancel.h"
#include "storage/capacity_check.h"
#include "storage/remote_client.h"
#include "storage/remote_tree.h"
#include "storage/request_budget.h"
#include "storage/storage_location.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillmere::storage {

// Named arguments of ProviderAdapter::client.
struct ClientOptions {
    bool write_access = false;
    std::optional<StorageLocation> location;
    // None: the provider's process-wide budget.
    std::shared_ptr<VendorRequestBudget> request_budget;
};

// What a window knows of a cloud file when it asks for the file's page on the provider's site.
struct CloudFileRef {
    std::optional<QString> path_display{};   // the provider's path of the file, when the window knows it
    QString item_id{};
    std::optional<QString> web_view_link{};  // the link the listing gave, trusted only on the provider's hosts
};

// The entry point of one cloud provider. Adapters hold no state; every client call builds a new client.
class ProviderAdapter {
public:
    virtual ~ProviderAdapter() = default;

    // The key the adapter is registered under ("dropbox", "google_drive").
    virtual QString provider_key() const = 0;
    virtual std::unique_ptr<RemoteProviderClient> client(const ClientOptions& options) const = 0;
    // Every file below a remote folder. A location of another provider fails with
    // storage_unsupported_provider; names that cannot be a path component go to `skipped`.
    virtual RemoteTreeResult collect_files(const StorageLocation& location, const CollectOptions& options) const = 0;
    // The id of the child folder `name` of `parent_id`, created when there is none.
    virtual QString ensure_child_folder(RemoteProviderClient& client, const QString& parent_id, const QString& name,
                                        const ShouldCancel& should_cancel = {}) const = 0;
    // Whether the target can take the bytes; none when the provider cannot tell.
    virtual std::optional<PreviewCapacityCheck> capacity_check(const StorageLocation& location,
                                                               std::int64_t required_bytes,
                                                               const ShouldCancel& should_cancel = {}) const = 0;
    // The https page that shows the file on the provider's own hosts; none when no such page can be made.
    virtual std::optional<QUrl> web_page(const CloudFileRef& file) const;
};

using SyncProviderAdapter = ProviderAdapter;

// Adapters by normalised provider key, in order of registration. Not changed once it is shared between
// threads, so reads take no lock.
class ProviderRegistry {
public:
    explicit ProviderRegistry(std::vector<std::shared_ptr<const ProviderAdapter>> adapters = {});

    // Throws std::invalid_argument for an empty key or one already registered.
    void register_adapter(std::shared_ptr<const ProviderAdapter> adapter);

    // Throws storage_provider_unsupported when no adapter has the key.
    std::shared_ptr<const ProviderAdapter> adapter_for(const QString& provider_key) const;

    // A new client for a remote location (storage_provider_local for a local one, before any adapter).
    std::unique_ptr<RemoteProviderClient> client_for_location(
        const StorageLocation& location, bool write_access,
        std::shared_ptr<VendorRequestBudget> request_budget = nullptr) const;

    // The normalised keys in order of registration.
    QStringList provider_keys() const;

private:
    std::vector<std::pair<QString, std::shared_ptr<const ProviderAdapter>>> adapters_;
};

// The adapters of the process-wide registry, in registration order. The provider libraries sit above this
// one, so whoever links them (the application) installs the factory before the first lookup; it runs when
// the registry is first asked for. Throws std::logic_error once the registry is built.
using ProviderAdapterFactory = std::function<std::vector<std::shared_ptr<const ProviderAdapter>>()>;
void set_default_provider_adapters(ProviderAdapterFactory factory);
// Adds one provider library's adapters after those of the factory above, so that each provider can
// register itself. Same timing rule: throws std::logic_error once the registry is built.
void add_default_provider_adapters(ProviderAdapterFactory factory);

// The process-wide registry, built exactly once on first use from any thread; empty without a factory.
const ProviderRegistry& default_provider_registry();

// `adapter_for` on the default registry.
std::shared_ptr<const ProviderAdapter> sync_provider_adapter(const QString& provider_key);

// A client of `provider` with only the access given: no location and the provider's shared budget.
std::unique_ptr<RemoteProviderClient> remote_storage_client(const QString& provider, bool write_access,
                                                            const ProviderRegistry* registry = nullptr);

// ProviderRegistry::client_for_location on the given or the default registry, without a budget.
std::unique_ptr<RemoteProviderClient> client_for_location(const StorageLocation& location, bool write_access,
                                                          const ProviderRegistry* registry = nullptr);

// The tree of a remote folder from its provider's adapter, options passed on unchanged. A local location
// fails with storage_provider_unsupported.
RemoteTreeResult collect_remote_files(const StorageLocation& location, const CollectOptions& options = {},
                                      const ProviderRegistry* registry = nullptr);

} // namespace quillmere::storage
