// The window's selection rules and what the person does with rows: keep, delete, open, reveal, and the
// bulk cleanup.

#include "duplicate_finder/ui/duplicate_finder_window.h"

#include "duplicate_finder/ui/dialogs.h"
#include "duplicate_finder/ui/row_visuals.h"
#include "duplicate_finder/ui/window_texts.h"

#include "base/number_format.h"
#include "base/paths.h"
#include "shell/core/app_platform_dirs.h"
#include "shell/core/slot_guard.h"
#include "shell/observability/app_log.h"
#include "shell/ui/app_style.h"
#include "shell/ui/desktop_opener.h"
#include "shell/ui/progress_widgets.h"
#include "storage/ui/cloud_file_pages.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>

#include <algorithm>

namespace fs = std::filesystem;

namespace quillmere::duplicate_finder::ui {
namespace {

// Counting starts at 1 because an action without data reads as 0, which then matches no entry in
// show_context_menu.
enum class MenuEntry { open = 1, reveal, keep, remove };

// Empty for group rows, which do not answer this role. selected_file_items uses that to leave them
// out.
QString item_path(const QModelIndex& item) { return item.data(TREE_ITEM_PATH_ROLE).toString(); }
QString item_provider(const QModelIndex& item) { return item.data(TREE_ITEM_PROVIDER_ROLE).toString(); }
QString file_name_of(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    // A path that ends in a slash has no file name, so the whole path is shown in its place.
    return base::display_path(name.isEmpty() ? path : name);
}
// By the path's bytes: Qt would look up a name that is not UTF-8 as another one.
bool local_path_exists(const QString& path) {
    // The overload with an error code does not throw, so a path that cannot be examined counts as
    // not existing.
    std::error_code ignored;
    return fs::exists(base::to_path(path), ignored);
}

// cloud_provider_name takes a list, as open_cloud_items passes it one, so a single provider is
// wrapped in a list here.
QString provider_label(const QString& provider) { return cloud_provider_name({provider}); }

std::optional<QUrl> cloud_file_page(const QString& provider, const QString& path, const QString& item_id,
                                    const QString& web_link) {
    // The display path stays unset for an empty path, so the page lookup can tell a missing path
    // from a given one. The item id and web link may arrive as empty strings, which is how the
    // model reports absent values.
    std::optional<QString> display;
    if (!path.isEmpty()) display = base::posix_qstring(base::to_path(path));
    return storage::ui::cloud_file_web_page(
        provider, {.path_display = display, .item_id = item_id, .web_view_link = web_link});
}

} // namespace

// ---- Selection ----------------------------------------------------------------------------------------

QModelIndexList DuplicateFinderWindow::selected_file_items() const {
    // The common source for guidance, menu and actions. selectedRows gives one index per fully
    // selected row, in column 0, and group rows are dropped.
    QModelIndexList items;
    for (const QModelIndex& index : tree_->selectionModel()->selectedRows()) {
        if (index.parent().isValid() && !item_path(index).isEmpty()) items.append(index);
    }
    // The selection comes in no dependable order, so it is sorted as the tree shows it: files
    // (group 3, row 0), (group 1, row 2) and (group 1, row 0) become (1, 0), (1, 2), (3, 0). Menu
    // labels, dialogs and log lines then follow the screen.
    std::sort(items.begin(), items.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.parent().row() != b.parent().row() ? a.parent().row() < b.parent().row() : a.row() < b.row();
    });
    return items;
}

QModelIndex DuplicateFinderWindow::single_selected_file_item() const {
    const QModelIndexList items = selected_file_items();
    // Several files give an invalid index just as none does, so callers need only one check.
    return items.size() == 1 ? items.front() : QModelIndex();
}

bool DuplicateFinderWindow::is_openable(const QModelIndex& item) const {
    if (item_path(item).isEmpty()) return false;
    const std::optional<FileCleanupAction> action = item_last_action(item);
    // A row without any action compares unequal to both values and goes on to the checks below.
    if (action == FileCleanupAction::delete_succeeded || action == FileCleanupAction::missing_at_delete_time) return false;
    // A cloud file is judged by its item id alone, without asking the provider. Only a local file
    // is looked up, on disk and afresh at each call, so the answer can change between two calls.
    if (item_provider(item) != QLatin1String("local")) return !item.data(TREE_ITEM_ITEM_ID_ROLE).toString().isEmpty();
    return local_path_exists(item_path(item));
}

