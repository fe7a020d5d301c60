#pragma once

// The fixture of the Photos Archive window tests: a rig with a stand-in library, the flows driven as a person
// would, and gates that hold a worker at a named checkpoint so that a test acts while the work surely runs.

#include "photo_archive/ui/window_test_support.h"

#include "photo_archive/ui/setup_form.h"
#include "support/qt_printers.h"

#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quillmere::photo_archive::testing {

// Holds the worker that reaches `point` for the `arrival`-th time (counted over every worker that passes
// through this gate) until the window cancels it or the test opens the gate. Other arrivals pass at once.
class WorkerGate {
public:
    explicit WorkerGate(QString point, int arrival = 1) : state_(std::make_shared<State>()) {
        state_->point = std::move(point);
        state_->arrival = arrival;
    }

    // Called by the worker at each checkpoint.
    void pass(const QString& point, const ShouldCancel& should_cancel) const {
        State& s = *state_;
        std::unique_lock lock(s.mutex);
        if (point != s.point || ++s.arrivals != s.arrival) return;
        s.held = true;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The cancel request has no signal of its own: look at it between short waits.
        while (!s.opened && !cancel_requested(should_cancel) && std::chrono::steady_clock::now() < limit) {
            s.changed.wait_for(lock, std::chrono::milliseconds(2));
        }
        s.saw_cancel = cancel_requested(should_cancel);
        s.held = false;
    }

    // A checkpoint for the environment that passes every gate given.
    template <class... Gates>
    static WorkerCheckpoint all(const Gates&... gates) {
        return [gates...](const QString& point, const ShouldCancel& should_cancel) { (gates.pass(point, should_cancel), ...); };
    }

    // Processes events until a worker waits here.
    bool wait_held() const {
        return wait_until([this] {
            std::lock_guard lock(state_->mutex);
            return state_->held;
        });
    }
    void open() const {
        std::lock_guard lock(state_->mutex);
        state_->opened = true;
        state_->changed.notify_all();
    }
    bool saw_cancel() const {
        std::lock_guard lock(state_->mutex);
        return state_->saw_cancel;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        QString point;
        int arrival = 1;
        int arrivals = 0;
        bool held = false;
        bool opened = false;
        bool saw_cancel = false;
    };
    std::shared_ptr<State> state_;
};

// A checkpoint that throws at `point`, as a task whose work fails would.
inline WorkerCheckpoint failing_at(const QString& point) {
    return [point](const QString& reached, const ShouldCancel&) {
        if (reached == point) throw std::runtime_error("stand-in failure at " + point.toStdString());
    };
}

// The archived files below the destination, the tool's own hidden folders left out.
inline std::vector<std::filesystem::path> archived_files(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    if (!fs::exists(root)) return files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename().string().starts_with(".")) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) files.push_back(it->path());
    }
    return files;
}

inline std::multiset<std::string> archived_contents(const std::filesystem::path& root) {
    std::multiset<std::string> contents;
    for (const auto& file : archived_files(root)) contents.insert(quillmere::testing::read_file(file));
    return contents;
}

inline const std::multiset<std::string> kSelected{"live still", "live motion", "jpeg half", "raw half", "video", "plain"};

class PhotoArchiveWindowTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (rig.window) {
            rig.wait_idle();
            rig.close();
        }
    }

    void fill(int extra = 0, std::size_t extra_bytes = 0) { fill_library(rig.library, extra, extra_bytes); }

    // Sets the form as a person would and runs a preview to its end.
    void preview(QDate cutoff = QDate(2024, 1, 1), ArchiveMode mode = ArchiveMode::copy_only,
                 EditPolicy edits = EditPolicy::include_current_edits) {
        start_preview(cutoff, mode, edits);
        ASSERT_TRUE(rig.wait_idle());
    }

    void start_preview(QDate cutoff = QDate(2024, 1, 1), ArchiveMode mode = ArchiveMode::copy_only,
                       EditPolicy edits = EditPolicy::include_current_edits) {
        auto* form = rig.window->setup_form();
        form->cutoff()->setDate(cutoff);
        form->archive_mode()->setCurrentIndex(form->archive_mode()->findData(text(mode)));
        form->edit_policy()->setCurrentIndex(form->edit_policy()->findData(text(edits)));
        rig.set_destination(rig.dest.path());
        rig.window->preview_button()->click();
    }

    void start_archive(bool confirm = true) {
        rig.dialogs->confirm_answers.push_back(confirm);
        rig.window->start_button()->click();
        ASSERT_TRUE(rig.wait_idle());
    }

    // A library of 6 + `extra` files previewed in a new window, then its archive paused right after the first
    // file; the run is saved as a paused archive.
    void save_paused_archive(int extra = 40, std::size_t extra_bytes = 64 * 1024) {
        const WorkerGate first_file(QStringLiteral("archive_file"));
        fill(extra, extra_bytes);
        rig.environment.checkpoint = WorkerGate::all(first_file);
        rig.open();
        preview();
        rig.dialogs->confirm_answers = {true, true};
        rig.window->start_button()->click();
        ASSERT_TRUE(first_file.wait_held());
        rig.window->cancel_archive();
        ASSERT_TRUE(rig.wait_idle());
        ASSERT_TRUE(rig.saved_run());
        ASSERT_EQ(rig.saved_run()->status, ArchiveRunState::archive_canceled);
    }

    // An archive held after its first file until the window cancels it or the test opens the gate.
    void start_held_archive(const WorkerGate& first_file) {
        fill(40, 64 * 1024);
        rig.environment.checkpoint = WorkerGate::all(first_file);
        rig.open();
        preview();
        rig.dialogs->confirm_answers = {true};
        rig.window->start_button()->click();
        ASSERT_TRUE(first_file.wait_held());
    }

    QString last_message_title() const {
        return rig.dialogs->messages.empty() ? QString() : rig.dialogs->messages.back().title;
    }
    QString last_message_summary() const {
        return rig.dialogs->messages.empty() ? QString() : rig.dialogs->messages.back().summary;
    }

    WindowRig rig;
};

} // namespace quillmere::photo_archive::testing
