#pragma once

// The base of a tool's workers: its log component and places, log calls that never throw, the store call
// whose failure must not change the outcome, and the rule that a worker sends exactly one outcome, whatever
// its body does.

#include "shell/core/interruptible_worker.h"
#include "shell/core/worker_places.h"

#include <QString>

#include <exception>
#include <functional>

namespace quillmere::shell {

class ToolWorker : public InterruptibleWorker {
    Q_OBJECT

public:
    // component: the tag of the worker's lines in app.log and error.log ("folder_sync.worker").
    ToolWorker(QString component, WorkerPlaces places, QObject* parent = nullptr);

    const QString& component() const noexcept { return component_; }
    const WorkerPlaces& places() const noexcept { return places_; }

protected:
    // The work; it sends its outcome through finish().
    virtual void run_body() = 0;
    // Sends the outcome, through finish(), of an error the body let escape before sending one; a null error
    // means the body returned without an outcome.
    virtual void finish_unreported(std::exception_ptr error) noexcept = 0;

    // Runs send, which emits the outcome's signal, unless an outcome was sent; true when it ran. A send that
    // throws still counts: a second outcome would be worse than a lost one.
    bool finish(const std::function<void()>& send) noexcept;

    // One line of app.log; a log that cannot be written loses the line (a note goes to standard error).
    void log_line(const QString& message) const noexcept;
    // The error and its trace in error.log (with its summary in app.log), under context.
    void log_exception(std::exception_ptr error, const QString& context) const noexcept;
    // Runs a store call whose failure must not change the outcome; the failure goes to error.log under context.
    void store_quietly(const std::function<void()>& call, const QString& context) const noexcept;

private:
    void work() final;

    QString component_;
    WorkerPlaces places_;
    bool outcome_sent_ = false;  // the worker's thread only
};

} // namespace quillmere::shell
