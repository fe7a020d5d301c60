#pragma once

// Fills a long list or tree page by page while the user scrolls, a fixed number of pages
// ahead of the first visible row. GUI thread only, except an optional read-ahead that reads
// the next pages on a thread of the loader's own while the view shows what it holds.

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include "shell/core/slot_guard.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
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
    // Optional read-ahead for stores whose pages cost more than a GUI turn should wait. Called on the GUI thread
    // with the item the read starts after (null: after the view's last item) and how many items to read; the
    // function it returns runs on the loader's thread and must not touch the view. Scrolling then appends what
    // was read ahead and reads the next pages meanwhile. reset, resume and ensure_index_loaded still read with
    // load_page at once, dropping what was read ahead.
    std::function<std::function<std::vector<Item>()>(const Item* after, std::int64_t limit)> read_ahead{};
    // Called on the GUI thread once for a read-ahead that failed (none: the failure goes to
    // report_unexpected_exception); scrolling then reads with load_page, as without a read-ahead, until the
    // next reset.
    std::function<void(std::exception_ptr)> read_ahead_failed{};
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
    // A read-ahead for the current result is under way (its items not yet taken in).
    bool reading_ahead() const { return read_running_; }

protected:
    PagedLoaderBase(QScrollBar* scrollbar, int page_size, int lookahead_pages, std::function<void()> clear_view,
                    std::function<std::int64_t()> current_index, std::function<void(bool)> set_updates_enabled,
                    QObject* parent);
    // Loads one page and appends it; returns the number of items appended (0: the page was empty).
    virtual std::int64_t load_and_append(std::int64_t offset, std::int64_t limit) = 0;

    // The read-ahead, for a loader configured with one.
    virtual bool has_read_ahead() const { return false; }
    virtual std::int64_t read_ahead_count() const { return 0; }
    // Appends the first `count` items read ahead (at most read_ahead_count) and returns how many it appended.
    virtual std::int64_t append_read_ahead(std::int64_t /*count*/) { return 0; }
    virtual void drop_read_ahead() {}
    // Starts reading `limit` items after the last one read ahead; the subclass answers with read_ahead_ended.
    virtual void start_read_ahead(std::uint64_t /*generation*/, std::int64_t /*limit*/) {}
    // On the GUI thread, once the items of a read have been added to what was read ahead (or it failed).
    void read_ahead_ended(std::uint64_t generation, bool reached_end, const std::exception_ptr& error);
    std::uint64_t read_ahead_generation() const { return generation_; }
    // The items one read asks for: four times the view's lookahead and the page it is on. Each read is a wake of
    // the reader and a reply on the GUI thread, and reads the size of one lookahead left the reader short of a
    // user who drags to the end, so that the view took in part pages, each a layout of every loaded row.
    std::int64_t read_ahead_size() const { return 4 * static_cast<std::int64_t>(lookahead_pages_ + 1) * page_size_; }
    // Reads go on while fewer items than this wait, so that the reader keeps pace with a user who drags to the
    // end instead of starting only once the view asks.
    std::int64_t read_ahead_depth() const { return 2 * read_ahead_size(); }
    virtual void report_read_ahead_failure(const std::exception_ptr& /*error*/) {}

private:
    void append_up_to(std::int64_t target_pages);
    void append_read_ahead_up_to(std::int64_t target_pages);
    void appending(const std::function<void()>& append);
    std::int64_t total_page_count() const;
    void keep_reading_ahead();
    void fail_read_ahead(const std::exception_ptr& error);
    // What was read ahead no longer follows the view: forget it and any read still running.
    void invalidate_read_ahead();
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
    // A read that ends with another generation is dropped: the view changed after it started.
    std::uint64_t generation_ = 0;
    bool read_running_ = false;
    bool read_reached_end_ = false;
    bool read_ahead_failed_ = false;
};

} // namespace detail

template <class Item>
class ScrollPagedLoader : public detail::PagedLoaderBase {
public:
    explicit ScrollPagedLoader(ScrollPagedLoaderConfig<Item> config, QObject* parent = nullptr)
        : PagedLoaderBase(config.scrollbar, config.page_size, config.lookahead_pages, config.clear_view,
                          config.current_index_provider, config.set_updates_enabled, parent),
          load_page_(std::move(config.load_page)),
          append_page_(std::move(config.append_page)),
          read_ahead_(std::move(config.read_ahead)),
          read_ahead_failed_(std::move(config.read_ahead_failed)) {
        reader_.setMaxThreadCount(1);
    }
    ~ScrollPagedLoader() override {
        // A read still running posts to this loader: it must end first. One read is a few pages.
        reader_.clear();
        reader_.waitForDone();
    }

protected:
    std::int64_t load_and_append(std::int64_t offset, std::int64_t limit) override {
        const std::vector<Item> items = load_page_(offset, limit);
        if (items.empty()) return 0;
        append_page_(items);
        return static_cast<std::int64_t>(items.size());
    }

    bool has_read_ahead() const override { return static_cast<bool>(read_ahead_); }
    std::int64_t read_ahead_count() const override { return static_cast<std::int64_t>(ahead_.size()); }
    std::int64_t append_read_ahead(std::int64_t count) override {
        const auto end = ahead_.begin() + std::min<std::int64_t>(count, read_ahead_count());
        std::vector<Item> items(std::make_move_iterator(ahead_.begin()), std::make_move_iterator(end));
        ahead_.erase(ahead_.begin(), end);
        if (!items.empty()) append_page_(items);
        return static_cast<std::int64_t>(items.size());
    }
    void drop_read_ahead() override { ahead_.clear(); }
    void start_read_ahead(std::uint64_t generation, std::int64_t limit) override {
        std::function<std::vector<Item>()> read = read_ahead_(ahead_.empty() ? nullptr : &ahead_.back(), limit);
        reader_.start([this, generation, limit, read = std::move(read)] {
            std::vector<Item> items;
            std::exception_ptr error;
            try {
                items = read();
            } catch (...) {
                error = std::current_exception();
            }
            QMetaObject::invokeMethod(
                this,
                [this, generation, limit, items = std::move(items), error]() mutable {
                    run_guarded([&] {
                        if (generation != read_ahead_generation()) return;
                        const bool reached_end = !error && static_cast<std::int64_t>(items.size()) < limit;
                        for (Item& item : items) ahead_.push_back(std::move(item));
                        read_ahead_ended(generation, reached_end, error);
                    });
                },
                Qt::QueuedConnection);
        });
    }
    void report_read_ahead_failure(const std::exception_ptr& error) override {
        if (read_ahead_failed_) {
            read_ahead_failed_(error);
        } else {
            report_unexpected_exception(error);
        }
    }

private:
    std::function<std::vector<Item>(std::int64_t, std::int64_t)> load_page_;
    std::function<void(const std::vector<Item>&)> append_page_;
    std::function<std::function<std::vector<Item>()>(const Item*, std::int64_t)> read_ahead_;
    std::function<void(std::exception_ptr)> read_ahead_failed_;
    std::deque<Item> ahead_;
    QThreadPool reader_;
};

} // namespace quillmere::shell
