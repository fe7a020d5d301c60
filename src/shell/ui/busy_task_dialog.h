#pragma once

// Work that a window must wait for but that may not run on the GUI thread (an issue bundle's export):
// it runs on a BackgroundTask while a modal dialog shows it busy, so the window takes no input and the
// event loop keeps answering. GUI thread only.

#include "shell/core/background_task.h"
#include "shell/ui/dialogs.h"

#include <QString>

#include <functional>

class QCloseEvent;
class QLabel;
class QPushButton;

namespace quillmere::shell {

struct BusyTaskOptions {
    QString window_title;
    QString title;
    QString detail{};
    bool cancellable = true;  // a Cancel button; Escape and closing the dialog ask the same
    int width = 440;
    // Called with the dialog before it opens (tests find its buttons through it).
    std::function<void(QDialog*)> dialog_opened{};
};

// Stays open until its task has ended; a cancel only asks the task to stop.
class BusyTaskDialog final : public MacOSFramedDialog {
    Q_OBJECT

public:
    BusyTaskDialog(QWidget* owner, const BusyTaskOptions& options, BackgroundTask* task);

    QPushButton* cancel_button() const { return cancel_; }
    QLabel* detail_label() const { return detail_; }
    bool cancel_requested() const { return cancel_requested_; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void request_cancel();
    void finish();

    BackgroundTask* task_;
    bool cancellable_;
    QLabel* detail_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool cancel_requested_ = false;
    bool ended_ = false;
};

// Runs the body on a BackgroundTask behind a BusyTaskDialog over the owner and returns the task's one
// outcome once it has ended. Should the owner (and with it the dialog) go away first, the task is asked
// to stop and waited for, since the body may use what the caller holds.
TaskOutcome run_busy_task(QWidget* owner, const BusyTaskOptions& options, BackgroundTask::Body body);

} // namespace quillmere::shell
