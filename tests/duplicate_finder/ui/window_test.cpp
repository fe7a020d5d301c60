/*
 * Runs the window on real files and the real scan engine, and checks what it shows in the status
 * bar, progress area, activity log and tree against what happened on disk and in the database. A
 * typical test writes files, opens the window, scans, acts through a button or menu entry and then
 * reads the outcome. To look at the window in the middle of an operation, a test replaces a hash
 * or listing function with one that holds the worker until it is canceled or let go. Confirmations
 * count as declined unless an answer was queued.
 */
#include "window_fixture.h"

#include "duplicate_finder/app/repository.h"
#include "duplicate_finder/engine/local_duplicate_scan.h"

#include "base/paths.h"
#include "base/sqlite.h"
#include "shell/ui/progress_widgets.h"
#include "shell/ui/text_downloads.h"
#include "storage/dropbox/file_tree.h"
#include "storage/provider_registry.h"
#include "support/cloud_fakes.h"
#include "support/fake_provider.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>

#include <gmock/gmock.h>

#include <QThread>
#include <QToolButton>
#include <QTreeView>
#include <QImage>

#include <atomic>
#include <set>

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace quillmere::duplicate_finder::ui::testing {
namespace {

// A part of a line is enough, so the tests do not depend on what else the log puts into it.
bool any_contains(const QStringList& lines, const QString& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(part); });
}

QString progress_title(const DuplicateFinderWindow& w) { return w.operation_progress()->label()->text(); }
QString progress_detail(const DuplicateFinderWindow& w) { return w.operation_progress()->detail()->text(); }

TEST_F(WindowTest, AScanShowsItsGroupsButNotASameSizeFileThatDiffers) {
    dir.write("root/big/old.bin", "BIGBIGBI");
    dir.write("root/big/new.bin", "BIGBIGBI");
    dir.write("root/small/a", "tiny");
    dir.write("root/small/b", "tiny");
    dir.write("root/small/c", "tiny");
    // As long as "tiny", so size alone cannot rule it out; only the content does.
    const fs::path differs = dir.write("root/other/differs", "tinz");
    open();
    EXPECT_EQ(window->page_status()->text(), QStringLiteral("Select a folder and initiate a scan for duplicates."));
    EXPECT_EQ(progress_detail(*window), QStringLiteral("Choose a folder and scan it for duplicate files."));
    EXPECT_FALSE(window->cleanup_button()->isEnabled());
    set_folder(root);
    ASSERT_TRUE(scan_and_wait());

    ASSERT_EQ(window->loaded_group_count(), 2);
    // Compared as sets, so the test does not depend on which group comes first.
    EXPECT_EQ(std::set<int>({child_count(group_row(0)), child_count(group_row(1))}), (std::set<int>{2, 3}));
    EXPECT_FALSE(file_row_of(differs).isValid());
    // One file of each group stays: one of 8 bytes and two of 4 bytes could go, which makes 16.
    // The file that differs is not among the five.
    const QString text = QStringLiteral("Found 2 duplicate groups across 5 files. Potential cleanup: 16 B.");
    EXPECT_EQ(status(), text);
    // Progress updates still waiting to be shown when the scan ended must not cover its final state.
    QCoreApplication::processEvents();
    EXPECT_EQ(progress_title(*window), QStringLiteral("Scan complete"));
    EXPECT_EQ(progress_detail(*window), text);
    EXPECT_TRUE(any_contains(activity(), text));
    EXPECT_EQ(window->page_status()->text(), QStringLiteral("Expand a group to review duplicate files."));
    EXPECT_TRUE(window->cleanup_button()->isEnabled());
    EXPECT_TRUE(window->scan_button()->isEnabled());
    EXPECT_FALSE(window->cancel_button()->isEnabled());
    // There are two levels of optional: no builder without a finished scan, and no text when the
    // builder cannot make a report.
    const auto build_report = window->archive_report_builder();
    ASSERT_TRUE(build_report.has_value());
    const auto report = (*build_report)();
    ASSERT_TRUE(report.has_value());
    EXPECT_THAT(report->toStdString(), HasSubstr("small"));

    // Clicking a group expands it and never leaves it selected; a second click collapses it.
    QTreeView* tree = window->results_tree();
    // The group's files open below its row, so the same point hits the group again for the second
    // click.
    const QPoint at = tree->visualRect(group_row(0)).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(is_expanded(group_row(0)));
    EXPECT_FALSE(is_selected(group_row(0)));
    EXPECT_EQ(window->page_status()->text(),
              QStringLiteral("Select a file, then right-click to keep, delete, open, or reveal it."));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    EXPECT_FALSE(is_expanded(group_row(0)));
}

