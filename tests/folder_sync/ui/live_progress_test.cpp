/*
 * Checks the two halves of the live preview during a sync. The projection tests turn a progress
 * update into row positions, a count and a status text, then read the resulting tables row by row
 * against a small stored preview. The stored rows themselves stay as they are: the positions
 * decide which table a row is read from. The coalescer tests feed updates in while the clock and
 * the timer move only when told to, so redraws, waits and lags come out exactly without sleeping.
 * In both halves update() builds the input.
 */
#include "folder_sync/ui/live_progress_coalescer.h"
#include "folder_sync/ui/live_progress_projection.h"
#include "folder_sync/ui/preview_tables.h"

#include "manual_redraw_timer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::folder_sync {
namespace {

// Paths count up from the prefix: n with a count of 3 gives n0.txt, n1.txt and n2.txt. Cloud rows
// also get an item ID such as id:n0 and a web address, and the test on row kinds expects such rows
// to be remote.
PackedPreviewRows rows(const char* label, const char* kind, const char* prefix, int count, bool cloud = false) {
    PackedPreviewRows out(QString::fromLatin1(label), QString::fromLatin1(kind));
    for (int i = 0; i < count; ++i) {
        const std::string path = std::string(prefix) + std::to_string(i) + ".txt";
        if (cloud) {
            out.append(path, QStringLiteral("id:%1%2").arg(QLatin1String(prefix)).arg(i),
                       QStringLiteral("https://www.dropbox.com/x"));
        } else {
            out.append(path);
        }
    }
    return out;
}

QStringList paths_of(const shell::PreviewRowSource& source) {
    QStringList out;
    // Reads through row(i), so a wrong offset in the source shows up as a wrong or misplaced path.
    for (std::int64_t i = 0; i < source.size(); ++i) out.append(source.row(i).posix_path());
    return out;
}

QStringList numbered(const char* prefix, int from, int to) {
    QStringList out;
    // The end is exclusive: from 3 to 6 gives the files 3, 4 and 5.
    for (int i = from; i < to; ++i) out.append(QStringLiteral("%1%2.txt").arg(QLatin1String(prefix)).arg(i));
    return out;
}

// 10 rows to sync (6 new, 4 changed, from a cloud source), 4 target-only, 5 unchanged of 5.
std::shared_ptr<const FolderSyncStoredPreview> preview() {
    auto stored = std::make_shared<FolderSyncStoredPreview>();
    stored->new_rows = rows("New file", "new", "n", 6, true);
    stored->changed_rows = rows("Changed file", "changed", "c", 4, true);
    stored->target_only_rows = rows("Target-only file", "extra", "t", 4);
    stored->unchanged_rows = rows("Unchanged file", "unchanged", "u", 5);
    // Set by hand, because the projected count starts from this field and not from the number of
    // unchanged rows.
    stored->counts.unchanged_count = 5;
    return stored;
}

base::Progress update(const QString& stage, std::optional<std::int64_t> done, std::optional<std::int64_t> total,
                      bool busy = false) {
    return {.stage = stage, .done = done, .total = total, .busy = busy};
}

TEST(LivePreviewProjectionTest, ProgressMovesRowsByCountInCapturedOrder) {
    struct Case {
        base::Progress update;
        QStringList to_sync;
        QStringList target_only;
        QStringList unchanged;
        // The captured count of 5 plus the rows synced so far.
        std::int64_t unchanged_count;
        const char* status;
    };
    const QStringList all_synced = numbered("n", 0, 6) + numbered("c", 0, 4);
    const QStringList captured = numbered("u", 0, 5);
    // The first done rows leave the sync list, new before changed, and are appended to the
    // unchanged ones. At 7 of 10 these are n0 to n5 and c0: c1 to c3 remain, and 5 + 7 gives 12.
    // Counts out of range are clamped, 12 to 10 and -2 to 0. In the cleanup stages all ten rows
    // count as synced and done applies to the target-only rows instead, so 1 of 4 leaves t1 to t3.
    const Case cases[] = {
        {update("Sync in progress", 3, 10), numbered("n", 3, 6) + numbered("c", 0, 4), numbered("t", 0, 4),
         captured + numbered("n", 0, 3), 8, "Sync running - 7 files remaining to sync."},
        {update("Sync in progress", 0, 10), all_synced, numbered("t", 0, 4), captured, 5,
         "Sync running - 10 files remaining to sync."},
        {update("Sync in progress", 7, 10), numbered("c", 1, 4), numbered("t", 0, 4),
         captured + numbered("n", 0, 6) + numbered("c", 0, 1), 12, "Sync running - 3 files remaining to sync."},
        {update("Sync in progress", 12, 10), {}, numbered("t", 0, 4), captured + all_synced, 15,
         "Sync running - 0 files remaining to sync."},
        {update("Sync in progress", -2, 10), all_synced, numbered("t", 0, 4), captured, 5,
         "Sync running - 10 files remaining to sync."},
        {update("Deleting target-only files", 1, 4), {}, numbered("t", 1, 4), captured + all_synced, 15,
         "Target cleanup running - 3 target-only files remaining."},
        {update("Target cleanup complete", 4, 4), {}, {}, captured + all_synced, 15,
         "Target cleanup running - 0 target-only files remaining."},
        {update("Deleting target-only files", 9, 4), {}, {}, captured + all_synced, 15,
         "Target cleanup running - 0 target-only files remaining."},
    };
    const auto stored = preview();
    const LivePreviewState state = build_live_preview_state(false, *stored);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update.stage.toStdString() + " " + std::to_string(*c.update.done));
        const auto projection = projection_for_progress(state, c.update);
        // ASSERT and not EXPECT, because the optional is dereferenced below.
        ASSERT_TRUE(projection);
        const PreviewTableSources tables = preview_table_sources(stored, projection->positions);
        EXPECT_EQ(paths_of(*tables.will_sync), c.to_sync);
        EXPECT_EQ(paths_of(*tables.target_only), c.target_only);
        EXPECT_EQ(paths_of(*tables.unchanged), c.unchanged);
        EXPECT_EQ(projection->unchanged_count, c.unchanged_count);
        EXPECT_EQ(projection->status_text, QString::fromLatin1(c.status));
    }
}

