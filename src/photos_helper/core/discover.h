#pragma once

#include "photos_helper/library/photo_library.h"
#include "photos_helper/protocol/helper_protocol.h"

#include <string_view>

namespace quillmere::photos_helper {

inline constexpr std::int64_t kDefaultPageLimit = 100;
inline constexpr std::int64_t kMaximumPageLimit = 500;

// One page of the eligible assets created before the cutoff, oldest first; never fails.
Response discover(PhotoLibrary& library, const Request& request);

// Whether discover lists resources of this PHAssetResourceType.
bool is_listed_resource_type(std::int64_t type);

// Type 4, or a RAW file extension (compared lower-cased).
bool is_raw_resource(std::int64_t type, std::string_view filename);

} // namespace quillmere::photos_helper
