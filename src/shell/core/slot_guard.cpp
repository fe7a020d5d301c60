/*
 * Keeps one process-wide handler for exceptions caught in slots and passes each reported exception
 * to it, or to standard error when no handler is installed or the handler itself throws.
 */
#include "shell/core/slot_guard.h"

#include "base/error.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace quillmere::shell {
namespace {

std::mutex handler_mutex;
SlotExceptionHandler& installed_handler() {
    static SlotExceptionHandler handler;
    return handler;
}

void write_to_stderr(std::exception_ptr error) noexcept {
    try {
        const std::string text = "Unhandled exception in a slot\n" + format_traceback(error) + "\n";
        std::fputs(text.c_str(), stderr);
    } catch (...) {
        std::fputs("Unhandled exception in a slot\n", stderr);
    }
}

} // namespace

void set_slot_exception_handler(SlotExceptionHandler handler) {
    std::lock_guard lock(handler_mutex);
    installed_handler() = std::move(handler);
}

void report_slot_exception(std::exception_ptr error) noexcept {
    // The handler is copied under the lock and called after the lock is gone, so a handler that
    // installs another one does not deadlock on handler_mutex.
    SlotExceptionHandler handler;
    try {
        std::lock_guard lock(handler_mutex);
        handler = installed_handler();
    } catch (...) {
        // Copying the handler could not allocate: standard error is all that is left.
    }
    if (!handler) {
        write_to_stderr(error);
        return;
    }
    try {
        handler(error);
    } catch (...) {
        write_to_stderr(error);
    }
}

} // namespace quillmere::shell