// The tree keeps the earlier scan's groups, and the window says they answer that folder, not the form's new one.
TEST_F(WindowTest, InvalidFormsAreRefusedInRedAndMarkTheShownResultsAsTheEarlierScans) {
    dir.write("root/a", "same");
    dir.write("root/b", "same");
    open();
    set_folder(root);
    ASSERT_TRUE(scan_and_wait());
    ASSERT_EQ(window->loaded_group_count(), 1);
    // The window shows the folder in its display form, so the expected text is built with the same
    // function.
    const QString earlier = QStringLiteral("The results shown are from the earlier scan of ") +
                            base::display_path(base::to_qstring(root)) + QLatin1Char('.');

    // The first case is wrong in both fields and names the folder, so the folder is checked before
    // the size. The last one exists but is a file, and gets the same answer as a folder that is
    // gone.
    const struct {
        QString folder;
        QString min_size;
        const char* message;
    } cases[] = {
        {QString(), QStringLiteral("0"), "Choose a folder before scanning for duplicates."},
        {base::to_qstring(root), QStringLiteral("0"), "Minimum size must be greater than zero."},
        {base::to_qstring(root), QStringLiteral("abc"), "Minimum size must be a whole number of bytes."},
        // The folder vanished after it was chosen.
        {base::to_qstring(dir.path() / "gone"), QStringLiteral("1"),
         "Choose an existing folder before scanning for duplicates."},
        {base::to_qstring(root / "a"), QStringLiteral("1"), "Choose an existing folder before scanning for duplicates."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        window->scan_folder()->picker()->input()->setText(c.folder);
        window->min_size_input()->setText(c.min_size);
        window->scan_button()->click();
        // The refusal comes before any worker starts, so the result can be read straight after the
        // click.
        EXPECT_FALSE(window->worker_running());
        EXPECT_EQ(status(), QString::fromLatin1(c.message));
        EXPECT_EQ(window->statusBar()->styleSheet(), QStringLiteral("color: #b42318;"));
        // A refused form does not clear the tree; only the texts around it change. The totals stay
        // those of the earlier scan: two files of 4 bytes, of which one could go.
        EXPECT_EQ(window->loaded_group_count(), 1);
        EXPECT_EQ(progress_title(*window), QStringLiteral("Earlier scan"));
        EXPECT_EQ(progress_detail(*window),
                  earlier + QStringLiteral(" Found 1 duplicate groups across 2 files. Potential cleanup: 4 B."));
        EXPECT_EQ(window->page_status()->text(), earlier);
    }

    // Before any scan there is nothing to mark.
    window.reset();
    // The new window uses the same database as the one before but starts without results, so the
    // refusal leaves its first hint in place.
    open();
    window->scan_button()->click();
    EXPECT_EQ(status(), QStringLiteral("Choose a folder before scanning for duplicates."));
    EXPECT_EQ(window->page_status()->text(), QStringLiteral("Select a folder and initiate a scan for duplicates."));
}

// A folder the scan could not read leaves part of the tree unseen: the result is not called complete.
TEST_F(WindowTest, AFolderThatCouldNotBeReadMakesTheScanIncomplete) {
    dir.write("root/a.bin", "same");
    dir.write("root/locked/b.bin", "same");
    // Only the listing of "locked" fails, as it would for a denied permission. The copy inside is
    // never seen, so a.bin has no partner and no group is formed.
    open([](DuplicateFinderWindowOptions& o) {
        o.environment.scan_seams.list_folder = [](const std::string& relative, int fd) {
            if (relative == "locked") return FolderEntries{.opened = false, .error = EACCES};
            return list_folder_entries(fd);
        };
    });
    set_folder(root);
    ASSERT_TRUE(scan_and_wait());
    // Progress updates still in the queue are handled first, so that the final text is what gets
    // read.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->loaded_group_count(), 0);
    EXPECT_EQ(progress_title(*window), QStringLiteral("Scan incomplete"));
    EXPECT_EQ(progress_detail(*window), QStringLiteral("No duplicate groups found. 1 folder could not be read."));
    EXPECT_EQ(status(), progress_detail(*window));
}

// Another window's scan stored its run under this run's id: the groups shown here are no longer the stored ones,
// so no choice, delete or cleanup of them is carried out.
TEST_F(WindowTest, NothingIsDoneToTheGroupsOfARunAnotherScanReplaced) {
    write_groups(2);
    quillmere::testing::FakeTrash trash(dir.path() / "bin");
    // The fake trash records what it is given, which lets the test prove further down that no file
    // was moved.
    open([&](DuplicateFinderWindowOptions& o) { o.environment.store_options.trash = &trash; });
    set_folder(root);
    ASSERT_TRUE(scan_and_wait());
    ASSERT_EQ(window->loaded_group_count(), 2);

    // A second store on the same database file plays the part of the other window.
    const DuplicateFinderRunStore store(*environment().places.database_path);
    const DuplicateScanConfig config(root);
    // Beginning and completing a run here replaces the stored groups while the window still shows
    // its own.
    const DuplicateRunRef later = store.begin_run(config);
    store.complete_run(later.id, scan_duplicates(config));
    // The expected text is taken from the exception itself, so the test checks that the window
    // passes it on unchanged.
    const QString replaced = QString::fromUtf8(DuplicateRunReplaced().what());

    right_click(child(group_row(0), 1), QStringLiteral("Keep selected file"));
    EXPECT_EQ(status(), replaced);
    // The answer is yes, so it is the replaced run and not a declined question that stops the
    // delete.
    dialogs->confirm_answers = {true};
    right_click(child(group_row(0), 1), QStringLiteral("Delete selected file"));
    EXPECT_EQ(status(), replaced);
    dialogs->confirm_answers = {true};
    window->cleanup_button()->click();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(status(), replaced);
    EXPECT_TRUE(trash.taken.empty());
    // Read directly from the database: both groups of the later run are still untouched, so the
    // refused actions did not fall on them either.
    auto db = base::Database::open(*environment().places.database_path);
    auto pending = db.prepare("SELECT COUNT(*) FROM duplicate_finder_group WHERE cleanup_state = 'not_started'");
    ASSERT_TRUE(pending.step());
    EXPECT_EQ(pending.column_int64(0), 2);
}

// Scrolling reads the next groups on the pager's thread; a reload while a read is on its way must not show the
// old result's groups, and every group of the run appears once, in the run's order.
TEST_F(WindowTest, ScrollingToTheEndShowsEveryGroupOnceAlsoAfterAReloadMidway) {
    write_groups(400);
    open();
    set_folder(root);
    ASSERT_TRUE(scan_and_wait());
    // Only the first page is loaded after a scan, which leaves 325 groups to be read by scrolling.
    ASSERT_EQ(window->loaded_group_count(), 75);
    QScrollBar* bar = window->results_tree()->verticalScrollBar();
    // Reaching the end of the bar asks for the next page, so a read can be on its way when the
    // delete below reloads the run.
    bar->setValue(bar->maximum());

    // Deleting a copy reloads the run at once, whatever the read-ahead is doing.
    QModelIndex first = group_row(0);
    set_expanded(first);
    dialogs->confirm_answers = {true};
    right_click(child(first, 1), QStringLiteral("Delete selected file"));
    const std::int64_t total = window->repository()->load_run_summary().group_count;
    // A group of two that loses one copy has no duplicate left and drops out of the run.
    ASSERT_EQ(total, 399);

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The end moves down as pages arrive, so the bar is pushed there again on every try
            // until all 399 groups are loaded.
            bar->setValue(bar->maximum());
            return window->loaded_group_count() == total;
        },
        30000));
    std::vector<std::int64_t> shown;
    for (int row = 0; row < window->loaded_group_count(); ++row) shown.push_back(item_group_id(group_row(row)));
    std::vector<std::int64_t> stored;
    // The limit lies above the 399 groups, so a single read gives the whole stored order.
    for (const auto& group : window->repository()->load_group_page(0, 1000)) stored.push_back(group.group_id);
    // Comparing the two lists catches a repeated, a lost and a misplaced group at once.
    EXPECT_EQ(shown, stored);
}

