#pragma once

// A small tool window on the frame, with a worker the test controls, scripted dialogs and the
// three kinds of tools' own policies. Shared by the frame's tests, the hard-close probe and the gallery.

#include "duplicate_finder/ui/duplicate_finder_window.h"
#include "folder_sync/ui/folder_sync_window.h"
#include "photo_archive/ui/photo_archive_window.h"
#include "shell/ui/tool_window_frame.h"
#include "support/frame_fakes.h"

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
    void canceled();

protected:
    void work() override {
        while (!release) {
            if (should_cancel()) {
                *saw_cancel = true;
                if (honours_cancel) {
                    Q_EMIT canceled();
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Q_EMIT completed();
    }
};

using ScriptedDialogs = ::quillmere::testing::ScriptedFrameDialogs<>;

enum class ToolKind { folder_sync, duplicate_finder, photo_archive };

inline WorkerRole preview_role() {
    return {.kind = WorkKind::preview, .leave_note = QStringLiteral(" The current preview will be canceled.")};
}
inline WorkerRole scan_role() { return duplicate_finder::ui::scan_worker_role(); }
inline WorkerRole cleanup_role() { return duplicate_finder::ui::cleanup_worker_role(); }
inline WorkerRole archive_role() {
    return {.kind = WorkKind::archive};
}

// Each tool's own policy, without the hooks into its window.
inline ToolWindowPolicy policy_of(ToolKind kind) {
    switch (kind) {
    case ToolKind::folder_sync: return folder_sync::ui::FolderSyncWindow::window_policy();
    case ToolKind::duplicate_finder: return duplicate_finder::ui::duplicate_finder_policy();
    case ToolKind::photo_archive: break;
    }
    return photo_archive::photo_archive_window_policy();
}

// The frame with a stand-in form and results, and workers started on request.
class TestToolWindow : public ToolWindowFrame {
public:
    bool form_changed = false;
    int finished_workers = 0;
    std::function<void()> on_worker_finished{};  // set: runs instead of counting
    // Set: the window's own answer to Back to Home with work running, else the tool's (cancel and go).
    std::function<bool()> on_cancel_for_return_home{};
    std::function<void()> on_show_help{};  // set: runs instead of the frame's help
    std::optional<QString> report_content{};      // the report built on the GUI thread
    std::optional<TextBuilder> report_builder{};  // or the one read on a worker

    TestToolWindow(const ToolWindowArgs& args, ToolWindowPolicy policy, ToolWindowFrameOptions options = {})
        : ToolWindowFrame(args, owned_by_test(std::move(policy)), std::move(options)) {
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

    void show_help_dialog() override {
        if (on_show_help) on_show_help();
        else ToolWindowFrame::show_help_dialog();
    }

private:
    static ToolWindowPolicy owned_by_test(ToolWindowPolicy policy) {
        policy.delete_on_close = false;
        return policy;
    }

    std::optional<QString> archive_report_content() const override { return report_content; }
    std::optional<TextBuilder> archive_report_builder() const override { return report_builder; }

    bool cancel_for_return_home() override {
        if (on_cancel_for_return_home) return on_cancel_for_return_home();
        // The tool that waits for its work to end asks its own question; standing in, it agrees.
        if (policy().close_rule == CloseRule::cancel_and_wait) {
            cancel_workers();
            return true;
        }
        return ToolWindowFrame::cancel_for_return_home();
    }

    bool has_pending_exit_state() const override { return form_changed || worker_running(); }
    void worker_finished() override {
        if (on_worker_finished) on_worker_finished();
        else ++finished_workers;
    }
};

} // namespace quillmere::shell::testing
