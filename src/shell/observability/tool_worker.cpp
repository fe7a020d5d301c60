/*
 * Runs a worker's body and guards its outcome: work() calls run_body(), finish() lets the first
 * send through and refuses later ones, and finish_unreported() steps in when the body sent
 * nothing. The log calls swallow their own failures, so catch blocks and noexcept code can use
 * them.
 */
#include "shell/observability/tool_worker.h"

#include "shell/observability/app_log.h"

#include <cstdio>

namespace quillmere::shell {
namespace {

void write_stderr(const QString& component, const char* what) noexcept {
    try {
        std::fprintf(stderr, "%s: could not write to the %s\n", component.toUtf8().constData(), what);
    } catch (...) {
        // Building the full line can run out of memory; this fallback allocates nothing.
        std::fputs(what, stderr);
    }
}

} // namespace

ToolWorker::ToolWorker(QString component, WorkerPlaces places, QObject* parent)
    : InterruptibleWorker(parent), component_(std::move(component)), places_(std::move(places)) {}

void ToolWorker::work() {
    try {
        run_body();
    } catch (...) {
        // An error that escapes after the outcome was sent is dropped here.
        if (!outcome_sent_) finish_unreported(std::current_exception());
    }
    if (!outcome_sent_) finish_unreported(nullptr);
}

bool ToolWorker::finish(const std::function<void()>& send) noexcept {
    if (outcome_sent_) return false;
    // Set before send runs, so a send that throws, or calls finish() again, cannot lead to a
    // second outcome.
    outcome_sent_ = true;
    try {
        send();
    } catch (...) {
        // Emitting copies the outcome into queued events; only a failed allocation gets here.
    }
    return true;
}

void ToolWorker::log_line(const QString& message) const noexcept {
    try {
        observability::append_app_log_line(places_.resolved_observability_root(), component_, message);
    } catch (...) {
        write_stderr(component_, "application log");
    }
}

void ToolWorker::log_exception(std::exception_ptr error, const QString& context) const noexcept {
    try {
        observability::append_error_log_exception(places_.resolved_observability_root(), component_, error, context);
    } catch (...) {
        write_stderr(component_, "error log");
    }
}

void ToolWorker::store_quietly(const std::function<void()>& call, const QString& context) const noexcept {
    try {
        call();
    } catch (...) {
        log_exception(std::current_exception(), context);
    }
}

} // namespace quillmere::shell
