/*
 * Builds the common window of a tool (menus, header, progress, activity log, downloads) and runs
 * the tool's workers to their end. run_worker puts a worker in workers_, starts it and, for the
 * first one that wants them, begins the sleep lease and the watchdog; on_worker_finished takes it
 * out again and ends both. Going home or closing while workers_ is not empty is a request: it
 * asks, cancels, sets a flag, and the flag is honoured once the last worker has finished. The hard
 * close is the exception, since it gives the workers a fixed delay and then ends the process.
 * Texts, rules and replaceable services come from policy_ and options_, which the constructor
 * completes before the window is built.
 */
#include "shell/ui/tool_window_frame.h"

#include "shell/core/app_metadata.h"
#include "shell/core/app_platform_dirs.h"
#include "shell/core/support_prompt_store.h"
#include "shell/ui/activity_log.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/app_style.h"
#include "shell/core/slot_guard.h"
#include "shell/ui/plain_label.h"
#include "shell/ui/progress_widgets.h"
#include "shell/ui/status_widgets.h"
#include "shell/ui/workflow_definitions.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QThreadPool>

#include <algorithm>
#include <cstdlib>

namespace quillmere::shell {
namespace {

// The starting point of this clock is arbitrary, so a single value means nothing; the watchdog
// works with the difference between two of them.
double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Closing all windows sends this frame another close event while its workers may still run.
// HARD_CLOSE_PENDING_PROPERTY is already set by then, which keeps closeEvent from asking or arming
// the exit a second time.
void quit_application_default() {
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

// _Exit runs no static destructors and no atexit handlers, so a thread that is still working
// cannot meet objects torn down under it. Nothing is flushed either, which is why
// request_hard_close settles what must last beforehand.
void end_process_default(int status) {
    std::_Exit(status);
}

// Nobody is there to answer a question once the system asks the program to end.
bool terminal_quit_requested() {
    // A property that was not set reads as an invalid QVariant, and toBool makes that false, so
    // without a mark on the application the questions are asked.
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && app->property(TERMINAL_QUIT_PROPERTY).toBool();
}

// The page in the window's scroll area. A line more or less in a wrapped label, or the banner shown or hidden,
// changes the page's height. Laid out in its old height first, the page squeezed or stretched the results for
// one pass and had every widget on it drawn again; here the scroll area sizes the page before it is laid out.
class PageColumn final : public QVBoxLayout {
public:
    PageColumn(QWidget* page, QScrollArea* area) : QVBoxLayout(page), area_(area) {}

    // Sends the scroll area the layout request it would otherwise handle later, so it resizes the
    // page now. That resize comes back into this method, where sizing_ sends it straight to the
    // base class. Afterwards the rect passed in is out of date by the change in page size: if the
    // page went from 600 to 620 high, rect is laid out 20 higher, and a shrinking page gives a
    // negative difference that works the same way.
    void setGeometry(const QRect& rect) override {
        QWidget* page = parentWidget();
        if (!sizing_ && area_ && page != nullptr && area_->widget() == page) {
            const QSize before = page->size();
            sizing_ = true;
            QEvent request(QEvent::LayoutRequest);
            QCoreApplication::sendEvent(area_, &request);
            sizing_ = false;
            // isNull is true only when width and height are both 0, so a change in one direction
            // alone still takes the adjusted path.
            const QSize grown = page->size() - before;
            if (!grown.isNull()) {
                QVBoxLayout::setGeometry(rect.adjusted(0, 0, grown.width(), grown.height()));
                return;
            }
        }
        QVBoxLayout::setGeometry(rect);
    }

private:
    // Becomes null when the scroll area is destroyed; setGeometry then acts as a plain column.
    QPointer<QScrollArea> area_;
    // True only while the request is being delivered. Without it the nested setGeometry would send
    // another request and recurse.
    bool sizing_ = false;
};

// The container's layout becomes the parent of the body and takes over the extra layout, so the
// caller hands both over and keeps plain pointers at most.
QWidget* section(const QString& title, QWidget* body, QLayout* extra = nullptr) {
    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("transparentContainer"));
    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(plain_label(title, {.object_name = QStringLiteral("sectionTitle")}));
    column->addWidget(body);
    if (extra != nullptr) column->addLayout(extra);
    return container;
}

} // namespace

bool FrameDialogs::confirm(QWidget* owner, const ConfirmationDialogOptions& options) {
    return ask_confirmation_dialog(owner, options);
}

void FrameDialogs::message(QWidget* owner, const MessageDialogOptions& options) {
    show_message_dialog(owner, options);
}

QString FrameDialogs::support_prompt(QWidget* owner, const std::function<void()>& open_support) {
    return show_support_prompt_dialog(owner, open_support);
}

void FrameDialogs::about(QWidget* owner) {
    // Owned here and deleted when exec returns, so opening it repeatedly does not pile up dialogs.
    std::unique_ptr<QDialog> dialog(build_about_dialog(owner));
    dialog->exec();
}

// The default for policy_.operation_label; the result ends up in the sleep reason and in the
// warning banner. The switch has no default branch, so a compiler can warn about a new kind
// without a name; a value outside the enum gives an empty string.
QString work_kind_name(WorkKind kind) {
    switch (kind) {
    case WorkKind::preview: return QStringLiteral("preview");
    case WorkKind::sync: return QStringLiteral("sync");
    case WorkKind::scan: return QStringLiteral("scan");
    case WorkKind::cleanup: return QStringLiteral("cleanup");
    case WorkKind::delete_files: return QStringLiteral("delete");
    case WorkKind::copy: return QStringLiteral("copy");
    case WorkKind::move: return QStringLiteral("move");
    case WorkKind::archive: return QStringLiteral("archive");
    case WorkKind::window_task: return QStringLiteral("task");
    case WorkKind::archive_report: return QStringLiteral("archive_report");
    }
    return {};
}

ConfirmationDialogOptions leave_confirmation_options(const QString& window_title, const QString& title,
                                                     const QString& summary) {
    return {.window_title = window_title,
            .title = title,
            .summary = summary,
            .accept_label = QStringLiteral("OK"),
            .accept_object_name = QStringLiteral("dangerButton"),
            .width = 520};
}

// The empty options are filled in first because the later steps use them without testing: the
// support store takes its clock, the safeguards their label and time source, the menus their
// dialogs and opener. The layout comes last and creates the banner and the log, so no worker may
// be started before this constructor is through.
ToolWindowFrame::ToolWindowFrame(const ToolWindowArgs& args, ToolWindowPolicy policy, ToolWindowFrameOptions options)
    : policy_(std::move(policy)),
      options_(std::move(options)),
      observability_(args.observability),
      on_return_home_(args.on_return_home) {
    if (!options_.dialogs) options_.dialogs = std::make_shared<FrameDialogs>();
    if (!options_.desktop_opener) options_.desktop_opener = system_desktop_opener();
    if (!options_.monotonic_seconds) options_.monotonic_seconds = steady_seconds;
    if (!options_.quit_application) options_.quit_application = quit_application_default;
    if (!options_.end_process) options_.end_process = end_process_default;
    if (!policy_.operation_label) policy_.operation_label = work_kind_name;

    // Without a key no store is opened. A null support_prompt_store_ is what the later support
    // methods test, both for this case and for a store that failed to open.
    if (policy_.support_prompt_key) {
        // A store that cannot be opened only means no prompt; the window works without it.
        run_guarded([this] {
            const std::filesystem::path db = options_.support_prompt_db ? *options_.support_prompt_db : app_state_db_path();
            support_prompt_store_ = std::make_unique<SupportPromptStore>(
                db, options_.support_prompt_clock ? options_.support_prompt_clock : base::UtcClock(base::utc_now));
        });
    }

    operation_watchdog_ = new QTimer(this);
    operation_watchdog_->setInterval(OPERATION_WATCHDOG_INTERVAL);
    connect(operation_watchdog_, &QTimer::timeout, this, guarded_slot([this] { check_operation_safeguards(); }));

    setWindowTitle(policy_.title);
    setWindowIcon(workflow_icon(policy_.workflow_id));
    if (policy_.delete_on_close) setAttribute(Qt::WA_DeleteOnClose);
    configure_main_window(this);
    connect(statusBar(), &QStatusBar::messageChanged, this,
            guarded_slot([this](const QString& message) { handle_status_message_changed(message); }));
    build_menu_bar();
    build_layout();
}

// Cancels all workers before waiting for the first, so they wind down side by side and the waits
// do not add up. Each is disconnected before the wait, since its finished signal must not reach a
// frame that is half destroyed, and then deleted here because on_worker_finished will no longer do
// it.
ToolWindowFrame::~ToolWindowFrame() {
    // A QThread destroyed while it runs ends the process; a window that goes away with work
    // still running (the application quitting) waits for it, bounded by a pending hard close.
    for (TrackedWorker& tracked : workers_) {
        if (tracked.worker) tracked.worker->cancel();
    }
    for (TrackedWorker& tracked : workers_) {
        InterruptibleWorker* worker = tracked.worker.data();
        if (worker == nullptr) continue;
        disconnect(worker, nullptr, this, nullptr);
        if (hard_close_requested_at_) {
            const auto left = options_.hard_close_exit_delay -
                              std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - *hard_close_requested_at_);
            // What is left can be negative when the delay has already passed. Clamping to 0 makes
            // wait return at once with the thread's state; cast to unsigned without it, a value
            // such as -1000 would become an enormous wait.
            if (!worker->wait(static_cast<unsigned long>(std::max<std::int64_t>(0, left.count())))) {
                options_.end_process(0);
                worker->wait();  // only reached when a test stands in for the end of the process
            }
        } else {
            worker->wait();
        }
        delete worker;
    }
    // The request is a child: its own end waits for its thread, which stops the lease's child.
    if (sleep_request_) sleep_request_->release();
}

