#include "shell/ui/scroll_paged_loader.h"

#include <QScrollBar>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quillmere::shell {
namespace {

using Request = std::pair<std::int64_t, std::int64_t>;  // offset, limit

// A list view stand-in: a store of `stored` items, the rows appended so far and every call.
class LoaderHarness {
public:
    LoaderHarness(int page_size, int lookahead, std::int64_t stored) : stored_(stored) {
        scrollbar_.setRange(0, 0);
        loader_.emplace(ScrollPagedLoaderConfig<int>{
            .scrollbar = &scrollbar_,
            .page_size = page_size,
            .lookahead_pages = lookahead,
            .load_page = [this](std::int64_t offset, std::int64_t limit) {
                requests.emplace_back(offset, limit);
                if (appending) nested_load = true;
                if (fail_next_load) {
                    fail_next_load = false;
                    throw std::runtime_error("store went away");
                }
                std::vector<int> items;
                for (std::int64_t i = offset; i < std::min(offset + limit, stored_); ++i) items.push_back(int(i));
                return items;
            },
            .append_page = [this](const std::vector<int>& items) {
                EXPECT_FALSE(updates_enabled) << "pages are appended with repainting off";
                appending = true;
                rows.insert(rows.end(), items.begin(), items.end());
                // Appended rows grow the scroll range, as in a real view.
                scrollbar_.setMaximum(scrollbar_.maximum() + int(items.size()));
                appending = false;
            },
            .clear_view = [this] {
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
        first_visible = index;
        scrollbar_.setValue(value);
    }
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
    QScrollBar scrollbar_;
    std::optional<ScrollPagedLoader<int>> loader_;
};

enum class Action { Reset, Scroll, RangeChange, Ensure };
struct Step {
    Action action;
    std::int64_t value = 0;          // total for Reset, first visible index for Scroll, index for Ensure
    int scroll_value = 1;            // the scroll bar's value for Scroll
};

struct PagingCase {
    const char* name;
    int page_size;
    int lookahead;
    std::int64_t stored;  // items the store really holds
    std::vector<Step> steps;
    std::vector<Request> expected_requests;
    std::int64_t expected_pages;
    std::int64_t expected_items;
};

class PageRequestsTest : public ::testing::TestWithParam<PagingCase> {};

TEST_P(PageRequestsTest, RequestsThePagesTheScrollPositionsNeed) {
    const PagingCase& c = GetParam();
    LoaderHarness harness(c.page_size, c.lookahead, c.stored);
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
    EXPECT_TRUE(harness.updates_enabled);
    EXPECT_FALSE(harness.nested_load);
}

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
    harness.scroll_to(45, 45);
    EXPECT_EQ(harness.requests, (std::vector<Request>{{0, 10}, {10, 10}, {20, 10}, {30, 10}, {40, 10}}));
    EXPECT_EQ(harness.rows.size(), 50u);
    EXPECT_FALSE(harness.nested_load);
}

TEST(ScrollPagedLoaderTest, AFailingPageRestoresRepaintingAndLetsTheNextLoadRun) {
    LoaderHarness harness(10, 0, 100);
    harness.loader().reset(100);
    harness.fail_next_load = true;
    EXPECT_THROW(harness.loader().ensure_index_loaded(25), std::runtime_error);
    EXPECT_TRUE(harness.updates_enabled);
    EXPECT_EQ(harness.loader().loaded_pages(), 1);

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
        std::vector<Request> requests;
        std::int64_t items;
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
        LoaderHarness harness(10, 0, 200);
        harness.loader().reset(100);
        harness.loader().ensure_index_loaded(25);
        ASSERT_EQ(harness.rows.size(), 30u);
        harness.requests.clear();
        bool edited = false;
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
    empty.loader().resume(15, 0, 0);
    EXPECT_EQ(empty.requests, (std::vector<Request>{{0, 10}})) << "a view that held nothing shows its first page";
}

TEST(ScrollPagedLoaderTest, ResetClearsTheViewEachTime) {
    LoaderHarness harness(10, 0, 100);
    harness.loader().reset(100);
    harness.loader().reset(0);
    EXPECT_EQ(harness.clears, 2);
    EXPECT_TRUE(harness.rows.empty());
    EXPECT_EQ(harness.loader().loaded_item_count(), 0);
}

} // namespace
} // namespace quillmere::shell
