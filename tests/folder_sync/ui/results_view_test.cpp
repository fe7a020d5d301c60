/*
 * Checks how the results view fills a real dashboard from a finished preview, follows a running
 * sync, ends with a final view and gives out the archive report. A sync goes through
 * prepare_live_sync, then apply_progress for each update, then stop_live_updates, and last
 * finish_sync, or drop_live_state when it did not finish. Updates are collected by a coalescer and
 * drawn when its timer fires; the tests use a manual timer and so decide when that happens. Tables
 * are read back from the dashboard and status texts from recorded callbacks.
 */
#include "manual_redraw_timer.h"
#include "results_fixture.h"

#include "base/paths.h"
#include "base/sqlite.h"
#include "folder_sync/app/report_archive.h"
#include "folder_sync/ui/results_view.h"

#include "folder_sync/engine/run/run_store.h"
#include "shell/core/interruptible_worker.h"
#include "shell/ui/preview_dashboard.h"
#include "support/error_capture.h"
#include "support/frame_fakes.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::folder_sync::testing {
namespace {

using shell::PreviewDashboard;
using ::testing::ElementsAre;

QStringList paths_of(const QList<PreviewFileRow>& rows) {
    QStringList paths;
    for (const auto& row : rows) paths.append(row.posix_path());
    return paths;
}

using ::quillmere::testing::RecordingOpener;

// The results on a real dashboard, after a real preview of one file of each kind.
class ResultsViewTest : public ResultsTest {
protected:
    // The options take the address of timer_ and a copy of opener_, and the callbacks write to the
    // status vectors. All of these are declared before results_, so they exist when it is built
    // and outlive it, as does the dashboard it draws on. Moving results_ up among the members
    // would break that.
    ResultsViewTest()
        : results_(&dashboard_,
                   RowActionHost{.set_status = [this](const QString& m, bool) { statuses_.push_back(m); },
                                 .log_activity = [](const QString&) {},
                                 .show_message = [](const shell::MessageDialogOptions&) {}},
                   FolderSyncResultsOptions{
                       .row_actions = {.desktop_opener = opener_, .reveal_launcher = [](const QString&, const QStringList&) { return true; }},
                       .coalescer = {.make_timer = manual_redraw_timers(&timer_)},
                       .live_status = [this](const QString& text) {
                           // Leaving out empty texts keeps an update that merely clears the live
                           // status out of the recorded list.
                           if (!text.isEmpty()) live_statuses_.push_back(text);
                       }}) {}

    // The same mirror value goes into the run and into the config handed to the view, so the two
    // agree. A failed ASSERT leaves only this helper, and the calling test goes on.
    void show(bool mirror = false) {
        write_one_of_each_kind();
        preview_ = run_preview(mirror);
        ASSERT_TRUE(results_.show_preview(preview_, request(local_form(mirror), true).config));
    }
    QStringList shown(PreviewDashboard::Table table) const { return paths_of(dashboard_.rows(table)); }
    QString tab(PreviewDashboard::Table table) const { return dashboard_.tabs()->tabText(table); }
    // The coalescer's interval runs out.
    void redraw_now() {
        ASSERT_NE(timer_, nullptr);
        timer_->fire();
    }
    // An opened row is reported by a later event, so a test reads the opener only after this has
    // returned true.
    bool wait_for_row_actions() {
        return QTest::qWaitFor([&] { return !results_.row_action_running(); }, 10000);
    }