TEST_F(WindowTest, PagesPastTheFirstSeventyFiveGroupsAndKeepsExpansionAndSelectionAcrossAReload) {
    write_groups(200);
    open();
    set_folder(root);
    ASSERT_TRUE(scan_and_wait());
    EXPECT_EQ(window->repository()->load_run_summary().group_count, 200);
    EXPECT_EQ(window->loaded_group_count(), 75);
    // Groups come in pages of 75, so reaching index 120 takes the second page as well and ends at
    // 150.
    window->ensure_group_loaded(120);
    EXPECT_EQ(window->loaded_group_count(), 150);

    QModelIndex first = group_row(0);
    QModelIndex far = group_row(100);
    // Ids are kept because a row number or index taken now does not name the same group after the
    // reload.
    const std::int64_t first_id = item_group_id(first);
    const std::int64_t far_id = item_group_id(far);
    set_expanded(first);
    set_expanded(far);
    // Deleting a copy from a two-file group resolves it; a reload follows.
    QModelIndex doomed = child(first, 1);
    const fs::path doomed_path = base::to_path(doomed.data(TREE_ITEM_PATH_ROLE).toString());
    // This file belongs to the second group, which the delete leaves alone; it is used again after
    // the reload to see that the group's rows are the same.
    QModelIndex wanted = child(group_row(1), 1);
    const std::int64_t wanted_file = item_file_id(wanted);
    set_expanded(group_row(1));
    const std::int64_t second_id = item_group_id(group_row(1));
    dialogs->confirm_answers = {true};
    right_click(doomed, QStringLiteral("Delete selected file"));
    EXPECT_FALSE(fs::exists(doomed_path));
    EXPECT_FALSE(window->group_item_by_id(first_id).isValid());
    EXPECT_EQ(window->repository()->load_run_summary().group_count, 199);
    // The reload shows the first page again; groups beyond it are not loaded to restore them.
    EXPECT_EQ(window->loaded_group_count(), 75);
    ASSERT_TRUE(window->group_item_by_id(second_id).isValid());
    EXPECT_TRUE(is_expanded(window->group_item_by_id(second_id)));
    // Group 100 lay on the second page, so its expansion is not carried over.
    EXPECT_FALSE(window->group_item_by_id(far_id).isValid());

    // A keep change in place keeps the current group expanded and selects the new keep.
    wanted = child(window->group_item_by_id(second_id), 1);
    ASSERT_EQ(item_file_id(wanted), wanted_file);
    right_click(wanted, QStringLiteral("Keep selected file"));
    // Looked up again by id after the change, so the checks hold whichever row the group is on.
    QModelIndex group = window->group_item_by_id(second_id);
    EXPECT_TRUE(is_expanded(group));
    // The new keep moves to the first file row, and the selection follows it there.
    EXPECT_EQ(item_file_id(child(group, 0)), wanted_file);
    EXPECT_TRUE(is_selected(child(group, 0)));
    EXPECT_EQ(selected_count(), 1);
}