QModelIndexList DuplicateFinderWindow::selected_cloud_items() const {
    QModelIndexList items;
    for (const QModelIndex& item : selected_file_items()) {
        if (is_openable(item) && item_provider(item) != QLatin1String("local") &&
            !item.data(TREE_ITEM_ITEM_ID_ROLE).toString().isEmpty()) {
            items.append(item);
        }
    }
    return items;
}

// The one gate for keep and delete. The menu uses it to enable the two entries, and both handlers
// ask again when they run, because the selection or the worker may have changed while the menu was
// open.
std::optional<std::pair<std::int64_t, std::int64_t>> DuplicateFinderWindow::action_target() const {
    const QModelIndex item = single_selected_file_item();
    if (!item.isValid() || worker_running()) return std::nullopt;
    const std::int64_t group_id = item_group_id(item);
    const std::int64_t file_id = item_file_id(item);
    // 0 is what the id helpers return for a row that carries no id.
    if (group_id == 0 || file_id == 0) return std::nullopt;
    // Once cleanup has touched a group, its keep choice is settled and neither action applies.
    if (item_cleanup_state(item) != GroupCleanupState::not_started) return std::nullopt;
    // The kept file is no target: keeping it again changes nothing, and deleting it would remove
    // the copy the group is meant to retain.
    if (item.data(TREE_ITEM_IS_SELECTED_KEEP_ROLE).toBool()) return std::nullopt;
    return std::make_pair(group_id, file_id);
}

void DuplicateFinderWindow::refresh_selection_state() {
    // The delegate paints each row for its own selection: nothing to restyle here.
    refresh_guidance();
}

// Picks the status line for the current selection: a general hint when nothing is selected, a
// shared text for several files, and otherwise a text made from the single row's flags.
void DuplicateFinderWindow::refresh_guidance() {
    const QModelIndexList selected = tree_->selectionModel()->selectedRows();
    const QModelIndexList files = selected_file_items();
    if (selected.isEmpty()) {
        // No groups loaded means there is nothing to expand or select yet, so the hint is the one
        // for before a scan.
        if (tree_->groups()->group_count() == 0) {
            set_page_status(QString::fromLatin1(PRE_SCAN_GUIDANCE_TEXT));
            return;
        }
        set_page_status(
            QString::fromLatin1(!tree_->expanded_groups().empty() ? EXPANDED_GROUP_GUIDANCE_TEXT : COLLAPSED_GROUP_GUIDANCE_TEXT));
        return;
    }
    if (files.size() > 1) {
        set_page_status(QString::fromLatin1(MULTIPLE_FILES_GUIDANCE_TEXT));
        return;
    }
    // If no file is selected the first selected row stands in. A group row lacks these roles, so
    // its flags read as false and its action as none.
    const QModelIndex item = files.isEmpty() ? selected.front() : files.front();
    set_page_status(file_row_guidance({.is_selected_keep = item.data(TREE_ITEM_IS_SELECTED_KEEP_ROLE).toBool(),
                                       .is_scan_recommended = item.data(TREE_ITEM_IS_SCAN_RECOMMENDED_ROLE).toBool(),
                                       .last_action = item_last_action(item)}));
}

// ---- Context menu -------------------------------------------------------------------------------------

