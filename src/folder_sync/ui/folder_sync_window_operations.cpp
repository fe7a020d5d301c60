// The operation flow of the Folder Sync window: building requests, the preview and sync workers and
// their outcomes, the checks and the confirmation before a sync, and invalidating a preview.

#include "folder_sync/ui/folder_sync_window.h"

#include "folder_sync/app/controllers.h"
#include "folder_sync/engine/preview/diff.h"

#include "base/number_format.h"
#include "base/paths.h"
#include "shell/core/slot_guard.h"
#include "shell/observability/failure_classification.h"
#include "shell/ui/preview_dashboard.h"
#include "shell/ui/progress_widgets.h"
#include "shell/ui/status_widgets.h"

#include <QList>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace quillmere::folder_sync::ui {

namespace {

constexpr int CANCELED_STATUS_TIMEOUT_MS = 5000;

// The note names the kind of work, for example " The current preview will be canceled."; it begins
// with a space so that it can follow another sentence.
shell::WorkerRole worker_role(shell::WorkKind kind) {
    return {.kind = kind,
            .leave_note = QStringLiteral(" The current ") + shell::work_kind_name(kind) + QStringLiteral(" will be canceled.")};
}

// The shared count fields of the preview_completed and sync_confirmation_shown events, so both use
// the same keys. The scanned totals are left out; preview_completed adds them itself.
nlohmann::ordered_json count_fields(const PreviewCounts& counts) {
    return {{"source_only_count", counts.source_only_count},
            {"changed_count", counts.changed_count},
            {"target_only_count", counts.target_only_count},
            {"unchanged_count", counts.unchanged_count}};
}

} // namespace

// Returns a copy, or none when no preview is active. job_completed relies on the copy: it takes
// the counts first, clears the preview, and still needs them for its closing text.
std::optional<PreviewCounts> FolderSyncWindow::active_preview_counts() const {
    if (!active_preview_) return std::nullopt;
    return active_preview_->counts;
}

std::optional<FolderSyncRunSession> FolderSyncWindow::active_preview_session() const {
    if (!active_preview_) return std::nullopt;
    return active_preview_->session.session;
}

// None when no operation is tracked, so the outcome handlers must ask before worker_finished
// resets it. The clock counts seconds, hence the factor 1000; 2.5 ms gives 2 and 3.5 ms gives 4. A
// negative difference is reported as 0.
std::optional<std::int64_t> FolderSyncWindow::current_duration_ms() const {
    if (!operation_) return std::nullopt;
    const double elapsed_ms = (monotonic_now() - operation_->started_at) * 1000.0;
    // The default rounding mode rounds halves to even.
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::nearbyint(elapsed_ms)));
}

// Keeps its own copy of the request and starts the clock. The outcome handlers read the kind, the
// configuration and the duration from here and not from the form, which describes only what is
// entered now. Any operation tracked before is replaced.
void FolderSyncWindow::track_operation(shell::WorkKind kind, const SyncRunRequest& request) {
    operation_ = RunningOperation{.kind = kind, .request = request, .started_at = monotonic_now()};
}

void FolderSyncWindow::log_problem_activity(const QString& message) {
    log_activity(QStringLiteral("[Error] ") + message);
}

