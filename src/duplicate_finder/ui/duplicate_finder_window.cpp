/*
 * Turns the form into a scan request, runs it on a worker and shows the finished run as a tree of
 * groups that is filled page by page. Worker signals return to slots here, which update progress,
 * status and log. The session, summary, repository and page reader are set together when a scan
 * completes and cleared together when the next one starts, so tree, report and cleanup button
 * refer to the same run. set_running decides which controls can be used, and populate_results
 * brings the view into line with the current run.
 */
#include "duplicate_finder/ui/duplicate_finder_window.h"

#include "duplicate_finder/ui/dialogs.h"
#include "duplicate_finder/ui/row_visuals.h"
#include "duplicate_finder/ui/window_texts.h"

#include "base/number_format.h"
#include "base/paths.h"
#include "shell/core/slot_guard.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/app_style.h"
#include "shell/ui/path_picker.h"
#include "shell/ui/platform_texts.h"
#include "shell/ui/plain_label.h"
#include "shell/ui/progress_widgets.h"
#include "shell/ui/status_widgets.h"
#include "storage/ui/dropbox_picker.h"
#include "storage/ui/scan_form_panel.h"
#include "shell/ui/palette.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmere::duplicate_finder::ui {
namespace {

const QString SCANNING_TITLE = QStringLiteral("Scanning for duplicates");
constexpr int STATUS_WARNING_TIMEOUT_MS = 5000;

// Fills in the real seams, before the frame takes its options and the window keeps the rest.
shell::ToolWindowFrameOptions frame_options(DuplicateFinderWindowOptions& options) {
    // Seams that are already set stay as they are, so a caller's own dialogs or file actions are
    // used in place of the real ones.
    if (!options.frame.dialogs) options.frame.dialogs = std::make_shared<shell::FrameDialogs>();
    if (!options.file_actions) options.file_actions = std::make_shared<shell::FileActions>();
    if (!options.choose_dropbox_root) {
        options.choose_dropbox_root = [](QWidget* parent, const std::optional<storage::StorageLocation>& current) {
            return storage::ui::choose_dropbox_folder(
                {.write_access = false, .allow_create_folder = true, .initial_location = current, .parent = parent});
        };
    }
    return options.frame;
}

} // namespace

// The kind given here is what scan_running looks for, so the two have to agree; the same goes for
// the two roles below.
shell::WorkerRole scan_worker_role() {
    return {.kind = shell::WorkKind::scan,
            .leave_note = QStringLiteral(" The current scan will be canceled."),
            .return_home_status = QStringLiteral("Canceling scan before returning to the home screen."),
            .close_status = QStringLiteral("Canceling scan before closing the app.")};
}

shell::WorkerRole single_delete_worker_role() {
    return {.kind = shell::WorkKind::delete_files,
            .leave_note = QStringLiteral(" The current delete will be canceled if it has not started yet."),
            .return_home_status = QStringLiteral("Canceling delete before returning to the home screen."),
            .close_status = QStringLiteral("Canceling delete before closing the app.")};
}

// Leaving does not cancel a cleanup, unlike the other two roles, so its texts speak of waiting
// where theirs speak of canceling.
shell::WorkerRole cleanup_worker_role() {
    return {.kind = shell::WorkKind::cleanup,
            .leaving_cancels = false,
            .leave_note = QStringLiteral(" The current cleanup will keep running until it finishes."),
            .return_home_status = QStringLiteral("Waiting for cleanup to finish before returning to the home screen."),
            .close_status = QStringLiteral("Waiting for cleanup to finish before closing the app.")};
}

// The base class is built first, and frame_options fills the missing seams in options before they
// are moved into options_. dialogs_ and file_actions_ then read options_, so it must be declared
// ahead of them.
DuplicateFinderWindow::DuplicateFinderWindow(const shell::ToolWindowArgs& args, DuplicateFinderWindowOptions options)
    : ToolWindowFrame(args, duplicate_finder_policy(), frame_options(options)),
      options_(std::move(options)),
      dialogs_(options_.frame.dialogs),
      file_actions_(options_.file_actions),
      name_column_min_width_(RESULTS_NAME_COLUMN_MIN_WIDTH),
      name_column_content_min_width_(RESULTS_NAME_COLUMN_CONTENT_MIN_WIDTH) {
    // Qt needs these types registered before a worker's signals can carry them to this thread
    // through queued connections.
    register_duplicate_worker_meta_types();
    QWidget* form = build_form_group();
    QWidget* results = build_results_group();
    set_content(form, results);
    // Has to follow build_results_group, because the pager takes the tree's scroll bar.
    build_group_pager();
    connect_form();
    operation_progress()->set_idle(QStringLiteral("Ready"),
                                   QStringLiteral("Choose a folder and scan it for duplicate files."));
    set_page_status(QString::fromLatin1(PRE_SCAN_GUIDANCE_TEXT));
    // Touches the form, the tree and the cleanup button, so it must wait until all three exist.
    set_running(false);
    // A report read while the run changes would describe neither state: the window waits for it.
    connect(downloads(), &shell::WorkflowDownloads::archive_report_running_changed, this,
            shell::guarded_slot([this](bool running) { set_running(running || worker_running()); }));
}

