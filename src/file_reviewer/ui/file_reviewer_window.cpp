/*
 * Drives the review of large files from one window: a form describes the scan, a worker carries it
 * out, and three result tabs show what was found. The form's state becomes a request, and the
 * worker's completed, canceled or failed signal leads to the matching handler, which updates the
 * views, the status and the log. The current run lives in run_session_ and repository_, which are
 * dropped when a new scan starts and set again only when it completes. Whether inputs can be used
 * follows from busy(), so refresh_running_state must run after each change in what is running.
 */
#include "file_reviewer/ui/file_reviewer_window.h"

#include "base/paths.h"
#include "file_reviewer/app/metadata.h"
#include "file_reviewer/app/report_download.h"
#include "file_reviewer/ui/files_tree.h"
#include "file_reviewer/ui/window_texts.h"
#include "shell/core/slot_guard.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/app_style.h"
#include "shell/ui/path_picker.h"
#include "shell/ui/plain_label.h"
#include "shell/ui/progress_widgets.h"
#include "shell/ui/status_widgets.h"
#include "storage/ui/dropbox_picker.h"
#include "storage/ui/scan_form_panel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace fs = std::filesystem;

namespace quillmere::file_reviewer::ui {
namespace {

// The kinds of work that change files. Both action_running and cancel_scan go through this list,
// so a new kind of action has to be added here to be noticed by them.
constexpr std::array ACTION_KINDS = {shell::WorkKind::copy, shell::WorkKind::move, shell::WorkKind::delete_files};
const QString START_GUIDANCE =
    QStringLiteral("Scan a folder to review the largest files, large folders, and categories.");

// Describes the scan to the frame: the kind by which it is found and canceled later, and the texts
// for leaving or closing while it runs.
shell::WorkerRole scan_role() {
    return {.kind = shell::WorkKind::scan,
            .leave_note = QStringLiteral(" The current scan will be canceled."),
            .return_home_status = QStringLiteral("Canceling scan before returning to the home screen."),
            .close_status = QStringLiteral("Canceling scan before closing the app."),
            .close_declined_status = QStringLiteral("Close canceled; a scan is still running.")};
}

} // namespace

shell::ToolWindowPolicy file_reviewer_policy() {
    return {
        .workflow_id = QString::fromLatin1(WORKFLOW_ID),
        .title = QString::fromLatin1(WORKFLOW_TITLE),
        .subtitle = QString::fromLatin1(WORKFLOW_SHELL_SUBTITLE),
        .support_prompt_key = QString::fromLatin1(WORKFLOW_ID),
        .report_name = QString::fromLatin1(WORKFLOW_REPORT_NAME),
        .report_tooltip = QStringLiteral("Save a file-level report for the current File Reviewer run."),
        .operation_label =
            [](shell::WorkKind kind) {
                if (kind == shell::WorkKind::copy) return QStringLiteral("copying");
                if (kind == shell::WorkKind::move) return QStringLiteral("moving");
                if (kind == shell::WorkKind::delete_files) return QStringLiteral("deleting");
                return QStringLiteral("scanning");
            },
        .interrupted_message = QStringLiteral("Operation stopped after a possible system sleep or resume. Run the scan "
                                              "again before taking further file actions."),
        .leave_confirmation = shell::leave_confirmation_options(
            QStringLiteral("Exit File Reviewer"), QStringLiteral("Exit File Reviewer?"),
            QStringLiteral("Your current File Reviewer progress may be lost if you go back to the home screen.")),
        .help_heading = QStringLiteral("Review large files before cleaning them up."),
        .help_summary = QStringLiteral(
            "Choose one root folder, scan for large-file opportunities, review the largest files, and use the Largest "
            "files context menu for explicit copy, move-after-verify, or delete actions only after inspection."),
    };
}

// There is a report only once a scan has completed: run_session_ is empty before the first one and
// is reset when the next one starts.
std::optional<shell::TextBuilder> FileReviewerWindow::archive_report_builder() const {
    if (!run_session_) return std::nullopt;
    // Every stored row of the run: read on the download's worker.
    return [database = run_session_->database_path, run_id = run_session_->run_id, token = run_session_->run_token] {
        return render_file_reviewer_report(database, run_id, token);
    };
}

// The base class is initialised before options_, so options.frame is read before the rest of
// options is moved away. The body then fills in the missing options, builds the widgets and sets
// the first running state, in that order.
FileReviewerWindow::FileReviewerWindow(const shell::ToolWindowArgs& args, FileReviewerWindowOptions options)
    : shell::ToolWindowFrame(args, file_reviewer_policy(), options.frame), options_(std::move(options)) {
    // Worker signals carry these types across threads, and Qt has to know a type before it can
    // queue it.
    register_file_reviewer_meta_types();
    if (!options_.dialogs) options_.dialogs = std::make_shared<FileReviewerDialogs>();
    // Must be set before the file actions and the form are built, since both take the platform
    // name and init_form_inputs dereferences it without a check.
    if (!options_.platform_name) options_.platform_name = QSysInfo::productType();
    file_actions_ = std::make_unique<shell::FileActions>(shell::FileActionOptions{
        .opener = options_.frame.desktop_opener, .launcher = options_.start_program, .platform = options_.platform_name});
    // The default picker asks for no write access, because the scan only needs to read the folder,
    // and starts at the location chosen before, if there is one.
    if (!options_.choose_dropbox_folder) {
        options_.choose_dropbox_folder = [](QWidget* parent, const std::optional<storage::StorageLocation>& start) {
            return storage::ui::choose_dropbox_folder(
                {.write_access = false, .allow_create_folder = true, .initial_location = start, .parent = parent});
        };
    }

    // Creates the form, the views and the tabs; build_form_group and build_results_group only
    // place them, so they have to come later.
    init_form_inputs();
    build_pagers();
    set_content(build_form_group(), build_results_group());
    set_context_status(START_GUIDANCE);
    operation_progress()->set_idle(QStringLiteral("Ready"), QString::fromLatin1(IDLE_PROGRESS_DETAIL));
    // A report read while an action changes the run would describe neither state: the window waits for it.
    connect(downloads(), &shell::WorkflowDownloads::archive_report_running_changed, this,
            shell::guarded_slot([this](bool) { refresh_running_state(); }));
    // Nothing runs yet, so this leaves the form usable and the cancel button disabled.
    refresh_running_state();
}

FileReviewerWindow::~FileReviewerWindow() = default;

void FileReviewerWindow::init_form_inputs() {
    // A default-constructed state supplies the starting values. has_pending_exit_state compares
    // against the same defaults, so an untouched form does not count as unsaved work.
    const FileReviewerFormState defaults;
    form_ = new storage::ui::ScanFormPanel({
        .folder_placeholder = scan_folder_placeholder(*options_.platform_name),
        .platform = options_.platform_name,
        .min_size_label = QStringLiteral("Minimum file size (bytes)"),
        .min_size_info = QStringLiteral("Minimum file size to include in the review. The default is 1000000 bytes (1 MB)."),
        .min_size = defaults.min_size,
        .default_excludes = defaults.default_excludes,
        .scan_text = QStringLiteral("Scan large files"),
    });
    form_->setFixedWidth(360);
    preserve_structure_ = form_->add_option(
        QStringLiteral("Preserve source-relative folders"),
        QStringLiteral("Preserve the source-relative folder structure inside the destination. Turn this off to "
                       "flatten selected files into one folder."),
        defaults.preserve_structure);
    // A folder typed or browsed for is a local one: the cloud folder picked before no longer applies.
    connect(form_, &storage::ui::ScanFormPanel::local_folder_chosen, this,
            shell::guarded_slot([this] { clear_remote_root_if_manual_edit(); }));
    connect(form_->dropbox_button(), &QToolButton::clicked, this, shell::guarded_slot([this] { select_dropbox_root(); }));
    connect(form_->scan_button(), &QPushButton::clicked, this, shell::guarded_slot([this] { start_scan(); }));
    connect(form_->cancel_button(), &QPushButton::clicked, this, shell::guarded_slot([this] { cancel_scan(); }));

    page_status_ = shell::plain_label(QString(), {.object_name = QStringLiteral("pageStatusLabel"), .word_wrap = true});

    // Has to come before the lines that configure files_tree_ and connect to its selection model.
    build_views();
    files_tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    files_tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With this policy the tree emits customContextMenuRequested, connected below, instead of
    // handling the menu itself.
    files_tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Setting another model on a view gives it a new selection model, so this connection holds
    // only as long as the tree keeps its present one.
    connect(files_tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            shell::guarded_slot([this](const QItemSelection&, const QItemSelection&) { update_selection_actions(); }));
    connect(files_tree_, &QTreeView::doubleClicked, this,
            shell::guarded_slot([this](const QModelIndex&) { open_selected_file(); }));
    connect(files_tree_, &QTreeView::customContextMenuRequested, this,
            shell::guarded_slot([this](const QPoint& position) { show_files_context_menu(position); }));
    // The order of the tabs matters: update_context_guidance takes index 1 for folders and 2 for
    // categories, and treats any other index as the files tab.
    results_tabs_ = new QTabWidget;
    results_tabs_->setMinimumHeight(460);
    results_tabs_->addTab(files_tree_, QStringLiteral("Largest files"));
    results_tabs_->addTab(folders_tree_, QStringLiteral("Large folders"));
    results_tabs_->addTab(categories_tree_, QStringLiteral("Categories"));
    connect(results_tabs_, &QTabWidget::currentChanged, this,
            shell::guarded_slot([this](int) { update_context_guidance(); }));
}

QWidget* FileReviewerWindow::build_form_group() { return form_; }

QWidget* FileReviewerWindow::build_results_group() {
    auto* group = new QGroupBox;
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(14, 6, 14, 14);
    column->setSpacing(6);
    column->addWidget(page_status_);
    column->addWidget(results_tabs_, 1);
    return group;
}

void FileReviewerWindow::showEvent(QShowEvent* event) {
    ToolWindowFrame::showEvent(event);
    // A zero timer runs after the pending events, when the layout has had the chance to give the
    // trees their real width. With the window as context, the call is dropped if the window is
    // destroyed first.
    QTimer::singleShot(0, this, shell::guarded_slot([this] { initialize_results_columns(); }));
}

void FileReviewerWindow::resizeEvent(QResizeEvent* event) {
    ToolWindowFrame::resizeEvent(event);
    // Put off for the same reason as in showEvent: during the event itself the child widgets may
    // still have their old sizes.
    QTimer::singleShot(0, this, shell::guarded_slot([this] { initialize_results_columns(); }));
}

// Takes the form as it stands, with the minimum size still as text. Nothing is checked here;
// controller_.build_request does that and throws for input it cannot use.
FileReviewerFormState FileReviewerWindow::build_form_state() const {
    return {.root = form_->scan_folder()->text(),
            .root_location = root_location_,
            .min_size = form_->min_size_input()->text(),
            .default_excludes = form_->default_excludes()->isChecked(),
            .exclude_patterns_text = form_->exclude_patterns()->toPlainText(),
            .exclude_files_text = form_->exclude_file()->text(),
            .preserve_structure = preserve_structure_->isChecked()};
}

// Any one of these is enough: a form that differs from its defaults, a stored run, rows on show,
// or a running worker. A single changed checkbox therefore counts too.
bool FileReviewerWindow::has_pending_exit_state() const {
    return build_form_state() != FileReviewerFormState{} || repository_.has_value() ||
           files_model_->rowCount() > 0 || worker_running();
}

// A dismissed picker changes nothing. Otherwise root_location_ holds the real target, and the text
// field only shows its readable name; build_form_state passes on both.
void FileReviewerWindow::select_dropbox_root() {
    const std::optional<storage::StorageLocation> chosen = options_.choose_dropbox_folder(this, root_location_);
    if (!chosen) return;
    root_location_ = chosen;
    form_->scan_folder()->set_text(chosen->display_name());
}

void FileReviewerWindow::clear_remote_root_if_manual_edit() {
    // A typed path is a local folder; only a local location may stay with it.
    if (root_location_ && root_location_->is_remote()) root_location_.reset();
}

// ---- running state and guidance

void FileReviewerWindow::set_running_state(bool running) {
    form_->set_inputs_enabled(!running);
    form_->scan_button()->setEnabled(!running);
    // A file action cannot be stopped halfway from here; only the sleep watchdog stops it.
    form_->cancel_button()->setEnabled(scan_running());
    // The cast gives the list one element type, since files_tree_ is declared as a more specific
    // tree than the other two.
    for (QTreeView* tree : {static_cast<QTreeView*>(files_tree_), folders_tree_, categories_tree_}) {
        tree->setEnabled(!running);
    }
}

// The one place that turns busy() into enabled or disabled widgets. It runs after a worker starts
// or ends, when a report download starts or ends, and on each change of selection.
void FileReviewerWindow::refresh_running_state() {
    set_running_state(busy());
}

void FileReviewerWindow::set_context_status(const QString& message) {
    page_status_->setText(message);
}

// The folder and category tabs have fixed texts. The files tab has three, tested in this order: no
// rows, rows with a selection, rows without one.
void FileReviewerWindow::update_context_guidance() {
    const int tab = results_tabs_->currentIndex();
    if (tab == 1) {
        set_context_status(
            QStringLiteral("Large folders show where reviewable bytes are concentrated under the scanned root."));
    } else if (tab == 2) {
        set_context_status(QStringLiteral(
            "Categories group reviewable files by coarse type so you can triage storage pressure faster."));
    } else if (files_model_->rowCount() == 0) {
        set_context_status(START_GUIDANCE);
    } else if (files_tree_->selectionModel()->hasSelection()) {
        set_context_status(
            QStringLiteral("Right-click the selected files to open, reveal, copy, move, or delete them."));
    } else {
        set_context_status(
            QStringLiteral("Select one or more files, then right-click to open, reveal, copy, move, or delete."));
    }
}

void FileReviewerWindow::update_selection_actions() {
    refresh_running_state();
    update_context_guidance();
}

// ---- scan flow

void FileReviewerWindow::start_scan() {
    // The button is disabled while busy, but this check also holds for a call that does not come
    // from the button.
    if (busy()) return;
    std::optional<FileReviewerScanRequest> request;
    try {
        // Nothing of the earlier run has been touched yet, so a form that cannot be used leaves
        // its results and its report in place.
        request = controller_.build_request(build_form_state());
    } catch (const std::exception& error) {
        set_status(QString::fromUtf8(error.what()), true);
        // The results still shown answer the earlier folder, not what the form now holds.
        if (results_ && current_root_) {
            const QString earlier = earlier_scan_note(base::to_qstring(*current_root_));
            operation_progress()->set_idle(QStringLiteral("Earlier scan"),
                                           earlier + QLatin1Char(' ') + file_status_text(results_->summary));
            set_context_status(earlier);
        }
        return;
    }
    // The old run is dropped before the new one starts, so no report can be built from it while
    // the scan runs, and a scan that fails or is canceled does not bring it back.
    current_root_ = request->config.root;
    repository_.reset();
    run_session_.reset();
    clear_results();

    // The request is moved into the worker and must not be read afterwards; current_root_ took its
    // copy of the root above.
    auto* worker = new FileReviewerScanWorker(std::move(*request), options_.workers);
    // All four signals are connected before run_worker, so even a scan that ends at once is
    // noticed. The window is the context object, so the handlers run on its thread.
    connect(worker, &FileReviewerScanWorker::progress, this,
            shell::guarded_slot([this](const base::Progress& update) { operation_progress()->apply_update(update); }));
    connect(worker, &FileReviewerScanWorker::completed, this,
            shell::guarded_slot([this](const FileReviewerScanSession& session) { handle_completed(session); }));
    // A scan has no partly finished file batch to report, hence the nullopt here and for failed.
    connect(worker, &FileReviewerScanWorker::canceled, this,
            shell::guarded_slot([this](const QString& message) { handle_canceled(message, std::nullopt); }));
    connect(worker, &FileReviewerScanWorker::failed, this,
            shell::guarded_slot([this](const QString& message) { handle_failed(message, std::nullopt); }));
    record_event(QStringLiteral("workflow_started"));
    const QString root_text = base::to_qstring(*current_root_);
    operation_progress()->set_busy(QStringLiteral("Scanning large files"), root_text);
    log_activity(QStringLiteral("Scan started: ") + root_text);
    run_worker(worker, scan_role());
    // Comes after run_worker because busy() has to see the new worker before the inputs are locked
    // and the cancel button is enabled.
    refresh_running_state();
}

bool FileReviewerWindow::action_running() const {
    return std::any_of(ACTION_KINDS.begin(), ACTION_KINDS.end(), [this](shell::WorkKind kind) { return role_running(kind); });
}

void FileReviewerWindow::cancel_scan() {
    // The scan is asked first; only when that call returns false are the file actions tried, kind
    // by kind.
    if (cancel_workers(shell::WorkKind::scan)) return;
    for (const shell::WorkKind kind : ACTION_KINDS) cancel_workers(kind);
}

// Takes the session by value so that it can be taken apart: the results and the error text come
// out first, then the rest is moved into run_session_. After that the parameter must not be used,
// which is why the repository is built from the member.
void FileReviewerWindow::handle_completed(FileReviewerScanSession session) {
    FileReviewerResultsPtr results = std::move(session.results);
    const QString results_error = session.results_error;
    run_session_ = std::move(session);
    repository_.emplace(run_session_->database_path, run_session_->run());
    if (results) {
        show_results(results);
        const QString text = file_status_text(results->summary);
        // One of one fills the bar, whatever the last progress update had reached.
        operation_progress()->set_progress(QStringLiteral("Scan complete"), 1, 1, text);
        set_status(text);
        log_activity(text);
    } else {
        // The scan itself finished and is stored; only reading it back failed.
        clear_results();
        const QString text = QStringLiteral("The scan finished but its results could not be read: ") + results_error;
        operation_progress()->set_idle(QStringLiteral("Operation failed"), text);
        set_status(text, true);
        log_activity(text);
    }
    // Recorded for both outcomes above, since the scan was completed and stored even when its rows
    // could not be read back.
    record_event(QStringLiteral("workflow_completed"));
    record_support_prompt_completion(QStringLiteral("scan_completed"));
}

void FileReviewerWindow::apply_pending_results() {
    // Three cases are told apart: no value means nothing is waiting, a value holding a pointer
    // means new rows to show, and a value holding null means reading them again failed.
    if (!pending_results_) return;
    // Taken out and reset before use, so one set of results is applied at most once.
    FileReviewerResultsPtr results = std::move(*pending_results_);
    pending_results_.reset();
    if (results) {
        show_results(std::move(results));
        return;
    }
    // Showing rows that may name moved or deleted files would offer them again.
    clear_results();
    log_activity(QStringLiteral("The results could not be read again: ") + pending_results_error_);
}

void FileReviewerWindow::handle_canceled(const QString& message, const std::optional<FileActionBatchResult>& partial) {
    // Asked once at the start, because both the title set below and the event at the end depend on
    // whether this was a scan or a file action.
    const bool scan = scan_running();
    // If the work was interrupted, that explanation replaces the worker's own message in the
    // progress area, the status and the log alike.
    const QString shown = take_interrupted_message().value_or(message);
    operation_progress()->set_idle(scan ? QStringLiteral("Scan canceled") : QStringLiteral("Operation canceled"),
                                   shown);
    // The files handled before the stop are stored: the views must not offer moved or deleted ones again.
    apply_pending_results();
    set_status(shown, false, QStringLiteral("warning"), 5000);
    log_activity(shown);
    // Only file actions hand over a partial batch; its records tell which files were handled
    // before the stop.
    if (partial) log_action_records(*partial);
    if (scan) record_event(QStringLiteral("workflow_cancelled"));
}

void FileReviewerWindow::handle_failed(const QString& message, const std::optional<FileActionBatchResult>& partial) {
    const bool scan = scan_running();
    const QString shown = take_interrupted_message().value_or(message);
    operation_progress()->set_idle(QStringLiteral("Operation failed"), shown);
    // A failed action may have changed some files before it stopped, so the views are brought up
    // to date here just as after a cancel.
    apply_pending_results();
    set_status(shown, true);
    log_activity(shown);
    if (partial) log_action_records(*partial);
    // The workflow events describe scans only; a failed copy, move or delete leaves none here.
    if (scan) record_event(QStringLiteral("workflow_failed"));
}

void FileReviewerWindow::worker_finished() {
    // The frame has ended the safeguards and deletes the worker; what is left is our own state.
    refresh_running_state();
}

// Ties the workflow id to a factory, so the shell can open this tool without knowing its class.
// The window gets default options, whose gaps the constructor fills with the real dialogs, the
// system's platform name and the Dropbox picker.
void register_file_reviewer_window() {
    shell::register_tool_window(QString::fromLatin1(WORKFLOW_ID),
                                [](const shell::ToolWindowArgs& args) -> QMainWindow* {
                                    return new FileReviewerWindow(args);
                                });
}

} // namespace quillmere::file_reviewer::ui
