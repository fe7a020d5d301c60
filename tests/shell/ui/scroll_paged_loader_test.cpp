/*
 * Drives a loader that fills a scrolling view page by page, with a harness playing the view and
 * the store through the loader's callbacks. A test resets the loader to a total, scrolls or asks
 * for an index, and then compares the recorded load requests with the rows that reached the view.
 * The table-driven cases and the resume tests use a harness whose loads run inside the call that
 * causes them. The read-ahead tests use a second harness whose reads run on another thread, so
 * they wait with the event loop running before they look at the rows. In both, the first visible
 * index must be set before the scroll bar moves, because the loader asks for it while handling the
 * bar's signals.
 */
#include "shell/ui/scroll_paged_loader.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QTest>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace quillmere::shell {
namespace {

using Request = std::pair<std::int64_t, std::int64_t>;  // offset, limit

// A list view stand-in: a store of `stored` items, the rows appended so far and every call.
class LoaderHarness {
public:
    // The number of items in the store is kept apart from the total given to reset(), so a case
    // can promise 1000 items and hold only 150. The callbacks capture this, so the harness has to
    // stay where it was built.
    LoaderHarness(int page_size, int lookahead, std::int64_t stored) : stored_(stored) {
        // With a range of 0 to 0 the bar cannot move, since Qt clamps values to the range. It gets
        // room only as append_page raises the maximum.
        scrollbar_.setRange(0, 0);
        loader_.emplace(ScrollPagedLoaderConfig<int>{
            .scrollbar = &scrollbar_,
            .page_size = page_size,
            .lookahead_pages = lookahead,
            .load_page = [this](std::int64_t offset, std::int64_t limit) {
                // Recorded before the failure below, so a load that throws still appears among the
                // requests.
                requests.emplace_back(offset, limit);
                // A load that arrives while append_page is on the stack was started by the range
                // change that the appending itself caused.
                if (appending) nested_load = true;
                if (fail_next_load) {
                    // Cleared before the throw, so exactly one load fails and a retry finds a
                    // working store.
                    fail_next_load = false;
                    throw std::runtime_error("store went away");
                }
                std::vector<int> items;
                // The end is cut to what is stored. With 150 items, offset 75 and limit 75 give 75
                // items, while offset 150 gives an empty page because min(225, 150) is 150.
                for (std::int64_t i = offset; i < std::min(offset + limit, stored_); ++i) items.push_back(int(i));
                return items;
            },
            .append_page = [this](const std::vector<int>& items) {
                EXPECT_FALSE(updates_enabled) << "pages are appended with repainting off";
                // Stays set across setMaximum, which emits rangeChanged before it returns. A load
                // started by that signal therefore sees the flag.
                appending = true;
                rows.insert(rows.end(), items.begin(), items.end());
                // Appended rows grow the scroll range, as in a real view.
                scrollbar_.setMaximum(scrollbar_.maximum() + int(items.size()));
                appending = false;
            },
            .clear_view = [this] {
                // Counted so that the tests can tell a reset, which clears the view, from a
                // resume, which does not. The scroll range is left as it is and does not shrink
                // with the rows.
                ++clears;
                rows.clear();
            },
            .current_index_provider = [this] { return first_visible; },
            .set_updates_enabled = [this](bool enabled) { updates_enabled = enabled; },
        });
    }

    ScrollPagedLoader<int>& loader() { return *loader_; }
    // The user scrolls so that `index` is the first visible row.
    void scroll_to(std::int64_t index, int value) {
        // Set first because setValue emits valueChanged before it returns. The value is clamped to
        // the current maximum, and no signal follows if it ends up unchanged.
        first_visible = index;
        scrollbar_.setValue(value);
    }
    // Changes the range without moving the bar or the first visible row, so rangeChanged is
    // emitted without a valueChanged.
    void range_changes() {
        scrollbar_.setMaximum(scrollbar_.maximum() + 1);
    }

