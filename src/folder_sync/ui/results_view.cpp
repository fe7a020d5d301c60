#include "folder_sync/ui/results_view.h"

#include "folder_sync/ui/report_archive.h"

#include "shell/core/slot_guard.h"
#include "shell/ui/preview_dashboard.h"

namespace quillmere::folder_sync {

FolderSyncResults::FolderSyncResults(shell::PreviewDashboard* dashboard, RowActionHost host,
                                     FolderSyncResultsOptions options, QObject* parent)
    : QObject(parent), dashboard_(dashboard), host_(host), options_(std::move(options)),
      actions_(std::move(host), options_.row_actions) {}

FolderSyncResults::~FolderSyncResults() = default;

bool FolderSyncResults::show_preview(const FolderSyncRunSession& session, const SyncConfig& config) {
    FolderSyncStoredPreview stored;
    try {
        stored = FolderSyncRepository(session.database_path, session.run_id).load_preview();
    } catch (...) {
        shell::report_unexpected_exception(std::current_exception());
        const QString message = QStringLiteral("Couldn't read the preview from the run store. Run Preview again.");
        host_.set_status(message, true);
        host_.log_activity(message);
        return false;
    }
    clear();
    const QString status = preview_status_text_from_counts(stored.counts.source_only_count, stored.counts.changed_count,
                                                           stored.counts.target_only_count);
    if (dashboard_) {
        dashboard_->show_preview(stored.will_sync_rows(), stored.target_only_rows, stored.unchanged_rows,
                                 stored.counts.unchanged_count, status);
    }
    report_run_ = ReportRun{.database_path = session.database_path, .identity = stored.identity};
    shown_ = ShownPreview{.stored = std::move(stored), .sides = PreviewSides::of(config)};
    return true;
}

void FolderSyncResults::clear() {
    end_coalescer();
    live_state_.reset();
    shown_.reset();
    if (dashboard_) dashboard_->reset();
}

void FolderSyncResults::prepare_live_sync(bool delete_requested) {
    end_coalescer();
    live_state_.reset();
    if (!shown_) return;
    const FolderSyncStoredPreview& stored = shown_->stored;
    live_state_ = build_live_preview_state_from_rows(delete_requested, stored.will_sync_rows(), stored.target_only_rows,
                                                     stored.unchanged_rows, stored.counts.unchanged_count);
    coalescer_ = std::make_unique<LivePreviewUpdateCoalescer>(
        [this](const base::Progress& update) { render_live_update(update); }, nullptr, options_.coalescer);
}

void FolderSyncResults::apply_progress(const base::Progress& update, std::optional<double> emitted_at_monotonic) {
    if (!live_state_ || !coalescer_) return;
    coalescer_->queue(update, emitted_at_monotonic);
}

std::optional<LivePreviewUpdateMetrics> FolderSyncResults::stop_live_updates() {
    if (!coalescer_) return std::nullopt;
    const LivePreviewUpdateMetrics metrics = coalescer_->stop();
    coalescer_.reset();
    return metrics;
}

void FolderSyncResults::finish_sync(const SyncJobResult& result) {
    end_coalescer();
    if (!live_state_) return;
    show_projection(projection_for_completion(*live_state_, result.delete_requested));
    live_state_.reset();
}

void FolderSyncResults::drop_live_state() {
    end_coalescer();
    live_state_.reset();
}

std::optional<QString> FolderSyncResults::archive_report_content() const {
    if (!report_run_) return std::nullopt;
    return render_folder_sync_report(report_run_->database_path, report_run_->identity);
}

void FolderSyncResults::open_rows(const QList<PreviewFileRow>& rows) {
    if (shown_) actions_.open_rows(rows, shown_->sides);
}

void FolderSyncResults::reveal_rows(const QList<PreviewFileRow>& rows) {
    if (shown_) actions_.reveal_rows(rows, shown_->sides);
}

void FolderSyncResults::connect_row_actions() {
    if (!dashboard_) return;
    connect(dashboard_, &shell::PreviewDashboard::openRowsRequested, this,
            shell::guarded_slot([this](const QList<PreviewFileRow>& rows) { open_rows(rows); }));
    connect(dashboard_, &shell::PreviewDashboard::revealRowsRequested, this,
            shell::guarded_slot([this](const QList<PreviewFileRow>& rows) { reveal_rows(rows); }));
}

void FolderSyncResults::render_live_update(const base::Progress& update) {
    if (!live_state_) return;
    if (const auto projection = projection_for_progress(*live_state_, update)) show_projection(*projection);
}

void FolderSyncResults::show_projection(const PreviewProjection& projection) {
    if (!dashboard_) return;
    dashboard_->show_preview(projection.will_sync_rows, projection.target_only_rows, projection.unchanged_rows,
                             projection.unchanged_count, projection.status_text);
    if (options_.live_status) options_.live_status(projection.status_text);
}

void FolderSyncResults::end_coalescer() {
    if (!coalescer_) return;
    coalescer_->stop();
    coalescer_.reset();
}

} // namespace quillmere::folder_sync
