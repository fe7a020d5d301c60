// A tool window on the frame with a worker running, to look at the frame under the application
// stylesheet; the banner shows when this machine gives no sleep lease:
//   scripts/screenshot frame.png -- build/tests/shell/ui/qm_frame_gallery [folder_sync|duplicate_finder|photo_archive [WIDTH]]

#include "shell/ui/activity_log.h"
#include "shell/ui/app_style.h"
#include "shell/ui/frame_test_window.h"
#include "shell/ui/progress_widgets.h"

#include <QApplication>

#include <cstdio>
#include <exception>

using namespace quillmere::shell;

// Everything is set up before app.exec(), so the first picture already shows a busy window. The
// exit status is that of the event loop, or 1 when an exception ends the setup.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    try {
        app.setStyleSheet(warm_blue_stylesheet());
        const QString tool = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("folder_sync");
        // A name that matches neither of the other two falls back to folder_sync, the same as no
        // argument.
        const testing::ToolKind kind = tool == QLatin1StringView("duplicate_finder") ? testing::ToolKind::duplicate_finder
                                       : tool == QLatin1StringView("photo_archive")  ? testing::ToolKind::photo_archive
                                                                                     : testing::ToolKind::folder_sync;
        testing::TestToolWindow window({.on_return_home = [] {}}, testing::policy_of(kind));
        if (argc > 2) {
            window.resize(QString::fromLocal8Bit(argv[2]).toInt(), window.height());
            // Centred again because the resize changed the width; the height stays as the frame
            // chose it.
            center_main_window(&window);
        }
        window.show();
        // The role has to belong to the chosen tool, since the window runs under that tool's
        // policy.
        const WorkerRole role = kind == testing::ToolKind::folder_sync      ? testing::preview_role()
                                : kind == testing::ToolKind::duplicate_finder ? testing::scan_role()
                                                                              : testing::archive_role();
        window.start(role);
        // Sample text: the worker waits and reports nothing but its outcome, so progress, log and
        // status are filled in by hand.
        window.operation_progress()->set_busy(QStringLiteral("Comparing files"), QStringLiteral("1,204 files checked"));
        window.log_activity(QStringLiteral("Configuration loaded"));
        window.log_activity(QStringLiteral("Started ") + work_kind_name(role.kind));
        window.set_status(QStringLiteral("Close canceled; operation is still running."), true);
        const int status = app.exec();
        // Nothing here releases the worker, so this request is what lets its loop end before the
        // window is destroyed.
        window.cancel_workers();
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
