#pragma once

// Showing one item of the Files tab in the Photos app through a one-shot helper call. Waits for the helper:
// the window runs it on a worker.

#include "base/cancel.h"
#include "photo_archive/engine/helper_location.h"

#include <QString>

#include <filesystem>
#include <optional>

namespace quillmere::photo_archive {

inline constexpr const char* kOpenPreviewItemFailed = "Apple Photos could not open this preview item.";

// Empty when Photos showed the item; otherwise the text for the error popup, the full error (with the item id)
// having gone to error.log under `observability_root`. A helper that cannot be found or started is such an
// error too. Throws only PhotoKitProviderCanceled, when cancelled before the helper answered.
std::optional<QString> open_preview_asset(const QString& asset_id, const HelperLookup& lookup,
                                          const std::filesystem::path& observability_root,
                                          const ShouldCancel& should_cancel = {});

} // namespace quillmere::photo_archive
