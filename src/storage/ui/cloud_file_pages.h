#pragma once

// The page a window opens for a cloud file, built by the file's provider adapter.

#include "storage/provider_registry.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace quillmere::storage::ui {

// The built-in providers with their default settings, as the application registers them.
const ProviderRegistry& cloud_page_registry();

// The https page of the file on its provider's hosts; none for a provider without pages or a file without a
// page that can be made safely.
std::optional<QUrl> cloud_file_web_page(const QString& provider_key, const CloudFileRef& file,
                                        const ProviderRegistry& registry = cloud_page_registry());

} // namespace quillmere::storage::ui
