#pragma once

// A redraw timer for the live preview's coalescer that runs out only when the test says so.

#include "folder_sync/ui/live_progress_coalescer.h"

#include <functional>
#include <memory>

namespace quillmere::folder_sync::testing {

class ManualRedrawTimer final : public RedrawTimer {
public:
    explicit ManualRedrawTimer(std::function<void()> on_timeout) : on_timeout_(std::move(on_timeout)) {}
    void start(std::chrono::milliseconds interval) override {
        active_ = true;
        interval_ = interval;
        ++starts_;
    }
    void stop() override { active_ = false; }
    bool is_active() const override { return active_; }
    // Runs the timer out, as its interval ending would; nothing when it is not running.
    void fire() {
        if (!active_) return;
        active_ = false;
        on_timeout_();
    }
    int starts() const { return starts_; }
    std::chrono::milliseconds interval() const { return interval_; }

private:
    std::function<void()> on_timeout_;
    bool active_ = false;
    int starts_ = 0;
    std::chrono::milliseconds interval_{};
};

// A factory for the coalescer's options that keeps the last timer it made in *made.
inline RedrawTimerFactory manual_redraw_timers(ManualRedrawTimer** made) {
    return [made](std::function<void()> on_timeout) {
        auto timer = std::make_unique<ManualRedrawTimer>(std::move(on_timeout));
        *made = timer.get();
        return timer;
    };
}

} // namespace quillmere::folder_sync::testing
