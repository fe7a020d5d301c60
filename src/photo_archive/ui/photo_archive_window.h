#pragma once

// The Photos Archive window: the setup form, Preview archive / Start archive / Cancel, the review tabs, the
// saved run offered again at the next opening, and the two downloads. Engine work runs only on the two
// workers; the window reacts to their queued outcomes. GUI thread only.

#include "photo_archive/app/workers.h"
#include "photo_archive/engine/destination_workspace.h"
#include "photo_archive/ui/archive_texts.h"

#include "shell/ui/tool_window_frame.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <cstdint>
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

    PhotoArchiveSetupForm* setup_form() const { return form_; }
    QPushButton* preview_button() const { return preview_button_; }
    QPushButton* start_button() const { return start_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QLabel* status_label() const { return status_; }
    QLabel* setup_lock_notice() const { return setup_lock_notice_; }
    QTabWidget* preview_tabs() const { return preview_tabs_; }
    PhotoArchivePreviewOverview* preview_overview() const { return preview_overview_; }
    PhotoArchivePreviewTable* preview_items() const { return preview_items_; }
    PhotoArchiveCta cta() const { return cta_; }
    std::optional<std::int64_t> run_id() const { return run_id_; }
    const std::optional<ArchiveRequest>& preview_request() const { return preview_request_; }
    const QString& active_operation() const { return active_operation_; }
    bool waiting_on_destination() const { return unavailable_destination_run_.has_value(); }

    void preview_archive();
    void start_archive();
    void cancel_archive();
    void download_activity_log();
    void download_archive_report();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct ResumeUnavailableNotice {
        bool records_removed = false;
        bool destination_is_empty = false;
    };

    static shell::ToolWindowPolicy window_policy(PhotoArchiveWindow* window);

    // Layout.
    QWidget* build_setup_pane();
    QWidget* build_review_pane();
    void rewire_downloads();

    // Form, lock and call-to-action.
    std::optional<ArchiveRequest> build_request(bool require_destination);
    void set_setup_locked(bool locked);
    void set_cta_state(PhotoArchiveCta action);
    void begin_work(const QString& message);
    void finish_archive(const QString& message, bool can_start_archive = false, bool keep_plan_locked = false);
    void setup_changed();
    void clear_review();
    // The Files table and the overview of the run; the preview summary is rebuilt from the store when none is given.
    void load_review(std::int64_t run_id, std::optional<ArchivePreview> preview = std::nullopt);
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

    // Workers.
    void start_tracked_worker(shell::InterruptibleWorker* worker);
    void worker_released();
    void resume_after_worker_release();

    // Preview and archive.
    void start_preview(const ArchiveRequest& request, std::optional<std::int64_t> resume_run_id = std::nullopt);
    void start_verified_archive(const ArchiveRequest& request, bool reclaim_confirmed);
    bool confirm_archive_start(const ArchiveRequest& request, bool& reclaim_confirmed);
    void refresh_preview_heartbeat();
    void preview_status_changed(const QString& message);
    void preview_progress_changed(qint64 count, qint64 known_bytes);
    void update_progress(const ArchiveProgress& progress);
    void preview_completed(const ArchivePreview& preview);
    void archive_completed(const ArchiveOutcome& outcome);
    void handle_canceled(const QString& message);
    void handle_failure(const std::optional<PreviewFailure>& failure, bool archive);
    void record_preview_issue(const PreviewResourceIssue& issue);
    void record_resource_result(const ArchiveResourceResult& result);
    void request_preview_discard();
    void discard_preview_plan();
    void finish_requested_preview_discard();
    void drop_empty_preview();
    void flush_archive_issues();
    static void dismiss(QPointer<QDialog>& dialog);

    // Saved run.
    std::optional<ArchiveRun> current_run() const;
    bool matches_preview(const ArchiveRequest& request) const;
    void saved_run_check();
    void show_resumable_run(bool at_first_show);
    void restore_unfinished_run(const ArchiveRun& run, const ResumeReadiness& readiness, bool hold_notice);
    void restore_completed_preview(const ArchiveRun& run, const ResumeReadiness& readiness, bool hold_notice);
    void wait_on_destination(const ArchiveRun& run);
    void discard_unresumable_run(const ArchiveRun& run, const ResumeReadiness& readiness, bool hold_notice);
    void show_cannot_resume(const ResumeUnavailableNotice& notice);
    void show_pending_notices();
    bool show_pending_unavailable_destination_notice();
    void show_unfinished_run_dialog(const ArchiveRun& run);
    void resume_archive();
    void cancel_unfinished_run(const ArchiveRun& run);
    void discard_unavailable_destination_run(const ArchiveRun& run);
    void set_setup_for_run(const ArchiveRequest& request);
    std::optional<QString> archive_report_text() const;
    void save_text(const QString& title, const QString& default_name, const QString& content,
                   const QString& failure_text, const QString& success_lead);

    PhotoArchiveWindowOptions options_;
    std::filesystem::path database_path_;

    // Runtime state.
    QPointer<shell::InterruptibleWorker> worker_;
    std::optional<std::int64_t> run_id_;
    std::optional<ArchiveRequest> preview_request_;
    QString active_operation_;
    PhotoArchiveCta cta_ = PhotoArchiveCta::resolving;
    bool initial_scroll_positioned_ = false;
    QElapsedTimer preview_elapsed_;
    qint64 preview_resource_count_ = 0;
    qint64 preview_known_bytes_ = 0;
    QTimer* preview_heartbeat_ = nullptr;
    std::vector<QString> preview_issue_entries_;
    std::vector<QString> archive_issue_entries_;
    bool discard_preview_after_worker_ = false;
    std::optional<std::int64_t> empty_preview_run_;  // dropped once its worker has ended
    QPointer<QDialog> preview_cancellation_dialog_;
    QPointer<QDialog> archive_pause_dialog_;
    std::optional<ArchiveRun> unavailable_destination_run_;
    std::optional<ResumeUnavailableNotice> resume_unavailable_notice_;
    std::optional<ArchiveRun> resumable_notice_run_;
    std::optional<ArchiveRun> completed_preview_notice_run_;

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
    PhotoArchivePreviewTable* preview_items_ = nullptr;
};

} // namespace quillmere::photo_archive