std::unique_ptr<QMenu> DuplicateFinderWindow::build_context_menu(const QPoint& viewport_pos) {
    // Checked before the remembered selection is taken. A list left behind by this return does not
    // linger, because the next right press in the tree clears it.
    if (worker_running()) return nullptr;
    const QList<QPersistentModelIndex> remembered = tree_->take_context_menu_selection();
    // By now the press has already been handled by the view and may have cut a multi-selection
    // down to one row, so the selection saved in mousePressEvent is put back.
    if (!remembered.isEmpty()) {
        QItemSelection selection;
        for (const QPersistentModelIndex& index : remembered) {
            // The range spans columns 0 to 2 because selectedRows reports only rows selected in
            // full. Indexes that a model reset made invalid are skipped.
            if (index.isValid()) selection.select(index.sibling(index.row(), 0), index.sibling(index.row(), 2));
        }
        tree_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }
    // Moved to column 0 so that a click on the size or date counts for the row. Empty space and
    // group rows get no menu.
    const QModelIndex under = tree_->indexAt(viewport_pos).siblingAtColumn(0);
    if (!under.isValid() || !under.parent().isValid()) return nullptr;
    // A right click on an unselected row acts on that row alone, and one inside the selection
    // keeps all of it.
    if (!tree_->selectionModel()->isSelected(under)) select_only(under);
    const QModelIndexList files = selected_file_items();
    if (files.isEmpty()) return nullptr;

    // Files that are gone or deleted stay selected but are not counted, so the labels give the
    // number that can be opened.
    const int openable = static_cast<int>(std::count_if(files.begin(), files.end(), [this](const QModelIndex& i) {
        return is_openable(i);
    }));
    QStringList cloud_providers;
    // One entry per openable cloud file, repeats included, in the order of the rows.
    for (const QModelIndex& item : selected_cloud_items()) cloud_providers.append(item_provider(item));

    auto menu = std::make_unique<QMenu>(tree_);
    shell::style_as_context_menu(menu.get());
    QAction* open = menu->addAction(open_action_label(openable, cloud_providers));
    open->setData(static_cast<int>(MenuEntry::open));
    open->setEnabled(openable > 0);
    QAction* reveal = menu->addAction(reveal_action_label(openable));
    reveal->setData(static_cast<int>(MenuEntry::reveal));
    // Revealing works on paths on this computer, so a single openable cloud file in the selection
    // turns it off.
    reveal->setEnabled(openable > 0 && cloud_providers.isEmpty());
    menu->addSeparator();
    // Asked once for both entries, so keep and delete are enabled or disabled together. A
    // selection of several files has no target.
    const bool has_target = action_target().has_value();
    QAction* keep = menu->addAction(QStringLiteral("Keep selected file"));
    keep->setData(static_cast<int>(MenuEntry::keep));
    keep->setEnabled(has_target);
    QAction* remove = menu->addAction(QStringLiteral("Delete selected file"));
    remove->setData(static_cast<int>(MenuEntry::remove));
    remove->setEnabled(has_target);
    return menu;
}

// Waits in a nested event loop until the menu closes, and gives null when it is dismissed. Other
// events are handled meanwhile, so nothing read before this call may be taken as current after it.
QAction* DuplicateFinderWindow::exec_context_menu(QMenu* menu, const QPoint& global_pos) { return menu->exec(global_pos); }

void DuplicateFinderWindow::show_context_menu(const QPoint& viewport_pos) {
    // The menu owns its actions, so it has to live until the chosen one has been read in the
    // switch.
    std::unique_ptr<QMenu> menu = build_context_menu(viewport_pos);
    if (!menu) return;
    QAction* chosen = exec_context_menu(menu.get(), tree_->viewport()->mapToGlobal(viewport_pos));
    if (chosen == nullptr || !chosen->isEnabled()) return;
    switch (static_cast<MenuEntry>(chosen->data().toInt())) {
    case MenuEntry::open: open_selected_files(); break;
    case MenuEntry::reveal: reveal_selected_files(); break;
    case MenuEntry::keep: keep_selected_file(); break;
    case MenuEntry::remove: delete_selected_file(); break;
    }
}

// ---- Keep and delete ----------------------------------------------------------------------------------