TEST(LivePreviewProjectionTest, RowsKeepTheirKindUntilSyncedAndThenLoseTheirCloudItem) {
    const auto stored = preview();
    // Seven synced rows are the six new ones and c0, so the sync table begins at c1, which is
    // changed row 1.
    const PreviewTableSources tables = preview_table_sources(stored, {.synced = 7});
    // Still to sync: the last changed rows, as they were found.
    EXPECT_EQ(tables.will_sync->row(0), stored->changed_rows.row(1));
    EXPECT_EQ(tables.will_sync->row(0).label, QStringLiteral("Changed file"));
    EXPECT_TRUE(tables.will_sync->row(0).is_remote());
    // Synced: new rows and the first changed row, each an unchanged row of the same path.
    ASSERT_EQ(tables.unchanged->size(), 12);
    EXPECT_EQ(tables.unchanged->row(4), stored->unchanged_rows.row(4));
    // Indexes 0 to 4 are the captured unchanged rows, 5 to 11 the synced ones.
    for (std::int64_t i = 5; i < 12; ++i) {
        const PreviewFileRow synced = tables.unchanged->row(i);
        // The path is taken from the row itself, so the comparison tests the other fields: those
        // not named here must be at their defaults, which leaves no cloud item. The last row's
        // path is checked separately.
        EXPECT_EQ(synced, (PreviewFileRow{.label = QStringLiteral("Unchanged file"), .path = synced.path,
                                          .kind = QStringLiteral("unchanged")}));
    }
    EXPECT_EQ(tables.unchanged->row(11).posix_path(), QStringLiteral("c0.txt"));
}

TEST(LivePreviewProjectionTest, UpdatesThatSayNothingAboutRowsProjectNothing) {
    // An update of 3 of 10 in the stage "Sync in progress" would project. Each entry differs from
    // it in one respect: busy, no done, no total, another stage, and the stage name in lower case,
    // since case matters in the match.
    const base::Progress ignored[] = {
        update("Sync in progress", 3, 10, true),
        update("Sync in progress", std::nullopt, 10),
        update("Sync in progress", 3, std::nullopt),
        update("Scanning source", 3, 10),
        update("sync in progress", 3, 10),
    };
    // The stored preview is a temporary that is gone after this statement, so the state has to
    // work without it.
    const LivePreviewState state = build_live_preview_state(false, *preview());
    for (const auto& u : ignored) EXPECT_EQ(projection_for_progress(state, u), std::nullopt) << u.stage.toStdString();
}