TEST_F(WindowTest, AKeepChangeRewritesTheGroupInPlace) {
    dir.write("root/a", "same");
    dir.write("root/b", "same");
    dir.write("root/c", "same");
    open();
    set_folder(root);
    ASSERT_TRUE(scan_and_wait());
    QModelIndex group = group_row(0);
    set_expanded(group);
    // These indexes stand for positions, not files. After the change rows[0] is still the first
    // row but holds another file, which is how the test sees that the rows were rewritten and not
    // replaced.
    const std::vector<QModelIndex> rows{child(group, 0), child(group, 1), child(group, 2)};
    const std::int64_t old_keep = item_file_id(rows[0]);
    const std::int64_t chosen = item_file_id(rows[2]);
    const QString chosen_path = rows[2].data(TREE_ITEM_PATH_ROLE).toString();
    EXPECT_TRUE(rows[0].data(TREE_ITEM_IS_SELECTED_KEEP_ROLE).toBool());

    // The current keep can be neither kept again nor deleted.
    right_click(rows[0], QString());
    EXPECT_THAT(window->shown_entries, Contains(QStringLiteral("Keep selected file (disabled)")));
    EXPECT_THAT(window->shown_entries, Contains(QStringLiteral("Delete selected file (disabled)")));
    EXPECT_EQ(window->page_status()->text(),
              QStringLiteral("Current keep and original scan recommendation. Select another file to change it. "));

    right_click(rows[2], QStringLiteral("Keep selected file"));
    ASSERT_EQ(group_row(0), group);  // not reloaded: the same rows, rewritten
    ASSERT_EQ(child_count(group), 3);
    EXPECT_TRUE(is_expanded(group));
    EXPECT_EQ(item_file_id(rows[0]), chosen);
    EXPECT_TRUE(is_selected(rows[0]));
    // The selection went with the chosen file to the first row and did not stay at the position
    // that was clicked.
    EXPECT_FALSE(is_selected(rows[2]));
    EXPECT_TRUE(rows[0].data(TREE_ITEM_IS_SELECTED_KEEP_ROLE).toBool());
    EXPECT_EQ(item_file_id(rows[1]), old_keep);  // the scan's proposal comes next
    EXPECT_EQ(status(), QStringLiteral("Selected keep updated for the duplicate group."));
    EXPECT_TRUE(any_contains(activity(), QStringLiteral("Keeping ") + chosen_path + " in this duplicate group."));
    // The look is asked for as an unselected row, so the emphasis comes from the keep mark alone.
    const std::optional<shell::TwoLineRow> look = duplicate_row_look(rows[0], false);
    ASSERT_TRUE(look.has_value());
    EXPECT_EQ(look->second, QStringLiteral("(Selected keep by the user)"));
    EXPECT_EQ(look->first_weight, QFont::Bold);
    EXPECT_EQ(window->page_status()->text(),
              QStringLiteral("Currently selected to keep. Choose another file before deleting this one. "));
}

TEST_F(WindowTest, ASingleDeleteAsksFirstAndMovesTheCopyIntoTheTrash) {
    const fs::path a = dir.write("root/a.bin", "same");
    const fs::path b = dir.write("root/b.bin", "same");
    const fs::path c = dir.write("root/c.bin", "same");
    open([](DuplicateFinderWindowOptions& o) { o.environment.store_options = {}; });  // the system trash
    set_folder(root);
    ASSERT_TRUE(scan_and_wait());
    // Row 0 is the keep, so row 2 is a copy that may be deleted. Its path is read from the row
    // because the test does not assume which of the three files was kept.
    QModelIndex victim = child(group_row(0), 2);
    const fs::path path = base::to_path(victim.data(TREE_ITEM_PATH_ROLE).toString());

    // No answer is queued, so the question is answered with no and the file must still be there.
    right_click(victim, QStringLiteral("Delete selected file"));  // declined
    ASSERT_EQ(dialogs->confirmations.size(), 1u);
    EXPECT_EQ(dialogs->confirmations[0].window_title, QStringLiteral("Delete Duplicate File?"));
    EXPECT_TRUE(dialogs->confirmations[0].summary.endsWith(base::to_qstring(path)));
    EXPECT_TRUE(fs::exists(path));

    dialogs->confirm_answers = {true};
    // The first attempt changed nothing, so the same position still names the same file.
    right_click(child(group_row(0), 2), QStringLiteral("Delete selected file"));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(status(), QStringLiteral("Selected file deleted from the duplicate group."));
    const fs::path trashed = home.xdg_data_home() / "Trash" / "files" / path.filename();
    // Whether the system trash accepts a file from a temporary folder depends on the machine. Both
    // outcomes pass, but the log must name the one that happened.
    if (fs::exists(trashed)) {
        EXPECT_TRUE(any_contains(activity(), QStringLiteral("(moved to the trash).")));
    } else {
        EXPECT_TRUE(any_contains(activity(), QStringLiteral("permanently because the system trash refused it")));
    }
    // Two files remain, so the group is still a duplicate group and keeps its place.
    EXPECT_EQ(child_count(group_row(0)), 2);
    EXPECT_TRUE(window->last_cleanup_log_file().has_value());
}

TEST_F(WindowTest, DeletingAVanishedCopyReportsItAndStillRemovesItFromTheGroup) {
    const fs::path a = dir.write("root/a.bin", "same");
    const fs::path b = dir.write("root/b.bin", "same");
    quillmere::testing::FakeTrash trash(dir.path() / "bin");
    open([&](DuplicateFinderWindowOptions& o) { o.environment.store_options.trash = &trash; });
    set_folder(root);
    ASSERT_TRUE(scan_and_wait());
    QModelIndex copy = child(group_row(0), 1);
    // The file is removed without the window knowing, so its row still offers the delete.
    fs::remove(base::to_path(copy.data(TREE_ITEM_PATH_ROLE).toString()));
    dialogs->confirm_answers = {true};
    right_click(copy, QStringLiteral("Delete selected file"));
    // A file that is already gone counts as dealt with: it leaves the group and the status says
    // why, instead of reporting a failure.
    EXPECT_EQ(status(), QStringLiteral("Selected file was already missing and was removed from the duplicate group."));
    EXPECT_TRUE(any_contains(activity(), QStringLiteral(": file was already missing.")));
}

