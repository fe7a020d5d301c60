// The window's own tasks: what each holds while it runs, how it shows, and leaving while work runs.

#include "photo_archive/ui/photo_archive_window.h"

#include "shell/core/slot_guard.h"
#include "shell/ui/progress_widgets.h"
#include "shell/ui/text_downloads.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>

#include <algorithm>

namespace quillmere::photo_archive {
namespace {

template <class Worker>
bool running(const QPointer<Worker>& worker) {
    // A QPointer turns null when its object is deleted, so a worker already destroyed counts as
    // not running.
    return worker && !worker->isFinished();
}

} // namespace

bool PhotoArchiveWindow::flow_running() const {
    return role_running(shell::WorkKind::preview) || role_running(shell::WorkKind::archive);
}

bool PhotoArchiveWindow::plan_work_running() const {
    // task_ holds tasks with the window or actions lock. Saving a report or opening a file is kept
    // in other pointers and doesn't count as plan work.
    return flow_running() || running(task_);
}

// False means the person chose to stay, and then nothing has been canceled or marked. The tasks
// are asked to stop but not waited for; leaving_ keeps later callbacks from starting new work.
bool PhotoArchiveWindow::leave_after_work() {
    // A preview or archive stops only with the person's consent to its own question.
    if (flow_running() && !cancel_archive()) return false;
    for (const QPointer<PhotoArchiveTask>& task : leave_stoppable_tasks_) {
        if (task) task->cancel();
    }
    leaving_ = true;
    return true;
}

void PhotoArchiveWindow::start_task(const TaskSpec& spec, PhotoArchiveTask::Body body,
                                    std::function<void(TaskEnd)> on_end) {
    auto* task = new PhotoArchiveTask(spec.name, std::move(body), options_.environment);
    // The look is captured here, before take_task_lock overwrites the texts and the bar. On the
    // end, the lock is released and the old look restored before on_end runs; the other way round,
    // the restore would wipe out the result on_end has just shown.
    auto end = [this, spec, look = progress_look(), on_end = std::move(on_end)](TaskEnd how) {
        release_task_lock(spec, look);
        on_end(how);
    };
    connect(task, &PhotoArchiveTask::succeeded, this, shell::guarded_slot([end] { end(TaskEnd::succeeded); }));
    connect(task, &PhotoArchiveTask::canceled, this, shell::guarded_slot([end] { end(TaskEnd::canceled); }));
    connect(task, &PhotoArchiveTask::failed, this, shell::guarded_slot([end] { end(TaskEnd::failed); }));
    // Finished tasks are dropped whenever a new one starts, which keeps the list from growing for
    // as long as the window is open.
    std::erase_if(leave_stoppable_tasks_, [](const QPointer<PhotoArchiveTask>& t) { return !running(t); });
    if (spec.stops_on_leave) leave_stoppable_tasks_.push_back(task);
    // Taken before the worker starts, so the controls are already held when the work begins.
    take_task_lock(spec, task);
    run_worker(task, {.kind = shell::WorkKind::window_task});
}

void PhotoArchiveWindow::take_task_lock(const TaskSpec& spec, PhotoArchiveTask* task) {
    switch (spec.lock) {
    case TaskLock::window:
        task_ = task;
        // Disabling the containers keeps each control's own state for when they come back.
        if (window_locks_++ == 0) {
            form_group()->setEnabled(false);
            preview_tabs_->setEnabled(false);
        }
        update_download_buttons();
        status_->setText(spec.detail);
        operation_progress()->set_busy(spec.title, spec.detail);
        break;
    case TaskLock::actions:
        task_ = task;
        set_state(PhotoArchiveWindowState::tidying);
        operation_progress()->set_busy(spec.title, spec.detail);
        break;
    case TaskLock::downloads:
        report_task_ = task;
        update_download_buttons();
        set_status(spec.detail);
        break;
    case TaskLock::files:
        open_task_ = task;
        files_page_->setEnabled(false);
        set_status(spec.detail);
        break;
    }
}

void PhotoArchiveWindow::release_task_lock(const TaskSpec& spec, const ProgressLook& look) {
    switch (spec.lock) {
    case TaskLock::window:
        task_ = nullptr;
        // Window locks are counted because tasks can overlap. With two, the count goes 1, 2, 1, 0:
        // the first disables the containers and the last one to end enables them.
        if (--window_locks_ == 0) {
            form_group()->setEnabled(true);
            preview_tabs_->setEnabled(true);
        }
        update_download_buttons();
        show_progress_look(look);
        break;
    case TaskLock::actions:
        // The tidying state set on taking this lock is not undone here; the task's on_end has to
        // choose the next state, as finish_stopped_cleanup does.
        task_ = nullptr;
        show_progress_look(look);
        break;
    case TaskLock::downloads:
    case TaskLock::files:
        if (spec.lock == TaskLock::downloads) {
            report_task_ = nullptr;
            update_download_buttons();
        } else {
            open_task_ = nullptr;
            files_page_->setEnabled(true);
        }
        // Cleared only if it is still this task's text, so a newer message from elsewhere stays
        // visible.
        if (statusBar()->currentMessage() == spec.detail) statusBar()->clearMessage();
        break;
    }
}

PhotoArchiveWindow::ProgressLook PhotoArchiveWindow::progress_look() const {
    const shell::OperationProgress* progress = operation_progress();
    const QProgressBar* bar = progress->progress();
    return {.status = status_->text(),
            .label = progress->label()->text(),
            .detail = progress->detail()->text(),
            .format = bar->format(),
            .minimum = bar->minimum(),
            .maximum = bar->maximum(),
            .value = bar->value(),
            .text_visible = bar->isTextVisible()};
}

void PhotoArchiveWindow::show_progress_look(const ProgressLook& look) {
    shell::OperationProgress* progress = operation_progress();
    status_->setText(look.status);
    progress->label()->setText(look.label);
    progress->detail()->setText(look.detail);
    shell::RoundedProgressBar* bar = progress->progress();
    // The range goes before the value, because QProgressBar ignores a value outside its current
    // range: restoring 40 of 100 while the range is still 0 to 10 would lose the 40.
    bar->setRange(look.minimum, look.maximum);
    bar->setValue(look.value);
    bar->setFormat(look.format);
    bar->setTextVisible(look.text_visible);
}

// Reads window_locks_ and report_task_, so both must be updated before the call. A running report
// blocks just its own button; a window lock blocks both.
void PhotoArchiveWindow::update_download_buttons() {
    const bool locked = window_locks_ > 0;
    if (QPushButton* log = downloads()->download_activity_log_button()) log->setEnabled(!locked);
    if (QPushButton* report = downloads()->download_archive_report_button()) report->setEnabled(!locked && !report_task_);
}

} // namespace quillmere::photo_archive
