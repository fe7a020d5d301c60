/*
 * Collects progress updates and passes the newest one to a render callback when a single-shot
 * timer runs out. Queueing overwrites the waiting update and starts the timer if it is idle; the
 * timeout flushes, which empties the slot and draws. Stopping discards what waits but keeps the
 * counters. Clock and timer come from the options, with defaults filled in by the constructor.
 */
#include "folder_sync/ui/live_progress_coalescer.h"

#include "folder_sync/engine/output/sync_events.h"

#include "shell/core/slot_guard.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace quillmere::folder_sync {
namespace {

// Milliseconds between two clock readings, to the nearest integer (halves to even), never below 0.
std::int64_t elapsed_ms(double from_seconds, double to_seconds) {
    const double ms = std::nearbyint((to_seconds - from_seconds) * 1000.0);
    // A reversed pair of readings gives 0 rather than a negative lag; 10.0 to 10.125 seconds gives
    // 125.
    return ms > 0 ? static_cast<std::int64_t>(ms) : 0;
}

class QtRedrawTimer final : public RedrawTimer {
public:
    explicit QtRedrawTimer(std::function<void()> on_timeout) {
        // Once it has fired the timer is inactive, which is what lets the next queued update start
        // a new interval.
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, shell::guarded_slot(std::move(on_timeout)));
    }
    void start(std::chrono::milliseconds interval) override { timer_.start(interval); }
    void stop() override { timer_.stop(); }
    bool is_active() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

} // namespace

std::vector<std::pair<const char*, std::int64_t>> LivePreviewUpdateMetrics::event_fields() const {
    return {{"received_progress_updates", received_progress_updates},
            {"rendered_preview_updates", rendered_preview_updates},
            {"coalesced_preview_updates", coalesced_preview_updates},
            {"max_progress_dispatch_lag_ms", max_progress_dispatch_lag_ms},
            {"max_preview_update_wait_ms", max_preview_update_wait_ms}};
}

LivePreviewUpdateCoalescer::LivePreviewUpdateCoalescer(Render render, QObject* parent,
                                                       LivePreviewCoalescerOptions options)
    : QObject(parent), render_(std::move(render)), options_(std::move(options)) {
    if (!options_.monotonic_seconds) options_.monotonic_seconds = [] { return folder_sync::monotonic_seconds(); };
    // Capturing this is sound because the coalescer owns the timer through timer_, so the timer
    // goes when the coalescer does.
    const auto on_timeout = [this] { flush(); };
    timer_ = options_.make_timer ? options_.make_timer(on_timeout) : std::make_unique<QtRedrawTimer>(on_timeout);
}

void LivePreviewUpdateCoalescer::queue(const base::Progress& update, std::optional<double> emitted_at_monotonic) {
    ++metrics_.received_progress_updates;
    const double now = options_.monotonic_seconds();
    if (emitted_at_monotonic) {
        metrics_.max_progress_dispatch_lag_ms =
            std::max(metrics_.max_progress_dispatch_lag_ms, elapsed_ms(*emitted_at_monotonic, now));
    }
    pending_ = update;
    // Keeps the arrival of the first update in a burst. With updates at 0, 40 and 100 ms and an
    // interval of 125 ms, the third is drawn at about 125 ms and the recorded wait is 125, not 25.
    if (!first_pending_at_) first_pending_at_ = now;
    // A running timer keeps its deadline, so a steady stream still draws once per interval.
    if (!timer_->is_active()) timer_->start(options_.interval);
}

void LivePreviewUpdateCoalescer::flush() {
    if (!pending_) return;
    // Needed when flush() is called directly: a timer left running would cut short the interval of
    // the next update.
    timer_->stop();
    const base::Progress update = std::move(*pending_);
    // The slot is emptied before the callback runs, so a callback that queues another update
    // starts a new burst and does not lose it.
    pending_.reset();
    if (first_pending_at_) {
        metrics_.max_preview_update_wait_ms =
            std::max(metrics_.max_preview_update_wait_ms, elapsed_ms(*first_pending_at_, options_.monotonic_seconds()));
        first_pending_at_.reset();
    }
    ++metrics_.rendered_preview_updates;
    if (render_) render_(update);
}

LivePreviewUpdateMetrics LivePreviewUpdateCoalescer::stop() {
    timer_->stop();
    pending_.reset();
    first_pending_at_.reset();
    return metrics();
}

LivePreviewUpdateMetrics LivePreviewUpdateCoalescer::metrics() const {
    LivePreviewUpdateMetrics result = metrics_;
    // Derived on the copy, while the field in metrics_ stays 0. Ten received and four drawn give
    // 6; an update that still waits, or that stop() dropped, is included.
    result.coalesced_preview_updates =
        std::max<std::int64_t>(0, result.received_progress_updates - result.rendered_preview_updates);
    return result;
}

} // namespace quillmere::folder_sync