TEST_F(WindowTest, BulkCleanupReportsItsOutcomeAndReloadsTheRun) {
    write_groups(3);
    const fs::path refused = root / "g1" / "b.bin";
    quillmere::testing::FakeTrash trash(dir.path() / "bin");
    open([&](DuplicateFinderWindowOptions& o) { o.environment.store_options.trash = &trash; });

    // Without a scan there is nothing to clean.
    window->delete_keep_newest();
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].title, QStringLiteral("Run a scan first."));

    set_folder(root);
    ASSERT_TRUE(scan_and_wait());
    window->cleanup_button()->click();  // declined
    ASSERT_EQ(dialogs->confirmations.size(), 1u);
    // One file of each pair would go: 100 + 101 + 102 bytes make 303.
    EXPECT_TRUE(dialogs->confirmations[0].summary.startsWith(
        QStringLiteral("This will delete duplicate files from 3 groups. Potential cleanup: 303 B. \n")));
    EXPECT_FALSE(window->worker_running());

    // Both files of g1 are refused, since the test does not assume which of them is kept. Only one
    // is deleted, so exactly one file goes without the trash.
    trash.refuse_only = {refused, root / "g1" / "a.bin"};
    dialogs->confirm_answers = {true};
    window->cleanup_button()->click();
    // Checked straight after the click, before events run, so the worker's end cannot have reached
    // the window yet. Cancel stays off during a cleanup.
    EXPECT_TRUE(window->worker_running());
    EXPECT_FALSE(window->scan_button()->isEnabled());
    EXPECT_FALSE(window->cancel_button()->isEnabled());
    EXPECT_EQ(progress_title(*window), QStringLiteral("Cleaning duplicates"));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(progress_title(*window), QStringLiteral("Cleanup complete"));
    // The refused move was deleted for good and the outcome says so.
    EXPECT_THAT(progress_detail(*window).toStdString(), HasSubstr("Deleted 3 files."));
    EXPECT_THAT(progress_detail(*window).toStdString(),
                HasSubstr("Deleted permanently because the system trash refused them: 1."));
    EXPECT_TRUE(any_contains(activity(), progress_detail(*window)));
    EXPECT_TRUE(window->last_cleanup_log_file().has_value());
    EXPECT_FALSE(window->cleanup_button()->isEnabled());  // nothing pending any more
    EXPECT_TRUE(window->scan_button()->isEnabled());
    // Cleaned groups stay in the tree after the reload, although none is pending.
    EXPECT_EQ(window->loaded_group_count(), 3);
}

TEST_F(WindowTest, CancelDuringHashingLeavesAnEmptyTreeAndAShortWarning) {
    write_groups(2);
    // Set on the scan's thread and read on the test's thread, hence atomic.
    std::atomic<bool> hashing{false};
    open([&](DuplicateFinderWindowOptions& o) {
        // The replacement reports that hashing has begun and then holds the worker until the
        // cancel, so the running state can be checked without a race.
        o.environment.scan_seams.hash_file = [&](const fs::path& path, const QString& algorithm,
                                                 const ShouldCancel& should_cancel) {
            hashing = true;
            while (!should_cancel()) QThread::msleep(2);
            return hash_file(path, algorithm, should_cancel);
        };
    });
    set_folder(root);
    window->scan_button()->click();
    // The wait keeps events running, which the window needs while its worker is busy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hashing.load(); }, 20000));
    EXPECT_FALSE(window->scan_button()->isEnabled());
    EXPECT_TRUE(window->cancel_button()->isEnabled());
    EXPECT_FALSE(window->scan_folder()->isEnabled());
    EXPECT_EQ(progress_title(*window), QStringLiteral("Scanning for duplicates"));
    // A running scan is enough for the window to count as having something to lose.
    EXPECT_TRUE(window->has_pending_exit_state());
    window->cancel_button()->click();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(progress_title(*window), QStringLiteral("Scan canceled"));
    EXPECT_EQ(status(), QStringLiteral("Duplicate scan canceled by user."));
    EXPECT_EQ(window->loaded_group_count(), 0);
    // A canceled scan leaves no run to report on.
    EXPECT_FALSE(window->archive_report_builder().has_value());
    EXPECT_TRUE(window->scan_button()->isEnabled());
    EXPECT_FALSE(window->cancel_button()->isEnabled());
}

TEST_F(WindowTest, TheReportIsReadAndWrittenOnAWorkerWhileTheWindowWaits) {
    write_groups(2);
    const fs::path saved = dir.path() / "report.txt";
    open([&](DuplicateFinderWindowOptions& options) {
        // The replacement answers the save dialog with a fixed path, so no dialog opens.
        options.frame.save_dialog = [&](QWidget*, const QString&, const QString&, const QString&) {
            return base::to_qstring(saved);
        };
    });
    QPushButton* report_button = window->downloads()->download_archive_report_button();
    // Before the first scan the click ends in a message and starts no worker.
    report_button->click();
    EXPECT_EQ(status(), QStringLiteral("There is no archive report available yet."));
    EXPECT_FALSE(window->worker_running());

    set_folder(root);
    ASSERT_TRUE(scan_and_wait());
    report_button->click();
    // Until the worker's end reaches the window, nothing that changes the run can start.
    EXPECT_TRUE(window->worker_running());
    EXPECT_FALSE(report_button->isEnabled());
    EXPECT_FALSE(window->scan_button()->isEnabled());
    EXPECT_FALSE(window->results_tree()->isEnabled());
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(report_button->isEnabled());
    EXPECT_TRUE(window->scan_button()->isEnabled());
    EXPECT_TRUE(window->results_tree()->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("Archive report downloaded to ") + base::to_qstring(saved) +
                            QLatin1Char('.'));
    // The report names the files' folders, so the folder of the second group must appear in it.
    EXPECT_THAT(quillmere::testing::read_file(saved), HasSubstr("g1"));
}

