#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmere::duplicate_finder::detail {

// A fixed set of threads that run submitted tasks and hand back, in order of finishing, which task ended
// and how. Tasks write their results into slots the caller owns (one per task); reading a slot after its
// task was reported finished is safe. Destruction drops the tasks not yet started and joins the threads.
class WorkerPool {
public:
    struct Finished {
        std::size_t task = 0;
        std::exception_ptr error;  // what the task threw, or null
    };
    // A task gets the index of the thread running it (0 .. workers - 1).
    using Task = std::function<void(int worker)>;

    explicit WorkerPool(int workers) : max_workers_(workers < 1 ? 1 : workers) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        work_ready_.notify_all();
        for (auto& t : threads_) t.join();
    }

    int workers() const { return max_workers_; }

    std::size_t submit(Task task) {
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            index = submitted_++;
            queue_.push_back({index, std::move(task)});
            ++outstanding_;
        }
        if (static_cast<int>(threads_.size()) < max_workers_) {
            const int worker = static_cast<int>(threads_.size());
            threads_.emplace_back([this, worker] { run(worker); });
        }
        work_ready_.notify_one();
        return index;
    }

    // Tasks submitted and not yet handed back by wait_finished.
    std::size_t outstanding() const {
        std::lock_guard lock(mutex_);
        return outstanding_;
    }

    // Waits up to `timeout` for at least one finished task and returns every finished one.
    std::vector<Finished> wait_finished(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        done_ready_.wait_for(lock, timeout, [this] { return !done_.empty(); });
        std::vector<Finished> out(done_.begin(), done_.end());
        done_.clear();
        outstanding_ -= out.size();
        return out;
    }

private:
    struct Queued {
        std::size_t index;
        Task task;
    };

    void run(int worker) noexcept {
        for (;;) {
            Queued item;
            {
                std::unique_lock lock(mutex_);
                work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            Finished finished{item.index, nullptr};
            try {
                item.task(worker);
            } catch (...) {
                finished.error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                done_.push_back(std::move(finished));
            }
            done_ready_.notify_one();
        }
    }

    const int max_workers_;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable done_ready_;
    std::deque<Queued> queue_;
    std::deque<Finished> done_;
    std::vector<std::thread> threads_;
    std::size_t submitted_ = 0;
    std::size_t outstanding_ = 0;
    bool stopping_ = false;
};

} // namespace quillmere::duplicate_finder::detail
