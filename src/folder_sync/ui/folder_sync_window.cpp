/*
 * Builds the sync tool's window on a shared frame and connects its parts: a setup form, a preview
 * group with its results, the cloud folder pickers and the help actions. Construction settles the
 * options first, then makes the widgets, then connects signals, since each step uses what the one
 * before it created. Later, button clicks start or cancel work, while edits and newly picked cloud
 * folders invalidate the preview. The window state decides which controls are enabled, and the
 * current operation supplies the backend named in events and decides whether log files are offered
 * as artifacts.
 */
#include "folder_sync/ui/folder_sync_window.h"

#include "shell/core/app_build_channel.h"
#include "shell/core/app_platform_dirs.h"
#include "shell/core/slot_guard.h"
#include "shell/observability/app_log.h"
#include "shell/ui/activity_log.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/app_style.h"
#include "shell/ui/plain_label.h"
#include "shell/ui/preview_dashboard.h"
#include "shell/ui/progress_widgets.h"
#include "shell/ui/status_widgets.h"
#include "shell/ui/palette.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillmere::folder_sync::ui {

namespace {

// Fills the missing dialogs and desktop opener in the caller's options themselves, not only in the
// returned copy. The constructor moves those same options into the window afterwards, so the frame
// and the window end up sharing one dialogs object.
shell::ToolWindowFrameOptions frame_options(FolderSyncWindowOptions& options) {
    if (!options.dialogs) options.dialogs = std::make_shared<SyncDialogs>();
    if (!options.frame.desktop_opener) options.frame.desktop_opener = shell::system_desktop_opener();
    shell::ToolWindowFrameOptions frame = options.frame;
    frame.dialogs = options.dialogs;
    return frame;
}

} // namespace

// The result is an argument to the base constructor, so nothing here may depend on the window's
// members: none of them exists yet.
shell::ToolWindowPolicy FolderSyncWindow::window_policy() {
    using shell::ConfirmationDialogOptions;
    return {
        .workflow_id = QString::fromLatin1(WORKFLOW_ID),
        .title = QStringLiteral("Folder Sync"),
        .subtitle = QStringLiteral("Preview, sync, mirror, and back up folders."),
        .support_prompt_key = QStringLiteral("folder_sync"),
        .report_tooltip = QStringLiteral("Save a file-level report for the current Folder Sync run."),
        .form_min_width = 300,
        .form_max_width = 360,
        .stack_below_width = 920,
        .banner_below_header = true,
        .menu_shortcuts = true,
        .operation_label = [](shell::WorkKind kind) {
            // Every kind of work other than a preview is labelled as a sync.
            return kind == shell::WorkKind::preview ? QStringLiteral("Preview") : QStringLiteral("Sync");
        },
        .banner_closing_sentence =
            QStringLiteral("Closing the lid or explicitly putting the machine to sleep can interrupt the job."),
        .interrupted_message =
            QStringLiteral("Operation stopped after a possible system sleep or resume. Run Preview again before syncing."),
        .watchdog_cancel_request =
            QStringLiteral("Possible system sleep or resume detected; stopping the current operation for safety"),
        .close_rule = shell::CloseRule::stop_and_hard_close,
        .leave_confirmation = shell::leave_confirmation_options(
            QStringLiteral("Exit Folder Sync"), QStringLiteral("Exit Folder Sync?"),
            QStringLiteral("Do you want to exit Folder Sync and return to the home screen? Any in-progress changes "
                           "may not be saved.")),
        .close_confirmation =
            ConfirmationDialogOptions{.window_title = QStringLiteral("Stop Current Operation?"),
                                      .title = QStringLiteral("A preview or sync is still running."),
                                      .summary = QStringLiteral("Do you want to stop it and close the app?"),
                                      .accept_label = QStringLiteral("Stop and Close"),
                                      .accept_object_name = QStringLiteral("dangerButton"),
                                      .width = 500},
        .close_declined_status = QStringLiteral("Close canceled; operation is still running."),
        .return_home_cancel_request = QStringLiteral("Return to home requested"),
    };
}

