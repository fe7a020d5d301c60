#pragma once

// The frame every tool window stands in: title and icon, the File and Help menus, the header
// with Back to Home, the form and results columns, the sleep warning banner, the progress and
// activity sections with their downloads, the status line, the sleep lease and the watchdog
// that notices a system sleep, the support prompt, leaving and closing while work runs, and
// the session events. A tool gives the frame its form, its results widget and a policy that
// says what differs between tools; what its window does itself it overrides. GUI thread only.

#include "shell/core/interruptible_worker.h"
#include "shell/core/sleep_inhibitor.h"
#include "shell/observability/observability_session.h"
#include "shell/ui/desktop_opener.h"
#include "shell/ui/dialogs.h"
#include "shell/ui/palette.h"
#include "shell/ui/text_downloads.h"
#include "shell/ui/workflow_windows.h"

#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QBoxLayout;
class QGroupBox;
class QLabel;
class QMenu;
class QThreadPool;


namespace quillmere::shell {

class ActivityLog;
class OperationProgress;
class StatusBanner;
class SupportPromptStore;

inline constexpr std::chrono::milliseconds OPERATION_WATCHDOG_INTERVAL{1000};
inline constexpr double OPERATION_WATCHDOG_SLEEP_GAP_SECONDS = 30.0;
inline constexpr std::chrono::milliseconds HARD_CLOSE_EXIT_DELAY{1500};
inline constexpr char HARD_CLOSE_PENDING_PROPERTY[] = "_quillmere_hard_close_pending";
// Set on the application when a terminal signal (logout, shutdown, kill) asks the program to end: windows
// then close without a prompt or a question, and running work ends as in the hard close.
inline constexpr char TERMINAL_QUIT_PROPERTY[] = "_quillmere_terminal_quit";

// The kinds of work the tools run on workers; the frame tracks its running workers by them.
enum class WorkKind {
    preview,          // Folder Sync, Photos Archive
    sync,             // Folder Sync
    scan,             // Duplicate Finder, File Reviewer
    cleanup,          // Duplicate Finder's bulk cleanup
    delete_files,     // Duplicate Finder's single delete, File Reviewer's delete batch
    copy,             // File Reviewer's action batches
    move,
    archive,          // Photos Archive
    window_task,      // a piece of a window's own work: Photos Archive's tasks, File Reviewer's checks before an action
    archive_report,   // a report download started by the frame's downloads
};

// "preview", "sync", "scan", ...: the kind as the texts name it.
QString work_kind_name(WorkKind kind);

// What closing the window does while work runs.
enum class CloseRule {
    // Ask; on consent cancel the work and end the whole application within the exit delay.
    stop_and_hard_close,
    // Ask; on consent cancel the work that leaving cancels, and close once every worker ended.
    confirm_then_wait,
    // Ask nothing; cancel every worker and close once every worker ended.
    cancel_and_wait,
};

// One kind of work the tool runs on a worker, with the texts of leaving while it runs.
struct WorkerRole {
    WorkKind kind = WorkKind::scan;
    bool leaving_cancels = true;    // Back to Home and a consented close cancel it, else wait for it
    QString leave_note{};           // appended to the leave confirmation's summary while it runs
    QString return_home_status{};   // warning shown by Back to Home while it runs
    QString close_status{};         // warning shown by a consented close while it runs
    QString close_declined_status{};  // error shown when the close is declined; empty: the policy's
    bool sleep_safeguards = true;     // false: short work that takes no sleep lease and no watchdog
};

// What a tool's window differs in. Texts are shown as given.
struct ToolWindowPolicy {
    QString workflow_id;                   // events, icons, the workflow record
    QString title;                         // window title and header
    QString subtitle;
    std::optional<QString> support_prompt_key{};  // none: no support prompt on leaving
    QString report_name{};                 // download file names; empty: the title
    QString report_tooltip{};              // tooltip of "Download archive report"

    // Layout: the form column's width, and the window width below which the content stacks.
    int form_min_width = 360;
    int form_max_width = 360;
    std::optional<int> stack_below_width{};
    bool banner_below_header = false;      // else between the results and the progress
    std::optional<QString> progress_title{};  // a section title above the progress

    bool menu_shortcuts = false;           // the platform's Quit and help-contents shortcuts

    // The sleep lease and watchdog; off for a tool that runs without them.
    bool sleep_safeguards = true;
    // The label of a kind of work in the banner and the lease reason ("Preview", "scanning"); empty: its name.
    std::function<QString(WorkKind kind)> operation_label{};
    QString banner_closing_sentence =
        QStringLiteral("Closing the lid or explicitly putting the machine to sleep can interrupt the operation.");
    QString interrupted_message{};
    // Set: the watchdog makes a cancellation request with this text; else it only cancels.
    std::optional<QString> watchdog_cancel_request{};

