// The Photos Archive window's preview and archive flows, Cancel, and the downloads.

#include "photo_archive/ui/window_test_fixture.h"

#include "photo_archive/ui/files_table_widget.h"
#include "photo_archive/ui/overview_widget.h"

#include "photo_archive/engine/checkpoint.h"
#include "shell/observability/app_log.h"
#include "shell/ui/progress_widgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

#include <atomic>
#include <stdexcept>

namespace quillmere::photo_archive {
namespace {

namespace fs = std::filesystem;
using testing::archived_contents;
using testing::kSelected;
using testing::PhotoArchiveWindowTest;
using testing::wait_until;
using quillmere::testing::read_file;

// The window is examined twice: before it is shown, while the check for a saved run is still
// unresolved, and after that check has unlocked it. Nothing may be pressed in the first state,
// because a saved run found later would decide which actions make sense.
TEST_F(PhotoArchiveWindowTest, OpensLockedUntilTheSavedRunCheckThenOffersPreview) {
    fill();
    auto* window = rig.open(false);
    EXPECT_EQ(window->cta(), PhotoArchiveCta::resolving);
    EXPECT_FALSE(window->centralWidget()->isEnabled());
    EXPECT_FALSE(window->preview_button()->isEnabled());
    EXPECT_FALSE(window->start_button()->isEnabled());
    // The object name tells which button is presented as the next step. While the check is open
    // neither has the primary name; once it is over, Preview archive takes it.
    EXPECT_EQ(window->preview_button()->objectName(), QStringLiteral("secondaryButton"));
    EXPECT_EQ(window->start_button()->objectName(), QStringLiteral("secondaryButton"));

    window->show();
    // The unlocking follows from showing the window and comes some time later, so the test waits
    // for it. The remaining checks would read the locked state otherwise.
    ASSERT_TRUE(wait_until([&] { return window->centralWidget()->isEnabled(); }));
    EXPECT_EQ(window->cta(), PhotoArchiveCta::preview);
    EXPECT_EQ(window->preview_button()->objectName(), QStringLiteral("previewPrimaryButton"));
    EXPECT_FALSE(window->setup_lock_notice()->isVisible());
    EXPECT_TRUE(window->setup_lock_notice()->text().isEmpty());
    EXPECT_EQ(window->cancel_button()->text(), QStringLiteral("Cancel"));
    // With no saved run there is nothing to ask about, so the opening must pass without a message
    // or a question.
    EXPECT_TRUE(rig.dialogs->messages.empty());
    EXPECT_TRUE(rig.dialogs->actions.empty());
}

// Follows one run from the preview through the archive to the reset window. The checks between the
// two steps matter as much as the end: the settings are locked while a plan exists, the run is
// stored as a completed preview, and the review tabs already hold its files.
TEST_F(PhotoArchiveWindowTest, PreviewThenArchiveCopiesEverySelectedFileAndResetsTheSetup) {
    fill();
    rig.open();
    preview();
    auto* window = rig.window.data();
    EXPECT_EQ(window->cta(), PhotoArchiveCta::start);
    EXPECT_TRUE(window->cancel_button()->isEnabled());
    EXPECT_EQ(window->cancel_button()->text(), QStringLiteral("Cancel preview"));
    EXPECT_FALSE(window->setup_form()->cutoff()->isEnabled());
    EXPECT_EQ(window->status_label()->text(),
              QStringLiteral("Preview ready. Review the Overview, then inspect individual Files."));
    EXPECT_EQ(window->operation_progress()->label()->text(), QStringLiteral("Preview ready"));
    EXPECT_TRUE(rig.activity_has(QStringLiteral("Started preparing the archive preview. Destination: ")));
    EXPECT_TRUE(rig.activity_has(QStringLiteral("Preview is ready. Review the files, then start the archive.")));
    ASSERT_TRUE(rig.saved_run());
    EXPECT_EQ(rig.saved_run()->status, ArchiveRunState::preview_completed);
    // The review tabs hold the preview; a card narrows the Files tab to its kind.
    EXPECT_TRUE(window->preview_items()->isEnabled());
    EXPECT_EQ(window->preview_items()->shown_rows().size(), 6u);
    EXPECT_EQ(window->preview_overview()->heading_label()->text(), QStringLiteral("Preview ready"));
    // Card 3 is the RAW pairs card. Its signal is emitted by hand with its own title, which
    // becomes the filter name of the Files tab, so this covers the link between the two tabs
    // without depending on where the card is drawn.
    PhotoArchiveSummaryCard* raw_card = window->preview_overview()->cards()[3];
    Q_EMIT raw_card->clicked(raw_card->title());
    EXPECT_EQ(window->preview_tabs()->currentIndex(), 1);
    EXPECT_EQ(window->preview_items()->filter_name(), QStringLiteral("RAW pairs"));
    // The loop below would pass on an empty list, so the filter must first be shown to leave some
    // rows.
    ASSERT_FALSE(window->preview_items()->shown_rows().empty());
    for (const auto& row : window->preview_items()->shown_rows()) EXPECT_TRUE(row.filename.startsWith(QStringLiteral("IMG_0002")));

    start_archive();
    ASSERT_EQ(rig.dialogs->confirmations.size(), 1u);
    EXPECT_EQ(rig.dialogs->confirmations[0].title, QStringLiteral("Start archive?"));
    ASSERT_EQ(rig.dialogs->message_titles(), QStringList{QStringLiteral("Archive complete")});
    EXPECT_EQ(last_message_summary(), QStringLiteral("6 files were copied successfully. Nothing was removed from Photos."));
    EXPECT_EQ(archived_contents(rig.dest.path()), kSelected);
    // The stored run outlasts the archive with its final status, while the window lets go of it:
    // the checks below find no run id there and an empty destination.
    EXPECT_EQ(rig.saved_run()->status, ArchiveRunState::archive_completed);
    EXPECT_TRUE(rig.activity_has(QStringLiteral("Archive complete. 6 files were copied. Photos were left unchanged.")));
    // The setup is back to its defaults, ready for a new preview.
    EXPECT_EQ(window->cta(), PhotoArchiveCta::preview);
    EXPECT_TRUE(window->setup_form()->destination()->text().isEmpty());
    EXPECT_TRUE(window->setup_form()->cutoff()->isEnabled());
    EXPECT_FALSE(window->run_id());
}

// Leaving edits out while also removing items from Photos takes two confirmations, one about the
// edits and one about the start. The test refuses at the first, then at the second, and then
// accepts both on the same plan, which shows that a refusal uses nothing up.
TEST_F(PhotoArchiveWindowTest, ReclaimRunsOnlyAfterThePersonConfirmsIt) {
    fill();
    rig.open();
    preview(QDate(2024, 1, 1), ArchiveMode::archive_and_reclaim, EditPolicy::originals_only);
    const fs::path deleted = rig.library.path() / "state" / "recently_deleted.json";

    // "Keep edits" and a declined start both leave Photos and the run alone.
    for (const bool keep_edits : {true, false}) {
        SCOPED_TRACE(keep_edits ? "keep edits" : "start declined");
        rig.dialogs->confirmations.clear();
        // With keep_edits the single answer false ends the matter at the first question, so 1
        // confirmation is recorded. Otherwise true passes the edits question and false declines
        // the start, which gives 2. The list is cleared before each round so that the counts do
        // not add up.
        rig.dialogs->confirm_answers = keep_edits ? std::deque<bool>{false} : std::deque<bool>{true, false};
        rig.window->start_button()->click();
        ASSERT_TRUE(rig.wait_idle());
        EXPECT_EQ(rig.dialogs->confirmations.front().title, QStringLiteral("Edits will not be archived"));
        EXPECT_EQ(rig.dialogs->confirmations.size(), keep_edits ? 1u : 2u);
        // Authorization is stored with the run, so a refusal has to leave the flag unset in the
        // database too, not just keep the archive from starting in this window.
        EXPECT_FALSE(rig.saved_run()->reclaim_authorized);
        EXPECT_EQ(rig.saved_run()->status, ArchiveRunState::preview_completed);
        EXPECT_FALSE(fs::exists(deleted));
    }

    rig.dialogs->confirm_answers = {true, true};
    rig.window->start_button()->click();
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_EQ(rig.dialogs->confirmations.back().title, QStringLiteral("Start archive and reclaim storage?"));
    EXPECT_EQ(last_message_summary(),
              QStringLiteral("6 files were copied successfully. 4 items were moved from Photos to Recently Deleted."));
    const auto ids = nlohmann::json::parse(read_file(deleted));
    // The message counts 6 files but 4 items, because a Live Photo and a RAW pair hold two files
    // each and leave Photos as one item. Comparing sets makes the order in the file irrelevant.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"LIVE", "RAW", "VID", "PLAIN"}));
}

// The destination goes away (as an unplugged disk does) once every file is archived and before anything is
// moved to Recently Deleted: the stop says the destination isn't available, no item is failed and none leaves
// Photos; with the destination back, Resume archive moves them all.
TEST_F(PhotoArchiveWindowTest, ADestinationGoneBeforeTheReclaimStopsItAndSaysWhy) {
    fill();
    rig.open();
    preview(QDate(2024, 1, 1), ArchiveMode::archive_and_reclaim);
    const fs::path deleted = rig.library.path() / "state" / "recently_deleted.json";
    // The new name is a sibling of the destination, so the move is a plain rename within one
    // parent folder and can be undone the same way.
    const fs::path away = rig.dest.path().string() + "-away";
    // The hook fires when the archived batch has been indexed: the copies are complete by then and
    // the reclaim has not begun. An earlier point would test a failed copy instead.
    set_engine_checkpoint_hook([&](std::string_view point) {
        if (point == "archive_batch_indexed") fs::rename(rig.dest.path(), away);
    });
    rig.dialogs->action_answers = {QStringLiteral("close")};
    rig.dialogs->confirm_answers = {true};
    start_archive();
    // The hook refers to local variables and would rename the destination again during the resume,
    // so it must be removed before the archive goes on.
    set_engine_checkpoint_hook({});
    ASSERT_EQ(rig.dialogs->action_titles(), std::vector<QString>{QStringLiteral("Archive couldn't finish")});
    EXPECT_EQ(rig.dialogs->actions[0].summary,
              QStringLiteral("The archive destination isn\u2019t available. Connect it, then choose Resume archive to go "
                             "on. Files already copied remain there."));
    EXPECT_FALSE(fs::exists(deleted));
    PhotoArchiveRunStore store(*rig.environment.places.database_path);
    // The lost destination is a condition of the whole run, not of a single file. No resource may
    // be marked as failed for it, and the resume below then completes with the full counts.
    EXPECT_EQ(store.failed_resource_count(rig.saved_run()->run_id), 0);

    fs::rename(away, rig.dest.path());
    // Start archive now meets the stopped run and asks about it; the answer chosen here continues
    // that run. The final message still reports 6 files, including those copied before the stop.
    rig.dialogs->action_answers = {QStringLiteral("resume")};
    rig.window->start_button()->click();
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_EQ(last_message_summary(),
              QStringLiteral("6 files were copied successfully. 4 items were moved from Photos to Recently Deleted."));
    const auto ids = nlohmann::json::parse(read_file(deleted));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"LIVE", "RAW", "VID", "PLAIN"}));
    EXPECT_EQ(archived_contents(rig.dest.path()), kSelected);
}