// Turns the form into a request, or reports why it can't and returns none. Callers run it before
// they track an operation or touch the results, so a form that is rejected leaves the earlier
// preview and its rows as they were.
std::optional<SyncRunRequest> FolderSyncWindow::build_request_or_report(bool preview) {
    const QString operation = preview ? QStringLiteral("preview") : QStringLiteral("sync");
    try {
        const SyncFormState form = form_->form_state();
        return preview ? SyncFormController::build_preview_request(form) : SyncFormController::build_sync_request(form);
    } catch (...) {
        // Must stay inside the catch block, because std::current_exception is empty once the
        // handler has been left. The stage, preview_submit or sync_submit, marks a failure that
        // came before any worker was started.
        const observability::ObservedFailure failure =
            observability::failure_from_exception(std::current_exception(),
                                                  preview ? observability::FailedOperation::preview
                                                          : observability::FailedOperation::sync,
                                                  running_backend(),
                                                  preview ? QStringLiteral("preview_submit") : QStringLiteral("sync_submit"));
        record_flow_event(operation + QStringLiteral("_failed"), std::nullopt, failure.backend, failure.event_fields());
        set_status(failure.safe_message, true);
        log_activity(failure.safe_message);
        // Overlapping roots are the one error that also opens a dialog; any other shows up only in
        // the status and the activity log.
        if (failure.error_code == QLatin1StringView("validation_overlapping_roots")) {
            dialogs_->message(this, {.window_title = QStringLiteral("Select Different Folders"),
                                     .title = QStringLiteral("The source and target folders must be different."),
                                     .summary = QStringLiteral("Preview can't run because the selected folders overlap. "
                                                               "Choose a different folder for Source or Target; one "
                                                               "folder cannot be used for both."),
                                     .width = 520});
        }
        return std::nullopt;
    }
}

// Connects the signals that both workers handle alike. The completed signal is left to the caller,
// because its payload is a preview session for one worker and a sync result for the other. Call it
// before run_worker, so that no early signal goes unheard.
void FolderSyncWindow::connect_common(FolderSyncWorker* worker) {
    connect(worker, &FolderSyncWorker::progress, this,
            shell::guarded_slot([this](const base::Progress& update, std::optional<double> emitted_at) {
                // The panel gets updates of both kinds through the queue that limits its redraws.
                // The results view gets each update of a sync directly, with its emit time, and
                // none of a preview: only launch_sync prepares a live view.
                panel_updates_->queue(update);
                if (operation_ && operation_->kind == shell::WorkKind::sync) results_->apply_progress(update, emitted_at);
            }));
    connect(worker, &FolderSyncWorker::canceled, this,
            shell::guarded_slot([this](const QString& message) { job_canceled(message); }));
    connect(worker, &FolderSyncWorker::failed, this,
            shell::guarded_slot([this](const observability::ObservedFailure& failure) { job_failed(failure); }));
}

// Does nothing while a worker runs, so there is at most one operation at a time. The outcome comes
// back later through the worker's signals: preview_completed, job_canceled or job_failed, and
// worker_finished at the end.
void FolderSyncWindow::start_preview() {
    if (worker_running()) return;
    const std::optional<SyncRunRequest> request = build_request_or_report(true);
    if (!request) return;
    track_operation(shell::WorkKind::preview, *request);
    record_flow_event(QStringLiteral("preview_started"), std::nullopt, request->config.sync_backend());
    // The old preview goes as soon as a new one starts. If the new one is canceled or fails, there
    // is then no preview left for start_sync to accept.
    clear_active_preview();
    results_->clear();
    operation_progress()->set_busy(QStringLiteral("Starting preview"), QStringLiteral("Preparing scan"));
    set_status(request->mode_label() + QStringLiteral(" running"));
    log_activity(QStringLiteral("Previewing changes between ") + request->config.source_display_name() +
                 QStringLiteral(" and ") + request->config.target_display_name());

    auto* worker = new PreviewWorker(*request, options_.worker_environment);
    connect_common(worker);
    connect(worker, &PreviewWorker::completed, this,
            shell::guarded_slot([this](const FolderSyncPreviewSession& session) { preview_completed(session); }));
    run_worker(worker, worker_role(shell::WorkKind::preview));
    set_state(SyncWindowState::running);
}

