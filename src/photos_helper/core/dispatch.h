#pragma once

#include "photos_helper/library/photo_library.h"
#include "photos_helper/protocol/helper_protocol.h"

namespace quillmere::photos_helper {

// Whether a status lets a command through: authorized (3) or limited (4).
bool passes_gate(AuthorizationStatus status);

// Asks for read-write access and returns the status then; waits for the user's answer.
AuthorizationStatus authorize(PhotoLibrary& library);

// The reply to one decoded request: "authorize" itself, everything else behind the authorization gate,
// read afresh for every request. Never throws.
Response response(PhotoLibrary& library, const Request& request) noexcept;

} // namespace quillmere::photos_helper
