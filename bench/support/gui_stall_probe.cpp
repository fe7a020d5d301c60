#include "gui_stall_probe.h"

#include <QEventLoop>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quillmere::bench {

GuiStallProbe::GuiStallProbe(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

void GuiStallProbe::start() {
    clock_.start();
    last_ns_ = 0;
    longest_ns_ = 0;
    ticks_ = 0;
    timer_.start();
}

void GuiStallProbe::stop() {
    if (!timer_.isActive()) return;
    tick();
    timer_.stop();
}

double GuiStallProbe::longest_stall_ms() const {
    qint64 longest = longest_ns_;
    if (timer_.isActive()) longest = std::max(longest, clock_.nsecsElapsed() - last_ns_);
    return static_cast<double>(longest) / 1e6;
}

void GuiStallProbe::tick() {
    const qint64 now = clock_.nsecsElapsed();
    longest_ns_ = std::max(longest_ns_, now - last_ns_);
    last_ns_ = now;
    ++ticks_;
}

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QElapsedTimer clock;
    clock.start();
    bool met = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            met = true;
            loop.quit();
        } else if (clock.elapsed() > limit.count()) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    return met;
}

void print_stall_line(const std::string& flow, double longest_ms) {
    std::printf("longest_gui_stall_ms=%lld flow=%s\n", static_cast<long long>(std::llround(longest_ms)), flow.c_str());
    std::fflush(stdout);
}

}  // namespace quillmere::bench
