#pragma once

// The Folder Sync window on the shared tool-window frame: the form column, the preview group with its
// dashboard, and the operation flow around the preview and sync workers. A sync runs only on a preview
// of the same request; it is confirmed first, and the mode says whether target-only files are deleted.
// GUI thread only.

#include "folder_sync/app/workers.h"
#include "folder_sync/ui/form_panel.h"
#include "folder_sync/ui/operation_dialogs.h"
#include "folder_sync/ui/window_texts.h"
#include "folder_sync/ui/results_view.h"
#include "folder_sync/ui/sync_window_state.h"

#include "shell/ui/tool_window_frame.h"
#include "storage/ui/dropbox_picker.h"
#include "storage/ui/google_drive_picker.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;

namespace quillmere::shell {
class PreviewDashboard;
}

namespace quillmere::folder_sync::ui {

inline constexpr char WORKFLOW_ID[] = "folder_sync";
inline constexpr std::chrono::milliseconds PROGRESS_PANEL_REDRAW_INTERVAL{50};

// Every member left empty means the real thing.
struct FolderSyncWindowOptions {
    shell::ToolWindowFrameOptions frame{};
    std::shared_ptr<SyncDialogs> dialogs{};  // also the frame's, help's and the issue report's
    WorkerEnvironment worker_environment{};
    std::optional<QString> build_channel{};
    std::optional<std::optional<QString>> log_level_variable{};  // the DATA_TOOLS_LOG_LEVEL value
    std::optional<bool> google_drive_enabled{};
    std::optional<QString> platform_name{};
    // The cloud pickers; empty: choose_dropbox_folder / choose_google_drive_folder.
    std::function<std::optional<storage::StorageLocation>(const storage::ui::DropboxPickerOptions&)> choose_dropbox{};
    std::function<std::optional<storage::StorageLocation>(const storage::ui::GoogleDrivePickerOptions&)>
        choose_google_drive{};
    FolderSyncResultsOptions results{};
    // How the progress panel limits its redraws (the interval: PROGRESS_PANEL_REDRAW_INTERVAL).
    LivePreviewCoalescerOptions progress_panel{.interval = PROGRESS_PANEL_REDRAW_INTERVAL};
    storage::google_drive::CaBundleOptions ca_bundle{};
    std::optional<std::filesystem::path> home{};  // where the issue report's Desktop is; none: the user's
};


class FolderSyncWindow : public shell::ToolWindowFrame {
    Q_OBJECT

public:
    explicit FolderSyncWindow(const shell::ToolWindowArgs& args = {}, FolderSyncWindowOptions options = {});
    ~FolderSyncWindow() override;

    FormPanel* form() const { return form_; }
    shell::PreviewDashboard* preview_panel() const { return preview_panel_; }
    // The live view's sentence above the dashboard ("Sync running - 7 files remaining to sync."); hidden
    // outside a sync and its final view.
    QLabel* live_status_label() const { return live_status_label_; }
    FolderSyncResults* results() const { return results_; }
    QPushButton* refresh_button() const { return refresh_button_; }

    // The flow's entry points (the buttons call them).
    void start_preview();
    void start_sync();
    void cancel_current_job();
    void show_dummy_confirm_sync();

    bool has_active_preview() const { return active_preview_.has_value(); }
    std::optional<PreviewCounts> active_preview_counts() const;
    std::optional<FolderSyncRunSession> active_preview_session() const;
    std::optional<FolderSyncRunSession> last_report_session() const { return last_report_session_; }
    QString current_sync_mode() const;
    // The logs an issue report may attach: app.log and error.log while an operation is current.
    std::vector<std::filesystem::path> related_artifacts() const;

    static shell::ToolWindowPolicy window_policy();

    void show_help_dialog() override;
    void report_issue_from_menu() override;

protected:
    void cancel_requested() override;
    std::optional<QString> archive_report_content() const override;

private:
    struct ActivePreview {
        FolderSyncPreviewSession session;
        SyncConfig previewed;
        PreviewCounts counts;
    };
    // The preview or sync that runs, from its start until the frame reports its worker finished.
    struct RunningOperation {
        shell::WorkKind kind = shell::WorkKind::preview;  // preview or sync
        SyncRunRequest request;
        double started_at = 0;
    };

    void build_content();
    void build_help_host();
    QWidget* build_preview_group();
    void wire_form();
    void write_startup_lines();

    // The live view's counters, as fields of a sync's outcome event (none when no live view ran); the live
    // state goes too unless kept for the final view.
    nlohmann::ordered_json stop_live_view(bool keep_state = false);
    void record_flow_event(const QString& event_name, const std::optional<QString>& sync_mode = std::nullopt,
                           const std::optional<QString>& backend = std::nullopt,
                           nlohmann::ordered_json fields = nlohmann::ordered_json::object());
    QString running_backend() const;
    std::optional<std::int64_t> current_duration_ms() const;
    double monotonic_now() const;
    void track_operation(shell::WorkKind kind, const SyncRunRequest& request);
    void log_problem_activity(const QString& message);
    // The first unresolved files of a sync with their reasons, then how many more.
    void log_sync_failures(const SyncJobResult& result);
    // The first source folders a preview could not read, with their reasons, then how many more.
    void log_unread_folders(const SyncConfig& config, const std::vector<UnreadFolder>& folders);

    std::optional<SyncRunRequest> build_request_or_report(bool preview);
    bool check_preview_matches(const SyncRunRequest& request);
    bool confirm_sync_request(const SyncRunRequest& request);
    void launch_sync(const SyncRunRequest& request);
    void show_capacity_block(const PreviewCapacityCheck& check);
    void connect_common(FolderSyncWorker* worker);

    void preview_completed(const FolderSyncPreviewSession& session);
    void job_completed(const SyncJobResult& result);
    void job_canceled(const QString& message);
    void job_failed(const observability::ObservedFailure& failure);
    void append_activity_event(const base::ActivityLine& line);
    void worker_finished() override;
    void offer_report(const QString& operation, const observability::ObservedFailure& failure,
                            const QString& sync_mode, const QString& backend);

    void invalidate_preview();
    void clear_active_preview();
    // The one place the form, Cancel and Refresh follow the state.
    void set_state(SyncWindowState state);
    bool has_pending_exit_state() const override;

    void pick_dropbox(FormSide side);
    void pick_google_drive(FormSide side);
    void record_picker_event(FormSide side, const char* what);

    observability::ObservabilitySession* observability_session_;
    FolderSyncWindowOptions options_;
    std::shared_ptr<SyncDialogs> dialogs_;
    FolderSyncHelpHost help_host_;
    QString build_channel_;
    QString log_level_;
    FormPanel* form_ = nullptr;
    shell::PreviewDashboard* preview_panel_ = nullptr;
    FolderSyncResults* results_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QLabel* live_status_label_ = nullptr;

    // The progress panel draws the newest update at most once per interval: each drawing of its bar is a
    // synchronous paint, and an engine sends thousands of updates.
    std::unique_ptr<LivePreviewUpdateCoalescer> panel_updates_;
    SyncWindowState state_ = SyncWindowState::idle;
    std::optional<RunningOperation> operation_;
    std::optional<ActivePreview> active_preview_;
    std::optional<FolderSyncRunSession> last_report_session_;
};

} // namespace quillmere::folder_sync::ui