TEST(LivePreviewProjectionTest, CompletionSaysWhetherTargetOnlyFilesRemain) {
    struct Case {
        const char* name;
        int target_only;
        bool mirror;
        std::int64_t target_only_left;
        const char* status;
    };
    // The text depends on what is left: four remaining target-only rows ask for a new preview,
    // while none means aligned, whether a mirror deleted them or there were none to begin with.
    const Case cases[] = {
        {"copy leaves the target-only rows", 4, false, 4,
         "Sync complete. Preview is now out of date; run Preview again to verify final counts."},
        {"a mirror deletes them", 4, true, 0, "Sync complete. Source and target now look aligned."},
        {"a copy without any", 0, false, 0, "Sync complete. Source and target now look aligned."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // preview() hands out a const object, so a copy is made in which the target-only rows can
        // be replaced.
        auto stored = std::make_shared<FolderSyncStoredPreview>(*preview());
        stored->target_only_rows = rows("Target-only file", "extra", "t", c.target_only);
        const PreviewProjection done = projection_for_completion(build_live_preview_state(c.mirror, *stored), c.mirror);
        const PreviewTableSources tables = preview_table_sources(stored, done.positions);
        EXPECT_EQ(tables.will_sync->size(), 0);
        EXPECT_EQ(tables.target_only->size(), c.target_only_left);
        // The five captured rows plus all ten synced ones, whatever happens to the target-only
        // rows.
        EXPECT_EQ(tables.unchanged->size(), 15);
        EXPECT_EQ(done.unchanged_count, 15);
        EXPECT_EQ(done.status_text, QString::fromLatin1(c.status));
    }
}

TEST(LivePreviewProjectionTest, CountsBeyondTheRowsAndThousandsSeparators) {
    auto stored = std::make_shared<FolderSyncStoredPreview>();
    stored->new_rows = rows("New file", "new", "n", 1500);
    // The count of unchanged files may exceed the unchanged rows the store holds.
    stored->counts.unchanged_count = 40'000;
    const LivePreviewState state = build_live_preview_state(false, *stored);
    // With 1 of 1,500 done, 1,499 remain. The count goes from 40,000 to 40,001, yet the table has
    // just the one synced row, because the store holds no unchanged rows here.
    const auto projection = projection_for_progress(state, update("Sync in progress", 1, 1500));
    ASSERT_TRUE(projection);
    EXPECT_EQ(projection->status_text, QStringLiteral("Sync running - 1,499 files remaining to sync."));
    EXPECT_EQ(projection->unchanged_count, 40'001);
    EXPECT_EQ(preview_table_sources(stored, projection->positions).unchanged->size(), 1);
}

// A coalescer on a clock and a timer the test moves.
class CoalescerTest : public ::testing::Test {
protected:
    // Wires the coalescer to the fixture: redraws land in drawn_, the clock is now_ in seconds,
    // and the factory leaves the timer in timer_. The callbacks capture this, so the fixture must
    // outlive the coalescer.
    LivePreviewUpdateCoalescer make(std::chrono::milliseconds interval = LIVE_PREVIEW_REDRAW_INTERVAL) {
        return LivePreviewUpdateCoalescer([this](const base::Progress& u) { drawn_.push_back(u); }, nullptr,
                                          {.interval = interval,
                                           .monotonic_seconds = [this] { return now_; },
                                           .make_timer = testing::manual_redraw_timers(&timer_)});
    }
    double now_ = 100.0;
    // Borrowed: the factory gives the timer away and leaves only this pointer, which a further
    // make() redirects. Do not use it once its coalescer is gone.
    testing::ManualRedrawTimer* timer_ = nullptr;
    std::vector<base::Progress> drawn_;
};

TEST_F(CoalescerTest, ABurstIsDrawnOnceWithItsNewestUpdate) {
    auto coalescer = make();
    for (int i = 1; i <= 20; ++i) {
        coalescer.queue(update("Sync in progress", i, 20));
        // Twenty steps of 5 ms bring the clock from 100.0 to 100.1. The wait is measured from the
        // first queued update, hence 100 ms below; measured from the last it would be 5.
        now_ += 0.005;
    }
    EXPECT_TRUE(drawn_.empty()) << "nothing is drawn before the interval ends";
    EXPECT_EQ(timer_->starts(), 1) << "a running timer keeps its deadline";
    EXPECT_EQ(timer_->interval(), LIVE_PREVIEW_REDRAW_INTERVAL);
    timer_->fire();
    ASSERT_EQ(drawn_.size(), 1u);
    EXPECT_EQ(drawn_[0].done, 20);
    // Of the 20 updates one is drawn and 19 are replaced before they are drawn. The lag is 0
    // because queue() was given no sending time.
    EXPECT_EQ(coalescer.metrics(), (LivePreviewUpdateMetrics{.received_progress_updates = 20,
                                                             .rendered_preview_updates = 1,
                                                             .coalesced_preview_updates = 19,
                                                             .max_progress_dispatch_lag_ms = 0,
                                                             .max_preview_update_wait_ms = 100}));
    const auto fields = coalescer.metrics().event_fields();
    // The fields are read by index, so their order is part of what is tested.
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_STREQ(fields[0].first, "received_progress_updates");
    EXPECT_EQ(fields[0].second, 20);
    EXPECT_STREQ(fields[2].first, "coalesced_preview_updates");
    EXPECT_EQ(fields[2].second, 19);
    EXPECT_STREQ(fields[4].first, "max_preview_update_wait_ms");
}

TEST_F(CoalescerTest, AStreamRedrawsOncePerIntervalAndStopDropsWhatWaits) {
    auto coalescer = make(std::chrono::milliseconds(40));
    // Three intervals, each with updates arriving faster than the timer runs out.
    int sent = 0;
    for (int interval = 0; interval < 3; ++interval) {
        // sent runs from 1 to 9 across the intervals, so the redraws show 3, 6 and 9.
        for (int k = 0; k < 3; ++k) coalescer.queue(update("Sync in progress", ++sent, 12));
        timer_->fire();
    }
    ASSERT_EQ(drawn_.size(), 3u);
    EXPECT_EQ(drawn_.back().done, 9);
    EXPECT_EQ(timer_->starts(), 3) << "one timer run per interval, started by the first update of each";
    coalescer.flush();
    EXPECT_EQ(drawn_.size(), 3u) << "flush without a waiting update draws nothing";

    coalescer.queue(update("Sync in progress", 10, 12));
    coalescer.flush();
    EXPECT_EQ(drawn_.back().done, 10) << "flush draws what waits at once";
    // The flush has to stop the timer too, or it would run out later with nothing left to draw.
    EXPECT_FALSE(timer_->is_active());

    coalescer.queue(update("Sync in progress", 11, 12));
    const LivePreviewUpdateMetrics stopped = coalescer.stop();
    EXPECT_FALSE(coalescer.has_pending());
    timer_->fire();
    EXPECT_EQ(drawn_.size(), 4u) << "an update waiting at stop is never drawn";
    // Nine updates from the loop, one flushed and one waiting at stop make 11 received. Drawn are
    // 3 + 1 = 4, and the update dropped at stop counts as coalesced: 11 - 4 = 7.
    EXPECT_EQ(stopped.received_progress_updates, 11);
    EXPECT_EQ(stopped.rendered_preview_updates, 4);
    EXPECT_EQ(stopped.coalesced_preview_updates, 7);
}

TEST_F(CoalescerTest, LagAndWaitAreRoundedHalfToEvenAndNeverNegative) {
    struct Case {
        double emitted_before_ms;  // how long before arrival the worker sent it (negative: a clock ahead)
        std::int64_t lag_ms;
    };
    const Case cases[] = {{2.5, 2}, {3.5, 4}, {7.4, 7}, {-5.0, 0}};
    for (const Case& c : cases) {
        now_ = 0.0;  // readings near zero keep the halves exact
        // A new coalescer per case, since the metrics keep maxima and a small lag would hide
        // behind an earlier larger one.
        auto coalescer = make();
        // The clock reads 0, so 2.5 ms before arrival is a sending time of -0.0025 s. Halves go to
        // the even neighbour, 2.5 to 2 and 3.5 to 4, and a sending time ahead of the clock gives
        // 0.
        coalescer.queue(update("Sync in progress", 1, 2), -c.emitted_before_ms / 1000.0);
        EXPECT_EQ(coalescer.metrics().max_progress_dispatch_lag_ms, c.lag_ms) << c.emitted_before_ms;
        now_ += 0.0125;  // 12.5 ms later: the wait rounds to 12
        timer_->fire();
        EXPECT_EQ(coalescer.metrics().max_preview_update_wait_ms, 12);
        coalescer.stop();
    }

    now_ = 0.0;
    auto largest = make();
    largest.queue(update("Sync in progress", 1, 3), -0.050);
    largest.queue(update("Sync in progress", 2, 3), -0.010);
    // Queued without a sending time; neither this update nor the lag of 10 ms before it replaces
    // the 50.
    largest.queue(update("Sync in progress", 3, 3));
    EXPECT_EQ(largest.metrics().max_progress_dispatch_lag_ms, 50) << "the largest lag is kept";
}

} // namespace
} // namespace quillmere::folder_sync