// The base is initialized first, so frame_options has completed `options` before it is moved into
// options_. The later initializers read options_, not the emptied parameter, which requires
// options_ to be declared ahead of dialogs_, build_channel_ and log_level_. The channel and the
// log level variable given in the options win over the looked-up ones.
FolderSyncWindow::FolderSyncWindow(const shell::ToolWindowArgs& args, FolderSyncWindowOptions options)
    : ToolWindowFrame(args, window_policy(), frame_options(options)),
      observability_session_(args.observability),
      options_(std::move(options)),
      dialogs_(options_.dialogs),
      build_channel_(options_.build_channel.value_or(shell::build_channel())),
      log_level_(activity_log_level(build_channel_, options_.log_level_variable.value_or(activity_log_level_variable()))) {
    register_worker_meta_types();
    // The sample confirmation and its Alt+C shortcut exist on every channel except production.
    if (build_channel_ != shell::BUILD_CHANNEL_PROD) {
        help_menu()->addSeparator();
        QAction* dummy = help_menu()->addAction(QStringLiteral("Show Dummy Confirm Sync"));
        dummy->setShortcut(QKeySequence(QStringLiteral("Alt+C")));
        connect(dummy, &QAction::triggered, this, shell::guarded_slot([this] { show_dummy_confirm_sync(); }));
    }
    // The progress widget is asked for at each update rather than captured once.
    panel_updates_ = std::make_unique<LivePreviewUpdateCoalescer>(
        [this](const base::Progress& update) { operation_progress()->apply_update(update); }, nullptr,
        options_.progress_panel);
    // build_content must come before wire_form, which dereferences the form and the refresh button
    // without a null check.
    build_help_host();
    build_content();
    wire_form();
    write_startup_lines();
}

FolderSyncWindow::~FolderSyncWindow() = default;

void FolderSyncWindow::show_help_dialog() { show_folder_sync_help(help_host_); }

void FolderSyncWindow::report_issue_from_menu() { folder_sync::ui::report_issue_from_menu(help_host_); }

// Changes only the state, and through it the controls; stopping the worker is not done here.
void FolderSyncWindow::cancel_requested() { set_state(SyncWindowState::canceling); }

// Needs results_, which exists once build_content has run.
std::optional<QString> FolderSyncWindow::archive_report_content() const { return results_->archive_report_content(); }

// The callbacks capture this window, so the host must not be used after the window is gone. They
// consult the window when called: related_artifacts, for example, gives nothing before the first
// operation and the log paths once there is one, without the host being rebuilt.
void FolderSyncWindow::build_help_host() {
    help_host_ = FolderSyncHelpHost{
        .parent = this,
        .observability = observability_session_,
        .dialogs = dialogs_,
        .desktop_opener = options_.frame.desktop_opener,
        .log_activity = [this](const QString& line) { log_activity(line); },
        .show_status = [this](const QString& message) { set_status(message); },
        .open_docs = [this] { open_docs(); },
        .open_website = [this] { open_website_from_menu(); },
        .open_support = [this] { open_support_from_menu(); },
        .related_artifacts = [this] { return related_artifacts(); },
        .ca_bundle = options_.ca_bundle,
        .home = options_.home,
    };
}

void FolderSyncWindow::build_content() {
    // An explicit Google Drive setting in the options overrides the built-in default, even when it
    // is false.
    form_ = new FormPanel({.google_drive_enabled = options_.google_drive_enabled.value_or(storage::ui::GOOGLE_DRIVE_CLOUD_ENABLED),
                           .platform_name = options_.platform_name});
    set_content(form_, build_preview_group());
}