DuplicateFinderWindow::~DuplicateFinderWindow() {
    // The tree outlives this object's own members: Qt hides and deletes the children later, and the tree
    // measures its rows and moves its scroll range once more on the way. The pager and the row delegate call
    // back into this window, so they go first (the pager waits for a read still running).
    delete group_pager_;
    group_pager_ = nullptr;
    // A Qt view does not own its delegate, so it is detached first and not left with a pointer to
    // a deleted object.
    tree_->setItemDelegateForColumn(0, nullptr);
    delete row_delegate_;
    row_delegate_ = nullptr;
}

// Holds fixed texts and one small function, and reads no window state, so the constructor can call
// it before the window's own members exist.
shell::ToolWindowPolicy duplicate_finder_policy() {
    return {
        .workflow_id = QString::fromLatin1(WORKFLOW_ID),
        .title = QString::fromLatin1(WORKFLOW_TITLE),
        .subtitle = QString::fromLatin1(WORKFLOW_SHELL_SUBTITLE),
        .support_prompt_key = QString::fromLatin1(WORKFLOW_ID),
        .report_tooltip = QStringLiteral("Save a file-level report for the current duplicate scan."),
        .operation_label = [](shell::WorkKind kind) {
            // A kind that is neither scan nor cleanup is labelled as deleting.
            if (kind == shell::WorkKind::scan) return QStringLiteral("scanning");
            return kind == shell::WorkKind::cleanup ? QStringLiteral("cleanup") : QStringLiteral("deleting");
        },
        .interrupted_message = QStringLiteral("Operation stopped after a possible system sleep or resume. Run the scan "
                                              "again before cleaning duplicates."),
        .leave_confirmation = leave_feature_page_confirmation(false, false),
        .help_heading = QStringLiteral("Review duplicates before cleaning them up."),
        .help_summary = QStringLiteral(
            "Choose one folder, scan for duplicate groups, review the paths and modified times, then use the explicit "
            "bulk action only when the result looks correct. If the selected keep file disappears before cleanup, "
            "that group is skipped and you should rerun the scan before processing it again. Expand a group and "
            "right-click one of its files to keep it, delete it, open it, or reveal it. The shared app log remains "
            "available after deletion if you want the action history."),
    };
}

// ---- Form ---------------------------------------------------------------------------------------------

QWidget* DuplicateFinderWindow::build_form_group() {
    // form_ is assigned along with the local name because connect_form and form_state reach the
    // inputs through it later.
    auto* form = form_ = new storage::ui::ScanFormPanel({
        .folder_placeholder = scan_folder_placeholder(options_.platform),
        .placeholder_is_tooltip = true,
        .platform = options_.platform,
        .min_size_label = QStringLiteral("Minimum size (bytes)"),
        .min_size_info = QStringLiteral("Minimum file size to include in duplicate scanning. The default is 1000000 "
                                        "bytes (1 MB)."),
        .min_size = QString::number(DEFAULT_DUPLICATE_FINDER_MIN_SIZE),
        .scan_text = QStringLiteral("Scan for duplicates"),
        .scan_icon = shell::lucide_icon(QStringLiteral("search"), QString::fromLatin1(shell::palette::ON_FILL), 18),
        .button_min_height = 36,
    });
    // A folder typed or browsed for is a local one: the cloud folder picked before no longer applies.
    connect(form, &storage::ui::ScanFormPanel::local_folder_chosen, this,
            shell::guarded_slot([this] { root_location_.reset(); }));

    cleanup_button_ = new QPushButton(QStringLiteral("Delete non-kept files in all groups"));
    cleanup_button_->setObjectName(QStringLiteral("secondaryButton"));
    form->add_below_buttons(cleanup_button_);
    return form;
}