// The cutoff of 1 January 2000 matches none of the library's items. Such a preview ends normally
// but leaves no plan behind: no stored run, no run id in the window, and settings that can be
// changed at once.
TEST_F(PhotoArchiveWindowTest, APreviewThatSelectsNothingOffersNoArchiveAndKeepsNoRun) {
    fill();
    rig.open();
    preview(QDate(2000, 1, 1));
    EXPECT_EQ(rig.window->cta(), PhotoArchiveCta::preview);
    EXPECT_FALSE(rig.window->start_button()->isEnabled());
    EXPECT_TRUE(rig.window->setup_form()->cutoff()->isEnabled());
    EXPECT_FALSE(rig.window->run_id());
    EXPECT_FALSE(rig.saved_run());
    EXPECT_TRUE(rig.activity_has(QStringLiteral("No photos or videos match these settings.")));
    // Its temporary state left the destination with it.
    EXPECT_FALSE(fs::exists(rig.dest.path() / ".quillmere-photo-archive"));
}

// Covers two kinds of obstacle. A missing or non-empty destination is refused before a worker
// starts, so no run is stored; a missing helper is met after the start, so the preview stops and
// has to be discarded.
TEST_F(PhotoArchiveWindowTest, PreviewRefusedOrStoppedExplainsAndCanBeCanceled) {
    fill();
    rig.open();
    // No destination, and a folder that is not empty: nothing starts.
    rig.window->preview_button()->click();
    rig.dest.write("keep.txt", "mine");
    rig.set_destination(rig.dest.path());
    rig.window->preview_button()->click();
    EXPECT_EQ(rig.dialogs->message_titles(),
              (QStringList{QStringLiteral("Choose archive destination"), QStringLiteral("Choose an empty folder")}));
    EXPECT_FALSE(rig.window->worker_running());
    EXPECT_FALSE(rig.saved_run());
    // The destination has to be empty again, or the next preview would be refused for the folder
    // and would not get as far as the missing helper.
    fs::remove(rig.dest.path() / "keep.txt");

    // The helper is missing: the preview stops, needs a discard, and Cancel preview discards it.
    rig.close();
    quillmere::testing::TempDir no_helper;
    // The lookup is pointed at an empty folder while no window is open, and the window opened next
    // is built with that environment.
    rig.environment.helper_lookup.executable_folder = no_helper.path();
    rig.open();
    // The answer is queued before the preview because the dialog opens as part of its failure.
    // Choosing to discard there leads to the same end as Cancel preview: no saved run and unlocked
    // settings.
    rig.dialogs->action_answers = {QStringLiteral("discard")};
    preview();
    ASSERT_TRUE(rig.wait_idle());
    ASSERT_EQ(rig.dialogs->actions.size(), 1u);
    const auto& stopped = rig.dialogs->actions[0];
    EXPECT_EQ(stopped.title, QStringLiteral("Preview couldn't finish"));
    ASSERT_EQ(stopped.actions.size(), 2u);
    EXPECT_EQ(stopped.actions[0].label, QStringLiteral("Close"));
    EXPECT_EQ(stopped.actions[1].label, QStringLiteral("Cancel preview"));
    EXPECT_TRUE(rig.activity_has(QStringLiteral("Preview stopped before it could finish.")));
    const std::string error_log = read_file(observability::error_log_file_path(*rig.environment.places.observability_root));
    EXPECT_NE(error_log.find("Photo Archive helper unavailable."), std::string::npos);
    // The person sees the safe text only; the details stay in error.log.
    EXPECT_FALSE(stopped.summary.contains(QStringLiteral("Traceback")));
    EXPECT_TRUE(wait_until([&] { return rig.window->cta() == PhotoArchiveCta::preview; }));
    EXPECT_TRUE(rig.window->setup_form()->cutoff()->isEnabled());
    EXPECT_FALSE(rig.saved_run());
    EXPECT_EQ(rig.window->status_label()->text(),
              QStringLiteral("Preview canceled. You can change settings and run a new preview."));
}

