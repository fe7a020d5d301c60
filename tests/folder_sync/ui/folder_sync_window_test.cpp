/*
 * Drives the folder sync window through its form, with scripted dialogs in place of real ones, and
 * checks the files on disk, the status line, the progress panel and the recorded events. The usual
 * path is to write both trees, build the window, run a preview, queue an answer for the
 * confirmation and then sync. A sync acts only on a confirmed preview, so the tests follow when
 * that preview is kept, dropped, refused or replaced. Options given to the window before it is
 * built swap in fakes: a folder that cannot be opened, a held worker, a cloud account, a
 * hand-fired timer or a shifted clock.
 */
#include "manual_redraw_timer.h"
#include "window_fixture.h"

#include "base/paths.h"
#include "folder_sync/app/controllers.h"
#include "folder_sync/engine/output/sync_events.h"
#include "shell/ui/path_picker.h"
#include "shell/ui/preview_dashboard.h"
#include "shell/ui/progress_widgets.h"
#include "support/cloud_fakes.h"
#include "support/qt_printers.h"

#include <QAction>
#include <QCheckBox>
#include <QMenuBar>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <cerrno>

#include <fcntl.h>

namespace quillmere::folder_sync::ui::testing {
namespace {

using quillmere::testing::read_file;
using shell::PreviewDashboard;

// Adds the shared steps to the window fixture: a window on two local folders, a preview, a sync,
// and a reader for the last confirmation shown.
class FolderSyncWindowTest : public WindowTest {
public:
    // The folders are entered after the window exists because they are form input. Editing a field
    // also ends a preview, so this has to run before preview(), not between preview() and sync().
    FolderSyncWindow& make_local() {
        make(default_options());
        set_folders(source_dir(), target_dir());
        return *window_;
    }
    // The result does not say that the preview succeeded. The test of a failing preview also
    // expects true here, so each test checks the outcome for itself.
    bool preview() { return click_and_wait(window_->form()->preview_button); }
    // A sync that starts and then refuses or fails also gives true. Where the click should start
    // no worker, the tests click the button directly and check worker_running() instead.
    bool sync() { return click_and_wait(window_->form()->sync_button); }
    // Reads the value column of the most recent confirmation. At least one must have been shown,
    // since back() on an empty list is undefined; a row index past the end throws from at(). Row 0
    // holds the source, 2 the mode, 3 the number of files to copy and 4 what happens to
    // target-only files.
    QString confirm_row(std::size_t index) const { return dialogs_->confirm_syncs.back().rows.at(index).second; }
};

TEST_F(FolderSyncWindowTest, PreviewThenCopyCopiesNewFilesKeepsTargetOnlyOnesAndEndsThePreview) {
    write(source_dir() / "a.txt", "alpha");
    write(source_dir() / "sub" / "b.txt", "beta");
    write(target_dir() / "old.txt", "old");
    make_local();

    ASSERT_TRUE(preview());
    ASSERT_TRUE(window_->has_active_preview());
    PreviewDashboard* dashboard = window_->preview_panel();
    // Rows count files, not folders: a.txt and sub/b.txt give 2, and sub adds no row of its own.
    // The file old.txt exists only in the target and gives the single target-only row.
    EXPECT_EQ(dashboard->rows(PreviewDashboard::ToSync).size(), 2);
    EXPECT_EQ(dashboard->rows(PreviewDashboard::TargetOnly).size(), 1);
    EXPECT_EQ(window_->operation_progress()->label()->text(), "Preview complete");
    EXPECT_TRUE(window_->form()->preview_button->isEnabled());
    EXPECT_FALSE(window_->form()->cancel_button->isEnabled());

    // The answer must be queued before the click, because the confirmation is asked and answered
    // while the click is being handled.
    dialogs_->confirm_sync_answers = {true};
    ASSERT_TRUE(sync());

    ASSERT_EQ(dialogs_->confirm_syncs.size(), 1u);
    EXPECT_EQ(confirm_row(2), "Copy / Update only");
    EXPECT_EQ(confirm_row(3), "2");
    EXPECT_EQ(confirm_row(4), "Target-only files will not be deleted");
    EXPECT_EQ(read_file(target_dir() / "a.txt"), "alpha");
    EXPECT_EQ(read_file(target_dir() / "sub" / "b.txt"), "beta");
    EXPECT_EQ(read_file(target_dir() / "old.txt"), "old");
    EXPECT_EQ(status_text(), "Sync complete");
    EXPECT_FALSE(status_red());
    // A complete sync uses up its preview, since the target no longer matches what was listed. A
    // canceled sync or one with unresolved failures keeps it, as later tests check.
    EXPECT_FALSE(window_->has_active_preview());
    EXPECT_TRUE(dashboard->rows(PreviewDashboard::ToSync).isEmpty());
    EXPECT_TRUE(window_->form()->sync_button->isEnabled());
    // The whole list is compared, so an extra, missing or reordered event fails the test as well.
    EXPECT_EQ(event_names(), (QStringList{"preview_started", "preview_completed", "sync_confirmation_shown",
                                          "sync_confirmation_accepted", "sync_started", "sync_completed"}));
    const auto completed = events_named("preview_completed");
    EXPECT_EQ(completed[0].at("source_only_count"), 2);
    EXPECT_EQ(completed[0].at("target_only_count"), 1);
    // Only old.txt was in the target when the preview scanned it; the two copied files came later
    // and must not be counted.
    EXPECT_EQ(completed[0].at("scanned_target_entries"), 1);
}

TEST_F(FolderSyncWindowTest, MirrorConfirmationNamesTheDeletionsAndADeclineStartsNothing) {
    write(source_dir() / "a.txt", "alpha");
    write(target_dir() / "old.txt", "old");
    make_local();
    window_->form()->mirror_source_mode->click();
    EXPECT_TRUE(window_->form()->sync_button->toolTip().contains("delete target-only files"));
    ASSERT_TRUE(preview());

    dialogs_->confirm_sync_answers = {false};
    // A declined confirmation starts no worker, so there is nothing to wait for and the outcome
    // can be checked as soon as the click returns.
    window_->form()->sync_button->click();
    EXPECT_FALSE(window_->worker_running());
    EXPECT_EQ(status_text(), "Sync canceled before start.");
    EXPECT_TRUE(fs::exists(target_dir() / "old.txt"));

    // No second preview is run here: declining leaves the first one active, so the same request
    // can be confirmed again.
    dialogs_->confirm_sync_answers = {true};
    ASSERT_TRUE(sync());
    ASSERT_EQ(dialogs_->confirm_syncs.size(), 2u);
    EXPECT_EQ(confirm_row(2), "Mirror source to target");
    EXPECT_EQ(confirm_row(4), "Target-only files to delete: 1");
    EXPECT_TRUE(dialogs_->confirm_syncs.back().summary.contains("will be deleted"));
    EXPECT_FALSE(fs::exists(target_dir() / "old.txt"));
    EXPECT_EQ(read_file(target_dir() / "a.txt"), "alpha");

    // mid(1) leaves out the one event recorded before preview_started, so the comparison covers
    // the preview, the declined confirmation and the accepted one.
    EXPECT_EQ(event_names().mid(1), (QStringList{"preview_started", "preview_completed", "sync_confirmation_shown",
                                                 "sync_confirmation_dismissed", "sync_confirmation_shown",
                                                 "sync_confirmation_accepted", "sync_started", "sync_completed"}));
    // The first entry belongs to the declined confirmation. It already carries the mode and the
    // deletion count, although nothing was deleted after it.
    const auto shown = events_named("sync_confirmation_shown");
    EXPECT_EQ(shown[0].at("sync_mode"), "mirror");
    EXPECT_EQ(shown[0].at("target_only_count"), 1);
    EXPECT_EQ(shown[0].at("delete_requested"), true);
}

TEST_F(FolderSyncWindowTest, ASyncNeedsAPreviewOfTheSameRequest) {
    write(source_dir() / "a.txt", "alpha");
    const fs::path exclude_file = root_.path() / "excludes.txt";
    write(exclude_file, "*.log\n");
    struct Case {
        const char* name;
        std::function<void(FolderSyncWindowTest&)> after_preview;
        const char* title;
    };
    // Two titles separate two states. With no preview, or after any edit of a field, there is none
    // to use, even if the text ends up the same as before. When the exclude file changes on disk
    // the form still holds the same path, so the preview is out of date rather than gone, and the
    // title says to run it again.
    const std::vector<Case> cases = {
        {"no preview run", nullptr, "Run Preview before Sync"},
        {"a character typed and deleted",
         [](FolderSyncWindowTest& t) {
             t.type_into(t.window_->form()->source_picker, "x");
             QTest::keyClick(t.window_->form()->source_picker->picker()->input(), Qt::Key_Backspace);
         },
         "Run Preview before Sync"},
        {"the exclude file changed on disk",
         [exclude_file](FolderSyncWindowTest& t) { t.write(exclude_file, "*.log\n*.tmp\n"); },
         "Run Preview Again before Sync"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case keeps the preview of one case from satisfying the check in
        // the next.
        make_local();
        window_->form()->exclude_file_picker->set_text(base::to_qstring(exclude_file));
        // The first case has an empty function, which tests false, so it skips the preview and
        // goes straight to the sync click.
        if (c.after_preview) {
            ASSERT_TRUE(preview());
            c.after_preview(*this);
        }
        // Cleared so that the count of one below covers this click alone.
        dialogs_->messages.clear();
        window_->form()->sync_button->click();
        EXPECT_FALSE(window_->worker_running());
        ASSERT_EQ(dialogs_->messages.size(), 1u);
        EXPECT_EQ(dialogs_->messages[0].window_title, "Preview Required");
        EXPECT_EQ(dialogs_->messages[0].title, c.title);
        EXPECT_EQ(status_text(), c.title);
        EXPECT_TRUE(status_red());
        EXPECT_TRUE(dialogs_->confirm_syncs.empty());
        // The last case rewrites this file. Restoring it gives each pass of the loop the same
        // starting content.
        write(exclude_file, "*.log\n");
    }
}

// Another preview that took the store's place after this one was confirmed (a second launch on the same data
// folder, in the past) is never acted on: the sync refuses before it touches anything, and says why.
TEST_F(FolderSyncWindowTest, ASyncRefusesWhenAnotherPreviewReplacedTheConfirmedOne) {
    write(source_dir() / "a.txt", "alpha");
    make_local();
    // Mirror mode makes the danger real: acting on the wrong preview would delete files, not only
    // copy some.
    window_->form()->mirror_source_mode->click();
    ASSERT_TRUE(preview());
    // Written after the preview, so the confirmed list does not name it. The replacing preview
    // below lists a target-only file with the same relative path, and a sync that used that list
    // on this target would delete this file.
    write(target_dir() / "work.doc", "saved after the preview");

    // Another pair of folders whose target also holds a work.doc, previewed into the same store.
    const fs::path other_source = root_.path() / "other-source";
    const fs::path other_target = root_.path() / "other-target";
    write(other_source / "b.txt", "b");
    write(other_target / "work.doc", "theirs");
    SyncFormState other{.source = base::to_qstring(other_source), .target = base::to_qstring(other_target)};
    other.delete_extra_target_files = true;
    // The worker runs beside the window but in the same environment, so it replaces the stored
    // preview while the window still holds the one it made earlier.
    PreviewWorker replacing(SyncFormController::build_preview_request(other), environment());
    bool replaced = false;
    QObject::connect(&replacing, &PreviewWorker::completed, window_.get(), [&](const FolderSyncPreviewSession&) { replaced = true; });
    replacing.start();
    // Both conditions matter: the worker has to stop before it goes out of scope, and the flag
    // shows that it completed its preview rather than failed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return replacing.isFinished() && replaced; }, 30000));

    dialogs_->confirm_sync_answers = {true};
    // The window still has an active preview and shows the confirmation; the refusal comes from
    // the worker after it has started.
    ASSERT_TRUE(sync());
    EXPECT_EQ(read_file(target_dir() / "work.doc"), "saved after the preview");
    // The missing copy shows that the refusal comes before the copy step, not only before the
    // deletions.
    EXPECT_FALSE(fs::exists(target_dir() / "a.txt"));
    EXPECT_EQ(read_file(other_target / "work.doc"), "theirs");
    const QString said = QStringLiteral("Another preview replaced the one this sync was confirmed from, so the sync "
                                        "stopped before changing anything. Run Preview again, then Sync.");
    EXPECT_EQ(status_text(), said);
    EXPECT_TRUE(status_red());
    EXPECT_TRUE(logged(said));
    ASSERT_EQ(events_named("sync_failed").size(), 1u);
    EXPECT_EQ(events_named("sync_failed")[0].at("error_code"), "sync_preview_replaced");
    EXPECT_EQ(event_names().filter("sync_completed"), QStringList{});
}

// A target that does not exist yet is made by the sync the person confirmed, never before.
TEST_F(FolderSyncWindowTest, ANewTargetIsMadeOnlyOnceTheSyncIsConfirmed) {
    write(source_dir() / "a.txt", "alpha");
    const fs::path target = root_.path() / "new-backup";
    make(default_options());
    set_folders(source_dir(), target);
    ASSERT_TRUE(preview());
    ASSERT_TRUE(window_->has_active_preview());
    // The preview accepts a target that is not there and must leave the disk as it found it.
    EXPECT_FALSE(fs::exists(target));

    dialogs_->confirm_sync_answers = {false};
    window_->form()->sync_button->click();
    ASSERT_EQ(dialogs_->confirm_syncs.size(), 1u);
    EXPECT_FALSE(window_->worker_running());
    EXPECT_FALSE(fs::exists(target)) << "made before the person confirmed";

    // The declined attempt kept the preview, so accepting now is enough to create the folder and
    // copy into it.
    dialogs_->confirm_sync_answers = {true};
    ASSERT_TRUE(sync());
    EXPECT_EQ(read_file(target / "a.txt"), "alpha");
    EXPECT_EQ(status_text(), "Sync complete");
}

// A source folder the preview could not read is named, and neither the preview nor its sync is complete.
TEST_F(FolderSyncWindowTest, ASourceFolderThatCouldNotBeReadIsNamedAndNothingIsComplete) {
    write(source_dir() / "a.txt", "alpha");
    write(source_dir() / "private" / "p.txt", "p");
    FolderSyncWindowOptions options = default_options();
    // Stands in for the call that opens a folder. A failure made here does not depend on file
    // permissions, which a test run by the superuser would pass straight through.
    options.worker_environment.seams.open_folder = [](int parent, const std::string& name, const std::string& path,
                                                      int flags) {
        if (path.ends_with("/private")) {
            // errno is set before returning -1, as the system call does, because the reason in the
            // log line is taken from it: EACCES becomes "Permission denied".
            errno = EACCES;
            return -1;
        }
        // Every other folder is opened for real, relative to its parent's descriptor, so the rest
        // of the tree is scanned normally.
        return ::openat(parent, name.c_str(), flags);
    };
    make(std::move(options));
    set_folders(source_dir(), target_dir());
    ASSERT_TRUE(preview());
    EXPECT_EQ(status_text(), "1 source folder could not be read: private.");
    EXPECT_TRUE(status_red());
    EXPECT_EQ(window_->operation_progress()->label()->text(), "Preview incomplete");
    EXPECT_TRUE(logged("Skipped a source folder that cannot be read: " + base::to_qstring(source_dir() / "private") +
                       " (Permission denied)."))
        << activity_lines().join('\n').toStdString();

    dialogs_->confirm_sync_answers = {true};
    // An incomplete preview can still be confirmed and synced. What was readable is copied, but
    // the run ends as sync_failed and never as sync_completed.
    ASSERT_TRUE(sync());
    EXPECT_EQ(read_file(target_dir() / "a.txt"), "alpha");
    EXPECT_EQ(status_text(), "Sync copied what it could read, but 1 source folder could not be read, so its files "
                             "were not synced: private. Make it readable, then run Preview and Sync again.");
    EXPECT_TRUE(status_red());
    ASSERT_EQ(events_named("sync_failed").size(), 1u);
    EXPECT_EQ(events_named("sync_failed")[0].at("error_code"), "sync_source_folders_unreadable");
    EXPECT_EQ(event_names().filter("sync_completed"), QStringList{});
}

// With both fields empty the request cannot be built, so the failure comes before the check that
// would open the "Preview Required" dialog. That is why no message is expected.
TEST_F(FolderSyncWindowTest, EmptyFieldsFailInTheBuilderBeforeAnyPreviewCheck) {
    make(default_options());
    window_->form()->sync_button->click();
    EXPECT_TRUE(dialogs_->messages.empty());
    ASSERT_EQ(event_names(), QStringList{"sync_failed"});
    const auto failed = events_named("sync_failed")[0];
    // Only the start of the code is compared, which leaves the exact validation code free to
    // change.
    EXPECT_TRUE(QString::fromStdString(failed.at("error_code").get<std::string>()).startsWith("validation"));
    // No worker ran, so there is no duration to report.
    EXPECT_FALSE(failed.contains("duration_ms"));
    EXPECT_TRUE(status_red());
}

// The trees differ only by extra.txt in the target. A copy has nothing to do with it, while a
// mirror has one file to delete, so the same preview gives two different answers.
TEST_F(FolderSyncWindowTest, TargetOnlyFilesAreInSyncForACopyButNotForAMirror) {
    write(source_dir() / "same.txt", "same");
    write(target_dir() / "same.txt", "same");
    write(target_dir() / "extra.txt", "extra");
    make_local();
    ASSERT_TRUE(preview());

    window_->form()->sync_button->click();
    ASSERT_EQ(dialogs_->messages.size(), 1u);
    EXPECT_EQ(dialogs_->messages[0].window_title, "Already In Sync");
    EXPECT_EQ(status_text(), "Source and target are already in sync.");
    EXPECT_TRUE(logged("Source and target are already in sync."));
    EXPECT_TRUE(dialogs_->confirm_syncs.empty());

    // Switching the mode keeps the preview.
    window_->form()->mirror_source_mode->click();
    ASSERT_TRUE(window_->has_active_preview());
    window_->form()->sync_button->click();
    ASSERT_EQ(dialogs_->confirm_syncs.size(), 1u);
    EXPECT_EQ(confirm_row(4), "Target-only files to delete: 1");
    // Still the one message from the copy attempt: in mirror mode the click leads to the
    // confirmation and not to a second "Already In Sync".
    EXPECT_EQ(dialogs_->messages.size(), 1u);
}

// Holds the sync worker at its start until the window asks it to stop.
class HeldSyncTest : public FolderSyncWindowTest {
protected:
    // Returns with a confirmed sync stopped inside its start hook, before any file is copied. The
    // caller must then cause a cancel, or the worker stays held and waiting for idle cannot
    // succeed.
    void start_held_sync() {
        write(source_dir() / "a.txt", "alpha");
        FolderSyncWindowOptions options = default_options();
        // The hook is set before the preview, and the flag is still false then, so the preview
        // runs through unheld. The flag is raised only after the preview, so the sync is the run
        // that stops. The lambda holds its own shared copies of the state.
        options.worker_environment.on_run_opened = [armed = armed_, hook = hold_until_cancel(held_)] {
            if (*armed) hook();
        };
        make(std::move(options));
        set_folders(source_dir(), target_dir());
        ASSERT_TRUE(preview());
        *armed_ = true;
        dialogs_->confirm_sync_answers = {true};
        window_->form()->sync_button->click();
        ASSERT_TRUE(window_->worker_running());
        // A running worker may not have reached the hook yet. Waiting for held_ makes sure that
        // the next step meets a run that is open and blocked.
        ASSERT_TRUE(QTest::qWaitFor([this] { return held_->load(); }, 10000));
        EXPECT_TRUE(window_->form()->cancel_button->isEnabled());
        EXPECT_FALSE(window_->form()->preview_button->isEnabled());
    }

    // Atomic because the test thread sets it while the worker reads it from the hook, and shared
    // because that hook keeps a copy.
    std::shared_ptr<std::atomic<bool>> armed_ = std::make_shared<std::atomic<bool>>(false);
    // Set by the hook once the worker is blocked, and read by the test thread.
    std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(HeldSyncTest, CancelDuringASyncKeepsThePreviewAndReportsTheCancel) {
    start_held_sync();
    window_->form()->cancel_button->click();
    // The button is disabled at once, while the worker is still stopping, so a second request
    // cannot be made.
    EXPECT_FALSE(window_->form()->cancel_button->isEnabled());
    EXPECT_EQ(status_text(), "Cancel requested. Waiting for the current step to stop.");
    ASSERT_TRUE(wait_idle());

    EXPECT_TRUE(status_red());
    EXPECT_EQ(window_->operation_progress()->label()->text(), "Canceled");
    EXPECT_TRUE(window_->has_active_preview());
    // The worker was held before the copy step, so a canceled run leaves no file behind here.
    EXPECT_FALSE(fs::exists(target_dir() / "a.txt"));
    EXPECT_EQ(event_names().last(), "sync_cancelled");
    EXPECT_TRUE(events_named("sync_cancelled")[0].contains("duration_ms"));
    EXPECT_TRUE(window_->form()->sync_button->isEnabled());
    EXPECT_FALSE(window_->form()->cancel_button->isEnabled());
}

TEST_F(HeldSyncTest, AWatchdogGapStopsTheSyncWithItsOwnText) {
    start_held_sync();
    // Moves the test clock 30 seconds on with no safeguard check in between, which is how a
    // sleeping computer looks to the window. The check is then called by hand, so the test does
    // not wait for real time.
    now_ += 30.0;
    window_->check_operation_safeguards();
    ASSERT_TRUE(wait_idle());

    EXPECT_EQ(status_text(),
              "Operation stopped after a possible system sleep or resume. Run Preview again before syncing.");
    EXPECT_TRUE(status_red());
    EXPECT_TRUE(window_->has_active_preview());
    // The event is the same as for a cancel by the user; only the status text tells the two apart.
    EXPECT_EQ(event_names().last(), "sync_cancelled");
    // The text is used once: the next cancel shows the worker's own.
    EXPECT_FALSE(window_->interrupted_message().has_value());
}

TEST_F(FolderSyncWindowTest, UnresolvedFailuresAreRedOfferAReportAndKeepThePreview) {
    // A folder in the target where the source has a file: every copy attempt fails.
    write(source_dir() / "one", "file");
    // Writing a file below "one" makes it a folder, and that folder stands where the source's file
    // of the same name has to go.
    write(target_dir() / "one" / "keep", "blocks the copy");
    write(source_dir() / "fine.txt", "ok");
    make_local();
    ASSERT_TRUE(preview());
    dialogs_->confirm_sync_answers = {true};
    ASSERT_TRUE(sync());

    EXPECT_EQ(status_text(), "Sync finished with unresolved file failures.");
    EXPECT_TRUE(status_red());
    EXPECT_EQ(window_->operation_progress()->label()->text(), "Sync failed");
    // The preview stays because the work is not finished, so the user can try the sync again.
    EXPECT_TRUE(window_->has_active_preview());
    ASSERT_EQ(dialogs_->report_prompts.size(), 1u);
    EXPECT_EQ(dialogs_->report_prompts[0].error_code, "sync_retry_exhausted");
    const auto failed = events_named("sync_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].at("error_code"), "sync_retry_exhausted");
    // One failure for "one", counted once however often it was retried; fine.txt is copied all the
    // same.
    EXPECT_EQ(failed[0].at("failure_count"), 1);
    EXPECT_EQ(read_file(target_dir() / "fine.txt"), "ok");
    // The window names the file and why, not only the log file.
    EXPECT_TRUE(logged("Could not sync one: target path is not a file: " + base::to_qstring(target_dir() / "one")))
        << activity_lines().join('\n').toStdString();
}

TEST_F(FolderSyncWindowTest, AFailedPreviewLeavesNoPreviewAndOffersAReport) {
    FolderSyncWindowOptions options = default_options();
    // Makes the worker fail by a named scenario, so the failure does not depend on the folders.
    options.worker_environment.scenario = [] { return QStringLiteral("preview_failure"); };
    make(std::move(options));
    set_folders(source_dir(), target_dir());
    ASSERT_TRUE(preview());

    EXPECT_FALSE(window_->has_active_preview());
    EXPECT_TRUE(status_red());
    EXPECT_EQ(window_->operation_progress()->label()->text(), "Failed");
    ASSERT_EQ(dialogs_->report_prompts.size(), 1u);
    // The report prompt and the recorded event must carry the same code, so that a report can be
    // matched to its event.
    EXPECT_EQ(dialogs_->report_prompts[0].error_code, events_named("preview_failed")[0].at("error_code").get<std::string>().c_str());
    EXPECT_EQ(event_names().last(), "preview_failed");
}

TEST_F(FolderSyncWindowTest, OverlappingFoldersGetTheirOwnDialog) {
    make(default_options());
    // The target lies inside the source. The two paths are not equal, yet the request is refused
    // with the same title as equal folders.
    set_folders(source_dir(), source_dir() / "inner");
    fs::create_directories(source_dir() / "inner");
    window_->form()->preview_button->click();
    EXPECT_FALSE(window_->worker_running());
    EXPECT_EQ(dialogs_->message_titles(), QStringList{"The source and target folders must be different."});
    EXPECT_EQ(event_names(), QStringList{"preview_failed"});
}

TEST_F(FolderSyncWindowTest, BackToHomeAsksOnlyWhenSomethingWouldBeLost) {
    make(default_options());
    window_->handle_back_requested();
    EXPECT_TRUE(dialogs_->confirmations.empty());
    EXPECT_EQ(home_calls_, 1);

    // A new window starts without changes, but home_calls_ belongs to the fixture and goes on
    // counting from 1.
    make(default_options());
    window_->form()->mirror_source_mode->click();
    window_->handle_back_requested();
    ASSERT_EQ(dialogs_->confirmations.size(), 1u);
    EXPECT_EQ(dialogs_->confirmations[0].title, "Exit Folder Sync?");
    // Still 1: asking the question must not lead home by itself.
    EXPECT_EQ(home_calls_, 1);
}

// Searches the object tree below the menu bar, so actions inside its menus are found too. The text
// must match exactly. Null means there is no such action, which the packaged build check relies
// on.
QAction* menu_action(QMainWindow& window, const QString& text) {
    for (QAction* action : window.menuBar()->findChildren<QAction*>()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

TEST_F(FolderSyncWindowTest, DevelopmentBuildsSayTheirModeAndOfferTheSampleConfirmation) {
    make(default_options());
    EXPECT_TRUE(activity_lines().first().endsWith("Opening the app in development mode."));
    QAction* dummy = menu_action(*window_, "Show Dummy Confirm Sync");
    ASSERT_NE(dummy, nullptr);
    dialogs_->confirm_sync_answers = {true};
    dummy->trigger();
    ASSERT_EQ(dialogs_->confirm_syncs.size(), 1u);
    // The counts come from built-in sample data, as no preview has been run and no folders are
    // set.
    EXPECT_EQ(confirm_row(3), "116");
    EXPECT_EQ(confirm_row(5), "1");
    EXPECT_EQ(status_text(), "Dummy confirm sync accepted.");
    // The sample must leave no trace among the recorded events, or it would look like a real sync.
    EXPECT_TRUE(event_names().isEmpty());

    FolderSyncWindowOptions packaged = default_options();
    packaged.build_channel = QStringLiteral("prod");
    make(std::move(packaged));
    ASSERT_EQ(activity_lines().size(), 1);
    EXPECT_TRUE(activity_lines().first().endsWith("Configuration loaded"));
    // The packaged channel has no such entry in its menus, so the sample cannot be opened from
    // there.
    EXPECT_EQ(menu_action(*window_, "Show Dummy Confirm Sync"), nullptr);
}

// --- against the fake Dropbox

class DropboxWindowTest : public FolderSyncWindowTest {
protected:
    // Builds options in which both the engine and the picker use fakes. It registers the adapter
    // each time it runs, so each test calls it once.
    FolderSyncWindowOptions dropbox_options() {
        registry_.register_adapter(dropbox_.adapter());
        FolderSyncWindowOptions options = default_options();
        options.worker_environment.seams.providers = {.registry = &registry_, .listing_budget = listing_budget_};
        // Replaces the picker dialog: it keeps the options it was opened with for later checks and
        // picks location_ each time.
        options.choose_dropbox = [this](const storage::ui::DropboxPickerOptions& picker) {
            picker_calls_.push_back(picker);
            return std::optional<storage::StorageLocation>(location_);
        };
        return options;
    }

    quillmere::testing::FakeDropboxAccount dropbox_;
    storage::ProviderRegistry registry_;
    std::shared_ptr<storage::VendorRequestBudget> listing_budget_ =
        std::make_shared<storage::VendorRequestBudget>(storage::VendorRequestBudgetConfig{
            .provider_key = QStringLiteral("listing"), .max_concurrent_requests = 4, .max_requests_per_second = 0.0});
    // Carries the fake account's own id, so that the location belongs to the account that the test
    // signs in.
    storage::StorageLocation location_{QStringLiteral("dropbox"), QStringLiteral("/Photos"), QStringLiteral("Dropbox: /Photos"),
                                       {.account_id = QString(quillmere::testing::FakeDropboxAccount::ACCOUNT_ID)}};
    std::vector<storage::ui::DropboxPickerOptions> picker_calls_;
};

TEST_F(DropboxWindowTest, ADropboxFolderSyncsToALocalFolderThroughTheWindow) {
    dropbox_.store_sign_in();
    dropbox_.fake.add_folder("/Photos");
    dropbox_.fake.add_file("/Photos/p.jpg", "jpeg");
    dropbox_.fake.add_file("/Photos/trip/q.jpg", "more");
    make(dropbox_options());
    window_->form()->source_dropbox_button->click();
    ASSERT_EQ(picker_calls_.size(), 1u);
    // A source is only read, so the picker is not asked for write access; the target test below
    // expects the opposite.
    EXPECT_FALSE(picker_calls_[0].write_access);
    EXPECT_EQ(window_->form()->source_picker->text(), "Dropbox: /Photos");
    type_into(window_->form()->target_picker, base::to_qstring(target_dir()));

    ASSERT_TRUE(preview());
    ASSERT_TRUE(window_->has_active_preview()) << status_text().toStdString();
    // p.jpg and trip/q.jpg: files in subfolders are counted, the folder itself is not.
    EXPECT_EQ(window_->active_preview_counts()->source_only_count, 2);
    dialogs_->confirm_sync_answers = {true};
    ASSERT_TRUE(sync());

    EXPECT_EQ(status_text(), "Sync complete");
    EXPECT_EQ(read_file(target_dir() / "p.jpg"), "jpeg");
    EXPECT_EQ(read_file(target_dir() / "trip" / "q.jpg"), "more");
    // The confirmation shows the display text of the location, the same as in the form field.
    EXPECT_EQ(dialogs_->confirm_syncs[0].rows[0].second, "Dropbox: /Photos");
    // A Dropbox pick records no event of its own.
    EXPECT_FALSE(event_names().contains("source_picker_opened"));
}

TEST_F(DropboxWindowTest, TypingAfterADropboxPickMakesTheSideLocalAgain) {
    make(dropbox_options());
    window_->form()->target_dropbox_button->click();
    ASSERT_EQ(picker_calls_.size(), 1u);
    EXPECT_TRUE(picker_calls_[0].write_access);
    ASSERT_TRUE(window_->form()->location(FormSide::target).has_value());

    window_->form()->target_dropbox_button->click();
    // The second opening starts from the place picked before, so the user does not have to find it
    // again.
    EXPECT_EQ(picker_calls_[1].initial_location, location_);
    // The typed letter is added to the display text already in the field, giving "Dropbox:
    // /Photosx". From then on the field is plain text, and the stored cloud location has to be
    // gone.
    type_into(window_->form()->target_picker, "x");
    EXPECT_FALSE(window_->form()->location(FormSide::target).has_value());
    EXPECT_EQ(window_->form()->form_state().target, "Dropbox: /Photosx");
}

} // namespace
} // namespace quillmere::folder_sync::ui::testing

namespace quillmere::folder_sync::ui::testing {
namespace {

TEST_F(FolderSyncWindowTest, TooLittleCloudSpaceBlocksTheSyncAfterThePreview) {
    quillmere::testing::FakeGoogleAccount google;
    google.store_sign_in();
    const std::string folder = google.fake.add_folder("root", "Backup");
    // A limit of 100 with nothing used leaves room for 100 bytes, while the source file has 1000.
    google.fake.set_storage_quota({{"limit", "100"}, {"usage", "0"}});
    write(source_dir() / "big.bin", std::string(1000, 'b'));
    storage::ProviderRegistry registry;
    registry.register_adapter(google.adapter());
    FolderSyncWindowOptions options = default_options();
    options.worker_environment.seams.providers = {.registry = &registry};
    make(std::move(options));
    type_into(window_->form()->source_picker, base::to_qstring(source_dir()));
    // Sets the target directly, without a picker, because this test is about the space check and
    // not about choosing a folder.
    window_->form()->set_cloud_location(
        FormSide::target,
        storage::StorageLocation(QStringLiteral("google_drive"), QString::fromStdString(folder),
                                 QStringLiteral("Google Drive: Backup"),
                                 {.account_id = QString(google.EMAIL), .item_id = QString::fromStdString(folder)}));

    ASSERT_TRUE(preview());
    ASSERT_TRUE(window_->has_active_preview()) << status_text().toStdString();
    // The message comes as soon as the preview ends, before any click on Sync. The preview itself
    // still counts as active.
    ASSERT_EQ(dialogs_->messages.size(), 1u);
    EXPECT_EQ(dialogs_->messages[0].window_title, "Google Drive Space Required");
    const QString message = dialogs_->messages[0].summary;
    EXPECT_TRUE(logged("[Error] " + message));

    window_->form()->sync_button->click();
    EXPECT_FALSE(window_->worker_running());
    // The click shows the message a second time instead of the confirmation, so the total becomes
    // 2.
    EXPECT_EQ(dialogs_->messages.size(), 2u);
    EXPECT_EQ(status_text(), message);
    EXPECT_TRUE(status_red());
    EXPECT_TRUE(dialogs_->confirm_syncs.empty());
    EXPECT_TRUE(google.fake.children(folder).empty());
}

} // namespace
} // namespace quillmere::folder_sync::ui::testing

namespace quillmere::folder_sync::ui::testing {
namespace {

// After a complete sync the dashboard keeps its final view: nothing left to sync, the synced rows among
// the unchanged ones, and the sentence that says whether the preview still describes the folders.
TEST_F(FolderSyncWindowTest, ACompleteSyncLeavesItsFinalViewInCopyAndInMirrorMode) {
    struct Case {
        const char* name;
        bool mirror;
        QStringList target_only;
        const char* sentence;
    };
    // A copy leaves old.txt in the target, so the two sides still differ and the sentence asks for
    // a new preview. A mirror deletes it, and the sides look equal.
    const Case cases[] = {
        {"copy", false, {"old.txt"},
         "Sync complete. Preview is now out of date; run Preview again to verify final counts."},
        {"mirror", true, {}, "Sync complete. Source and target now look aligned."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case has changed both trees, so each case starts from empty folders.
        fs::remove_all(source_dir()), fs::remove_all(target_dir());
        write(source_dir() / "a.txt", "alpha");
        write(source_dir() / "same.txt", "same");
        write(target_dir() / "same.txt", "same");
        write(target_dir() / "old.txt", "old");
        FolderSyncWindowOptions options = default_options();
        // Records the addresses that would be opened, so that no real program is started.
        auto opener = std::make_shared<RecordingOpener>();
        options.frame.desktop_opener = opener;
        make(std::move(options));
        set_folders(source_dir(), target_dir());
        if (c.mirror) window_->form()->mirror_source_mode->click();
        ASSERT_TRUE(preview());
        EXPECT_FALSE(window_->live_status_label()->isVisible()) << "a preview has no live sentence";
        dialogs_->confirm_sync_answers = {true};
        ASSERT_TRUE(sync());

        EXPECT_EQ(status_text(), "Sync complete");
        EXPECT_FALSE(window_->has_active_preview());
        PreviewDashboard* dashboard = window_->preview_panel();
        EXPECT_TRUE(dashboard->rows(PreviewDashboard::ToSync).isEmpty());
        QStringList target_only;
        for (const auto& row : dashboard->rows(PreviewDashboard::TargetOnly)) target_only << row.posix_path();
        EXPECT_EQ(target_only, c.target_only);
        const QList<PreviewFileRow> unchanged = dashboard->rows(PreviewDashboard::Unchanged);
        ASSERT_EQ(unchanged.size(), 2);
        // Rows that were unchanged in the preview come first and synced ones are added after them,
        // so same.txt stands before a.txt even though the alphabet says otherwise.
        EXPECT_EQ(unchanged[0].posix_path(), "same.txt");
        EXPECT_EQ(unchanged[1], (PreviewFileRow{.label = "Unchanged file", .path = "a.txt", .kind = "unchanged"}));
        EXPECT_EQ(dashboard->tabs()->tabText(PreviewDashboard::Unchanged), "Unchanged (2)");
        // The number in the tab follows the remaining rows: 1 after the copy, 0 after the mirror.
        EXPECT_EQ(dashboard->tabs()->tabText(PreviewDashboard::TargetOnly),
                  QStringLiteral("Target Only (%1)").arg(c.target_only.size()));
        EXPECT_TRUE(window_->live_status_label()->isVisible());
        EXPECT_EQ(window_->live_status_label()->text(), c.sentence);
        EXPECT_EQ(fs::exists(target_dir() / "old.txt"), !c.mirror);

        // The rows of the final view still open, from the folders they were found in.
        window_->results()->open_rows({unchanged[1]});
        // Opening a row runs in the background, so the recorded list is read only after that
        // action has ended.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->results()->row_action_running(); }, 10000));
        ASSERT_EQ(opener->opened.size(), 1u);
        // The synced file exists on both sides now, but it was found in the source, and that is
        // the copy to open.
        EXPECT_EQ(opener->opened[0], QUrl::fromLocalFile(base::to_qstring(source_dir() / "a.txt")));

        // An edit of the form ends the final view.
        type_into(window_->form()->source_picker, "x");
        EXPECT_TRUE(dashboard->rows(PreviewDashboard::Unchanged).isEmpty());
        EXPECT_FALSE(window_->live_status_label()->isVisible());
        // Destroys the window before the next pass removes the folders it was showing.
        window_.reset();
    }
}

// The engine's updates reach the progress panel at most once per interval; one still waiting when the
// operation ends must never be drawn over its outcome.
TEST_F(FolderSyncWindowTest, TheProgressPanelEndsWithTheOutcomeOverAnUpdateStillWaiting) {
    write(source_dir() / "a.txt", "alpha");
    FolderSyncWindowOptions options = default_options();
    // Filled in when the window creates its panel timer during make(), which is why it is checked
    // for null before use.
    folder_sync::testing::ManualRedrawTimer* panel = nullptr;
    options.progress_panel.make_timer = folder_sync::testing::manual_redraw_timers(&panel);
    make(std::move(options));
    set_folders(source_dir(), target_dir());
    ASSERT_TRUE(preview());
    ASSERT_NE(panel, nullptr);
    EXPECT_GT(panel->starts(), 0) << "the engine's updates waited for the panel's interval";
    EXPECT_EQ(window_->operation_progress()->label()->text(), "Preview complete");
    // Fires the timer by hand, as if the interval had just ended. An update that was still waiting
    // would be drawn now and replace "Preview complete".
    panel->fire();
    EXPECT_EQ(window_->operation_progress()->label()->text(), "Preview complete");
}

TEST_F(FolderSyncWindowTest, ASyncsOutcomeEventCarriesTheLiveViewCounters) {
    for (int i = 0; i < 5; ++i) write(source_dir() / ("f" + std::to_string(i) + ".txt"), "x");
    FolderSyncWindowOptions options = default_options();
    // The window reads the engine's clock 5 s ahead: every update arrives at least that late.
    options.results.coalescer.monotonic_seconds = [] { return monotonic_seconds() + 5.0; };
    make(std::move(options));
    set_folders(source_dir(), target_dir());
    ASSERT_TRUE(preview());
    dialogs_->confirm_sync_answers = {true};
    ASSERT_TRUE(sync());
    const auto completed = events_named("sync_completed");
    ASSERT_EQ(completed.size(), 1u);
    // Without this check the sum below would also hold for 0 = 0 + 0, with no update received at
    // all.
    EXPECT_GT(completed[0].at("received_progress_updates").get<int>(), 0);
    // Each received update is either drawn or merged into a later one, so none may be lost or
    // counted twice: 7 received could be 2 drawn and 5 merged.
    EXPECT_EQ(completed[0].at("received_progress_updates").get<int>(),
              completed[0].at("rendered_preview_updates").get<int>() +
                  completed[0].at("coalesced_preview_updates").get<int>());
    // The lag is the window's clock minus the time the engine stamped on the update. With the
    // window 5.0 s ahead it is at least 5000 ms, however fast the update travels.
    EXPECT_GE(completed[0].at("max_progress_dispatch_lag_ms").get<int>(), 5000)
        << "the engine's emission time reaches the window";
    // Only a sync has a live view, so only its outcome carries the counters.
    EXPECT_FALSE(events_named("preview_completed")[0].contains("received_progress_updates"));
}

} // namespace
} // namespace quillmere::folder_sync::ui::testing