void DuplicateFinderWindow::keep_selected_file() {
    const auto target = action_target();
    if (!repository_ || !target) return;
    const QString path = item_path(single_selected_file_item());
    // A refused change leaves the rows alone. It is reported only when the repository no longer
    // holds its run, with the text of the exception for a replaced run; any other refusal ends
    // quietly.
    if (!repository_->set_recommended_keep(target->first, target->second)) {
        if (!repository_->holds_its_run()) set_status(QString::fromUtf8(DuplicateRunReplaced().what()), true);
        return;
    }
    // The rows are refreshed only after the repository accepted the choice, so the tree does not
    // show a keep that was not stored.
    refresh_group_after_keep(target->first, target->second);
    set_status(QStringLiteral("Selected keep updated for the duplicate group."));
    log_activity(QStringLiteral("Keeping ") + path + QStringLiteral(" in this duplicate group."));
}

void DuplicateFinderWindow::delete_selected_file() {
    const auto target = action_target();
    // Read together with the target and before the dialog, so the path being confirmed and the ids
    // sent to the worker belong to the same row.
    const QModelIndex item = single_selected_file_item();
    if (!repository_ || !run_session_ || !target || !item.isValid()) return;
    const QString path = item_path(item);
    // Nothing has been started or changed up to this point, so declining needs no undoing.
    if (!confirm_delete_selected_file(*dialogs_, this, path)) return;
    // The trash tool or a fresh listing of the cloud folder may take long: the window waits locked, not frozen.
    auto* worker = new DuplicateSingleDeleteWorker(run_session_->database_path, run_session_->run(), target->first,
                                                   target->second, options_.environment);
    // All signals are connected before run_worker starts the job, so an early result or failure
    // cannot be missed.
    connect(worker, &DuplicateWorker::run_summary_loaded, this,
            shell::guarded_slot([this](const DuplicateRunSummary& summary) { run_summary_ = summary; }));
    // The path is captured by value because the selection may be different, or the row gone, when
    // the result arrives.
    connect(worker, &DuplicateSingleDeleteWorker::completed, this,
            shell::guarded_slot([this, path](const DuplicateSingleDeleteSummary& summary) {
                on_single_delete_completed(summary, path);
            }));
    connect(worker, &DuplicateWorker::canceled, this,
            shell::guarded_slot([this](const QString& m) { on_worker_canceled(m); }));
    connect(worker, &DuplicateWorker::failed, this,
            shell::guarded_slot([this](const QString& m) { on_worker_failed(m); }));
    run_worker(worker, single_delete_worker_role());
    set_running(true);
    operation_progress()->set_busy(QStringLiteral("Deleting duplicate file"), path);
}

void DuplicateFinderWindow::on_single_delete_completed(const DuplicateSingleDeleteSummary& summary,
                                                       const QString& path) {
    // Stored before the failure check, so a failed delete replaces the last log file too.
    last_cleanup_log_file_ = summary.log_file;
    // A failure skips the reload and leaves the tree as it was. The reason goes to the progress
    // area, the status line and the log.
    if (summary.failure_reason) {
        operation_progress()->set_idle(QStringLiteral("Delete failed"), *summary.failure_reason);
        set_status(*summary.failure_reason, true);
        log_activity(QStringLiteral("Failed to delete ") + path + QStringLiteral(": ") + *summary.failure_reason);
        return;
    }
    // The rows are reloaded first and the kept file's id is handed on for restoring the place. The
    // report comes afterwards, so it is the last status this method writes.
    reload_and_restore(summary.current_keep_file_id);
    const DeleteReport report = single_delete_report(summary, path);
    set_status(report.status, false, report.kind);
    log_activity(report.activity);
}