void DuplicateFinderWindow::connect_form() {
    connect(form_->scan_button(), &QPushButton::clicked, this, shell::guarded_slot([this](bool) { start_scan(); }));
    connect(form_->cancel_button(), &QPushButton::clicked, this, shell::guarded_slot([this](bool) { cancel_scan(); }));
    connect(cleanup_button_, &QPushButton::clicked, this, shell::guarded_slot([this](bool) { delete_keep_newest(); }));
    connect(form_->dropbox_button(), &QToolButton::clicked, this, shell::guarded_slot([this](bool) { select_dropbox_root(); }));
}

// Gathers the inputs as they stand, without checking them; build_request does the refusing.
// root_location travels beside the folder text, since for a picked cloud folder that text is just
// a display name.
DuplicateFinderFormState DuplicateFinderWindow::form_state() const {
    return {.root = form_->scan_folder()->text(),
            .root_location = root_location_,
            .min_size = form_->min_size_input()->text(),
            .default_excludes = form_->default_excludes()->isChecked(),
            .exclude_patterns_text = form_->exclude_patterns()->toPlainText(),
            .exclude_files_text = form_->exclude_file()->text()};
}

// The location itself is kept in root_location_, and the field shows its display name. Closing the
// picker without a choice leaves both as they were.
void DuplicateFinderWindow::select_dropbox_root() {
    if (running_) return;
    const std::optional<storage::StorageLocation> chosen = options_.choose_dropbox_root(this, root_location_);
    if (!chosen) return;
    root_location_ = chosen;
    form_->scan_folder()->set_text(chosen->display_name());
}

// ---- Scan flow ----------------------------------------------------------------------------------------

bool DuplicateFinderWindow::scan_running() const { return role_running(shell::WorkKind::scan); }
bool DuplicateFinderWindow::cleanup_running() const { return role_running(shell::WorkKind::cleanup); }
bool DuplicateFinderWindow::delete_running() const { return role_running(shell::WorkKind::delete_files); }

// Builds the request before touching the results, so a form that is refused leaves the earlier
// scan on screen and usable. After that the old run is dropped, the worker is connected and
// started, and the controls are switched over.
void DuplicateFinderWindow::start_scan() {
    if (worker_running()) return;
    std::optional<DuplicateScanRequest> request;
    try {
        // A refused form arrives as DuplicateScanError and ends in the status line. Other
        // exceptions are not caught here.
        request = controller_.build_request(form_state());
    } catch (const DuplicateScanError& error) {
        set_status(QString::fromUtf8(error.what()), true);
        // The results still shown answer the earlier folder, not what the form now holds.
        if (run_session_ && run_summary_) {
            const QString earlier = earlier_scan_note(results_root_);
            operation_progress()->set_idle(QStringLiteral("Earlier scan"),
                                           earlier + QLatin1Char(' ') + duplicate_status_text(*run_summary_));
            set_page_status(earlier);
        }
        return;
    }
    set_status(QString());
    // With the run's members cleared, populate_results takes its empty branch and resets the pager
    // to zero groups. A read-ahead in progress holds its own share of the page reader, so
    // resetting the pointer here does not destroy the reader under it.
    repository_.reset();
    page_reader_.reset();
    run_session_.reset();
    run_summary_.reset();
    last_cleanup_log_file_.reset();
    populate_results();

    // The signals are connected before run_worker starts the work, so an early report is not
    // missed.
    auto* worker = new DuplicateScanWorker(*request, options_.environment);
    connect(worker, &DuplicateScanWorker::progress, this,
            shell::guarded_slot([this](const base::Progress& p) { on_scan_progress(p); }));
    connect(worker, &DuplicateScanWorker::completed, this,
            shell::guarded_slot([this](const DuplicateScanSession& s) { on_scan_completed(s); }));
    connect(worker, &DuplicateWorker::canceled, this,
            shell::guarded_slot([this](const QString& m) { on_worker_canceled(m); }));
    connect(worker, &DuplicateWorker::failed, this,
            shell::guarded_slot([this](const QString& m) { on_worker_failed(m); }));
    // The bar shows the highest value seen so far, so without this reset a second scan would begin
    // where the first one ended.
    scan_progress_value_ = 0;
    pending_progress_.reset();
    const QString root = base::to_qstring(request->config.root);
    // Kept apart from results_root_ until the scan completes, so results_root_ names the folder of
    // the last finished scan and not that of one canceled or failed.
    scanning_root_ = root;
    run_worker(worker, scan_worker_role());
    // Comes after run_worker because set_running asks which role is running to decide on the
    // cancel button.
    set_running(true);
    record_event(QStringLiteral("workflow_started"));
    operation_progress()->set_busy(SCANNING_TITLE, root);
    log_activity(QStringLiteral("Scanning ") + root + QStringLiteral(" for duplicates..."));
}