// No Photos library can be reached: the preview stops, every text says that the preview (not an archive)
// did not finish, and Start archive, which cannot be pressed, says why and what to do instead.
TEST_F(PhotoArchiveWindowTest, APreviewWithoutALibraryNamesThePreviewAndStartArchiveSaysWhyItWaits) {
    fill();
    // The library has been filled, but the variable that leads to it is removed before the window
    // opens. The preview therefore fails for want of a library, not because it finds an empty one.
    rig.env.unset("QUILLMERE_PHOTOS_STANDIN_LIBRARY");
    rig.open();
    rig.dialogs->action_answers = {QStringLiteral("close")};
    preview();
    auto* window = rig.window.data();
    EXPECT_EQ(rig.dialogs->action_titles(), std::vector<QString>{QStringLiteral("Preview couldn't finish")});
    EXPECT_EQ(window->status_label()->text(), QStringLiteral("Preview couldn't finish."));
    EXPECT_EQ(window->operation_progress()->detail()->text(), QStringLiteral("Preview couldn't finish."));
    EXPECT_EQ(window->preview_overview()->description_label()->text(),
              QStringLiteral("Run a preview to see what will be archived."));
    auto* start = window->start_button();
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(start->toolTip(), QStringLiteral("This preview can't be archived. Cancel the preview, then run a new one."));
    // The reason is also given as the accessible description, so assistive tools can offer the
    // same explanation as the tooltip of the disabled button.
    EXPECT_EQ(start->accessibleDescription(), start->toolTip());

    // Canceled, the preview is gone and Start archive names the next step.
    rig.dialogs->confirm_answers = {true};
    window->cancel_button()->click();
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_EQ(window->cta(), PhotoArchiveCta::preview);
    EXPECT_EQ(start->toolTip(), QStringLiteral("Run Preview archive first. Review the preview, then start the archive."));
}