    // Runs the sync with its progress going to the live view, as the window connects it.
    SyncJobResult run_sync(bool mirror) {
        // The request's second argument is true for the previews and false for this sync. The
        // session reference ties the sync to the preview that is being shown.
        SyncWorker worker(request(local_form(mirror), false), preview_.session.ref(), environment());
        std::optional<SyncJobResult> result;
        // The worker emits from its own thread. Naming results_ as the context makes the slot run
        // on this one, where widgets may be touched. Firing the timer after each update draws it
        // at once, so no update waits for the next.
        QObject::connect(&worker, &FolderSyncWorker::progress, &results_,
                         [this](const base::Progress& p, std::optional<double> emitted) {
                             results_.apply_progress(p, emitted);
                             redraw_now();
                         });
        QObject::connect(&worker, &SyncWorker::completed, &results_, [&](const SyncJobResult& r) { result = r; });
        QEventLoop loop;
        // Being queued, quit waits its turn in this thread's event queue, behind the progress and
        // the result posted before it.
        QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        // Ends the loop after 60 seconds, so a sync that hangs does not keep the loop running for
        // good.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        worker.start();
        loop.exec();
        // Destroying a QThread that is still running aborts the program, so the thread is joined
        // even when the time limit ended the loop.
        worker.wait();
        // Handles whatever is still queued, so a late result is in before it is checked.
        QCoreApplication::processEvents();
        EXPECT_TRUE(result) << "the sync did not complete";
        return result.value_or(SyncJobResult{});
    }

    PreviewDashboard dashboard_;
    ManualRedrawTimer* timer_ = nullptr;
    std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
    std::vector<QString> statuses_;
    std::vector<QString> live_statuses_;
    FolderSyncResults results_;
    FolderSyncPreviewSession preview_;
};

TEST_F(ResultsViewTest, APreviewFillsTheThreeTablesFromTheStore) {
    show();
    // To Sync joins two stored categories, new files first: a.txt is new, and b.txt at index 1 is
    // the changed one.
    EXPECT_THAT(shown(PreviewDashboard::ToSync), ElementsAre("a.txt", "b.txt"));
    EXPECT_THAT(shown(PreviewDashboard::TargetOnly), ElementsAre("d.txt"));
    EXPECT_THAT(shown(PreviewDashboard::Unchanged), ElementsAre("c.txt"));
    EXPECT_EQ(dashboard_.rows(PreviewDashboard::ToSync)[1].label, QStringLiteral("Changed file"));
    EXPECT_TRUE(results_.has_preview());
}

TEST_F(ResultsViewTest, LiveViewFollowsProgressAsATableOfUpdates) {
    show();
    results_.prepare_live_sync(false);
    struct Step {
        base::Progress update;
        const char* to_sync_tab;
        const char* target_tab;
        const char* unchanged_tab;
        const char* status;  // none: the update changes nothing
    };
    // The tabs start at 2, 1 and 1. One file done moves one row, giving 1, 1 and 2. The stage
    // decides what the numbers mean, so 2 done while scanning moves nothing, and neither does the
    // update marked busy. The next one gives 0, 1 and 3, and the single deletion takes Target Only
    // from 1 to 0.
    const Step steps[] = {
        {{.stage = QStringLiteral("Sync in progress"), .done = 1, .total = 2}, "To Sync (1)", "Target Only (1)",
         "Unchanged (2)", "Sync running - 1 files remaining to sync."},
        {{.stage = QStringLiteral("Scanning source"), .done = 2, .total = 2}, "To Sync (1)", "Target Only (1)",
         "Unchanged (2)", nullptr},
        {{.stage = QStringLiteral("Sync in progress"), .done = 2, .total = 2, .busy = true}, "To Sync (1)",
         "Target Only (1)", "Unchanged (2)", nullptr},
        {{.stage = QStringLiteral("Sync in progress"), .done = 2, .total = 2}, "To Sync (0)", "Target Only (1)",
         "Unchanged (3)", "Sync running - 0 files remaining to sync."},
        {{.stage = QStringLiteral("Deleting target-only files"), .done = 1, .total = 1}, "To Sync (0)",
         "Target Only (0)", "Unchanged (3)", "Target cleanup running - 0 target-only files remaining."},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.update.stage.toStdString() + " " + std::to_string(*step.update.done));
        // The count of redraws rises even for an update that changes nothing. Comparing it with
        // drawn + 1 shows that the step was handled and is not still pending when the tabs are
        // read.
        const auto drawn = results_.coalescer()->metrics().rendered_preview_updates;
        live_statuses_.clear();
        results_.apply_progress(step.update);
        redraw_now();
        ASSERT_EQ(results_.coalescer()->metrics().rendered_preview_updates, drawn + 1);
        EXPECT_EQ(tab(PreviewDashboard::ToSync), QString::fromLatin1(step.to_sync_tab));
        EXPECT_EQ(tab(PreviewDashboard::TargetOnly), QString::fromLatin1(step.target_tab));
        EXPECT_EQ(tab(PreviewDashboard::Unchanged), QString::fromLatin1(step.unchanged_tab));
        if (step.status) EXPECT_THAT(live_statuses_, ElementsAre(QString::fromLatin1(step.status)));
        else EXPECT_TRUE(live_statuses_.empty());
    }
    const auto metrics = results_.stop_live_updates();
    ASSERT_TRUE(metrics);
    // One for each step, including the two that changed no tab.
    EXPECT_EQ(metrics->received_progress_updates, 5);
    EXPECT_EQ(results_.stop_live_updates(), std::nullopt) << "the counters are handed out once";
}

