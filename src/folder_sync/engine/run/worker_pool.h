#pragma once

// The engine's per-call thread pools: every task is queued at once, outcomes are taken on the calling thread
// in the order the tasks finish, and the pool is drained completely before the call returns or passes on an
// exception, so no task outlives the step that started it.

#include <algorithm>
#include <functional>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace quillmere::folder_sync::detail {

// Runs the body on a thread of the engine's shared pool. Its threads outlive a call (and end after a while
// unused), which spares every batch of a sync the cost of making and ending threads.
void start_on_engine_pool(std::function<void()> body);

template <class Result>
struct PoolOutcome {
    std::size_t index = 0;
    std::optional<Result> value;  // set unless the task threw
    std::exception_ptr error;
};

struct PoolOptions {
    // Tasks a thread takes at a time (consecutive indices); their outcomes are handed over together. 1 for
    // slow tasks whose outcomes should be seen at once (copies); more for many cheap ones (file status).
    std::size_t chunk = 1;
};

// task(i, state) runs on a pool thread for every i below count, with a State made once per thread;
// on_outcome(PoolOutcome&) runs on the calling thread. When on_outcome throws, the tasks already queued still
// run to their end before the exception leaves.
template <class Result, class State = std::monostate, class Task, class OnOutcome>
void run_in_pool(std::size_t count, int workers, Task&& task, OnOutcome&& on_outcome, PoolOptions options = {}) {
    if (count == 0) return;
    const std::size_t chunk = std::max<std::size_t>(1, options.chunk);
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<PoolOutcome<Result>> finished;
    std::atomic<std::size_t> next{0};

    auto body = [&] {
        State state{};
        std::vector<PoolOutcome<Result>> local;
        for (;;) {
            const std::size_t begin = next.fetch_add(chunk);
            if (begin >= count) return;
            const std::size_t end = std::min(count, begin + chunk);
            local.clear();
            for (std::size_t i = begin; i < end; ++i) {
                PoolOutcome<Result> outcome{i, std::nullopt, nullptr};
                try {
                    outcome.value.emplace(task(i, state));
                } catch (...) {
                    outcome.error = std::current_exception();
                }
                local.push_back(std::move(outcome));
            }
            {
                std::lock_guard guard(mutex);
                for (auto& outcome : local) finished.push_back(std::move(outcome));
            }
            ready.notify_one();
        }
    };

    const std::size_t chunks = (count + chunk - 1) / chunk;
    const std::size_t thread_count = std::min<std::size_t>(chunks, static_cast<std::size_t>(std::max(1, workers)));
    std::size_t started = 0;
    std::size_t ended = 0;
    std::condition_variable all_ended;
    auto join_all = [&] {
        std::unique_lock lock(mutex);
        all_ended.wait(lock, [&] { return ended == started; });
    };
    try {
        for (std::size_t t = 0; t < thread_count; ++t) {
            {
                std::lock_guard guard(mutex);
                ++started;
            }
            try {
                start_on_engine_pool([&] {
                    body();
                    std::lock_guard guard(mutex);
                    ++ended;
                    all_ended.notify_all();
                });
            } catch (...) {
                std::lock_guard guard(mutex);
                --started;
                throw;
            }
        }
        std::vector<PoolOutcome<Result>> taken;
        std::size_t handled = 0;
        while (handled < count) {
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return !finished.empty(); });
                taken.swap(finished);
            }
            for (auto& outcome : taken) {
                ++handled;
                on_outcome(outcome);
            }
            taken.clear();
        }
    } catch (...) {
        join_all();
        throw;
    }
    join_all();
}

} // namespace quillmere::folder_sync::detail
