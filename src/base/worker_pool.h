#pragma once

// The one bounded pool of worker threads of the engines.
//
// One owner thread submits tasks and waits; a fixed number of std::threads (started as tasks need them, at
// most `workers`) run them. Submission waits while the queue is full, so a walk over a million files never
// holds a million tasks. The pool stops at the first task that throws or when the cancel check says stop:
// queued tasks are dropped, no new one starts, running ones end, and wait() returns (rethrowing the error).
// Tasks never nest: a task that submits to its own pool, or waits for it, gets std::logic_error, because
// waiting for room in a queue that only its own thread could empty would never end; run the work inline
// instead. Submitting to another pool is fine. The pool may be named in its own on_finished:
//   WorkerPool pool({.workers = 4, .on_finished = [&](std::size_t i) { pool.submit(next_level(i)); }});

#include "base/cancel.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillmere::base {

// The processors this process may run on (its CPU affinity), else the machine's, else 0 when neither can be
// told: threads beyond them only take turns and wake each other.
int usable_processors();

// True on a pool thread that runs in a descriptor table of its own (WorkerPoolOptions::own_descriptor_tables):
// a descriptor it opens means nothing on another thread, so it must not be handed to one or kept for one.
bool this_thread_has_own_descriptor_table() noexcept;

struct WorkerPoolOptions {
    int workers = 1;                  // threads at most; below 1 counts as 1
    std::size_t max_queued = 0;       // tasks waiting for a thread before submit() waits; 0: twice `workers`
    ShouldCancel should_cancel{};     // asked on any pool thread and the owner's before every task starts
    // Called on the owner thread, inside submit() and wait(), with the index of each task that ran to its end
    // without throwing, in the order they finished, until the pool stops. It may submit further tasks (a tree walk does); what it
    // throws stops the pool and leaves submit() or wait() once the running tasks have ended.
    std::function<void(std::size_t index)> on_finished{};
    // Set: each thread runs in a descriptor table of its own holding only the standard streams and these
    // descriptors, opened before the pool starts, so that opens and closes on many threads do not queue on the
    // process's one table. A task's descriptors are then its thread's alone: opened, used and closed there.
    // Where the system has no such tables, the threads share the process's as usual.
    std::optional<std::vector<int>> own_descriptor_tables{};
};

class WorkerPool {
public:
    // A task is told the number of the thread running it (0 .. workers() - 1), for state kept per thread.
    using Task = std::function<void(int worker)>;

    explicit WorkerPool(WorkerPoolOptions options = {});
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Drops the queued tasks, waits for the running ones and joins the threads; an error nobody waited for
    // is dropped.
    ~WorkerPool();

    int workers() const noexcept { return workers_; }

    // Queues the task and returns its index (0, 1, 2, ... in submission order), waiting while the queue is
    // full. Returns std::nullopt without queueing once the pool has stopped (cancel, or a task threw).
    // Throws std::logic_error when called from one of this pool's tasks.
    std::optional<std::size_t> submit(Task task);

    // Waits until no task is queued or running. Rethrows the first exception a task threw (once); otherwise
    // true when every submitted task ran, false when the pool stopped (the cancel check said stop). Throws std::logic_error when called
    // from one of this pool's tasks or from on_finished.
    bool wait();

    // True once the pool stopped; safe from any thread, so that running tasks can end early with it.
    bool stopped() const noexcept { return stopped_.load(); }

private:
    struct Queued {
        std::size_t index;
        Task task;
    };

    void run(int worker) noexcept;
    void start_thread_if_needed();
    std::deque<Queued> stop_locked();
    void deliver_finished(std::unique_lock<std::mutex>& lock);
    void drain_after_owner_error(std::unique_lock<std::mutex>& lock) noexcept;
    void refuse_from_own_task(const char* what) const;

    const int workers_;
    const std::size_t max_queued_;
    const ShouldCancel should_cancel_;
    const std::function<void(std::size_t)> on_finished_;
    const std::optional<std::vector<int>> own_descriptor_tables_;

    std::mutex mutex_;
    std::condition_variable work_ready_;   // workers: a task was queued or the pool shuts down
    std::condition_variable owner_wake_;   // owner: room in the queue, a task finished, or the pool stopped
    std::deque<Queued> queue_;
    std::deque<std::size_t> finished_;
    std::vector<std::thread> threads_;
    std::size_t next_index_ = 0;
    std::size_t idle_ = 0;                 // threads waiting for work
    std::size_t running_ = 0;              // tasks taken from the queue and not yet done
    std::exception_ptr first_error_;
    bool shutting_down_ = false;
    bool delivering_ = false;              // on_finished is running on the owner thread
    std::atomic<bool> stopped_{false};
};

// Runs task(i, worker) for every i below count on the pool and returns the results in index order.
// std::nullopt when the cancel check stopped the pool first; the first exception of a task is rethrown.
template <class Task>
auto map_ordered(WorkerPool& pool, std::size_t count, Task&& task)
    -> std::optional<std::vector<std::invoke_result_t<Task&, std::size_t, int>>> {
    using Result = std::invoke_result_t<Task&, std::size_t, int>;
    std::vector<std::optional<Result>> slots(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!pool.submit([&slots, &task, i](int worker) { slots[i].emplace(task(i, worker)); })) break;
    }
    if (!pool.wait()) return std::nullopt;
    std::vector<Result> results;
    results.reserve(count);
    for (auto& slot : slots) results.push_back(std::move(*slot));
    return results;
}

} // namespace quillmere::base