// A preview stopped part-way is met again at the next opening as an unfinished preview, and its status says so
// behind the question; resumed, it finishes and can be archived.
TEST_F(PhotoArchiveWindowTest, AnUnfinishedPreviewIsCalledAPreviewAndResumesToTheEnd) {
    fill();
    // The checkpoint makes the first preview fail part-way, which stores the run as a failed
    // preview. Closing the dialog instead of discarding keeps that run for the second window to
    // find.
    rig.environment.checkpoint = testing::failing_at(QStringLiteral("preview_progress"));
    rig.open();
    rig.dialogs->action_answers = {QStringLiteral("close")};
    preview();
    ASSERT_EQ(rig.saved_run()->status, ArchiveRunState::preview_failed);
    rig.close();

    // The failing checkpoint must be gone before the second window opens, or the resumed preview
    // would stop at the same point again.
    rig.environment.checkpoint = {};
    rig.open(false);
    // No value stands for leaving the question unanswered. It is queued before the window is
    // shown, since showing it brings the question up. The run stays as it was, and the status and
    // tooltip must then go on pointing to the choice.
    rig.dialogs->action_answers = {std::nullopt};
    rig.window->show();
    ASSERT_TRUE(wait_until([&] { return !rig.dialogs->actions.empty(); }));
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_EQ(rig.dialogs->action_titles(), std::vector<QString>{QStringLiteral("Unfinished preview found")});
    EXPECT_EQ(rig.window->status_label()->text(),
              QStringLiteral("Unfinished preview found. Choose Resume preview to continue or Start new preview."));
    EXPECT_EQ(rig.window->start_button()->toolTip(),
              QStringLiteral("Resume the unfinished preview or start a new one first."));

    // Preview archive brings the choice back, and this time it is answered with a resume. The
    // archive at the end proves that the resumed plan is complete: its contents equal those of an
    // uninterrupted run.
    rig.dialogs->action_answers = {QStringLiteral("resume")};
    rig.window->preview_button()->click();
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_EQ(rig.saved_run()->status, ArchiveRunState::preview_completed);
    EXPECT_EQ(rig.window->cta(), PhotoArchiveCta::start);
    start_archive();
    EXPECT_EQ(archived_contents(rig.dest.path()), kSelected);
}

