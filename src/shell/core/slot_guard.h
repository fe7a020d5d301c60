#pragma once

// Qt does not support an exception unwinding through its event code, so every slot, timer
// callback and event handler catches at its own edge and hands the exception on from there.

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace quillmere::shell {

// Receives an exception that a slot caught. Start-up points it at the top-level exception
// logging; an empty handler restores the default, the traceback on standard error.
// Safe to call from any thread.
using SlotExceptionHandler = std::function<void(std::exception_ptr error)>;
void set_slot_exception_handler(SlotExceptionHandler handler);

// Hands the exception to the installed handler; standard error gets it when there is none or
// the handler itself fails.
void report_slot_exception(std::exception_ptr error) noexcept;

// A slot that runs body with the signal's arguments (or none, when body takes none) and lets
// nothing it throws out.
template <class Body>
auto guarded_slot(Body body) {
    // Constrained, so that Qt's count of the arguments a slot takes sees the body's.
    return [body = std::move(body)](auto&&... args) mutable noexcept
        requires(std::is_invocable_v<Body&, decltype(args)...> || std::is_invocable_v<Body&>)
    {
        try {
            if constexpr (std::is_invocable_v<Body&, decltype(args)...>) {
                std::invoke(body, std::forward<decltype(args)>(args)...);
            } else {
                std::invoke(body);
            }
        } catch (...) {
            report_slot_exception(std::current_exception());
        }
    };
}

} // namespace quillmere::shell
