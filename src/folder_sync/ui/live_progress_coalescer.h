#pragma once

// Limits the redraws of the live preview to one per interval: the newest update waiting wins, and the first
// update of a burst is drawn one interval after it arrived. GUI thread only.

#include "base/progress.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillmere::folder_sync {

inline constexpr std::chrono::milliseconds LIVE_PREVIEW_REDRAW_INTERVAL{125};

struct LivePreviewUpdateMetrics {
    std::int64_t received_progress_updates = 0;
    std::int64_t rendered_preview_updates = 0;
    std::int64_t coalesced_preview_updates = 0;
    std::int64_t max_progress_dispatch_lag_ms = 0;  // worker's emission to arrival here
    std::int64_t max_preview_update_wait_ms = 0;    // arrival to drawing

    // The counters under the names the sync's outcome events carry them, in that order.
    std::vector<std::pair<const char*, std::int64_t>> event_fields() const;
    bool operator==(const LivePreviewUpdateMetrics&) const = default;
};

// The coalescer's single-shot timer, a seam so that tests fire it themselves.
class RedrawTimer {
public:
    virtual ~RedrawTimer() = default;
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool is_active() const = 0;
};
// Makes the timer that calls on_timeout when it runs out.
using RedrawTimerFactory = std::function<std::unique_ptr<RedrawTimer>(std::function<void()> on_timeout)>;

struct LivePreviewCoalescerOptions {
    std::chrono::milliseconds interval = LIVE_PREVIEW_REDRAW_INTERVAL;
    // Seconds of the clock the engine stamps its updates with; default: that clock.
    std::function<double()> monotonic_seconds{};
    RedrawTimerFactory make_timer{};  // default: a QTimer of the calling thread
};

class LivePreviewUpdateCoalescer : public QObject {
    Q_OBJECT

public:
    using Render = std::function<void(const base::Progress&)>;

    explicit LivePreviewUpdateCoalescer(Render render, QObject* parent = nullptr,
                                        LivePreviewCoalescerOptions options = {});

    // emitted_at_monotonic: when the worker sent the update, on the same clock, if known.
    void queue(const base::Progress& update, std::optional<double> emitted_at_monotonic = std::nullopt);
    // Draws the waiting update now (the timer's job); nothing when none waits.
    void flush();
    // Drops a waiting update undrawn and returns the counters.
    LivePreviewUpdateMetrics stop();
    LivePreviewUpdateMetrics metrics() const;
    bool has_pending() const { return pending_.has_value(); }

private:
    Render render_;
    LivePreviewCoalescerOptions options_;
    std::unique_ptr<RedrawTimer> timer_;
    std::optional<base::Progress> pending_;
    std::optional<double> first_pending_at_;
    LivePreviewUpdateMetrics metrics_;
};

} // namespace quillmere::folder_sync