// A completed preview leaves traces in three places, and canceling has to clear them all: the
// stored run, the hidden folder in the destination and the rows of the Files tab.
TEST_F(PhotoArchiveWindowTest, CancelingACompletedPreviewDiscardsItsRunAndReport) {
    fill();
    rig.open();
    preview();
    rig.dialogs->confirm_answers = {true};
    rig.window->cancel_button()->click();
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_EQ(rig.dialogs->confirmations.back().title, QStringLiteral("Cancel archive preview?"));
    EXPECT_FALSE(rig.saved_run());
    EXPECT_FALSE(fs::exists(rig.dest.path() / ".quillmere-photo-archive"));
    EXPECT_EQ(rig.window->cta(), PhotoArchiveCta::preview);
    EXPECT_FALSE(rig.window->cancel_button()->isEnabled());
    EXPECT_TRUE(rig.window->preview_items()->shown_rows().empty());
    EXPECT_TRUE(rig.activity_has(QStringLiteral("Preview canceled. You can change settings and start a new preview.")));
    // Without a run there is nothing to report on, so the window must say so in its status and not
    // open a save dialog first.
    rig.window->download_archive_report();
    EXPECT_TRUE(rig.save_requests.empty());
    EXPECT_EQ(rig.window->status_label()->text(), QStringLiteral("There is no archive report available yet."));
}