TEST_F(WindowTest, AScanStoppedAfterASystemSleepSaysWhyInsteadOfTheCancelText) {
    write_groups(2);
    std::atomic<bool> hashing{false};
    // The window takes its time from this variable, so a sleep can be played by moving it.
    double now = 100.0;
    open([&](DuplicateFinderWindowOptions& o) {
        o.frame.monotonic_seconds = [&] { return now; };
        o.environment.scan_seams.hash_file = [&](const fs::path& path, const QString& algorithm,
                                                 const ShouldCancel& should_cancel) {
            hashing = true;
            while (!should_cancel()) QThread::msleep(2);
            return hash_file(path, algorithm, should_cancel);
        };
    });
    set_folder(root);
    window->scan_button()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hashing.load(); }, 20000));
    // A jump of 30 seconds between two looks at the clock is taken for a system sleep.
    now += 30.0;
    // Called directly, so the test need not wait for the window to make the check by itself.
    window->check_operation_safeguards();
    ASSERT_TRUE(wait_idle());
    const QString why = QStringLiteral(
        "Operation stopped after a possible system sleep or resume. Run the scan again before cleaning duplicates.");
    EXPECT_EQ(progress_title(*window), QStringLiteral("Scan canceled"));
    EXPECT_EQ(progress_detail(*window), why);
    EXPECT_EQ(status(), why);
    EXPECT_TRUE(any_contains(activity(), why));
    // The stop uses the same cancel as the button, so this makes sure that the user is not named
    // as its cause.
    EXPECT_FALSE(any_contains(activity(), QStringLiteral("canceled by user")));
}

TEST_F(WindowTest, AFolderThatVanishesDuringTheScanEndsInOneReportedOutcome) {
    write_groups(2);
    open([&](DuplicateFinderWindowOptions& o) {
        o.environment.scan_seams.hash_file = [&](const fs::path& path, const QString& algorithm,
                                                 const ShouldCancel& should_cancel) {
            // The variant with an error code does not throw, so a failed removal cannot end the
            // hash call early on the worker.
            std::error_code ignored;
            fs::remove_all(root, ignored);
            // The real function now meets a file whose folder has just been deleted.
            return hash_file(path, algorithm, should_cancel);
        };
    });
    set_folder(root);
    ASSERT_TRUE(scan_and_wait());
    // Whatever the engine makes of it, the progress area never stays on the running scan.
    EXPECT_NE(progress_title(*window), QStringLiteral("Scanning for duplicates"));
    EXPECT_TRUE(window->scan_button()->isEnabled());
    // Either outcome is accepted, but each must be shown in full: a failure in red, or a completed
    // scan.
    if (progress_title(*window) == QStringLiteral("Operation failed")) {
        EXPECT_EQ(window->statusBar()->styleSheet(), QStringLiteral("color: #b42318;"));
        EXPECT_FALSE(status().contains(QStringLiteral("Traceback")));
    } else {
        EXPECT_EQ(progress_title(*window), QStringLiteral("Scan complete"));
    }
}

TEST_F(WindowTest, LeavingAsksOnlyWhenResultsWouldBeLost) {
    dir.write("root/a", "same");
    dir.write("root/b", "same");
    open();
    // No scan has run, so the window goes back without a question.
    window->handle_back_requested();
    EXPECT_TRUE(dialogs->confirmations.empty());
    EXPECT_EQ(returned_home, 1);

    // A new window replaces the one that went home; the count of returns goes on from 1.
    open();
    set_folder(root);
    ASSERT_TRUE(scan_and_wait());
    // No answer is queued, so the window must stay open and the count must not change.
    window->handle_back_requested();  // declined
    ASSERT_EQ(dialogs->confirmations.size(), 1u);
    EXPECT_EQ(dialogs->confirmations[0].summary,
              QStringLiteral("Your current progress in Duplicate Finder may be lost if you go back to the home screen."));
    EXPECT_EQ(returned_home, 1);
    EXPECT_TRUE(window->isVisible());
    dialogs->confirm_answers = {true};
    window->handle_back_requested();
    EXPECT_EQ(returned_home, 2);
}

TEST_F(WindowTest, RightClickKeepsAMultipleSelectionAndOpenReportsEachFile) {
    const fs::path a = dir.write("root/a.bin", "same");
    const fs::path b = dir.write("root/b.bin", "same");
    const fs::path c = dir.write("root/c.bin", "same");
    open();
    set_folder(root);
    ASSERT_TRUE(scan_and_wait());
    QModelIndex group = group_row(0);
    set_expanded(group);
    // Each call adds a row and keeps the others, as a click with Ctrl held does.
    for (int i = 0; i < 3; ++i) set_selected(child(group, i), true);
    EXPECT_EQ(window->page_status()->text(),
              QStringLiteral("Multiple duplicate files selected. Open and reveal apply to all selected files. Keep and "
                             "delete require a single file."));
    // One of the three selected files disappears before they are opened.
    fs::remove(c);
    actions->refuse = {};
    // The clicked row is part of the selection, so all three rows stay selected and the entry
    // applies to them all.
    right_click(child(group, 1), QStringLiteral("Open Selected"));
    EXPECT_EQ(selected_count(), 3);
    EXPECT_EQ(window->shown_entries,
              (QStringList{"Open Selected", "Reveal Selected in Folder", "Keep selected file (disabled)",
                           "Delete selected file (disabled)"}));
    // The missing file is noticed before the desktop is asked. Nothing is set to be refused, so
    // its absence is the only cause of the one failure.
    EXPECT_EQ(actions->opened.size(), 2u);
    EXPECT_EQ(status(), QStringLiteral("Opened 2 of 3 selected files. 1 could not be opened."));
    EXPECT_EQ(window->statusBar()->styleSheet(), QStringLiteral("color: #b42318;"));
    EXPECT_TRUE(any_contains(activity(), QStringLiteral("Open failed: c.bin is no longer available")));

    // An unselected row replaces the selection; a group row shows no menu.
    set_selected(file_row_of(a), false);
    // The other two files are still selected at this point, so a count of 1 shows that the click
    // replaced the selection and did not add to it.
    right_click(file_row_of(a), QStringLiteral("Reveal in Folder"));
    EXPECT_EQ(selected_count(), 1);
    EXPECT_EQ(actions->revealed.size(), 1u);
    EXPECT_TRUE(any_contains(activity(), QStringLiteral("Revealed file in folder: ")));
    const int menus = window->menus_shown;
    // The count of menus is compared because the entries recorded from the last menu would look
    // the same if none opened.
    right_click(group, QString());
    EXPECT_EQ(window->menus_shown, menus);
}

