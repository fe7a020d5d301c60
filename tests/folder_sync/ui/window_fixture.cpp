/*
 * Drives a real Folder Sync window for the tests: make() builds and shows it, the typing and
 * clicking helpers act on it, and the reading helpers take back its status bar, its activity log
 * and the events of the session. Helpers that touch the window use window_ unchecked, so make()
 * has to come first. Waits run the Qt event loop until the window reports no running worker, and
 * time inside the engine's waits is faked so that they pass at once.
 */
#include "window_fixture.h"

#include "base/paths.h"
#include "shell/ui/activity_log.h"
#include "shell/ui/path_picker.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>
#include <QStatusBar>
#include <QTest>
#include <QThread>

#include <chrono>
#include <fstream>
#include <thread>

#include <sys/time.h>

namespace quillmere::folder_sync::ui::testing {

// The question is recorded before the answer is chosen, so declined ones count too. An empty queue
// means no: with answers {true}, the first call returns true and the second false.
bool ScriptedSyncDialogs::confirm_sync(QWidget*, const ConfirmSyncContent& content) {
    confirm_syncs.push_back(content);
    if (confirm_sync_answers.empty()) return false;
    const bool answer = confirm_sync_answers.front();
    confirm_sync_answers.pop_front();
    return answer;
}

WindowTest::WindowTest() {
    // No real sleep-lease program: the lease is inactive and the work runs anyway.
    programs_.isolate_path();
    // The fake servers make their test CA with openssl.
    programs_.add("openssl", "exec /usr/bin/openssl \"$@\"");
    fs::create_directories(source_dir());
    fs::create_directories(target_dir());
}

WindowTest::~WindowTest() {
    if (window_) {
        // The callbacks given to the window capture this fixture, so the worker is stopped and the
        // window destroyed while the other members are still alive.
        window_->cancel_workers();
        wait_idle();
        window_.reset();
    }
}

WorkerEnvironment WindowTest::environment() const {
    // The observability root is the folder session_ is opened on, so worker and session share it.
    // The wait clock stands at 0.0 and the pauses return at once.
    return WorkerEnvironment{
        .places = {.database_path = root_.path() / "state" / "app_state.sqlite",
                   .observability_root = data_home_.data_dir() / "observability"},
        .scenario = [] { return QStringLiteral("none"); },
        .seams = {.reconnect_delays = std::vector<double>{},
                  .wait_timing = WaitTiming{.monotonic_now = [] { return 0.0; }, .sleep = [](double) {}},
                  .retry_pause = [](double) {}},
    };
}

FolderSyncWindowOptions WindowTest::default_options() {
    FolderSyncWindowOptions options;
    // Read through this at each call, so a test moves time by assigning now_, which starts at
    // 1000.
    options.frame.monotonic_seconds = [this] { return now_; };
    options.frame.support_prompt_db = data_home_.data_dir() / "support.db";
    options.frame.sleep_inhibitor.launch_check = std::chrono::milliseconds(50);
    options.frame.quit_application = [] {};
    options.frame.end_process = [](int) {};
    // Shared with the fixture, so answers queued after make() still reach the window.
    options.dialogs = dialogs_;
    options.worker_environment = environment();
    options.build_channel = QStringLiteral("dev");
    options.log_level_variable = std::optional<QString>();
    options.frame.desktop_opener = std::make_shared<RecordingOpener>();
    options.home = root_.path() / "home";
    return options;
}

// Uses the options as given: the default argument is a plain FolderSyncWindowOptions, so a test
// that wants the scripted dialogs and the test clock passes default_options(). A second call
// destroys the earlier window, and references to it die with it.
FolderSyncWindow& WindowTest::make(FolderSyncWindowOptions options) {
    window_ = std::make_unique<FolderSyncWindow>(
        shell::ToolWindowArgs{.observability = &session_, .on_return_home = [this] { ++home_calls_; }}, std::move(options));
    window_->show();
    return *window_;
}

void WindowTest::write(const fs::path& path, const std::string& content, std::int64_t mtime) const {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement. Were it still open, a later flush
    // could overwrite the time set below.
    std::ofstream(path, std::ios::binary) << content;
    const timeval times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ::utimes(path.c_str(), times);
}

void WindowTest::type_into(shell::PathPickerRow* row, const QString& text) {
    QLineEdit* input = row->picker()->input();
    input->setFocus();
    // The field is not cleared first, so typing into a filled one adds to its text.
    QTest::keyClicks(input, text);
}

void WindowTest::set_folders(const fs::path& source, const fs::path& target) {
    type_into(window_->form()->source_picker, base::to_qstring(source));
    type_into(window_->form()->target_picker, base::to_qstring(target));
}

bool WindowTest::wait_idle(int timeout_ms) {
    // qWaitFor processes events while it waits, so signals queued for the window's thread still
    // arrive; a plain sleep would hold them back.
    return QTest::qWaitFor([this] { return !window_->worker_running(); }, timeout_ms);
}

bool WindowTest::click_and_wait(QAbstractButton* button) {
    button->click();
    // False here means the click started no worker; false from wait_idle means it ran past the
    // time limit.
    if (!window_->worker_running()) return false;
    return wait_idle();
}

QStringList WindowTest::event_names() const {
    QStringList names;
    for (const auto& event : session_.current_session_events()) {
        names << QString::fromStdString(event.at("event_name").get<std::string>());
    }
    return names;
}

std::vector<nlohmann::ordered_json> WindowTest::events_named(const QString& name) const {
    std::vector<nlohmann::ordered_json> found;
    for (const auto& event : session_.current_session_events()) {
        if (event.at("event_name") == name.toStdString()) found.push_back(event);
    }
    return found;
}

QString WindowTest::status_text() const {
    return window_->statusBar()->currentMessage();
}

bool WindowTest::status_red() const {
    return window_->statusBar()->styleSheet() == QLatin1StringView(shell::STATUS_ERROR_STYLE);
}

QStringList WindowTest::activity_lines() const {
    QStringList lines;
    QListWidget* list = window_->activity_log()->list();
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
}

bool WindowTest::logged(const QString& line) const {
    const QStringList lines = activity_lines();
    // A suffix is enough to match, so "a.txt" also accepts a line ending in "data.txt". Pass the
    // whole message when that matters.
    return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.endsWith(line); });
}

std::function<void()> hold_until_cancel(std::shared_ptr<std::atomic<bool>> held) {
    return [held] {
        *held = true;
        // This limit of 20 seconds is shorter than the default 30 of wait_idle, so a hold that
        // nobody cancels ends before that wait does.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!QThread::currentThread()->isInterruptionRequested() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
}

} // namespace quillmere::folder_sync::ui::testing
