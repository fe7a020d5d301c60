/*
 * Runs the given body on the worker's thread and records how it ended; an empty body, or one that
 * returns normally after a cancel, counts as succeeded.
 */
#include "shell/core/background_task.h"

#include <utility>

namespace quillmere::shell {

BackgroundTask::BackgroundTask(Body body, QObject* parent) : InterruptibleWorker(parent), body_(std::move(body)) {}

void BackgroundTask::work() {
    try {
        if (body_) body_(cancel_check());
        outcome_ = TaskOutcome{.end = TaskEnd::succeeded};
    } catch (...) {
        outcome_ = should_cancel() ? TaskOutcome{.end = TaskEnd::canceled}
                                   : TaskOutcome{.end = TaskEnd::failed, .error = std::current_exception()};
    }
}

} // namespace quillmere::shell
