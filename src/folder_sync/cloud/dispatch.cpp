/*
 * Checks both locations of a job against the provider registry, then hands the job unchanged to
 * the cloud preview or the cloud sync. The two entry points share one check and run it first, so
 * an unsupported job throws before either cloud function is entered.
 */
#include "folder_sync/cloud/dispatch.h"

#include "storage/provider_registry.h"
#include "errors/storage_error.h"

namespace quillmere::folder_sync {

namespace {

// True when at least one side is a cloud folder and every cloud side has a registered provider.
bool has_supported_cloud_side(const SyncConfig& config, const storage::ProviderRegistry& registry) {
    const auto& fields = config.fields();
    int cloud_sides = 0;
    for (const auto* location : {&fields.source_location, &fields.target_location}) {
        // A missing side is passed over like a local one, so a job with a registered cloud target
        // and no source passes this check.
        if (!location->has_value() || (*location)->is_local()) continue;
        ++cloud_sides;
        // Called only for its throw; the adapter itself is dropped. The registry's own error ends
        // here, and callers see storage_provider_unsupported instead.
        try {
            registry.adapter_for((*location)->provider());
        } catch (const storage::StorageError&) {
            return false;
        }
    }
    return cloud_sides > 0;
}

void require_supported_cloud_side(const SyncConfig& config, const cloud::ProviderAccess& access) {
    if (has_supported_cloud_side(config, access.providers())) return;
    throw storage::StorageError(QStringLiteral("No supported remote storage provider was selected."),
                                {.code = QString::fromLatin1(storage::STORAGE_PROVIDER_UNSUPPORTED)});
}

} // namespace

PreviewResult run_provider_preview(const SyncConfig& config, const ProviderPreviewOptions& options) {
    require_supported_cloud_side(config, options.providers);
    return cloud::run_provider_preview(config, options.should_cancel, options.progress, options.activity,
                                       options.providers);
}

int run_provider_sync(const SyncConfig& config, const ProviderSyncOptions& options) {
    require_supported_cloud_side(config, options.providers);
    return cloud::run_provider_sync(config, options);
}

} // namespace quillmere::folder_sync
