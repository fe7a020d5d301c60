#include "app/exception_logging.h"

#include "base/error.h"
#include "shell/core/interruptible_worker.h"
#include "shell/core/slot_guard.h"
#include "shell/observability/app_log.h"

#include <QString>

#include <cstdio>
#include <mutex>
#include <optional>

namespace quillmere::app {
namespace {

const QString CONTEXT = QStringLiteral("Unhandled exception reached top-level handler");

std::mutex state_mutex;
std::optional<std::filesystem::path> installed_root;
std::terminate_handler previous_terminate = nullptr;

std::optional<std::filesystem::path> logging_root() {
    std::lock_guard lock(state_mutex);
    return installed_root;
}

// Standing in for the default handler: the traceback on standard error.
void write_to_stderr(std::exception_ptr error) noexcept {
    try {
        const std::string text = error ? format_traceback(error) : std::string("Unhandled exception without an exception object");
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    } catch (...) {
    }
}

[[noreturn]] void log_then_terminate() {
    handle_top_level_exception(std::current_exception());
    if (previous_terminate != nullptr) previous_terminate();
    std::abort();
}

} // namespace

void install_exception_logging(const std::filesystem::path& observability_root) {
    {
        std::lock_guard lock(state_mutex);
        const bool first = !installed_root.has_value();
        installed_root = observability_root;
        if (first) previous_terminate = std::set_terminate(&log_then_terminate);
    }
    // What a worker's body or a guarded slot caught comes here too, not only to standard error.
    shell::set_worker_exception_handler(&handle_top_level_exception);
}

bool exception_logging_installed() {
    return logging_root().has_value();
}

void handle_top_level_exception(std::exception_ptr error) noexcept {
    if (const std::optional<std::filesystem::path> root = logging_root()) {
        try {
            if (!error) {
                observability::append_app_log_line(*root, QStringLiteral("app"),
                                                   CONTEXT + QStringLiteral(" with no exception object"));
            } else {
                observability::append_app_log_line(*root, QStringLiteral("app"), CONTEXT);
                observability::append_error_log_exception(*root, QStringLiteral("app"), error,
                                                          CONTEXT + QStringLiteral("."));
            }
        } catch (...) {
            // The data folder may be the very thing that failed; standard error still gets it.
        }
    }
    write_to_stderr(error);
}

} // namespace quillmere::app
