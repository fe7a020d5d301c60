// A shared message dialog with a long title under the application stylesheet, to look at how the
// dialog kit sizes wrapped text:
//   scripts/screenshot dialog.png -- build/tests/shell/ui/qm_dialog_gallery

#include "shell/ui/app_style.h"
#include "shell/ui/dialogs.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    try {
        QApplication app(argc, argv);
        app.setStyleSheet(quillmere::shell::warm_blue_stylesheet());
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