// Makes the finished preview the one a sync may run on. The panel queue is stopped first, so that
// a progress update still waiting can't be drawn over the closing text.
void FolderSyncWindow::preview_completed(const FolderSyncPreviewSession& session) {
    panel_updates_->stop();
    if (!operation_) return;
    const SyncConfig& previewed = operation_->request.config;
    // A preview whose rows cannot be read back is not one a sync may rely on.
    if (!results_->show_preview(session, previewed)) return;
    const PreviewCounts& counts = session.counts;
    // The configuration is copied from the tracked request, because operation_ is reset when the
    // worker finishes while the preview has to last until a sync. check_preview_matches later
    // compares this copy with the form's new request.
    active_preview_ = ActivePreview{.session = session, .previewed = previewed, .counts = counts};
    last_report_session_ = session.session;

    const QString status =
        preview_status_text_from_counts(counts.source_only_count, counts.changed_count, counts.target_only_count);
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    if (const auto duration = current_duration_ms()) fields["duration_ms"] = *duration;
    fields.update(count_fields(counts));
    fields["scanned_source_entries"] = counts.total_source_files;
    fields["scanned_target_entries"] = counts.total_target_files;
    record_flow_event(QStringLiteral("preview_completed"), std::nullopt, previewed.sync_backend(),
                      std::move(fields));
    // A preview with unread folders still becomes the active one. A sync may follow for the
    // differences it did find; start_sync refuses only if it found none.
    const std::vector<UnreadFolder>& unread = session.unreadable_source_folders;
    if (unread.empty()) {
        set_status(status);
        operation_progress()->set_progress(QStringLiteral("Preview complete"), 1, 1, status);
        log_activity(status);
    } else {
        // The files of a folder that could not be read are in no list: this preview saw only part of the source.
        const QString summary = unread_folders_summary(unread);
        set_status(summary, true);
        operation_progress()->set_progress(QStringLiteral("Preview incomplete"), 1, 1, summary);
        log_activity(status);
        log_unread_folders(previewed, unread);
    }

    // The preview stays active even when space is short. The stored check is what stops the sync:
    // start_sync reads it again and refuses there.
    if (session.capacity_check && session.capacity_check->blocks_sync) {
        log_problem_activity(session.capacity_check->message);
        dialogs_->message(this, {.window_title = QStringLiteral("Google Drive Space Required"),
                                 .title = QStringLiteral("Google Drive does not have enough free space for this sync."),
                                 .summary = session.capacity_check->message});
    }
    if (!worker_running()) operation_warning()->hide();
    record_support_prompt_completion(QStringLiteral("preview_completed"));
}

// True only when an active preview exists and its configuration matches the request, so callers
// may dereference active_preview_ after it. Otherwise the dialog text depends on whether there is
// no preview at all or one made for other settings.
bool FolderSyncWindow::check_preview_matches(const SyncRunRequest& request) {
    const bool present = active_preview_.has_value();
    if (present && preview_matches(active_preview_->previewed, request.config)) return true;
    const DialogText text = preview_required_text(present);
    set_status(text.title, true);
    dialogs_->message(this, {.window_title = QStringLiteral("Preview Required"),
                             .title = text.title,
                             .summary = text.summary,
                             .width = 520});
    return false;
}

void FolderSyncWindow::show_capacity_block(const PreviewCapacityCheck& check) {
    set_status(check.message, true);
    log_problem_activity(check.message);
    dialogs_->message(this, {.window_title = QStringLiteral("Google Drive Space Required"),
                             .title = QStringLiteral("Google Drive does not have enough free space for this sync."),
                             .summary = check.message});
}