void DuplicateFinderWindow::delete_keep_newest() {
    // Without a repository and a run, or during another cleanup, a dialog answers the request. A
    // running scan or a missing summary, checked next, ends it without one.
    if (!repository_ || !run_session_ || cleanup_running()) {
        show_not_supported(*dialogs_, this);
        return;
    }
    if (scan_running() || !run_summary_) return;
    // A copy, because run_summary_ can be replaced while the dialog is open or the worker runs.
    // The counts the person confirms are then the same ones written to the log.
    const DuplicateRunSummary summary = *run_summary_;
    const QString size = format_file_size(summary.remaining_reclaimable_bytes);
    if (!confirm_keep_newest(*dialogs_, this, summary.pending_group_count, size)) return;

    auto* worker = new DuplicateCleanupWorker(run_session_->database_path, run_session_->run(), options_.environment);
    // The worker's newer totals go into run_summary_, from which on_cleanup_completed later works
    // out the recovered space.
    connect(worker, &DuplicateWorker::run_summary_loaded, this,
            shell::guarded_slot([this](const DuplicateRunSummary& summary) { run_summary_ = summary; }));
    connect(worker, &DuplicateCleanupWorker::completed, this,
            shell::guarded_slot([this](const DuplicateCleanupSummary& s) { on_cleanup_completed(s); }));
    connect(worker, &DuplicateWorker::canceled, this,
            shell::guarded_slot([this](const QString& m) { on_worker_canceled(m); }));
    connect(worker, &DuplicateWorker::failed, this,
            shell::guarded_slot([this](const QString& m) { on_worker_failed(m); }));
    run_worker(worker, cleanup_worker_role());
    set_running(true);
    operation_progress()->set_busy(QStringLiteral("Cleaning duplicates"),
                                   QStringLiteral("Deleting non-kept files from each duplicate group"));
    log_activity(QStringLiteral("Cleaning ") + base::group_digits(summary.pending_group_count) +
                 QStringLiteral(" duplicate groups to recover ") + size + QStringLiteral("..."));
}

void DuplicateFinderWindow::on_cleanup_completed(const DuplicateCleanupSummary& summary) {
    last_cleanup_log_file_ = summary.log_file;
    load_current_page();
    std::int64_t recovered = 0;
    if (run_summary_) {
        // Recovered space comes from the run's totals: 500 reclaimable bytes with 120 remaining
        // give 380. It is held at zero if the remainder is the larger, and stays 0 without a run
        // summary.
        recovered = std::max<std::int64_t>(0, run_summary_->reclaimable_bytes - run_summary_->remaining_reclaimable_bytes);
    }
    const CleanupReport report = cleanup_report(summary, recovered);
    // One step of one fills the bar, whatever the number of groups handled.
    operation_progress()->set_progress(QStringLiteral("Cleanup complete"), 1, 1, report.text);
    set_status(report.text, report.error, report.warning ? QStringLiteral("warning") : QStringLiteral("info"));
    log_activity(report.text);
}

// ---- Open and reveal ----------------------------------------------------------------------------------

void DuplicateFinderWindow::open_cloud_items(const QModelIndexList& items) {
    // Each file is tried on its own, so one failure is logged and the rest still open.
    int opened = 0;
    QStringList providers;
    for (const QModelIndex& item : items) {
        const QString provider = item_provider(item);
        providers.append(provider);
        const std::optional<QUrl> page = cloud_file_page(provider, item_path(item),
                                                         item.data(TREE_ITEM_ITEM_ID_ROLE).toString(),
                                                         item.data(TREE_ITEM_WEB_LINK_ROLE).toString());
        // A file with no web page is treated like one the browser refused: open_web is not called,
        // and the same log line is written.
        if (page && file_actions_->open_web(*page)) {
            ++opened;
        } else {
            log_activity(QStringLiteral("Open failed: ") + file_name_of(item_path(item)) +
                         QStringLiteral(" could not be opened in ") + provider_label(provider));
        }
    }
    // With nothing opened the status line is left alone, and the log lines above are the only
    // report.
    if (opened == 0) return;
    const QString message = QStringLiteral("Opened ") + QString::number(opened) +
                            (opened == 1 ? QStringLiteral(" selected file in ") : QStringLiteral(" selected files in ")) +
                            cloud_provider_name(providers) + QStringLiteral(".");
    set_status(message);
    log_activity(message);
}

