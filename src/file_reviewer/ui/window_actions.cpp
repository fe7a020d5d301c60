/*
 * Carries out copy, move, delete, open and reveal for the selected rows. Copy and move go through
 * a chain: choose a destination, check it on a worker, confirm, look for conflicts on a second
 * worker, settle them, then start the action worker. Delete goes from its confirmation straight to
 * the action worker, while open and reveal finish at once without one. The records are taken at
 * the start of the chain and travel in a shared request, so later changes to the selection don't
 * alter what is acted on. The window counts as busy during checks and actions, and the menu and
 * the three file-changing actions refuse to start then.
 */
#include "base/number_format.h"
#include "base/paths.h"
#include "file_reviewer/ui/files_tree.h"
#include "file_reviewer/ui/window_texts.h"
#include "file_reviewer/ui/file_reviewer_window.h"
#include "shell/core/slot_guard.h"
#include "shell/ui/activity_log.h"
#include "shell/ui/app_style.h"
#include "shell/ui/progress_widgets.h"
#include "storage/ui/cloud_file_pages.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QMenu>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace quillmere::file_reviewer::ui {
namespace {

// Delete only breaks out of the switch and shares the closing return, so the function has a result
// on every path.
shell::WorkKind action_work_kind(FileAction action) {
    switch (action) {
    case FileAction::copy: return shell::WorkKind::copy;
    case FileAction::move: return shell::WorkKind::move;
    case FileAction::delete_files: break;
    }
    return shell::WorkKind::delete_files;
}

shell::WorkerRole action_role(FileAction action) {
    return {.kind = action_work_kind(action),
            .leaving_cancels = false,
            .leave_note = QStringLiteral(" The current action will keep running until it finishes."),
            .return_home_status =
                QStringLiteral("Waiting for the current action to finish before returning to the home screen."),
            .close_status = QStringLiteral("Waiting for the current action to finish before closing the app."),
            .close_declined_status = QStringLiteral("Close canceled; a file action is still running.")};
}

bool path_exists(const fs::path& path) {
    // The error_code overload keeps a failed lookup from throwing; the returned status alone
    // decides the answer.
    std::error_code error;
    // A dangling link still occupies the name.
    return fs::exists(fs::symlink_status(path, error));
}

QString file_name_of(const fs::path& path) {
    // A root such as "/" or a path ending in a separator has an empty filename, so the whole path
    // is shown instead of a blank name.
    const fs::path name = path.filename();
    return base::display_path(name.empty() ? path : name);
}

} // namespace