// The checks run from cheap to final: a valid request, a matching preview, something to do, enough
// space, and then the user's consent. Each refusal returns before launch_sync and leaves the
// active preview in place, so the user can try again without another scan.
void FolderSyncWindow::start_sync() {
    if (worker_running()) return;
    const std::optional<SyncRunRequest> request = build_request_or_report(false);
    if (!request || !check_preview_matches(*request)) return;
    const std::vector<UnreadFolder>& unread = active_preview_->session.unreadable_source_folders;
    // This case has to come before the plain "already in sync" one below, which tests the same
    // counts and would otherwise claim a match for folders that were never read.
    if (nothing_to_sync(active_preview_->counts, form_->mirror()) && !unread.empty()) {
        // Not "in sync": what could not be read was never compared.
        const QString text = unread_folders_summary(unread);
        set_status(text, true);
        log_problem_activity(text);
        return;
    }
    if (nothing_to_sync(active_preview_->counts, form_->mirror())) {
        const QString text = QStringLiteral("Source and target are already in sync.");
        set_status(text);
        log_activity(text);
        dialogs_->message(this, already_in_sync_dialog_options());
        return;
    }
    // Uses the answer stored with the preview; space is not measured again here. It comes after
    // the test for nothing to sync, so a full drive doesn't raise a space warning when there is
    // nothing to copy.
    const std::optional<PreviewCapacityCheck>& capacity = active_preview_->session.capacity_check;
    if (capacity && capacity->blocks_sync) {
        show_capacity_block(*capacity);
        return;
    }
    if (!confirm_sync_request(*request)) {
        set_status(QStringLiteral("Sync canceled before start."));
        return;
    }
    launch_sync(*request);
}

// Asks the user and records both the question and the answer, so each sync_confirmation_shown
// event is followed by an accepted or a dismissed one. Without an active preview there are no
// counts to show, and the answer is no.
bool FolderSyncWindow::confirm_sync_request(const SyncRunRequest& request) {
    if (!active_preview_) return false;
    PreviewCounts counts = active_preview_->counts;
    const bool mirror = request.config.delete_extra_target_files();
    const QString mode = sync_mode_name(mirror);
    const QString backend = request.config.sync_backend();
    // The event counts only what this sync would act on. With 3 source-only, 2 changed and 4
    // target-only files, it reports 3, 2 and 0 in a normal sync but 3, 2 and 4 in a mirror sync.
    // The dialog gets the unchanged counts and the request, and so knows the mode too.
    PreviewCounts shown = counts;
    if (!mirror) shown.target_only_count = 0;
    nlohmann::ordered_json fields = count_fields(shown);
    fields["delete_requested"] = mirror;
    record_flow_event(QStringLiteral("sync_confirmation_shown"), mode, backend, std::move(fields));
    const bool accepted = dialogs_->confirm_sync(this, confirm_sync_content(request, counts));
    record_flow_event(accepted ? QStringLiteral("sync_confirmation_accepted") : QStringLiteral("sync_confirmation_dismissed"),
                      mode, backend);
    return accepted;
}

// Needs an active preview, because the worker is given that preview's session; start_sync has
// checked this. The live view is prepared before the worker starts, so the first progress update
// already finds it in place.
void FolderSyncWindow::launch_sync(const SyncRunRequest& request) {
    const bool mirror = request.config.delete_extra_target_files();
    results_->prepare_live_sync(mirror);
    track_operation(shell::WorkKind::sync, request);
    record_flow_event(QStringLiteral("sync_started"), std::nullopt, request.config.sync_backend(),
                      {{"delete_requested", mirror}});
    set_status(request.mode_label() + QStringLiteral(" running"));
    operation_progress()->set_busy(QStringLiteral("Starting sync"), QStringLiteral("Preparing file list"));
    log_activity((mirror ? QStringLiteral("Starting mirror sync") : QStringLiteral("Starting sync")) +
                 QStringLiteral(" from ") + request.config.source_display_name() + QStringLiteral(" to ") +
                 request.config.target_display_name());

    // The sync is tied to the session of the matching preview. The preview stays active while the
    // sync runs, since job_completed takes its counts for the closing text.
    auto* worker = new SyncWorker(request, active_preview_->session.session.ref(), options_.worker_environment);
    connect_common(worker);
    connect(worker, &SyncWorker::activity, this,
            shell::guarded_slot([this](const base::ActivityLine& line) { append_activity_event(line); }));
    connect(worker, &SyncWorker::completed, this,
            shell::guarded_slot([this](const SyncJobResult& result) { job_completed(result); }));
    run_worker(worker, worker_role(shell::WorkKind::sync));
    set_state(SyncWindowState::running);
}