QPixmap ToolWindowFrame::app_logo_pixmap(int size) const {
    return shell::app_logo_pixmap(size);
}

void ToolWindowFrame::build_menu_bar() {
    QMenu* file_menu = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* quit = file_menu->addAction(QStringLiteral("Quit ") + APP_DISPLAY_NAME);
    // On macOS the role moves the action into the application menu. Windows that go without
    // shortcuts leave both the key and the role alone.
    if (policy_.menu_shortcuts) {
        quit->setShortcut(QKeySequence::Quit);
        quit->setMenuRole(QAction::QuitRole);
    }
    // Quitting from the menu closes this window, so it passes through closeEvent and its questions
    // like the title bar button does.
    connect(quit, &QAction::triggered, this, guarded_slot([this] { close(); }));

    QMenu* help_menu = help_menu_ = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* about = help_menu->addAction(QStringLiteral("About ") + APP_DISPLAY_NAME);
    // Qt otherwise guesses a role from the text on macOS and would move an "About ..." entry to
    // the application menu; NoRole keeps it under Help.
    about->setMenuRole(QAction::NoRole);
    connect(about, &QAction::triggered, this, guarded_slot([this] { show_about_dialog(); }));
    connect(help_menu->addAction(QStringLiteral("Report Issue")), &QAction::triggered, this,
            guarded_slot([this] { report_issue_from_menu(); }));
    connect(help_menu->addAction(QStringLiteral("Website")), &QAction::triggered, this,
            guarded_slot([this] { open_website_from_menu(); }));
    connect(help_menu->addAction(QStringLiteral("Support Quillmere")), &QAction::triggered, this,
            guarded_slot([this] { open_support_from_menu(); }));
    QAction* help = help_menu->addAction(policy_.title + QStringLiteral(" Help"));
    if (policy_.menu_shortcuts) help->setShortcut(QKeySequence::HelpContents);
    connect(help, &QAction::triggered, this, guarded_slot([this] { show_help_dialog(); }));
}

