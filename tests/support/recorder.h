#pragma once

// Records what an engine reports through its callbacks (progress, activity, log text), from any thread, so
// that a test can read it afterwards or wait for it without sleeping a fixed time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace quillmere::testing {

// How long wait_until waits by default: long enough for a loaded machine, short enough that a hung test
// fails in reasonable time. No test asserts it.
inline constexpr std::chrono::seconds RECORDER_WAIT_LIMIT{30};

// The values reported to one callback, in the order they arrived. Not copyable: callbacks point at it, so
// it must outlive every callback it hands out.
template <class T>
class Recorder {
public:
    Recorder() = default;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Records a T made from the callback's arguments (one T, or what a T is built from).
    template <class... Args>
    void operator()(Args&&... args) {
        record(T(std::forward<Args>(args)...));
    }
    void record(T value) {
        // Notified under the lock: a waiter that sees the value may end the test and destroy the recorder,
        // which it cannot do before the lock is free again.
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
        changed_.notify_all();
    }
    // A callback that records here; converts to any std::function whose arguments make a T.
    auto callback() {
        return [this](auto&&... args) { (*this)(std::forward<decltype(args)>(args)...); };
    }

    // A copy of everything recorded so far.
    std::vector<T> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return values_.size();
    }
    // The recorded values for which `keep` is true, in order.
    template <class Keep>
    std::vector<T> values_where(Keep&& keep) const {
        std::vector<T> out;
        for (auto& value : values()) {
            if (keep(value)) out.push_back(std::move(value));
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        values_.clear();
    }

    // Waits until `done(values)` holds for the values recorded so far, or the limit passes; returns whether
    // it held. `done` runs under the recorder's lock: it must not call back into the recorder.
    template <class Done>
    bool wait_until(Done&& done, std::chrono::milliseconds limit = RECORDER_WAIT_LIMIT) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(std::as_const(values_)); });
    }
    // Waits until at least `count` values are recorded.
    bool wait_for_count(std::size_t count, std::chrono::milliseconds limit = RECORDER_WAIT_LIMIT) const {
        return wait_until([count](const std::vector<T>& values) { return values.size() >= count; }, limit);
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<T> values_;
};

} // namespace quillmere::testing
