// The saved run met at opening or by Preview archive / Start archive: restore, resume, start over, an
// unreachable destination; and the two downloads.

#include "photo_archive/ui/photo_archive_window.h"
#include "photo_archive/ui/setup_form.h"

#include "photo_archive/engine/destination_workspace.h"
#include "photo_archive/engine/run_store.h"

#include "base/paths.h"
#include "shell/core/slot_guard.h"
#include "shell/ui/activity_log.h"
#include "shell/ui/progress_widgets.h"
#include "shell/ui/text_downloads.h"

#include <QDateTime>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

#include <memory>
#include <system_error>
#include <utility>

namespace quillmere::photo_archive {
namespace {

const QString kDanger = QStringLiteral("dangerButton");
const QString kPrimary = QStringLiteral("syncPrimaryButton");

// Turns a throw from the destination check into a plain answer, so show_resumable_run and
// resume_archive can branch on flags alone. Both test availability before can_resume, which is
// false here as well.
ResumeReadiness assess(const ArchiveRun& run) {
    try {
        return assess_resume_destination(run);
    } catch (...) {
        // A destination that cannot even be looked at is unreachable, never a reason to discard.
        return {.can_resume = false, .destination_is_empty = false, .destination_is_available = false};
    }
}

// The chosen name, its last suffix made ".txt" unless it already is one (any case).
std::filesystem::path txt_destination(const QString& chosen) {
    // The suffix is replaced, not appended: "log" and "log.md" both become "log.txt", "notes.v2"
    // becomes "notes.txt", and "LOG.TXT" stays as typed. The result can therefore differ from the
    // name the dialog returned, so callers must use this path for both the write and the message.
    std::filesystem::path path = base::to_path(chosen);
    if (base::to_qstring(path.extension()).compare(QLatin1String(".txt"), Qt::CaseInsensitive) != 0) {
        path.replace_extension(".txt");
    }
    return path;
}

// An existing file is kept apart from other failures because the person is told something
// different: choose another name, or choose another location.
enum class SavedText { written, exists, failed };

// Creates the file; never replaces one.
SavedText save_new_text(const std::filesystem::path& destination, const QString& content) {
    // No exception gets out of here. In the report task this means that a failed write still ends
    // the task as succeeded, and its end handler has to look at the returned value.
    try {
        shell::write_new_text(destination, content);
        return SavedText::written;
    } catch (const std::system_error& error) {
        // Comparing with std::errc matches the portable condition, so each platform's own code for
        // an existing file is recognised.
        return error.code() == std::errc::file_exists ? SavedText::exists : SavedText::failed;
    } catch (...) {
        return SavedText::failed;
    }
}

// Local time to the second, without colons because Windows doesn't allow them in file names:
// 14:05:09 gives "140509". Two names made with the same lead within one second are equal, and
// saving the second in the same folder then reports an existing file.
QString stamped_name(const QString& lead) {
    return lead + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HHmmss")) + QStringLiteral(".txt");
}

} // namespace

// Opens the store anew on each call, so the answer reflects the database now and not when the
// window was built. A read error looks the same as having no run; download_archive_report, which
// must tell the two apart, queries the store itself.
std::optional<ArchiveRun> PhotoArchiveWindow::current_run() const {
    try {
        return PhotoArchiveRunStore(database_path_).current_run();
    } catch (...) {
        return std::nullopt;
    }
}

// Tells whether the saved preview still covers this request. A plan without a run id has not been
// saved yet and doesn't match.
bool PhotoArchiveWindow::matches_preview(const ArchiveRequest& request) const {
    if (!plan_ || !plan_->run_id) return false;
    ArchiveRequest plan = plan_->request;
    // The destination is made equal on a copy before comparing, so a request that differs from the
    // plan in its destination alone still matches, while a difference in another compared field
    // doesn't. plan_ itself stays unchanged.
    plan.destination = request.destination;
    return plan == request;
}

void PhotoArchiveWindow::set_setup_for_run(const ArchiveRequest& request) {
    form_->restore(request);
}

// Picks one of four ways for the saved run: nothing to offer, wait for its destination, restore a
// completed preview, or restore unfinished work. The last two discard the run if it can't be
// resumed. Dialogs are left to show_pending_notices, which reads the notice_ stored on the way.
void PhotoArchiveWindow::show_resumable_run() {
    const std::optional<ArchiveRun> run = current_run();
    if (!run || run->status == ArchiveRunState::archive_completed) {
        // Idle has to come first: the clean-up task moves the window to tidying as it takes its
        // lock, and setting idle afterwards would offer the buttons while files are still being
        // removed.
        set_state(PhotoArchiveWindowState::idle);
        if (run) finish_stopped_cleanup(*run);
        return;
    }
    const ResumeReadiness readiness = assess(*run);
    // Must be tested before can_resume is used. An unplugged disk also gives can_resume false, and
    // the restore functions answer that by discarding the run's records.
    if (!readiness.destination_is_available || !readiness.destination_is_writable) {
        wait_on_destination(*run, readiness.destination_is_writable);
    } else if (run->status == ArchiveRunState::preview_completed) {
        restore_completed_preview(*run, readiness);
    } else {
        restore_unfinished_run(*run, readiness);
    }
}

// Does nothing for a completed run without leftovers. The window returns to idle however the task
// ends; if leftovers remain and this run is still the current one, the next show_resumable_run
// starts the clean-up again.
void PhotoArchiveWindow::finish_stopped_cleanup(const ArchiveRun& run) {
    // A clean-up stopped by a kill left the run's hidden state behind its completed archive.
    if (!holds_run_state(run.destination)) return;
    // The body captures the run by value because the parameter refers to a local of
    // show_resumable_run, which is gone by the time the task works.
    start_task({.name = QStringLiteral("finish_cleanup"),
                .title = QStringLiteral("Finishing clean-up"),
                .detail = QStringLiteral("Removing the finished archive's temporary files from its destination…"),
                .lock = TaskLock::actions,
                .stops_on_leave = true},
               [run](const ShouldCancel&) { finish_run_cleanup(run); }, [this](TaskEnd) {
                   set_state(PhotoArchiveWindowState::idle);
               });
}

// Shows the saved setup and leaves both the records and the destination alone. Reached from the
// first look at the run and again from resume_archive, since the disk can disappear between the
// two.
void PhotoArchiveWindow::wait_on_destination(const ArchiveRun& run, bool writable) {
    set_setup_for_run(request_from_run(run));
    set_state(saved_run_state(run));
    // Kept as it is until the disk can be written again: its index must not be judged from a read-only copy.
    status_->setText(writable ? QStringLiteral("Archive destination unavailable. Connect it, then try again or cancel.")
                              : QStringLiteral("The archive destination can only be read. Make it writable, then try "
                                               "again or cancel."));
    // The notice carries its own copy of the run, so the dialog can describe or cancel it without
    // reading the database again.
    notice_ = SavedRunNotice{.kind = SavedRunNotice::destination_unavailable, .run = run, .destination_writable = writable};
}

void PhotoArchiveWindow::restore_unfinished_run(const ArchiveRun& run, const ResumeReadiness& readiness) {
    // A status in neither group leaves the window exactly as it was: no setup, state or notice is
    // set.
    if (!is_unfinished_preview(run.status) && !is_unfinished_archive(run.status)) return;
    // Checked before the form is filled, so a run about to be discarded doesn't first appear as
    // the current setup.
    if (!readiness.can_resume) {
        discard_unresumable_run(run, readiness);
        return;
    }
    set_setup_for_run(request_from_run(run));
    set_state(saved_run_state(run));
    status_->setText(unfinished_run_status(run.status));
    notice_ = SavedRunNotice{.kind = SavedRunNotice::unfinished_run, .run = run};
}

// Puts the window where a preview that has just finished would leave it, with the plan rebuilt
// from the run's records instead of by previewing again.
void PhotoArchiveWindow::restore_completed_preview(const ArchiveRun& run, const ResumeReadiness& readiness) {
    if (!readiness.can_resume) {
        discard_unresumable_run(run, readiness);
        return;
    }
    const ArchiveRequest request = request_from_run(run);
    set_setup_for_run(request);
    // The run id is what lets matches_preview accept this plan later; with the request alone it
    // would count as unsaved.
    plan_ = PhotoArchivePlan{.request = request, .run_id = run.run_id};
    // Set before the state because the lock notice and the Cancel label are chosen from both. A
    // leftover archive value would make them speak of an active archive.
    operation_ = PhotoArchiveOperation::preview;
    set_state(PhotoArchiveWindowState::plan_ready);
    const QString detail = QStringLiteral("Review the saved items, then start the archive or cancel the preview.");
    status_->setText(QStringLiteral("Preview ready. ") + detail);
    operation_progress()->set_complete(QStringLiteral("Preview ready"), detail);
    log_activity(QStringLiteral("A saved preview was restored. Destination: ") + base::display_path(run.destination) +
                 QStringLiteral(". Review the files, then start the archive."));
    load_review(run.run_id);
    notice_ = SavedRunNotice{.kind = SavedRunNotice::restored_preview, .run = run};
}

// Drops the records of a run whose destination can be reached but no longer supports resuming.
// Tidying keeps Preview archive from being offered until the task has ended, so a new preview
// can't start while the old run is being removed.
void PhotoArchiveWindow::discard_unresumable_run(const ArchiveRun& run, const ResumeReadiness& readiness) {
    // Shared by the task body, which writes it, and the end handler, which reads it after the body
    // is done. It starts as false, so a body that throws counts as nothing removed.
    auto removed = std::make_shared<bool>(false);
    // Copied so that the body works on its own values and doesn't reach into the window from the
    // task.
    const std::filesystem::path database = database_path_;
    set_state(PhotoArchiveWindowState::tidying);
    start_task({.name = QStringLiteral("discard_run"),
                .title = QStringLiteral("Discarding saved archive"),
                .detail = QStringLiteral("Removing the saved progress of an archive that can't be resumed…")},
               [database, run_id = run.run_id, removed](const ShouldCancel&) { *removed = discard_run(database, run_id); },
               [this, removed, empty = readiness.destination_is_empty](TaskEnd end) {
                   set_state(PhotoArchiveWindowState::idle);
                   record(QStringLiteral("archive_resume_unavailable"));
                   // Shown once the records are gone, after whatever the first show presented.
                   show_cannot_resume({.records_removed = end == TaskEnd::succeeded && *removed,
                                       .destination_is_empty = empty});
               });
}

void PhotoArchiveWindow::show_cannot_resume(const ResumeUnavailableNotice& notice) {
    show_message(QStringLiteral("Archive can't be resumed"),
                 cannot_resume_text(notice.records_removed, notice.destination_is_empty));
}

// Shows at most one kind of notice per call. The unavailable destination goes first; if it was
// handled there, that dialog has already dealt with whatever followed, and going on could show a
// second one.
void PhotoArchiveWindow::show_pending_notices() {
    if (show_pending_unavailable_destination_notice() || !notice_) return;
    // Emptied before the dialog opens, not after. Resuming from the dialog can end in
    // wait_on_destination, which stores a new notice, and a later reset would erase it. The local
    // copy also keeps the run alive for the whole dialog.
    const SavedRunNotice notice = *std::exchange(notice_, std::nullopt);
    if (notice.kind == SavedRunNotice::unfinished_run) {
        show_unfinished_run_dialog(notice.run);
    } else {
        show_message(QStringLiteral("Previous preview restored"),
                     QStringLiteral("Your previous archive preview is ready. Review it, then choose Start archive when "
                                    "you're ready."));
    }
}

// Asks in two steps, since starting over removes work. The result "cancel" stands for starting
// over in both dialogs; closing either one without a choice gives neither result and leaves the
// saved run as it is.
void PhotoArchiveWindow::show_unfinished_run_dialog(const ArchiveRun& run) {
    const bool preview = is_unfinished_preview(run.status);
    const QString state = unfinished_state_label(run.status);
    const QString lower = state.toLower();
    const std::optional<QString> choice = ask_action(
        QStringLiteral("Unfinished ") + lower + QStringLiteral(" found"), unfinished_run_text(run, options_.home_folder),
        {{.label = preview ? QStringLiteral("Start new preview") : QStringLiteral("Start over"),
          .result = QStringLiteral("cancel")},
         {.label = QStringLiteral("Resume ") + lower, .result = QStringLiteral("resume"), .object_name = kPrimary,
          .is_default = true}});
    // The run isn't passed on: resume_archive reads it and its destination afresh, because the
    // dialog may have been open for a long time.
    if (choice == QStringLiteral("resume")) {
        resume_archive();
        return;
    }
    if (choice != QStringLiteral("cancel")) return;
    const std::optional<QString> confirm = ask_action(
        preview ? QStringLiteral("Start a new preview?") : QStringLiteral("Start over?"),
        preview ? QStringLiteral("The unfinished preview will be discarded, and its temporary files will be removed from "
                                 "the archive destination. Photos will not be changed.")
                : QStringLiteral("This archive will be discarded. Files copied for this archive will be removed from the "
                                 "archive destination. Photos will not be changed."),
        {{.label = QStringLiteral("Back"), .result = QStringLiteral("back")},
         {.label = preview ? QStringLiteral("Discard preview") : QStringLiteral("Start over"),
          .result = QStringLiteral("cancel"),
          .object_name = kDanger,
          .is_default = true}});
    if (confirm == QStringLiteral("cancel")) {
        cancel_unfinished_run(run);
    } else if (confirm == QStringLiteral("back")) {
        // Back asks the first question again with the same run, so Resume can still be chosen.
        show_unfinished_run_dialog(run);
    }
}

// Returns true if such a notice was waiting, whatever the person chose, and show_pending_notices
// then stops.
bool PhotoArchiveWindow::show_pending_unavailable_destination_notice() {
    if (!waiting_on_destination()) return false;
    // A copy, because notice_ is reset below before the run is handed to the discard.
    const ArchiveRun run = notice_->run;
    const QString state = unavailable_state_label(run.status);
    const QString lower = state.toLower();
    const QString summary =
        notice_->destination_writable
            ? QStringLiteral("Your saved ") + lower +
                  QStringLiteral(" is on a drive or folder that isn't available right now. Connect it, then try "
                                 "again. Your saved work has been kept.")
            : QStringLiteral("Your saved ") + lower +
                  QStringLiteral(" is on a drive or folder that can only be read right now. Make it writable, then "
                                 "try again. Your saved work has been kept.");
    // The question comes round again in one case: Cancel was chosen and then not confirmed. Each
    // other path returns.
    while (true) {
        const std::optional<QString> choice = ask_action(
            QStringLiteral("Archive destination unavailable"), summary,
            {{.label = QStringLiteral("Cancel ") + lower, .result = QStringLiteral("cancel"), .object_name = kDanger},
             {.label = QStringLiteral("Try again"), .result = QStringLiteral("retry"), .object_name = kPrimary,
              .is_default = true}});
        if (choice == QStringLiteral("retry")) {
            // Cleared first so that the new look starts without the old notice. If the disk is
            // still missing, show_resumable_run stores a fresh one and show_pending_notices opens
            // this dialog again; if it is back, the unfinished run or the restored preview is
            // presented instead.
            notice_.reset();
            show_resumable_run();
            show_pending_notices();
            return true;
        }
        // Closing the dialog keeps notice_, so the next call of show_pending_notices asks again.
        if (choice != QStringLiteral("cancel")) return true;
        // The wording depends on the exact label returned by unavailable_state_label. If "Preview"
        // is renamed there, this comparison has to change too, or a preview gets the archive text.
        const QString text =
            state == QLatin1String("Preview")
                ? QStringLiteral("This saved preview will be canceled, and you can start a new preview. Files on the "
                                 "unavailable destination will not be changed. If you connect it later, remove the old "
                                 "preview files before using that folder again. Photos will not be changed.")
                : QStringLiteral("This unfinished archive will be canceled, and you can start a new preview. Files "
                                 "already copied to the unavailable destination will stay there. If you connect it "
                                 "later, review and remove them before using that folder again. Photos will not be changed.");
        if (ask_confirmation(QStringLiteral("Cancel saved ") + lower + QLatin1Char('?'), text, QStringLiteral("Go back"),
                             QStringLiteral("Cancel ") + lower, kDanger)) {
            notice_.reset();
            discard_unavailable_destination_run(run);
            return true;
        }
    }
}

// Gives up the records of a run whose destination can't be used now. The task receives the
// database and the run id but no destination path, in keeping with the promise that files there
// stay as they are.
void PhotoArchiveWindow::discard_unavailable_destination_run(const ArchiveRun& run) {
    auto removed = std::make_shared<bool>(false);
    const std::filesystem::path database = database_path_;
    start_task({.name = QStringLiteral("discard_run"),
                .title = QStringLiteral("Canceling saved archive"),
                .detail = QStringLiteral("Removing the saved progress of this archive…")},
               [database, run_id = run.run_id, removed](const ShouldCancel&) { *removed = discard_run(database, run_id); },
               [this, removed](TaskEnd end) {
                   // Both conditions count: the task may end normally and still report that no run
                   // was removed. In either case the plan and the state stay, so the window
                   // doesn't claim a free setup while the records may still exist.
                   if (end != TaskEnd::succeeded || !*removed) {
                       show_error(QStringLiteral("Saved archive could not be canceled. Try again."));
                       return;
                   }
                   // Plan and operation are cleared before the state changes, so the controls are
                   // not derived from a plan that is gone.
                   plan_.reset();
                   operation_ = PhotoArchiveOperation::none;
                   set_state(PhotoArchiveWindowState::idle);
                   const QString message = QStringLiteral("Saved archive canceled. You can start a new preview.");
                   set_status_text(message);
                   log_activity(message);
                   record(QStringLiteral("archive_unavailable_destination_canceled"));
               });
}

// Unlike the two discards, this one works on the destination as well, so it gets the whole run and
// can be canceled, also by leaving the window.
void PhotoArchiveWindow::cancel_unfinished_run(const ArchiveRun& run) {
    auto outcome = std::make_shared<StartOverOutcome>();
    const std::filesystem::path database = database_path_;
    start_task({.name = QStringLiteral("start_over"),
                .title = QStringLiteral("Starting over"),
                .detail = QStringLiteral("Checking the archived files before removing them from the archive destination…"),
                .stops_on_leave = true},
               [run, database, outcome](const ShouldCancel& should_cancel) {
                   *outcome = cancel_run_workspace(run, database, should_cancel);
               },
               [this, outcome](TaskEnd end) {
                   // A stop is not an error here: the plan, the state and the saved run stay as
                   // they were, and starting over can be chosen again.
                   if (end == TaskEnd::canceled) {
                       log_activity(QStringLiteral("Start over stopped before anything was removed."));
                       return;
                   }
                   // A task that ended normally can still carry an outcome with nothing removed,
                   // and that must not lead to the idle state below.
                   if (end != TaskEnd::succeeded || !outcome->removed) {
                       show_error(QStringLiteral("Cancellation could not complete safely. Nothing else was removed."));
                       return;
                   }
                   plan_.reset();
                   set_state(PhotoArchiveWindowState::idle);
                   status_->setText(QStringLiteral("Unfinished archive discarded. You can start a new preview."));
               });
}

// Checks everything again instead of relying on what was true when the run was offered: the run
// may be gone, its disk unplugged, or its files no longer fit to resume. Work starts after all
// three checks have passed.
void PhotoArchiveWindow::resume_archive() {
    const std::optional<ArchiveRun> run = current_run();
    if (!run) {
        show_error(QStringLiteral("No resumable Photo Archive run was found."));
        return;
    }
    const ResumeReadiness readiness = assess(*run);
    if (!readiness.destination_is_available || !readiness.destination_is_writable) {
        wait_on_destination(*run, readiness.destination_is_writable);
        return;
    }
    if (!readiness.can_resume) {
        discard_unresumable_run(*run, readiness);
        return;
    }
    const ArchiveRequest request = request_from_run(*run);
    set_setup_for_run(request);
    // The setup is held from here; the other controls change when the resumed work begins.
    if (!photo_archive_controls(state_, operation_).setup_locked) set_state(saved_run_state(*run));
    // Restored for both kinds of run, so the work that follows finds a plan tied to the saved run
    // id and not a new, unsaved one.
    plan_ = PhotoArchivePlan{.request = request, .run_id = run->run_id};
    operation_ = PhotoArchiveOperation::preview;
    record(QStringLiteral("archive_resumed"));
    if (is_unfinished_archive(run->status)) {
        // The earlier confirmation stays recorded with the run; a resume authorises nothing new.
        load_review(run->run_id, std::nullopt, [this, request] {
            // The review loads first and the archive starts from this callback. By then the person
            // may have agreed to leave, and new work must not begin in a window that is going
            // away.
            if (!leaving_) start_verified_archive(request, false);
        });
    } else {
        // Passing the run id continues the saved preview under its own record.
        start_preview(request, run->run_id);
    }
}

// ---- downloads ----

std::optional<QString> PhotoArchiveWindow::ask_save_name(const QString& title, const QString& default_name) {
    const QString filter = QStringLiteral("Text files (*.txt)");
    // A save_dialog supplied in the options takes the place of Qt's own. Both answer with an empty
    // string when nothing was chosen, which becomes nullopt for the callers.
    const QString chosen = options_.frame.save_dialog
                               ? options_.frame.save_dialog(this, title, default_name, filter)
                               : QFileDialog::getSaveFileName(this, title, default_name, filter);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

void PhotoArchiveWindow::download_activity_log() {
    // Taken before the dialog opens, so entries logged while it is open are not in the file.
    const QStringList entries = activity_log()->entries();
    if (entries.isEmpty()) {
        set_status_text(QStringLiteral("There is no activity to download yet."));
        return;
    }
    const std::optional<QString> chosen =
        ask_save_name(QStringLiteral("Download activity log"), stamped_name(QStringLiteral("Quillmere Photos Archive ")));
    if (!chosen) return;
    const std::filesystem::path destination = txt_destination(*chosen);
    // Newlines go between the entries and one after the last, so three single-line entries make
    // three complete lines.
    const SavedText saved = save_new_text(destination, entries.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    // Agreeing to overwrite in the file dialog doesn't help: an existing file is refused all the
    // same and another name is asked for.
    if (saved != SavedText::written) {
        show_error(saved == SavedText::exists ? QStringLiteral("A file with that name already exists. Choose another name.")
                                              : QStringLiteral("Couldn't download the activity log. Choose another location."));
        return;
    }
    const QString message = QStringLiteral("Activity log downloaded to ") + base::display_path(destination) +
                            QLatin1Char('.');
    log_activity(message);
    set_status_text(message);
}

void PhotoArchiveWindow::download_archive_report() {
    // take_task_lock sets this pointer and release_task_lock clears it, so a second report can't
    // start while one is being saved.
    if (report_task_) return;
    // One row tells whether there is a report; the report itself is read and written by a task.
    std::optional<ArchiveRun> run;
    // Read here directly because current_run() would turn a database error into the message that
    // there is no report.
    try {
        run = PhotoArchiveRunStore(database_path_).current_run();
    } catch (...) {
        show_error(QStringLiteral("Couldn't read the archive report. Try again."));
        return;
    }
    if (!run) {
        set_status_text(QStringLiteral("There is no archive report available yet."));
        return;
    }
    const std::optional<QString> chosen = ask_save_name(QStringLiteral("Download archive report"),
                                                        stamped_name(QStringLiteral("Quillmere Photos Archive Report ")));
    if (!chosen) return;
    const std::filesystem::path destination = txt_destination(*chosen);
    // Two levels of result: an empty optional means the task found no run, a filled one tells how
    // the write went.
    auto saved = std::make_shared<std::optional<SavedText>>();
    start_task({.name = QStringLiteral("report"),
                .detail = QStringLiteral("Saving the archive report…"),
                .lock = TaskLock::downloads,
                .stops_on_leave = true},
               [database = database_path_, destination, saved](const ShouldCancel& should_cancel) {
                   PhotoArchiveRunStore store(database);
                   // Read again because the run seen before the dialog may have been removed or
                   // replaced while a name was being chosen.
                   const std::optional<ArchiveRun> current = store.current_run();
                   if (!current) return;
                   const QString report = render_archive_report(*current, store.report_entries_for_run(current->run_id));
                   // The last point at which canceling counts. It lies before the write, so a
                   // canceled report leaves no file behind.
                   base::raise_if_cancelled<ArchiveCancelled>(should_cancel, QStringLiteral("Report canceled."));
                   *saved = save_new_text(destination, report);
               },
               [this, destination, saved](TaskEnd end) {
                   if (end == TaskEnd::canceled) return;
                   // Write errors come back as a value from save_new_text, so a failed task means
                   // that reading the store or building the text threw.
                   if (end == TaskEnd::failed) {
                       show_error(QStringLiteral("Couldn't read the archive report. Try again."));
                   } else if (!*saved) {
                       set_status_text(QStringLiteral("There is no archive report available yet."));
                   } else if (**saved != SavedText::written) {
                       show_error(**saved == SavedText::exists
                                      ? QStringLiteral("A file with that name already exists. Choose another name.")
                                      : QStringLiteral("Couldn't download the archive report. Choose another location."));
                   } else {
                       const QString message = QStringLiteral("Archive report downloaded to ") +
                                               base::display_path(destination) + QLatin1Char('.');
                       log_activity(message);
                       set_status_text(message);
                   }
               });
}

} // namespace quillmere::photo_archive