void FileReviewerWindow::show_files_context_menu(const QPoint& position) {
    if (busy()) return;
    // The press may have changed the selection by now, so the one recorded before it is put back.
    // It is kept as file ids because row numbers can shift when the results are replaced; an id
    // that is no longer shown gives -1 and is left out.
    const std::vector<std::int64_t> remembered = files_tree_->take_context_menu_selection();
    if (!remembered.empty()) {
        const std::set<std::int64_t> ids(remembered.begin(), remembered.end());
        QItemSelection selection;
        for (const std::int64_t id : ids) {
            const int row = files_model_->row_of(id);
            // The range covers columns 0 to 2, the whole row, because a row with only some of its
            // cells selected is not returned by selectedRows().
            if (row >= 0) selection.select(files_model_->index(row, 0), files_model_->index(row, 2));
        }
        files_tree_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }
    const QModelIndex under = files_tree_->indexAt(position);
    if (!under.isValid()) return;
    // A right click outside the selection acts on the clicked row alone. A click inside it keeps
    // the whole selection.
    if (!files_tree_->selectionModel()->isSelected(under)) {
        files_tree_->selectionModel()->setCurrentIndex(
            under, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    const std::vector<FileReviewerFileRow> rows = selected_file_rows();
    if (rows.empty()) return;
    const bool any_remote =
        std::any_of(rows.begin(), rows.end(), [](const FileReviewerFileRow& row) { return row.is_remote(); });
    const bool single = rows.size() == 1;

    QMenu menu(this);
    shell::style_as_context_menu(&menu);
    QAction* open =
        menu.addAction(any_remote ? QStringLiteral("Open in ") + provider_label(rows) : QStringLiteral("Open"));
    open->setEnabled(single);
    QAction* reveal = menu.addAction(QStringLiteral("Reveal in Folder"));
    // Reveal needs a single file on this system. Rows reach this point in any mix, so one cloud
    // row is enough to relabel Open and turn Reveal off.
    reveal->setEnabled(single && !any_remote);
    menu.addSeparator();
    // These three entries carry their action as data. Open and Reveal carry none and are
    // recognized by pointer further down, so a new entry needs one of the two to have any effect.
    menu.addAction(QStringLiteral("Copy..."))->setData(QVariant::fromValue(FileAction::copy));
    menu.addAction(QStringLiteral("Move..."))->setData(QVariant::fromValue(FileAction::move));
    menu.addAction(QStringLiteral("Delete..."))->setData(QVariant::fromValue(FileAction::delete_files));

    // The menu lives on the stack and owns its entries, so the chosen pointer must not outlive
    // this function. The methods called below read the selection again instead of receiving the
    // rows gathered above.
    QAction* chosen = options_.dialogs->exec_menu(menu, files_tree_->viewport()->mapToGlobal(position));
    if (chosen == nullptr) return;
    if (chosen == open) {
        open_selected_file();
    } else if (chosen == reveal) {
        reveal_selected_file();
    } else if (chosen->data().metaType() == QMetaType::fromType<FileAction>()) {
        switch (chosen->data().value<FileAction>()) {
        case FileAction::copy:
            run_copy_action();
            break;
        case FileAction::move:
            run_move_action();
            break;
        case FileAction::delete_files:
            delete_selected_files();
            break;
        }
    }
}

// Every refusal shows its reason here, so callers simply return on false. They must not use the
// records then: a refusal over local names comes after the list has been filled.
bool FileReviewerWindow::selected_records_or_refuse(std::vector<FileReviewFileRecord>& records, bool makes_local_files) {
    try {
        // One row that can't be turned into a record refuses the whole selection; no partial list
        // is acted on.
        records = selected_backend_records();
    } catch (const FileReviewerActionError& error) {
        set_status(error.message(), true);
        log_activity(error.message());
        return false;
    }
    if (records.empty()) {
        set_status(QStringLiteral("Select one or more files first."), true);
        return false;
    }
    // Copy and move create files on this system, so the names have to be usable here. Delete
    // creates none and passes false.
    if (makes_local_files) {
        if (const auto refusal = local_name_refusal(records)) {
            set_status(*refusal, true);
            log_activity(*refusal);
            return false;
        }
    }
    return true;
}

void FileReviewerWindow::run_copy_action() {
    run_archive_action(FileAction::copy);
}

void FileReviewerWindow::run_move_action() {
    run_archive_action(FileAction::move);
}

void FileReviewerWindow::run_archive_action(FileAction action) {
    if (busy()) return;
    // All three are needed further on: the session identifies the run for the action worker, and
    // the root serves the overlap check and the batch.
    if (!repository_ || !run_session_ || !current_root_) {
        set_status(QStringLiteral("Run a scan first."), true);
        return;
    }
    std::vector<FileReviewFileRecord> records;
    if (!selected_records_or_refuse(records, true)) return;
    const bool copy = action == FileAction::copy;
    // A cloud scan's root is a name, not a folder here.
    const bool cloud_root = run_session_->cloud_root.has_value();
    // The picker opens at the last destination chosen, otherwise at the root of a local scan,
    // otherwise in the home folder.
    QString start = QDir::homePath();
    if (last_action_destination_) {
        start = base::to_qstring(*last_action_destination_);
    } else if (!cloud_root && !current_root_->empty()) {
        start = base::to_qstring(*current_root_);
    }
    const std::optional<QString> chosen =
        options_.dialogs->choose_destination(this,
                                             copy ? QStringLiteral("Choose destination folder")
                                                  : QStringLiteral("Choose destination folder for move"),
                                             start);
    if (!chosen) {
        set_status((copy ? QStringLiteral("Copy") : QStringLiteral("Move")) +
                       QStringLiteral(" canceled before choosing a destination."),
                   false, QStringLiteral("warning"));
        return;
    }
    const fs::path destination = base::absolute_path(*chosen);
    // Remembered before the destination is checked, so the picker starts there next time even if
    // the choice is refused or the confirmation is declined.
    last_action_destination_ = destination;
    // Shared because the chain continues in callbacks that run after this function has returned.
    // The checkbox is read once here, so the checks, the confirmation and the action all work with
    // the same layout.
    auto request = std::make_shared<ArchiveRequest>(
        ArchiveRequest{.action = action,
                       .records = std::move(records),
                       .destination = destination,
                       .preserve_structure = preserve_structure_->isChecked(),
                       .label = copy ? QStringLiteral("Copy selected") : QStringLiteral("Move")});
    // A cloud scan has no local root that the destination could overlap, so the check is given
    // none.
    const std::optional<fs::path> scanned_root = cloud_root ? std::nullopt : current_root_;
    // The worker's body fills this in and the follow-up reads it on the GUI thread. The follow-up
    // runs only after the body has finished, so the two don't touch it at the same time.
    auto check = std::make_shared<FileReviewerDestinationCheck>();
    // The overlap is asked before the confirmation, which would otherwise be followed by every file as a conflict.
    run_action_check(
        QStringLiteral("destination"),
        [check, destination, scanned_root, preserve = request->preserve_structure](const ShouldCancel&) {
            *check = check_action_destination(destination, scanned_root, preserve);
        },
        [this, request, check] {
            if (check->refusal) {
                set_status(*check->refusal, true);
                // A destination that cannot be opened is only shown; a refused one is also logged.
                if (check->held) log_activity(*check->refusal);
                return;
            }
            // The folder held by the check moves into the request and from there to the action
            // worker, so it stays held through the confirmation and the conflict check.
            request->held_destination = std::move(check->held);
            confirm_archive_action(request);
        });
}

void FileReviewerWindow::confirm_archive_action(const std::shared_ptr<ArchiveRequest>& request) {
    if (!options_.dialogs->confirm_archive_action(this, request->label, static_cast<std::int64_t>(request->records.size()),
                                                  request->destination, request->preserve_structure)) {
        return;
    }
    auto conflicts = std::make_shared<std::vector<fs::path>>();
    run_action_check(
        QStringLiteral("conflicts"),
        [request, conflicts](const ShouldCancel& should_cancel) {
            *conflicts = existing_action_targets(request->records, request->destination, request->preserve_structure,
                                                 should_cancel);
        },
        [this, request, conflicts] { resolve_conflicts_and_start(*request, *conflicts); });
}

// Turns the conflict answer into one overwrite flag for the whole batch. With no conflicts nothing
// is asked and the flag stays false; "skip" also leaves it false, "overwrite" sets it, and any
// other answer cancels before a worker is started.
void FileReviewerWindow::resolve_conflicts_and_start(ArchiveRequest& request, const std::vector<fs::path>& conflicts) {
    bool overwrite = false;
    if (!conflicts.empty()) {
        const QString policy = options_.dialogs->choose_conflict_policy(this, conflicts);
        if (policy == QLatin1String("overwrite")) {
            overwrite = true;
        } else if (policy != QLatin1String("skip")) {
            set_status(QStringLiteral("Archive action canceled before any file changes."), false,
                       QStringLiteral("warning"));
            return;
        }
    }
    // Moves the records and the held folder out of the request, so the request can't be used to
    // start a second action.
    start_action_worker(request.action, std::move(request.records), request.destination,
                        std::move(request.held_destination), request.preserve_structure, overwrite, request.label,
                        base::to_qstring(request.destination));
}

void FileReviewerWindow::run_action_check(const QString& name, FileReviewerCheckWorker::Body body,
                                          std::function<void()> then) {
    auto* worker = new FileReviewerCheckWorker(name, std::move(body), options_.workers);
    // The controls are left as they are: a check takes moments, and the window only refuses new work meanwhile.
    const auto ended = [this] {
        action_check_running_ = false;
        refresh_running_state();
    };
    // Connected before the worker is started, so that no outcome can be missed. The follow-up runs
    // only on this signal; a canceled or failed check ends the chain.
    connect(worker, &FileReviewerCheckWorker::checked, this, shell::guarded_slot([ended, then = std::move(then)] {
                // The flag must be cleared before the follow-up runs. The destination check's
                // follow-up can start the conflict check, which sets the flag again, and clearing
                // it afterwards would make the window look free while that second check runs.
                ended();
                then();
            }));
    // Cancellation ends the chain without a message; only the busy state is cleared.
    connect(worker, &FileReviewerCheckWorker::canceled, this, shell::guarded_slot([ended] { ended(); }));
    connect(worker, &FileReviewerCheckWorker::failed, this, shell::guarded_slot([this, ended](const QString& message) {
                ended();
                set_status(message, true);
                log_activity(message);
            }));
    // Set before the worker starts, so busy() already refuses new work by the time the worker is
    // running.
    action_check_running_ = true;
    run_worker(worker, {.kind = shell::WorkKind::window_task, .sleep_safeguards = false});
}

void FileReviewerWindow::delete_selected_files() {
    if (busy()) return;
    if (!repository_ || !run_session_) return;
    std::vector<FileReviewFileRecord> records;
    // Nothing is created on this system, so local names are not checked, and there is no
    // destination or conflict step.
    if (!selected_records_or_refuse(records, false)) return;
    const auto count = static_cast<std::int64_t>(records.size());
    if (!options_.dialogs->confirm_delete_selected(this, count)) return;
    // Deletion has no destination, so the path and the held folder are empty and both layout and
    // overwrite flags are false.
    start_action_worker(FileAction::delete_files, std::move(records), std::nullopt, nullptr, false, false,
                        QStringLiteral("Deleting selected files"),
                        base::group_digits(count) + QStringLiteral(" files"));
}

void FileReviewerWindow::start_action_worker(FileAction action, std::vector<FileReviewFileRecord> records,
                                             const std::optional<fs::path>& destination,
                                             std::shared_ptr<const base::HeldFolder> held_destination,
                                             bool preserve_structure, bool overwrite, const QString& busy_label,
                                             const QString& busy_detail) {
    // Built before the worker is created because it reads the records, which are moved into the
    // worker's options just below. It is logged only once everything is connected.
    const std::optional<QString> started = action_started_log_message(action, records, destination);
    auto* worker =
        new FileReviewerActionWorker(FileReviewerActionOptions{.action = action,
                                                               .db_path = run_session_->database_path,
                                                               .run_id = run_session_->run_id,
                                                               .run_token = run_session_->run_token,
                                                               .records = std::move(records),
                                                               .batch = {.root = current_root_.value_or(fs::path()),
                                                                         .destination_root = destination,
                                                                         .held_destination = std::move(held_destination),
                                                                         .preserve_structure = preserve_structure,
                                                                         .overwrite_conflicts = overwrite}},
                                     options_.workers);
    // Drops rows left from an earlier action, so they can't be shown as the outcome of this one.
    pending_results_.reset();
    connect(worker, &FileReviewerActionWorker::results_loaded, this,
            shell::guarded_slot([this](const FileReviewerResultsPtr& results, const QString& error) {
                // The rows are only stored here; they are shown when the outcome is handled, so
                // the list and the status message change together. The optional tells rows not
                // delivered from a delivered null pointer, which the error text can then explain.
                pending_results_ = results;
                pending_results_error_ = error;
            }));
    connect(worker, &FileReviewerActionWorker::completed, this,
            shell::guarded_slot([this](const FileActionBatchResult& result) { handle_action_completed(result); }));
    // A canceled or failed batch may already have changed some files, so the partial result goes
    // along with the message.
    connect(worker, &FileReviewerActionWorker::canceled, this,
            shell::guarded_slot([this](const QString& message, const FileActionBatchResult& partial) {
                handle_canceled(message, partial);
            }));
    connect(worker, &FileReviewerActionWorker::failed, this,
            shell::guarded_slot([this](const QString& message, const FileActionBatchResult& partial) {
                handle_failed(message, partial);
            }));
    operation_progress()->set_busy(busy_label, busy_detail);
    if (started) log_activity(*started);
    run_worker(worker, action_role(action));
    // Comes after run_worker, so the controls are refreshed with the action already under way.
    refresh_running_state();
}

void FileReviewerWindow::handle_action_completed(const FileActionBatchResult& result) {
    // The new rows go in first, so the guidance updated at the end is based on the list as it
    // stands after the action.
    apply_pending_results();
    const ActionBatchSummary summary = summarize_action_batch(result);
    // One of one fills the bar however the files fared; failures and skips show in the detail text
    // and the status instead.
    operation_progress()->set_progress(result.action_label + QStringLiteral(" complete"), 1, 1, summary.detail);
    // Failures outrank skips: a batch with 1 failed and 3 skipped files is shown as an error, and
    // one with only the 3 skipped as a warning.
    if (summary.failed > 0) {
        set_status(summary.detail, true);
    } else if (summary.skipped > 0) {
        set_status(summary.detail, false, QStringLiteral("warning"));
    } else {
        set_status(summary.detail);
    }
    log_action_records(result);
    update_context_guidance();
}

void FileReviewerWindow::log_action_records(const FileActionBatchResult& result) {
    // The lines are gathered first and added in one call, so a large batch reaches the log as a
    // single update.
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(result.records.size()));
    for (const FileActionRecord& record : result.records) lines.append(action_record_log_message(record));
    activity_log()->add_entries(lines);
}

void FileReviewerWindow::open_selected_file() {
    const std::vector<FileReviewerFileRow> rows = selected_file_rows();
    // Does nothing unless exactly one row is selected, which matches when the menu enables this
    // entry.
    if (rows.size() != 1) return;
    const FileReviewerFileRow& row = rows.front();
    const QString name = file_name_of(row.path);
    if (row.is_remote() && row.item_id) {
        const QString label = provider_label(rows);
        const std::optional<QUrl> page = storage::ui::cloud_file_web_page(
            row.provider,
            {.path_display = base::posix_qstring(row.path), .item_id = *row.item_id, .web_view_link = row.web_view_link});
        // Only https pages on the provider's hosts reach the desktop, so a stored link can never start a program.
        if (page && file_actions_->open_web(*page)) {
            log_activity(QStringLiteral("Opened file in ") + label + QStringLiteral(": ") + name);
        } else {
            set_status(QStringLiteral("The selected ") + label +
                           QStringLiteral(" file could not be opened automatically."),
                       true);
            log_activity(QStringLiteral("Open failed: ") + name + QStringLiteral(" could not be opened in ") + label);
        }
        return;
    }
    // Looked up first so that a file removed since the scan is reported as gone, not as one that
    // could not be opened.
    if (!path_exists(row.path)) {
        set_status(QStringLiteral("The selected file is no longer available."), true);
        log_activity(QStringLiteral("Open failed: ") + name + QStringLiteral(" is no longer available"));
        return;
    }
    if (file_actions_->open_local(row.path)) {
        log_activity(QStringLiteral("Opened file: ") + name);
    } else {
        set_status(QStringLiteral("The selected file could not be opened automatically."), true);
        log_activity(QStringLiteral("Open failed: ") + name + QStringLiteral(" could not be opened automatically"));
    }
}

void FileReviewerWindow::reveal_selected_file() {
    const std::vector<FileReviewerFileRow> rows = selected_file_rows();
    if (rows.size() != 1) return;
    const FileReviewerFileRow& row = rows.front();
    const QString name = file_name_of(row.path);
    // A cloud row has no folder on this system to show and gets the same message as a missing
    // file. It is tested first, so its path is never looked up on the local disk.
    if (row.is_remote() || !path_exists(row.path)) {
        set_status(QStringLiteral("The selected file is no longer available."), true);
        log_activity(QStringLiteral("Reveal failed: ") + name + QStringLiteral(" is no longer available"));
        return;
    }
    if (file_actions_->reveal(row.path)) {
        log_activity(QStringLiteral("Revealed file in folder: ") + name);
    } else {
        set_status(QStringLiteral("The selected file could not be revealed automatically."), true);
        log_activity(QStringLiteral("Reveal failed: ") + name + QStringLiteral(" could not be revealed automatically"));
    }
}

} // namespace quillmere::file_reviewer::ui