TEST_F(WindowTest, SelectionRestylesTheKeepRowWhiteOnBlueAndBack) {
    dir.write("root/a", "same");
    dir.write("root/b", "same");
    open();
    set_folder(root);
    ASSERT_TRUE(scan_and_wait());
    set_expanded(group_row(0));
    const QModelIndex keep = child(group_row(0), 0);
    // What the delegate paints for the row, unselected and selected.
    const auto look = [&] {
        // A row without a look gives a default one, so the colour checks fail in the ordinary way
        // instead of reading an empty optional.
        return duplicate_row_look(keep, is_selected(keep)).value_or(shell::TwoLineRow{});
    };
    EXPECT_EQ(look().first_color, QColor(QStringLiteral("#17633a")));
    // An unselected row brings no background of its own, so the blue has to come from the
    // selection.
    EXPECT_FALSE(look().background.has_value());
    set_selected(keep, true);
    EXPECT_EQ(look().first_color, QColor(QStringLiteral("#ffffff")));
    set_selected(keep, false);
    EXPECT_EQ(look().first_color, QColor(QStringLiteral("#17633a")));

    // The tree paints the row as the delegate says, on screen.
    set_selected(keep, true);
    QTreeView* tree = window->results_tree();
    tree->scrollTo(keep);
    // One blue across the whole row: the path cell (its edges too) and the Size and Modified cells.
    const QImage shot = tree->viewport()->grab().toImage();
    // Every column is sampled near its top, bottom and right edge, where no text is drawn, so a
    // strip left unpainted in any cell shows up.
    for (int column = 0; column < 3; ++column) {
        const QRect cell = tree->visualRect(keep.siblingAtColumn(column));
        ASSERT_TRUE(cell.isValid()) << column;
        // Above and below the text.
        for (const QPoint at : {QPoint(cell.center().x(), cell.top()), QPoint(cell.right() - 2, cell.top() + 1),
                                QPoint(cell.center().x(), cell.bottom())}) {
            EXPECT_EQ(shot.pixelColor(at), QColor(QStringLiteral("#175cd3")))
                << "column " << column << " at " << at.x() << "," << at.y();
        }
    }
}

TEST_F(WindowTest, ADropboxFolderIsScannedOnTheFakeServerAndOpensOnlyDropboxPages) {
    quillmere::testing::FakeDropboxAccount dropbox;
    // The sign-in is stored before the window opens, so the scan finds an account to work with.
    dropbox.store_sign_in();
    dropbox.fake.add_folder("/Photos");
    dropbox.fake.add_file("/Photos/a.jpg", "same-bytes");
    dropbox.fake.add_file("/Photos/copy/a.jpg", "same-bytes");
    // Equal in length to the other two files, so it is the content that keeps it out of the group.
    dropbox.fake.add_file("/Photos/other.jpg", "diff-bytes");
    storage::ProviderRegistry registry;
    registry.register_adapter(dropbox.adapter());
    const storage::StorageLocation location(QStringLiteral("dropbox"), QStringLiteral("/Photos"),
                                            QStringLiteral("Dropbox: /Photos"),
                                            {.account_id = QString(dropbox.ACCOUNT_ID)});
    int picked = 0;
    open([&](DuplicateFinderWindowOptions& o) {
        // The scan and the store each take their own registry, so both must be given the fake one.
        o.environment.scan_seams.registry = &registry;
        o.environment.store_options.registry = &registry;
        // Stands in for the folder chooser and counts its calls, which shows that one click asks
        // once.
        o.choose_dropbox_root = [&](QWidget*, const std::optional<storage::StorageLocation>&) {
            ++picked;
            return std::optional<storage::StorageLocation>(location);
        };
    });
    window->dropbox_button()->click();
    EXPECT_EQ(picked, 1);
    EXPECT_EQ(window->scan_folder()->text(), QStringLiteral("Dropbox: /Photos"));
    // The form holds the full location with its account, not only the text shown in the field.
    EXPECT_EQ(window->form_state().root_location, location);
    window->min_size_input()->setText(QStringLiteral("1"));
    ASSERT_TRUE(scan_and_wait());
    ASSERT_EQ(window->loaded_group_count(), 1) << status().toStdString();
    QModelIndex row = child(group_row(0), 0);
    EXPECT_EQ(row.data(TREE_ITEM_PROVIDER_ROLE).toString(), QStringLiteral("dropbox"));

    right_click(row, QStringLiteral("Open in Dropbox"));
    // A file that lies in Dropbox has no local folder to show, so that entry is disabled.
    EXPECT_THAT(window->shown_entries, Contains(QStringLiteral("Reveal in Folder (disabled)")));
    ASSERT_EQ(actions->web_pages.size(), 1u);
    EXPECT_EQ(actions->web_pages[0].scheme(), QStringLiteral("https"));
    EXPECT_TRUE(storage::dropbox::is_dropbox_web_link(actions->web_pages[0].toString()));
    EXPECT_EQ(status(), QStringLiteral("Opened 1 selected file in Dropbox."));

    // Typing a folder forgets the Dropbox choice.
    QTest::keyClicks(window->scan_folder()->picker()->input(), QStringLiteral("x"));
    EXPECT_FALSE(window->form_state().root_location.has_value());
}

