#include "app/app_main.h"

#include "app/deferred_startup_work.h"
#include "app/exception_logging.h"
#include "app/launch_refusal.h"
#include "app/quillmere_application.h"
#include "app/selectable_text.h"
#include "app/session_start.h"
#include "app/startup_warmup.h"
#include "app/terminal_signals.h"
#include "folder_sync/ui/folder_sync_window.h"
#include "file_reviewer/ui/file_reviewer_window.h"
#include "photo_archive/ui/photo_archive_window.h"
#include "duplicate_finder/ui/duplicate_finder_window.h"
#include "shell/core/app_metadata.h"
#include "shell/core/app_platform_dirs.h"
#include "shell/core/instance_lock.h"
#include "shell/observability/observability_session.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/app_style.h"
#include "shell/ui/home_window.h"
#include "shell/ui/workflow_windows.h"

#ifdef QM_HAVE_DROPBOX
#include "storage/dropbox/adapter.h"
#endif
#ifdef QM_HAVE_GOOGLE_DRIVE
#include "storage/google_drive/adapter.h"
#endif

namespace quillmere::app {

void register_built_tools() {
    // Tool windows: each tool library adds shell::register_tool_window(id, builder) here when
    // it joins the build; a tool without one answers "{title} is not available in this build.".
    shell::register_tool_window(QString::fromLatin1(folder_sync::ui::WORKFLOW_ID), [](const shell::ToolWindowArgs& args) {
        return new folder_sync::ui::FolderSyncWindow(args);
    });
    file_reviewer::ui::register_file_reviewer_window();
    shell::register_tool_window(QStringLiteral("photo_archive"), [](const shell::ToolWindowArgs& args) {
        return new photo_archive::PhotoArchiveWindow(args);
    });
    shell::register_tool_window(QStringLiteral("duplicate_finder"), [](const shell::ToolWindowArgs& args) {
        return new duplicate_finder::ui::DuplicateFinderWindow(args);
    });
    //
    // Cloud providers: the provider libraries of this build add their adapters before the first
    // lookup; without any, the default registry stays empty.
#ifdef QM_HAVE_DROPBOX
    storage::dropbox::register_dropbox_adapter();
#endif
#ifdef QM_HAVE_GOOGLE_DRIVE
    storage::google_drive::register_google_drive_adapter();
#endif
}

int run_application(int& argc, char** argv) {
    QuillmereApplication app(argc, argv);
    const StartupWarmup warmup;
    QApplication::setApplicationName(shell::APP_DISPLAY_NAME);
    QApplication::setApplicationDisplayName(shell::APP_DISPLAY_NAME);
    QApplication::setApplicationVersion(shell::APP_VERSION);
    QApplication::setWindowIcon(shell::app_logo_icon());
    // Lets the desktop match the window to its installed entry and icon.
    QGuiApplication::setDesktopFileName(shell::DESKTOP_FILE_ID);
    app.setStyleSheet(shell::warm_blue_stylesheet());
    // Before anything is written into the data folder, and only once the style is in place: a start-up that
    // ends without it leaves the folder as it was.
    shell::InstanceLock instance = shell::InstanceLock::take(shell::user_data_dir());
    if (!instance.held()) {
        // The handlers let a logout or a kill close the dialog; nothing else of start-up runs.
        install_selectable_text_behavior(&app);
        install_terminal_signal_handlers(&app);
        return refuse_launch(launch_refusal(instance));
    }
    instance.keep_until_exit();
    // The launch counter's synced write waits until the home window is drawn.
    observability::Event opened;
    SessionStart session_start(shell::observability_dir(), {.app_version = QString(shell::APP_VERSION)},
                               [&opened](observability::ObservabilitySession& session) {
                                   session.log_line(QStringLiteral("app"), QStringLiteral("Application starting"));
                                   opened = session.record_event(QStringLiteral("app_opened"),
                                                                 {.workflow = QStringLiteral("app"), .defer_counters = true});
                               });

    install_selectable_text_behavior(&app);
    install_terminal_signal_handlers(&app);
    install_exception_logging(shell::observability_dir());
    register_built_tools();

    shell::HomeWindow home;
    observability::ObservabilitySession& session = session_start.session();
    home.set_observability(&session);
    DeferredStartupWork after_first_paint([&session, opened] { session.update_counters(opened); });
    shell::set_current_main_window(&home);
    after_first_paint.run_after_first_paint(&home);
    home.show();

    const int exit_code = QApplication::exec();
    after_first_paint.run_pending();

    session.record_event(QStringLiteral("app_closed"), {.workflow = QStringLiteral("app")});
    session.log_line(QStringLiteral("app"), QStringLiteral("Application exiting exit_code=") + QString::number(exit_code));
    shell::set_current_main_window(nullptr);
    return exit_code;
}

} // namespace quillmere::app