// A discard has to remove files from the destination, which cannot be reached here. The run is
// therefore kept rather than forgotten, so that the cancel can be repeated once the folder is
// back, as the second half does.
TEST_F(PhotoArchiveWindowTest, ACancelThatCannotRemoveThePreviewKeepsThePlanAndSaysSo) {
    fill();
    rig.open();
    preview();
    const fs::path away = rig.dest.path().string() + "-away";
    fs::rename(rig.dest.path(), away);  // the drive was unplugged

    rig.dialogs->confirm_answers = {true};
    rig.window->cancel_button()->click();
    ASSERT_TRUE(rig.wait_idle());
    ASSERT_EQ(rig.dialogs->message_titles(), QStringList{QStringLiteral("Photos Archive needs attention")});
    EXPECT_EQ(last_message_summary(), QStringLiteral("Preview cancellation could not complete safely."));
    EXPECT_EQ(rig.window->status_label()->text(), QStringLiteral("Preview cancellation could not complete safely."));
    // A failed cancel must not leave a line in the activity list that claims success, even though
    // the same button was pressed.
    EXPECT_FALSE(rig.activity_has(QStringLiteral("Preview canceled.")));
    ASSERT_TRUE(rig.saved_run());
    EXPECT_EQ(rig.saved_run()->status, ArchiveRunState::preview_completed);
    // The plan stands: it can be archived, or canceled again once the drive is back.
    EXPECT_EQ(rig.window->cta(), PhotoArchiveCta::start);
    EXPECT_TRUE(rig.window->run_id());
    EXPECT_TRUE(rig.window->cancel_button()->isEnabled());
    EXPECT_FALSE(rig.window->setup_form()->cutoff()->isEnabled());

    fs::rename(away, rig.dest.path());
    rig.dialogs->confirm_answers = {true};
    rig.window->cancel_button()->click();
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_FALSE(rig.saved_run());
    EXPECT_EQ(rig.window->status_label()->text(),
              QStringLiteral("Preview canceled. You can change settings and run a new preview."));
}

// Cancel preview while the preview still runs: the discard waits until the preview's worker is released, then
// removes the run and its temporary files, whether the question came from Cancel or from Back to Home.
struct DiscardWhileRunningCase {
    const char* name;
    bool back_to_home;
};

// gtest uses this overload for the parameter in its output, which then shows the case's name
// instead of raw bytes.
void PrintTo(const DiscardWhileRunningCase& c, std::ostream* os) { *os << c.name; }

class DiscardWhileRunningTest : public PhotoArchiveWindowTest,
                                public ::testing::WithParamInterface<DiscardWhileRunningCase> {};

