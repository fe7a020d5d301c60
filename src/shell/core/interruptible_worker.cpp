/*
 * Carries cancel requests into worker threads and sends exceptions that escape them to one
 * process-wide handler. run() wraps work(), and report() calls the installed handler, or writes to
 * standard error when there is none or it throws.
 */
#include "shell/core/interruptible_worker.h"

#include "base/error.h"

#include <cstdio>
#include <mutex>

namespace quillmere::shell {
namespace {

std::mutex handler_mutex;
WorkerExceptionHandler& installed_handler() {
    static WorkerExceptionHandler handler;
    return handler;
}

void write_to_stderr(std::exception_ptr error) noexcept {
    try {
        const std::string text = "Unhandled exception\n" + format_traceback(error) + "\n";
        std::fputs(text.c_str(), stderr);
    } catch (...) {
        // A fixed text needs no formatting that could throw again; an exception leaving this
        // noexcept function would end the process.
        std::fputs("Unhandled exception\n", stderr);
    }
}

void report(std::exception_ptr error) noexcept {
    WorkerExceptionHandler handler;
    {
        // The handler is copied under the lock and called outside it, so it can install another
        // handler without a deadlock.
        std::lock_guard lock(handler_mutex);
        handler = installed_handler();
    }
    if (!handler) {
        write_to_stderr(error);
        return;
    }
    try {
        handler(error);
    } catch (...) {
        // The logging itself failed (a full disk, say): standard error is all that is left.
        write_to_stderr(error);
    }
}

} // namespace

void set_worker_exception_handler(WorkerExceptionHandler handler) {
    std::lock_guard lock(handler_mutex);
    installed_handler() = std::move(handler);
}

void report_unexpected_exception(std::exception_ptr error) noexcept {
    report(error);
}

void InterruptibleWorker::cancel() {
    // QThread ignores the request unless the thread runs, and start() clears it.
    requestInterruption();
}

bool InterruptibleWorker::should_cancel() const {
    return isInterruptionRequested();
}

// The check holds a bare pointer and must not outlive the worker.
ShouldCancel InterruptibleWorker::cancel_check() const {
    return [this] { return should_cancel(); };
}

void InterruptibleWorker::run() {
    try {
        work();
    } catch (...) {
        report(std::current_exception());
    }
}

} // namespace quillmere::shell
