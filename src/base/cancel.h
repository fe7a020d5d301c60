#pragma once

#include <functional>
#include <utility>

namespace quillmere {

// A cancel check: returns true when the operation is to stop. An empty function never cancels.
using ShouldCancel = std::function<bool()>;

inline bool cancel_requested(const ShouldCancel& should_cancel) {
    return should_cancel && should_cancel();
}

namespace base {

// Throws the engine's own cancelled type, made from `args`, when the check asks to stop:
//   base::raise_if_cancelled<SyncCancelled>(should_cancel, QStringLiteral("Operation canceled by user."));
//   base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
// The arguments are only used when it throws.
template <class Canceled, class... Args>
void raise_if_cancelled(const ShouldCancel& should_cancel, Args&&... args) {
    if (cancel_requested(should_cancel)) throw Canceled(std::forward<Args>(args)...);
}

// The same for an engine that records the stop before leaving (a log line): `before_throw` runs only when
// it throws, right before.
template <class Canceled, class BeforeThrow, class... Args>
void raise_if_canceled_after(const ShouldCancel& should_cancel, BeforeThrow&& before_throw, Args&&... args) {
    if (!cancel_requested(should_cancel)) return;
    std::forward<BeforeThrow>(before_throw)();
    throw Canceled(std::forward<Args>(args)...);
}

} // namespace base

} // namespace quillmere
