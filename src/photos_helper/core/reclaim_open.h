#pragma once

#include "photos_helper/library/photo_library.h"
#include "photos_helper/protocol/helper_protocol.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::photos_helper {

// Moves all named assets to Recently Deleted in one library change, or none when one is missing.
Response reclaim(PhotoLibrary& library, const Request& request);

// Shows the asset inside the library's main album of the Photos application.
Response open_asset(PhotoLibrary& library, const Request& request);

// The first non-empty piece of a local identifier split at "/"; absent when there is none.
std::optional<std::string> identifier_part(std::string_view local_identifier);

// "photos:albums?albumUuid=<album part>&assetUuid=<asset part>", nothing escaped.
std::string photos_link(std::string_view album_part, std::string_view asset_part);

} // namespace quillmere::photos_helper
