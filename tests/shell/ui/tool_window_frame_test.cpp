/*
 * Builds a tool window inside the test program and checks what it does when it is left, closed,
 * caught by a system sleep, refused a sleep lease or faced with a busy store. FrameTest carries
 * the shared path: a test adjusts options_ or dialogs_ first, then make() builds and shows the
 * window from them, and start() puts a gated worker into it that runs until it is released or
 * honours a cancel. The clock, dialogs, link opener, quit and process end are injected and leave
 * their traces in fixture members, which the assertions read. Work ends on other threads, so tests
 * reach later states by running the event loop in wait_until() rather than by sleeping. Some marks
 * live on the application object and outlast a window, so the teardowns clear them.
 */
#include "shell/ui/tool_window_frame.h"

#include "base/error.h"
#include "base/paths.h"
#include "base/sqlite.h"
#include "shell/core/app_metadata.h"
#include "shell/core/support_prompt_store.h"
#include "shell/ui/activity_log.h"
#include "shell/ui/frame_test_window.h"
#include "shell/ui/platform_texts.h"
#include "shell/ui/status_widgets.h"
#include "support/fake_programs.h"
#include "support/frame_fakes.h"
#include "support/temp_env.h"

#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace quillmere::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::GateWorker;
using testing::ScriptedDialogs;
using testing::TestToolWindow;
using testing::ToolKind;
using ::testing::HasSubstr;

using FakeOpener = ::quillmere::testing::RecordingOpener;

// What reached the top-level logging through the shell's exception handler.
class CapturedReports {
public:
    // The handler captures this object and may be called from a worker's thread, hence the lock
    // around the list. The handler is shared by the whole program, so two of these objects must
    // not overlap: the end of one would silence the other.
    CapturedReports() {
        set_worker_exception_handler([this](std::exception_ptr error) {
            std::lock_guard lock(mutex_);
            texts_.push_back(format_traceback(error));
        });
    }
    // Uninstalls the handler before the list and the mutex are destroyed, so a late report cannot
    // reach a dead object. It installs an empty handler and does not bring back an earlier one.
    ~CapturedReports() { set_worker_exception_handler({}); }
    // Returns a copy made under the lock, so a caller can look through the texts while another
    // thread is still reporting.
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

// Runs the Qt event loop while it polls, so queued signals, timers and deferred deletions are
// delivered during the wait. It returns false when the time is up, which is why callers wrap it in
// an assertion. The 30 seconds are only a ceiling: a condition that holds returns as soon as it is
// seen.
bool wait_until(const std::function<bool()>& predicate, int timeout_ms = 30000) {
    return QTest::qWaitFor(predicate, timeout_ms);
}

// Reads the state letter from the process's stat entry; a missing entry means the process is gone.
// A zombie counts as ended too, because a killed child keeps its entry until its parent collects
// it.
bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // last one is searched for. In "412 (sleep) S 1" it is at index 10, and the state letter S is
    // two further on, at index 12.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No real lease program: tests that need one put a fake first on PATH.
        programs_.isolate_path();
    }
    // A test may stop at a failed assertion with work still running. Workers that still exist are
    // released, including those that ignore a cancel, and the window is destroyed only once it
    // reports no running worker or the wait runs out. The worker_gone() check comes first because
    // started_ keeps raw pointers that may belong to deleted workers.
    void TearDown() override {
        if (window_) {
            for (GateWorker* worker : started_) {
                if (!worker_gone(worker)) worker->release = true;
            }
            wait_until([this] { return !window_ || !window_->worker_running(); });
            window_.reset();
        }
        // This mark sits on the application object, which outlives the window. Left set, it would
        // make the next test begin with a hard close already pending.
        if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->setProperty(HARD_CLOSE_PENDING_PROPERTY, false);
    }

    // The options are handed over when the window is constructed, so a test must set them, and
    // replace dialogs_ if it needs to, before calling this. Without a session the window gets a
    // null pointer, and without a home callback it has no Back button. The adjust function may
    // alter the policy but runs before the new window exists, so only callbacks it stores for
    // later may use window_.
    TestToolWindow& make(ToolKind kind, bool with_session = true, bool with_home = true,
                         std::function<void(ToolWindowPolicy&)> adjust = {}) {
        ToolWindowPolicy policy = testing::policy_of(kind);
        if (adjust) adjust(policy);
        ToolWindowArgs args{.observability = with_session ? &session_ : nullptr};
        if (with_home) args.on_return_home = [this] { ++home_calls_; };
        options_.dialogs = dialogs_;
        options_.desktop_opener = opener_;
        // The window reads now_ through this function, so adding to now_ makes time jump without
        // waiting.
        options_.monotonic_seconds = [this] { return now_; };
        // The default database lies in this test's own data home. A path that is already set is
        // kept, also from an earlier make() in the same test, so a test that wants another store
        // for its second window has to assign it.
        if (!options_.support_prompt_db) options_.support_prompt_db = data_home_.data_dir() / "state.db";
        // A short check, unless the test chose its own (a test that holds the check open for as long as it needs).
        if (options_.sleep_inhibitor.launch_check == SLEEP_INHIBITOR_LAUNCH_CHECK) options_.sleep_inhibitor.launch_check = 100ms;
        // Quitting and ending the process are only recorded, so a hard close can run to its last
        // step without taking the test program with it.
        options_.quit_application = [this] { ++quit_calls_; };
        options_.end_process = [this](int status) { end_statuses_.push_back(status); };
        // The new window is constructed before the former one is destroyed. A reference returned
        // by an earlier make() is therefore dangling once this line is done, and window_ and the
        // helpers that use it speak of the new window.
        window_.reset(new TestToolWindow(args, std::move(policy), options_));
        window_->show();
        return *window_;
    }
    // Starts the work through the window itself, so the lease and the watchdog begin with it. The
    // worker is remembered twice: as a raw pointer for the teardown and as a QPointer, which turns
    // null when the object is deleted. With honours_cancel false the worker goes on running after
    // a cancel request.
    GateWorker* start(const WorkerRole& role, bool honours_cancel = true) {
        GateWorker* worker = window_->start(role, honours_cancel);
        started_.push_back(worker);
        workers_.emplace_back(worker);
        return worker;
    }
    // Compares addresses only and never follows the given pointer, so it may be called with a
    // worker that is already deleted. Ask about one worker before starting the next, because a new
    // object may be placed at the old address.
    bool worker_gone(GateWorker* worker) const {
        for (const QPointer<GateWorker>& pointer : workers_) {
            if (pointer.data() == worker) return false;
        }
        return true;
    }
    QStringList event_names() const {
        QStringList names;
        for (const auto& event : session_.current_session_events()) {
            names.append(QString::fromStdString(event.at("event_name").get<std::string>()));
        }
        return names;
    }
    // Searches the whole menu tree of the current window for an exact text and returns null when
    // nothing matches. Callers use the result directly, so the text has to be the full label.
    QAction* menu_action(const QString& text) const {
        for (QAction* action : window_->menuBar()->findChildren<QAction*>()) {
            if (action->text() == text) return action;
        }
        return nullptr;
    }
    QString status_text() const { return window_->statusBar()->currentMessage(); }
    // Compares the complete style sheet, so the line counts as red only when exactly the error
    // style is set.
    bool status_red() const { return window_->statusBar()->styleSheet() == QLatin1StringView(STATUS_ERROR_STYLE); }

    quillmere::testing::FakePrograms programs_;
    quillmere::testing::TempDataHome data_home_;
    // Built from data_home_, so it has to stay declared after it: members are initialized in the
    // order of declaration.
    observability::ObservabilitySession session_{data_home_.data_dir() / "observability"};
    std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<FakeOpener> opener_ = std::make_shared<FakeOpener>();
    ToolWindowFrameOptions options_;
    double now_ = 100.0;
    int home_calls_ = 0;
    int quit_calls_ = 0;
    std::vector<int> end_statuses_;
    std::vector<GateWorker*> started_;
    std::vector<QPointer<GateWorker>> workers_;
    // Declared last so that it is destroyed first, while the session, the dialogs and the counters
    // that its callbacks refer to still exist.
    std::unique_ptr<TestToolWindow> window_;
};