TEST_F(ResultsViewTest, ACompleteSyncEndsWithTheFinalViewOfItsMode) {
    struct Case {
        bool mirror;
        QStringList target_only;
        const char* status;
    };
    const Case cases[] = {
        {false, {"d.txt"}, "Sync complete. Preview is now out of date; run Preview again to verify final counts."},
        {true, {}, "Sync complete. Source and target now look aligned."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mirror ? "mirror" : "copy");
        // The first case has copied files into the target. Emptying it lets the second case start
        // again from one file of each kind; the source files are simply written again by show().
        std::filesystem::remove_all(target_dir());
        std::filesystem::create_directories(target_dir());
        show(c.mirror);
        results_.prepare_live_sync(c.mirror);
        const SyncJobResult result = run_sync(c.mirror);
        const auto metrics = results_.stop_live_updates();
        ASSERT_TRUE(metrics);
        EXPECT_GT(metrics->received_progress_updates, 0);
        // An update that was received but not drawn counts as coalesced, so drawn and coalesced
        // together make up the received ones.
        EXPECT_EQ(metrics->coalesced_preview_updates, metrics->received_progress_updates - metrics->rendered_preview_updates);
        // Drops the texts from the running sync, so the list compared below holds the final status
        // alone.
        live_statuses_.clear();
        results_.finish_sync(result);

        EXPECT_TRUE(shown(PreviewDashboard::ToSync).isEmpty());
        EXPECT_EQ(shown(PreviewDashboard::TargetOnly), c.target_only);
        // c.txt was unchanged before the sync and stays first; the synced rows follow in the order
        // they had in To Sync.
        EXPECT_THAT(shown(PreviewDashboard::Unchanged), ElementsAre("c.txt", "a.txt", "b.txt"));
        EXPECT_THAT(live_statuses_, ElementsAre(QString::fromLatin1(c.status)));
        EXPECT_FALSE(results_.live_view_active());
        EXPECT_EQ(quillmere::testing::read_file(target_dir() / "a.txt"), "new") << "the engine really synced";
        // Looks at the disk as well as the table: d.txt goes only when mirror is on, and an empty
        // Target Only tab alone would not prove the deletion.
        EXPECT_EQ(std::filesystem::exists(target_dir() / "d.txt"), !c.mirror);
    }
}

