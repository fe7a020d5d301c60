#include "base/worker_pool.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <linux/close_range.h>
#include <sched.h>
#include <unistd.h>

namespace quillmere::base {

int usable_processors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) return CPU_COUNT(&allowed);
    return static_cast<int>(std::thread::hardware_concurrency());
}

namespace {

// The pool whose task this thread is running, to refuse nesting.
thread_local const WorkerPool* current_pool = nullptr;
thread_local bool own_descriptor_table = false;

// Gives the calling thread a table of its own with only the standard streams and `keep` open in it; the
// process's table is untouched. False when the system cannot (before close_range), leaving the thread as it was.
bool enter_own_descriptor_table(std::vector<int> keep) {
    std::sort(keep.begin(), keep.end());
    bool unshared = false;
    // The first call unshares the table; the later ones close the rest of its copies. A later failure leaves a
    // copy open, which is harmless, in a table that is the thread's own all the same.
    const auto close_between = [&](unsigned int first, unsigned int last) {
        if (::close_range(first, last, CLOSE_RANGE_UNSHARE) == 0) unshared = true;
        return unshared;
    };
    unsigned int from = 3;
    for (const int fd : keep) {
        if (fd < 0 || static_cast<unsigned int>(fd) < from) continue;
        if (static_cast<unsigned int>(fd) > from && !close_between(from, static_cast<unsigned int>(fd) - 1)) return false;
        from = static_cast<unsigned int>(fd) + 1;
    }
    return close_between(from, ~0U);
}

} // namespace

WorkerPool::WorkerPool(WorkerPoolOptions options)
    : workers_(std::max(1, options.workers)),
      max_queued_(options.max_queued > 0 ? options.max_queued : 2 * static_cast<std::size_t>(workers_)),
      should_cancel_(std::move(options.should_cancel)),
      on_finished_(std::move(options.on_finished)),
      own_descriptor_tables_(std::move(options.own_descriptor_tables)) {}

WorkerPool::~WorkerPool() {
    std::deque<Queued> dropped;
    {
        std::unique_lock lock(mutex_);
        dropped = stop_locked();
        shutting_down_ = true;
    }
    work_ready_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void WorkerPool::refuse_from_own_task(const char* what) const {
    if (current_pool == this) {
        throw std::logic_error(std::string(what) + " from a task of the same worker pool would wait for itself");
    }
}

std::deque<WorkerPool::Queued> WorkerPool::stop_locked() {
    stopped_.store(true);
    owner_wake_.notify_all();
    // Handed back so that the tasks' captures are destroyed outside the lock.
    return std::exchange(queue_, {});
}

std::optional<std::size_t> WorkerPool::submit(Task task) {
    refuse_from_own_task("submit");
    std::unique_lock lock(mutex_);
    try {
        for (;;) {
            if (!delivering_) deliver_finished(lock);
            if (stopped_.load()) return std::nullopt;
            if (queue_.size() < max_queued_) break;
            owner_wake_.wait(lock, [this] {
                return stopped_.load() || queue_.size() < max_queued_ || (!delivering_ && !finished_.empty());
            });
        }
    } catch (...) {
        drain_after_owner_error(lock);
        throw;
    }
    lock.unlock();
    // Checked here too, so that a long submission loop stops at once, not only when a thread frees up.
    if (cancel_requested(should_cancel_)) {
        lock.lock();
        auto dropped = stop_locked();
        lock.unlock();
        return std::nullopt;
    }
    lock.lock();
    if (stopped_.load()) return std::nullopt;
    const std::size_t index = next_index_++;
    queue_.push_back({index, std::move(task)});
    start_thread_if_needed();
    work_ready_.notify_one();
    return index;
}

void WorkerPool::start_thread_if_needed() {
    if (idle_ >= queue_.size() || threads_.size() >= static_cast<std::size_t>(workers_)) return;
    const int worker = static_cast<int>(threads_.size());
    try {
        threads_.emplace_back([this, worker] { run(worker); });
    } catch (...) {
        // Fewer threads than asked still run every task; none at all would leave the queue waiting forever.
        if (!threads_.empty()) return;
        queue_.pop_back();
        --next_index_;
        throw;
    }
}

bool WorkerPool::wait() {
    refuse_from_own_task("wait");
    std::unique_lock lock(mutex_);
    if (delivering_) throw std::logic_error("wait from the worker pool's own on_finished");
    try {
        for (;;) {
            deliver_finished(lock);
            if (queue_.empty() && running_ == 0 && finished_.empty()) break;
            owner_wake_.wait(lock, [this] {
                return !finished_.empty() || (queue_.empty() && running_ == 0);
            });
        }
    } catch (...) {
        drain_after_owner_error(lock);
        throw;
    }
    if (first_error_) std::rethrow_exception(std::exchange(first_error_, nullptr));
    return !stopped_.load();
}

void WorkerPool::deliver_finished(std::unique_lock<std::mutex>& lock) {
    if (!on_finished_) {
        finished_.clear();
        return;
    }
    while (!finished_.empty()) {
        const std::size_t index = finished_.front();
        finished_.pop_front();
        delivering_ = true;
        lock.unlock();
        try {
            on_finished_(index);
        } catch (...) {
            lock.lock();
            delivering_ = false;
            throw;
        }
        lock.lock();
        delivering_ = false;
    }
}

void WorkerPool::drain_after_owner_error(std::unique_lock<std::mutex>& lock) noexcept {
    // The running tasks may use what the owner's frames hold: they end before its exception goes on.
    auto dropped = stop_locked();
    finished_.clear();
    owner_wake_.wait(lock, [this] { return running_ == 0; });
    lock.unlock();
    dropped.clear();
    lock.lock();
}

bool this_thread_has_own_descriptor_table() noexcept { return own_descriptor_table; }

void WorkerPool::run(int worker) noexcept {
    current_pool = this;
    if (own_descriptor_tables_) own_descriptor_table = enter_own_descriptor_table(*own_descriptor_tables_);
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        work_ready_.wait(lock, [this] { return shutting_down_ || !queue_.empty(); });
        --idle_;
        if (shutting_down_) return;
        Queued item = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        owner_wake_.notify_all();  // room in the queue
        lock.unlock();

        const bool cancel = cancel_requested(should_cancel_);
        std::exception_ptr error;
        if (!cancel) {
            try {
                item.task(worker);
            } catch (...) {
                error = std::current_exception();
            }
        }
        item.task = nullptr;

        std::deque<Queued> dropped;
        lock.lock();
        --running_;
        if (cancel) {
            dropped = stop_locked();
        } else if (error) {
            // A task that throws after the pool stopped (often the engine's own cancelled error) adds nothing.
            if (!first_error_ && !stopped_.load()) first_error_ = error;
            dropped = stop_locked();
        } else if (on_finished_ && !stopped_.load()) {
            finished_.push_back(item.index);
        }
        owner_wake_.notify_all();
        if (!dropped.empty()) {
            lock.unlock();
            dropped.clear();
            lock.lock();
        }
    }
}

} // namespace quillmere::base
