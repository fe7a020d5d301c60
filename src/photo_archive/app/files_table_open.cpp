/*
 * Runs one open request through the Photos helper and turns each failure except cancellation into
 * a logged error and a short text for the person.
 */
#include "photo_archive/app/files_table_open.h"

#include "photo_archive/app/preview_failure.h"
#include "photo_archive/engine/photos_provider_client.h"

namespace quillmere::photo_archive {

std::optional<QString> open_preview_asset(const QString& asset_id, const HelperLookup& lookup,
                                          const std::filesystem::path& observability_root,
                                          const ShouldCancel& should_cancel) {
    // Asked to stop before the helper started: Photos must not show the item after all.
    base::raise_if_cancelled<PhotoKitProviderCanceled>(should_cancel, QStringLiteral("Opening in Photos canceled."));
    try {
        // Finding the helper happens inside the try, so a missing one ends as popup text too.
        MacOSPhotosProvider provider(locate_photos_helper(lookup));
        provider.open_asset(asset_id, should_cancel);
        return std::nullopt;
    } catch (const PhotoKitProviderCanceled&) {
        // Has to come before the catch-all, which would otherwise log a cancellation and show it
        // as a failure.
        throw;
    } catch (...) {
        // The detail goes to the log, while the returned text leaves out the item id.
        log_private_failure(observability_root, QStringLiteral("photo_archive.open"), std::current_exception(),
                            QStringLiteral("Photo archive could not open item ") + asset_id + QLatin1Char('.'));
        return QString::fromUtf8(kOpenPreviewItemFailed);
    }
}

} // namespace quillmere::photo_archive