void DuplicateFinderWindow::open_selected_files() {
    const QModelIndexList cloud = selected_cloud_items();
    // One openable cloud file in the selection sends the whole request to the web pages. The local
    // way below runs only when there is none.
    if (!cloud.isEmpty()) {
        open_cloud_items(cloud);
        return;
    }
    // Opening and revealing share one routine and differ only in these phrases and in the call at
    // the end. A phrase that joins a file name or a number carries its own spaces, because the
    // routine adds none around it.
    run_local_file_action({.dialog_title = QStringLiteral("Open File"),
                           .failed = QStringLiteral("Open failed: "),
                           .refused = QStringLiteral(" could not be opened automatically"),
                           .refused_title = QStringLiteral("The selected file could not be opened automatically."),
                           .done_one = QStringLiteral("Opened file: "),
                           .done_verb = QStringLiteral("Opened"),
                           .done_many_tail = QStringLiteral(" selected files."),
                           .could_not = QStringLiteral("opened"),
                           .refused_shows_folder = false},
                          [this](const fs::path& path) { return file_actions_->open_local(path); });
}

void DuplicateFinderWindow::reveal_selected_files() {
    run_local_file_action({.dialog_title = QStringLiteral("Reveal In Folder"),
                           .failed = QStringLiteral("Reveal failed: "),
                           .refused = QStringLiteral(" could not be revealed automatically"),
                           .refused_title = QStringLiteral("The selected file could not be revealed automatically."),
                           .done_one = QStringLiteral("Revealed file in folder: "),
                           .done_verb = QStringLiteral("Revealed"),
                           .done_many_tail = QStringLiteral(" selected files in folder."),
                           .could_not = QStringLiteral("revealed"),
                           .refused_shows_folder = true},
                          [this](const fs::path& path) { return file_actions_->reveal(path); });
}

// Runs act on each selected path and reports by count: a single file gets a dialog on failure and
// a log line either way, while several files get one closing status and no dialogs, so ten
// failures do not open ten windows.
void DuplicateFinderWindow::run_local_file_action(const LocalFileActionWords& words,
                                                  const std::function<bool(const fs::path&)>& act) {
    QStringList paths;
    // The paths are copied out first, because a dialog or an outside program can let events
    // through that change the selection or the model.
    for (const QModelIndex& item : selected_file_items()) paths.append(item_path(item));
    if (paths.isEmpty()) return;
    const bool single = paths.size() == 1;
    int done = 0;
    for (const QString& path : paths) {
        const QString name = file_name_of(path);
        // Checked again just before use, since a file may have vanished after the menu was built.
        // This gives a clearer message than a refusal from the system.
        if (!local_path_exists(path)) {
            log_activity(words.failed + name + QStringLiteral(" is no longer available"));
            if (single) {
                dialogs_->message(this, {.window_title = words.dialog_title,
                                         .title = QStringLiteral("The selected file is no longer available."),
                                         .summary = base::display_path(path)});
            }
        } else if (!act(base::to_path(path))) {
            // The file exists but the call returned false, so the wording speaks of a refusal and
            // not of a missing file.
            log_activity(words.failed + name + words.refused);
            if (single) {
                dialogs_->message(this, {.window_title = words.dialog_title,
                                         .title = words.refused_title,
                                         .summary = base::display_path(words.refused_shows_folder ? QFileInfo(path).absolutePath() : path)});
            }
        } else {
            ++done;
            // Successes among several files are not logged one by one; the closing message covers
            // them.
            if (single) log_activity(words.done_one + name);
        }
    }
    if (single) return;
    const int total = static_cast<int>(paths.size());
    // With 3 of 5 opened this reads "Opened 3 of 5 selected files. 2 could not be opened." and is
    // marked as an error. The individual failures are already in the log, so the line goes to the
    // status only.
    if (done < total) {
        // Each arg call searches the text built so far, so the phrases put in here must not
        // contain place markers such as %2.
        set_status(QStringLiteral("%1 %2 of %3 selected files. %4 could not be %5.")
                       .arg(words.done_verb)
                       .arg(done)
                       .arg(total)
                       .arg(total - done)
                       .arg(words.could_not),
                   true);
        return;
    }
    // Reached only when every file succeeded, for example "Opened 5 selected files."
    const QString message = words.done_verb + QLatin1Char(' ') + QString::number(done) + words.done_many_tail;
    set_status(message);
    log_activity(message);
}

} // namespace quillmere::duplicate_finder::ui