// ---- leaving: Back to Home and closing, with and without work, for each close rule ----

enum class Leave { back_to_home, close };

// The defaults describe an idle window with an untouched form where Back to Home is clicked,
// nothing is asked and the window stays; a row states only what differs. Designated initializers
// must follow the order of the fields, so moving a field means reordering the rows that name it.
struct LeaveCase {
    // Becomes the last part of the test's name, so it must be unique within its table and made of
    // letters and digits.
    const char* name;
    ToolKind kind;
    std::optional<WorkerRole> running{};
    bool form_changed = false;
    Leave action = Leave::back_to_home;
    std::optional<bool> answer{};  // none: no question may be asked
    const char* asked_suffix = "";  // the end of the question's summary
    bool cancels = false;           // the running work is asked to stop
    const char* status = "";
    bool status_red = false;
    bool leaves = false;            // the window closes (once the work has ended)
    int home_calls = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

class LeaveTest : public FrameTest, public ::testing::WithParamInterface<LeaveCase> {};

// Leaves the window in one of two ways and checks two moments: right after the click, when the
// question has been answered from the script and the status is set, and again after the work has
// ended. A decline and a consent that has to wait look alike at the first moment except for the
// status, so the visibility at the end tells them apart.
TEST_P(LeaveTest, LeavesOrStaysAsThePolicySays) {
    const LeaveCase& c = GetParam();
    TestToolWindow& window = make(c.kind);
    window.form_changed = c.form_changed;
    GateWorker* worker = c.running ? start(*c.running) : nullptr;
    if (c.answer) dialogs_->confirm_answers.push_back(*c.answer);

    if (c.action == Leave::back_to_home) {
        ASSERT_NE(window.back_button(), nullptr);
        window.back_button()->click();
    } else {
        window.close();
    }

    // The scripted answer comes back during the click, so the count is final here. It is an
    // assertion that stops the test because the next step reads the first entry.
    ASSERT_EQ(dialogs_->confirmations.size(), c.answer ? 1u : 0u);
    if (c.answer) {
        EXPECT_THAT(dialogs_->confirmations[0].summary.toStdString(), ::testing::EndsWith(c.asked_suffix));
    }
    if (worker != nullptr) {
        // Copied now because the flag is read after the worker has been deleted.
        const auto saw_cancel = worker->saw_cancel;
        EXPECT_EQ(status_text(), QString::fromUtf8(c.status));
        EXPECT_EQ(status_red(), c.status_red);
        // Work that leaving does not cancel runs to its end; the window waits for it.
        if (!c.cancels) {
            // A worker that was not cancelled stays behind its gate, so the window must still be
            // up before the release. A cancelled one ends by itself and is not released, so
            // waiting for it also shows that the request reached it.
            EXPECT_TRUE(window.isVisible());
            worker->release = true;
        }
        ASSERT_TRUE(wait_until([&] { return worker_gone(worker); }));
        EXPECT_EQ(saw_cancel->load(), c.cancels);
        // Runs what is still queued behind the worker's deletion, so a close that follows the end
        // of the work has happened before the checks, and a window that closes wrongly after a
        // decline is caught as well.
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(window.isVisible(), !c.leaves);
    EXPECT_EQ(home_calls_, c.home_calls);
    // Nothing asks twice: the completed leave goes through the close guard without a question.
    EXPECT_EQ(dialogs_->confirmations.size(), c.answer ? 1u : 0u);
}

// The three tools follow different rules. Folder sync asks about a changed form on Back but not on
// close. The duplicate finder cancels a scan but waits for a cleanup: in the confirmed cleanup
// close nothing is cancelled, the window stays until the release, then closes with no home call.
// The photo archive asks on Back and cancels without asking on close. A confirmed close of a
// running sync leads to the hard close and has its own test.
INSTANTIATE_TEST_SUITE_P(
    CloseRules, LeaveTest,
    ::testing::Values(
        LeaveCase{.name = "SyncIdleUntouchedGoesHomeWithoutAsking",
                  .kind = ToolKind::folder_sync,
                  .leaves = true,
                  .home_calls = 1},
        LeaveCase{.name = "SyncIdleChangedFormAsksFirst",
                  .kind = ToolKind::folder_sync,
                  .form_changed = true,
                  .answer = false,
                  .asked_suffix = "may not be saved."},
        LeaveCase{.name = "SyncPreviewBackConfirmedCancelsThenGoesHome",
                  .kind = ToolKind::folder_sync,
                  .running = testing::preview_role(),
                  .answer = true,
                  .asked_suffix = " The current preview will be canceled.",
                  .cancels = true,
                  .status = "Return to home requested. Waiting for the current step to stop.",
                  .status_red = true,
                  .leaves = true,
                  .home_calls = 1},
        LeaveCase{.name = "SyncPreviewBackDeclinedChangesNothing",
                  .kind = ToolKind::folder_sync,
                  .running = testing::preview_role(),
                  .answer = false,
                  .asked_suffix = " The current preview will be canceled."},
        LeaveCase{.name = "SyncPreviewCloseDeclinedKeepsRunning",
                  .kind = ToolKind::folder_sync,
                  .running = testing::preview_role(),
                  .action = Leave::close,
                  .answer = false,
                  .asked_suffix = "Do you want to stop it and close the app?",
                  .status = "Close canceled; operation is still running.",
                  .status_red = true},
        LeaveCase{.name = "SyncIdleCloseCloses",
                  .kind = ToolKind::folder_sync,
                  .form_changed = true,
                  .action = Leave::close,
                  .leaves = true},
        LeaveCase{.name = "FinderScanBackConfirmedCancelsThenGoesHome",
                  .kind = ToolKind::duplicate_finder,
                  .running = testing::scan_role(),
                  .answer = true,
                  .asked_suffix = " The current scan will be canceled.",
                  .cancels = true,
                  .status = "Canceling scan before returning to the home screen.",
                  .status_red = true,
                  .leaves = true,
                  .home_calls = 1},
        LeaveCase{.name = "FinderCleanupBackWaitsForItsEnd",
                  .kind = ToolKind::duplicate_finder,
                  .running = testing::cleanup_role(),
                  .answer = true,
                  .asked_suffix = " The current cleanup will keep running until it finishes.",
                  .status = "Waiting for cleanup to finish before returning to the home screen.",
                  .status_red = true,
                  .leaves = true,
                  .home_calls = 1},
        LeaveCase{.name = "FinderScanCloseDeclinedKeepsRunning",
                  .kind = ToolKind::duplicate_finder,
                  .running = testing::scan_role(),
                  .action = Leave::close,
                  .answer = false,
                  .asked_suffix = " The current scan will be canceled.",
                  .status = "Close canceled; an operation is still running.",
                  .status_red = true},
        LeaveCase{.name = "FinderScanCloseConfirmedCancelsThenCloses",
                  .kind = ToolKind::duplicate_finder,
                  .running = testing::scan_role(),
                  .action = Leave::close,
                  .answer = true,
                  .asked_suffix = " The current scan will be canceled.",
                  .cancels = true,
                  .status = "Canceling scan before closing the app.",
                  .status_red = true,
                  .leaves = true},
        LeaveCase{.name = "FinderCleanupCloseConfirmedWaitsForItsEnd",
                  .kind = ToolKind::duplicate_finder,
                  .running = testing::cleanup_role(),
                  .action = Leave::close,
                  .answer = true,
                  .asked_suffix = " The current cleanup will keep running until it finishes.",
                  .status = "Waiting for cleanup to finish before closing the app.",
                  .status_red = true,
                  .leaves = true},
        LeaveCase{.name = "ArchiveCloseCancelsWithoutAsking",
                  .kind = ToolKind::photo_archive,
                  .running = testing::archive_role(),
                  .action = Leave::close,
                  .cancels = true,
                  .status = "Canceling archive safely before closing…",
                  .leaves = true},
        LeaveCase{.name = "ArchiveBackConfirmedCancelsThenGoesHome",
                  .kind = ToolKind::photo_archive,
                  .running = testing::archive_role(),
                  .answer = true,
                  .asked_suffix = "You can resume later.",
                  .cancels = true,
                  .leaves = true,
                  .home_calls = 1},
        LeaveCase{.name = "ArchiveIdleBackGoesHome", .kind = ToolKind::photo_archive, .leaves = true, .home_calls = 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Back to Home when the tool asks its own question first ----

enum class ToolAnswer { declines, cancels, agrees_after_the_work_ended };

struct ToolQuestionCase {
    const char* name;
    ToolAnswer answer;
    bool leaves;
};

void PrintTo(const ToolQuestionCase& c, std::ostream* os) { *os << c.name; }

class ToolQuestionTest : public FrameTest, public ::testing::WithParamInterface<ToolQuestionCase> {};

// The window's own confirmation is answered yes in all three cases, so the outcome depends on what
// the tool's hook returns. The hook captures the worker variable by reference before it is set,
// which works because it is first called by the click, after start().
TEST_P(ToolQuestionTest, OnlyTheToolsConsentSendsTheWindowHome) {
    const ToolQuestionCase& c = GetParam();
    GateWorker* worker = nullptr;
    int asked = 0;
    TestToolWindow& window = make(ToolKind::photo_archive);
    window.on_cancel_for_return_home = [&] {
        ++asked;
        switch (c.answer) {
        case ToolAnswer::declines:
            return false;
        case ToolAnswer::cancels:
            window_->cancel_workers();
            return true;
        // The work ends while the hook is still running, inside a nested event loop. No later end
        // of work will arrive to complete the leave, so the window has to go home as soon as the
        // hook returns true.
        case ToolAnswer::agrees_after_the_work_ended:
            worker->release = true;
            wait_until([&] { return worker_gone(worker); });
            return true;
        }
        return false;
    };
    worker = start(testing::archive_role());
    dialogs_->confirm_answers.push_back(true);

    window.back_button()->click();
    EXPECT_EQ(asked, 1);
    // Declined work runs on to its own end; the window must still be there after it.
    if (!worker_gone(worker)) worker->release = true;
    ASSERT_TRUE(wait_until([&] { return worker_gone(worker); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.isVisible(), !c.leaves);
    EXPECT_EQ(home_calls_, c.leaves ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ToolQuestionTest,
    ::testing::Values(ToolQuestionCase{"DeclinedKeepsTheWindowAfterTheWorkEnds", ToolAnswer::declines, false},
                      ToolQuestionCase{"AcceptedGoesHomeOnceTheWorkStopped", ToolAnswer::cancels, true},
                      ToolQuestionCase{"AcceptedAfterTheWorkEndedGoesHomeAtOnce", ToolAnswer::agrees_after_the_work_ended,
                                       true}),
    [](const auto& info) { return std::string(info.param.name); });

// The third argument of make() withholds the home callback. Going home then has no destination,
// and the same call simply closes the window.
TEST_F(FrameTest, NoHomeCallbackMeansNoBackButtonAndLeavingIsClosing) {
    TestToolWindow& window = make(ToolKind::duplicate_finder, true, false);
    EXPECT_EQ(window.back_button(), nullptr);
    EXPECT_FALSE(window.has_home_navigation());
    window.return_home_now();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(FrameTest, WorkEndingWhileTheCloseQuestionIsOpenStillCloses) {
    // The question runs its own event loop; the cleanup ends and its thread's end arrives there.
    struct EndingDialogs : ScriptedDialogs {
        // The worker can be deleted during the wait below. The pointer then turns null, which
        // counts as finished.
        QPointer<GateWorker> worker;
        // Releases the work, waits for its thread to finish and runs the queued events, and only
        // then gives the scripted yes. When the answer reaches the window, the end it would
        // normally wait for has already been handled.
        bool confirm(QWidget* owner, const ConfirmationDialogOptions& options) override {
            worker->release = true;
            wait_until([this] { return !worker || worker->isFinished(); });
            QCoreApplication::processEvents();
            return ScriptedDialogs::confirm(owner, options);
        }
    };
    auto ending = std::make_shared<EndingDialogs>();
    ending->confirm_answers.push_back(true);
    // Has to be in place before make(), which passes dialogs_ on to the window.
    dialogs_ = ending;
    TestToolWindow& window = make(ToolKind::duplicate_finder);
    ending->worker = start(testing::cleanup_role());

    window.close();
    ASSERT_TRUE(wait_until([&] { return !window.isVisible(); }));
    // The end of the work was handled exactly once, although it arrived inside the question's
    // event loop.
    EXPECT_EQ(window.finished_workers, 1);
}

// The hook throws during the very handling of the work's end that a confirmed close is waiting
// for. The exception must be reported once and must not stop the close from being completed.
TEST_F(FrameTest, AFailingWorkerFinishedHookStillCompletesAWaitingClose) {
    CapturedReports reports;
    TestToolWindow& window = make(ToolKind::duplicate_finder);
    window.on_worker_finished = [] { throw std::runtime_error("tool hook broke"); };
    GateWorker* worker = start(testing::scan_role());
    dialogs_->confirm_answers.push_back(true);
    window.close();
    ASSERT_TRUE(wait_until([&] { return worker_gone(worker); }));
    ASSERT_TRUE(wait_until([&] { return !window.isVisible(); }));
    ASSERT_EQ(reports.texts().size(), 1u);
    EXPECT_THAT(reports.texts()[0], HasSubstr("tool hook broke"));
}

// ---- the hard close ----

TEST_F(FrameTest, HardCloseSettlesTheRunStopsTheLeaseQuitsAndEndsTheProcessAfterTheDelay) {
    // The fake turns into a long sleep, so the lease stays held until the window itself gives it
    // up.
    programs_.add("systemd-inhibit", "exec /bin/sleep 1000");
    std::vector<std::string> order;
    options_.hard_close_exit_delay = 100ms;
    TestToolWindow& window = make(ToolKind::folder_sync, true, true, [&](ToolWindowPolicy& policy) {
        // Notes whether the lease is still held at the moment the run is settled. A single entry
        // reading "run closed, lease held" therefore proves two things: the callback ran once, and
        // it ran before the lease was released.
        policy.before_hard_close = [&] { order.push_back(window_->holds_sleep_lease() ? "run closed, lease held" : "run closed"); };
    });
    // This worker ignores the cancel, so a normal close would wait for ever and only the delayed
    // end of the process can finish the job.
    GateWorker* never_stops = start(testing::preview_role(), false);
    ASSERT_TRUE(window.holds_sleep_lease());
    dialogs_->confirm_answers.push_back(true);

    window.close();
    // All of this holds as soon as close() returns: the cancel is requested, the run is settled,
    // the lease is given up and the window is still shown. Quitting and ending the process are
    // waited for further down.
    EXPECT_TRUE(never_stops->should_cancel());
    EXPECT_EQ(status_text(), QStringLiteral("Close requested. Waiting for the current step to stop."));
    EXPECT_EQ(order, std::vector<std::string>{"run closed, lease held"});
    EXPECT_FALSE(window.holds_sleep_lease());
    EXPECT_TRUE(window.isVisible());

    // A second close while the hard close is pending asks nothing.
    window.close();
    EXPECT_EQ(dialogs_->confirmations.size(), 1u);
    ASSERT_TRUE(wait_until([&] { return quit_calls_ == 1; }));
    ASSERT_TRUE(wait_until([&] { return !end_statuses_.empty(); }));
    EXPECT_EQ(end_statuses_, std::vector<int>{0});
    // Another window asking again schedules nothing more: a marker set after the ask, for the same delay,
    // comes after anything the ask could have scheduled.
    window.request_hard_close();
    bool marker = false;
    QTimer::singleShot(options_.hard_close_exit_delay, QCoreApplication::instance(), [&] { marker = true; });
    ASSERT_TRUE(wait_until([&] { return marker; }));
    EXPECT_EQ(quit_calls_, 1);
    EXPECT_EQ(end_statuses_.size(), 1u);
}

// Runs the hard close in a separate program, because the fixture only records the end of a process
// and cannot show that a process and its lease child really go away.
TEST(FrameHardCloseProcess, TheApplicationEndsWithItsLeaseChildAndTheRunClosedFirst) {
    quillmere::testing::TempDir dir;
    const std::string pid_file = (dir.path() / "lease.pid").string();
    quillmere::testing::FakePrograms programs;
    // The shell writes its own process id and then replaces itself with sleep, which keeps that
    // id, so the file names the very process to watch. Sleep is given by its full path because
    // PATH is isolated.
    programs.add("systemd-inhibit", "echo $$ > '" + pid_file + "'\nexec /bin/sleep 1000");
    programs.isolate_path();

    QProcess probe;
    probe.setProgram(QStringLiteral(QM_BINARY_DIR "/tests/shell/ui/qm_frame_hard_close_probe"));
    probe.setArguments({QString::fromStdString((dir.path() / "run-closed").string())});
    // Taken after the fakes are set up, so the probe inherits the PATH on which they are found.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform needs no display, and the home and data folders point into the
    // temporary folder, so the probe leaves the user's own data alone.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), dir.qpath());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.qpath() + QStringLiteral("/data"));
    probe.setProcessEnvironment(env);
    probe.start();
    ASSERT_TRUE(probe.waitForStarted());
    ASSERT_TRUE(probe.waitForFinished(20000)) << "the worker never stops, so only the hard close can end the probe";

    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    // The probe left this text behind although its worker never stopped, so the run was settled
    // before the process ended.
    EXPECT_EQ(quillmere::testing::read_file(dir.path() / "run-closed"), "canceled\n");
    const std::string pid_text = quillmere::testing::read_file(pid_file);
    const pid_t lease_child = static_cast<pid_t>(std::stol(pid_text));
    // The probe's exit and its child's end are separate events, so the child is given time to
    // disappear.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !process_alive(lease_child); }, 30000));
}

// ---- a terminal signal: nobody is there to answer ----

struct TerminalQuitCase {
    const char* name;
    ToolKind kind;
    std::optional<WorkerRole> running;
};

void PrintTo(const TerminalQuitCase& c, std::ostream* os) { *os << c.name; }

class TerminalQuitTest : public FrameTest, public ::testing::WithParamInterface<TerminalQuitCase> {
protected:
    // The mark is kept on the application object and would otherwise make windows in later tests
    // close as if the system had asked for it.
    void TearDown() override {
        QCoreApplication::instance()->setProperty(TERMINAL_QUIT_PROPERTY, false);
        FrameTest::TearDown();
    }
};

// With a finished run the support prompt would be due, and with work running each close rule would ask or
// wait; once the system asks the program to end, the window asks nothing, and running work is cancelled
// and settled as in the hard close, which ends the process even when the work never stops.
TEST_P(TerminalQuitTest, TheWindowClosesWithoutAPromptOrAQuestion) {
    const TerminalQuitCase& c = GetParam();
    int settled = 0;
    options_.hard_close_exit_delay = 50ms;
    TestToolWindow& window = make(c.kind, true, true, [&](ToolWindowPolicy& policy) {
        policy.before_hard_close = [&] { ++settled; };
    });
    window.record_support_prompt_completion(QStringLiteral("scan_completed"));
    // The worker ignores cancellation, so the end recorded below cannot come from work that merely
    // stopped in time.
    GateWorker* worker = c.running ? start(*c.running, false) : nullptr;
    QCoreApplication::instance()->setProperty(TERMINAL_QUIT_PROPERTY, true);

    window.close();
    EXPECT_TRUE(dialogs_->confirmations.empty());
    EXPECT_EQ(dialogs_->support_prompts, 0);
    // An idle window closes at once and never enters the hard close, so the settling callback must
    // not have run.
    if (!worker) {
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(settled, 0);
        return;
    }
    EXPECT_TRUE(worker->should_cancel());
    EXPECT_EQ(settled, 1);
    ASSERT_TRUE(wait_until([&] { return quit_calls_ == 1; }));
    ASSERT_TRUE(wait_until([&] { return !end_statuses_.empty(); }));
    EXPECT_EQ(end_statuses_, std::vector<int>{0});
}

// The cleanup row matters most: an ordinary close lets that work run to its end, while here it is
// cancelled like the others.
INSTANTIATE_TEST_SUITE_P(
    Tools, TerminalQuitTest,
    ::testing::Values(TerminalQuitCase{"FolderSyncIdle", ToolKind::folder_sync, std::nullopt},
                      TerminalQuitCase{"DuplicateFinderIdle", ToolKind::duplicate_finder, std::nullopt},
                      TerminalQuitCase{"FolderSyncPreview", ToolKind::folder_sync, testing::preview_role()},
                      TerminalQuitCase{"DuplicateFinderScan", ToolKind::duplicate_finder, testing::scan_role()},
                      TerminalQuitCase{"DuplicateFinderCleanup", ToolKind::duplicate_finder, testing::cleanup_role()},
                      TerminalQuitCase{"PhotosArchive", ToolKind::photo_archive, testing::archive_role()}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the sleep watchdog ----

struct WatchdogCase {
    const char* name;
    ToolKind kind;
    WorkerRole role;
    // Seconds that the test's clock jumps between two consecutive checks.
    double gap;
    bool cancels;
    const char* status;
};

void PrintTo(const WatchdogCase& c, std::ostream* os) { *os << c.name; }

class WatchdogTest : public FrameTest, public ::testing::WithParamInterface<WatchdogCase> {};

// The boundary is inclusive and is measured from the previous check, not from the start of the
// work. The clock starts at 100 and the first check is at 101; a gap of 29.9 then gives 130.9.
// That is 30.9 seconds after the start but under thirty since the last check, so the work runs on,
// while 131.0 cancels it.
TEST_P(WatchdogTest, AGapOfThirtySecondsOrMoreStopsTheWork) {
    const WatchdogCase& c = GetParam();
    TestToolWindow& window = make(c.kind);
    GateWorker* worker = start(c.role);
    const auto saw_cancel = worker->saw_cancel;
    ASSERT_TRUE(window.watchdog_active());

    now_ += 1.0;
    window.check_operation_safeguards();
    now_ += c.gap;
    window.check_operation_safeguards();

    if (c.cancels) {
        // The worker notices the request on its own thread, so this has to be waited for.
        EXPECT_TRUE(wait_until([&] { return saw_cancel->load(); }));
    } else {
        EXPECT_FALSE(worker->should_cancel());
    }
    // A watchdog that has stopped the work switches itself off, even though the worker may still
    // be winding down.
    EXPECT_EQ(window.watchdog_active(), !c.cancels);
    EXPECT_EQ(status_text(), QString::fromUtf8(c.status));
    if (c.cancels) {
        ASSERT_TRUE(window.interrupted_message().has_value());
        // Taking the message also clears it, so the second call finds nothing and the interruption
        // is told only once.
        EXPECT_EQ(window.take_interrupted_message(), window.policy().interrupted_message);
        EXPECT_FALSE(window.take_interrupted_message().has_value());
    } else {
        EXPECT_FALSE(window.interrupted_message().has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, WatchdogTest,
    ::testing::Values(
        WatchdogCase{"JustUnderThirtyRunsOn", ToolKind::duplicate_finder, testing::scan_role(), 29.9, false, ""},
        WatchdogCase{"ExactlyThirtyCancels", ToolKind::duplicate_finder, testing::scan_role(), 30.0, true, ""},
        WatchdogCase{"AnHourCancels", ToolKind::duplicate_finder, testing::scan_role(), 3600.0, true, ""},
        WatchdogCase{"WorkThatLeavingSparesIsStoppedToo", ToolKind::duplicate_finder, testing::cleanup_role(), 30.0,
                     true, ""},
        WatchdogCase{"SyncCancelsWithARequestTheUserSees", ToolKind::folder_sync, testing::preview_role(), 30.0, true,
                     "Possible system sleep or resume detected; stopping the current operation for safety. Waiting "
                     "for the current step to stop."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameTest, WatchdogStopsItselfWithoutWorkAndANewOperationForgetsTheInterruption) {
    TestToolWindow& window = make(ToolKind::duplicate_finder);
    GateWorker* worker = start(testing::scan_role());
    // No check has run before this one, so the 45 seconds are measured from the start of the work.
    // Starting work must therefore set the time that the first check compares with.
    now_ += 45.0;
    window.check_operation_safeguards();
    ASSERT_TRUE(window.interrupted_message().has_value());
    ASSERT_TRUE(wait_until([&] { return worker_gone(worker); }));
    EXPECT_FALSE(window.watchdog_active());

    // Nobody took the message from the interrupted scan. Starting the next operation has to drop
    // it, or the new work would be reported as interrupted.
    GateWorker* next = start(testing::scan_role());
    EXPECT_FALSE(window.interrupted_message().has_value());
    EXPECT_TRUE(window.watchdog_active());
    next->release = true;
    ASSERT_TRUE(wait_until([&] { return worker_gone(next); }));
    EXPECT_FALSE(window.watchdog_active());
    EXPECT_FALSE(window.holds_sleep_lease());
}

// ---- the sleep lease and its banner ----

TEST_F(FrameTest, WithoutALeaseTheBannerSaysWhyAndTheWorkRunsAnyway) {
    TestToolWindow& window = make(ToolKind::folder_sync);
    GateWorker* worker = start(testing::preview_role());
    // The isolated PATH holds no lease program, so the launch fails. The banner is waited for
    // because the verdict need not be there when start() returns.
    ASSERT_TRUE(wait_until([&] { return !window.operation_warning()->isHidden(); }));
    EXPECT_EQ(window.operation_warning()->label()->text(),
              QStringLiteral("Sleep prevention is unavailable because systemd-inhibit was not found. Keep the computer "
                             "awake until Preview finishes. Closing the lid or explicitly putting the machine to sleep "
                             "can interrupt the job."));
    EXPECT_FALSE(worker->isFinished());
    worker->release = true;
    ASSERT_TRUE(wait_until([&] { return worker_gone(worker); }));
    EXPECT_TRUE(window.operation_warning()->isHidden());
}

// The lease counts as held as soon as the work starts, while its state stays empty until the
// launch check has passed; the short check set in make() keeps that wait brief.
TEST_F(FrameTest, AHeldLeaseHidesTheBannerAndItsChildEndsWithTheWork) {
    const std::string pid_file = (data_home_.home() / "lease.pid").string();
    programs_.add("systemd-inhibit", "echo $$ > '" + pid_file + "'\nexec /bin/sleep 1000");
    TestToolWindow& window = make(ToolKind::duplicate_finder);
    GateWorker* worker = start(testing::scan_role());
    ASSERT_TRUE(window.holds_sleep_lease());
    ASSERT_TRUE(wait_until([&] { return window.sleep_lease_state().has_value(); }));
    EXPECT_TRUE(window.sleep_lease_state()->active);
    EXPECT_TRUE(window.operation_warning()->isHidden());
    // The file can exist before its content is complete. The newline that echo writes last shows
    // that the whole number is there.
    ASSERT_TRUE(wait_until([&] { return quillmere::testing::read_file(pid_file).find('\n') != std::string::npos; }));
    const pid_t child = static_cast<pid_t>(std::stol(quillmere::testing::read_file(pid_file)));
    EXPECT_TRUE(process_alive(child));

    worker->release = true;
    ASSERT_TRUE(wait_until([&] { return worker_gone(worker); }));
    EXPECT_FALSE(window.holds_sleep_lease());
    EXPECT_TRUE(wait_until([&] { return !process_alive(child); })) << "the released lease stops its child";
}

// The launch check waits for the child on a thread of its own: the window answers meanwhile, and the banner
// comes when the check has failed.
TEST_F(FrameTest, TheLeaseCheckNeverHoldsTheWindowAndItsFailureShowsTheBanner) {
    const std::string go = (data_home_.home() / "end-now").string();
    // The fake stays alive until the file appears and then fails, so the test chooses the moment
    // at which the lease breaks.
    programs_.add("systemd-inhibit", "while [ ! -e '" + go + "' ]; do /bin/sleep 0.01; done\nexit 1");
    // Far longer than the test runs, so the check can only be decided by the child's exit. It also
    // differs from the default, so make() does not shorten it.
    options_.sleep_inhibitor.launch_check = std::chrono::minutes(10);
    TestToolWindow& window = make(ToolKind::folder_sync);
    GateWorker* worker = start(testing::preview_role());
    ASSERT_TRUE(window.holds_sleep_lease());

    bool answered = false;
    // A timer of zero fires only when the event loop gets its turn, so it would stay silent if
    // start() or the check blocked the window's thread.
    QTimer::singleShot(0, &window, [&] { answered = true; });
    ASSERT_TRUE(wait_until([&] { return answered; })) << "the event loop ran while the check waits";
    // Empty means undecided, which differs from a state that is present but inactive, as it is
    // after the failure below. The banner has to stay hidden until there is a verdict.
    EXPECT_FALSE(window.sleep_lease_state().has_value());
    EXPECT_TRUE(window.operation_warning()->isHidden());

    std::ofstream(go) << "";
    ASSERT_TRUE(wait_until([&] { return !window.operation_warning()->isHidden(); }));
    EXPECT_THAT(window.operation_warning()->label()->text().toStdString(),
                HasSubstr("Sleep prevention exited immediately after launch. Keep the computer awake until "));
    EXPECT_FALSE(window.sleep_lease_state()->active);
    worker->release = true;
    ASSERT_TRUE(wait_until([&] { return worker_gone(worker); }));
    EXPECT_TRUE(window.operation_warning()->isHidden());
}

// An operation that ends while its lease is still being checked stops the child and shows nothing later.
TEST_F(FrameTest, AnOperationThatEndsDuringTheCheckLeavesNoLeaseAndNoBanner) {
    const std::string pid_file = (data_home_.home() / "lease.pid").string();
    programs_.add("systemd-inhibit", "echo $$ > '" + pid_file + "'\nexec /bin/sleep 1000");
    // Keeps the check open for the whole test, so the operation is sure to end in the middle of
    // it.
    options_.sleep_inhibitor.launch_check = std::chrono::minutes(10);
    TestToolWindow& window = make(ToolKind::duplicate_finder);
    GateWorker* worker = start(testing::scan_role());
    // Waiting for the process id makes sure that the child is running before the work ends;
    // otherwise the test could pass without a child to stop.
    ASSERT_TRUE(wait_until([&] { return quillmere::testing::read_file(pid_file).find('\n') != std::string::npos; }));
    const pid_t child = static_cast<pid_t>(std::stol(quillmere::testing::read_file(pid_file)));

    worker->release = true;
    ASSERT_TRUE(wait_until([&] { return worker_gone(worker); }));
    EXPECT_FALSE(window.holds_sleep_lease());
    // The check ends when the child does, and its verdict belongs to no operation any more.
    ASSERT_TRUE(wait_until([&] { return !process_alive(child); }));
    // Gives a verdict that is already queued the chance to arrive, so the hidden banner means it
    // was ignored.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.operation_warning()->isHidden());
}

// ---- the support prompt ----

struct PromptCase {
    const char* name;
    // None means that the database holds no earlier prompt at all.
    std::optional<int> days_since_last_prompt;
    bool completion_pending;
    int prompts;
};

void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class SupportPromptTest : public FrameTest, public ::testing::WithParamInterface<PromptCase> {};

// The prompt appears only when a completion is pending and the last prompt lies far enough back.
// The window's clock is fixed to one date, so the distance in days does not depend on the day the
// tests run.
TEST_P(SupportPromptTest, LeavingShowsThePromptAtMostOnce) {
    const PromptCase& c = GetParam();
    base::UtcTime clock_now = base::UtcTime(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1});
    const auto db = data_home_.data_dir() / "state.db";
    if (c.days_since_last_prompt) {
        // Creates the history through the store itself: with a clock set back by the given days it
        // records a completion and consumes the decision. That leaves a prompt dated in the past
        // and no completion pending from it.
        SupportPromptStore earlier(db, [&] { return clock_now - std::chrono::days(*c.days_since_last_prompt); });
        earlier.record_completion(QStringLiteral("duplicate_finder"), QStringLiteral("scan_completed"));
        ASSERT_TRUE(earlier.consume_exit_decision(QStringLiteral("duplicate_finder")));
    }
    options_.support_prompt_clock = [&] { return clock_now; };
    TestToolWindow& window = make(ToolKind::duplicate_finder);
    if (c.completion_pending) window.record_support_prompt_completion(QStringLiteral("scan_completed"));

    // Back to Home consults the store twice: on the way home and in the close that follows.
    window.back_button()->click();
    EXPECT_EQ(dialogs_->support_prompts, c.prompts);
    EXPECT_EQ(home_calls_, 1);
    EXPECT_FALSE(window.isVisible());
}

// Eight days allow the prompt again and three do not, so the cooldown ends somewhere between them.
// The last row shows that a store without history does not prompt by itself.
INSTANTIATE_TEST_SUITE_P(
    Cooldown, SupportPromptTest,
    ::testing::Values(PromptCase{"NeverShownBefore", {}, true, 1}, PromptCase{"ShownEightDaysAgo", 8, true, 1},
                      PromptCase{"ShownThreeDaysAgo", 3, true, 0}, PromptCase{"NothingFinished", {}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The completion is a synced database write: it waits for a busy store on a thread of its own, never on the
// window, lands once the store is free, and a later completion replaces an earlier one as recorded.
TEST_F(FrameTest, ACompletionWaitsForABusyStoreOffTheWindowAndKeepsItsOrder) {
    // This is the path make() gives the window by default, so the test and the window share one
    // database.
    const auto db = data_home_.data_dir() / "state.db";
    const SupportPromptStore store(db);
    // The tables have to exist before the lock is taken, because creating them is a write and
    // would have to wait for it too.
    store.ensure_schema();
    auto writer = base::Database::open(db);
    writer.exec("BEGIN IMMEDIATE");  // another writer holds the database

    TestToolWindow& window = make(ToolKind::folder_sync);
    window.record_support_prompt_completion(QStringLiteral("preview_completed"));
    window.record_support_prompt_completion(QStringLiteral("sync_completed"));
    bool answered = false;
    QTimer::singleShot(0, &window, [&] { answered = true; });
    ASSERT_TRUE(wait_until([&] { return answered; })) << "the window answers while the store is busy";
    // Reading is still possible beside the open write transaction, so an empty result shows that
    // the completion has not landed yet.
    EXPECT_FALSE(store.pending_completion(QStringLiteral("folder_sync")).has_value());

    writer.exec("COMMIT");
    // Both writes run once the lock is gone, and the earlier key may be seen for a moment. The
    // test waits for the later one, which has to be the one that stays.
    ASSERT_TRUE(wait_until([&] {
        const auto pending = store.pending_completion(QStringLiteral("folder_sync"));
        return pending && pending->completion_key == QLatin1StringView("sync_completed");
    }));
}

TEST_F(FrameTest, SupportChoiceOpensTheSupportPageAndABrokenStoreNeverBlocksLeaving) {
    dialogs_->support_answer = QStringLiteral("support");
    TestToolWindow& window = make(ToolKind::duplicate_finder);
    window.record_support_prompt_completion(QStringLiteral("scan_completed"));
    window.close();
    EXPECT_EQ(dialogs_->support_prompts, 1);
    EXPECT_EQ(opener_->opened_texts(), QStringList{QString(APP_SUPPORT_URL)});
    EXPECT_EQ(window.activity_log()->entries().size(), 1);

    // A store whose database cannot be opened (its folder is a file).
    const auto blocker = data_home_.home() / "not-a-folder";
    std::ofstream(blocker) << "x";
    // Reset because both windows share the same scripted dialogs, and the count would still hold
    // the first window's prompt.
    dialogs_->support_prompts = 0;
    // Assigned explicitly because make() keeps the path left over from the first window.
    options_.support_prompt_db = blocker / "state.db";
    TestToolWindow& broken = make(ToolKind::duplicate_finder);
    const CapturedReports reports;
    broken.record_support_prompt_completion(QStringLiteral("scan_completed"));
    broken.back_button()->click();
    EXPECT_EQ(dialogs_->support_prompts, 0);
    // Leaving waited for the write, whose failure went to the logs.
    ASSERT_EQ(reports.texts().size(), 1u);
    EXPECT_THAT(reports.texts()[0], HasSubstr("not-a-folder"));
    // The first window was closed rather than sent home, so this single call belongs to the second
    // one.
    EXPECT_EQ(home_calls_, 1);
    EXPECT_FALSE(broken.isVisible());
}

// ---- the status line ----

TEST_F(FrameTest, StatusIsRedForErrorsAndWarningsAndResetsWhenItEmpties) {
    TestToolWindow& window = make(ToolKind::duplicate_finder);
    struct Case {
        bool error;
        const char* kind;
        bool red;
    };
    // Either the error flag or the warning kind is enough for red; only a plain message with
    // neither is not. The third row also shows that the red of the message before it is removed.
    for (const Case& c : {Case{true, "info", true}, Case{false, "warning", true}, Case{false, "info", false},
                          Case{true, "warning", true}}) {
        window.set_status(QStringLiteral("message"), c.error, QString::fromLatin1(c.kind));
        EXPECT_EQ(status_red(), c.red) << c.error << " " << c.kind;
    }

    // The message expires after 20 milliseconds, and the colour has to go with the text. Clearing
    // the message by hand further down must have the same effect.
    window.set_status(QStringLiteral("Scan failed."), true, QStringLiteral("info"), 20);
    ASSERT_TRUE(status_red());
    ASSERT_TRUE(wait_until([&] { return status_text().isEmpty(); }));
    EXPECT_FALSE(status_red());

    window.set_status(QStringLiteral("Close canceled."), true);
    window.statusBar()->clearMessage();
    EXPECT_FALSE(status_red());
}

// ---- events and links ----

TEST_F(FrameTest, EventsCarryTheToolsWorkflowAndFields) {
    TestToolWindow& window = make(ToolKind::folder_sync, true, true, [](ToolWindowPolicy& policy) {
        policy.complete_event = [](observability::EventOptions& options) { options.sync_mode = QStringLiteral("mirror"); };
    });
    window.record_event(QStringLiteral("preview_started"));
    window.report_issue_from_menu();
    // Three actions follow one another but only two events result. The failed opening records no
    // event and adds no line to the activity log; the user gets a dialog instead.
    opener_->succeed = false;
    window.report_issue_from_menu();

    const auto events = session_.current_session_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at("event_name"), "preview_started");
    EXPECT_EQ(events[1].at("event_name"), "issue_report_mailto_opened");
    for (const auto& event : events) {
        EXPECT_EQ(event.at("workflow"), "folder_sync");
        EXPECT_EQ(event.at("sync_mode"), "mirror");
    }
    EXPECT_EQ(opener_->opened_texts().first(), QStringLiteral("mailto:") + SUPPORT_EMAIL + QStringLiteral("?subject=") +
                                           APP_DISPLAY_NAME + QStringLiteral(" issue report"));
    EXPECT_EQ(window.activity_log()->entries().size(), 1);
    ASSERT_EQ(dialogs_->messages.size(), 1u);
    EXPECT_EQ(dialogs_->messages[0].title, QStringLiteral("The mail client could not be opened automatically."));
}

TEST_F(FrameTest, WithoutASessionNothingIsRecordedAndEverythingElseWorks) {
    TestToolWindow& window = make(ToolKind::duplicate_finder, false);
    window.record_event(QStringLiteral("workflow_started"));
    window.report_issue_from_menu();
    // The fixture still has a session, but the window was not given it, so an event here would
    // mean that the window had found another way to it.
    EXPECT_TRUE(session_.current_session_events().empty());
    // value(0) yields an empty string when the log is empty, so a missing entry fails the match
    // instead of reading past the end.
    EXPECT_THAT(window.activity_log()->entries().value(0).toStdString(),
                HasSubstr("Opened issue email draft to " + std::string(SUPPORT_EMAIL.data(), SUPPORT_EMAIL.size())));
}

// The scheme decides, regardless of its case, and something has to follow it: "https:" and
// "mailto:" alone are refused, as are an empty address and a bare path. Each row gets a fresh
// opener, so the count also shows that a refused link was never passed on.
TEST(ExternalLinks, OnlyHttpsAndMailtoAreOpened) {
    struct Case {
        const char* url;
        bool opens;
    };
    for (const Case& c : {Case{"https://quillmere.example/support-us/", true}, Case{"HTTPS://Example.org/", true},
                          Case{"mailto:support@example.org?subject=x", true}, Case{"http://example.org/", false},
                          Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false},
                          Case{"ftp://example.org/", false}, Case{"https:", false}, Case{"mailto:", false},
                          Case{"", false}, Case{"/usr/bin/xterm", false}}) {
        FakeOpener opener;
        EXPECT_EQ(open_external_link(opener, QUrl(QString::fromUtf8(c.url))), c.opens) << c.url;
        EXPECT_EQ(opener.opened.size(), c.opens ? 1u : 0u) << c.url;
    }
}

// ---- menus, slots that throw ----

TEST_F(FrameTest, MenusFollowThePolicyAndOpenThroughTheSeams) {
    TestToolWindow& sync = make(ToolKind::folder_sync);
    EXPECT_EQ(menu_action(QStringLiteral("Quit Quillmere"))->shortcut(), QKeySequence(QKeySequence::Quit));
    EXPECT_EQ(menu_action(QStringLiteral("Folder Sync Help"))->shortcut(), QKeySequence(QKeySequence::HelpContents));
    EXPECT_EQ(sync.windowTitle(), QStringLiteral("Folder Sync"));

    // Replaces the sync window, so sync must not be used from here on and menu_action() searches
    // the finder's menus.
    TestToolWindow& finder = make(ToolKind::duplicate_finder);
    EXPECT_TRUE(menu_action(QStringLiteral("Quit Quillmere"))->shortcut().isEmpty());
    // Qt on macOS may move an action into the application menu because of its text, for instance
    // one that begins with About. This role turns that guessing off and keeps the action where the
    // window put it.
    EXPECT_EQ(menu_action(QStringLiteral("About Quillmere"))->menuRole(), QAction::NoRole);
    menu_action(QStringLiteral("About Quillmere"))->trigger();
    EXPECT_EQ(dialogs_->abouts, 1);
    menu_action(QStringLiteral("Duplicate Finder Help"))->trigger();
    ASSERT_EQ(dialogs_->messages.size(), 1u);
    EXPECT_EQ(dialogs_->messages[0].window_title, QStringLiteral("Duplicate Finder Help"));
    EXPECT_THAT(dialogs_->messages[0].summary.toStdString(),
                HasSubstr("if you want the action history.\n\nWhat this workflow supports now:\n- "));
    menu_action(QStringLiteral("Website"))->trigger();
    EXPECT_EQ(opener_->opened_texts(), QStringList{QString(APP_WEBSITE_URL)});
    // Only the website link is logged; the About and Help actions before it leave no entry.
    EXPECT_EQ(finder.activity_log()->entries().size(), 1);
}

TEST_F(FrameTest, AnExceptionInASlotReachesTheLogAndTheWindowStaysUp) {
    CapturedReports reports;
    TestToolWindow& window = make(ToolKind::duplicate_finder);
    window.on_show_help = [] { throw TracedError("help content missing"); };
    menu_action(QStringLiteral("Duplicate Finder Help"))->trigger();
    // A refused event is logged the same way instead of breaking the caller's flow.
    window.record_event(QStringLiteral("not_an_event"));

    // No waiting is needed because both failures are reported during the calls themselves. They
    // are therefore also in the order in which they happened.
    const std::vector<std::string> texts = reports.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_THAT(texts[0], HasSubstr("help content missing"));
    EXPECT_THAT(texts[1], HasSubstr("Unsupported event name"));
    EXPECT_TRUE(window.isVisible());
    // The event loop goes on and the next slot works.
    QTest::qWait(5);
    menu_action(QStringLiteral("Website"))->trigger();
    EXPECT_EQ(opener_->opened.size(), 1u);
}

// ---- layout ----

TEST_F(FrameTest, SyncStacksBelowNineHundredTwentyPixelsAndOthersKeepTheirColumn) {
    TestToolWindow& sync = make(ToolKind::folder_sync);
    struct Case {
        int width;
        bool compact;
    };
    // 920 is the first width with the two parts side by side. The sequence 919, 920, 880, 1200
    // crosses the limit in both directions, so it also checks that the stacked form loses its
    // width limit and gets the 360 pixels back.
    for (const Case& c : {Case{919, true}, Case{920, false}, Case{880, true}, Case{1200, false}}) {
        sync.resize(c.width, 700);
        EXPECT_EQ(sync.compact_content(), c.compact) << c.width;
        EXPECT_EQ(sync.content_layout()->direction(), c.compact ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        EXPECT_EQ(sync.form_group()->maximumWidth(), c.compact ? QWIDGETSIZE_MAX : 360) << c.width;
    }
    EXPECT_EQ(sync.form_group()->minimumWidth(), 300);

    // At 880 pixels the sync window would stack. The finder does not, and its form stays exactly
    // 360 wide because the minimum and the maximum are equal.
    TestToolWindow& finder = make(ToolKind::duplicate_finder);
    finder.resize(880, 700);
    EXPECT_FALSE(finder.compact_content());
    EXPECT_EQ(finder.form_group()->minimumWidth(), 360);
    EXPECT_EQ(finder.form_group()->maximumWidth(), 360);
}

// The two Linux names share the neutral phrases, while the other two systems have their own words.
TEST(PlatformTexts, NameTheMachineAndFileManagerOfTheSystem) {
    struct Case {
        const char* platform;
        const char* computer;
        const char* file_manager;
    };
    for (const Case& c : {Case{"macos", "this Mac", "Finder"}, Case{"windows", "this PC", "File Explorer"},
                          Case{"debian", "this computer", "the file manager"},
                          Case{"ubuntu", "this computer", "the file manager"}}) {
        EXPECT_EQ(this_computer_phrase(QString::fromLatin1(c.platform)), QString::fromUtf8(c.computer));
        EXPECT_EQ(file_manager_name(QString::fromLatin1(c.platform)), QString::fromUtf8(c.file_manager));
    }
    EXPECT_EQ(this_computer_phrase(), QStringLiteral("this computer"));  // the machine the tests run on
}

// The window's own report reaches the chosen file: built on the GUI thread, or read on a worker when the
// window has a builder, which then wins.
TEST_F(FrameTest, DownloadArchiveReportSavesTheWindowsOwnReport) {
    struct Case {
        const char* name;
        std::optional<QString> content;
        std::optional<QString> built;  // set: the window has a builder that reads this
        std::optional<std::string> saved;  // none: no file
    };
    const Case cases[] = {
        {"no report yet", std::nullopt, std::nullopt, std::nullopt},
        {"a report built here", QStringLiteral("row 1\n"), std::nullopt, "row 1\n"},
        {"a report read on a worker", std::nullopt, QStringLiteral("row 2\n"), "row 2\n"},
        {"the builder before the content", QStringLiteral("row 1\n"), QStringLiteral("row 2\n"), "row 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quillmere::testing::TempDir dir;
        const fs::path chosen = dir.path() / "report.txt";
        // Stands in for the file dialog and always picks the chosen path. It is set again in each
        // round, before make(), because the path changes and a new window is built.
        options_.save_dialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return base::to_qstring(chosen);
        };
        TestToolWindow& window = make(ToolKind::folder_sync);
        window.report_content = c.content;
        // Written by the builder on its worker and read on the test's thread, hence atomic.
        std::atomic<bool> built_on_worker{false};
        if (c.built) {
            window.report_builder = [&, text = *c.built]() -> std::optional<QString> {
                built_on_worker = QThread::currentThread() != QCoreApplication::instance()->thread();
                return text;
            };
        }
        window.downloads()->download_archive_report();
        // A report with a builder is written in the background. The wait also keeps the round from
        // ending while the builder still refers to its local variables.
        ASSERT_TRUE(wait_until([&] { return !window.downloads()->archive_report_running(); }));

        if (!c.saved) {
            EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("There is no archive report available yet."));
            EXPECT_FALSE(fs::exists(chosen));
            continue;
        }
        std::ifstream file(chosen);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), *c.saved);
        // True only in the rounds with a builder: there the text was read away from the GUI
        // thread, and without one the flag is never touched.
        EXPECT_EQ(built_on_worker.load(), c.built.has_value());
    }
}

} // namespace
} // namespace quillmere::shell
