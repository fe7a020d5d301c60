#include "folder_sync/ui/live_progress_coalescer.h"
#include "folder_sync/ui/live_progress_projection.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::folder_sync {
namespace {

QList<PreviewFileRow> rows(const char* label, const char* kind, const char* prefix, int count) {
    QList<PreviewFileRow> out;
    for (int i = 0; i < count; ++i) {
        out.append(PreviewFileRow{.label = QString::fromLatin1(label),
                                  .path = std::string(prefix) + std::to_string(i) + ".txt",
                                  .kind = QString::fromLatin1(kind),
                                  .item_id = QStringLiteral("id:%1%2").arg(QLatin1String(prefix)).arg(i),
                                  .web_view_link = QStringLiteral("https://www.dropbox.com/x")});
    }
    return out;
}

QStringList paths_of(const QList<PreviewFileRow>& list) {
    QStringList out;
    for (const auto& row : list) out.append(row.posix_path());
    return out;
}

// 10 rows to sync (6 new, 4 changed), 4 target-only, 5 unchanged.
LivePreviewState state(bool delete_requested = false) {
    return build_live_preview_state_from_rows(delete_requested,
                                              rows("New file", "new", "n", 6) + rows("Changed file", "changed", "c", 4),
                                              rows("Target-only file", "extra", "t", 4),
                                              rows("Unchanged file", "unchanged", "u", 5), 5);
}

base::Progress update(const QString& stage, std::optional<std::int64_t> done, std::optional<std::int64_t> total,
                      bool busy = false) {
    return {.stage = stage, .done = done, .total = total, .busy = busy};
}

TEST(LivePreviewProjectionTest, ProgressMovesRowsByCountInCapturedOrder) {
    struct Case {
        base::Progress update;
        int to_sync;            // rows left to sync: the last ones
        int target_only;        // rows left target-only: the last ones
        int unchanged_rows;     // captured unchanged followed by synced rows
        std::int64_t unchanged_count;
        const char* status;
    };
    const Case cases[] = {
        {update("Sync in progress", 3, 10), 7, 4, 8, 8, "Sync running - 7 files remaining to sync."},
        {update("Sync in progress", 0, 10), 10, 4, 5, 5, "Sync running - 10 files remaining to sync."},
        {update("Sync in progress", 12, 10), 0, 4, 15, 15, "Sync running - 0 files remaining to sync."},
        {update("Sync in progress", -2, 10), 10, 4, 5, 5, "Sync running - 10 files remaining to sync."},
        {update("Deleting target-only files", 1, 4), 0, 3, 15, 15, "Target cleanup running - 3 target-only files remaining."},
        {update("Target cleanup complete", 4, 4), 0, 0, 15, 15, "Target cleanup running - 0 target-only files remaining."},
        {update("Deleting target-only files", 9, 4), 0, 0, 15, 15, "Target cleanup running - 0 target-only files remaining."},
    };
    const LivePreviewState captured = state();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update.stage.toStdString() + " " + std::to_string(*c.update.done));
        const auto projection = projection_for_progress(captured, c.update);
        ASSERT_TRUE(projection);
        EXPECT_EQ(projection->will_sync_rows, captured.will_sync_rows.mid(captured.will_sync_rows.size() - c.to_sync));
        EXPECT_EQ(projection->target_only_rows,
                  captured.target_only_rows.mid(captured.target_only_rows.size() - c.target_only));
        ASSERT_EQ(projection->unchanged_rows.size(), c.unchanged_rows);
        EXPECT_EQ(projection->unchanged_rows.first(5), captured.unchanged_rows);
        EXPECT_EQ(projection->unchanged_count, c.unchanged_count);
        EXPECT_EQ(projection->status_text, QString::fromLatin1(c.status));
    }
}

TEST(LivePreviewProjectionTest, SyncedRowsAreUnchangedRowsWithoutTheirCloudItem) {
    const auto projection = projection_for_progress(state(), update("Sync in progress", 3, 10));
    ASSERT_TRUE(projection);
    const QList<PreviewFileRow> synced = projection->unchanged_rows.mid(5);
    EXPECT_EQ(paths_of(synced), (QStringList{"n0.txt", "n1.txt", "n2.txt"}));
    for (const auto& row : synced) {
        EXPECT_EQ(row, (PreviewFileRow{.label = QStringLiteral("Unchanged file"), .path = row.path,
                                       .kind = QStringLiteral("unchanged")}));
    }
}

TEST(LivePreviewProjectionTest, UpdatesThatSayNothingAboutRowsProjectNothing) {
    const base::Progress ignored[] = {
        update("Sync in progress", 3, 10, true),
        update("Sync in progress", std::nullopt, 10),
        update("Sync in progress", 3, std::nullopt),
        update("Scanning source", 3, 10),
        update("sync in progress", 3, 10),
    };
    for (const auto& u : ignored) EXPECT_EQ(projection_for_progress(state(), u), std::nullopt) << u.stage.toStdString();
}

TEST(LivePreviewProjectionTest, CompletionSaysWhetherTargetOnlyFilesRemain) {
    const PreviewProjection copy = projection_for_completion(state(), false);
    EXPECT_TRUE(copy.will_sync_rows.isEmpty());
    EXPECT_EQ(copy.target_only_rows.size(), 4);
    EXPECT_EQ(copy.unchanged_count, 15);
    EXPECT_EQ(copy.unchanged_rows.size(), 15);
    EXPECT_EQ(copy.status_text, QStringLiteral("Sync complete. Preview is now out of date; run Preview again to verify final counts."));

    const PreviewProjection mirror = projection_for_completion(state(true), true);
    EXPECT_TRUE(mirror.target_only_rows.isEmpty());
    EXPECT_EQ(mirror.status_text, QStringLiteral("Sync complete. Source and target now look aligned."));

    const LivePreviewState nothing_left = build_live_preview_state_from_rows(false, rows("New file", "new", "n", 2), {}, {}, 0);
    EXPECT_EQ(projection_for_completion(nothing_left, false).status_text,
              QStringLiteral("Sync complete. Source and target now look aligned."));
}