    // Leaving. The leave confirmation gets the running role's note appended to its summary.
    CloseRule close_rule = CloseRule::confirm_then_wait;
    ConfirmationDialogOptions leave_confirmation{};
    std::optional<ConfirmationDialogOptions> close_confirmation{};  // none: the leave confirmation
    QString close_declined_status = QStringLiteral("Close canceled; an operation is still running.");
    QString closing_status{};                      // cancel_and_wait: shown while the close waits
    // Set: Back to Home with work running makes a cancellation request with this text.
    std::optional<QString> return_home_cancel_request{};
    QString close_cancel_request = QStringLiteral("Close requested");

    // Help, unless the window has its own: a message dialog with the workflow's capabilities.
    QString help_heading{};
    QString help_summary{};
    int help_width = 560;

    std::function<void(observability::EventOptions&)> complete_event{};  // fill the tool's fields
    // Runs before a hard close ends the process: the tool closes its run in the store as canceled.
    std::function<void()> before_hard_close{};
    bool delete_on_close = false;
};

// Seams for tests. Every empty member means the real thing.
class FrameDialogs {
public:
    virtual ~FrameDialogs() = default;
    virtual bool confirm(QWidget* owner, const ConfirmationDialogOptions& options);
    virtual void message(QWidget* owner, const MessageDialogOptions& options);
    // "support" or "dismiss".
    virtual QString support_prompt(QWidget* owner, const std::function<void()>& open_support);
    virtual void about(QWidget* owner);
};

struct ToolWindowFrameOptions {
    std::shared_ptr<FrameDialogs> dialogs{};
    std::shared_ptr<DesktopOpener> desktop_opener{};
    std::function<double()> monotonic_seconds{};  // the watchdog's clock
    SleepInhibitorOptions sleep_inhibitor{};
    std::optional<std::filesystem::path> support_prompt_db{};  // none: the application state database
    base::UtcClock support_prompt_clock{};
    SaveFileDialog save_dialog{};
    std::function<void()> quit_application{};  // close every window and leave the event loop
    std::function<void(int status)> end_process{};  // ends the process at once
    std::chrono::milliseconds hard_close_exit_delay = HARD_CLOSE_EXIT_DELAY;
};

class ToolWindowFrame : public QMainWindow, public AppLogoProvider {
    Q_OBJECT

public:
    ToolWindowFrame(const ToolWindowArgs& args, ToolWindowPolicy policy, ToolWindowFrameOptions options = {});
    ~ToolWindowFrame() override;

    // Puts the tool's form group and results widget into the content row (once).
    void set_content(QWidget* form_group, QWidget* results);

    const ToolWindowPolicy& policy() const { return policy_; }
    QPixmap app_logo_pixmap(int size) const override;

    // Widgets.
    QWidget* form_group() const { return form_group_; }
    QBoxLayout* content_layout() const { return content_layout_; }
    StatusBanner* operation_warning() const { return operation_warning_; }
    OperationProgress* operation_progress() const { return operation_progress_; }
    ActivityLog* activity_log() const { return activity_log_; }
    WorkflowDownloads* downloads() const { return downloads_.get(); }
    QPushButton* back_button() const { return back_button_; }
    bool compact_content() const { return compact_content_; }

    // Status line: red for errors and warnings; a timeout of 0 keeps it until replaced.
    void set_status(const QString& message, bool error = false, const QString& kind = QStringLiteral("info"),
                    int timeout_ms = 0);
    void log_activity(const QString& message);
    // Nothing without a session; the workflow is the tool's.
    void record_event(const QString& event_name, observability::EventOptions options = {});

    // Workers. The frame takes the worker (no parent), starts it with the safeguards, and on its
    // thread's end disconnects it from the window, ends the safeguards, runs the tool's
    // worker_finished and completes a waiting Back to Home or close.
    void run_worker(InterruptibleWorker* worker, const WorkerRole& role);
    bool worker_running() const;
    bool role_running(WorkKind kind) const;
    // Cancels every worker; true when one ran.
    bool cancel_workers();
    // Cancels the workers of this kind; true when one ran.
    bool cancel_workers(WorkKind kind);
    // A request shown to the user: "{message}. Waiting for the current step to stop."
    void request_worker_cancel(const QString& message);

    // Safeguards (run_worker begins them; public for tools that run work differently).
    void begin_operation_safeguards(WorkKind kind);
    void end_operation_safeguards();
    void check_operation_safeguards();
    bool watchdog_active() const;
    // A lease asked for and not given back (its launch check may still run).
    bool holds_sleep_lease() const { return !sleep_request_.isNull(); }
    // How the held lease came out; none before its check settled or without a lease.
    std::optional<SleepLeaseState> sleep_lease_state() const {
        return sleep_request_ ? sleep_request_->state() : std::nullopt;
    }
    // The text that replaces a worker's own cancel or failure text once; cleared when taken.
    std::optional<QString> take_interrupted_message();
    const std::optional<QString>& interrupted_message() const { return operation_interrupted_message_; }

