#pragma once

// A small tool window on the frame, with a worker the test controls, scripted dialogs and the
// three kinds of tools' policies. Shared by the frame's tests, the hard-close probe and the gallery.

#include "shell/ui/tool_window_frame.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace quillmere::shell::testing {

// Runs until it is let go or, when it honours cancels, until it is asked to stop; reports
// exactly one outcome.
class GateWorker : public InterruptibleWorker {
    Q_OBJECT

public:
    std::atomic<bool> release{false};
    std::atomic<bool> honours_cancel{true};
    // Outlives the worker, which the frame deletes once its thread has ended.
    std::shared_ptr<std::atomic<bool>> saw_cancel = std::make_shared<std::atomic<bool>>(false);

Q_SIGNALS:
    void completed();
    void cancelled();

protected:
    void work() override {
        while (!release) {
            if (should_cancel()) {
                *saw_cancel = true;
                if (honours_cancel) {
                    Q_EMIT cancelled();
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Q_EMIT completed();
    }
};

// Answers the frame's modal dialogs from a script and remembers what was asked.
class ScriptedDialogs : public FrameDialogs {
public:
    std::deque<bool> confirm_answers;
    QString support_answer = QStringLiteral("dismiss");
    std::vector<ConfirmationDialogOptions> confirmations;
    std::vector<MessageDialogOptions> messages;
    int support_prompts = 0;
    int abouts = 0;

    bool confirm(QWidget*, const ConfirmationDialogOptions& options) override {
        confirmations.push_back(options);
        if (confirm_answers.empty()) return false;
        const bool answer = confirm_answers.front();
        confirm_answers.pop_front();
        return answer;
    }
    void message(QWidget*, const MessageDialogOptions& options) override { messages.push_back(options); }
    QString support_prompt(QWidget*, const std::function<void()>& open_support) override {
        ++support_prompts;
        if (support_answer == QLatin1StringView("support")) open_support();
        return support_answer;
    }
    void about(QWidget*) override { ++abouts; }
};

enum class ToolKind { folder_sync, duplicate_finder, photo_archive };

inline WorkerRole preview_role() {
    return {.kind = WorkKind::preview, .leave_note = QStringLiteral(" The current preview will be canceled.")};
}
inline WorkerRole scan_role() {
    return {.kind = WorkKind::scan,
            .leave_note = QStringLiteral(" The current scan will be canceled."),
            .return_home_status = QStringLiteral("Canceling scan before returning to the home screen."),
            .close_status = QStringLiteral("Canceling scan before closing the app.")};
}
inline WorkerRole cleanup_role() {
    return {.kind = WorkKind::cleanup,
            .leaving_cancels = false,
            .leave_note = QStringLiteral(" The current cleanup will keep running until it finishes."),
            .return_home_status = QStringLiteral("Waiting for cleanup to finish before returning to the home screen."),
            .close_status = QStringLiteral("Waiting for cleanup to finish before closing the app.")};
}
inline WorkerRole archive_role() {
    return {.kind = WorkKind::archive};
}

inline ToolWindowPolicy folder_sync_policy() {
    return {
        .workflow_id = QStringLiteral("folder_sync"),
        .title = QStringLiteral("Folder Sync"),
        .subtitle = QStringLiteral("Preview, sync, mirror, and back up folders."),
        .support_prompt_key = QStringLiteral("folder_sync"),
        .report_tooltip = QStringLiteral("Save a file-level report for the current Folder Sync run."),
        .form_min_width = 300,
        .form_max_width = 360,
        .stack_below_width = 920,
        .banner_below_header = true,
        .menu_shortcuts = true,
        .operation_label = [](WorkKind kind) {
            return kind == WorkKind::preview ? QStringLiteral("Preview") : QStringLiteral("Sync");
        },
        .banner_closing_sentence =
            QStringLiteral("Closing the lid or explicitly putting the machine to sleep can interrupt the job."),
        .interrupted_message =
            QStringLiteral("Operation stopped after a possible system sleep or resume. Run Preview again before syncing."),
        .watchdog_cancel_request =
            QStringLiteral("Possible system sleep or resume detected; stopping the current operation for safety"),
        .close_rule = CloseRule::stop_and_hard_close,
        .leave_confirmation = leave_confirmation_options(
            QStringLiteral("Exit Folder Sync"), QStringLiteral("Exit Folder Sync?"),
            QStringLiteral("Do you want to exit Folder Sync and return to the home screen? Any in-progress changes "
                           "may not be saved.")),
        .close_confirmation =
            ConfirmationDialogOptions{.window_title = QStringLiteral("Stop Current Operation?"),
                                      .title = QStringLiteral("A preview or sync is still running."),
                                      .summary = QStringLiteral("Do you want to stop it and close the app?"),
                                      .accept_label = QStringLiteral("Stop and Close"),
                                      .accept_object_name = QStringLiteral("dangerButton"),
                                      .width = 500},
        .close_declined_status = QStringLiteral("Close canceled; operation is still running."),
        .return_home_cancel_request = QStringLiteral("Return to home requested"),
    };
}

inline ToolWindowPolicy duplicate_finder_policy() {
    return {
        .workflow_id = QStringLiteral("duplicate_finder"),
        .title = QStringLiteral("Duplicate Finder"),
        .subtitle = QStringLiteral("Scan folders for identical files and review duplicates safely."),
        .support_prompt_key = QStringLiteral("duplicate_finder"),
        .report_tooltip = QStringLiteral("Save a file-level report for the current duplicate scan."),
        .operation_label = [](WorkKind kind) {
            return kind == WorkKind::scan ? QStringLiteral("scanning") : QStringLiteral("cleanup");
        },
        .interrupted_message = QStringLiteral(
            "Operation stopped after a possible system sleep or resume. Run the scan again before cleaning duplicates."),
        .leave_confirmation = leave_confirmation_options(
            QStringLiteral("Exit Duplicate Finder"), QStringLiteral("Exit Duplicate Finder?"),
            QStringLiteral("Your current progress in Duplicate Finder may be lost if you go back to the home screen.")),
        .help_heading = QStringLiteral("Review duplicates before cleaning them up."),
        .help_summary = QStringLiteral("Choose one folder, scan for duplicate groups, review the paths and modified "
                                       "times, then use the explicit bulk action only when the result looks correct."),
    };
}

inline ToolWindowPolicy photo_archive_policy() {
    ConfirmationDialogOptions leave{.window_title = QStringLiteral("Photos Archive"),
                                    .title = QStringLiteral("Cancel archive?"),
                                    .summary = QStringLiteral("The current archive will stop safely. Files already "
                                                              "copied will stay in the archive destination. You can "
                                                              "resume later."),
                                    .accept_label = QStringLiteral("Cancel archive"),
                                    .cancel_label = QStringLiteral("Back"),
                                    .accept_object_name = QStringLiteral("dangerButton"),
                                    .width = 520};
    return {
        .workflow_id = QStringLiteral("photo_archive"),
        .title = QStringLiteral("Photos Archive"),
        .subtitle = QStringLiteral("Safely archive older Apple Photos originals and reclaim storage."),
        .report_tooltip = QStringLiteral("Save a file-level report for the current archive run."),
        .form_min_width = 300,
        .form_max_width = 360,
        .progress_title = QStringLiteral("Archive progress"),
        .sleep_safeguards = false,
        .close_rule = CloseRule::cancel_and_wait,
        .leave_confirmation = leave,
        .closing_status = QStringLiteral("Canceling archive safely before closing…"),
    };
}

inline ToolWindowPolicy policy_of(ToolKind kind) {
    switch (kind) {
    case ToolKind::folder_sync: return folder_sync_policy();
    case ToolKind::duplicate_finder: return duplicate_finder_policy();
    case ToolKind::photo_archive: break;
    }
    return photo_archive_policy();
}

// The frame with a stand-in form and results, and workers started on request.
class TestToolWindow : public ToolWindowFrame {
public:
    bool form_changed = false;
    int finished_workers = 0;

    TestToolWindow(const ToolWindowArgs& args, ToolWindowPolicy policy, ToolWindowFrameOptions options = {})
        : ToolWindowFrame(args, with_hooks(std::move(policy)), std::move(options)) {
        auto* form = new QGroupBox;
        auto* form_column = new QVBoxLayout(form);
        form_column->addWidget(new QLabel(QStringLiteral("Setup")));
        form_column->addStretch(1);
        auto* results = new QGroupBox;
        auto* results_column = new QVBoxLayout(results);
        results_column->addWidget(new QLabel(QStringLiteral("Results")));
        results_column->addStretch(1);
        set_content(form, results);
    }

    GateWorker* start(const WorkerRole& role, bool honours_cancel = true) {
        auto* worker = new GateWorker;
        worker->honours_cancel = honours_cancel;
        run_worker(worker, role);
        return worker;
    }

private:
    ToolWindowPolicy with_hooks(ToolWindowPolicy policy) {
        if (!policy.has_pending_exit_state) {
            policy.has_pending_exit_state = [this] { return form_changed || worker_running(); };
        }
        if (policy.close_rule == CloseRule::cancel_and_wait && !policy.cancel_for_return_home) {
            policy.cancel_for_return_home = [this] {
                cancel_workers();
                return true;
            };
        }
        if (!policy.worker_finished) policy.worker_finished = [this] { ++finished_workers; };
        return policy;
    }
};

} // namespace quillmere::shell::testing
