#pragma once

// The Photos Archive window: the setup form, Preview archive / Start archive / Cancel, the review tabs, the
// saved run offered again at the next opening, and the two downloads. Engine work runs only on workers: the
// preview and archive workers, and the window's own tasks (reading the review, discarding a plan, Start
// over, the archive report, opening an item in Photos); the window reacts to their queued outcomes and
// stays locked, showing what runs, while a task that changes the plan runs. GUI thread only.

#include "photo_archive/app/window_task.h"
#include "photo_archive/app/workers.h"
#include "photo_archive/engine/destination_workspace.h"
#include "photo_archive/ui/window_texts.h"
#include "photo_archive/ui/window_state.h"

#include "shell/ui/tool_window_frame.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDialog;
class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;

namespace quillmere::photo_archive {

class PhotoArchivePreviewOverview;
class PhotoArchivePreviewTable;
class PhotoArchiveSetupForm;

// The window's modal dialogs, one seam for tests: the frame's confirmations and messages plus the
// dialogs with named actions.
class PhotoArchiveDialogs : public shell::FrameDialogs {
public:
    // The pressed action's result; none when the dialog was closed.
    virtual std::optional<QString> action(QWidget* owner, const shell::ActionDialogOptions& options);
};

struct PhotoArchiveWindowOptions {
    shell::ToolWindowFrameOptions frame{};  // its dialogs are replaced by `dialogs`
    std::shared_ptr<PhotoArchiveDialogs> dialogs{};
    PhotoArchiveWorkerEnvironment environment{};
    QString home_folder{};  // written as "~" in dialogs; empty: the user's home
};

shell::ToolWindowPolicy photo_archive_window_policy();

class PhotoArchiveWindow : public shell::ToolWindowFrame {
    Q_OBJECT

public:
    explicit PhotoArchiveWindow(const shell::ToolWindowArgs& args, PhotoArchiveWindowOptions options = {});
    ~PhotoArchiveWindow() override;
    bool has_pending_exit_state() const override;