QLayout* ToolWindowFrame::build_header() {
    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    auto* brand = new QLabel;
    brand->setObjectName(QStringLiteral("brandIcon"));
    brand->setFixedSize(42, 42);
    brand->setAlignment(Qt::AlignCenter);
    brand->setPixmap(workflow_icon_pixmap(policy_.workflow_id, 42));
    header->addWidget(brand, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(1);
    titles->addWidget(plain_label(policy_.title, {.object_name = QStringLiteral("appTitle")}));
    titles->addWidget(plain_label(policy_.subtitle, {.object_name = QStringLiteral("appSubtitle"), .word_wrap = true}));
    header->addLayout(titles, 1);
    if (has_home_navigation()) {
        back_button_ = new QPushButton(QStringLiteral("Back to Home"));
        back_button_->setObjectName(QStringLiteral("backNavButton"));
        back_button_->setMinimumHeight(34);
        connect(back_button_, &QPushButton::clicked, this, guarded_slot([this] { handle_back_requested(); }));
        header->addWidget(back_button_, 0, Qt::AlignVCenter);
    }
    return header;
}

// Creation order matters here: the downloads take the activity log and the status bar, and the
// controls built afterwards take the downloads. PageColumn is made before the scroll area holds
// the page and behaves as a plain column until setWidget near the end.
void ToolWindowFrame::build_layout() {
    auto* scroll = new QScrollArea;
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("transparentContainer"));
    // A taller or shorter page redraws what moved on it, not every widget it holds.
    root->setAttribute(Qt::WA_StaticContents);
    auto* column = new PageColumn(root, scroll);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(12);
    column->addLayout(build_header());

    operation_warning_ = new StatusBanner;
    operation_warning_->setObjectName(QStringLiteral("operationWarning"));
    operation_warning_->hide();
    // Below the header the banner spans the whole page; otherwise it goes at the top of the right
    // column, where set_content later puts the results above it.
    if (policy_.banner_below_header) column->addWidget(operation_warning_);

    content_layout_ = new QBoxLayout(QBoxLayout::LeftToRight);
    content_layout_->setSpacing(14);
    column->addLayout(content_layout_, 1);

    right_column_ = new QVBoxLayout;
    right_column_->setSpacing(12);
    if (!policy_.banner_below_header) right_column_->addWidget(operation_warning_);
    operation_progress_ = new OperationProgress;
    right_column_->addWidget(policy_.progress_title ? section(*policy_.progress_title, operation_progress_)
                                                    : operation_progress_);
    activity_log_ = new ActivityLog;
    // The report worker goes through the frame's own run_worker, so closing and Back to Home count
    // it as running work. It has sleep_safeguards off, so it starts neither lease nor watchdog,
    // and a tool job started beside it still counts as the first that needs them.
    downloads_ = std::make_unique<WorkflowDownloads>(
        WorkflowDownloadsHost{.window = this,
                              .activity_log = activity_log_,
                              .status_bar = statusBar(),
                              .archive_report_content = [this] { return archive_report_content(); },
                              .archive_report_builder = [this] { return archive_report_builder(); },
                              .run_worker =
                                  [this](InterruptibleWorker* worker) {
                                      run_worker(worker, WorkerRole{.kind = WorkKind::archive_report,
                                                                    .sleep_safeguards = false});
                                  }},
        WorkflowDownloadsOptions{.workflow_report_name = policy_.report_name.isEmpty() ? policy_.title : policy_.report_name,
                                 .save_dialog = options_.save_dialog});
    right_column_->addWidget(section(QStringLiteral("Activity log"), activity_log_,
                                     build_activity_download_controls(*downloads_, policy_.report_tooltip)));
    content_layout_->addLayout(right_column_, 1);

    scroll->setObjectName(QStringLiteral("scrollArea"));
    // PageColumn depends on this: the scroll area resizes the page to fit on a layout request only
    // when the widget is resizable.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(root);
    setCentralWidget(scroll);
}

