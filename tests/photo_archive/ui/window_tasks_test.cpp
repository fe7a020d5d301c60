// The Photos Archive window's own work off the GUI thread: reading the review, Start over, the archive report
// and opening an item in Photos; what each holds while it runs, and its cancel and failure.

#include "photo_archive/ui/window_test_fixture.h"

#include "photo_archive/ui/files_table_widget.h"
#include "photo_archive/ui/overview_widget.h"

#include "shell/observability/app_log.h"
#include "shell/ui/progress_widgets.h"

#include <QLabel>
#include <QStatusBar>
#include <QTabWidget>

#include <fstream>

namespace quillmere::photo_archive {
namespace {

namespace fs = std::filesystem;
using testing::archived_contents;
using testing::failing_at;
using testing::PhotoArchiveWindowTest;
using testing::wait_until;
using testing::WorkerGate;
using quillmere::testing::read_file;

// Drives the Photos Archive window through work that runs on a worker, and checks what is locked
// meanwhile, what a cancel leaves behind and what a failure tells the person. A test puts a
// checkpoint in the rig's environment: a WorkerGate holds the worker at a named point, failing_at
// makes it throw there. The checkpoint has to be set before the window is opened, since open()
// hands the environment to the new window. The test then opens the gate, closes the window or
// waits until it is idle, and compares controls, dialogs, the saved run and files on disk.
class WindowTaskTest : public PhotoArchiveWindowTest {
protected:
    QPushButton* report_button() const { return rig.window->downloads()->download_archive_report_button(); }
    std::string error_log() const {
        const fs::path path = observability::error_log_file_path(*rig.environment.places.observability_root);
        return fs::exists(path) ? read_file(path) : std::string();
    }

