#pragma once

#include "photos_helper/library/photo_library.h"
#include "photos_helper/protocol/helper_protocol.h"

namespace quillmere::photos_helper {

// Copies the asset's first resource of the requested type into `destination` and reports its SHA-256 and
// byte count. Named with an underscore because `export` is a keyword.
Response export_(PhotoLibrary& library, const Request& request);

// Counts the bytes of the asset's first resource of the requested type by reading all of it.
Response estimate(PhotoLibrary& library, const Request& request);

} // namespace quillmere::photos_helper
