// Preview archive, Start archive and Cancel, and the window's reactions to the two workers.

#include "photo_archive/ui/photo_archive_window.h"
#include "photo_archive/ui/overview_widget.h"
#include "photo_archive/ui/setup_form.h"

#include "photo_archive/app/preview_failure.h"
#include "photo_archive/engine/archive_layout.h"
#include "photo_archive/engine/destination_workspace.h"
#include "photo_archive/engine/run_store.h"

#include "shell/core/slot_guard.h"
#include "shell/ui/progress_widgets.h"

#include <memory>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

namespace quillmere::photo_archive {
namespace {

// Takes one archive run from preview through confirmation and copying to its end, or back out by
// cancel and discard. A preview gives plan_ its run id, and the archive worker needs that id
// together with a form that still matches the preview. Both workers report through guarded slots,
// which end in the completion, cancel and failure handlers below. What current_run() returns
// decides whether a preview, an archive or a discard may go ahead. A requested discard waits in
// discard_preview_after_worker_ until no plan work runs, and while it waits the cancel and failure
// handlers leave the window to it.
const QString kDanger = QStringLiteral("dangerButton");

} // namespace

// Each check that fails ends the call before start_preview() replaces plan_. The destination is
// examined last, after the form has given a request and no earlier run is left open.
void PhotoArchiveWindow::preview_archive() {
    if (show_pending_unavailable_destination_notice()) return;
    const std::optional<ArchiveRequest> request = build_request(true);
    if (!request) return;
    // Every status except archive_completed blocks a new preview, so a preview that finished but
    // was never archived counts as unfinished here too.
    if (const std::optional<ArchiveRun> run = current_run(); run && run->status != ArchiveRunState::archive_completed) {
        show_unfinished_run_dialog(*run);
        return;
    }
    // The dereference needs a request that carries a destination, so build_request(true) has to
    // refuse a form without one.
    const NewPreviewDestinationCheck check = check_new_preview_destination(*request->destination);
    if (!check.is_ready()) {
        // Only destination_not_empty asks for an empty folder. All other error codes share the
        // text about an existing, accessible folder.
        const bool not_empty = check.error_code == QStringLiteral("destination_not_empty");
        show_message(not_empty ? QStringLiteral("Choose an empty folder") : QStringLiteral("Choose archive destination"),
                     not_empty ? QStringLiteral("Select an empty folder for the new archive, then choose Preview archive again.")
                               : QStringLiteral("Select an existing folder that you can access for the archive destination."));
        return;
    }
    start_preview(*request);
}

// Without resume_run_id the worker begins a new preview. With one it gets the id and a true resume
// flag, which is derived from the id so that the two can't disagree.
void PhotoArchiveWindow::start_preview(const ArchiveRequest& request, std::optional<std::int64_t> resume_run_id) {
    // The new plan starts from the request alone. preview_completed() adds the run id, so an
    // earlier preview's id can't be paired with these settings.
    plan_ = PhotoArchivePlan{.request = request};
    clear_review();
    preview_tabs_->setCurrentIndex(0);
    // The entries gather over one preview and their number goes into the ready message, so lines
    // left from an earlier preview would be counted again.
    preview_issue_entries_.clear();
    record(QStringLiteral("archive_preview_started"));

    // All signals are connected before start_tracked_worker() runs at the end, so even an early
    // status or failure finds its slot.
    auto* worker = new PhotoArchivePreviewWorker(request, resume_run_id, resume_run_id.has_value(), options_.environment);
    connect(worker, &PhotoArchivePreviewWorker::status, this,
            shell::guarded_slot([this](const QString& message) { preview_status_changed(message); }));
    // A progress report may lack its count or its bytes; a missing value is shown as 0.
    connect(worker, &PhotoArchivePreviewWorker::progress, this,
            shell::guarded_slot([this](const base::Progress& found) {
                preview_progress_changed(found.done.value_or(0), found.bytes.value_or(0));
            }));
    connect(worker, &PhotoArchivePreviewWorker::resource_issue, this,
            shell::guarded_slot([this](const PreviewResourceIssue& issue) { record_preview_issue(issue); }));
    connect(worker, &PhotoArchivePreviewWorker::completed, this,
            shell::guarded_slot([this](const ArchivePreview& preview) { preview_completed(preview); }));
    connect(worker, &PhotoArchivePreviewWorker::canceled, this,
            shell::guarded_slot([this](const QString& message) { handle_canceled(message); }));
    connect(worker, &PhotoArchivePreviewWorker::failed, this,
            shell::guarded_slot([this](const PreviewFailure& failure) { handle_failure(failure, false); }));

    // The counters and the clock are reset before the worker starts. The first progress text then
    // begins at zero instead of showing the last preview's totals.
    begin_work(PhotoArchiveOperation::preview, QStringLiteral("Preparing the preview…"));
    preview_resource_count_ = 0;
    preview_known_bytes_ = 0;
    preview_elapsed_.restart();
    preview_heartbeat_->start();
    start_tracked_worker(worker);
}

// Builds the text from stored values only, so it can be called without a new report and still show
// the time moving on. elapsed() is in milliseconds and the integer division drops the rest: 59,999
// ms gives 59 seconds.
void PhotoArchiveWindow::refresh_preview_heartbeat() {
    const QString detail = heartbeat_detail(preview_resource_count_, preview_known_bytes_, preview_elapsed_.elapsed() / 1000);
    status_->setText(QStringLiteral("Preparing archive preview… ") + detail);
    operation_progress()->set_busy(QStringLiteral("Measuring archive size"), detail);
}

void PhotoArchiveWindow::preview_status_changed(const QString& message) {
    status_->setText(message);
    operation_progress()->set_busy(QStringLiteral("Previewing archive"), message);
}

// The values replace the stored ones and are not added to them, so the worker has to report
// running totals.
void PhotoArchiveWindow::preview_progress_changed(qint64 count, qint64 known_bytes) {
    preview_resource_count_ = count;
    preview_known_bytes_ = known_bytes;
    refresh_preview_heartbeat();
}

void PhotoArchiveWindow::update_progress(const base::Progress& progress) {
    const ArchiveProgressView view = archive_progress_view(progress);
    status_->setText(view.detail);
    operation_progress()->set_progress(view.phase, view.completed, view.total, view.detail);
}

// The line is only stored here. preview_completed() writes the stored lines to the activity log,
// after its own message.
void PhotoArchiveWindow::record_preview_issue(const PreviewResourceIssue& issue) {
    preview_issue_entries_.push_back(file_issue_text(false, issue.resource.filename, issue.reason));
}

// Every state other than verified leaves a line with the worker's note. The lines wait in
// archive_issue_entries_ until flush_archive_issues() logs them at the end of the run.
void PhotoArchiveWindow::record_resource_result(const ArchiveResourceResult& result) {
    if (result.state == ResourceState::verified) return;
    archive_issue_entries_.push_back(file_issue_text(true, result.resource.filename, result.note));
}

void PhotoArchiveWindow::preview_completed(const ArchivePreview& preview) {
    // The cancel question may still be open when the preview ends. It is closed because the worker
    // it asks about has finished.
    dismiss(preview_cancellation_dialog_);
    if (preview.resource_count == 0) {
        // A plan without files can only fail at Start archive, and again at every resume: it is not kept.
        empty_preview_run_ = preview.run_id;
        // From here empty_preview_run_ is what remembers the run. drop_empty_preview() uses it to
        // remove the run's workspace once no plan work is running.
        plan_.reset();
        const QString message = QStringLiteral(
            "No photos or videos match these settings. Change the cutoff date or media type, then preview again.");
        finish_archive(message, PhotoArchiveWindowState::idle);
        log_activity(message);
        for (const QString& line : preview_issue_entries_) log_activity(line);
        record(QStringLiteral("archive_preview_completed"));
        return;
    }
    const QString ready = preview_ready_message(preview_issue_entries_.size());
    // The run id is what lets start_archive() go past its check for a preview.
    if (plan_) plan_->run_id = preview.run_id;
    finish_archive(ready, PhotoArchiveWindowState::plan_ready);
    operation_progress()->set_complete(QStringLiteral("Preview ready"), ready);
    log_activity(QStringLiteral("Preview is ready. Review the files, then start the archive."));
    for (const QString& line : preview_issue_entries_) log_activity(line);
    record(QStringLiteral("archive_preview_completed"));
    // File issues don't make the preview fail. With 3 entries the ready message is built from 3,
    // three lines are logged and both events are recorded; with none, only the first event is.
    if (!preview_issue_entries_.empty()) record(QStringLiteral("archive_preview_completed_with_file_failures"));
    // The window shows what it held before once the review is in.
    load_review(preview.run_id, preview);
}

void PhotoArchiveWindow::start_archive() {
    if (show_pending_unavailable_destination_notice()) return;
    if (const std::optional<ArchiveRun> run = current_run(); run && is_unfinished_archive(run->status)) {
        show_unfinished_run_dialog(*run);
        return;
    }
    if (!run_id()) {
        show_error(QStringLiteral("Run Preview archive first. Review the preview, then start the archive."));
        return;
    }
    const std::optional<ArchiveRequest> request = build_request(true);
    if (!request) return;
    // The form may have been edited since the preview. On a mismatch the plan is dropped and
    // nothing is copied, so an archive only starts with settings the user has seen previewed.
    if (!matches_preview(*request)) {
        drop_plan();
        clear_review();
        show_error(QStringLiteral("Archive settings changed. Run a new preview before archiving."));
        return;
    }
    // Starts as false and is set only by confirm_archive_start(), so a path that skips the
    // question can't permit removal from Photos.
    bool reclaim_confirmed = false;
    if (!confirm_archive_start(*request, reclaim_confirmed)) return;
    record(QStringLiteral("archive_mode_confirmed"));
    if (request->archive_mode == ArchiveMode::archive_and_reclaim) record(QStringLiteral("archive_reclaim_started"));
    // Keeps the confirmed request in the plan, where archive_completed() reads it for the activity
    // log.
    plan_->request = *request;
    start_verified_archive(*request, reclaim_confirmed);
}

// Asks one or two questions. Reclaiming with originals only asks about the lost edits first and
// then about the start; every other combination asks only about the start. Refusing the first
// question returns before reclaim_confirmed is written, so it keeps the caller's false.
bool PhotoArchiveWindow::confirm_archive_start(const ArchiveRequest& request, bool& reclaim_confirmed) {
    const bool reclaim = request.archive_mode == ArchiveMode::archive_and_reclaim;
    if (reclaim && request.edit_policy == EditPolicy::originals_only &&
        !ask_confirmation(QStringLiteral("Edits will not be archived"),
                          QStringLiteral("This archive will contain only originals. Photos edits such as adjustments, "
                                         "filters, markup, and sketches will not be copied. After the originals are "
                                         "copied successfully, the Photos items, including their edits, will be moved "
                                         "to Recently Deleted."),
                          QStringLiteral("Keep edits"), QStringLiteral("Continue"), QStringLiteral("syncPrimaryButton"))) {
        return false;
    }
    const bool accepted =
        reclaim ? ask_confirmation(QStringLiteral("Start archive and reclaim storage?"),
                                   QStringLiteral("Selected photos and videos will be copied to the archive destination. "
                                                  "Items copied successfully will then be moved from Photos to Recently "
                                                  "Deleted. Other items will stay in Photos."),
                                   QStringLiteral("Cancel"), QStringLiteral("Start archive"),
                                   QStringLiteral("syncPrimaryButton"))
                : ask_confirmation(QStringLiteral("Start archive?"),
                                   QStringLiteral("Selected photos and videos will be copied to the archive destination. "
                                                  "Nothing will be removed from Photos."),
                                   QStringLiteral("Cancel"), QStringLiteral("Start archive"),
                                   QStringLiteral("syncPrimaryButton"));
    // Only this answer authorises moving items to Recently Deleted.
    reclaim_confirmed = accepted && reclaim;
    return accepted;
}

void PhotoArchiveWindow::start_verified_archive(const ArchiveRequest& request, bool reclaim_confirmed) {
    if (!run_id()) return;
    auto* worker = new PhotoArchiveWorker(request, *run_id(), reclaim_confirmed, options_.environment);
    // Drops lines of an earlier attempt, so the log at the end of this one lists its own files
    // only.
    archive_issue_entries_.clear();
    record(QStringLiteral("archive_started"));
    connect(worker, &PhotoArchiveWorker::progress, this,
            shell::guarded_slot([this](const base::Progress& progress) { update_progress(progress); }));
    connect(worker, &PhotoArchiveWorker::resource_result, this,
            shell::guarded_slot([this](const ArchiveResourceResult& result) { record_resource_result(result); }));
    connect(worker, &PhotoArchiveWorker::completed, this,
            shell::guarded_slot([this](const ArchiveOutcome& outcome) { archive_completed(outcome); }));
    connect(worker, &PhotoArchiveWorker::canceled, this,
            shell::guarded_slot([this](const QString& message) { handle_canceled(message); }));
    // The archive worker fails with a plain text, not a PreviewFailure. handle_failure() therefore
    // gets no failure, the archive flag set and the text as its reason.
    connect(worker, &PhotoArchiveWorker::failed, this,
            shell::guarded_slot([this](const QString& reason) { handle_failure(std::nullopt, true, reason); }));
    begin_work(PhotoArchiveOperation::archive, QStringLiteral("Preparing archive…"));
    start_tracked_worker(worker);
}

// Used when an archive completes, pauses or fails. Clearing after logging keeps a resumed run from
// repeating the same lines.
void PhotoArchiveWindow::flush_archive_issues() {
    for (const QString& line : archive_issue_entries_) log_activity(line);
    archive_issue_entries_.clear();
}

void PhotoArchiveWindow::archive_completed(const ArchiveOutcome& outcome) {
    // Closes a cancel question that is still open, since the archive it asks about has ended.
    dismiss(archive_pause_dialog_);
    if (plan_) plan_->run_id = outcome.run_id;
    finish_archive(QStringLiteral("Archive completed."), PhotoArchiveWindowState::idle);
    const QString detail = archive_completion_detail(outcome);
    operation_progress()->set_complete(QStringLiteral("Archive complete"), detail);
    preview_overview_->show_archive_completed(outcome);
    // Reads the request from plan_, so the plan may only be reset after this call.
    log_activity(archive_completed_activity(outcome, plan_ ? std::optional(plan_->request) : std::nullopt));
    flush_archive_issues();
    record(outcome.archive_mode == ArchiveMode::archive_and_reclaim ? QStringLiteral("archive_reclaim_completed")
                                                                    : QStringLiteral("archive_verified"));
    // An archive can complete although single files failed. The extra event marks that case beside
    // the normal completion event.
    if (outcome.failed_resource_count > 0) record(QStringLiteral("archive_completed_with_file_failures"));
    show_message(QStringLiteral("Archive complete"), archive_completion_dialog_text(outcome));
    // The finished run leaves no plan behind, and the form returns to its defaults. Another
    // archive needs new settings and a new preview.
    plan_.reset();
    form_->reset();
}

// Returns false when no archive is running or the user chooses to go on, and true when a cancel
// was requested or the archive ended by itself meanwhile.
bool PhotoArchiveWindow::cancel_archive() {
    if (operation_ != PhotoArchiveOperation::preview) {
        if (!role_running(shell::WorkKind::archive)) return false;
        // The dialog pointer is handed over so that archive_completed() can close the question if
        // the archive ends first.
        if (!ask_confirmation(QStringLiteral("Cancel archive?"),
                              QStringLiteral("The archive will stop safely. Files already copied will stay in the archive "
                                             "destination, and you can resume later."),
                              QStringLiteral("Keep archiving"), QStringLiteral("Cancel archive"), kDanger,
                              &archive_pause_dialog_)) {
            return false;
        }
        // The archive may have ended while the question was open; there is nothing left to pause then.
        if (!cancel_workers(shell::WorkKind::archive)) return true;
        const QString text = QStringLiteral("Cancel requested. Quillmere will stop after the current file is safe.");
        status_->setText(text);
        operation_progress()->set_busy(QStringLiteral("Canceling safely"), text);
        log_activity(QStringLiteral("Pausing the archive. Files already copied are kept."));
        return true;
    }
    // No check for a running worker is needed here, because request_preview_discard() handles both
    // a running and a finished preview.
    if (!ask_confirmation(QStringLiteral("Cancel archive preview?"),
                          QStringLiteral("This discards the saved preview and removes its temporary files from the "
                                         "archive destination. Photos will not be changed."),
                          QStringLiteral("Keep preview"), QStringLiteral("Cancel preview"), kDanger,
                          &preview_cancellation_dialog_)) {
        return false;
    }
    request_preview_discard();
    return true;
}

void PhotoArchiveWindow::request_preview_discard() {
    // Set before any worker is told to stop. The cancel or failure signal that follows then finds
    // the flag and doesn't finish the operation on its own.
    discard_preview_after_worker_ = true;
    record(QStringLiteral("archive_preview_discard_requested"));
    // With nothing running, no worker end will follow to trigger the discard, so it starts at
    // once. Otherwise it is left to finish_requested_preview_discard().
    if (!plan_work_running()) {
        discard_preview_plan();
        return;
    }
    if (!cancel_workers(shell::WorkKind::preview)) return;  // a task of the window ends first; the discard follows it
    const QString text = QStringLiteral("Canceling preview safely…");
    status_->setText(text);
    operation_progress()->set_busy(QStringLiteral("Canceling preview"), text);
    log_activity(QStringLiteral("Canceling the preview. Photos will not be changed."));
}

void PhotoArchiveWindow::drop_empty_preview() {
    // Does nothing while plan work runs. The id is kept in that case, so a later call can still
    // remove the run.
    if (!empty_preview_run_ || plan_work_running()) return;
    const std::int64_t run_id = *empty_preview_run_;
    // Cleared before the checks, so each empty preview is tried once at most.
    empty_preview_run_.reset();
    const std::optional<ArchiveRun> run = current_run();
    // The current run may have changed since the id was noted. If 7 was noted and run 8 is
    // current, or run 7 has moved on from preview_completed, nothing is removed.
    if (!run || run->run_id != run_id || run->status != ArchiveRunState::preview_completed) return;
    // A local copy, so the work function carries its own path and run and doesn't reach into the
    // window.
    const std::filesystem::path database = database_path_;
    start_task({.name = QStringLiteral("drop_empty_preview"),
                .title = QStringLiteral("Discarding preview"),
                .detail = QStringLiteral("Removing the empty preview's temporary files from the archive destination…"),
                .lock = TaskLock::actions},
               [run = *run, database](const ShouldCancel&) { cancel_run_workspace(run, database); },
               [this](TaskEnd) { set_state(PhotoArchiveWindowState::idle); });
}

// Can be called after any work ends: without a pending discard it does nothing, and
// discard_preview_plan() clears the flag, so one request leads to one discard.
void PhotoArchiveWindow::finish_requested_preview_discard() {
    if (discard_preview_after_worker_ && !plan_work_running()) discard_preview_plan();
}

void PhotoArchiveWindow::discard_preview_plan() {
    discard_preview_after_worker_ = false;
    const std::optional<ArchiveRun> run = current_run();
    // Only a run still in its preview, or with a completed one, may be discarded. A run that has
    // gone further is left alone.
    if (run && !is_unfinished_preview(run->status) && run->status != ArchiveRunState::preview_completed) return;
    // Without a run there is no workspace to remove, so only the window has to be brought back.
    if (!run) {
        settle_discarded_preview();
        return;
    }
    // The work function writes the result and the end callback reads it. Shared ownership keeps it
    // alive for both, whichever of them is released first.
    auto outcome = std::make_shared<StartOverOutcome>();
    const std::filesystem::path database = database_path_;
    start_task({.name = QStringLiteral("discard_preview"),
                .title = QStringLiteral("Canceling preview"),
                .detail = QStringLiteral("Removing the preview's temporary files from the archive destination…")},
               [run = *run, database, outcome](const ShouldCancel&) { *outcome = cancel_run_workspace(run, database); },
               [this, outcome](TaskEnd end) {
                   // Both conditions are needed: the task can end normally while the outcome still
                   // says that the workspace was not removed.
                   if (end == TaskEnd::succeeded && outcome->removed) {
                       settle_discarded_preview();
                   } else {
                       keep_plan_after_failed_discard();
                   }
               });
}

void PhotoArchiveWindow::settle_discarded_preview() {
    plan_.reset();
    // With operation_ back at none, a later cancel is no longer taken for a preview cancel.
    operation_ = PhotoArchiveOperation::none;
    preview_heartbeat_->stop();
    set_state(PhotoArchiveWindowState::idle);
    clear_review();
    const QString message = QStringLiteral("Preview canceled. You can change settings and run a new preview.");
    status_->setText(message);
    set_status(message);
    operation_progress()->set_idle(QStringLiteral("Ready"), message);
    log_activity(QStringLiteral("Preview canceled. You can change settings and start a new preview."));
    record(QStringLiteral("archive_preview_discarded"));
}

void PhotoArchiveWindow::keep_plan_after_failed_discard() {
    // The plan stays as it is (a finished preview can still be archived) and Cancel stays for another try.
    const std::optional<ArchiveRun> run = current_run();
    const QString message = QStringLiteral("Preview cancellation could not complete safely.");
    // The run is read again after the failed discard. Only preview_completed leads to plan_ready;
    // an unfinished preview, or no run at all, leads to plan_stale.
    finish_archive(message, run && run->status == ArchiveRunState::preview_completed ? PhotoArchiveWindowState::plan_ready
                                                                                     : PhotoArchiveWindowState::plan_stale);
    show_error(message);
}

void PhotoArchiveWindow::handle_canceled(const QString& message) {
    // The discard that follows sets the final state and text, so only an interim status is shown
    // here.
    if (discard_preview_after_worker_) {
        status_->setText(QStringLiteral("Finishing preview cancellation…"));
        return;
    }
    // A paused archive keeps its plan and returns to plan_ready, so it can be resumed. A canceled
    // preview without a pending discard falls through to idle.
    if (operation_ == PhotoArchiveOperation::archive) {
        flush_archive_issues();
        finish_archive(message, PhotoArchiveWindowState::plan_ready);
        log_activity(QStringLiteral("Archive paused. You can resume when ready."));
        return;
    }
    finish_archive(message, PhotoArchiveWindowState::idle);
}

// Serves both workers. For an archive only archive_reason counts; for a preview an empty failure
// means that the cause is unknown.
void PhotoArchiveWindow::handle_failure(const std::optional<PreviewFailure>& failure, bool archive,
                                        const QString& archive_reason) {
    if (discard_preview_after_worker_) {
        status_->setText(QStringLiteral("Finishing preview cancellation…"));
        return;
    }
    if (archive) flush_archive_issues();
    // An unknown preview failure is treated like one that requires a discard, as saved state may
    // remain. A failure with requires_discard false gives idle and only Close; one with true, or
    // none at all, gives plan_stale and adds Cancel preview. An archive failure never asks for a
    // discard here.
    const bool needs_discard = !archive && (!failure || failure->requires_discard);
    finish_archive(archive ? QStringLiteral("Archive couldn't finish.") : QStringLiteral("Preview couldn't finish."),
                   archive         ? PhotoArchiveWindowState::plan_ready
                                                               : needs_discard ? PhotoArchiveWindowState::plan_stale
                                                                               : PhotoArchiveWindowState::idle);

    std::vector<shell::DialogAction> actions{{.label = QStringLiteral("Close"), .result = QStringLiteral("close")}};
    QString text;
    if (archive) {
        log_activity(QStringLiteral("Archive stopped. Some files could not be copied. Files already copied are kept. "
                                    "You can resume the archive."));
        actions.push_back({.label = QStringLiteral("Resume archive"),
                           .result = QStringLiteral("resume"),
                           .object_name = QStringLiteral("syncPrimaryButton"),
                           .is_default = true});
        // A disk that left, filled up or can only be read is no file's failure: the worker's text names it.
        text = !archive_reason.isEmpty() && archive_reason != archive_failure_message(nullptr)
                   ? archive_reason
                   : QStringLiteral("Some files couldn't be archived. Files already copied will remain in the archive "
                                    "destination. You can resume without starting over.");
    } else {
        preview_overview_->show_nothing_to_review();  // not "being prepared": the preview stopped
        log_activity(preview_stopped_text(failure ? std::optional<QString>(failure->message) : std::nullopt));
        record(QStringLiteral("archive_preview_failed"),
               failure ? failure->code : QStringLiteral("preview_unknown_failure"));
        if (needs_discard) {
            actions.push_back({.label = QStringLiteral("Cancel preview"), .result = QStringLiteral("discard"),
                               .object_name = kDanger});
        }
        if (!failure) {
            text = QStringLiteral("The preview couldn't finish. Photos were not changed. Cancel the preview before "
                                  "changing settings or starting a new one.");
        } else if (failure->requires_discard) {
            text = failure->message + QStringLiteral("\n\nPhotos were not changed. Cancel this preview to discard its "
                                                     "saved temporary state before changing settings or starting a new one.");
        } else {
            text = failure->message + QStringLiteral("\n\nPhotos were not changed. No preview was started.");
        }
    }
    // Resume is offered only for an archive and discard only when needs_discard is set. An empty
    // choice equals neither string, so it has the same effect as Close.
    const std::optional<QString> choice =
        ask_action(archive ? QStringLiteral("Archive couldn't finish") : QStringLiteral("Preview couldn't finish"), text,
                   std::move(actions));
    if (choice == QStringLiteral("resume")) {
        resume_after_worker_release();
    } else if (choice == QStringLiteral("discard")) {
        // Goes straight to the discard without the question cancel_archive() asks, since picking
        // the button has already answered it.
        request_preview_discard();
    }
}

} // namespace quillmere::photo_archive
