// A tool window on the frame under the program's terminal signal handling, with the real dialogs, in one of
// the states that used to keep the program from ending on SIGTERM:
//   prompt   a run has finished, so leaving would show the support prompt
//   working  a worker runs that never stops
//   dialog   a modal dialog is open
// Prints "ready" once the state is reached; the test then sends the signal. In "working" the file named by
// the second argument gets "canceled" when the frame asks the tool to settle its run.

#include "app/terminal_signals.h"
#include "shell/ui/frame_test_window.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <string>

using namespace quillmere::shell;

namespace {

void say_ready() {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) return 2;
    const std::string state = argv[1];
    const std::string folder = argv[2];
    quillmere::app::install_terminal_signal_handlers(&app);

    ToolWindowPolicy policy = testing::policy_of(testing::ToolKind::folder_sync);
    policy.before_hard_close = [folder] { std::ofstream(folder + "/run-closed") << "canceled\n"; };
    auto* window = new testing::TestToolWindow({.on_return_home = [] {}}, std::move(policy),
                                               {.support_prompt_db = folder + "/state.db"});
    window->show();
    if (state == "prompt") {
        window->record_support_prompt_completion(QStringLiteral("sync_completed"));
        QTimer::singleShot(0, window, say_ready);
    } else if (state == "working") {
        window->start(testing::preview_role(), false);
        QTimer::singleShot(0, window, say_ready);
    } else if (state == "dialog") {
        QTimer::singleShot(0, window, [window] {
            QTimer::singleShot(0, window, say_ready);  // runs inside the dialog's own loop
            window->show_about_dialog();
        });
    } else {
        return 2;
    }
    return QApplication::exec();
}
