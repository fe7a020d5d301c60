#pragma once

#include <functional>

namespace quillmere {

// A cancel check: returns true when the operation is to stop. An empty function never cancels.
using ShouldCancel = std::function<bool()>;

inline bool cancel_requested(const ShouldCancel& should_cancel) {
    return should_cancel && should_cancel();
}

} // namespace quillmere