// Drops the worker's lines that the window's log level does not show. Lines the window writes
// itself go straight to log_activity and skip this filter.
void FolderSyncWindow::append_activity_event(const base::ActivityLine& line) {
    if (activity_line_shown(line, log_level_)) log_activity(line.message);
}

// Handles a sync that ran to its end, which includes one that left files unsynced: succeeded()
// separates the two. A worker that breaks off reports through job_failed instead. Duration and
// live counters are taken first, as both outcomes put them in their event.
void FolderSyncWindow::job_completed(const SyncJobResult& result) {
    panel_updates_->stop();
    const std::optional<std::int64_t> duration = current_duration_ms();
    // The live state is kept only on success, where finish_sync below still needs it to draw the
    // final view. After a failure it is dropped and the last drawn view stays.
    const nlohmann::ordered_json live_counters = stop_live_view(result.succeeded());
    if (result.succeeded()) {
        // Must be read before clear_active_preview a few lines below, or the detail text would
        // fall back to the plain "Sync completed."
        const std::optional<PreviewCounts> counts = active_preview_counts();
        set_status(result.status_text());
        // The dashboard keeps the final view, its synced rows unchanged ones; a new sync needs a new preview.
        results_->finish_sync(result);
        clear_active_preview();
        nlohmann::ordered_json fields = nlohmann::ordered_json::object();
        if (duration) fields["duration_ms"] = *duration;
        fields["failure_count"] = 0;
        fields["delete_requested"] = result.delete_requested;
        fields.update(live_counters);
        record_flow_event(QStringLiteral("sync_completed"), result.sync_mode, result.backend, std::move(fields));
        // Target-only files enter the text only if deletion was requested. With 3 source-only, 2
        // changed and 4 target-only files, a normal sync passes 3, 2 and 0 and a mirror sync 3, 2
        // and 4.
        const QString detail =
            counts ? sync_completion_detail_text(counts->source_only_count, counts->changed_count,
                                                 result.delete_requested ? counts->target_only_count : 0,
                                                 result.delete_requested)
                   : QStringLiteral("Sync completed.");
        operation_progress()->set_progress(result.status_text(), 1, 1, detail);
        log_activity(detail);
        record_support_prompt_completion(QStringLiteral("sync_completed"));
        return;
    }
    // Only the backend goes into this failure, so its message is about the sync as a whole. The
    // reasons for single files come from log_sync_failures below. The active preview is not
    // cleared on this path.
    const observability::ObservedFailure failure = observability::failure_from_sync_result(result.backend);
    nlohmann::ordered_json fields = failure.event_fields();
    if (duration) fields["duration_ms"] = *duration;
    fields["delete_requested"] = result.delete_requested;
    fields["failure_count"] = result.failure_count;
    fields.update(live_counters);
    record_flow_event(QStringLiteral("sync_failed"), result.sync_mode, failure.backend, std::move(fields));
    set_status(failure.safe_message, true);
    operation_progress()->set_idle(QStringLiteral("Sync failed"), failure.safe_message);
    log_activity(failure.safe_message);
    log_sync_failures(result);
    offer_report(QStringLiteral("sync"), failure, result.sync_mode, result.backend);
}