// The form's cancel button stops a delete as well as a scan; the reaction to it is in
// on_worker_canceled.
void DuplicateFinderWindow::cancel_scan() { cancel_workers(); }

// Joins bursts of reports into one repaint. The first report schedules show_scan_progress and
// later ones just replace the waiting value: if three arrive before the event loop turns, one
// timer runs and shows the third.
void DuplicateFinderWindow::on_scan_progress(const base::Progress& progress) {
    const bool scheduled = pending_progress_.has_value();
    pending_progress_ = progress;
    if (!scheduled) QTimer::singleShot(0, this, shell::guarded_slot([this] { show_scan_progress(); }));
}

void DuplicateFinderWindow::show_scan_progress() {
    // A completed, canceled or failed scan empties the waiting report after the timer was set, and
    // then there is nothing to show.
    if (!pending_progress_) return;
    const ScanProgressView view = map_scan_progress(*pending_progress_);
    // Emptied before painting, so the next report schedules a new timer.
    pending_progress_.reset();
    // A phase without a measurable value shows as busy, and scan_progress_value_ keeps its number
    // for the phase after it.
    if (!view.value) {
        operation_progress()->set_busy(SCANNING_TITLE, view.detail);
        return;
    }
    // The bar does not move backwards: after 40, a report of 35 still shows 40, but with the new
    // detail text.
    scan_progress_value_ = std::max(scan_progress_value_, *view.value);
    operation_progress()->set_progress(SCANNING_TITLE, scan_progress_value_, SCAN_PROGRESS_TOTAL, view.detail);
}

// Stores the session, summary, folder and both readers before calling populate_results, which
// reads them.
void DuplicateFinderWindow::on_scan_completed(const DuplicateScanSession& session) {
    // Progress still waiting to be shown would cover the final state.
    pending_progress_.reset();
    run_session_ = session;
    run_summary_ = session.summary;
    results_root_ = scanning_root_;
    // The repository serves this window's direct reads, while the page reader made next is handed
    // to read-ahead on the loader's thread.
    repository_.emplace(session.database_path, session.run(), options_.environment.store_options);
    page_reader_ = std::make_shared<DuplicateGroupPageReader>(session.database_path, session.run_id);
    populate_results();
    log_activity(duplicate_status_text(session.summary));
    record_event(QStringLiteral("workflow_completed"));
    record_support_prompt_completion(QStringLiteral("scan_completed"));
}

// Shared by scan, delete and cleanup. Which one ended is found by asking which role is still
// running, so this has to run before the worker's role is dropped.
void DuplicateFinderWindow::on_worker_canceled(const QString& message) {
    pending_progress_.reset();
    const bool scan = scan_running();
    // A waiting interruption message takes the place of the worker's own text, so the user learns
    // the reason for the stop.
    const QString shown = take_interrupted_message().value_or(message);
    if (scan) {
        operation_progress()->set_idle(QStringLiteral("Scan canceled"), shown);
    } else if (delete_running()) {
        // Nothing was deleted: the tree stays as it is.
        operation_progress()->set_idle(QStringLiteral("Delete canceled"), shown);
    } else if (repository_) {
        // A cleanup may have dealt with some groups before it stopped, so the groups are loaded
        // again.
        load_current_page();
    }
    set_status(shown, false, QStringLiteral("warning"), STATUS_WARNING_TIMEOUT_MS);
    log_activity(shown);
    if (scan) record_event(QStringLiteral("workflow_cancelled"));
}

// Leaves the tree and the stored run alone and changes just the progress area, the status and the
// log.
void DuplicateFinderWindow::on_worker_failed(const QString& message) {
    pending_progress_.reset();
    const QString shown = take_interrupted_message().value_or(message);
    operation_progress()->set_idle(QStringLiteral("Operation failed"), shown);
    set_status(shown, true);
    log_activity(shown);
    // The failure event is recorded for scans; a failed delete or cleanup reaches just the log and
    // the status.
    if (scan_running()) record_event(QStringLiteral("workflow_failed"));
}