TEST_F(ResultsViewTest, AnUnfinishedSyncKeepsTheLastDrawnView) {
    show();
    results_.prepare_live_sync(false);
    results_.apply_progress({.stage = QStringLiteral("Sync in progress"), .done = 1, .total = 2});
    redraw_now();
    // No redraw follows this update. It still counts as received, making 2, while the tables keep
    // showing the first one: a.txt done and b.txt left.
    results_.apply_progress({.stage = QStringLiteral("Sync in progress"), .done = 2, .total = 2});
    EXPECT_EQ(results_.stop_live_updates()->received_progress_updates, 2);
    // From here on neither finish_sync nor apply_progress may change the tables, and the calls
    // below try both.
    results_.drop_live_state();

    EXPECT_THAT(shown(PreviewDashboard::ToSync), ElementsAre("b.txt")) << "the update pending at the end is not drawn";
    results_.finish_sync(SyncJobResult{});
    EXPECT_THAT(shown(PreviewDashboard::ToSync), ElementsAre("b.txt")) << "no final view without a live state";
    results_.apply_progress({.stage = QStringLiteral("Sync in progress"), .done = 2, .total = 2});
    EXPECT_EQ(results_.coalescer(), nullptr) << "no live view takes updates any more";
    EXPECT_THAT(shown(PreviewDashboard::ToSync), ElementsAre("b.txt"));
}

