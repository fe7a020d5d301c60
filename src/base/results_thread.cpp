#include "base/results_thread.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace quillmere::base {

namespace {

// Asks glibc's heap for a block too large for its small lists: before serving it, the heap merges the small
// blocks freed into this thread's arena, so the next merge starts from none.
void merge_freed_blocks() noexcept {
#if defined(__GLIBC__)
    void* volatile block = std::malloc(4096);
    std::free(block);
#endif
}

} // namespace

struct ResultsThread::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::thread::id id;
};

ResultsThread& ResultsThread::instance() {
    static ResultsThread* const thread = new ResultsThread();
    return *thread;
}

ResultsThread::ResultsThread() : state_(std::make_shared<State>()) {
    std::thread worker([state = state_] {
#if defined(__linux__)
        pthread_setname_np(pthread_self(), "qm-results");
#endif
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(state->mutex);
                state->wake.wait(lock, [&] { return !state->jobs.empty(); });
                job = std::move(state->jobs.front());
                state->jobs.pop_front();
            }
            try {
                job();
            } catch (...) {
                // A make's error travels in its future; a release step that throws has nothing left to free.
            }
            job = nullptr;
            merge_freed_blocks();
        }
    });
    state_->id = worker.get_id();
    worker.detach();
}

bool ResultsThread::on_this_thread() const noexcept {
    return std::this_thread::get_id() == state_->id;
}

void ResultsThread::post(std::function<void()> job) {
    {
        const std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
    }
    state_->wake.notify_one();
}

void ResultsThread::release(std::function<bool()> step) {
    post(step_job(std::make_shared<std::function<bool()>>(std::move(step))));
}

std::function<void()> ResultsThread::step_job(std::shared_ptr<std::function<bool()>> step) {
    // Each step queues the next behind whatever came in meanwhile.
    return [this, step = std::move(step)] {
        if ((*step)()) post(step_job(step));
    };
}

} // namespace quillmere::base
