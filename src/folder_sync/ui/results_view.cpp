/*
 * Keeps one preview on the dashboard and moves its rows while a sync runs. show_preview installs
 * the preview, prepare_live_sync adds the live state and a coalescer, and apply_progress feeds
 * that coalescer, which calls back into render_live_update. Each resulting projection goes through
 * show_projection, which compares it with the positions last drawn and then stores the new ones.
 * finish_sync or drop_live_state ends the live part but keeps the preview, while clear removes
 * both.
 */
#include "folder_sync/ui/results_view.h"

#include "folder_sync/app/report_archive.h"

#include "shell/core/slot_guard.h"
#include "shell/ui/preview_dashboard.h"

namespace quillmere::folder_sync {
namespace {

// A table whose first rows leave as the sync goes from `from` to `to`; a count that went back (a sync
// starts its count again) redraws the table from its start.
shell::PreviewTableRows moved_on(std::shared_ptr<const shell::PreviewRowSource> rows, std::int64_t from,
                                 std::int64_t to) {
    // Without dropped_front the table is redrawn. Going from 5 synced rows to 12 drops 7 from the
    // front instead.
    if (to < from) return {.rows = std::move(rows)};
    return {.rows = std::move(rows), .dropped_front = to - from};
}

// Unchanged only grows at its end while the sync goes forward.
shell::PreviewTableRows grown(std::shared_ptr<const shell::PreviewRowSource> rows, std::int64_t from, std::int64_t to) {
    if (to < from) return {.rows = std::move(rows)};
    // The explicit 0 says that no row left the front, which differs from leaving the field out as
    // above.
    return {.rows = std::move(rows), .dropped_front = 0};
}

} // namespace

// host is copied for host_ before the rest is moved into actions_, which also reads options_.
// Members are initialised in declaration order, so actions_ has to be declared after both.
FolderSyncResults::FolderSyncResults(shell::PreviewDashboard* dashboard, RowActionHost host,
                                     FolderSyncResultsOptions options, QObject* parent)
    : QObject(parent), dashboard_(dashboard), host_(host), options_(std::move(options)),
      actions_(std::move(host), options_.row_actions) {}

FolderSyncResults::~FolderSyncResults() = default;

bool FolderSyncResults::show_preview(const FolderSyncPreviewSession& session, const SyncConfig& config) {
    if (!session.stored) {
        // The worker logged why; what was shown stays, and the window keeps no preview.
        const QString message = QStringLiteral("Couldn't read the preview from the run store. Run Preview again.");
        host_.set_status(message, true);
        host_.log_activity(message);
        return false;
    }
    // Runs only once the new preview is known to be readable, and ends the live updates of the old
    // one before its tables are replaced.
    clear();
    const FolderSyncStoredPreview& stored = *session.stored;
    if (dashboard_) {
        const PreviewTableSources tables = preview_table_sources(session.stored);
        dashboard_->show_rows({tables.will_sync}, {tables.target_only}, {tables.unchanged},
                              stored.counts.unchanged_count);
    }
    // clear() leaves this in place, so a report can still be rendered after the tables have been
    // emptied.
    report_run_ = ReportRun{.database_path = session.session.database_path, .identity = stored.identity};
    shown_ = ShownPreview{.stored = session.stored, .sides = PreviewSides::of(config)};
    return true;
}

void FolderSyncResults::clear() {
    // Comes first because the coalescer's callback uses live_state_ and shown_, which are reset
    // next.
    end_coalescer();
    live_state_.reset();
    shown_.reset();
    if (dashboard_) dashboard_->reset();
    tell_live_status(QString());
}

std::optional<PreviewTablePositions> FolderSyncResults::shown_positions() const {
    if (!shown_) return std::nullopt;
    return shown_->positions;
}

void FolderSyncResults::prepare_live_sync(bool delete_requested) {
    end_coalescer();
    live_state_.reset();
    if (!shown_) return;
    // Without a shown preview this is not reached, and apply_progress then ignores what it is
    // given.
    live_state_ = build_live_preview_state(delete_requested, *shown_->stored);
    coalescer_ = std::make_unique<LivePreviewUpdateCoalescer>(
        [this](const base::Progress& update) { render_live_update(update); }, nullptr, options_.coalescer);
}

void FolderSyncResults::apply_progress(const base::Progress& update, std::optional<double> emitted_at_monotonic) {
    if (!live_state_ || !coalescer_) return;
    coalescer_->queue(update, emitted_at_monotonic);
}

// live_state_ is kept, so finish_sync can still draw the final state afterwards. A second call
// finds no coalescer and returns nothing.
std::optional<LivePreviewUpdateMetrics> FolderSyncResults::stop_live_updates() {
    if (!coalescer_) return std::nullopt;
    const LivePreviewUpdateMetrics metrics = coalescer_->stop();
    coalescer_.reset();
    return metrics;
}

void FolderSyncResults::finish_sync(const SyncJobResult& result) {
    // Live updates end before the final projection is drawn, so no late one can draw over it.
    end_coalescer();
    if (!live_state_) return;
    show_projection(projection_for_completion(*live_state_, result.delete_requested));
    live_state_.reset();
}

// The tables stay at the positions last drawn; no completion is shown.
void FolderSyncResults::drop_live_state() {
    end_coalescer();
    live_state_.reset();
}

std::optional<QString> FolderSyncResults::archive_report_content() const {
    if (!report_run_) return std::nullopt;
    // Rendered from the run's database, not from the rows on the dashboard, so live positions have
    // no effect on it.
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
    if (!shown_) return;
    // A reference into shown_, so the stored positions may be overwritten only after the tables
    // have been compared with them.
    const PreviewTablePositions& before = shown_->positions;
    const PreviewTablePositions& after = projection.positions;
    if (dashboard_) {
        const PreviewTableSources tables = preview_table_sources(shown_->stored, after);
        dashboard_->show_rows(moved_on(tables.will_sync, before.synced, after.synced),
                              moved_on(tables.target_only, before.target_only_removed, after.target_only_removed),
                              grown(tables.unchanged, before.synced, after.synced), projection.unchanged_count);
    }
    // Updated without a dashboard too, so shown_positions() follows the sync either way.
    shown_->positions = after;
    tell_live_status(projection.status_text);
}

void FolderSyncResults::tell_live_status(const QString& text) {
    if (options_.live_status) options_.live_status(text);
}

void FolderSyncResults::end_coalescer() {
    if (!coalescer_) return;
    // The metrics are discarded here; a caller who wants them has to call stop_live_updates first.
    coalescer_->stop();
    coalescer_.reset();
}

} // namespace quillmere::folder_sync