// The tables change in place as the sync moves on: rows that stay keep their items, so a redraw touches
// only rows that enter or leave, and a count that goes back draws the table again from its start.
TEST_F(ResultsViewTest, RedrawsMoveTheShownRowsInsteadOfRebuildingThem) {
    // Two full pages and part of a third. The names expected below fit a page of 200 rows, which
    // makes 450 files from f0000 to f0449; another page size would need other names.
    const int files = 2 * shell::PREVIEW_TABLE_PAGE_SIZE + 50;
    // Padding to four digits keeps the order by name the same as the order by number.
    for (int i = 0; i < files; ++i) write(source_dir() / base::to_path(QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0'))), "x");
    preview_ = run_preview();
    ASSERT_TRUE(results_.show_preview(preview_, request(local_form(), true).config));
    shell::PreviewTableWidget* to_sync = dashboard_.table(PreviewDashboard::ToSync);
    ASSERT_EQ(to_sync->rowCount(), shell::PREVIEW_TABLE_PAGE_SIZE);
    // The pointer itself is kept, since a rebuilt table would show the same text in a different
    // item.
    const QTableWidgetItem* kept = to_sync->item(10, 0);
    ASSERT_EQ(kept->text(), QStringLiteral("New file: f0010.txt"));

    results_.prepare_live_sync(false);
    auto progress = [&](int done) {
        results_.apply_progress({.stage = QStringLiteral("Sync in progress"), .done = done, .total = files});
        redraw_now();
    };
    // Four files done take the first four rows away, so row 10 becomes row 6. The page is filled
    // up from below, and its last row, 199, now shows f0203.
    progress(4);
    EXPECT_EQ(to_sync->item(6, 0), kept) << "the row moved up with its item";
    EXPECT_EQ(to_sync->rowCount(), shell::PREVIEW_TABLE_PAGE_SIZE) << "the loaded page stays full";
    EXPECT_EQ(to_sync->item(shell::PREVIEW_TABLE_PAGE_SIZE - 1, 0)->text(), QStringLiteral("New file: f0203.txt"));
    EXPECT_EQ(dashboard_.table(PreviewDashboard::Unchanged)->rowCount(), 4);
    EXPECT_EQ(dashboard_.table(PreviewDashboard::Unchanged)->item(3, 0)->text(), QStringLiteral("Unchanged file: f0003.txt"));
    EXPECT_EQ(tab(PreviewDashboard::ToSync), QStringLiteral("To Sync (%1)").arg(files - 4));

    // A retry counts again from the start: the rows to sync come back.
    progress(1);
    // Going back from 4 done to 1 returns f0001 to f0003 to the top of To Sync and leaves only
    // f0000 in Unchanged.
    EXPECT_EQ(to_sync->item(0, 0)->text(), QStringLiteral("New file: f0001.txt"));
    EXPECT_EQ(dashboard_.rows(PreviewDashboard::Unchanged).size(), 1);
    // 447 of 450 done leaves three files, fewer than a page, so the table shrinks to 3 rows.
    // Unchanged then has 447 rows in its source while the widget has loaded only 200.
    progress(files - 3);
    EXPECT_EQ(paths_of(dashboard_.rows(PreviewDashboard::ToSync)),
              (QStringList{"f0447.txt", "f0448.txt", "f0449.txt"}));
    EXPECT_EQ(to_sync->rowCount(), 3);
    EXPECT_EQ(dashboard_.row_source(PreviewDashboard::Unchanged).size(), files - 3);
    EXPECT_EQ(dashboard_.table(PreviewDashboard::Unchanged)->rowCount(), shell::PREVIEW_TABLE_PAGE_SIZE)
        << "Unchanged loads its first page only";
    // Only the synced position has moved, since nothing was deleted; the positions not named here
    // are compared with their defaults.
    EXPECT_EQ(results_.shown_positions(), (PreviewTablePositions{.synced = files - 3}));
}

TEST_F(ResultsViewTest, ClearedRowsCannotBeOpenedAndTheReportStaysWithItsRun) {
    show();
    // Taken before clear(), to compare with what the view still reports afterwards.
    const auto report = results_.archive_report_content();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->contains(QStringLiteral("target_only: d.txt\n")));

    results_.clear();
    EXPECT_FALSE(results_.has_preview());
    EXPECT_TRUE(dashboard_.rows(PreviewDashboard::Unchanged).isEmpty());
    // The row is made by hand, like one still held from before the clearing. a.txt does exist in
    // the source folder, so it is the cleared preview that keeps it from being opened.
    results_.open_rows({PreviewFileRow{.label = QStringLiteral("New file"), .path = "a.txt", .kind = QStringLiteral("new")}});
    EXPECT_TRUE(opener_->opened.empty()) << "rows of a cleared preview open nothing";
    EXPECT_EQ(results_.archive_report_content(), report) << "the last completed preview is still reported";

    // A later preview takes the same run id: the earlier run's report is gone, not mixed with the new run, even
    // when the new one is complete, of the same folders and started within the same second.
    const QString started_at = FolderSyncRepository(db_path(), preview_.session.run_id).load_identity().started_at;
    // started_at had to be read before this point: the new run takes over the id, and the earlier
    // run can no longer be loaded afterwards.
    const FolderSyncRunStore store(db_path());
    const FolderSyncRunRef later = store.begin_preview_run(request(local_form(), true).config);
    EXPECT_EQ(results_.archive_report_content(), std::nullopt);
    store.complete_preview_run(later.id, PreviewResult{});
    auto db = base::Database::open(db_path());
    // Writes the earlier start time over the new one, so id, folders and start time all agree
    // between the two runs. The report must still tell them apart by something else.
    db.prepare("UPDATE folder_sync_run SET started_at = ? WHERE id = ?").bind_all(started_at, later.id).run();
    EXPECT_EQ(results_.archive_report_content(), std::nullopt);
}

TEST_F(ResultsViewTest, APreviewWithoutRowsLeavesTheShownPreviewAlone) {
    show();
    FolderSyncPreviewSession unread = preview_;
    unread.stored.reset();  // what the worker sends when it could not read the rows back
    // The config is a valid one and only the stored rows are absent, so the refusal comes from
    // those. It has to happen before the tables are touched, as the checks below show.
    EXPECT_FALSE(results_.show_preview(unread, request(local_form(), true).config));
    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(statuses_.back(), QStringLiteral("Couldn't read the preview from the run store. Run Preview again."));
    EXPECT_THAT(shown(PreviewDashboard::ToSync), ElementsAre("a.txt", "b.txt"));
    EXPECT_TRUE(results_.has_preview());

    // Opening d.txt shows that the earlier preview is still in use with its folders, and is not
    // just left on the screen. As a target-only row it must open from the target folder.
    results_.open_rows(dashboard_.rows(PreviewDashboard::TargetOnly));
    ASSERT_TRUE(wait_for_row_actions());
    ASSERT_EQ(opener_->opened.size(), 1u);
    EXPECT_EQ(opener_->opened[0], QUrl::fromLocalFile(base::to_qstring(target_dir() / "d.txt")));
}

} // namespace
} // namespace quillmere::folder_sync::testing
