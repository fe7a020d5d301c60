/*
 * Serves a picker's jobs one at a time on a worker thread and sends each result back as a reply.
 * work() emits the opening job's reply first, then takes jobs from the queue that post() fills
 * under the mutex, until cancellation. cancel_load_worker ends this: it deletes a worker whose
 * thread has stopped, or parks a slow one in the survivors set until it has.
 */
#include "storage/ui/picker_worker.h"

#include "base/error.h"

#include <QSet>

#include <chrono>
#include <cstdio>

namespace quillmere::storage::ui {
namespace {

// Touched on the GUI thread only.
QSet<PickerWorker*>& survivors() {
    static QSet<PickerWorker*> workers;
    return workers;
}

} // namespace

void PickerReply::run() const noexcept {
    if (!run_on_gui) return;
    try {
        run_on_gui();
    } catch (...) {
        // Building the text can itself throw, and an exception leaving this noexcept function
        // would end the process.
        try {
            const std::string text = "Cloud picker reply failed\n" + format_traceback(std::current_exception()) + "\n";
            std::fputs(text.c_str(), stderr);
        } catch (...) {
            std::fputs("Cloud picker reply failed\n", stderr);
        }
    }
}

PickerWorker::PickerWorker(Job opening, QObject* parent) : shell::InterruptibleWorker(parent), opening_(std::move(opening)) {
    // A queued signal can carry the reply between threads only once its type is registered.
    qRegisterMetaType<PickerReply>();
}

void PickerWorker::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void PickerWorker::work() {
    const ShouldCancel should_cancel = cancel_check();
    Q_EMIT replied(opening_(should_cancel));
    opening_ = {};
    while (!this->should_cancel()) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            // cancel() cannot wake the wait, so it wakes itself often enough to stop promptly.
            wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return !jobs_.empty(); });
            if (jobs_.empty()) continue;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Cancellation may have arrived during the wait: the job just taken is then dropped unrun.
        if (this->should_cancel()) break;
        Q_EMIT replied(job(should_cancel));
    }
}

void cancel_load_worker(QPointer<PickerWorker>& worker, int wait_ms) {
    PickerWorker* running = worker.data();
    worker.clear();
    if (running == nullptr) return;
    if (running->isFinished() || !running->isRunning()) {
        // A QThread must not be destroyed while its thread still runs; for one never started this
        // returns at once.
        running->wait();
        running->deleteLater();
        return;
    }
    running->cancel();
    if (running->wait(wait_ms)) {
        running->deleteLater();
        return;
    }
    survivors().insert(running);
    const auto release = [running] {
        survivors().remove(running);
        running->deleteLater();  // safe to ask twice
    };
    QObject::connect(running, &QThread::finished, running, release);
    // It may have ended between the wait and the connection.
    if (running->isFinished()) release();
}

int surviving_picker_workers() { return static_cast<int>(survivors().size()); }

} // namespace quillmere::storage::ui