void DuplicateFinderWindow::worker_finished() { set_running(false); }

// Switches the form, the tree and the buttons together. running_ is set first because
// refresh_cleanup_button reads it. It can be true without a worker, since the constructor also
// sets it while an archive report is being built.
void DuplicateFinderWindow::set_running(bool running) {
    running_ = running;
    form_->set_inputs_enabled(!running);
    form_->scan_button()->setEnabled(!running);
    // A cleanup leaves this button off because it is not meant to be canceled, and so does a
    // report, for which neither role is running.
    form_->cancel_button()->setEnabled(running && (scan_running() || delete_running()));
    tree_->setEnabled(!running);
    refresh_cleanup_button();
}

void DuplicateFinderWindow::refresh_cleanup_button() {
    // Needs an idle window and a stored run with at least one group still pending; a run whose
    // groups are all dealt with leaves the button off.
    const bool active = !running_ && repository_ && run_summary_ && run_summary_->pending_group_count > 0;
    cleanup_button_->setEnabled(active);
    apply_button_fade(cleanup_button_, active);
}

// The effect is made on the first call and reused afterwards. setGraphicsEffect hands it to the
// button, which deletes it. Opacity is set apart from the enabled state, so callers have to change
// both.
void DuplicateFinderWindow::apply_button_fade(QPushButton* button, bool active) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
    if (effect == nullptr) {
        effect = new QGraphicsOpacityEffect(button);
        button->setGraphicsEffect(effect);
    }
    effect->setOpacity(active ? 1.0 : 0.45);
}

// Copies the path, id and token into the function instead of capturing this, so a scan that resets
// run_session_ meanwhile does not affect a report already being built.
std::optional<shell::TextBuilder> DuplicateFinderWindow::archive_report_builder() const {
    if (!run_session_) return std::nullopt;
    // The report reads the whole run: it is built on the download's worker, from the run's own store.
    return [database = run_session_->database_path, run_id = run_session_->run_id, token = run_session_->run_token] {
        return render_duplicate_finder_report(database, run_id, token);
    };
}

// One sign of use is enough: a form that differs from a default form state, a stored run, loaded
// groups, a selection, a cleanup log or a running worker.
bool DuplicateFinderWindow::has_pending_exit_state() const {
    return form_state() != DuplicateFinderFormState{} || repository_.has_value() || tree_->groups()->group_count() > 0 ||
           tree_->selectionModel()->hasSelection() || run_session_.has_value() || last_cleanup_log_file_.has_value() ||
           worker_running();
}

// ---- Results ------------------------------------------------------------------------------------------

QWidget* DuplicateFinderWindow::build_results_group() {
    auto* group = new QGroupBox;
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(14, 6, 14, 14);
    column->setSpacing(4);
    page_status_ = shell::plain_label(QString(), {.object_name = QStringLiteral("pageStatusLabel"), .word_wrap = true});
    page_status_->hide();
    column->addWidget(page_status_);
    tree_ = new DuplicateFinderResultsTree;
    // Both functions are called while rows are measured and painted. The width one reads
    // name_column_content_min_width_ through this at each call, so a new minimum counts from the
    // next layout on.
    row_delegate_ = new shell::TwoLineRowDelegate(
        [](const QModelIndex& index, bool selected) { return duplicate_row_look(index, selected); },
        [this](const QModelIndex& index) {
            return row_text_width(index, results_content_width(tree_, name_column_content_min_width_));
        },
        tree_);
    tree_->setItemDelegateForColumn(0, row_delegate_);
    column->addWidget(tree_, 1);

    connect(tree_, &QTreeView::clicked, this,
            shell::guarded_slot([this](const QModelIndex& index) { handle_item_clicked(index); }));
    // A double click opens files but does nothing for a group row, which single clicks already
    // expand and collapse.
    connect(tree_, &QTreeView::doubleClicked, this, shell::guarded_slot([this](const QModelIndex& index) {
                if (is_file_item(index)) open_selected_files();
            }));
    // Bound to the selection model the tree has now. Setting another model on the view would
    // create a new one and leave this connection behind.
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            shell::guarded_slot([this](const QItemSelection&, const QItemSelection&) { refresh_selection_state(); }));
    connect(tree_, &QTreeView::expanded, this, shell::guarded_slot([this](const QModelIndex&) { refresh_guidance(); }));
    connect(tree_, &QTreeView::collapsed, this, shell::guarded_slot([this](const QModelIndex&) { refresh_guidance(); }));
    connect(tree_, &QWidget::customContextMenuRequested, this,
            shell::guarded_slot([this](const QPoint& pos) { show_context_menu(pos); }));
    connect(tree_->header(), &QHeaderView::sectionResized, this,
            shell::guarded_slot([this](int column, int old_size, int new_size) {
                handle_section_resized(column, old_size, new_size);
            }));
    return group;
}