    std::vector<Request> requests;
    std::vector<int> rows;
    int clears = 0;
    std::int64_t first_visible = 0;
    bool updates_enabled = true;
    bool fail_next_load = false;
    bool appending = false;
    bool nested_load = false;

private:
    std::int64_t stored_;
    // Declared before the loader, so it is destroyed after it and the pointer in the loader's
    // config stays valid for the loader's whole life.
    QScrollBar scrollbar_;
    std::optional<ScrollPagedLoader<int>> loader_;
};

enum class Action { Reset, Scroll, RangeChange, Ensure };
struct Step {
    Action action;
    std::int64_t value = 0;          // total for Reset, first visible index for Scroll, index for Ensure
    // Not zero by default, so a first scroll moves the bar away from 0. Giving the same value
    // twice moves the first visible row without a valueChanged, which leaves the next range change
    // to find the new index.
    int scroll_value = 1;            // the scroll bar's value for Scroll
};

struct PagingCase {
    const char* name;
    int page_size;
    int lookahead;
    std::int64_t stored;  // items the store really holds
    // Run in order on one harness. In the top-up case the scroll to index 35 keeps the bar at 1
    // and so emits nothing; the range change then loads up to page 35 / 10 + 1 = 4, which makes
    // five pages.
    std::vector<Step> steps;
    // The exact calls in order, so a page loaded twice, skipped or loaded too early fails the
    // case.
    std::vector<Request> expected_requests;
    // Can exceed the pages that brought items. When 1000 items in pages of 75 are promised and the
    // store runs out at 150, the loader counts the result as complete, with 1000 / 75 rounded up
    // to 14 pages.
    std::int64_t expected_pages;
    std::int64_t expected_items;
};

class PageRequestsTest : public ::testing::TestWithParam<PagingCase> {};

TEST_P(PageRequestsTest, RequestsThePagesTheScrollPositionsNeed) {
    const PagingCase& c = GetParam();
    LoaderHarness harness(c.page_size, c.lookahead, c.stored);
    // Nothing here needs the event loop: the bar's signals and the loader's calls run inside each
    // step, so all requests are recorded when the loop ends.
    for (const Step& step : c.steps) {
        switch (step.action) {
        case Action::Reset: harness.loader().reset(step.value); break;
        case Action::Scroll: harness.scroll_to(step.value, step.scroll_value); break;
        case Action::RangeChange: harness.range_changes(); break;
        case Action::Ensure: harness.loader().ensure_index_loaded(step.value); break;
        }
    }
    EXPECT_EQ(harness.requests, c.expected_requests);
    EXPECT_EQ(harness.loader().loaded_pages(), c.expected_pages);
    EXPECT_EQ(harness.loader().loaded_item_count(), c.expected_items);
    EXPECT_EQ(std::int64_t(harness.rows.size()), c.expected_items);
    // Holds even for cases that load nothing, since the flag starts out true; after a load it
    // shows that repainting was turned on again.
    EXPECT_TRUE(harness.updates_enabled);
    EXPECT_FALSE(harness.nested_load);
}

// In the worked example index 60 is on page 0, and two pages of lookahead require pages 0 to 2, so
// offsets 75 and 150 follow the first page. Index 300 is on page 300 / 75 = 4, which requires
// pages up to 6: seven pages, 525 items. A page size of 0 counts as 1 and a lookahead of -3 as 0,
// so index 2 requires three pages of one item. Ensuring index 5000 of 100 loads up to the last
// page, and ensuring an index applies no lookahead.
INSTANTIATE_TEST_SUITE_P(
    ScrollPagedLoader, PageRequestsTest,
    ::testing::Values(
        PagingCase{"worked_example", 75, 2, 1000,
                   {{Action::Reset, 1000}, {Action::Scroll, 60, 60}, {Action::Scroll, 300, 300}},
                   {{0, 75}, {75, 75}, {150, 75}, {225, 75}, {300, 75}, {375, 75}, {450, 75}}, 7, 525},
        PagingCase{"empty_result_loads_nothing_even_when_scrolled", 75, 2, 0,
                   {{Action::Reset, 0}, {Action::Scroll, 10, 10}, {Action::Ensure, 5}}, {}, 0, 0},
        PagingCase{"short_result_shows_its_only_page", 200, 2, 10, {{Action::Reset, 10}}, {{0, 200}}, 1, 10},
        PagingCase{"store_with_fewer_items_than_promised_stops_at_first_empty_page", 75, 2, 150,
                   {{Action::Reset, 1000}, {Action::Scroll, 300, 300}, {Action::Scroll, 900, 900}},
                   {{0, 75}, {75, 75}, {150, 75}}, 14, 150},
        PagingCase{"page_size_below_one_and_negative_lookahead_are_clamped", 0, -3, 10,
                   {{Action::Reset, 10}, {Action::Scroll, 2, 2}}, {{0, 1}, {1, 1}, {2, 1}}, 3, 3},
        PagingCase{"range_change_before_any_scroll_loads_nothing", 10, 2, 100,
                   {{Action::Reset, 100}, {Action::RangeChange}, {Action::RangeChange}}, {{0, 10}}, 1, 10},
        PagingCase{"after_one_scroll_range_changes_top_up_the_lookahead", 10, 1, 100,
                   {{Action::Reset, 100}, {Action::Scroll, 0, 1}, {Action::Scroll, 35, 1}, {Action::RangeChange}},
                   {{0, 10}, {10, 10}, {20, 10}, {30, 10}, {40, 10}}, 5, 50},
        PagingCase{"scrolling_back_to_the_top_loads_nothing", 10, 2, 100,
                   {{Action::Reset, 100}, {Action::Scroll, 5, 5}, {Action::Scroll, 50, 0}},
                   {{0, 10}, {10, 10}, {20, 10}}, 3, 30},
        PagingCase{"ensure_index_loads_its_page_and_all_before", 10, 2, 100,
                   {{Action::Reset, 100}, {Action::Ensure, 34}, {Action::Ensure, 12}, {Action::Ensure, 5000}},
                   {{0, 10}, {10, 10}, {20, 10}, {30, 10}, {40, 10}, {50, 10}, {60, 10}, {70, 10}, {80, 10},
                    {90, 10}},
                   10, 100},
        PagingCase{"reset_starts_over_with_one_page_whatever_was_loaded", 10, 2, 100,
                   {{Action::Reset, 100}, {Action::Ensure, 25}, {Action::Reset, 40}, {Action::RangeChange}},
                   {{0, 10}, {10, 10}, {20, 10}, {0, 10}}, 1, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScrollPagedLoaderTest, AppendedRowsThatMoveTheRangeDoNotStartANestedLoad) {
    // With the has-scrolled flag set, every range change runs the lookahead; the rows that
    // a multi-page load appends change the range while that load is still running.
    LoaderHarness harness(10, 0, 100);
    harness.loader().reset(100);
    // Index 45 is on page 4, so one scroll must load four more pages. Each append changes the
    // range while the remaining pages are still to come, which is the moment a nested load could
    // start.
    harness.scroll_to(45, 45);
    EXPECT_EQ(harness.requests, (std::vector<Request>{{0, 10}, {10, 10}, {20, 10}, {30, 10}, {40, 10}}));
    EXPECT_EQ(harness.rows.size(), 50u);
    EXPECT_FALSE(harness.nested_load);
}

TEST(ScrollPagedLoaderTest, AFailingPageRestoresRepaintingAndLetsTheNextLoadRun) {
    LoaderHarness harness(10, 0, 100);
    harness.loader().reset(100);
    // Set after the reset, so the first page is already in the view and the failure hits the load
    // of the second.
    harness.fail_next_load = true;
    EXPECT_THROW(harness.loader().ensure_index_loaded(25), std::runtime_error);
    EXPECT_TRUE(harness.updates_enabled);
    // The page that threw is not counted, so its offset is asked for again by the next call.
    EXPECT_EQ(harness.loader().loaded_pages(), 1);

    // The same call now has to bring pages 1 and 2. It would do nothing if the failed load had
    // left the loader believing that a load was still running.
    harness.loader().ensure_index_loaded(25);
    EXPECT_EQ(harness.loader().loaded_pages(), 3);
    EXPECT_EQ(harness.rows.size(), 30u);
}

// A result that lost rows at its start or grew at its end: the view keeps what it holds and loads only the
// rows it lacks up to the pages it had.
TEST(ScrollPagedLoaderTest, ResumeLoadsOnlyWhatTheViewLacks) {
    struct Case {
        const char* name;
        std::int64_t dropped_front;  // rows the caller takes off the view's start
        std::int64_t total;          // the changed result
        // The first request starts at the number of rows kept, not at a page boundary. With 4 of
        // 30 rows dropped, 26 remain, and the third page ends at 30, which gives {26, 4}.
        std::vector<Request> requests;
        std::int64_t items;
        // Three in each case: the pages held before are kept, and for the shrunken result 25 rows
        // in pages of 10 also round up to 3.
        std::int64_t pages;
    };
    const Case cases[] = {
        {"rows left at the start: the last page is topped up", 4, 96, {{26, 4}}, 30, 3},
        {"every shown row left", 30, 50, {{0, 10}, {10, 10}, {20, 10}}, 30, 3},
        {"rows added at the end beyond the pages", 0, 130, {}, 30, 3},
        {"the result shrank to what is shown", 5, 25, {}, 25, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 200 stored items exceed every total below, so it is the total given to resume() that
        // limits the loading, never the store.
        LoaderHarness harness(10, 0, 200);
        harness.loader().reset(100);
        harness.loader().ensure_index_loaded(25);
        ASSERT_EQ(harness.rows.size(), 30u);
        // Drops the three loads of the setup, so that what follows is the work of resume() alone.
        harness.requests.clear();
        bool edited = false;
        // Takes the new total, the number of rows kept, the pages to fill and a callback that
        // edits the view. The callback has to remove exactly the rows left out of the kept count,
        // or offsets and rows no longer match.
        harness.loader().resume(c.total, 30 - c.dropped_front, harness.loader().loaded_pages(), [&] {
            harness.rows.erase(harness.rows.begin(), harness.rows.begin() + c.dropped_front);
            // A range change while the view is edited must not load pages of the old result.
            harness.scroll_to(5, 5);
            EXPECT_TRUE(harness.requests.empty());
            edited = true;
        });
        EXPECT_TRUE(edited);
        EXPECT_EQ(harness.requests, c.requests);
        EXPECT_EQ(harness.loader().loaded_item_count(), c.items);
        EXPECT_EQ(harness.loader().loaded_pages(), c.pages);
        EXPECT_EQ(std::int64_t(harness.rows.size()), c.items);
        EXPECT_EQ(harness.clears, 1) << "a resumed view is never cleared";
        EXPECT_TRUE(harness.updates_enabled);
    }

    LoaderHarness empty(10, 0, 200);
    empty.loader().reset(0);
    // Zero pages held would leave nothing to fill, yet one page is loaded. The editing callback
    // can be left out when the view has nothing to change.
    empty.loader().resume(15, 0, 0);
    EXPECT_EQ(empty.requests, (std::vector<Request>{{0, 10}})) << "a view that held nothing shows its first page";
}

TEST(ScrollPagedLoaderTest, ResetClearsTheViewEachTime) {
    LoaderHarness harness(10, 0, 100);
    harness.loader().reset(100);
    // An empty result must clear the view as well, or the rows of the result before it would stay
    // on screen.
    harness.loader().reset(0);
    EXPECT_EQ(harness.clears, 2);
    EXPECT_TRUE(harness.rows.empty());
    EXPECT_EQ(harness.loader().loaded_item_count(), 0);
}


// ---- Read-ahead

// A view over a store whose items are `version * 1000 + position`, so that items of an earlier result are told
// from the current one's. Reads ahead run on the loader's thread and can be held at a gate.
class ReadAheadHarness {
public:
    // The store is shared because a read running on the other thread holds its own reference and
    // does not depend on the harness for it.
    ReadAheadHarness(int page_size, int lookahead, std::int64_t stored) : store_(std::make_shared<Store>()) {
        store_->stored = stored;
        scrollbar_.setRange(0, 0);
        loader_ = std::make_unique<ScrollPagedLoader<int>>(ScrollPagedLoaderConfig<int>{
            .scrollbar = &scrollbar_,
            .page_size = page_size,
            .lookahead_pages = lookahead,
            .load_page = [this](std::int64_t offset, std::int64_t limit) {
                // Holds only the loads made through load_page. Reads ahead are counted in the
                // store, so a test can tell from which side a page came.
                requests.emplace_back(offset, limit);
                return store_->items_from(offset, limit);
            },
            .append_page = [this](const std::vector<int>& items) {
                rows.insert(rows.end(), items.begin(), items.end());
                scrollbar_.setMaximum(scrollbar_.maximum() + int(items.size()));
            },
            .clear_view = [this] { rows.clear(); },
            .current_index_provider = [this] { return first_visible; },
            .read_ahead = [this](const int* after, std::int64_t limit) -> std::function<std::vector<int>()> {
                // Where the read starts is decided here, on the GUI thread, from what the view and the loader hold.
                const std::int64_t from = after != nullptr ? *after % 1000 + 1
                                          : rows.empty()   ? 0
                                                           : rows.back() % 1000 + 1;
                // The store, start and limit are captured by value: this function runs off the GUI
                // thread and must touch neither the rows nor the harness. The start comes from the
                // item's position, so after item 1019 the read begins at 1019 % 1000 + 1 = 20.
                return [store = store_, from, limit] { return store->read_ahead(from, limit); };
            },
            .read_ahead_failed = [this](std::exception_ptr) { ++failures; },
        });
    }

    ScrollPagedLoader<int>& loader() { return *loader_; }
    // Leaves the harness and its rows alive for checking. Afterwards loader(), start_result() and
    // settle() must not be called, since they dereference the pointer.
    void destroy_loader() { loader_.reset(); }
    // The user drags towards the end: the bar always moves.
    void scroll_to(std::int64_t index) {
        // Raising the maximum first and then going to it gives a new value on each call, so
        // valueChanged is emitted even when the same index is passed twice.
        first_visible = index;
        scrollbar_.setMaximum(scrollbar_.maximum() + 1);
        scrollbar_.setValue(scrollbar_.maximum());
    }
    void start_result(int version, std::int64_t total) {
        // Set before the reset, because reset() loads the first page at once and its items take
        // their number from this version.
        store_->version = version;
        loader_->reset(total);
    }
    // Row i must be version * 1000 + i, so one check catches gaps, repeats, wrong order and rows
    // of another version. An empty view passes, which is why the tests check the row count
    // separately.
    bool rows_form_the_result(int version) const {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i] != version * 1000 + int(i)) return false;
        }
        return true;
    }
    void hold_reads(bool held) {
        {
            // Changed under the mutex that the waiting read uses for its condition. Without it the
            // read could test the old value and miss the notification.
            std::lock_guard lock(store_->mutex);
            store_->held = held;
        }
        store_->gate.notify_all();
    }
    int reads_started() const { return store_->reads_started; }
    int reads_finished() const { return store_->reads_finished; }
    bool read_off_the_gui_thread() const { return store_->off_gui_thread; }
    void fail_next_read() { store_->fail_next = true; }
    // Shows a first result of 100 items and scrolls, holding the read that starts.
    bool hold_the_first_read() {
        start_result(1, 100);
        // Closed after the first page is shown, which does not pass the gate, and before the
        // scroll that starts the read.
        hold_reads(true);
        scroll_to(5);
        // A read is counted before it reaches the gate, so a count of one means that it has begun
        // and cannot bring items until the gate opens. A timeout gives false, which the callers
        // assert on.
        return QTest::qWaitFor([&] { return reads_started() == 1; }, 10000);
    }
    // Waits until the reader has nothing more to do for the current result.
    bool settle() {
        // qWaitFor keeps the event loop running, so what the reader sends to the GUI thread can be
        // handled during the wait.
        return QTest::qWaitFor([&] { return !loader_->reading_ahead(); }, 10000);
    }

    std::vector<Request> requests;
    std::vector<int> rows;
    std::int64_t first_visible = 0;
    int failures = 0;

private:
    struct Store {
        // Atomic because the GUI thread starts a new result while a read may be using it. The
        // stored count needs no such care: it is set before the loader exists and not changed
        // afterwards.
        std::atomic<int> version{0};
        std::int64_t stored = 0;
        std::mutex mutex;
        std::condition_variable gate;
        bool held = false;
        std::atomic<bool> fail_next{false};
        std::atomic<int> reads_started{0};
        std::atomic<int> reads_finished{0};
        std::atomic<bool> off_gui_thread{true};
        // Taken when the store is built, which happens on the test's own thread, and compared with
        // the thread each read runs on.
        QThread* gui = QThread::currentThread();

        std::vector<int> items_from(std::int64_t from, std::int64_t limit) const {
            std::vector<int> items;
            for (std::int64_t i = from; i < std::min(from + limit, stored); ++i) items.push_back(version * 1000 + int(i));
            return items;
        }
        std::vector<int> read_ahead(std::int64_t from, std::int64_t limit) {
            ++reads_started;
            // Counts the read as finished from a destructor, so a read that throws is counted too.
            // It is declared before the lock, so the count rises after the mutex is released.
            struct Finished {
                std::atomic<int>& count;
                ~Finished() { ++count; }
            } finished{reads_finished};
            if (QThread::currentThread() == gui) off_gui_thread = false;
            std::unique_lock lock(mutex);
            gate.wait(lock, [&] { return !held; });
            // The exchange takes the flag and clears it in one step, so a single read fails
            // however many follow.
            if (fail_next.exchange(false)) throw std::runtime_error("store went away");
            return items_from(from, limit);
        }
    };

    std::shared_ptr<Store> store_;
    QScrollBar scrollbar_;
    std::unique_ptr<ScrollPagedLoader<int>> loader_;
};

TEST(ScrollPagedLoaderReadAheadTest, ScrollingShowsWhatWasReadAheadAndReadsTheRestMeanwhile) {
    ReadAheadHarness harness(10, 1, 100);
    harness.start_result(1, 100);
    EXPECT_EQ(harness.requests, (std::vector<Request>{{0, 10}})) << "a new result shows its first page at once";

    harness.scroll_to(5);
    // Index 5 is on page 0, and one page of lookahead makes two pages, or 20 rows. The second page
    // comes from the reader, so the rows are waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return harness.rows.size() == 20; }, 10000));
    ASSERT_TRUE(harness.settle());
    EXPECT_TRUE(harness.read_off_the_gui_thread());
    EXPECT_EQ(harness.rows.size(), 20u) << "the view holds its lookahead, not what was read ahead";

    // What waits was read meanwhile: the view takes it without waiting and without load_page.
    harness.scroll_to(95);
    // Checked without running the event loop after the scroll, so all 80 missing rows must have
    // been in memory and appended within the bar's signal.
    EXPECT_EQ(harness.rows.size(), 100u);
    EXPECT_TRUE(harness.rows_form_the_result(1));
    EXPECT_EQ(harness.loader().loaded_pages(), 10);
    EXPECT_EQ(harness.requests.size(), 1u);
    const int reads = harness.reads_started();
    harness.scroll_to(99);
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(harness.reads_started(), reads) << "nothing is read past the result";
}

TEST(ScrollPagedLoaderReadAheadTest, ANewResultDropsWhatAReadStillRunningBrings) {
    ReadAheadHarness harness(10, 1, 100);
    ASSERT_TRUE(harness.hold_the_first_read());

    harness.start_result(2, 60);
    // The first result's read is let go only now, after the reset, so whatever it brings belongs
    // to a result that is no longer shown.
    harness.hold_reads(false);
    ASSERT_TRUE(harness.settle());
    // One page and no more: had the released read been appended, the view would hold more than 10
    // rows.
    EXPECT_EQ(harness.rows.size(), 10u) << "the new result was not scrolled yet";
    EXPECT_TRUE(harness.rows_form_the_result(2));

    harness.scroll_to(55);
    // The scroll to 55 needs everything up to row 60, but the rows may come in several reads. The
    // test waits for part of them, settles, and scrolls again for the rest.
    ASSERT_TRUE(QTest::qWaitFor([&] { return harness.rows.size() >= 30; }, 10000));
    ASSERT_TRUE(harness.settle());
    harness.scroll_to(59);
    ASSERT_TRUE(QTest::qWaitFor([&] { return harness.rows.size() == 60; }, 10000));
    EXPECT_TRUE(harness.rows_form_the_result(2)) << "each read's items appear once, in order" << ::testing::PrintToString(harness.rows);
}

TEST(ScrollPagedLoaderReadAheadTest, AFailedReadIsReportedOnceAndScrollingGoesOnWithLoadPage) {
    ReadAheadHarness harness(10, 1, 100);
    harness.start_result(1, 100);
    harness.fail_next_read();
    harness.scroll_to(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return harness.failures == 1; }, 10000));
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(harness.rows.size(), 10u);

    const int reads = harness.reads_started();
    // Index 25 is on page 2, and the lookahead adds page 3, so 40 rows are due. They must be there
    // when the scroll returns, which is only possible if load_page fetched them.
    harness.scroll_to(25);
    EXPECT_EQ(harness.rows.size(), 40u) << "read at once, as without a read-ahead";
    EXPECT_EQ(harness.requests, (std::vector<Request>{{0, 10}, {10, 10}, {20, 10}, {30, 10}}));
    // After the failure this result gets no further reads ahead, so a broken store is not asked
    // again at each scroll. The reset below lifts that.
    EXPECT_EQ(harness.reads_started(), reads);
    EXPECT_EQ(harness.failures, 1);
    EXPECT_TRUE(harness.rows_form_the_result(1));

    // The next result reads ahead again.
    harness.start_result(2, 100);
    harness.scroll_to(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return harness.rows.size() == 20; }, 10000));
    EXPECT_GT(harness.reads_started(), reads);
    EXPECT_TRUE(harness.rows_form_the_result(2));
}