// Only the first call has an effect; a later one returns before adopting its widgets, which then
// stay with the caller. The form goes before the right column, so it is on the left or, when
// stacked, on top. Either widget may be null.
void ToolWindowFrame::set_content(QWidget* form_group, QWidget* results) {
    if (content_set_) return;
    content_set_ = true;
    form_group_ = form_group;
    if (form_group_ != nullptr) {
        form_group_->setMinimumWidth(policy_.form_min_width);
        // A resize may have stacked the columns before the form was there, so the current state
        // decides whether the width limit applies.
        form_group_->setMaximumWidth(compact_content_ ? QWIDGETSIZE_MAX : policy_.form_max_width);
        content_layout_->insertWidget(0, form_group_);
    }
    if (results != nullptr) right_column_->insertWidget(0, results, 1);
    apply_responsive_layout();
}

void ToolWindowFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    run_guarded([this] { apply_responsive_layout(); });
}

// Stacks form and results when the window is narrower than the policy's limit. With a limit of
// 900, a width of 899 stacks and 900 stays side by side. It returns when the state has not
// changed, so dragging the window edge relays the columns only on crossing the limit. Stacked, the
// form may use the full width, so its maximum is lifted and put back later.
void ToolWindowFrame::apply_responsive_layout() {
    if (!policy_.stack_below_width) return;
    const bool compact = width() < *policy_.stack_below_width;
    if (compact == compact_content_) return;
    compact_content_ = compact;
    content_layout_->setDirection(compact ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    if (form_group_ != nullptr) form_group_->setMaximumWidth(compact ? QWIDGETSIZE_MAX : policy_.form_max_width);
}

void ToolWindowFrame::set_status(const QString& message, bool error, const QString& kind, int timeout_ms) {
    const bool red = error || kind == QLatin1StringView("warning");
    // Set before the message is shown: showing an empty message triggers
    // handle_status_message_changed, which must have the last word and clear the red. A "warning"
    // kind is red like an error; other kinds are plain.
    statusBar()->setStyleSheet(red ? QString::fromLatin1(STATUS_ERROR_STYLE) : QString());
    statusBar()->showMessage(message, timeout_ms);
}

void ToolWindowFrame::handle_status_message_changed(const QString& message) {
    // A later plain message must not inherit the red of one that timed out or was cleared.
    if (message.isEmpty()) statusBar()->setStyleSheet(QString());
}

void ToolWindowFrame::log_activity(const QString& message) {
    activity_log_->add_entry(message);
}

void ToolWindowFrame::record_event(const QString& event_name, observability::EventOptions options) {
    if (observability_ == nullptr) return;
    // A refused or unwritable event is a fault to log, never a reason to break the tool's flow.
    run_guarded([&] {
        // Filled in before the policy's hook runs, so complete_event sees the workflow id and may
        // still change the options, which are this call's own copy.
        options.workflow = policy_.workflow_id;
        if (policy_.complete_event) policy_.complete_event(options);
        observability_->record_event(event_name, options);
    });
}

// Takes the worker over: it is deleted in on_worker_finished or in the destructor, so the caller
// must not delete it. Needs the GUI thread, as workers_ has no lock.
void ToolWindowFrame::run_worker(InterruptibleWorker* worker, const WorkerRole& role) {
    // Asked before the worker is added, or it would count itself. A second safeguarded worker
    // finds false here and shares the running lease, so the banner keeps the label of the first
    // job.
    const bool first = !safeguarded_worker_running();
    workers_.push_back({worker, role});
    if (first && role.sleep_safeguards && policy_.sleep_safeguards) begin_operation_safeguards(role.kind);
    // Connected before start, since a very short job could otherwise finish unheard. The signal
    // comes from the worker's thread and is queued to this one; the QPointer covers a worker
    // deleted before the slot gets its turn.
    connect(worker, &QThread::finished, this,
            guarded_slot([this, pointer = QPointer<InterruptibleWorker>(worker)] { on_worker_finished(pointer.data()); }));
    worker->start();
}

// An entry stays until on_worker_finished has handled it, so a thread that has just ended still
// counts as running while its signal is queued. Entries whose worker was deleted elsewhere do not
// count.
bool ToolWindowFrame::worker_running() const {
    return std::any_of(workers_.begin(), workers_.end(), [](const TrackedWorker& t) { return !t.worker.isNull(); });
}

bool ToolWindowFrame::safeguarded_worker_running() const {
    return std::any_of(workers_.begin(), workers_.end(),
                       [](const TrackedWorker& t) { return !t.worker.isNull() && t.role.sleep_safeguards; });
}

bool ToolWindowFrame::role_running(WorkKind kind) const {
    return std::any_of(workers_.begin(), workers_.end(),
                       [&](const TrackedWorker& t) { return !t.worker.isNull() && t.role.kind == kind; });
}

bool ToolWindowFrame::cancel_workers() {
    bool any = false;
    // The call stands left of the || so that it runs for every worker; the other way round, the
    // first success would leave the remaining ones uncancelled.
    for (const TrackedWorker& tracked : workers_) any = cancel_active_workers(tracked.worker) || any;
    return any;
}

bool ToolWindowFrame::cancel_workers(WorkKind kind) {
    bool any = false;
    for (const TrackedWorker& tracked : workers_) {
        if (tracked.role.kind == kind) any = cancel_active_workers(tracked.worker) || any;
    }
    return any;
}

// Workers whose role does not set leaving_cancels keep running, and a pending return or close
// waits for them to finish by themselves.
void ToolWindowFrame::cancel_leaving_workers() {
    for (const TrackedWorker& tracked : workers_) {
        if (tracked.role.leaving_cancels) cancel_active_workers(tracked.worker);
    }
}

// The message must come without a final period: "Closing" shows as "Closing. Waiting for the
// current step to stop." while the log gets just "Closing". With no worker running nothing is
// shown or logged. The cancel_requested hook runs before the workers are told.
void ToolWindowFrame::request_worker_cancel(const QString& message) {
    if (!worker_running()) return;
    cancel_requested();
    cancel_workers();
    set_status(message + QStringLiteral(". Waiting for the current step to stop."), true);
    log_activity(message);
}

// The worker leaves the list before anything else runs, so worker_finished and the two completions
// see the state without it. If worker_finished starts a follow-up job, worker_running is true
// again and a pending return or close goes on waiting for that one.
void ToolWindowFrame::on_worker_finished(InterruptibleWorker* worker) {
    const auto found = std::find_if(workers_.begin(), workers_.end(),
                                    [&](const TrackedWorker& t) { return t.worker.data() == worker; });
    if (found != workers_.end()) workers_.erase(found);
    std::erase_if(workers_, [](const TrackedWorker& t) { return t.worker.isNull(); });
    if (worker != nullptr) {
        disconnect(worker, nullptr, this, nullptr);
        worker->deleteLater();
    }
    // Must come before worker_finished: a follow-up job started there begins its own safeguards,
    // and ending them afterwards would take those away.
    if (!safeguarded_worker_running()) end_operation_safeguards();
    // The tool's bookkeeping failing must not strand a waiting Back to Home or close.
    run_guarded([&] { worker_finished(); });
    complete_return_home_if_requested();
    complete_close_if_requested();
}

void ToolWindowFrame::complete_return_home_if_requested() {
    if (!return_home_after_worker_finished_ || worker_running()) return;
    // Cleared before leaving, because return_home_now can open the support prompt and a further
    // call during it must not start the return again.
    return_home_after_worker_finished_ = false;
    return_home_now();
}

void ToolWindowFrame::complete_close_if_requested() {
    if (!close_after_worker_finished_ || worker_running()) return;
    close_after_worker_finished_ = false;
    // No worker is left, so closeEvent takes its accepting branch and asks nothing about running
    // work.
    close();
}

QString ToolWindowFrame::operation_label(WorkKind kind) const {
    return policy_.operation_label(kind);
}

double ToolWindowFrame::monotonic_now() const {
    return options_.monotonic_seconds();
}

// Ends a previous lease first, so there is one request at a time, and drops an old interruption
// message that would otherwise be reported for the new job.
void ToolWindowFrame::begin_operation_safeguards(WorkKind kind) {
    end_operation_safeguards();
    operation_interrupted_message_.reset();
    const QString label = operation_label(kind);
    // A title "Photo Backup" with the label "sync" gives "Photo Backup sync in progress".
    const QString reason = policy_.title + QLatin1Char(' ') + label.toLower() + QStringLiteral(" in progress");
    // The lease's launch check runs on its own thread; the banner follows when it has settled.
    auto* request = new SleepInhibitorRequest(reason, options_.sleep_inhibitor, this);
    sleep_request_ = request;
    connect(request, &SleepInhibitorRequest::settled, this,
            guarded_slot([this, request, label](const SleepLeaseState& state) {
                // A request that was replaced or released may still settle late; comparing it with
                // the current one keeps its answer from changing the banner of another job.
                if (sleep_request_ == request) show_sleep_lease(state, label);
            }));
    request->start();
    // Gives the first tick something to measure from, so a sleep right after the start is noticed
    // as well.
    last_operation_watchdog_tick_ = monotonic_now();
    operation_watchdog_->start();
    operation_warning_->hide();
}

// Shows the banner only when the lease is not active. With no reason and the label "sync" it reads
// "Sleep prevention could not be enabled. Keep the computer awake until sync finishes." followed
// by the policy's closing sentence.
void ToolWindowFrame::show_sleep_lease(const SleepLeaseState& state, const QString& label) {
    if (state.active) {
        operation_warning_->hide();
        return;
    }
    const QString why = state.reason.isEmpty() ? QStringLiteral("Sleep prevention could not be enabled.") : state.reason;
    operation_warning_->set_status(why + QStringLiteral(" Keep the computer awake until ") + label +
                                       QStringLiteral(" finishes. ") + policy_.banner_closing_sentence,
                                   false, QStringLiteral("warning"));
    operation_warning_->show();
}

// May be called with nothing active, as begin_operation_safeguards does. It also runs at a hard
// close while workers are still going, which leaves them without watchdog and lease for the time
// that remains.
void ToolWindowFrame::end_operation_safeguards() {
    operation_watchdog_->stop();
    last_operation_watchdog_tick_.reset();
    if (sleep_request_) {
        // Released on its thread; the request goes once that has ended.
        SleepInhibitorRequest* request = sleep_request_;
        // Set to null before the release, so a late settled signal no longer matches. The ended
        // connection likewise comes first, or the request could end before its deletion is
        // arranged.
        sleep_request_ = nullptr;
        connect(request, &SleepInhibitorRequest::ended, request, &QObject::deleteLater);
        request->release();
    }
    operation_warning_->hide();
}

void ToolWindowFrame::check_operation_safeguards() {
    if (!worker_running()) {
        operation_watchdog_->stop();
        last_operation_watchdog_tick_.reset();
        return;
    }
    const double now = monotonic_now();
    if (!last_operation_watchdog_tick_) {
        last_operation_watchdog_tick_ = now;
        return;
    }
    const double gap = now - *last_operation_watchdog_tick_;
    // Moved on before the test, so each interval is judged alone and small delays do not add up:
    // ticks at 100, 101 and 141 seconds give gaps of 1 and 40. Gaps below the limit pass as
    // ordinary timer lateness.
    last_operation_watchdog_tick_ = now;
    if (gap < OPERATION_WATCHDOG_SLEEP_GAP_SECONDS) return;
    // Between two 1 s ticks the machine or the event loop stood still: files may have changed
    // under the running job, so it stops and the user runs it again.
    operation_watchdog_->stop();
    // Stored before the cancel, so the message is there when the tool handles the end of its
    // worker and calls take_interrupted_message. The timer is stopped by now, so one interruption
    // is handled once.
    operation_interrupted_message_ = policy_.interrupted_message;
    if (policy_.watchdog_cancel_request) {
        request_worker_cancel(*policy_.watchdog_cancel_request);
    } else {
        cancel_workers();
    }
}

bool ToolWindowFrame::watchdog_active() const {
    return operation_watchdog_->isActive();
}

std::optional<QString> ToolWindowFrame::take_interrupted_message() {
    std::optional<QString> message = std::move(operation_interrupted_message_);
    // Moving out of an optional leaves it engaged with a moved-from string; without the reset a
    // second call would return that instead of nothing.
    operation_interrupted_message_.reset();
    return message;
}

void ToolWindowFrame::record_support_prompt_completion(const QString& completion_key) {
    if (!support_prompt_store_ || !policy_.support_prompt_key) return;
    // A synced database write: it goes to the store's own thread, stamped with the time it happened.
    const base::UtcTime completed_at = support_prompt_store_->parameters().now();
    if (!support_prompt_writes_) {
        support_prompt_writes_ = std::make_unique<QThreadPool>();
        // One thread writes the completions one after another, in the order they were recorded.
        support_prompt_writes_->setMaxThreadCount(1);
    }
    support_prompt_writes_->start(
        [store = *support_prompt_store_, workflow = *policy_.support_prompt_key, completion_key, completed_at] {
            // The prompt is a courtesy: a failing store only means it is not offered, but the cause is logged.
            run_guarded([&] { store.record_completion(workflow, completion_key, completed_at); });
        });
}

// Going home passes here twice, from return_home_now and again from the closeEvent that its
// close() causes, so the store is asked both times. A quit demanded by the system skips the
// prompt.
void ToolWindowFrame::maybe_show_support_prompt_on_exit() {
    if (!support_prompt_store_ || !policy_.support_prompt_key || terminal_quit_requested()) return;
    // The decision must see the completions recorded before it; a queued write takes milliseconds.
    if (support_prompt_writes_) support_prompt_writes_->waitForDone();
    bool due = false;
    try {
        due = support_prompt_store_->consume_exit_decision(*policy_.support_prompt_key);
    } catch (...) {
        return;
    }
    if (!due) return;
    options_.dialogs->support_prompt(this, [this] { run_guarded([this] { open_support_from_menu(); }); });
}

// Picks the earliest started worker of the wanted sort. The pointer goes into workers_ and is
// stale once the list changes, which can happen while a dialog is open, so callers copy what they
// need before asking.
const ToolWindowFrame::TrackedWorker* ToolWindowFrame::first_running(bool leaving_cancels) const {
    for (const TrackedWorker& tracked : workers_) {
        if (tracked.worker && tracked.role.leaving_cancels == leaving_cancels) return &tracked;
    }
    return nullptr;
}

// Prefers a worker that leaving would cancel, so the question and the status speak of the work the
// user would stop rather than of work that runs on regardless.
const ToolWindowFrame::TrackedWorker* ToolWindowFrame::first_running() const {
    const TrackedWorker* canceled = first_running(true);
    return canceled != nullptr ? canceled : first_running(false);
}

bool ToolWindowFrame::ask_leave(const ConfirmationDialogOptions& base, bool with_note) {
    ConfirmationDialogOptions options = base;
    if (with_note) {
        // The note is added to the summary without a separator, so a role's leave_note has to
        // bring its own leading space or line break.
        if (const TrackedWorker* running = first_running()) options.summary += running->role.leave_note;
    }
    return options_.dialogs->confirm(this, options);
}

bool ToolWindowFrame::has_pending_exit_state() const { return worker_running(); }

// Asks, cancels and then either leaves at once or waits for on_worker_finished. worker_running is
// read afresh after each step because the question runs an event loop in which the last worker may
// finish; arming the flag then would wait for a signal that has already been handled.
void ToolWindowFrame::handle_back_requested() {
    const bool pending = has_pending_exit_state();
    if (pending && !ask_leave(policy_.leave_confirmation, true)) return;
    // The work may have ended while the question was open.
    if (!worker_running()) {
        return_home_now();
        return;
    }
    // Only consent arms the return; the work may also have ended while the window asked.
    if (!cancel_for_return_home()) return;
    if (!worker_running()) {
        return_home_now();
        return;
    }
    return_home_after_worker_finished_ = true;
}

// Returns whether the return may go ahead, which is the case on both paths here. With a policy
// message all workers are cancelled; without one, only those whose role says that leaving cancels
// them.
bool ToolWindowFrame::cancel_for_return_home() {
    if (policy_.return_home_cancel_request) {
        request_worker_cancel(*policy_.return_home_cancel_request);
        return true;
    }
    const TrackedWorker* shown = first_running();
    // Copied before the cancel so that it no longer depends on the entry in workers_.
    const QString status = shown != nullptr ? shown->role.return_home_status : QString();
    cancel_leaving_workers();
    if (!status.isEmpty()) set_status(status, false, QStringLiteral("warning"));
    return true;
}

// The callback runs while this window still exists. Closing comes last, because with
// delete_on_close it also schedules the deletion of the window.
void ToolWindowFrame::return_home_now() {
    if (on_return_home_) {
        maybe_show_support_prompt_on_exit();
        on_return_home_();
    }
    close();
}

// Accepts the event only when no worker runs. Otherwise it is ignored first, whatever the rule
// decides, and the real close comes later from complete_close_if_requested or the hard close. A
// quit demanded by the system cancels and arms the hard close without a question.
void ToolWindowFrame::closeEvent(QCloseEvent* event) {
    const bool done = run_guarded([&] {
        if (!worker_running()) {
            maybe_show_support_prompt_on_exit();
            event->accept();
            return;
        }
        event->ignore();
        if (terminal_quit_requested()) {
            request_worker_cancel(policy_.close_cancel_request);
            request_hard_close();
            return;
        }
        handle_close_while_working(event);
    });
    // When the block above threw, the event may be in either state; it is settled by the one thing
    // that matters, so a failing prompt does not keep an idle window open and running work is not
    // cut off.
    if (!done) event->setAccepted(!worker_running());
}

void ToolWindowFrame::handle_close_while_working(QCloseEvent*) {
    switch (policy_.close_rule) {
    // Ends the whole application, not just this window. While a hard close is pending, from this
    // or another window, further close attempts return without a new question.
    case CloseRule::stop_and_hard_close: {
        if (QCoreApplication::instance() != nullptr &&
            QCoreApplication::instance()->property(HARD_CLOSE_PENDING_PROPERTY).toBool()) {
            return;
        }
        if (!options_.dialogs->confirm(this, policy_.close_confirmation.value_or(policy_.leave_confirmation))) {
            set_status(policy_.close_declined_status, true);
            return;
        }
        request_worker_cancel(policy_.close_cancel_request);
        request_hard_close();
        return;
    }
    case CloseRule::confirm_then_wait: {
        const TrackedWorker* running = first_running();
        // A copy, since the entry may be erased while the question is open and the role's texts
        // are needed after it. With no worker found, an empty role makes the policy's texts apply.
        const WorkerRole role = running != nullptr ? running->role : WorkerRole{};
        const bool accepted = policy_.close_confirmation ? options_.dialogs->confirm(this, *policy_.close_confirmation)
                                                         : ask_leave(policy_.leave_confirmation, true);
        if (!accepted) {
            set_status(role.close_declined_status.isEmpty() ? policy_.close_declined_status : role.close_declined_status,
                       true);
            return;
        }
        close_after_worker_finished_ = true;
        // Only the workers marked for it are cancelled; the window stays open until the others
        // have finished their work too.
        cancel_leaving_workers();
        if (!role.close_status.isEmpty()) set_status(role.close_status, false, QStringLiteral("warning"));
        break;
    }
    // No question here: all workers are told to stop and the window closes by itself after the
    // last one.
    case CloseRule::cancel_and_wait:
        close_after_worker_finished_ = true;
        cancel_workers();
        if (!policy_.closing_status.isEmpty()) set_status(policy_.closing_status);
        break;
    }
    // The work may have ended while the question was open; a close cannot run inside this one.
    QTimer::singleShot(0, this, guarded_slot([this] { complete_close_if_requested(); }));
}

// Happens once per process, as the property on the application is shared by all windows. It must
// be set before the steps below, because quitting closes the windows again. Without an application
// object there is no event loop to wait in, so the process ends directly.
void ToolWindowFrame::request_hard_close() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        options_.end_process(0);
        return;
    }
    if (app->property(HARD_CLOSE_PENDING_PROPERTY).toBool()) return;
    app->setProperty(HARD_CLOSE_PENDING_PROPERTY, true);
    // The start of the one time budget that finish_hard_close_on_quit and the destructor both
    // measure against.
    hard_close_requested_at_ = std::chrono::steady_clock::now();
    // The process may end without running another line of ours: what a later run must see is
    // settled now, and the lease child is stopped rather than left to the end of the process.
    if (policy_.before_hard_close) run_guarded(policy_.before_hard_close);
    end_operation_safeguards();
    connect(app, &QCoreApplication::aboutToQuit, this, guarded_slot([this] { finish_hard_close_on_quit(); }));
    // Runs after the current close event has returned. Both timers belong to the application, so
    // they still fire if this window is deleted before then.
    QTimer::singleShot(0, app, guarded_slot(options_.quit_application));
    // The backstop for a quit that did not get through: if the event loop still runs after the
    // delay, the process is ended. The function is copied into the slot because options_ goes away
    // with the window.
    QTimer::singleShot(options_.hard_close_exit_delay, app, guarded_slot([end = options_.end_process] {
                           if (!QCoreApplication::closingDown()) end(0);
                       }));
}