// Gives the pager its callbacks, so it can decide when to load while this window knows how.
// load_page and read_ahead produce entries, append_page moves them into the tree's model and
// clear_view empties it.
void DuplicateFinderWindow::build_group_pager() {
    group_pager_ = new GroupPager(
        {.scrollbar = tree_->verticalScrollBar(),
         .page_size = DUPLICATE_GROUP_PAGE_SIZE,
         .lookahead_pages = DUPLICATE_GROUP_LOOKAHEAD_PAGES,
         .load_page =
             [this](std::int64_t offset, std::int64_t limit) {
                 // An empty result is returned when no run is stored, so the pager can ask at any
                 // time.
                 std::vector<std::shared_ptr<DuplicateGroupPageEntry>> shared;
                 if (!repository_) return shared;
                 // Pages come in order: the next one starts after the last group shown, through the index,
                 // so the last page of a large run costs what the first does.
                 std::vector<DuplicateGroupPageEntry> page =
                     offset == tree_->groups()->group_count()
                         ? repository_->load_group_page_after(tree_->groups()->last_key(), limit)
                         : repository_->load_group_page_with_files(offset, limit);
                 shared.reserve(page.size());
                 for (DuplicateGroupPageEntry& entry : page) {
                     shared.push_back(std::make_shared<DuplicateGroupPageEntry>(std::move(entry)));
                 }
                 return shared;
             },
         .append_page =
             [this](const std::vector<std::shared_ptr<DuplicateGroupPageEntry>>& shared) {
                 // The pager drops its items once they are appended: the model takes them over.
                 std::vector<DuplicateGroupPageEntry> page;
                 page.reserve(shared.size());
                 // Moving out of the shared entries empties them, so nothing may read them after
                 // this.
                 for (const auto& entry : shared) page.push_back(std::move(*entry));
                 tree_->groups()->append(std::move(page));
                 refresh_guidance();
             },
         .clear_view =
             [this] { tree_->groups()->clear(); },
         .current_index_provider =
             [this]() -> std::int64_t { return tree_->first_visible_group(); },
         // Scrolling reads the next groups on the loader's thread, through a connection kept for the run.
         .read_ahead =
             [this](const std::shared_ptr<DuplicateGroupPageEntry>* after,
                    std::int64_t limit) -> std::function<std::vector<std::shared_ptr<DuplicateGroupPageEntry>>()> {
                 // The key is settled here, before the returned function goes to the loader's
                 // thread, because the tree must not be touched from there. With no entry to
                 // continue from, the last group shown is used.
                 std::optional<DuplicateGroupPageKey> key =
                     after != nullptr ? page_key_of((*after)->group) : tree_->groups()->last_key();
                 // Captures the reader by shared pointer and the key by value, so the function
                 // does not depend on this window and keeps its reader alive if a new scan starts
                 // meanwhile.
                 return [reader = page_reader_, key, limit] {
                     std::vector<std::shared_ptr<DuplicateGroupPageEntry>> shared;
                     if (!reader) return shared;
                     std::vector<DuplicateGroupPageEntry> page = reader->read_after(key, limit);
                     shared.reserve(page.size());
                     for (DuplicateGroupPageEntry& entry : page) {
                         shared.push_back(std::make_shared<DuplicateGroupPageEntry>(std::move(entry)));
                     }
                     return shared;
                 };
             }},
        this);
}

std::int64_t DuplicateFinderWindow::loaded_group_count() const { return tree_->groups()->group_count(); }

void DuplicateFinderWindow::ensure_group_loaded(std::int64_t index) { group_pager_->ensure_index_loaded(index); }