TEST(ScrollPagedLoaderReadAheadTest, AStoreShortOfWhatItPromisedEndsTheResult) {
    ReadAheadHarness harness(10, 1, 35);
    harness.start_result(1, 100);
    // The reads meet the store's end at 35 rows on the way. Index 34 is given twice to scroll once
    // more after the end has been reached.
    for (std::int64_t index : {5, 15, 25, 34, 34}) {
        harness.scroll_to(index);
        ASSERT_TRUE(harness.settle());
    }
    EXPECT_EQ(harness.rows.size(), 35u);
    EXPECT_TRUE(harness.rows_form_the_result(1));
    EXPECT_EQ(harness.loader().loaded_pages(), 10) << "taken as complete, as after an empty page";
    const int reads = harness.reads_started();
    harness.scroll_to(34);
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(harness.reads_started(), reads);
}

TEST(ScrollPagedLoaderReadAheadTest, EnsureIndexLoadedReadsAtOnceAndReadingAheadGoesOnAfterIt) {
    ReadAheadHarness harness(10, 1, 100);
    harness.start_result(1, 100);
    harness.scroll_to(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return harness.rows.size() == 20; }, 10000));
    ASSERT_TRUE(harness.settle());

    harness.loader().ensure_index_loaded(45);
    EXPECT_EQ(harness.rows.size(), 50u);
    // The page at offset 10 is missing because it came from the reader. The three pages for index
    // 45 go through load_page even though the reader has already been past the second page.
    EXPECT_EQ(harness.requests, (std::vector<Request>{{0, 10}, {20, 10}, {30, 10}, {40, 10}}));

    harness.scroll_to(50);
    // Index 50 is on page 5, so with the lookahead seven pages are due. Reading has to continue
    // behind row 49, and a start at an older position would repeat rows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return harness.rows.size() == 70; }, 10000));
    EXPECT_TRUE(harness.rows_form_the_result(1)) << "what was read ahead before is not shown twice";
}

TEST(ScrollPagedLoaderReadAheadTest, ALoaderDestroyedWithAReplyOnItsWayIsLeftAlone) {
    ReadAheadHarness harness(10, 1, 100);
    ASSERT_TRUE(harness.hold_the_first_read());
    harness.hold_reads(false);
    // Waited for without taking in events, so that the reply is still on its way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (harness.reads_finished() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(harness.reads_finished(), 1);
    // Destroying the loader waits for the read's end and drops its reply.
    harness.destroy_loader();
    // Gives a reply that was still queued the chance to arrive. The view must stay at its first
    // page of 10 rows.
    QCoreApplication::processEvents();
    EXPECT_EQ(harness.rows.size(), 10u);
}

} // namespace
} // namespace quillmere::shell
