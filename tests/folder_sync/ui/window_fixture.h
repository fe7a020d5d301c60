#pragma once

// A Folder Sync window over real temporary folders and the real engine, with scripted dialogs, a session in
// the test's data folder, a clock the test moves, and waits on the worker's end.

#include "folder_sync/ui/folder_sync_window.h"

#include "support/fake_programs.h"
#include "support/frame_fakes.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::folder_sync::ui::testing {

namespace fs = std::filesystem;

// Answers every dialog of the window from a script and remembers what was asked.
// The leave and close questions come from confirm_answers.
class ScriptedSyncDialogs : public ::quillmere::testing::ScriptedFrameDialogs<SyncDialogs> {
public:
    std::deque<bool> confirm_sync_answers;  // Confirm Sync
    std::vector<ConfirmSyncContent> confirm_syncs;
    std::vector<observability::ObservedFailure> report_prompts;  // declined, so no report is written

    bool confirm_sync(QWidget*, const ConfirmSyncContent& content) override;
    bool prompt_issue_report(QWidget*, const observability::ObservedFailure& failure, const QString&) override {
        report_prompts.push_back(failure);
        return false;
    }
};

using RecordingOpener = ::quillmere::testing::RecordingOpener;

// Members are public: tables of cases reach them from lambdas.
class WindowTest : public ::testing::Test {
public:
    WindowTest();
    ~WindowTest() override;

    FolderSyncWindow& make(FolderSyncWindowOptions options = {});
    FolderSyncWindowOptions default_options();
    WorkerEnvironment environment() const;

    fs::path source_dir() const { return root_.path() / "source"; }
    fs::path target_dir() const { return root_.path() / "target"; }
    void write(const fs::path& path, const std::string& content, std::int64_t mtime = 1'700'000'000) const;

    // Types into the field as a person would (each character an edit).
    void type_into(shell::PathPickerRow* row, const QString& text);
    void set_folders(const fs::path& source, const fs::path& target);
    // Clicks the button and waits for the worker it starts to finish; false when none finished in time.
    bool click_and_wait(QAbstractButton* button);
    bool wait_idle(int timeout_ms = 30000);

    QStringList event_names() const;
    std::vector<nlohmann::ordered_json> events_named(const QString& name) const;
    QString status_text() const;
    bool status_red() const;
    QStringList activity_lines() const;
    // A line of the activity log ends with this text (lines start with their time).
    bool logged(const QString& line) const;

    quillmere::testing::FakePrograms programs_;
    quillmere::testing::TempDataHome data_home_;
    quillmere::testing::TempDir root_;
    observability::ObservabilitySession session_{data_home_.data_dir() / "observability"};
    std::shared_ptr<ScriptedSyncDialogs> dialogs_ = std::make_shared<ScriptedSyncDialogs>();
    double now_ = 1000.0;
    int home_calls_ = 0;
    std::unique_ptr<FolderSyncWindow> window_;
};

// Holds a worker at the start of its run until the window asks it to stop.
std::function<void()> hold_until_cancel(std::shared_ptr<std::atomic<bool>> held);

} // namespace quillmere::folder_sync::ui::testing