TEST_P(DiscardWhileRunningTest, TheDiscardRunsOnceThePreviewHasStopped) {
    const DiscardWhileRunningCase& c = GetParam();
    // The gate holds the preview's worker at its progress checkpoint, so the cancel is sure to
    // arrive while the preview runs. Without it a quick preview could finish first and the test
    // would cover a different path.
    const testing::WorkerGate gate(QStringLiteral("preview_progress"));
    fill();
    rig.environment.checkpoint = testing::WorkerGate::all(gate);
    rig.open();
    start_preview();
    ASSERT_TRUE(gate.wait_held());

    // Back to Home puts a question of its own before the one about the preview and so needs two
    // answers; Cancel needs one. In both cases the last question recorded is the one about
    // canceling the preview.
    rig.dialogs->confirm_answers = c.back_to_home ? std::deque<bool>{true, true} : std::deque<bool>{true};
    (c.back_to_home ? rig.window->back_button() : rig.window->cancel_button())->click();
    // Taking the last element of an empty list is undefined, so the test stops here if no question
    // was asked.
    ASSERT_FALSE(rig.dialogs->confirmations.empty());
    EXPECT_EQ(rig.dialogs->confirmations.back().title, QStringLiteral("Cancel archive preview?"));
    // No event has run since: the preview's worker is still there, so the discard is only asked for.
    EXPECT_EQ(rig.window->status_label()->text(), QStringLiteral("Canceling preview safely…"));
    EXPECT_TRUE(rig.window->worker_running());

    // Going back home also closes the window once the discard is done. In that branch the pointer
    // becomes null and the window must not be read; what can be checked is the count of returns.
    if (c.back_to_home) {
        ASSERT_TRUE(wait_until([&] { return rig.window.isNull(); }));
        EXPECT_EQ(rig.returned_home, 1);
    } else {
        ASSERT_TRUE(rig.wait_idle());
        EXPECT_EQ(rig.window->cta(), PhotoArchiveCta::preview);
        EXPECT_EQ(rig.window->status_label()->text(),
                  QStringLiteral("Preview canceled. You can change settings and run a new preview."));
    }
    // The worker must have been told to cancel while it was held. The two checks that follow hold
    // for both ways of leaving: the run and its folder are gone.
    EXPECT_TRUE(gate.saw_cancel());
    EXPECT_FALSE(rig.saved_run());
    EXPECT_FALSE(fs::exists(rig.dest.path() / ".quillmere-photo-archive"));
}

