/*
 * Measures how long a thread's event loop goes without answering, by recording the longest gap
 * between ticks of a 1 ms timer. With QM_STALL_TRACE_MS set above zero, a watcher thread also
 * follows those ticks and, during a long gap, signals the measured thread to record its own stack;
 * the stacks are grouped by gap and printed when the probe stops. The probe has to be created on
 * the thread it measures, and that thread must run an event loop between start and stop. The
 * helpers at the end wait for a condition while events keep flowing, and print the result line.
 */
#include "gui_stall_probe.h"

#include <QEventLoop>

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmere::bench {

namespace {

// Deeper stacks are cut off at the outer end; the innermost frames are kept.
constexpr int MAX_FRAMES = 48;
// Written by the signal handler on the GUI thread, read by the watcher once `stack_ready` is set.
void* stack_frames[MAX_FRAMES];
std::atomic<int> stack_depth{0};
std::atomic<bool> stack_ready{false};

// Runs on the interrupted thread. The release store comes last, so a watcher that sees the flag
// set also sees the frames and the depth.
void take_stack(int) {
    stack_depth.store(backtrace(stack_frames, MAX_FRAMES), std::memory_order_relaxed);
    stack_ready.store(true, std::memory_order_release);
}

qint64 steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Samples the GUI thread's stack while a gap lasts longer than the threshold.
class GuiStallProbe::Sampler {
public:
    // Remembers the constructing thread as the one to sample. The handler is installed before the
    // watcher starts, since an unhandled SIGPROF would end the process.
    explicit Sampler(qint64 threshold_ns) : threshold_ns_(threshold_ns), gui_(pthread_self()) {
        void* warm[2];
        backtrace(warm, 2); // the first call loads libgcc, which a signal handler must not
        struct sigaction action {};
        action.sa_handler = take_stack;
        // Lets interrupted system calls that support it resume, so sampling disturbs the measured
        // code less.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPROF, &action, nullptr);
        watcher_ = std::thread([this] { watch(); });
    }
    // The watcher uses the members, so it must have ended before they are destroyed.
    ~Sampler() {
        done_ = true;
        watcher_.join();
    }
    void ticked() { last_tick_ns_.store(steady_ns(), std::memory_order_relaxed); }
    void set_running(bool running) {
        // Refreshes the tick first; otherwise the watcher would take the time since an earlier
        // run, or since zero, for a stall.
        ticked();
        running_.store(running);
    }
    void print() {
        std::lock_guard lock(mutex_);
        for (const auto& [gap_start, stacks] : gaps_) {
            int samples = 0;
            for (const auto& [stack, count] : stacks) samples += count;
            std::fprintf(stderr, "stall trace: a gap of at least %d ms (%d samples)\n",
                         static_cast<int>(threshold_ns_ / 1'000'000) + samples * 5, samples);
            for (const auto& [stack, count] : stacks) {
                std::fprintf(stderr, "  %d x\n", count);
                // The innermost frames say what the thread was doing, our own frames say why; Qt's event
                // delivery between them is left out.
                char** names = backtrace_symbols(const_cast<void* const*>(stack.data()), static_cast<int>(stack.size()));
                for (std::size_t i = 0; i < stack.size(); ++i) {
                    const char* name = names ? names[i] : "?";
                    if (i < 6 || std::strstr(name, "quillmere") != nullptr) std::fprintf(stderr, "    %s\n", name);
                }
                // backtrace_symbols returns one allocated block, so a single free releases all the
                // names; free also accepts the null of a failed call.
                std::free(names);
            }
        }
        gaps_.clear();
    }

private:
    void watch() {
        qint64 last_sample = 0;
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!running_) continue;
            const qint64 tick = last_tick_ns_.load(std::memory_order_relaxed);
            const qint64 now = steady_ns();
            // Samples only once the gap has reached the threshold, and then at most every 5 ms.
            if (now - tick < threshold_ns_ || now - last_sample < 5'000'000) continue;
            last_sample = now;
            // Cleared before the signal, so that the wait below does not accept the previous
            // sample's flag.
            stack_ready = false;
            pthread_kill(gui_, SIGPROF);
            // Waits for up to 100 sleeps of 100 microseconds, about 10 ms; without an answer the
            // sample is dropped.
            for (int spin = 0; spin < 100 && !stack_ready.load(std::memory_order_acquire); ++spin) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            if (!stack_ready) continue;
            // Skip the handler's own frames and the signal trampoline.
            const int depth = stack_depth.load(std::memory_order_relaxed);
            // The min keeps the range valid when fewer than two frames were recorded.
            std::vector<void*> stack(stack_frames + std::min(depth, 2), stack_frames + depth);
            std::lock_guard lock(mutex_);
            // The last tick does not change during a gap, so it serves as the gap's key, and
            // identical stacks only raise a count.
            ++gaps_[tick][stack];
        }
    }

    const qint64 threshold_ns_;
    const pthread_t gui_;
    std::atomic<qint64> last_tick_ns_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> done_{false};
    std::thread watcher_;
    std::mutex mutex_;
    std::map<qint64, std::map<std::vector<void*>, int>> gaps_;
};

GuiStallProbe::GuiStallProbe(QObject* parent) : QObject(parent) {
    // Qt's default coarse timer may drift by some percent; the precise type aims for millisecond
    // accuracy.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    const int trace_ms = qEnvironmentVariableIntValue("QM_STALL_TRACE_MS");
    if (trace_ms > 0) sampler_ = std::make_unique<Sampler>(static_cast<qint64>(trace_ms) * 1'000'000);
}

// Defined here because destroying the unique_ptr needs the complete Sampler type.
GuiStallProbe::~GuiStallProbe() = default;

void GuiStallProbe::start() {
    clock_.start();
    last_ns_ = 0;
    longest_ns_ = 0;
    ticks_ = 0;
    timer_.start();
    if (sampler_) sampler_->set_running(true);
}

void GuiStallProbe::stop() {
    if (!timer_.isActive()) return;
    // Closes the gap still open, so a stall that lasts right up to the stop is counted.
    tick();
    timer_.stop();
    if (sampler_) {
        sampler_->set_running(false);
        sampler_->print();
    }
}

double GuiStallProbe::longest_stall_ms() const {
    qint64 longest = longest_ns_;
    // While running, the unfinished gap counts too: a longest of 20 ms with 35 ms since the last
    // tick gives 35.
    if (timer_.isActive()) longest = std::max(longest, clock_.nsecsElapsed() - last_ns_);
    return static_cast<double>(longest) / 1e6;
}

void GuiStallProbe::tick() {
    const qint64 now = clock_.nsecsElapsed();
    // Ticks at 10 ms and 85 ms make a gap of 75 ms.
    longest_ns_ = std::max(longest_ns_, now - last_ns_);
    last_ns_ = now;
    ++ticks_;
    if (sampler_) sampler_->ticked();
}

// Runs a nested event loop and checks the condition every 2 ms, so timers and posted events are
// still delivered. Returns false when the limit passes first; a condition that already holds
// returns at once without processing events.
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
    // Flushed so that the line gets out even when stdout is a pipe and a later flow ends the
    // process abruptly.
    std::fflush(stdout);
}

}  // namespace quillmere::bench
