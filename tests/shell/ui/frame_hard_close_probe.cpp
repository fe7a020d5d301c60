// A tool window on the frame whose worker never stops, closed with "Stop and Close": the hard
// close must end this process by itself. Writes "canceled" to the file named by its argument
// when the frame asks the tool to settle its run. Run by the frame's tests.

#include "shell/ui/frame_test_window.h"

#include <QApplication>
#include <QTimer>

#include <fstream>
#include <string>

using namespace quillmere::shell;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const std::string marker = argv[1];

    auto dialogs = std::make_shared<testing::ScriptedDialogs>();
    dialogs->confirm_answers.push_back(true);
    ToolWindowPolicy policy = testing::policy_of(testing::ToolKind::folder_sync);
    policy.before_hard_close = [marker] { std::ofstream(marker) << "canceled\n"; };
    auto* window = new testing::TestToolWindow({.on_return_home = [] {}}, std::move(policy), {.dialogs = dialogs});
    window->show();
    window->start(testing::preview_role(), false);
    QTimer::singleShot(200, window, [window] { window->close(); });
    app.exec();
    return 3;  // the event loop ended but the process did not
}