// The group starts without a parent and belongs to whoever places it in the window. Widgets put in
// the header row before that row joins the column get the group as their parent when addLayout
// runs.
QWidget* FolderSyncWindow::build_preview_group() {
    auto* group = new QGroupBox;
    auto* column = new QVBoxLayout(group);
    auto* header = new QHBoxLayout;
    header->addWidget(shell::step_header(QStringLiteral("3"), QStringLiteral("Preview changes")));
    header->addStretch(1);
    refresh_button_ = new QPushButton(QStringLiteral("Refresh"));
    refresh_button_->setObjectName(QStringLiteral("secondaryButton"));
    refresh_button_->setIcon(shell::lucide_icon(QStringLiteral("refresh-cw"), QString::fromLatin1(shell::palette::DEEP_NAVY), 16));
    refresh_button_->setIconSize(QSize(16, 16));
    refresh_button_->setToolTip(QStringLiteral("Run Preview again using the current setup."));
    shell::normalize_button_row({refresh_button_});
    header->addWidget(refresh_button_);
    column->addLayout(header);
    live_status_label_ = shell::plain_label(QString(), {.object_name = QStringLiteral("mutedLabel"), .word_wrap = true});
    // Hidden while it has no text, so that an empty line takes no room above the preview.
    live_status_label_->hide();
    column->addWidget(live_status_label_);
    preview_panel_ = new shell::PreviewDashboard;
    preview_panel_->set_compact(false);
    column->addWidget(preview_panel_, 1);
    // Works on a copy, so options_.results keeps the caller's handlers as they were given.
    FolderSyncResultsOptions results = options_.results;
    if (!results.row_actions.desktop_opener) results.row_actions.desktop_opener = options_.frame.desktop_opener;
    // The caller's own handler is moved into the capture before the assignment replaces it, so it
    // still runs after the label is updated. An empty text hides the label and is passed on too.
    results.live_status = [this, also = std::move(results.live_status)](const QString& text) {
        live_status_label_->setText(text);
        live_status_label_->setVisible(!text.isEmpty());
        if (also) also(text);
    };
    results_ = new FolderSyncResults(
        preview_panel_,
        RowActionHost{.set_status = [this](const QString& message, bool error) { set_status(message, error); },
                      .log_activity = [this](const QString& line) { log_activity(line); },
                      .show_message = [this](const shell::MessageDialogOptions& message) { dialogs_->message(this, message); }},
        std::move(results), this);
    results_->connect_row_actions();
    return group;
}

// Preview and Refresh start the same job from the current form. Each handler goes through
// guarded_slot, and having the window as context object ends the connection when the window is
// destroyed.
void FolderSyncWindow::wire_form() {
    connect(form_->preview_button, &QPushButton::clicked, this, shell::guarded_slot([this] { start_preview(); }));
    connect(refresh_button_, &QPushButton::clicked, this, shell::guarded_slot([this] { start_preview(); }));
    connect(form_->sync_button, &QPushButton::clicked, this, shell::guarded_slot([this] { start_sync(); }));
    connect(form_->cancel_button, &QPushButton::clicked, this, shell::guarded_slot([this] { cancel_current_job(); }));
    connect(form_, &FormPanel::edited, this, shell::guarded_slot([this] { invalidate_preview(); }));
    // The mode comes from the signal itself rather than from reading the form again.
    connect(form_, &FormPanel::modeChanged, this, shell::guarded_slot([this](const QString& mode) {
                record_flow_event(QStringLiteral("sync_mode_changed"), mode);
            }));
    connect(form_, &FormPanel::pickerOpened, this,
            shell::guarded_slot([this](FormSide side) { record_picker_event(side, "_picker_opened"); }));
    connect(form_, &FormPanel::pickerSelected, this,
            shell::guarded_slot([this](FormSide side) { record_picker_event(side, "_picker_selected"); }));
    connect(form_, &FormPanel::dropboxRequested, this, shell::guarded_slot([this](FormSide side) { pick_dropbox(side); }));
    connect(form_, &FormPanel::googleDriveRequested, this,
            shell::guarded_slot([this](FormSide side) { pick_google_drive(side); }));
}

void FolderSyncWindow::write_startup_lines() {
    for (const QString& line : startup_lines(build_channel_)) log_activity(line);
}

// `what` follows the side's name directly, so it has to bring its own leading underscore, and it
// is read as Latin-1.
void FolderSyncWindow::record_picker_event(FormSide side, const char* what) {
    record_flow_event(side_name(side) + QString::fromLatin1(what));
}