void ToolWindowFrame::finish_hard_close_on_quit() {
    // The event loop has ended; a worker that still runs would meet the static destructors, so
    // it gets what is left of the exit delay and then the process ends.
    if (!hard_close_requested_at_) return;
    // The time left is worked out anew for each worker, so all share one delay. With 5000 ms in
    // total and 1000 already gone, a first worker that takes 1500 leaves 2500 for the second.
    for (const TrackedWorker& tracked : workers_) {
        if (!tracked.worker) continue;
        const auto left = options_.hard_close_exit_delay - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               std::chrono::steady_clock::now() - *hard_close_requested_at_);
        if (!tracked.worker->wait(static_cast<unsigned long>(std::max<std::int64_t>(0, left.count())))) {
            options_.end_process(0);
            return;
        }
    }
}

void ToolWindowFrame::show_about_dialog() {
    options_.dialogs->about(this);
}

void ToolWindowFrame::show_help_dialog() {
    QString summary = policy_.help_summary;
    // An unknown workflow id leaves the policy's summary as it is. Otherwise a blank line, the
    // heading and one "- " line per capability follow it.
    if (const std::optional<WorkflowDefinition> definition = workflow_by_id(policy_.workflow_id)) {
        QStringList lines{QStringLiteral("What this workflow supports now:")};
        for (const QString& capability : definition->capabilities) lines.append(QStringLiteral("- ") + capability);
        summary += QStringLiteral("\n\n") + lines.join(QLatin1Char('\n'));
    }
    options_.dialogs->message(this, {.window_title = policy_.title + QStringLiteral(" Help"),
                                     .title = policy_.help_heading,
                                     .summary = summary,
                                     .width = policy_.help_width});
}

