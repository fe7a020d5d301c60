// The Folder Sync help, network settings and issue report dialogs under the application
// stylesheet, to look at:
//   scripts/screenshot help.png -- build/tests/folder_sync/ui/qm_folder_sync_help_gallery help [query]
//   ... qm_folder_sync_help_gallery network | prompt | report

#include "folder_sync/ui/help_dialog.h"
#include "folder_sync/ui/help_menu.h"
#include "folder_sync/ui/issue_report_dialogs.h"

#include "base/paths.h"
#include "shell/ui/app_style.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>

using namespace quillmere;
using namespace quillmere::folder_sync::ui;

namespace {

// Fixed values, so the prompt and report dialogs differ between runs only in the fresh failure ID
// passed beside them.
observability::ObservedFailure sample_failure() {
    return {.error_code = QStringLiteral("sync_copy_failed"),
            .error_stage = QStringLiteral("sync"),
            .backend = QStringLiteral("builtin"),
            .safe_message = QStringLiteral("Some files could not be copied to the target folder.")};
}

// Picks the dialog from the first argument and returns the exit code of the process. The
// QApplication comes first because no widget can be made without one.
int run(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setStyleSheet(shell::warm_blue_stylesheet());
    // Arguments arrive in the encoding of the locale, hence fromLocal8Bit. Without an argument the
    // help dialog is shown.
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("help");

    if (what == QLatin1StringView("help")) {
        FolderSyncHelpDialog* dialog = build_help_dialog(nullptr, {}, {}, {}, {});
        if (argc > 2) dialog->search_input()->setText(QString::fromLocal8Bit(argv[2]));
        dialog->show();
        // show() returns at once, so the help dialog needs the event loop started here. The other
        // modes make one call and then return.
        return app.exec();
    }
    if (what == QLatin1StringView("network")) {
        // Holds the state database of this run. The directory is removed when the block ends, so
        // it is declared before the call that uses it, and no settings are kept between runs.
        QTemporaryDir dir;
        FolderSyncHelpHost host;
        host.ca_bundle.parameters_db = base::to_path(dir.path()) / "state.sqlite";
        show_folder_sync_network_settings(host, nullptr);
        return 0;
    }
    if (what == QLatin1StringView("prompt")) {
        prompt_issue_report(nullptr, sample_failure(), new_failure_id());
        return 0;
    }
    if (what == QLatin1StringView("report")) {
        show_issue_report_dialog(nullptr, QStringLiteral("sync"), sample_failure(), new_failure_id());
        return 0;
    }
    std::fprintf(stderr, "usage: qm_folder_sync_help_gallery help [query] | network | prompt | report\n");
    // An unknown mode gives 2, while an exception caught in main gives 1.
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qm_folder_sync_help_gallery: %s\n", error.what());
        return 1;
    }
}
