#pragma once
// The GUI-stall probe of the window benchmarks: a 1 ms timer on the GUI thread whose longest gap between two
// ticks is the longest time the event loop could not answer (a click, a repaint, Cancel).
// With QM_STALL_TRACE_MS=<n> set, a watcher thread takes the GUI thread's stack every 5 ms of a gap longer than
// n ms and stop() prints those stacks (addresses as module(+offset), for addr2line -f -C -e module): what a
// stall was made of, without a profiler.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillmere::bench {

class GuiStallProbe : public QObject {
public:
    explicit GuiStallProbe(QObject* parent = nullptr);

    // Starts a new measurement; the probe must be created and started on the GUI thread.
    void start();
    void stop();
    // The longest gap seen since start(), in milliseconds; a running probe counts the gap still open.
    double longest_stall_ms() const;
    std::int64_t ticks() const { return ticks_; }

    ~GuiStallProbe() override;

private:
    class Sampler;
    void tick();

    QTimer timer_;
    std::unique_ptr<Sampler> sampler_;
    QElapsedTimer clock_;
    qint64 last_ns_ = 0;
    qint64 longest_ns_ = 0;
    std::int64_t ticks_ = 0;
};

// Runs flow() with a fresh measurement around it and prints "longest_gui_stall_ms=<n> flow=<name>".
// Returns the longest stall in milliseconds.
template <typename Flow>
double measure_flow(GuiStallProbe& probe, const std::string& name, Flow&& flow);

void print_stall_line(const std::string& flow, double longest_ms);

// Runs the event loop until `done` holds, looking every 2 ms; false once `limit` has passed. The loop waits for
// events as the application's does: QTest::qWaitFor sleeps 10 ms between its looks, which the probe would count
// as stalls of the window.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::hours(1));

template <typename Flow>
double measure_flow(GuiStallProbe& probe, const std::string& name, Flow&& flow) {
    probe.start();
    flow();
    probe.stop();
    const double ms = probe.longest_stall_ms();
    print_stall_line(name, ms);
    return ms;
}

}  // namespace quillmere::bench
