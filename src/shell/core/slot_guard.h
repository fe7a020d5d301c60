#pragma once

// Qt does not support an exception unwinding through its event code, so every slot, timer
// callback and event handler goes through guarded_slot or run_guarded: what it throws is
// handed to the top-level logging (the handler set_worker_exception_handler installs) and the
// event loop goes on.

#include "shell/core/interruptible_worker.h"

#include <exception>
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

namespace detail {

// The slot takes exactly the function's parameters: a variadic slot would also be handed a
// private signal's tag, which Qt passes as a null reference.
template <class Signature>
struct GuardedSlot;

template <class C, class R, class... Args>
struct GuardedSlot<R (C::*)(Args...) const> {
    template <class F>
    static auto wrap(F function) {
        return [function = std::move(function)](Args... args) noexcept {
            run_guarded([&] { function(std::forward<Args>(args)...); });
        };
    }
};

template <class C, class R, class... Args>
struct GuardedSlot<R (C::*)(Args...)> {
    template <class F>
    static auto wrap(F function) {
        return [function = std::move(function)](Args... args) mutable noexcept {
            run_guarded([&] { function(std::forward<Args>(args)...); });
        };
    }
};

} // namespace detail

// A slot with the function's parameters whose exceptions go to report_unexpected_exception.
// For a lambda or a std::function.
template <class F>
auto guarded_slot(F function) {
    return detail::GuardedSlot<decltype(&F::operator())>::wrap(std::move(function));
}

} // namespace quillmere::shell
