#pragma once

// Qt does not support an exception unwinding through its event code, so every slot, timer
// callback and hook that a window connects goes through guarded_slot: what it throws is
// handed to the top-level logging and the event loop goes on.

#include "shell/core/interruptible_worker.h"

#include <exception>
#include <type_traits>
#include <utility>

namespace quillmere::shell {

// Runs the function; what it throws goes to report_unexpected_exception. False when it threw.
template <class F>
bool run_guarded(F&& function) noexcept {
    try {
        std::forward<F>(function)();
        return true;
    } catch (...) {
        report_unexpected_exception(std::current_exception());
        return false;
    }
}

// A slot that calls the function with the signal's arguments, or with none when it takes none.
template <class F>
auto guarded_slot(F function) {
    return [function = std::move(function)](auto&&... args) mutable noexcept {
        run_guarded([&] {
            if constexpr (std::is_invocable_v<F&, decltype(args)...>) {
                function(std::forward<decltype(args)>(args)...);
            } else {
                function();
            }
        });
    };
}

} // namespace quillmere::shell
