#pragma once

// One long-lived thread on which large result sets (a run's rows, several small heap blocks each) are made and
// let go.
//
// The C library's heap gives each thread an arena of its own, and the small blocks freed into an arena wait
// there until the next large request merges them all at once, holding that arena's lock. After the rows of a
// large run that lasts a tenth of a second, and any other thread freeing a block of that arena meanwhile (the
// GUI thread, dropping what a worker made) waits for it. Rows made here stay in this thread's arena, and are
// freed here a slice at a time, merged after each slice, so the lock is never held for long.

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace quillmere::base {

class ResultsThread final {
public:
    // Never destroyed: results let go while the process exits still have a thread to go to.
    static ResultsThread& instance();

    ResultsThread(const ResultsThread&) = delete;
    ResultsThread& operator=(const ResultsThread&) = delete;

    // Runs `make` on the thread and waits for it; what it throws is thrown here. On the thread itself it runs at
    // once, so that nothing waits for itself.
    template <typename F>
    std::invoke_result_t<F&> make(F&& make);

    // Calls `step` on the thread until it returns false (or throws), letting what it freed merge after each call.
    // Work queued in the meantime runs between the steps: a load does not wait for a whole release.
    void release(std::function<bool()> step);

    bool on_this_thread() const noexcept;

private:
    ResultsThread();
    void post(std::function<void()> job);
    std::function<void()> step_job(std::shared_ptr<std::function<bool()>> step);

    struct State;
    std::shared_ptr<State> state_;
};

template <typename F>
std::invoke_result_t<F&> ResultsThread::make(F&& make) {
    using Result = std::invoke_result_t<F&>;
    if (on_this_thread()) return make();
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(make));
    std::future<Result> done = task->get_future();
    post([task] { (*task)(); });
    return done.get();
}

} // namespace quillmere::base