// Brings the view into line with the stored members. Without a run it shows the guidance for a
// first scan and leaves the running state alone, which matters to start_scan, whose worker is not
// yet started at that point.
void DuplicateFinderWindow::populate_results() {
    if (!repository_ || !run_summary_) {
        group_pager_->reset(0);
        set_page_status(QString::fromLatin1(PRE_SCAN_GUIDANCE_TEXT));
        refresh_selection_state();
        return;
    }
    const DuplicateRunSummary summary = *run_summary_;
    group_pager_->reset(summary.group_count);
    const QString text = duplicate_status_text(summary);
    // One of one draws a full bar under the result's title.
    operation_progress()->set_progress(duplicate_result_title(summary), 1, 1, text);
    set_status(text);
    set_running(false);
    refresh_selection_state();
}

void DuplicateFinderWindow::load_current_page() { populate_results(); }

// Finds loaded groups only. One on a page not yet read gives an invalid index, as an unknown id
// does.
QModelIndex DuplicateFinderWindow::group_item_by_id(std::int64_t group_id) const {
    const int row = tree_->groups()->group_row_of(group_id);
    return row < 0 ? QModelIndex() : tree_->groups()->group_index(row);
}

// Collects ids and not rows, because a reload can put a group on another row.
std::set<std::int64_t> DuplicateFinderWindow::expanded_group_ids() const {
    std::set<std::int64_t> ids;
    for (const int row : tree_->expanded_groups()) {
        if (const DuplicateGroupPageEntry* entry = tree_->groups()->group_at(row)) ids.insert(entry->group.group_id);
    }
    return ids;
}