    // Support prompt. The completion is written on a thread of its own, in order; a failed write is
    // logged through report_unexpected_exception. The exit decision first waits for writes still queued.
    void record_support_prompt_completion(const QString& completion_key);
    void maybe_show_support_prompt_on_exit();

    // Leaving. Whether Back to Home asks first; the frame's answer: whether a worker runs.
    virtual bool has_pending_exit_state() const;
    bool has_home_navigation() const { return static_cast<bool>(on_return_home_); }
    void handle_back_requested();
    void return_home_now();
    void request_hard_close();

    // Menu actions. Help and Report Issue are the frame's unless the window has its own: the policy's help
    // text with the workflow's capabilities, and a mail draft to the support address.
    void show_about_dialog();
    virtual void show_help_dialog();
    virtual void report_issue_from_menu();
    void open_website_from_menu();
    void open_support_from_menu();
    void open_docs();

protected:
    QMenu* help_menu() const { return help_menu_; }

    // After the frame stopped tracking a finished worker, before a waiting Back to Home or close completes; what
    // it throws is reported and does not stop them.
    virtual void worker_finished() {}
    // A cancellation request was made (the window disables its Cancel).
    virtual void cancel_requested() {}
    // Back to Home with work running, after the leave question: cancels the work and says so; false keeps the
    // window. A window may ask its own question instead; the return waits for its workers either way.
    virtual bool cancel_for_return_home();
    // The current run's report: built here on the GUI thread, for reports that stay small; none while there
    // is none.
    virtual std::optional<QString> archive_report_content() const { return std::nullopt; }
    // Or read and written on a worker (see WorkflowDownloadsHost::archive_report_builder); none: the content
    // above is asked.
    virtual std::optional<TextBuilder> archive_report_builder() const { return std::nullopt; }

    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct TrackedWorker {
        QPointer<InterruptibleWorker> worker;
        WorkerRole role;
    };

    void build_menu_bar();
    void build_layout();
    QLayout* build_header();
    void apply_responsive_layout();
    void handle_status_message_changed(const QString& message);
    void on_worker_finished(InterruptibleWorker* worker);
    void complete_return_home_if_requested();
    void complete_close_if_requested();
    const TrackedWorker* first_running(bool leaving_cancels) const;
    const TrackedWorker* first_running() const;
    bool safeguarded_worker_running() const;
    void cancel_leaving_workers();
    QString leave_summary() const;
    bool ask_leave(const ConfirmationDialogOptions& base, bool with_note);
    void handle_close_while_working(QCloseEvent* event);
    void open_menu_url(const QUrl& url, const QString& success_line, const MessageDialogOptions& failure);
    void finish_hard_close_on_quit();
    double monotonic_now() const;
    QString operation_label(WorkKind kind) const;
    void show_sleep_lease(const SleepLeaseState& state, const QString& label);

    ToolWindowPolicy policy_;
    ToolWindowFrameOptions options_;
    observability::ObservabilitySession* observability_;
    std::function<void()> on_return_home_;
    std::unique_ptr<SupportPromptStore> support_prompt_store_;
    // One thread, so completions land in the order they were recorded; its end waits for them.
    std::unique_ptr<QThreadPool> support_prompt_writes_;

    std::vector<TrackedWorker> workers_;
    bool return_home_after_worker_finished_ = false;
    bool close_after_worker_finished_ = false;
    bool compact_content_ = false;
    bool content_set_ = false;
    std::optional<QString> operation_interrupted_message_;
    std::optional<double> last_operation_watchdog_tick_;
    QPointer<SleepInhibitorRequest> sleep_request_;
    QTimer* operation_watchdog_ = nullptr;
    std::optional<std::chrono::steady_clock::time_point> hard_close_requested_at_;

    QWidget* form_group_ = nullptr;
    QBoxLayout* content_layout_ = nullptr;
    QBoxLayout* right_column_ = nullptr;
    StatusBanner* operation_warning_ = nullptr;
    OperationProgress* operation_progress_ = nullptr;
    ActivityLog* activity_log_ = nullptr;
    QPushButton* back_button_ = nullptr;
    QMenu* help_menu_ = nullptr;
    std::unique_ptr<WorkflowDownloads> downloads_;
};

// The leave confirmation's look: "Cancel" and "OK" in the danger style, 520 wide.
ConfirmationDialogOptions leave_confirmation_options(const QString& window_title, const QString& title,
                                                     const QString& summary);

} // namespace quillmere::shell