    // A paused archive with one file archived, and a new window asked to start it over; the checkpoint is
    // the second window's.
    void start_over_paused_archive(WorkerCheckpoint checkpoint, const std::function<void()>& before_reopen = {}) {
        // The 40 extra files make 6 + 40 = 46 to archive, so an archive stopped after its first
        // file still has work left. An ASSERT inside a helper only returns from that helper; the
        // macro passes the stop on.
        ASSERT_NO_FATAL_FAILURE(save_paused_archive(40, 1024));
        rig.close();
        if (before_reopen) before_reopen();
        rig.environment.checkpoint = std::move(checkpoint);
        // Opened without being shown: open() makes a fresh dialogs object, and its answers must be
        // in place before the window appears and asks.
        rig.open(false);
        // Two questions are answered on the way to Start over, and both take the answer "cancel";
        // with an empty queue the dialog would count as closed.
        rig.dialogs->action_answers = {QStringLiteral("cancel"), QStringLiteral("cancel")};
        rig.window->show();
    }
};

TEST_F(WindowTaskTest, TheWindowIsLockedWhileTheReviewIsReadAndComesBackAsItWas) {
    const WorkerGate review(QStringLiteral("review"));
    fill();
    rig.environment.checkpoint = WorkerGate::all(review);
    rig.open();
    // preview() would wait for the worker to go idle, which can't happen while the gate holds it;
    // start_preview() returns right after the click.
    start_preview();
    ASSERT_TRUE(review.wait_held());

    auto* window = rig.window.data();
    EXPECT_FALSE(window->form_group()->isEnabled());
    EXPECT_FALSE(window->preview_tabs()->isEnabled());
    EXPECT_FALSE(report_button()->isEnabled());
    EXPECT_TRUE(window->back_button()->isEnabled());
    EXPECT_EQ(window->operation_progress()->label()->text(), QStringLiteral("Loading review"));
    EXPECT_EQ(window->status_label()->text(), QStringLiteral("Reading the files of this preview…"));
    EXPECT_TRUE(window->preview_items()->shown_rows().empty());

    review.open();
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_TRUE(window->form_group()->isEnabled());
    EXPECT_TRUE(window->preview_tabs()->isEnabled());
    EXPECT_TRUE(report_button()->isEnabled());
    // Each control is back as the plan has it: Start and Cancel preview, the settings locked.
    EXPECT_EQ(window->cta(), PhotoArchiveCta::start);
    EXPECT_TRUE(window->start_button()->isEnabled());
    EXPECT_FALSE(window->preview_button()->isEnabled());
    EXPECT_TRUE(window->cancel_button()->isEnabled());
    EXPECT_FALSE(window->setup_form()->cutoff()->isEnabled());
    EXPECT_EQ(window->operation_progress()->label()->text(), QStringLiteral("Preview ready"));
    EXPECT_EQ(window->status_label()->text(),
              QStringLiteral("Preview ready. Review the Overview, then inspect individual Files."));
    // Six of the library's seven files: two of the Live Photo, two of the RAW + JPEG pair, the
    // video and the plain photo. The seventh is from June 2025, after the cutoff of 1 January
    // 2024.
    EXPECT_EQ(window->preview_items()->shown_rows().size(), 6u);
}

// Only the review checkpoint throws, so the preview before it completes and the archive started
// afterwards runs to its end.
TEST_F(WindowTaskTest, AReviewThatCannotBeReadLeavesTheTabsEmptyAndThePlanUsable) {
    fill();
    rig.environment.checkpoint = failing_at(QStringLiteral("review"));
    rig.open();
    preview();
    EXPECT_TRUE(rig.activity_has(QStringLiteral("Couldn't read the files of this preview. The preview itself is kept.")));
    EXPECT_TRUE(rig.window->preview_items()->shown_rows().empty());
    EXPECT_FALSE(rig.window->preview_items()->isEnabled());
    EXPECT_NE(error_log().find("Photo archive review failed."), std::string::npos);
    EXPECT_EQ(rig.window->cta(), PhotoArchiveCta::start);
    EXPECT_TRUE(rig.window->form_group()->isEnabled());

    start_archive();
    EXPECT_EQ(last_message_title(), QStringLiteral("Archive complete"));
    EXPECT_EQ(rig.saved_run()->status, ArchiveRunState::archive_completed);
}

TEST_F(WindowTaskTest, StartOverStoppedByClosingTheWindowRemovesNothing) {
    const WorkerGate checking(QStringLiteral("start_over"));
    // The helper returns as soon as the window is shown, so the test must wait for the gate before
    // it closes the window; otherwise the close could come before the work began.
    ASSERT_NO_FATAL_FAILURE(start_over_paused_archive(WorkerGate::all(checking)));
    ASSERT_TRUE(checking.wait_held());
    EXPECT_EQ(rig.window->operation_progress()->label()->text(), QStringLiteral("Starting over"));
    EXPECT_FALSE(rig.window->form_group()->isEnabled());

    // The gate looks for a cancel about every 2 ms and lets the worker go once it sees one, so the
    // window can finish closing without the test opening the gate.
    rig.window->close();
    ASSERT_TRUE(wait_until([&] { return rig.window.isNull(); }));
    EXPECT_TRUE(checking.saw_cancel());
    ASSERT_TRUE(rig.saved_run());
    EXPECT_EQ(rig.saved_run()->status, ArchiveRunState::archive_canceled);
    EXPECT_EQ(archived_contents(rig.dest.path()).size(), 1u);
    // archived_files() skips names that start with a dot, so the count above says nothing about
    // the index in this hidden folder.
    EXPECT_TRUE(fs::exists(rig.dest.path() / ".quillmere-photo-archive" / "index.sqlite"));
}

// Start over fails closed: the run, its files and its index stay, and the window is as before it began.
struct StartOverFailure {
    const char* name;
    // Appends to the archived file while no window is open, so its content no longer matches what
    // was archived.
    bool edit_archived_file;
    bool task_throws;
};

void PrintTo(const StartOverFailure& c, std::ostream* os) { *os << c.name; }

class StartOverFailureTest : public WindowTaskTest, public ::testing::WithParamInterface<StartOverFailure> {};

TEST_P(StartOverFailureTest, KeepsTheRunAndItsFilesAndSaysSo) {
    const StartOverFailure& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(
        start_over_paused_archive(c.task_throws ? failing_at(QStringLiteral("start_over")) : WorkerCheckpoint{}, [&] {
            if (!c.edit_archived_file) return;
            const auto files = testing::archived_files(rig.dest.path());
            // A failure here leaves only this lambda; the helper still runs on, and the
            // ASSERT_NO_FATAL_FAILURE around the call then ends the test.
            ASSERT_EQ(files.size(), 1u);
            std::ofstream(files[0], std::ios::app) << "edited by the person";
        }));
    // wait_idle() returns at once when no worker runs, which is also so before the questions are
    // answered; waiting for both of them first keeps the checks below from running early.
    ASSERT_TRUE(wait_until([&] { return rig.dialogs->actions.size() == 2; }));
    ASSERT_TRUE(rig.wait_idle());

    EXPECT_EQ(last_message_title(), QStringLiteral("Photos Archive needs attention"));
    EXPECT_EQ(last_message_summary(), QStringLiteral("Cancellation could not complete safely. Nothing else was removed."));
    ASSERT_TRUE(rig.saved_run());
    EXPECT_EQ(rig.saved_run()->status, ArchiveRunState::archive_canceled);
    EXPECT_EQ(testing::archived_files(rig.dest.path()).size(), 1u);
    EXPECT_TRUE(fs::exists(rig.dest.path() / ".quillmere-photo-archive" / "index.sqlite"));
    EXPECT_TRUE(rig.window->form_group()->isEnabled());
    EXPECT_EQ(rig.window->cta(), PhotoArchiveCta::start);
    EXPECT_EQ(rig.window->status_label()->text(),
              QStringLiteral("Unfinished archive found. Choose Resume archive to continue or Start over."));
}

// The lambda turns name into the last part of the test's name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Failures, StartOverFailureTest,
    ::testing::Values(StartOverFailure{"AnArchivedFileWasEdited", true, false},
                      StartOverFailure{"TheCheckItselfFails", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A report that cannot be read or written is reported once, and nothing is left at the chosen name.
struct ReportFailure {
    const char* name;
    bool missing_folder;
    bool task_throws;
    const char* message;
};

void PrintTo(const ReportFailure& c, std::ostream* os) { *os << c.name; }

class ReportFailureTest : public WindowTaskTest, public ::testing::WithParamInterface<ReportFailure> {};

TEST_P(ReportFailureTest, IsShownOnceAndWritesNothing) {
    const ReportFailure& c = GetParam();
    fill();
    if (c.task_throws) rig.environment.checkpoint = failing_at(QStringLiteral("report"));
    rig.open();
    preview();
    quillmere::testing::TempDir out;
    const fs::path chosen = c.missing_folder ? out.path() / "gone" / "report.txt" : out.path() / "report.txt";
    // The rig's save dialog reads this when it is called, so it may be set after the window is
    // open.
    rig.save_answer = QString::fromStdString(chosen.string());
    const std::size_t shown_before = rig.dialogs->messages.size();

    rig.window->download_archive_report();
    ASSERT_TRUE(rig.wait_idle());
    ASSERT_EQ(rig.dialogs->messages.size(), shown_before + 1);
    EXPECT_EQ(last_message_summary(), QString::fromUtf8(c.message));
    EXPECT_FALSE(fs::exists(chosen));
    EXPECT_TRUE(report_button()->isEnabled());
    EXPECT_FALSE(rig.activity_has(QStringLiteral("Archive report downloaded")));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ReportFailureTest,
    ::testing::Values(ReportFailure{"UnwritablePlace", true, false,
                                    "Couldn't download the archive report. Choose another location."},
                      ReportFailure{"UnreadableRun", false, true, "Couldn't read the archive report. Try again."}),
    [](const auto& info) { return std::string(info.param.name); });

// The gate matches the report checkpoint alone, so the preview passes through it freely and the
// report is the only work held when the back button is clicked.
TEST_F(WindowTaskTest, AReportBeingWrittenHoldsItsButtonAndBackToHomeStopsIt) {
    const WorkerGate writing(QStringLiteral("report"));
    fill();
    rig.environment.checkpoint = WorkerGate::all(writing);
    rig.open();
    preview();
    quillmere::testing::TempDir out;
    rig.save_answer = QString::fromStdString((out.path() / "report.txt").string());
    rig.window->download_archive_report();
    ASSERT_TRUE(writing.wait_held());
    EXPECT_FALSE(report_button()->isEnabled());
    EXPECT_EQ(rig.window->statusBar()->currentMessage(), QStringLiteral("Saving the archive report…"));
    // The plan's controls stay usable beside it.
    EXPECT_TRUE(rig.window->form_group()->isEnabled());
    EXPECT_TRUE(rig.window->start_button()->isEnabled());

    rig.window->back_button()->click();
    // No preview or archive runs: nothing to ask.
    EXPECT_TRUE(rig.dialogs->confirmations.empty());
    ASSERT_TRUE(wait_until([&] { return rig.window.isNull(); }));
    EXPECT_TRUE(writing.saw_cancel());
    // The callback counts in the rig, which outlives the window, so a second call would show up
    // here as 2.
    EXPECT_EQ(rig.returned_home, 1);
    EXPECT_FALSE(fs::exists(out.path() / "report.txt"));
}

struct OpenCase {
    const char* name;
    const char* answer;  // the stand-in Photos library's answer to the link
    // Also decides whether a link is recorded: a case either shows an error or leaves
    // opened_links.txt, not both.
    bool error_shown;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenInPhotosTest : public WindowTaskTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenInPhotosTest, ARowIsShownInPhotosOrThePersonLearnsWhyNot) {
    const OpenCase& c = GetParam();
    fill();
    rig.library.manifest["user_library_album"] = "C3D4/L0/040";
    rig.library.manifest["open_answer"] = c.answer;
    // fill() has already saved the manifest once; the helper is a process of its own, so the two
    // keys set above reach it only through another save.
    rig.library.save();
    rig.open();
    preview();
    const std::size_t shown_before = rig.dialogs->messages.size();

    Q_EMIT rig.window->preview_items()->open_requested(QStringLiteral("VID"));
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_EQ(rig.dialogs->messages.size(), shown_before + (c.error_shown ? 1 : 0));
    if (c.error_shown) {
        EXPECT_EQ(last_message_summary(), QStringLiteral("Apple Photos could not open this preview item."));
    }
    EXPECT_EQ(fs::exists(rig.library.path() / "state" / "opened_links.txt"), !c.error_shown);
    // Nothing about the plan changed.
    EXPECT_EQ(rig.window->cta(), PhotoArchiveCta::start);
    EXPECT_TRUE(rig.window->preview_items()->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Answers, OpenInPhotosTest,
                         ::testing::Values(OpenCase{"Accepted", "accepted", false}, OpenCase{"Refused", "refused", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTaskTest, ClosingWhileAnItemOpensStopsTheHelperAndShowsNothing) {
    const WorkerGate opening(QStringLiteral("open"));
    fill();
    rig.environment.checkpoint = WorkerGate::all(opening);
    rig.open();
    preview();
    const std::size_t shown_before = rig.dialogs->messages.size();
    Q_EMIT rig.window->preview_items()->open_requested(QStringLiteral("VID"));
    ASSERT_TRUE(opening.wait_held());
    EXPECT_FALSE(rig.window->preview_tabs()->widget(1)->isEnabled());
    // A second double-click while the first is on its way starts nothing more.
    Q_EMIT rig.window->preview_items()->open_requested(QStringLiteral("VID"));

    rig.window->close();
    ASSERT_TRUE(wait_until([&] { return rig.window.isNull(); }));
    EXPECT_TRUE(opening.saw_cancel());
    EXPECT_EQ(rig.dialogs->messages.size(), shown_before);
    // Covers the second request too: the gate holds only the first arrival, so another worker
    // would have passed it unheld.
    EXPECT_FALSE(fs::exists(rig.library.path() / "state" / "opened_links.txt"));
}

} // namespace
} // namespace quillmere::photo_archive