// A cloud run whose fresh listing for a single delete waits until the test lets it go.
class CloudDeleteTest : public WindowTest {
protected:
    // The base prepares the folders first; the two equal cloud files then make up the single group
    // of these tests.
    void SetUp() override {
        WindowTest::SetUp();
        cloud.add_file(QStringLiteral("a.bin"), "same-bytes");
        cloud.add_file(QStringLiteral("copy/a.bin"), "same-bytes");
    }
    // A test that stopped early may have left a worker blocked in the listing. It is let go first,
    // since the base waits for the worker and would otherwise run into its time limit.
    void TearDown() override {
        release = true;
        release.notify_all();
        WindowTest::TearDown();
    }
    void scan_then_hold_listings() {
        open([&](DuplicateFinderWindowOptions& o) {
            o.environment.scan_seams.registry = &cloud.registry();
            o.environment.store_options.registry = &cloud.registry();
            o.choose_dropbox_root = [&](QWidget*, const std::optional<storage::StorageLocation>&) {
                return std::optional<storage::StorageLocation>(cloud.root_location());
            };
        });
        window->dropbox_button()->click();
        window->min_size_input()->setText(QStringLiteral("1"));
        ASSERT_TRUE(scan_and_wait());
        ASSERT_EQ(window->loaded_group_count(), 1) << status().toStdString();
        // Installed only after the scan, whose own listing must not be held. The handler runs on
        // the delete's worker and sets listing to tell the test that it has arrived.
        cloud.on(quillmere::testing::FakeOp::collect, [this](const quillmere::testing::FakeCall&) {
            listing = true;
            release.wait(false);  // until the test lets the listing go
            // The choice is read after the wait, so a test can make it while the listing is held,
            // but must do so before setting release.
            if (fail_listing) throw std::runtime_error("listing broke off");
        });
    }
    // Starts the delete of the non-keep copy and waits until it lists the folder.
    QString start_delete() {
        // Row 0 is the keep, which cannot be deleted, so the copy is row 1. Its id is returned for
        // looking the file up in the fake provider afterwards.
        const QModelIndex copy = child(group_row(0), 1);
        const QString id = copy.data(TREE_ITEM_ITEM_ID_ROLE).toString();
        set_expanded(group_row(0));
        window->results_tree()->selectionModel()->setCurrentIndex(
            copy, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        dialogs->confirm_answers = {true};
        // Called directly and not through right_click, which waits for the worker to end and would
        // time out on the held listing.
        window->delete_selected_file();
        // An ASSERT can only be used in a function that returns nothing, so this is an EXPECT.
        EXPECT_TRUE(QTest::qWaitFor([&] { return listing.load(); }, 20000));
        // Locked while it runs: no second action, no new scan.
        EXPECT_TRUE(window->worker_running());
        EXPECT_FALSE(window->scan_button()->isEnabled());
        EXPECT_FALSE(window->results_tree()->isEnabled());
        EXPECT_EQ(progress_title(*window), QStringLiteral("Deleting duplicate file"));
        return id;
    }

    // TearDown drops the window before these members are destroyed, so no worker is left that
    // could use them.
    quillmere::testing::FakeProvider cloud;
    std::atomic<bool> listing{false};
    std::atomic<bool> release{false};
    std::atomic<bool> fail_listing{false};
};

TEST_F(CloudDeleteTest, CancelWhileTheFolderIsListedDeletesNothing) {
    scan_then_hold_listings();
    const QString id = start_delete();
    EXPECT_TRUE(window->cancel_button()->isEnabled());
    // Cancel comes before the release, so the delete already finds itself canceled when its
    // listing returns.
    window->cancel_button()->click();
    release = true;
    release.notify_all();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(status(), QStringLiteral("Delete canceled. The file was not deleted."));
    EXPECT_EQ(progress_title(*window), QStringLiteral("Delete canceled"));
    ASSERT_TRUE(cloud.item(id).has_value());
    // The provider marks a deleted file as trashed and can still find it, so the mark is what has
    // to be checked.
    EXPECT_FALSE(cloud.item(id)->trashed);
    EXPECT_EQ(child_count(group_row(0)), 2);
    EXPECT_TRUE(window->scan_button()->isEnabled());
    const QStringList lines = activity();
    // Counted exactly, since the outcome must be logged once and not again when the worker ends.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const QString& line) { return line.contains(QStringLiteral("Delete canceled")); }),
              1);
}

TEST_F(CloudDeleteTest, AListingThatFailsIsReportedOnceAndKeepsTheFile) {
    scan_then_hold_listings();
    const QString id = start_delete();
    // Set before release, because the held listing looks at it as soon as it wakes.
    fail_listing = true;
    release = true;
    release.notify_all();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(window->statusBar()->styleSheet(), QStringLiteral("color: #b42318;"));
    EXPECT_THAT(status().toStdString(), HasSubstr("delete failed: "));
    EXPECT_EQ(progress_title(*window), QStringLiteral("Delete failed"));
    EXPECT_FALSE(cloud.item(id)->trashed);
    // A failed delete leaves the group as it was, so the same copy can be tried again.
    EXPECT_EQ(child_count(group_row(0)), 2);
    const QStringList lines = activity();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const QString& line) { return line.contains(QStringLiteral("Failed to delete ")); }),
              1);
    EXPECT_TRUE(window->scan_button()->isEnabled());
}

} // namespace
} // namespace quillmere::duplicate_finder::ui::testing
