/*
 * Runs work on a background thread, alone or behind the modal busy dialog, and checks that it ends
 * as succeeded, failed or canceled. The order of events is fixed by a Gate instead of sleeps: the
 * worker reports that it is waiting, a polling timer on the GUI thread sees this, acts on the
 * dialog and opens the gate. Since run_busy_task returns only when the task has ended, whatever a
 * test does to the dialog is arranged beforehand through on_next_dialog. The dialog tests mostly
 * export a real issue bundle into a temporary data folder.
 */
#include "shell/ui/busy_task_dialog.h"

#include "shell/observability/observability_session.h"
#include "shell/ui/dialog_test_helpers.h"
#include "support/temp_env.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace quillmere::shell {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::TempDataHome;
using testing::on_next_dialog;

// Holds a worker until the GUI thread lets it go; `reached` says the worker is waiting.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        // Set while the mutex is held, so a thread that sees it and calls open() has to wait until
        // wait_ has released the mutex, and the wake-up cannot be lost.
        reached = true;
        // The predicate also covers a gate opened before anyone waits. The gate never closes
        // again, so later waits return at once.
        wake_.wait(lock, [this] { return open_; });
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        wake_.notify_all();
    }
    // Atomic because the GUI thread polls it without taking the mutex.
    std::atomic<bool> reached{false};

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool open_ = false;
};

// Calls `act` on the GUI thread once the predicate holds (the dialog's own event loop runs meanwhile).
void when(QObject* context, std::function<bool()> predicate, std::function<void()> act) {
    // The context owns the timer, so if it is destroyed first the polling ends and the action
    // never runs.
    auto* timer = new QTimer(context);
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, context, [timer, predicate = std::move(predicate), act = std::move(act)] {
        if (!predicate()) return;
        // Stopped before the action, so an event loop started inside it cannot fire the timer a
        // second time. The timer is still emitting its signal here, hence deleteLater instead of a
        // direct delete.
        timer->stop();
        timer->deleteLater();
        act();
    });
    timer->start();
}

// ---- the task's one outcome ----

struct OutcomeCase {
    const char* name;
    bool cancel_first;
    bool throws;
    TaskEnd end;
};

// A cancel request alone does not settle the outcome. A body that returns normally has succeeded
// even after a cancel, while an exception thrown after one counts as canceled, whatever its type.
TEST(BackgroundTask, EndsInTheOutcomeOfWhatItsBodyDid) {
    for (const OutcomeCase& c : {OutcomeCase{"returns", false, false, TaskEnd::succeeded},
                                 OutcomeCase{"throws", false, true, TaskEnd::failed},
                                 OutcomeCase{"throws after a cancel", true, true, TaskEnd::canceled},
                                 OutcomeCase{"finishes despite a cancel", true, false, TaskEnd::succeeded}}) {
        Gate gate;
        BackgroundTask task([&](const ShouldCancel&) {
            gate.wait();
            if (c.throws) throw std::runtime_error("disk full");
        });
        task.start();
        // Waits until the body is running, so the cancel below reaches a task at work and not one
        // that has yet to start.
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.reached.load(); })) << c.name;
        if (c.cancel_first) task.cancel();
        gate.open();
        ASSERT_TRUE(task.wait(30000)) << c.name;
        ASSERT_TRUE(task.outcome().has_value()) << c.name;
        EXPECT_EQ(task.outcome()->end, c.end) << c.name;
        // The exception is kept for a failure only; the one thrown after a cancel does not appear
        // in the outcome.
        EXPECT_EQ(static_cast<bool>(task.outcome()->error), c.end == TaskEnd::failed) << c.name;
    }
}

// ---- an issue bundle exported through the busy dialog ----

class BusyExportTest : public ::testing::Test {
protected:
    BusyExportTest() {
        owner_->resize(400, 300);
        owner_->show();
        // Puts a private path into the log, so that the export has something to leave out of the
        // bundle.
        std::ofstream(session_.app_log_file(), std::ios::app) << "copied /home/ann/taxes.pdf\n";
    }

    fs::path reports() const { return session_.reports_dir(); }
    // The folder name begins with the time from the session's fixed clock, which is why it can be
    // written out here.
    fs::path bundle() const { return reports() / "20250101T120000Z-issue-bundle"; }
    // Lists everything in the reports folder, so a temporary folder left behind by an export would
    // show up too.
    std::vector<std::string> reports_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(reports())) names.push_back(entry.path().filename().string());
        return names;
    }

    static observability::IssueBundleContext context() {
        return {.workflow = QStringLiteral("folder_sync"),
                .sync_mode = QStringLiteral("mirror"),
                .backend = QStringLiteral("builtin"),
                .failure = {.error_code = QStringLiteral("sync_copy_failed")},
                .failure_id = QStringLiteral("a1b2c3d4e5f6")};
    }
    static BusyTaskOptions options() {
        return {.window_title = QStringLiteral("Report Issue"), .title = QStringLiteral("Exporting the issue bundle")};
    }

    // Must stay above the session, which takes its folder from it while being built and is
    // destroyed before it.
    TempDataHome home_;
    observability::ObservabilitySession session_{
        home_.data_dir() / "observability",
        {.clock = [] { return base::UtcTime(std::chrono::seconds(1735732800)); }}};  // 2025-01-01T12:00:00Z
    // Held by pointer so that a test can destroy the window while a task is running.
    std::unique_ptr<QWidget> owner_ = std::make_unique<QWidget>();
};