TEST(LivePreviewProjectionTest, RemainingCountsUseThousandsSeparators) {
    const LivePreviewState big = build_live_preview_state_from_rows(false, rows("New file", "new", "n", 1500), {}, {}, 0);
    EXPECT_EQ(projection_for_progress(big, update("Sync in progress", 1, 1500))->status_text,
              QStringLiteral("Sync running - 1,499 files remaining to sync."));
}

// A coalescer on a clock the test moves; the timer is real but short waits are not needed: flush() is what
// the timer calls.
class CoalescerTest : public ::testing::Test {
protected:
    LivePreviewUpdateCoalescer make(std::chrono::milliseconds interval = LIVE_PREVIEW_REDRAW_INTERVAL) {
        return LivePreviewUpdateCoalescer([this](const base::Progress& u) { drawn_.push_back(u); }, nullptr,
                                          {.interval = interval, .monotonic_seconds = [this] { return now_; }});
    }
    double now_ = 100.0;
    std::vector<base::Progress> drawn_;
};

TEST_F(CoalescerTest, ABurstIsDrawnOnceWithItsNewestUpdate) {
    auto coalescer = make();
    for (int i = 1; i <= 20; ++i) {
        coalescer.queue(update("Sync in progress", i, 20));
        now_ += 0.005;
    }
    EXPECT_TRUE(drawn_.empty()) << "nothing is drawn before the interval ends";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !drawn_.empty(); }, 2000));
    QCoreApplication::processEvents();
    ASSERT_EQ(drawn_.size(), 1u);
    EXPECT_EQ(drawn_[0].done, 20);
    EXPECT_EQ(coalescer.metrics(), (LivePreviewUpdateMetrics{.received_progress_updates = 20,
                                                             .rendered_preview_updates = 1,
                                                             .coalesced_preview_updates = 19,
                                                             .max_progress_dispatch_lag_ms = 0,
                                                             .max_preview_update_wait_ms = 100}));
    const auto fields = coalescer.metrics().event_fields();
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_STREQ(fields[0].first, "received_progress_updates");
    EXPECT_EQ(fields[0].second, 20);
    EXPECT_STREQ(fields[2].first, "coalesced_preview_updates");
    EXPECT_EQ(fields[2].second, 19);
    EXPECT_STREQ(fields[4].first, "max_preview_update_wait_ms");
}

TEST_F(CoalescerTest, AStreamKeepsItsDeadlineAndStopDropsWhatWaits) {
    auto coalescer = make(std::chrono::milliseconds(40));
    coalescer.queue(update("Sync in progress", 1, 9));
    // Updates arriving faster than the interval must not push the first redraw back.
    for (int i = 2; i <= 6; ++i) {
        QTest::qWait(15);
        coalescer.queue(update("Sync in progress", i, 9));
    }
    EXPECT_GE(drawn_.size(), 1u) << "a steady stream still redraws";
    coalescer.flush();
    const std::size_t drawn = drawn_.size();
    EXPECT_EQ(drawn_.back().done, 6);
    coalescer.flush();
    EXPECT_EQ(drawn_.size(), drawn) << "flush without a waiting update draws nothing";

    coalescer.queue(update("Sync in progress", 7, 9));
    const LivePreviewUpdateMetrics stopped = coalescer.stop();
    EXPECT_FALSE(coalescer.has_pending());
    QTest::qWait(80);
    EXPECT_EQ(drawn_.size(), drawn) << "an update waiting at stop is never drawn";
    EXPECT_EQ(stopped.received_progress_updates, 7);
    EXPECT_EQ(stopped.rendered_preview_updates, static_cast<std::int64_t>(drawn));
    EXPECT_EQ(stopped.coalesced_preview_updates, 7 - static_cast<std::int64_t>(drawn));
}

TEST_F(CoalescerTest, LagAndWaitAreRoundedHalfToEvenAndNeverNegative) {
    struct Case {
        double emitted_before_ms;  // how long before arrival the worker sent it (negative: a clock ahead)
        std::int64_t lag_ms;
    };
    const Case cases[] = {{2.5, 2}, {3.5, 4}, {7.4, 7}, {-5.0, 0}};
    for (const Case& c : cases) {
        now_ = 0.0;  // readings near zero keep the halves exact
        auto coalescer = make();
        coalescer.queue(update("Sync in progress", 1, 2), -c.emitted_before_ms / 1000.0);
        EXPECT_EQ(coalescer.metrics().max_progress_dispatch_lag_ms, c.lag_ms) << c.emitted_before_ms;
        now_ += 0.0125;  // 12.5 ms later: the wait rounds to 12
        coalescer.flush();
        EXPECT_EQ(coalescer.metrics().max_preview_update_wait_ms, 12);
        coalescer.stop();
    }

    now_ = 0.0;
    auto largest = make();
    largest.queue(update("Sync in progress", 1, 3), -0.050);
    largest.queue(update("Sync in progress", 2, 3), -0.010);
    largest.queue(update("Sync in progress", 3, 3));
    EXPECT_EQ(largest.metrics().max_progress_dispatch_lag_ms, 50) << "the largest lag is kept";
}

} // namespace
} // namespace quillmere::folder_sync
