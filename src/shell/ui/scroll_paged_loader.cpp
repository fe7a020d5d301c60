#include "shell/ui/scroll_paged_loader.h"

#include <QScrollBar>
#include <QtGlobal>

#include <algorithm>
#include <utility>

namespace quillmere::shell::detail {

PagedLoaderBase::PagedLoaderBase(QScrollBar* scrollbar, int page_size, int lookahead_pages,
                                 std::function<void()> clear_view, std::function<std::int64_t()> current_index,
                                 std::function<void(bool)> set_updates_enabled, QObject* parent)
    : QObject(parent),
      page_size_(std::max(page_size, 1)),
      lookahead_pages_(std::max(lookahead_pages, 0)),
      clear_view_(std::move(clear_view)),
      current_index_(std::move(current_index)),
      set_updates_enabled_(std::move(set_updates_enabled)) {
    if (scrollbar != nullptr) {
        connect(scrollbar, &QScrollBar::valueChanged, this, &PagedLoaderBase::on_value_changed);
        connect(scrollbar, &QScrollBar::rangeChanged, this, &PagedLoaderBase::on_range_changed);
    }
}

std::int64_t PagedLoaderBase::loaded_item_count() const {
    return std::min(appended_items_, total_items_);
}

void PagedLoaderBase::reset(std::int64_t total_items) {
    invalidate_read_ahead();
    read_ahead_failed_ = false;
    total_items_ = std::max<std::int64_t>(total_items, 0);
    loaded_pages_ = 0;
    appended_items_ = 0;
    loading_ = false;
    scrolled_ = false;
    if (clear_view_) clear_view_();
    append_up_to(1);
}

void PagedLoaderBase::resume(std::int64_t total_items, std::int64_t shown, std::int64_t pages,
                             const std::function<void()>& edit_view) {
    invalidate_read_ahead();
    if (edit_view) {
        // A range change while the view is edited would load pages of the old result.
        const bool was_loading = std::exchange(loading_, true);
        try {
            edit_view();
        } catch (...) {
            loading_ = was_loading;
            throw;
        }
        loading_ = was_loading;
    }
    total_items_ = std::max<std::int64_t>(total_items, 0);
    appended_items_ = std::clamp<std::int64_t>(shown, 0, total_items_);
    // A view that holds every item holds every page, also a last one that is not full.
    loaded_pages_ = appended_items_ == total_items_ ? (total_items_ + page_size_ - 1) / page_size_
                                                    : appended_items_ / page_size_;
    append_up_to(std::max<std::int64_t>(pages, 1));
}

void PagedLoaderBase::ensure_index_loaded(std::int64_t item_index) {
    if (total_items_ <= 0 || item_index < 0) return;
    append_up_to(item_index / page_size_ + 1);
}

void PagedLoaderBase::notify_scroll_started() {
    if (total_items_ <= 0) return;
    scrolled_ = true;
    load_lookahead();
}

void PagedLoaderBase::load_lookahead() {
    if (total_items_ <= 0) return;
    const std::int64_t first_visible = std::max<std::int64_t>(0, current_index_ ? current_index_() : 0);
    const std::int64_t target = first_visible / page_size_ + 1 + lookahead_pages_;
    if (has_read_ahead() && !read_ahead_failed_) {
        append_read_ahead_up_to(target);
    } else {
        append_up_to(target);
    }
}

std::int64_t PagedLoaderBase::total_page_count() const {
    return std::max<std::int64_t>(1, (total_items_ + page_size_ - 1) / page_size_);
}

void PagedLoaderBase::invalidate_read_ahead() {
    ++generation_;
    read_running_ = false;
    read_reached_end_ = false;
    drop_read_ahead();
}

void PagedLoaderBase::append_read_ahead_up_to(std::int64_t target_pages) {
    if (loading_ || total_items_ == 0) return;
    const std::int64_t total_pages = total_page_count();
    const std::int64_t desired = std::clamp<std::int64_t>(target_pages, 0, total_pages);
    if (desired > loaded_pages_) {
        const std::int64_t wanted = std::min(desired * page_size_, total_items_) - appended_items_;
        if (wanted > 0 && read_ahead_count() > 0) {
            std::int64_t appended = 0;
            appending([&] { appended = append_read_ahead(wanted); });
            appended_items_ += appended;
            loaded_pages_ = appended_items_ >= total_items_ ? total_pages : appended_items_ / page_size_;
        }
        // The store holds fewer items than it promised: as with an empty page, the result counts as complete.
        if (read_reached_end_ && read_ahead_count() == 0 && loaded_pages_ < total_pages &&
            appended_items_ < std::min(desired * page_size_, total_items_)) {
            loaded_pages_ = total_pages;
        }
    }
    keep_reading_ahead();
}

void PagedLoaderBase::keep_reading_ahead() {
    if (read_running_ || read_reached_end_ || read_ahead_failed_) return;
    if (appended_items_ + read_ahead_count() >= total_items_) return;
    const std::int64_t total_pages = total_page_count();
    if (loaded_pages_ >= total_pages) return;
    if (read_ahead_count() >= read_ahead_depth()) return;
    read_running_ = true;
    start_read_ahead(generation_, read_ahead_size());
}

void PagedLoaderBase::read_ahead_ended(std::uint64_t generation, bool reached_end, const std::exception_ptr& error) {
    if (generation != generation_) return;
    read_running_ = false;
    if (error) {
        fail_read_ahead(error);
        return;
    }
    read_reached_end_ = reached_end;
    try {
        // The next read runs while the view takes these rows in: the reader then never waits on the view.
        keep_reading_ahead();
        // The user may be waiting at the end of the view for these rows.
        if (scrolled_) load_lookahead();
        keep_reading_ahead();
    } catch (...) {
        fail_read_ahead(std::current_exception());
    }
}

void PagedLoaderBase::fail_read_ahead(const std::exception_ptr& error) {
    // Reported once; scrolling goes on with load_page, whose failures reach its own caller.
    read_ahead_failed_ = true;
    drop_read_ahead();
    try {
        report_read_ahead_failure(error);
    } catch (...) {
        qWarning("The report of a failed read-ahead failed too.");
    }
}

void PagedLoaderBase::on_value_changed(int value) {
    if (value <= 0) return;
    notify_scroll_started();
}

void PagedLoaderBase::on_range_changed() {
    // Rows appended while loading change the range too; the guard in append_up_to keeps
    // that from starting a nested load.
    if (scrolled_) load_lookahead();
}

void PagedLoaderBase::append_up_to(std::int64_t target_pages) {
    if (loading_ || total_items_ == 0) return;
    const std::int64_t total_pages = total_page_count();
    const std::int64_t desired = std::clamp<std::int64_t>(target_pages, 0, total_pages);
    if (desired <= loaded_pages_) return;
    // Pages read here follow the view, not what was read ahead.
    invalidate_read_ahead();

    appending([&] {
        while (loaded_pages_ < desired) {
            // A page the view holds in part (after resume) is topped up, not loaded again.
            const std::int64_t page_end = (loaded_pages_ + 1) * page_size_;
            const std::int64_t offset = std::max(appended_items_, loaded_pages_ * page_size_);
            const std::int64_t appended = load_and_append(offset, page_end - offset);
            if (appended == 0) {
                // The store has no more: the result counts as complete until the next reset.
                loaded_pages_ = total_pages;
                break;
            }
            appended_items_ = offset + appended;
            if (appended_items_ >= page_end || appended_items_ >= total_items_) ++loaded_pages_;
        }
    });
}

void PagedLoaderBase::appending(const std::function<void()>& append) {
    // Set while rows go in, so that the range changes they cause start no nested load; repainting is off meanwhile
    // and on again whatever happens.
    loading_ = true;
    auto finish = [this] {
        loading_ = false;
        if (set_updates_enabled_) set_updates_enabled_(true);
    };
    try {
        if (set_updates_enabled_) set_updates_enabled_(false);
        append();
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

} // namespace quillmere::shell::detail
