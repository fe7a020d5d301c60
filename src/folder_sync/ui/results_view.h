#pragma once

// The Folder Sync window's results: what the preview dashboard shows of a stored preview, the live view
// while a sync runs, the archive report and the row actions. GUI thread only.
//
// How the window uses it:
//   - A preview completed: show_preview(session, request.config) with the rows its worker read back. When
//     the worker could not read them it says so in the status line and the activity log, keeps what was
//     shown and returns false: the window then keeps no active preview.
//   - A folder field changed, or a new preview starts: clear(). Rows are never opened against other folders
//     than the ones they were found in.
//   - A sync starts: prepare_live_sync(delete_requested); each progress signal of the worker goes to
//     apply_progress() (the progress panel gets them directly); at every outcome stop_live_updates() gives
//     the event counters (event_fields() names them); a complete sync then calls finish_sync(result), which
//     leaves the final view (synced rows as unchanged ones) on the dashboard; unresolved failures, a cancel
//     or a failure call drop_live_state(), which keeps the last drawn view.
//   - The frame's "Download archive report" calls archive_report_content(): the last shown preview's report,
//     none once the store holds another run under its id; store errors are thrown for the downloads to show.
//   - The dashboard's openRowsRequested / revealRowsRequested go to open_rows() / reveal_rows()
//     (connect_row_actions() wires them).
//
// Every view is positions into the one stored preview the worker read, so a redraw costs the rows that
// enter or leave the loaded pages, whatever the preview's size.

#include "folder_sync/app/models.h"
#include "folder_sync/ui/live_progress_coalescer.h"
#include "folder_sync/ui/live_progress_projection.h"
#include "folder_sync/ui/results_row_actions.h"

#include "shell/ui/preview_dashboard.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace quillmere::folder_sync {

struct FolderSyncResultsOptions {
    RowActionOptions row_actions{};
    LivePreviewCoalescerOptions coalescer{};
    // The status sentence of each drawn live view ("Sync running - 7 files remaining to sync.", and the
    // final one), which the dashboard has no place for; an empty text when the view is no live one any more.
    // None: not shown.
    std::function<void(const QString& status_text)> live_status{};
};

class FolderSyncResults : public QObject {
    Q_OBJECT

public:
    FolderSyncResults(shell::PreviewDashboard* dashboard, RowActionHost host, FolderSyncResultsOptions options = {},
                      QObject* parent = nullptr);
    ~FolderSyncResults() override;

    shell::PreviewDashboard* dashboard() const { return dashboard_; }

    // Shows the preview the session's worker read back; the config says where its rows live.
    bool show_preview(const FolderSyncPreviewSession& session, const SyncConfig& config);
    void clear();
    bool has_preview() const { return shown_.has_value(); }
    // What the dashboard shows now, none without a preview.
    std::optional<PreviewTablePositions> shown_positions() const;

    void prepare_live_sync(bool delete_requested);
    void apply_progress(const base::Progress& update, std::optional<double> emitted_at_monotonic = std::nullopt);
    // None when no live view ran.
    std::optional<LivePreviewUpdateMetrics> stop_live_updates();
    void finish_sync(const SyncJobResult& result);
    void drop_live_state();
    bool live_view_active() const { return live_state_.has_value(); }
    LivePreviewUpdateCoalescer* coalescer() const { return coalescer_.get(); }

    std::optional<QString> archive_report_content() const;

    void open_rows(const QList<PreviewFileRow>& rows);
    void reveal_rows(const QList<PreviewFileRow>& rows);
    void connect_row_actions();
    // True while an Open or Reveal has not reported yet.
    bool row_action_running() const { return actions_.busy(); }

private:
    struct ShownPreview {
        std::shared_ptr<const FolderSyncStoredPreview> stored;
        PreviewSides sides;
        PreviewTablePositions positions;
    };
    struct ReportRun {
        std::filesystem::path database_path;
        FolderSyncRunIdentity identity;
    };

    void render_live_update(const base::Progress& update);
    void show_projection(const PreviewProjection& projection);
    void tell_live_status(const QString& text);
    void end_coalescer();

    QPointer<shell::PreviewDashboard> dashboard_;
    RowActionHost host_;
    FolderSyncResultsOptions options_;
    PreviewRowActions actions_;
    std::optional<ShownPreview> shown_;
    std::optional<ReportRun> report_run_;
    std::optional<LivePreviewState> live_state_;
    std::unique_ptr<LivePreviewUpdateCoalescer> coalescer_;
};

} // namespace quillmere::folder_sync
