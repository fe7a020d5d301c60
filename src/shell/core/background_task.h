#pragma once

// One piece of work run once on a thread of its own, for work that must not run on the GUI thread
// but has no worker of its own (an export, a store write). It ends in exactly one outcome.

#include "shell/core/interruptible_worker.h"

#include <exception>
#include <functional>
#include <optional>

namespace quillmere::shell {

enum class TaskEnd { succeeded, failed, canceled };

struct TaskOutcome {
    TaskEnd end = TaskEnd::failed;
    std::exception_ptr error{};  // what the body threw, for a failure
};

class BackgroundTask final : public InterruptibleWorker {
    Q_OBJECT

public:
    // The body gets the task's cancel check. What it throws after a cancel was asked for counts as
    // cancelled (each engine throws its own cancelled type); anything else it throws is the failure.
    using Body = std::function<void(const ShouldCancel& should_cancel)>;

    explicit BackgroundTask(Body body, QObject* parent = nullptr);

    // Set once the body has returned or thrown: read it after finished() (or wait()).
    const std::optional<TaskOutcome>& outcome() const { return outcome_; }

protected:
    void work() override;

private:
    Body body_;
    std::optional<TaskOutcome> outcome_;
};

} // namespace quillmere::shell