// Success is noted in the activity log and failure shows the given dialog, so the user gets an
// answer either way.
void ToolWindowFrame::open_menu_url(const QUrl& url, const QString& success_line, const MessageDialogOptions& failure) {
    if (open_external_link(*options_.desktop_opener, url)) {
        log_activity(success_line);
        return;
    }
    options_.dialogs->message(this, failure);
}

// Does not use open_menu_url because a success also records an event. The fixed words of the
// subject are already percent-encoded, while the display name goes in as it is.
void ToolWindowFrame::report_issue_from_menu() {
    const QUrl draft(QStringLiteral("mailto:") + SUPPORT_EMAIL + QStringLiteral("?subject=") + APP_DISPLAY_NAME +
                     QStringLiteral("%20issue%20report"));
    if (!open_external_link(*options_.desktop_opener, draft)) {
        options_.dialogs->message(this, {.window_title = QStringLiteral("Report Issue"),
                                         .title = QStringLiteral("The mail client could not be opened automatically."),
                                         .summary = QStringLiteral("Open your mail app manually to contact support.")});
        return;
    }
    record_event(QStringLiteral("issue_report_mailto_opened"));
    log_activity(QStringLiteral("Opened issue email draft to ") + SUPPORT_EMAIL);
}

void ToolWindowFrame::open_website_from_menu() {
    open_menu_url(QUrl(QString(APP_WEBSITE_URL)), QStringLiteral("Opened website: ") + APP_WEBSITE_URL,
                  {.window_title = QStringLiteral("Website"),
                   .title = QStringLiteral("The website could not be opened automatically."),
                   .summary = QStringLiteral("Open the Quillmere website manually from your browser.")});
}

void ToolWindowFrame::open_support_from_menu() {
    open_menu_url(QUrl(QString(APP_SUPPORT_URL)), QStringLiteral("Opened support page: ") + APP_SUPPORT_URL,
                  {.window_title = QStringLiteral("Support Quillmere"),
                   .title = QStringLiteral("The support page could not be opened automatically."),
                   .summary = QStringLiteral("Open the Quillmere support page manually from your browser.")});
}

void ToolWindowFrame::open_docs() {
    open_menu_url(QUrl(QString(APP_DOCS_URL)), QStringLiteral("Opened docs: ") + APP_DOCS_URL,
                  {.window_title = QStringLiteral("Docs"),
                   .title = QStringLiteral("The docs page could not be opened automatically."),
                   .summary = QStringLiteral("Open the Quillmere docs page manually from your browser.")});
}

} // namespace quillmere::shell