// The list may hold fewer files than failed, while failure_count is the full number. With 12
// failures and 5 listed, five lines are followed by "7 more files could not be synced."; when all
// are listed there is no closing line.
void FolderSyncWindow::log_sync_failures(const SyncJobResult& result) {
    for (const FolderSyncFailure& failure : result.failures) {
        const QString path = base::display_path(QStringView(base::path_qstring(failure.path)));
        // Path and reason are passed in one arg call, which replaces both markers in a single
        // pass. With two chained calls, a path that contains "%2" would have the reason put into
        // it.
        log_activity(failure.reason.isEmpty() ? QStringLiteral("Could not sync %1.").arg(path)
                                              : QStringLiteral("Could not sync %1: %2").arg(path, failure.reason));
    }
    const std::int64_t more = result.failure_count - static_cast<std::int64_t>(result.failures.size());
    if (more > 0) {
        log_activity(QStringLiteral("%1 more %2 could not be synced.")
                         .arg(base::group_digits(more), more == 1 ? QStringLiteral("file") : QStringLiteral("files")));
    }
}

void FolderSyncWindow::log_unread_folders(const SyncConfig& config, const std::vector<UnreadFolder>& folders) {
    // Never more than the list holds, so the unsigned subtraction for the remainder below can't
    // wrap around.
    const std::size_t shown = std::min<std::size_t>(folders.size(), SHOWN_SYNC_FAILURES);
    for (std::size_t i = 0; i < shown; ++i) {
        const UnreadFolder& folder = folders[i];
        // An empty path stands for the source root itself. It is handled apart because joining an
        // empty path would add a trailing separator to the root.
        const std::filesystem::path path = folder.path.empty() ? config.source() : config.source() / folder.path;
        log_activity(QStringLiteral("Skipped a source folder that cannot be read: %1 (%2).")
                         .arg(base::display_path(path),
                              QString::fromStdString(std::generic_category().message(folder.error))));
    }
    const std::size_t more = folders.size() - shown;
    if (more > 0) {
        log_activity(QStringLiteral("%1 more source %2 could not be read.")
                         .arg(base::group_digits(static_cast<std::int64_t>(more)),
                              more == 1 ? QStringLiteral("folder") : QStringLiteral("folders")));
    }
}

// Only a canceled preview clears the active preview; a canceled sync leaves it. The frame's
// interrupted message, if there is one, takes the place of the worker's own in the status, the
// panel and the log.
void FolderSyncWindow::job_canceled(const QString& message) {
    panel_updates_->stop();
    const nlohmann::ordered_json live_counters = stop_live_view();
    const bool preview = operation_ && operation_->kind == shell::WorkKind::preview;
    if (preview) clear_active_preview();
    const QString final_message = take_interrupted_message().value_or(message);
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    if (const auto duration = current_duration_ms()) fields["duration_ms"] = *duration;
    fields.update(live_counters);
    record_flow_event(preview ? QStringLiteral("preview_cancelled") : QStringLiteral("sync_cancelled"),
                      std::nullopt, std::nullopt, std::move(fields));
    set_status(final_message, true, QStringLiteral("info"), CANCELED_STATUS_TIMEOUT_MS);
    operation_progress()->set_idle(QStringLiteral("Canceled"), final_message);
    log_activity(final_message);
}

// If no operation is tracked, the failure is reported as a sync. As in job_canceled, the active
// preview goes only when a preview failed. The failure carries no sync mode, so the report takes
// the current one.
void FolderSyncWindow::job_failed(const observability::ObservedFailure& failure) {
    panel_updates_->stop();
    const nlohmann::ordered_json live_counters = stop_live_view();
    const shell::WorkKind kind = operation_ ? operation_->kind : shell::WorkKind::sync;
    if (kind == shell::WorkKind::preview) clear_active_preview();
    const QString operation = shell::work_kind_name(kind);
    nlohmann::ordered_json fields = failure.event_fields();
    if (const auto duration = current_duration_ms()) fields["duration_ms"] = *duration;
    fields.update(live_counters);
    record_flow_event(operation + QStringLiteral("_failed"), std::nullopt, failure.backend, std::move(fields));
    set_status(failure.safe_message, true);
    operation_progress()->set_idle(QStringLiteral("Failed"), failure.safe_message);
    log_activity(failure.safe_message);
    offer_report(operation, failure, current_sync_mode(), failure.backend);
}

