#pragma once

// Fills a long list or tree page by page while the user scrolls, a fixed number of pages
// ahead of the first visible row. GUI thread only.

#include <QObject>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class QScrollBar;

namespace quillmere::shell {

template <class Item>
struct ScrollPagedLoaderConfig {
    QScrollBar* scrollbar = nullptr;
    int page_size = 1;        // below 1 counts as 1
    int lookahead_pages = 0;  // below 0 counts as 0
    std::function<std::vector<Item>(std::int64_t offset, std::int64_t limit)> load_page;
    std::function<void(const std::vector<Item>&)> append_page;
    std::function<void()> clear_view;
    std::function<std::int64_t()> current_index_provider;  // first visible item
    std::function<void(bool)> set_updates_enabled{};        // optional
};

namespace detail {

// The paging rules, independent of the item type.
class PagedLoaderBase : public QObject {
public:
    int page_size() const { return page_size_; }
    int lookahead_pages() const { return lookahead_pages_; }
    std::int64_t total_items() const { return total_items_; }
    std::int64_t loaded_pages() const { return loaded_pages_; }
    // The rows appended so far (never more than total_items).
    std::int64_t loaded_item_count() const;

    // Starts over for a new result: clears the view and shows its first page.
    void reset(std::int64_t total_items);
    // Goes on with a changed result whose first `shown` items the view holds once edit_view has run (the
    // caller keeps or moves them; no page loads meanwhile): fills the view up to `pages` pages, at least one,
    // without clearing it or loading what it holds again, so that a result that grows or loses items at its
    // start costs only the items that change.
    void resume(std::int64_t total_items, std::int64_t shown, std::int64_t pages,
                const std::function<void()>& edit_view = {});
    // Loads the page holding item_index and every page before it.
    void ensure_index_loaded(std::int64_t item_index);
    // Marks that the user has scrolled and loads the lookahead.
    void notify_scroll_started();

protected:
    PagedLoaderBase(QScrollBar* scrollbar, int page_size, int lookahead_pages, std::function<void()> clear_view,
                    std::function<std::int64_t()> current_index, std::function<void(bool)> set_updates_enabled,
                    QObject* parent);
    // Loads one page and appends it; returns the number of items appended (0: the page was empty).
    virtual std::int64_t load_and_append(std::int64_t offset, std::int64_t limit) = 0;

private:
    void append_up_to(std::int64_t target_pages);
    void load_lookahead();
    void on_value_changed(int value);
    void on_range_changed();

    int page_size_;
    int lookahead_pages_;
    std::function<void()> clear_view_;
    std::function<std::int64_t()> current_index_;
    std::function<void(bool)> set_updates_enabled_;
    std::int64_t total_items_ = 0;
    std::int64_t loaded_pages_ = 0;
    std::int64_t appended_items_ = 0;
    bool loading_ = false;
    bool scrolled_ = false;
};

} // namespace detail

template <class Item>
class ScrollPagedLoader : public detail::PagedLoaderBase {
public:
    explicit ScrollPagedLoader(ScrollPagedLoaderConfig<Item> config, QObject* parent = nullptr)
        : PagedLoaderBase(config.scrollbar, config.page_size, config.lookahead_pages, config.clear_view,
                          config.current_index_provider, config.set_updates_enabled, parent),
          load_page_(std::move(config.load_page)),
          append_page_(std::move(config.append_page)) {}

protected:
    std::int64_t load_and_append(std::int64_t offset, std::int64_t limit) override {
        const std::vector<Item> items = load_page_(offset, limit);
        if (items.empty()) return 0;
        append_page_(items);
        return static_cast<std::int64_t>(items.size());
    }

private:
    std::function<std::vector<Item>(std::int64_t, std::int64_t)> load_page_;
    std::function<void(const std::vector<Item>&)> append_page_;
};

} // namespace quillmere::shell
