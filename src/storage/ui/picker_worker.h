#pragma once

// The thread a cloud folder picker talks to its provider on. Building the client reads the secret store and
// a sign-in may wait minutes for the browser, so the client is made, used and dropped on this thread alone:
// the opening job builds it and signs in, later jobs (listings, new folders, the chosen location) run in the
// order posted, and each job's reply runs on the GUI thread.

#include "base/cancel.h"
#include "shell/core/interruptible_worker.h"

#include <QMetaType>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace quillmere::storage::ui {

// What a job hands back to the GUI thread. Running it never throws: a reply that fails is logged.
struct PickerReply {
    std::function<void()> run_on_gui;

    void run() const noexcept;
};

class PickerWorker final : public shell::InterruptibleWorker {
    Q_OBJECT

public:
    // Runs on the worker's thread with its cancel check and must not throw; picker_job builds one that catches.
    using Job = std::function<PickerReply(const ShouldCancel& should_cancel)>;

    // `opening` runs first; the thread then serves posted jobs until cancel().
    explicit PickerWorker(Job opening, QObject* parent = nullptr);

    // GUI thread. Jobs posted after cancel() never run.
    void post(Job job);

Q_SIGNALS:
    void replied(const quillmere::storage::ui::PickerReply& reply);

protected:
    void work() override;

private:
    Job opening_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
};

// A job whose work runs on the worker thread and whose result (or error) goes to a GUI function.
template <class Result>
PickerWorker::Job picker_job(std::function<Result(const ShouldCancel&)> work, std::function<void(Result)> on_result,
                             std::function<void(std::exception_ptr)> on_error) {
    return [work = std::move(work), on_result = std::move(on_result),
            on_error = std::move(on_error)](const ShouldCancel& should_cancel) -> PickerReply {
        try {
            auto result = std::make_shared<Result>(work(should_cancel));
            return PickerReply{[on_result, result] { on_result(std::move(*result)); }};
        } catch (...) {
            return PickerReply{[on_error, error = std::current_exception()] { on_error(error); }};
        }
    };
}

// Stops a picker's worker when its dialog closes: nothing when there is none or it has ended; otherwise asks it
// to stop and waits up to `wait_ms`. One still running then (a sign-in waiting for the browser) is kept in
// the process-wide set until its thread ends, then deleted. GUI thread.
void cancel_load_worker(QPointer<PickerWorker>& worker, int wait_ms = 1000);

// Workers kept running after their picker closed. GUI thread.
int surviving_picker_workers();

} // namespace quillmere::storage::ui

Q_DECLARE_METATYPE(quillmere::storage::ui::PickerReply)