    PhotoArchiveSetupForm* setup_form() const { return form_; }
    QPushButton* preview_button() const { return preview_button_; }
    QPushButton* start_button() const { return start_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QLabel* status_label() const { return status_; }
    QLabel* setup_lock_notice() const { return setup_lock_notice_; }
    QTabWidget* preview_tabs() const { return preview_tabs_; }
    PhotoArchivePreviewOverview* preview_overview() const { return preview_overview_; }
    PhotoArchivePreviewTable* preview_items() const { return preview_items_; }
    PhotoArchiveWindowState state() const { return state_; }
    PhotoArchiveCta cta() const { return photo_archive_controls(state_, operation_).cta; }
    std::optional<std::int64_t> run_id() const { return plan_ ? plan_->run_id : std::nullopt; }
    bool waiting_on_destination() const { return notice_ && notice_->kind == SavedRunNotice::destination_unavailable; }

    void preview_archive();
    void start_archive();
    // True when the person agreed to stop the running preview or archive.
    bool cancel_archive();
    void download_activity_log();
    void download_archive_report();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The saved run met at first show, told to the person once the window is usable; an unreachable
    // destination is told again at Preview archive and Start archive until Try again or Cancel.
    struct SavedRunNotice {
        enum Kind { destination_unavailable, unfinished_run, restored_preview } kind;
        ArchiveRun run;
        bool destination_writable = true;  // false: reachable, but it can only be read
    };
    struct ResumeUnavailableNotice {
        bool records_removed = false;
        bool destination_is_empty = false;
    };

    enum class TaskEnd { succeeded, canceled, failed };
    // What a task holds while it runs: the whole window but Back to Home (a task that changes the plan, shown
    // in the progress section), Preview archive and Start archive only (cleanup after the plan was dropped,
    // while the form stays editable), or only its own control (shown in the status bar).
    enum class TaskLock { window, actions, downloads, files };
    struct TaskSpec {
        QString name;
        QString title;
        QString detail;
        TaskLock lock = TaskLock::window;
        bool stops_on_leave = false;  // leaving cancels it; else leaving waits for its end
    };
    struct ProgressLook {
        QString status, label, detail, format;
        int minimum = 0, maximum = 1, value = 0;
        bool text_visible = false;
    };

    // Layout.
    QWidget* build_setup_pane();
    QWidget* build_review_pane();
    void rewire_downloads();

    // Form, state and controls.
    std::optional<ArchiveRequest> build_request(bool require_destination);
    // The one place the setup pane's controls follow the state.
    void set_state(PhotoArchiveWindowState state);
    void drop_plan();
    void begin_work(PhotoArchiveOperation operation, const QString& message);
    void finish_archive(const QString& message, PhotoArchiveWindowState next);
    void setup_changed();
    void clear_review();
    // The Files table and the overview of the run, read by a task; the preview summary is rebuilt from the
    // store when none is given. `then` runs after the task unless it was canceled.
    void load_review(std::int64_t run_id, std::optional<ArchivePreview> preview = std::nullopt,
                     std::function<void()> then = {});
    void open_in_photos(const QString& asset_id);

    // Feedback.
    void show_error(const QString& message);
    void show_message(const QString& title, const QString& text);
    std::optional<QString> ask_action(const QString& title, const QString& text, std::vector<shell::DialogAction> actions);
    bool ask_confirmation(const QString& title, const QString& text, const QString& cancel_label,
                          const QString& accept_label, const QString& accept_object_name,
                          QPointer<QDialog>* tracked = nullptr);
    void set_status_text(const QString& message);
    void record(const QString& event_name, const std::optional<QString>& error_code = std::nullopt);

    // Workers and tasks.
    void start_tracked_worker(shell::InterruptibleWorker* worker);
    void worker_finished() override;
    void resume_after_worker_release();
    // A preview or archive counts as running until the frame has released its worker, so its own outcome
    // handlers still see it running.
    bool flow_running() const;
    bool plan_work_running() const;  // a preview, an archive or a task that holds the window
    bool leave_after_work();
    // The Cancel action asks its own question (pause or discard), and declining it keeps the window.
    bool cancel_for_return_home() override { return leave_after_work(); }
    void start_task(const TaskSpec& spec, PhotoArchiveTask::Body body, std::function<void(TaskEnd)> on_end);
    void take_task_lock(const TaskSpec& spec, PhotoArchiveTask* task);
    void release_task_lock(const TaskSpec& spec, const ProgressLook& look);
    ProgressLook progress_look() const;
    void show_progress_look(const ProgressLook& look);
    void update_download_buttons();

    // Preview and archive.
    void start_preview(const ArchiveRequest& request, std::optional<std::int64_t> resume_run_id = std::nullopt);
    void start_verified_archive(const ArchiveRequest& request, bool reclaim_confirmed);
    bool confirm_archive_start(const ArchiveRequest& request, bool& reclaim_confirmed);
    void refresh_preview_heartbeat();
    void preview_status_changed(const QString& message);
    void preview_progress_changed(qint64 count, qint64 known_bytes);
    void update_progress(const base::Progress& progress);
    void preview_completed(const ArchivePreview& preview);
    void archive_completed(const ArchiveOutcome& outcome);
    void handle_canceled(const QString& message);
    // `archive_reason`: the archive worker's text for the failure.
    void handle_failure(const std::optional<PreviewFailure>& failure, bool archive, const QString& archive_reason = {});
    void record_preview_issue(const PreviewResourceIssue& issue);
    void record_resource_result(const ArchiveResourceResult& result);
    void request_preview_discard();
    void discard_preview_plan();
    void settle_discarded_preview();
    void keep_plan_after_failed_discard();
    void finish_requested_preview_discard();
    void drop_empty_preview();
    void flush_archive_issues();
    static void dismiss(QPointer<QDialog>& dialog);

    // Saved run.
    std::optional<ArchiveRun> current_run() const;
    bool matches_preview(const ArchiveRequest& request) const;
    void saved_run_check();
    void show_resumable_run();
    void restore_unfinished_run(const ArchiveRun& run, const ResumeReadiness& readiness);
    void restore_completed_preview(const ArchiveRun& run, const ResumeReadiness& readiness);
    void wait_on_destination(const ArchiveRun& run, bool writable = true);
    void finish_stopped_cleanup(const ArchiveRun& run);
    void discard_unresumable_run(const ArchiveRun& run, const ResumeReadiness& readiness);
    void show_cannot_resume(const ResumeUnavailableNotice& notice);
    void show_pending_notices();
    bool show_pending_unavailable_destination_notice();
    void show_unfinished_run_dialog(const ArchiveRun& run);
    void resume_archive();
    void cancel_unfinished_run(const ArchiveRun& run);
    void discard_unavailable_destination_run(const ArchiveRun& run);
    void set_setup_for_run(const ArchiveRequest& request);
    std::optional<QString> ask_save_name(const QString& title, const QString& default_name);

    PhotoArchiveWindowOptions options_;
    std::filesystem::path database_path_;

    // Runtime state.
    QPointer<PhotoArchiveTask> task_;  // a task that holds the window or its actions
    QPointer<PhotoArchiveTask> report_task_;
    QPointer<PhotoArchiveTask> open_task_;
    std::vector<QPointer<PhotoArchiveTask>> leave_stoppable_tasks_;
    int window_locks_ = 0;
    bool leaving_ = false;  // Back to Home or a close waits for the work to end: start no more
    PhotoArchiveWindowState state_ = PhotoArchiveWindowState::resolving;
    PhotoArchiveOperation operation_ = PhotoArchiveOperation::none;
    std::optional<PhotoArchivePlan> plan_;
    bool initial_scroll_positioned_ = false;
    QElapsedTimer preview_elapsed_;
    qint64 preview_resource_count_ = 0;
    qint64 preview_known_bytes_ = 0;
    QTimer* preview_heartbeat_ = nullptr;
    std::vector<QString> preview_issue_entries_;
    std::vector<QString> archive_issue_entries_;
    bool discard_preview_after_worker_ = false;
    bool resume_after_worker_ = false;  // Resume archive was chosen before the failed archive's release
    std::optional<std::int64_t> empty_preview_run_;  // dropped once its worker has ended
    QPointer<QDialog> preview_cancellation_dialog_;
    QPointer<QDialog> archive_pause_dialog_;
    std::optional<SavedRunNotice> notice_;

    // Widgets.
    QWidget* content_ = nullptr;
    PhotoArchiveSetupForm* form_ = nullptr;
    QLabel* setup_lock_notice_ = nullptr;
    QPushButton* preview_button_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QLabel* status_ = nullptr;
    QTabWidget* preview_tabs_ = nullptr;
    PhotoArchivePreviewOverview* preview_overview_ = nullptr;
    QWidget* files_page_ = nullptr;
    PhotoArchivePreviewTable* preview_items_ = nullptr;
};

} // namespace quillmere::photo_archive
