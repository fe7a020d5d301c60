/*
 * Keeps a modal dialog open while a task works on its own thread. run_busy_task builds both,
 * starts the task and stays in the dialog's event loop until the thread's finished signal reaches
 * finish(), which closes the dialog. Cancel, Escape and the close button all end in
 * request_cancel(), which leaves the dialog open; the outcome is read after the thread has been
 * waited for.
 */
#include "shell/ui/busy_task_dialog.h"

#include "shell/core/slot_guard.h"
#include "shell/ui/plain_label.h"
#include "shell/ui/progress_widgets.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace quillmere::shell {

BusyTaskDialog::BusyTaskDialog(QWidget* owner, const BusyTaskOptions& options, BackgroundTask* task)
    : MacOSFramedDialog(owner), task_(task), cancellable_(options.cancellable) {
    setObjectName(QStringLiteral("busyTaskDialog"));
    setWindowTitle(options.window_title);
    setMinimumWidth(options.width);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(14);
    layout->addWidget(dialog_title_label(options.title));
    detail_ = plain_label(options.detail, {.object_name = QStringLiteral("mutedLabel"), .word_wrap = true});
    detail_->setAlignment(Qt::AlignCenter);
    layout->addWidget(detail_);
    auto* bar = new RoundedProgressBar(this);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    layout->addWidget(bar);
    if (cancellable_) {
        // The row's button rejects, which asks the task to stop.
        layout->addLayout(build_dialog_actions(this, {DialogAction{.label = QStringLiteral("Cancel"),
                                                                   .result = QStringLiteral("reject")}}));
        cancel_ = findChild<QPushButton*>(QStringLiteral("secondaryButton"));
    }
    // With the dialog as context, finish() runs on the GUI thread and the connection goes away
    // with the dialog. It is made before run_busy_task starts the task, so even a very short task
    // is noticed.
    connect(task_, &QThread::finished, this, guarded_slot([this] { finish(); }));
}

// QDialog::reject() is deliberately not called, as it would close the dialog while the task still
// runs.
void BusyTaskDialog::reject() {
    run_guarded([this] { request_cancel(); });
}

void BusyTaskDialog::closeEvent(QCloseEvent* event) {
    if (ended_) {
        event->accept();
        return;
    }
    event->ignore();
    run_guarded([this] { request_cancel(); });
}

void BusyTaskDialog::request_cancel() {
    if (!cancellable_ || ended_ || cancel_requested_) return;
    cancel_requested_ = true;
    task_->cancel();
    detail_->setText(QStringLiteral("Canceling..."));
    if (cancel_ != nullptr) cancel_->setEnabled(false);
}

void BusyTaskDialog::finish() {
    if (ended_) return;
    // Set before accept(), so that closeEvent lets a close through from here on.
    ended_ = true;
    accept();
}

TaskOutcome run_busy_task(QWidget* owner, const BusyTaskOptions& options, BackgroundTask::Body body) {
    BackgroundTask task(std::move(body));
    QPointer<BusyTaskDialog> dialog = new BusyTaskDialog(owner, options, &task);
    if (options.dialog_opened) options.dialog_opened(dialog.data());
    task.start();
    dialog->exec();
    if (dialog) {
        delete dialog.data();
    } else {
        task.cancel();
    }
    // The finished signal can arrive shortly before the thread is really gone, and destroying a
    // running QThread is fatal, so both paths wait here.
    task.wait();
    if (const std::optional<TaskOutcome>& outcome = task.outcome()) return *outcome;
    return {.end = TaskEnd::failed,
            .error = std::make_exception_ptr(std::logic_error("the background task ended without an outcome"))};
}

} // namespace quillmere::shell