// Metrics are collected before the state is dropped. Canceled and failed previews come through
// here too; they have no live view, so the result is an empty object, and merging it leaves the
// caller's event fields as they are.
nlohmann::ordered_json FolderSyncWindow::stop_live_view(bool keep_state) {
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    const std::optional<LivePreviewUpdateMetrics> metrics = results_->stop_live_updates();
    // The dashboard keeps the last drawn view; a complete sync draws its final one from the kept state.
    if (!keep_state) results_->drop_live_state();
    if (!metrics) return fields;
    for (const auto& [name, value] : metrics->event_fields()) fields[name] = value;
    return fields;
}

// An issue report is offered only when the window has an observability session; without one, the
// failure is shown and logged but no offer follows.
void FolderSyncWindow::offer_report(const QString& operation, const observability::ObservedFailure& failure,
                                  const QString& sync_mode, const QString& backend) {
    if (observability_session_ == nullptr) return;
    offer_issue_report(help_host_, operation, failure, sync_mode, backend);
}

// Only asks the worker to stop. The operation stays tracked and the window stays in its running
// state until the worker reports its outcome and worker_finished is called.
void FolderSyncWindow::cancel_current_job() {
    if (!worker_running()) return;
    request_worker_cancel(QStringLiteral("Cancel requested"));
}

// Runs after the outcome handlers, which still need operation_ for the kind, the request and the
// duration. Resetting it earlier would drop the duration from their events and make a canceled
// preview count as a sync.
void FolderSyncWindow::worker_finished() {
    operation_.reset();
    set_state(SyncWindowState::idle);
}

// Ignored while a worker runs, so a running sync keeps the preview it started from. The rows are
// cleared even without an active preview, as after a completed sync, whose final view is still on
// screen. The out-of-date message appears only if there was a preview to lose.
void FolderSyncWindow::invalidate_preview() {
    if (worker_running()) return;
    // Rows left from an earlier run must never be opened against the folders now in the form.
    results_->clear();
    if (!active_preview_) return;
    clear_active_preview();
    operation_progress()->set_idle(QStringLiteral("Preview out of date"), QStringLiteral("Run Preview again before syncing."));
    set_status(QStringLiteral("Preview is out of date. Run Preview again."));
}

// The warning is left alone while a worker runs, since it may then belong to the running
// operation.
void FolderSyncWindow::clear_active_preview() {
    active_preview_.reset();
    if (!worker_running()) operation_warning()->hide();
}

// Shows the real confirmation dialog with sample data. No preview is needed, no flow event is
// recorded and no worker is started, whatever the answer.
void FolderSyncWindow::show_dummy_confirm_sync() {
    if (worker_running()) return;
    const SyncRunRequest request{
        .config = SyncConfig({.source = "/Users/sample/Desktop/source",
                              .target = "/Users/sample/Desktop/target",
                              .output_dir = "/tmp/quillmere-qa",
                              .batch_size = 5,
                              .max_retries = 3,
                              .retry_batch_sizes = {3, 2, 1},
                              .rsync_bin = QStringLiteral("rsync"),
                              .sync_backend = QStringLiteral("builtin"),
                              .default_excludes = true}),
        .dry_run = false};
    // The sample adds up: 116 source-only files and 1 unchanged make the 117 source files, and the
    // unchanged one is the single target file. Counts not named here keep their defaults.
    const PreviewCounts counts{.total_source_files = 117,
                               .total_target_files = 1,
                               .source_only_count = 116,
                               .unchanged_count = 1};
    if (dialogs_->confirm_sync(this, confirm_sync_content(request, counts))) {
        set_status(QStringLiteral("Dummy confirm sync accepted."));
        log_activity(QStringLiteral("Dummy confirm sync accepted"));
    } else {
        set_status(QStringLiteral("Dummy confirm sync closed."));
        log_activity(QStringLiteral("Dummy confirm sync closed"));
    }
}

} // namespace quillmere::folder_sync::ui
