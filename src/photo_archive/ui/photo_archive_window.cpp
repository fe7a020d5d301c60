/*
 * Builds the setup and review panes of the Photos Archive window, turns the window's state into
 * usable or locked controls, and runs slow work as tasks whose last step updates the widgets.
 * state_ and operation_ together decide the controls, so operation_ has to be right before
 * set_state() is called. plan_ holds the previewed request: a form edit that changes the request
 * drops it, empties both tabs and discards its saved run in a task. load_review() fills the tabs
 * only if the run it read is still the current one. Follow-up steps such as a resume wait until no
 * preview or archive work is running.
 */
#include "photo_archive/ui/photo_archive_window.h"

#include "photo_archive/ui/files_table_widget.h"
#include "photo_archive/ui/overview_widget.h"
#include "photo_archive/ui/setup_form.h"

#include "photo_archive/app/files_table_open.h"
#include "photo_archive/app/overview_composition.h"
#include "photo_archive/app/run_review.h"
#include "photo_archive/engine/run_store.h"

#include "shell/core/slot_guard.h"
#include "shell/ui/activity_log.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/path_picker.h"
#include "shell/ui/plain_label.h"
#include "shell/ui/progress_widgets.h"
#include "shell/ui/palette.h"

#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace quillmere::photo_archive {
namespace {

constexpr int kDialogWidth = 520;
const QString kWindowTitle = QStringLiteral("Photos Archive");

// Style sheet rules that go by object name are matched when a widget is polished, so a renamed
// button would keep its old look without this. set_state() relies on it after swapping the button
// names.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

std::optional<QString> PhotoArchiveDialogs::action(QWidget* owner, const shell::ActionDialogOptions& options) {
    return shell::ask_action_dialog(owner, options);
}

// The accept button of the leave question is called dangerButton like the window's own Cancel
// button, so the same style rules reach both. closing_status is read again by closeEvent() for the
// label in the review pane.
shell::ToolWindowPolicy photo_archive_window_policy() {
    return {
        .workflow_id = QStringLiteral("photo_archive"),
        .title = kWindowTitle,
        .subtitle = QStringLiteral("Safely archive older Apple Photos originals and reclaim storage."),
        .report_tooltip = QStringLiteral("Save a file-level report for the current archive run."),
        .form_min_width = 300,
        .form_max_width = 360,
        .progress_title = QStringLiteral("Archive progress"),
        .sleep_safeguards = false,
        .close_rule = shell::CloseRule::cancel_and_wait,
        .leave_confirmation = {.window_title = kWindowTitle,
                               .title = QStringLiteral("Cancel archive?"),
                               .summary = QStringLiteral("The current archive will stop safely. Files already copied "
                                                         "will stay in the archive destination. You can resume later."),
                               .accept_label = QStringLiteral("Cancel archive"),
                               .cancel_label = QStringLiteral("Back"),
                               .accept_object_name = QStringLiteral("dangerButton"),
                               .width = kDialogWidth},
        .closing_status = QStringLiteral("Canceling archive safely before closing…"),
        .delete_on_close = true,
    };
}

namespace {

// Takes the options by reference on purpose: a dialogs object created here ends up both in the
// frame's options and, after the constructor moves them, in options_. Frame and window then ask
// through the same object, and the window can use options_.dialogs without a null check.
shell::ToolWindowFrameOptions frame_options(PhotoArchiveWindowOptions& options) {
    if (!options.dialogs) options.dialogs = std::make_shared<PhotoArchiveDialogs>();
    shell::ToolWindowFrameOptions frame = options.frame;
    frame.dialogs = options.dialogs;
    return frame;
}

} // namespace

// The order of initialisation matters. frame_options() fills in the dialogs first, then the
// options are moved into options_, and database_path_ reads from options_ because the parameter
// has been emptied by then. options_ must therefore stay declared before database_path_.
PhotoArchiveWindow::PhotoArchiveWindow(const shell::ToolWindowArgs& args, PhotoArchiveWindowOptions options)
    : ToolWindowFrame(args, photo_archive_window_policy(), frame_options(options)),
      options_(std::move(options)),
      database_path_(options_.environment.places.resolved_database_path()) {
    // Done before any work starts, since a queued signal can carry only types that Qt's meta-type
    // system knows.
    register_photo_archive_meta_types();
    if (options_.home_folder.isEmpty()) options_.home_folder = QDir::homePath();
    // Set up here to tick once a second but not started. finish_archive() stops it.
    preview_heartbeat_ = new QTimer(this);
    preview_heartbeat_->setInterval(1000);
    connect(preview_heartbeat_, &QTimer::timeout, this, shell::guarded_slot([this] { refresh_preview_heartbeat(); }));

    // The panes come before the remaining steps, because the connection below needs form_ and
    // set_state() needs the buttons, the lock notice and the central widget.
    set_content(build_setup_pane(), build_review_pane());
    rewire_downloads();
    connect(form_, &PhotoArchiveSetupForm::changed, this, shell::guarded_slot([this] { setup_changed(); }));
    operation_progress()->set_idle(QStringLiteral("Ready to preview"),
                                   QStringLiteral("Photos permission is requested only after you start preview."));
    // The saved run has not been looked up at this point; that waits until the window is first
    // shown.
    set_state(PhotoArchiveWindowState::resolving);
}

PhotoArchiveWindow::~PhotoArchiveWindow() = default;

QWidget* PhotoArchiveWindow::build_setup_pane() {
    auto* pane = new QGroupBox;
    auto* column = new QVBoxLayout(pane);
    column->setSpacing(12);
    column->addWidget(shell::step_header(QStringLiteral("1"), QStringLiteral("Setup")));
    form_ = new PhotoArchiveSetupForm;
    column->addWidget(form_);
    setup_lock_notice_ = shell::plain_label(QString(), {.object_name = QStringLiteral("photoArchiveSetupLockNotice"),
                                                        .word_wrap = true});
    setup_lock_notice_->hide();
    column->addWidget(setup_lock_notice_);

    auto* actions = new QVBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    // The labels, names and enabled flags given to the buttons here are starting values.
    // set_state() works them out again at the end of the constructor and on each later change of
    // state.
    preview_button_ = new QPushButton(QStringLiteral("Preview archive"));
    preview_button_->setObjectName(QStringLiteral("previewPrimaryButton"));
    preview_button_->setIcon(shell::lucide_icon(QStringLiteral("search"), QString::fromLatin1(shell::palette::ON_FILL), 18));
    start_button_ = new QPushButton(QStringLiteral("Start archive"));
    start_button_->setObjectName(QStringLiteral("secondaryButton"));
    start_button_->setEnabled(false);
    cancel_button_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_button_->setObjectName(QStringLiteral("dangerButton"));
    cancel_button_->setEnabled(false);
    for (QPushButton* button : {preview_button_, start_button_, cancel_button_}) {
        button->setFixedHeight(36);
        actions->addWidget(button);
    }
    connect(preview_button_, &QPushButton::clicked, this, shell::guarded_slot([this] { preview_archive(); }));
    connect(start_button_, &QPushButton::clicked, this, shell::guarded_slot([this] { start_archive(); }));
    connect(cancel_button_, &QPushButton::clicked, this, shell::guarded_slot([this] { cancel_archive(); }));
    // The actions layout belongs to no widget until this line, so this is where the three buttons
    // get the pane as their parent.
    column->addLayout(actions);
    column->addStretch(1);
    return pane;
}

QWidget* PhotoArchiveWindow::build_review_pane() {
    auto* group = new QGroupBox;
    auto* column = new QVBoxLayout(group);
    column->setSpacing(12);
    column->addWidget(shell::step_header(QStringLiteral("2"), QStringLiteral("Archive review")));
    status_ = shell::plain_label(QStringLiteral("Choose archive options, then preview the archive."),
                                 {.object_name = QStringLiteral("mutedLabel"), .word_wrap = true});
    column->addWidget(status_);
    preview_tabs_ = new QTabWidget;
    preview_overview_ = new PhotoArchivePreviewOverview;
    files_page_ = new QWidget;
    auto* files_layout = new QVBoxLayout(files_page_);
    files_layout->setContentsMargins(0, 0, 0, 0);
    preview_items_ = new PhotoArchivePreviewTable;
    preview_items_->clear_rows();
    files_layout->addWidget(preview_items_);
    preview_tabs_->addTab(preview_overview_, QStringLiteral("Overview"));
    preview_tabs_->addTab(files_page_, QStringLiteral("Files"));
    // A card's title doubles as the filter name. The filter is set first so that the Files tab,
    // index 1 because it was added second, opens with its rows already chosen. Before the first
    // load the filter call does nothing and only the tab changes.
    connect(preview_overview_, &PhotoArchivePreviewOverview::section_selected, this,
            shell::guarded_slot([this](const QString& title) {
                preview_items_->set_filter(title);
                preview_tabs_->setCurrentIndex(1);
            }));
    connect(preview_items_, &PhotoArchivePreviewTable::open_requested, this,
            shell::guarded_slot([this](const QString& asset_id) { open_in_photos(asset_id); }));
    preview_tabs_->tabBar()->setFixedHeight(preview_tabs_->tabBar()->sizeHint().height());
    column->addWidget(preview_tabs_, 1);
    return group;
}

void PhotoArchiveWindow::rewire_downloads() {
    // This tool words its downloads its own way; the frame's buttons are kept and pointed here.
    QPushButton* log_button = downloads()->download_activity_log_button();
    QPushButton* report_button = downloads()->download_archive_report_button();
    if (log_button != nullptr) {
        // With null for receiver and slot this cuts every connection of clicked, so one press does
        // not also run the frame's own download. It has to come before the new connect(), which it
        // would otherwise remove too.
        disconnect(log_button, &QPushButton::clicked, nullptr, nullptr);
        log_button->setToolTip(QStringLiteral("Save the visible Activity log as a text file."));
        connect(log_button, &QPushButton::clicked, this, shell::guarded_slot([this] { download_activity_log(); }));
    }
    if (report_button != nullptr) {
        disconnect(report_button, &QPushButton::clicked, nullptr, nullptr);
        connect(report_button, &QPushButton::clicked, this, shell::guarded_slot([this] { download_archive_report(); }));
    }
}

// ---- form, state and controls ----

std::optional<ArchiveRequest> PhotoArchiveWindow::build_request(bool require_destination) {
    const std::optional<std::filesystem::path> destination = form_->destination_path();
    // Passing false skips the folder check and its dialog. setup_changed() does so, because it
    // only compares settings and must not interrupt someone who is still filling in the form.
    if (require_destination) {
        // With an error_code, is_directory() returns false instead of throwing, so a folder that
        // cannot be reached is answered with the same dialog as a missing one.
        std::error_code error;
        if (!destination || !std::filesystem::is_directory(*destination, error)) {
            show_error(QStringLiteral("Choose an archive destination."));
            return std::nullopt;
        }
    }
    return form_->request(destination);
}

// Works out the setup lock, the labels and the three buttons in one go from state_ and operation_.
// Callers change operation_ first, or the controls would be those of the operation before.
void PhotoArchiveWindow::set_state(PhotoArchiveWindowState state) {
    state_ = state;
    const PhotoArchiveControls controls = photo_archive_controls(state_, operation_);
    form_->set_locked(controls.setup_locked);
    setup_lock_notice_->setVisible(controls.setup_locked);
    setup_lock_notice_->setText(controls.lock_notice);
    cancel_button_->setText(controls.cancel_label);
    cancel_button_->setEnabled(controls.cancel_enabled);
    preview_button_->setEnabled(controls.cta == PhotoArchiveCta::preview);
    start_button_->setEnabled(controls.cta == PhotoArchiveCta::start);
    // A disabled button still shows its tooltip: it says why pressing it does nothing.
    const QString start_reason = start_unavailable_reason(state_, operation_);
    start_button_->setToolTip(start_reason);
    start_button_->setAccessibleDescription(start_reason);
    // The button for the next step gets the primary name and the other the secondary one. When
    // neither step is on offer, both are secondary. The new names show only after the repolish()
    // calls below.
    preview_button_->setObjectName(controls.cta == PhotoArchiveCta::preview ? QStringLiteral("previewPrimaryButton")
                                                                            : QStringLiteral("secondaryButton"));
    start_button_->setObjectName(controls.cta == PhotoArchiveCta::start ? QStringLiteral("previewPrimaryButton")
                                                                        : QStringLiteral("secondaryButton"));
    repolish(preview_button_);
    repolish(start_button_);
    centralWidget()->setEnabled(controls.content_enabled);
}

// The next state is worked out from the present one by with_plan_dropped() instead of being a
// fixed value, so callers that need a certain state must set it themselves afterwards.
void PhotoArchiveWindow::drop_plan() {
    plan_.reset();
    set_state(with_plan_dropped(state_));
}

void PhotoArchiveWindow::begin_work(PhotoArchiveOperation operation, const QString& message) {
    // Comes before set_state(), which reads it for the cancel label and the lock notice. The log
    // line at the end also tells an archive from a preview by it.
    operation_ = operation;
    set_state(PhotoArchiveWindowState::working);
    status_->setText(message);
    operation_progress()->set_busy(QStringLiteral("Working"), message);
    // There may be no plan yet, in which case the text is made without any settings.
    log_activity(work_started_text(operation_ == PhotoArchiveOperation::archive,
                                   plan_ ? std::optional(plan_->request) : std::nullopt));
}

// Ends previews as well as archives. operation_ keeps its value here, so it still tells which of
// the two has just ended.
void PhotoArchiveWindow::finish_archive(const QString& message, PhotoArchiveWindowState next) {
    preview_heartbeat_->stop();
    set_state(next);
    status_->setText(message);
    set_status(message);
    // The state alone is not enough: an archive that ends back in plan_ready shows "Ready",
    // because operation_ is still archive, and only a preview shows "Preview ready".
    const bool preview_ready =
        next == PhotoArchiveWindowState::plan_ready && operation_ == PhotoArchiveOperation::preview;
    operation_progress()->set_idle(preview_ready ? QStringLiteral("Preview ready") : QStringLiteral("Ready"), message);
}

void PhotoArchiveWindow::setup_changed() {
    // Without a plan there is nothing to invalidate, and while a preview or archive runs its plan
    // must not be pulled away.
    if (!plan_ || plan_work_running()) return;
    const std::optional<ArchiveRequest> request = build_request(false);
    // A change signal that leaves the request equal, such as choosing the same folder again, keeps
    // the plan. So does a form that gives no request at the moment.
    if (!request || *request == plan_->request) return;
    // Looked up before drop_plan(), which clears the run id needed here. If the plan belongs to
    // run 7 and the store now holds run 8, the run is reset and nothing is deleted, since run 8 is
    // not this plan's.
    std::optional<ArchiveRun> run;
    if (plan_->run_id) {
        run = current_run();
        if (run && run->run_id != *plan_->run_id) run.reset();
    }
    drop_plan();
    clear_review();
    status_->setText(QStringLiteral("Archive settings changed. Run Preview archive again."));
    if (!run) return;
    // The task works from copies of the path and the run, so it does not read the window's members
    // while the GUI thread may be changing them.
    const std::filesystem::path database = database_path_;
    // The two deletions are tried separately, so a failure in the workspace does not keep the
    // run's record from being discarded. The last step goes to idle however the task ended,
    // because the plan is already gone.
    start_task({.name = QStringLiteral("invalidate"),
                .title = QStringLiteral("Discarding preview"),
                .detail = QStringLiteral("Removing the old preview's temporary files from the archive destination…"),
                .lock = TaskLock::actions},
               [run = *run, database](const ShouldCancel&) {
                   // The plan's own leftovers go; an unreachable destination or a failed delete changes nothing else.
                   try {
                       cleanup_run_workspace(run);
                   } catch (...) {
                   }
                   try {
                       discard_run(database, run.run_id);
                   } catch (...) {
                   }
               },
               [this](TaskEnd) { set_state(PhotoArchiveWindowState::idle); });
}

void PhotoArchiveWindow::clear_review() {
    preview_items_->clear_rows();
    preview_overview_->clear_preview();
}

void PhotoArchiveWindow::load_review(std::int64_t run_id, std::optional<ArchivePreview> preview,
                                     std::function<void()> then) {
    // The worker puts its result here and the last step picks it up. It is shared because this
    // function has returned before either of them is done. It stays empty if the load fails.
    auto review = std::make_shared<std::optional<PhotoArchiveRunReview>>();
    const std::filesystem::path database = database_path_;
    start_task({.name = QStringLiteral("review"),
                .title = QStringLiteral("Loading review"),
                .detail = QStringLiteral("Reading the files of this preview…"),
                .stops_on_leave = true},
               [database, run_id, preview, review](const ShouldCancel& should_cancel) {
                   *review = load_run_review(database, run_id, preview, should_cancel);
               },
               [this, review, then = std::move(then)](TaskEnd end) {
                   // A canceled load ends the chain: the tabs are left alone and then() is not
                   // called.
                   if (end == TaskEnd::canceled) return;
                   // The settings may have changed while the rows were being read. The ids then
                   // differ, and the old result is dropped instead of filling tabs that were
                   // cleared for a reason.
                   if (end == TaskEnd::succeeded && *review && this->run_id() == (*review)->run_id) {
                       // The table keeps the only reference to the rows, so that they are freed off this thread.
                       preview_items_->show_review(std::move((*review)->rows));
                       preview_overview_->show_review((*review)->preview, (*review)->composition);
                   } else if (end == TaskEnd::failed) {
                       // The tabs stay empty; the plan itself is still valid.
                       log_activity(QStringLiteral("Couldn't read the files of this preview. The preview itself is kept."));
                   }
                   // Called after a failure too, and after a result that was dropped, so whatever
                   // the caller has queued does not depend on the file list.
                   if (then) then();
               });
}

void PhotoArchiveWindow::open_in_photos(const QString& asset_id) {
    // One item is opened at a time. Further double-clicks are dropped while open_task_ is set, not
    // saved up for later.
    if (open_task_) return;
    auto problem = std::make_shared<std::optional<QString>>();
    start_task({.name = QStringLiteral("open"),
                .detail = QStringLiteral("Opening the item in Apple Photos…"),
                .lock = TaskLock::files,
                .stops_on_leave = true},
               [asset_id, problem, environment = options_.environment](const ShouldCancel& should_cancel) {
                   *problem = open_preview_asset(asset_id, environment.helper_lookup,
                                                 environment.places.resolved_observability_root(), should_cancel);
               },
               [this, problem](TaskEnd end) {
                   // A failed task has left no text of its own, so the general one is put in and
                   // goes through the same dialog. An empty value after success means there is
                   // nothing to report, and a cancel stays silent.
                   if (end == TaskEnd::failed) *problem = QString::fromUtf8(kOpenPreviewItemFailed);
                   if (end != TaskEnd::canceled && *problem) show_error(**problem);
               });
}

// ---- feedback ----

void PhotoArchiveWindow::show_error(const QString& message) {
    // The sentence itself is the switch between the two wordings. build_request() passes exactly
    // this text, so both places must change together, or a missing destination would get the
    // general title.
    const bool no_destination = message == QLatin1String("Choose an archive destination.");
    options_.dialogs->message(
        this, {.window_title = kWindowTitle,
               .title = no_destination ? QStringLiteral("Choose archive destination")
                                       : QStringLiteral("Photos Archive needs attention"),
               .summary = no_destination ? QStringLiteral("Select an existing folder to use as the archive destination.")
                                         : message,
               .width = kDialogWidth});
}

void PhotoArchiveWindow::show_message(const QString& title, const QString& text) {
    options_.dialogs->message(this, {.window_title = kWindowTitle, .title = title, .summary = text, .width = kDialogWidth});
}

std::optional<QString> PhotoArchiveWindow::ask_action(const QString& title, const QString& text,
                                                      std::vector<shell::DialogAction> actions) {
    return options_.dialogs->action(
        this, {.window_title = kWindowTitle, .title = title, .summary = text, .actions = std::move(actions), .width = kDialogWidth});
}

// A caller that passes tracked can have the dialog closed from elsewhere with dismiss() while
// confirm() is waiting for an answer. The pointer must outlive the call, as it is written when the
// dialog opens and again after it closes.
bool PhotoArchiveWindow::ask_confirmation(const QString& title, const QString& text, const QString& cancel_label,
                                          const QString& accept_label, const QString& accept_object_name,
                                          QPointer<QDialog>* tracked) {
    shell::ConfirmationDialogOptions options{.window_title = kWindowTitle,
                                             .title = title,
                                             .summary = text,
                                             .accept_label = accept_label,
                                             .cancel_label = cancel_label,
                                             .accept_object_name = accept_object_name,
                                             .width = kDialogWidth};
    if (tracked != nullptr) options.dialog_opened = [tracked](QDialog* dialog) { *tracked = dialog; };
    const bool accepted = options_.dialogs->confirm(this, options);
    // Emptied once the answer is in, so a later dismiss() does not reject a dialog that has
    // already finished.
    if (tracked != nullptr) *tracked = nullptr;
    return accepted;
}

// Rejecting counts as pressing the cancel button, so the waiting ask_confirmation() returns false.
// With no dialog open, or one already destroyed, nothing is rejected.
void PhotoArchiveWindow::dismiss(QPointer<QDialog>& dialog) {
    if (dialog) dialog->reject();
    dialog = nullptr;
}

// Keeps the label in the review pane and the frame's own status on the same text.
void PhotoArchiveWindow::set_status_text(const QString& message) {
    status_->setText(message);
    set_status(message);
}

void PhotoArchiveWindow::record(const QString& event_name, const std::optional<QString>& error_code) {
    observability::EventOptions event;
    // The field is added only when there is a code, so an event without an error lacks it instead
    // of carrying an empty one.
    if (error_code) event.fields["error_code"] = error_code->toStdString();
    record_event(event_name, event);
}

// ---- workers ----

void PhotoArchiveWindow::start_tracked_worker(shell::InterruptibleWorker* worker) {
    // The kind comes from operation_, so that must be set before a worker starts. Anything other
    // than an archive is run as a preview.
    run_worker(worker, {.kind = operation_ == PhotoArchiveOperation::archive ? shell::WorkKind::archive
                                                                     : shell::WorkKind::preview});
}

// Back to Home asks first only while a preview or archive runs.
bool PhotoArchiveWindow::has_pending_exit_state() const { return flow_running(); }

void PhotoArchiveWindow::worker_finished() {
    // A report or an open running beside does not hold these back.
    if (plan_work_running()) return;
    // These two steps come before a waiting resume and may start work of their own. That is why
    // plan_work_running() is asked again below: if it is busy, the flag stays set and the next
    // finished worker tries again.
    drop_empty_preview();
    finish_requested_preview_discard();
    if (resume_after_worker_ && !plan_work_running()) {
        // Cleared before the call, so the end of the resumed work does not set off another resume.
        resume_after_worker_ = false;
        resume_archive();
    }
}

void PhotoArchiveWindow::resume_after_worker_release() {
    // The failure's dialog may be answered before the frame has released the archive's worker.
    if (plan_work_running()) {
        // worker_finished() sees this flag once the running work has ended and makes the call that
        // is put off here.
        resume_after_worker_ = true;
        return;
    }
    resume_archive();
}

// ---- show and close ----

void PhotoArchiveWindow::showEvent(QShowEvent* event) {
    ToolWindowFrame::showEvent(event);
    // Show events also come when a hidden window is shown again. The flag limits the saved run
    // check and the scroll to the first one.
    if (initial_scroll_positioned_) return;
    initial_scroll_positioned_ = true;
    // A zero timer fires from the event loop, after this handler has returned, so the check does
    // not run in the middle of showing the window.
    QTimer::singleShot(0, this, shell::guarded_slot([this] { saved_run_check(); }));
    // Also put off until the show is done. If the central widget is not a scroll area, the cast
    // gives null and nothing moves.
    QTimer::singleShot(0, this, shell::guarded_slot([this] {
                           if (auto* scroll = qobject_cast<QScrollArea*>(centralWidget())) {
                               scroll->verticalScrollBar()->setValue(0);
                           }
                       }));
}

void PhotoArchiveWindow::closeEvent(QCloseEvent* event) {
    if (worker_running()) {
        leaving_ = true;
        status_->setText(policy().closing_status);
    }
    // The frame decides what happens to the event, following the cancel_and_wait rule in the
    // policy when work is running.
    ToolWindowFrame::closeEvent(event);
}

// The saved run is looked up first, then the content is enabled whatever state that left, and the
// notices come last, so they appear over a window that is already filled in and usable.
void PhotoArchiveWindow::saved_run_check() {
    show_resumable_run();
    centralWidget()->setEnabled(true);
    show_pending_notices();
}

} // namespace quillmere::photo_archive
