// A shared message dialog with a long title under the application stylesheet, to look at how the
// dialog kit sizes wrapped text, or (with "busy") the busy dialog of work that runs until the program ends:
//   scripts/screenshot dialog.png -- build/tests/shell/ui/qm_dialog_gallery [busy]

#include "shell/ui/app_style.h"
#include "shell/ui/busy_task_dialog.h"
#include "shell/ui/dialogs.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

int main(int argc, char** argv) {
    try {
        QApplication app(argc, argv);
        app.setStyleSheet(quillmere::shell::warm_blue_stylesheet());
        if (argc > 1 && std::strcmp(argv[1], "busy") == 0) {
            quillmere::shell::run_busy_task(nullptr,
                                            {.window_title = QStringLiteral("Report Issue"),
                                             .title = QStringLiteral("Exporting the issue bundle"),
                                             .detail = QStringLiteral("Redacting the logs and writing the bundle.")},
                                            [](const quillmere::ShouldCancel& should_cancel) {
                                                while (!should_cancel()) std::this_thread::yield();
                                            });
            return 0;
        }
        quillmere::shell::show_message_dialog(
            nullptr,
            {.window_title = QStringLiteral("Folder Sync"),
             .title = QStringLiteral("The target folder could not be prepared because another program holds "
                                     "one of its files open for writing"),
             .summary = QStringLiteral("Close the other program and run the preview again."),
             .subtitle = QStringLiteral("Nothing was copied.")});
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dialog gallery: %s\n", error.what());
        return 1;
    }
}