// Replaces the whole selection with the full row of this index and makes it current as well.
void DuplicateFinderWindow::select_only(const QModelIndex& index) {
    tree_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Works on what is loaded now: an expanded group that is gone or not yet read again is passed
// over. If the file is not found, the selection and scroll position are left alone.
void DuplicateFinderWindow::restore_results_state(const std::set<std::int64_t>& expanded,
                                                  std::optional<std::int64_t> file_id) {
    DuplicateGroupsModel* groups = tree_->groups();
    QModelIndex wanted;
    for (const std::int64_t id : expanded) {
        const int row = groups->group_row_of(id);
        if (row >= 0) tree_->expand(groups->group_index(row));
    }
    if (file_id) {
        // Searches the loaded groups in order. The break leaves the inner loop and the valid index
        // ends the outer one.
        for (int g = 0; g < groups->group_count() && !wanted.isValid(); ++g) {
            const auto& files = groups->group_at(g)->files;
            for (int c = 0; c < static_cast<int>(files.size()); ++c) {
                if (files[static_cast<std::size_t>(c)].file_id == *file_id) {
                    wanted = groups->file_index(g, c);
                    break;
                }
            }
        }
    }
    if (wanted.isValid()) {
        select_only(wanted);
        tree_->scrollTo(wanted);
    }
    refresh_selection_state();
}

void DuplicateFinderWindow::reload_and_restore(std::optional<std::int64_t> file_id) {
    // Must be read before the reload, which resets the pager and with it the rows.
    const std::set<std::int64_t> expanded = expanded_group_ids();
    load_current_page();
    restore_results_state(expanded, file_id);
}

// Replaces the rows of the one group whose keep changed, which leaves the other groups and the
// scroll range as they are. It falls back to a full reload if the group is not loaded or the model
// does not accept the new rows.
void DuplicateFinderWindow::refresh_group_after_keep(std::int64_t group_id, std::int64_t file_id) {
    if (!repository_) return;
    DuplicateGroupsModel* groups = tree_->groups();
    const int row = groups->group_row_of(group_id);
    if (row < 0) {
        reload_and_restore(file_id);
        return;
    }
    std::vector<DuplicateGroupRow> files = repository_->load_group_files(group_id);
    // The file's new position is looked up before the vector is moved into the model, since it
    // cannot be read afterwards.
    int remembered = -1;
    for (int i = 0; i < static_cast<int>(files.size()); ++i) {
        if (files[static_cast<std::size_t>(i)].file_id == file_id) remembered = i;
    }
    if (!groups->replace_group_files(row, std::move(files))) {
        reload_and_restore(file_id);
        return;
    }
    if (remembered >= 0) {
        // The rows keep their places but not their files: the selection follows the file.
        const QModelIndex index = groups->file_index(row, remembered);
        select_only(index);
        tree_->scrollTo(index);
    }
    // The new files may need a different height from those that stood in the same rows.
    refresh_row_heights();
    refresh_selection_state();
}

// Toggles a group on a click anywhere in its row. File rows have a parent and are left to the
// selection.
void DuplicateFinderWindow::handle_item_clicked(const QModelIndex& clicked) {
    if (!clicked.isValid() || clicked.parent().isValid()) return;
    // Expansion belongs to the index in column 0, so a click on the size or date is brought back
    // to that one.
    const QModelIndex index = clicked.siblingAtColumn(0);
    tree_->setExpanded(index, !tree_->isExpanded(index));
    // A group row does not stay current after the click. NoUpdate clears the current index without
    // changing which rows are selected.
    if (tree_->currentIndex().isValid() && !tree_->currentIndex().parent().isValid()) {
        tree_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
}

// Text that is blank after trimming hides the label, so it takes no space above the tree.
void DuplicateFinderWindow::set_page_status(const QString& text) {
    page_status_->setText(text);
    page_status_->setVisible(!text.trimmed().isEmpty());
}

// ---- Visuals ------------------------------------------------------------------------------------------

void DuplicateFinderWindow::showEvent(QShowEvent* event) {
    ToolWindowFrame::showEvent(event);
    // Put off until the event loop runs again, so that the layout can first give the tree its
    // width; resizeEvent does the same.
    QTimer::singleShot(0, this, shell::guarded_slot([this] { initialize_results_columns(); }));
}

void DuplicateFinderWindow::resizeEvent(QResizeEvent* event) {
    ToolWindowFrame::resizeEvent(event);
    QTimer::singleShot(0, this, shell::guarded_slot([this] { initialize_results_columns(); }));
}

// Fits the columns to the viewport and can be run again at any time, as each show and resize does.
void DuplicateFinderWindow::initialize_results_columns() {
    const int viewport_width = tree_->viewport()->width();
    // A tree that has no width yet offers nothing to fit; a later show or resize tries again.
    if (viewport_width <= 0) return;
    const NameColumnFit fit = fit_name_column(viewport_width);
    QHeaderView* head = tree_->header();
    // Signals are blocked and the flag is raised so that these widths are not mistaken for the
    // user dragging a column. The earlier blocking state is put back afterwards, in case a caller
    // had already blocked the header.
    const bool blocked = head->blockSignals(true);
    updating_results_columns_ = true;
    // Until the user drags the name column it follows the viewport. After that their width stands
    // and is just raised to the minimum: with a minimum of 300, a column dragged to 420 stays at
    // 420 when the window changes size.
    if (!name_column_user_resized_) {
        name_column_min_width_ = fit.minimum;
        name_column_content_min_width_ = fit.content_minimum;
        tree_->setColumnWidth(0, fit.width);
    } else {
        tree_->setColumnWidth(0, std::max(tree_->columnWidth(0), name_column_min_width_));
    }
    tree_->setColumnWidth(1, RESULTS_SIZE_COLUMN_DEFAULT_WIDTH);
    tree_->setColumnWidth(2, RESULTS_MODIFIED_COLUMN_DEFAULT_WIDTH);
    updating_results_columns_ = false;
    head->blockSignals(blocked);
    // Until this is set, handle_section_resized does not take a wider name column for the user's
    // choice.
    results_columns_initialized_ = true;
    refresh_row_heights();
}

// Handles drags of the name column. With a minimum of 300, a drag to 250 is put back to 300 and
// does not count as a choice, while one to 350 is remembered and stops the automatic fit. Exactly
// 300 does neither.
void DuplicateFinderWindow::handle_section_resized(int column, int, int new_size) {
    if (column == 0 && !updating_results_columns_) {
        if (new_size < name_column_min_width_) {
            QHeaderView* head = tree_->header();
            // Blocked so that putting the width back does not call this slot again from within
            // itself.
            const bool blocked = head->blockSignals(true);
            updating_results_columns_ = true;
            tree_->setColumnWidth(0, name_column_min_width_);
            updating_results_columns_ = false;
            head->blockSignals(blocked);
        } else if (new_size > name_column_min_width_ && results_columns_initialized_) {
            name_column_user_resized_ = true;
        }
    }
    // Runs for the other columns too, and after a width was put back, so the rows are laid out for
    // the width that finally holds.
    refresh_row_heights();
}

void DuplicateFinderWindow::refresh_row_heights() {
    // The heights are the delegate's at the new width; the view asks again only for the rows it shows.
    tree_->doItemsLayout();
}

} // namespace quillmere::duplicate_finder::ui
