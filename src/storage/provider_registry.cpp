/*
 * Finds the adapter for a provider key and has it build clients or collect files. Provider
 * libraries first hand in factories, which are held in a mutex-guarded state; the first request
 * for the default registry closes that state, runs the factories, sorts the adapters and registers
 * them. The free functions at the end work on a registry the caller passes or, given null, on the
 * default one, so calling them with null can trigger that build.
 */
#include "storage/provider_registry.h"

#include "errors/storage_error.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <stdexcept>

namespace quillmere::storage {

namespace {

// Marked noreturn so that adapter_for can end with this call instead of a return value.
[[noreturn]] void unsupported(const QString& provider_key) {
    throw StorageError(QStringLiteral("Unsupported remote storage provider: %1").arg(provider_key),
                       {.code = QString::fromLatin1(STORAGE_PROVIDER_UNSUPPORTED)});
}

// The mutex guards the other fields. Once built is true it is never reset, and both registration
// functions refuse further factories.
struct DefaultRegistryState {
    std::mutex mutex;
    ProviderAdapterFactory factory;
    std::vector<ProviderAdapterFactory> added;
    bool built = false;
};

// Created on first call, so a library may register during static initialisation, whatever order
// the translation units are initialised in.
DefaultRegistryState& default_state() {
    static auto* const state = new DefaultRegistryState();  // outlives every thread that may look up
    return *state;
}

// The order in which the default registry offers the providers, whatever order their libraries
// registered in; other keys follow in registration order.
constexpr std::array<const char*, 2> DEFAULT_PROVIDER_ORDER = {"google_drive", "dropbox"};

// Position of the adapter's key in the preferred order: google_drive gives 0, dropbox 1 and any
// other key 2, the array size. A null adapter also ranks 2, so it survives the sort and is
// rejected on registration.
std::size_t default_rank(const std::shared_ptr<const ProviderAdapter>& adapter) {
    const QString key = adapter ? normalize_provider_key(adapter->provider_key()) : QString();
    const auto found = std::find_if(DEFAULT_PROVIDER_ORDER.begin(), DEFAULT_PROVIDER_ORDER.end(),
                                    [&key](const char* known) { return key == QLatin1String(known); });
    return static_cast<std::size_t>(found - DEFAULT_PROVIDER_ORDER.begin());
}

} // namespace

// Goes through register_adapter, so a null adapter, an empty key or a duplicate makes construction
// throw.
ProviderRegistry::ProviderRegistry(std::vector<std::shared_ptr<const ProviderAdapter>> adapters) {
    for (auto& adapter : adapters) register_adapter(std::move(adapter));
}

void ProviderRegistry::register_adapter(std::shared_ptr<const ProviderAdapter> adapter) {
    const QString key = adapter ? normalize_provider_key(adapter->provider_key()) : QString();
    if (key.isEmpty()) throw std::invalid_argument("Provider adapters require a non-empty provider key.");
    // Keys are compared after normalisation, so two spellings that normalise alike count as
    // duplicates. The scan is linear because the vector also preserves the registration order.
    for (const auto& [known, _] : adapters_) {
        if (known == key) {
            throw std::invalid_argument("Provider adapter is already registered: " + key.toStdString());
        }
    }
    adapters_.emplace_back(key, std::move(adapter));
}

std::shared_ptr<const ProviderAdapter> ProviderRegistry::adapter_for(const QString& provider_key) const {
    const QString key = normalize_provider_key(provider_key);
    for (const auto& [known, adapter] : adapters_) {
        if (known == key) return adapter;
    }
    // The message quotes the key as the caller wrote it, not the normalised form.
    unsupported(provider_key);
}

std::unique_ptr<RemoteProviderClient> ProviderRegistry::client_for_location(
    const StorageLocation& location, bool write_access, std::shared_ptr<VendorRequestBudget> request_budget) const {
    if (location.is_local()) {
        throw StorageError(QStringLiteral("Local locations do not have a remote storage client."),
                           {.code = QString::fromLatin1(STORAGE_PROVIDER_LOCAL)});
    }
    // The shared pointer returned here lives until the end of the statement, so the adapter stays
    // alive while it builds the client.
    return adapter_for(location.provider())
        ->client({.write_access = write_access, .location = location, .request_budget = std::move(request_budget)});
}

QStringList ProviderRegistry::provider_keys() const {
    QStringList keys;
    for (const auto& [key, _] : adapters_) keys.append(key);
    return keys;
}

// Default for providers that do not override it: no page is offered.
std::optional<QUrl> ProviderAdapter::web_page(const CloudFileRef&) const {
    return std::nullopt;
}

void set_default_provider_adapters(ProviderAdapterFactory factory) {
    auto& state = default_state();
    std::lock_guard lock(state.mutex);
    // A factory stored after the build would never run, so the late call fails loudly.
    if (state.built) throw std::logic_error("The default provider registry is already built.");
    // Replaces an earlier main factory, whereas add_default_provider_adapters appends to a list.
    state.factory = std::move(factory);
}

void add_default_provider_adapters(ProviderAdapterFactory factory) {
    auto& state = default_state();
    std::lock_guard lock(state.mutex);
    if (state.built) throw std::logic_error("The default provider registry is already built.");
    state.added.push_back(std::move(factory));
}

const ProviderRegistry& default_provider_registry() {
    // Never destroyed, like the budgets its clients share.
    static const ProviderRegistry* const registry = [] {
        auto& state = default_state();
        ProviderAdapterFactory factory;
        std::vector<ProviderAdapterFactory> added;
        {
            std::lock_guard lock(state.mutex);
            // Set before the factories run, and the lock is released first. A factory that tries
            // to register another one therefore gets the logic_error rather than a deadlock.
            state.built = true;
            // Copied, not moved: if a factory or a registration throws, the static stays
            // uninitialised, and the next call runs the same factories again.
            factory = state.factory;
            added = state.added;
        }
        // Factories run while the static is being initialised, so they must not ask for the
        // default registry themselves.
        auto adapters = factory ? factory() : std::vector<std::shared_ptr<const ProviderAdapter>>{};
        for (const auto& more : added) {
            // Calling an empty std::function would throw, so empty ones are skipped.
            if (!more) continue;
            for (auto& adapter : more()) adapters.push_back(std::move(adapter));
        }
        // Stability keeps adapters of equal rank in registration order. Keys registered as
        // dropbox, other, google_drive rank 1, 2, 0 and come out as google_drive, dropbox, other.
        std::stable_sort(adapters.begin(), adapters.end(),
                         [](const auto& a, const auto& b) { return default_rank(a) < default_rank(b); });
        return new ProviderRegistry(std::move(adapters));
    }();
    return *registry;
}

std::shared_ptr<const ProviderAdapter> sync_provider_adapter(const QString& provider_key) {
    return default_provider_registry().adapter_for(provider_key);
}

std::unique_ptr<RemoteProviderClient> remote_storage_client(const QString& provider, bool write_access,
                                                            const ProviderRegistry* registry) {
    const ProviderRegistry& chosen = registry ? *registry : default_provider_registry();
    return chosen.adapter_for(provider)->client({.write_access = write_access});
}

std::unique_ptr<RemoteProviderClient> client_for_location(const StorageLocation& location, bool write_access,
                                                          const ProviderRegistry* registry) {
    const ProviderRegistry& chosen = registry ? *registry : default_provider_registry();
    return chosen.client_for_location(location, write_access);
}

RemoteTreeResult collect_remote_files(const StorageLocation& location, const CollectOptions& options,
                                      const ProviderRegistry* registry) {
    // Checked before a registry is chosen, so a local location never triggers the default build.
    // The error code differs from the one client_for_location gives for the same case.
    if (location.is_local()) unsupported(location.provider());
    const ProviderRegistry& chosen = registry ? *registry : default_provider_registry();
    return chosen.adapter_for(location.provider())->collect_files(location, options);
}

} // namespace quillmere::storage
