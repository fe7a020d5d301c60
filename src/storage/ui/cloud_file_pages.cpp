/*
 * Finds the web page of a cloud file by normalizing the provider key, checking that the registry
 * has it and asking that provider's adapter.
 */
#include "storage/ui/cloud_file_pages.h"

#include "storage/dropbox/adapter.h"
#include "storage/google_drive/adapter.h"

#include <memory>

namespace quillmere::storage::ui {

const ProviderRegistry& cloud_page_registry() {
    // Never destroyed; adapters hold no state, so threads share it without a lock.
    static const ProviderRegistry* const registry = new ProviderRegistry(
        {dropbox::dropbox_sync_adapter(), std::make_shared<const google_drive::GoogleDriveSyncAdapter>()});
    return *registry;
}

std::optional<QUrl> cloud_file_web_page(const QString& provider_key, const CloudFileRef& file,
                                        const ProviderRegistry& registry) {
    const QString key = normalize_provider_key(provider_key);
    // The key is checked before adapter_for, so a blank or unregistered provider gives no page and
    // never reaches the lookup.
    if (key.isEmpty() || !registry.provider_keys().contains(key)) return std::nullopt;
    return registry.adapter_for(key)->web_page(file);
}

} // namespace quillmere::storage::ui