// The generator turns each case's name into the last part of the test name, as in
// From/DiscardWhileRunningTest.TheDiscardRunsOnceThePreviewHasStopped/Cancel. gtest wants these
// names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(From, DiscardWhileRunningTest,
                         ::testing::Values(DiscardWhileRunningCase{.name = "Cancel", .back_to_home = false},
                                           DiscardWhileRunningCase{.name = "BackToHome", .back_to_home = true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Resume archive chosen in the failure's dialog, which opens before the failed archive's worker is released:
// the resume follows that release and takes the archive to its end.
TEST_F(PhotoArchiveWindowTest, ResumeChosenAfterAFailedArchiveGoesOnOnceItsWorkerIsReleased) {
    fill();
    // The flag makes the failure happen once. At the first archive_file point exchange returns
    // false and the checkpoint throws; later it returns true and the resumed archive passes. It is
    // atomic because workers call the checkpoint off the test's thread, and shared so that it
    // lives as long as the stored function.
    auto failed = std::make_shared<std::atomic<bool>>(false);
    rig.environment.checkpoint = [failed](const QString& point, const ShouldCancel&) {
        if (point == QLatin1String("archive_file") && !failed->exchange(true)) {
            throw std::runtime_error("stand-in failure after the first file");
        }
    };
    rig.open();
    preview();
    // The resume is answered inside the failure dialog, so one start_archive covers both the
    // failed attempt and the one that finishes. The titles below show one failure followed by one
    // completion.
    rig.dialogs->action_answers = {QStringLiteral("resume")};
    start_archive();
    EXPECT_EQ(rig.dialogs->action_titles(), std::vector<QString>{QStringLiteral("Archive couldn't finish")});
    EXPECT_EQ(rig.dialogs->message_titles(), QStringList{QStringLiteral("Archive complete")});
    EXPECT_EQ(archived_contents(rig.dest.path()), kSelected);
    ASSERT_TRUE(rig.saved_run());
    EXPECT_EQ(rig.saved_run()->status, ArchiveRunState::archive_completed);
}

// A paused archive is still the archive's plan: Start archive resumes it, Cancel speaks of the archive, and the
// progress does not call it a preview.
TEST_F(PhotoArchiveWindowTest, APausedArchiveKeepsItsLockAndOffersStartArchive) {
    const testing::WorkerGate first_file(QStringLiteral("archive_file"));
    // A fatal failure in a helper returns from the helper alone. The wrapper ends the test as
    // well, so that the lines below do not run on a window without a held archive.
    ASSERT_NO_FATAL_FAILURE(start_held_archive(first_file));
    auto* window = rig.window.data();
    EXPECT_EQ(window->state(), PhotoArchiveWindowState::working);
    EXPECT_EQ(window->cancel_button()->text(), QStringLiteral("Cancel archive"));

    rig.dialogs->confirm_answers = {true};
    window->cancel_button()->click();
    ASSERT_TRUE(rig.wait_idle());
    // Pausing returns the window to the state it has after a preview, with a plan that can be
    // started. The cancel button's text is what still tells the two apart, and the settings stay
    // locked because the copied files belong to this plan.
    EXPECT_EQ(window->state(), PhotoArchiveWindowState::plan_ready);
    EXPECT_TRUE(window->start_button()->isEnabled());
    EXPECT_FALSE(window->preview_button()->isEnabled());
    EXPECT_EQ(window->start_button()->objectName(), QStringLiteral("previewPrimaryButton"));
    EXPECT_TRUE(window->cancel_button()->isEnabled());
    EXPECT_EQ(window->cancel_button()->text(), QStringLiteral("Cancel archive"));
    EXPECT_EQ(window->setup_lock_notice()->text(),
              QStringLiteral("Settings are locked while this archive is active. Cancel safely to resume later."));
    EXPECT_FALSE(window->setup_form()->cutoff()->isEnabled());
    EXPECT_EQ(window->operation_progress()->label()->text(), QStringLiteral("Ready"));
}

TEST_F(PhotoArchiveWindowTest, DownloadsWriteNewTextFilesOnly) {
    fill();
    rig.open();
    // With an empty activity list the download ends before a file name is asked for, and the
    // status gives the reason.
    rig.window->download_activity_log();
    EXPECT_TRUE(rig.save_requests.empty());
    EXPECT_EQ(rig.window->status_label()->text(), QStringLiteral("There is no activity to download yet."));

    preview();
    quillmere::testing::TempDir out;
    // The list is taken before the download, because the download adds a line of its own that the
    // written file does not contain.
    const QStringList shown = rig.activity();
    rig.save_answer = QString::fromStdString((out.path() / "activity.log").string());
    rig.window->download_activity_log();
    ASSERT_EQ(rig.save_requests.size(), 1u);
    EXPECT_TRUE(rig.save_requests[0].second.startsWith(QStringLiteral("Quillmere Photos Archive 20")));
    // The chosen name activity.log is written as activity.txt. Report.TXT further down keeps its
    // name, so the text extension is recognized whatever its case.
    EXPECT_EQ(QString::fromStdString(read_file(out.path() / "activity.txt")), shown.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    EXPECT_TRUE(rig.activity_has(QStringLiteral("Activity log downloaded to ")));

    rig.save_answer = QString::fromStdString((out.path() / "Report.TXT").string());
    rig.window->download_archive_report();
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_TRUE(rig.save_requests[1].second.startsWith(QStringLiteral("Quillmere Photos Archive Report 20")));
    PhotoArchiveRunStore store(*rig.environment.places.database_path);
    const auto run = store.current_run();
    const std::string report = read_file(out.path() / "Report.TXT");
    // The expected report is rendered again from the stored run and its entries, so the test
    // follows changes in the report's wording and still checks that the file holds this run's
    // data.
    EXPECT_EQ(QString::fromStdString(report), render_archive_report(*run, store.report_entries_for_run(run->run_id)));
    EXPECT_EQ(rig.window->status_label()->text(),
              QStringLiteral("Archive report downloaded to ") + rig.save_answer + QLatin1Char('.'));

    // The same name again: an error, and the file stays as it was.
    rig.window->download_archive_report();
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_EQ(last_message_summary(), QStringLiteral("A file with that name already exists. Choose another name."));
    // The content is compared with the copy read before the second attempt, which would reveal a
    // file that had been emptied or rewritten before the error was raised.
    EXPECT_EQ(read_file(out.path() / "Report.TXT"), report);
}

} // namespace
} // namespace quillmere::photo_archive