TEST_F(BusyExportTest, TheWindowWaitsBehindTheDialogWhileTheEventLoopAnswers) {
    Gate gate;
    QDialog* shown = nullptr;
    bool modal_while_held = false;
    int ticks_while_held = 0;
    // The tick counter stands after the && and so moves only while the worker is held. The fifth
    // tick opens the gate, which proves that the event loop ran during the export.
    on_next_dialog([&](QDialog* dialog) {
        shown = dialog;
        // The worker is held inside the export: the GUI thread still runs timers, and the dialog keeps the
        // window from taking input.
        when(dialog, [&] { return gate.reached.load() && ++ticks_while_held >= 5; }, [&] {
            modal_while_held = QApplication::activeModalWidget() == shown && shown->isVisible();
            gate.open();
        });
    });
    const TaskOutcome outcome = run_busy_task(owner_.get(), options(), [&](const ShouldCancel& should_cancel) {
        gate.wait();
        session_.export_issue_bundle(context(), should_cancel);
    });

    ASSERT_EQ(outcome.end, TaskEnd::succeeded);
    EXPECT_GE(ticks_while_held, 5);
    EXPECT_TRUE(modal_while_held);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the dialog is gone once the outcome is in";
    EXPECT_EQ(quillmere::testing::read_file(bundle() / "app.log").find("taxes.pdf"), std::string::npos);
    // The finished bundle is the only entry, so the export's temporary folder is gone.
    EXPECT_EQ(reports_entries(), std::vector<std::string>{bundle().filename().string()});
}

TEST_F(BusyExportTest, ADestinationThatCannotBeWrittenFailsWithItsReason) {
    // A plain file takes the place of the reports folder, so no bundle folder can be created
    // beneath it.
    fs::remove_all(reports());
    std::ofstream(reports()) << "a file where the reports folder belongs";
    const TaskOutcome outcome = run_busy_task(owner_.get(), options(), [&](const ShouldCancel& should_cancel) {
        session_.export_issue_bundle(context(), should_cancel);
    });

    ASSERT_EQ(outcome.end, TaskEnd::failed);
    // Rethrowing is the way to look inside a stored exception. The file system's error type is
    // caught before its base class, so any other exception lands in the second handler and fails
    // the test.
    try {
        std::rethrow_exception(outcome.error);
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::not_a_directory) << error.what();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not the file system's error: " << error.what();
    }
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(quillmere::testing::read_file(reports()), "a file where the reports folder belongs");
}

enum class CancelWay { button, escape, close_request };

TEST_F(BusyExportTest, CancellingStopsTheExportAndLeavesNoPartOfTheBundle) {
    for (const CancelWay way : {CancelWay::button, CancelWay::escape, CancelWay::close_request}) {
        Gate gate;
        bool stays_open = false;
        QString detail;
        bool cancel_enabled = true;
        on_next_dialog([&](QDialog* dialog) {
            // The dialog pointer is captured by value because the action runs after the outer
            // callback has returned and its parameter is gone.
            when(dialog, [&] { return gate.reached.load(); }, [&, dialog] {
                auto* busy = qobject_cast<BusyTaskDialog*>(dialog);
                if (busy == nullptr) {
                    ADD_FAILURE() << "not the busy dialog";
                    // The gate is opened on this path too; otherwise the worker would wait forever
                    // and run_busy_task would never return.
                    gate.open();
                    return;
                }
                switch (way) {
                case CancelWay::button: busy->cancel_button()->click(); break;
                case CancelWay::escape: QTest::keyClick(busy, Qt::Key_Escape); break;
                case CancelWay::close_request: busy->close(); break;
                }
                // A cancel only asks: the dialog stays until the task has ended.
                stays_open = busy->isVisible();
                // The label and the button are read before the gate opens, while the held worker
                // keeps the task, and with it the dialog, from ending.
                detail = busy->detail_label()->text();
                cancel_enabled = busy->cancel_button()->isEnabled();
                gate.open();
            });
        });
        int checks = 0;
        const TaskOutcome outcome = run_busy_task(owner_.get(), options(), [&](const ShouldCancel& should_cancel) {
            // Held at the second check, when the bundle's temporary folder already exists.
            session_.export_issue_bundle(context(), [&] {
                // The first check passes straight through. The second waits for the gate, and by
                // then the cancel has been made, so should_cancel returns true and the export has
                // to clean up after itself.
                if (++checks == 2) gate.wait();
                return should_cancel();
            });
        });

        const int index = static_cast<int>(way);
        EXPECT_EQ(outcome.end, TaskEnd::canceled) << index;
        EXPECT_TRUE(stays_open) << index;
        EXPECT_EQ(detail, QStringLiteral("Canceling...")) << index;
        EXPECT_FALSE(cancel_enabled) << index;
        EXPECT_TRUE(reports_entries().empty()) << index;
    }
}

TEST_F(BusyExportTest, AnOwnerThatGoesAwayStopsTheTaskAndWaitsForIt) {
    Gate gate;
    std::atomic<bool> body_ended{false};
    on_next_dialog([&](QDialog* dialog) {
        when(dialog, [&] { return gate.reached.load(); }, [&] {
            // The gate is opened first so that the body reaches its loop, which ends only when
            // destroying the owner turns into a cancel.
            gate.open();
            // Outside this timer, which is the dialog's child: the owner takes the dialog with it.
            QTimer::singleShot(0, qApp, [&] { owner_.reset(); });
        });
    });
    const TaskOutcome outcome = run_busy_task(owner_.get(), options(), [&](const ShouldCancel& should_cancel) {
        gate.wait();
        while (!should_cancel()) std::this_thread::yield();
        body_ended = true;
        // Thrown after the cancel, so it counts as canceled and not as a failure.
        throw observability::IssueBundleCancelled("stopped");
    });
    EXPECT_EQ(outcome.end, TaskEnd::canceled);
    EXPECT_TRUE(body_ended) << "the runner returns only after the body has ended";
}

} // namespace
} // namespace quillmere::shell