void FolderSyncWindow::pick_dropbox(FormSide side) {
    // Write access is asked for only on the target side; a source is picked with write_access
    // false.
    const storage::ui::DropboxPickerOptions picker{
        .write_access = side == FormSide::target,
        .allow_create_folder = true,
        .initial_location = form_->location(side),
        .parent = this,
    };
    const std::optional<storage::StorageLocation> chosen =
        options_.choose_dropbox ? options_.choose_dropbox(picker) : storage::ui::choose_dropbox_folder(picker);
    // Without a choice, the form and any existing preview stay as they are.
    if (!chosen) return;
    form_->set_cloud_location(side, *chosen);
    // A new location counts as an edit, because a preview made for the former folder no longer
    // describes this setup.
    invalidate_preview();
}

// Records the opening before the picker runs and the selection only after a choice, so a canceled
// pick leaves just the first of the two events.
void FolderSyncWindow::pick_google_drive(FormSide side) {
    record_picker_event(side, "_picker_opened");
    const storage::ui::GoogleDrivePickerOptions picker{
        .write_access = side == FormSide::target,
        .allow_create_folder = true,
        .parent = this,
    };
    const std::optional<storage::StorageLocation> chosen =
        options_.choose_google_drive ? options_.choose_google_drive(picker) : storage::ui::choose_google_drive_folder(picker);
    if (!chosen) return;
    form_->set_cloud_location(side, *chosen);
    record_picker_event(side, "_picker_selected");
    invalidate_preview();
}

// A given mode or backend wins, even an empty string; only nullopt falls back to the window's own.
// The fallbacks are computed in either case, as value_or evaluates its argument first, so both
// must work at any time an event is recorded.
void FolderSyncWindow::record_flow_event(const QString& event_name, const std::optional<QString>& sync_mode,
                                       const std::optional<QString>& backend, nlohmann::ordered_json fields) {
    record_event(event_name, {.sync_mode = sync_mode.value_or(current_sync_mode()),
                              .backend = backend.value_or(running_backend()),
                              .fields = std::move(fields)});
}

QString FolderSyncWindow::current_sync_mode() const {
    // Before the form exists, the mode is reported as not mirroring.
    return sync_mode_name(form_ != nullptr && form_->mirror());
}

// Taken from the operation's own request, so later edits of the form do not change it; "unknown"
// while there is no operation.
QString FolderSyncWindow::running_backend() const {
    return operation_ ? operation_->request.config.sync_backend() : QStringLiteral("unknown");
}

// Seconds from an arbitrary starting point: only differences between two readings of the same
// clock mean anything.
double FolderSyncWindow::monotonic_now() const {
    if (options_.frame.monotonic_seconds) return options_.frame.monotonic_seconds();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The form is compared with a default one, so fields that were edited and then put back to their
// defaults do not count as pending.
bool FolderSyncWindow::has_pending_exit_state() const {
    return form_->form_state() != SyncFormState{} || has_active_preview() || worker_running();
}

// Controls are derived from the state here, so changing state_ directly would leave the buttons
// showing the previous one.
void FolderSyncWindow::set_state(SyncWindowState state) {
    state_ = state;
    const SyncWindowControls controls = sync_window_controls(state_);
    form_->set_controls_enabled(controls.form_enabled, controls.cancel_enabled);
    refresh_button_->setEnabled(controls.refresh_enabled);
    // Reaching idle while a worker is still running leaves the warning in place; this method hides
    // it only when called with idle after the worker has ended.
    if (state_ == SyncWindowState::idle && !worker_running()) operation_warning()->hide();
}

// Both paths are computed from one root and returned without checking here that the files exist.
std::vector<std::filesystem::path> FolderSyncWindow::related_artifacts() const {
    if (!operation_) return {};
    const std::filesystem::path root = options_.worker_environment.places.resolved_observability_root();
    return {observability::app_log_file_path(root), observability::error_log_file_path(root)};
}

} // namespace quillmere::folder_sync::ui
