/*
 * Pairs dialogs that answer from plain members with a testbed that owns the folders, the paths,
 * the clock and the options of a window. A test fills the folders and sets the options, makes the
 * window, then scans and starts actions. The dialogs note each question before they answer it, so
 * a test can check afterwards what was asked and in which form. They are shared by pointer, which
 * lets a test change an answer while the window is open.
 */
#pragma once

// A File Reviewer window on temporary folders with every modal question answered from a script,
// shared by the window's tests and its screenshot gallery.

#include "file_reviewer/ui/file_reviewer_window.h"
#include "shell/ui/path_picker.h"

#include "support/frame_fakes.h"
#include "support/temp_env.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QMenu>
#include <QTest>

#include <chrono>
#include <deque>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace quillmere::file_reviewer::ui::testing {

namespace fs = std::filesystem;

// Left as it is, it accepts confirmations, skips conflicts and cancels the folder choice, so a
// test of a copy or move has to set a destination. The lists of questions grow until a test clears
// them; only the menu entries start afresh with each menu.
class ScriptedReviewerDialogs : public FileReviewerDialogs {
public:
    struct ArchiveQuestion {
        QString label;
        std::int64_t count;
        fs::path destination;
        bool preserve;
    };
    struct MenuEntry {
        QString text;
        bool enabled;
    };

    std::optional<QString> destination; // none: the folder dialog is cancelled
    bool archive_answer = true;
    bool delete_answer = true;
    QString conflict_answer = QStringLiteral("skip");
    // The entry to choose, by the text it shows or the file action it carries; none: the menu is dismissed.
    std::variant<std::monostate, QString, FileAction> menu_choice;
    std::function<void()> while_confirming; // what happens while the copy or move confirmation is shown

    std::vector<QString> destination_titles;
    std::vector<ArchiveQuestion> archive_questions;
    std::vector<std::int64_t> delete_questions;
    std::vector<std::vector<fs::path>> conflict_questions;
    std::vector<MenuEntry> menu_entries; // of the last menu

    bool confirm_archive_action(QWidget*, const QString& label, std::int64_t count, const fs::path& destination_root,
                                bool preserve) override {
        archive_questions.push_back({label, count, destination_root, preserve});
        // Runs after the question is noted and before the answer is given, so the hook can change
        // the world while the window is still waiting.
        if (while_confirming) while_confirming();
        return archive_answer;
    }
    bool confirm_delete_selected(QWidget*, std::int64_t count) override {
        delete_questions.push_back(count);
        return delete_answer;
    }
    QString choose_conflict_policy(QWidget*, const std::vector<fs::path>& files) override {
        conflict_questions.push_back(files);
        return conflict_answer;
    }
    std::optional<QString> choose_destination(QWidget*, const QString& title, const QString&) override {
        destination_titles.push_back(title);
        return destination;
    }
    // Notes every entry but the separators, then returns the last enabled one that matches the
    // choice. A match that is disabled gives null, just like a dismissed menu.
    QAction* exec_menu(QMenu& menu, const QPoint&) override {
        menu_entries.clear();
        QAction* chosen = nullptr;
        for (QAction* action : menu.actions()) {
            if (action->isSeparator()) continue;
            menu_entries.push_back({action->text(), action->isEnabled()});
            if (action->isEnabled() && chooses(*action)) chosen = action;
        }
        return chosen;
    }

private:
    bool chooses(const QAction& action) const {
        if (const auto* text = std::get_if<QString>(&menu_choice)) return action.text() == *text;
        // The type is compared first: value() on an entry with other data or none returns a
        // default FileAction, which could equal the one wanted.
        if (const auto* file_action = std::get_if<FileAction>(&menu_choice))
            return action.data().metaType() == QMetaType::fromType<FileAction>() &&
                   action.data().value<FileAction>() == *file_action;
        return false;
    }
};

using AnsweringFrameDialogs = ::quillmere::testing::ScriptedFrameDialogs<>;
using RecordingOpener = ::quillmere::testing::RecordingOpener;

// Temporary root, destination, database and logs, and a window wired to them.
class Testbed {
public:
    // Members are set up in the order written, so the two temporary places come before the paths
    // built from them.
    quillmere::testing::TempDataHome home;
    quillmere::testing::TempDir dir;
    fs::path root = dir.mkdir("root");
    fs::path dest = dir.mkdir("dest");
    // Only named here, as is the logs folder; just root and dest are created.
    fs::path db_path = dir.path() / "state" / "app_state.sqlite";
    fs::path logs = dir.path() / "logs";
    std::shared_ptr<ScriptedReviewerDialogs> dialogs = std::make_shared<ScriptedReviewerDialogs>();
    std::shared_ptr<AnsweringFrameDialogs> frame_dialogs = std::make_shared<AnsweringFrameDialogs>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::vector<QStringList> started_programs;
    // Stands still unless a test adds to it, so time gaps are made without waiting.
    double now = 100.0;
    FileReviewerWindowOptions options;

    Testbed() {
        options.frame.dialogs = frame_dialogs;
        options.frame.desktop_opener = opener;
        // Holds the testbed's address, as start_program does below, so the testbed must outlive
        // its windows.
        options.frame.monotonic_seconds = [this] { return now; };
        options.frame.support_prompt_db = home.data_dir() / "state.db";
        options.frame.sleep_inhibitor.launch_check = std::chrono::milliseconds(100);
        // Both do nothing, since quitting or ending the process would take the test run with it.
        options.frame.quit_application = [] {};
        options.frame.end_process = [](int) {};
        options.dialogs = dialogs;
        options.workers.places.database_path = db_path;
        options.workers.places.observability_root = logs;
        options.start_program = [this](const QString& program, const QStringList& arguments) {
            started_programs.push_back(QStringList{program} + arguments);
            return true;
        };
        options.platform_name = QStringLiteral("debian");
    }

    // Writes a file of `size` bytes below the root.
    fs::path write(const std::string& relative, std::size_t size, char fill = 'x') const {
        // Different fill characters let a test tell by content which file ended up at a path.
        return dir.write("root/" + relative, std::string(size, fill));
    }

    std::unique_ptr<FileReviewerWindow> make_window(shell::ToolWindowArgs args = {}) {
        auto window = std::make_unique<FileReviewerWindow>(args, options);
        window->resize(1280, 900);
        window->show();
        return window;
    }

    // Sets the form, scans and waits for the worker thread to end.
    static bool scan(FileReviewerWindow& window, const QString& root, const QString& min_size) {
        window.root_picker()->set_text(root);
        window.min_size_input()->setText(min_size);
        window.scan_button()->click();
        return wait_idle(window);
    }
    static bool wait_idle(FileReviewerWindow& window, int timeout_ms = 30000) {
        // Processes events while it waits, because the worker's end reaches the window through the
        // event loop. False means the time ran out.
        return QTest::qWaitFor(
            [&] { return !window.worker_running() && !window.scan_running() && !window.action_running(); }, timeout_ms);
    }
};

} // namespace quillmere::file_reviewer::ui::testing
