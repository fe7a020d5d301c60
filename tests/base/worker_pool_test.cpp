/*
 * Exercises the worker pool's promises on order, bounded queueing, cancellation, errors, nesting,
 * shutdown and descriptor tables. Work goes in through submit() or map_ordered(), runs on worker
 * threads, and is reported to on_finished on the owner's thread, while wait() returns once it is
 * over. The tests steer the timing with Gate, Turnstile and wait_until() and seldom rely on
 * sleeping. State that tasks or callbacks use is declared before the pool, so that it outlives the
 * pool's threads.
 */
#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace quillmere::base;

namespace {

// A gate that tasks wait at until the test opens it.
class Gate {
public:
    // The flag changes under the mutex, so a thread between its check and its sleep can't miss the
    // notification. The gate never closes again, and later calls of pass() return at once.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// False when the condition still does not hold after a minute, so that a regression fails instead of hanging.
[[nodiscard]] bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Nothing signals the values these conditions read, so the thread polls and gives up its
        // time slice between looks.
        std::this_thread::yield();
    }
    return true;
}

// Lets tasks through one at a time, as the test allows them.
class Turnstile {
public:
    // Permits are counted, so one given before a task arrives is kept for it. All waiters wake,
    // but only as many leave pass() as there are unused permits.
    void allow_one() {
        {
            std::lock_guard lock(mutex_);
            ++allowed_;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return passed_ < allowed_; });
        ++passed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int allowed_ = 0;
    int passed_ = 0;
};

// Keeps the largest value a counter reached.
void raise_max(std::atomic<int>& max, int value) {
    int seen = max.load();
    // A failed exchange loads the current maximum into seen. The loop then ends by itself if
    // another thread has stored a value at least as large.
    while (value > seen && !max.compare_exchange_weak(seen, value)) {
    }
}

TEST(WorkerPool, ResultsComeInSubmissionOrderWhateverOrderTasksFinishIn) {
    // Task i ends only once the pool has reported task i + 1 finished, so they finish last to first.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> finish_order;
    auto reported = [&](std::size_t index) {
        return std::find(finish_order.begin(), finish_order.end(), index) != finish_order.end();
    };
    // The callback runs on the owner's thread while tasks read finish_order on the workers, hence
    // the lock. It is released before notifying so that woken tasks can take it.
    WorkerPool pool({.workers = 4, .on_finished = [&](std::size_t index) {
                         {
                             std::lock_guard lock(mutex);
                             finish_order.push_back(index);
                         }
                         changed.notify_all();
                     }});
    const auto results = map_ordered(pool, 4, [&](std::size_t i, int) {
        std::unique_lock lock(mutex);
        // All four tasks must be running at once, which is why the pool has four workers. With
        // three, tasks 0 to 2 would wait for task 3, which could never start. Task 3 itself waits
        // for nothing.
        if (i + 1 < 4) changed.wait(lock, [&] { return reported(i + 1); });
        return static_cast<int>(i) * 10;
    });
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, (std::vector<int>{0, 10, 20, 30}));
    EXPECT_EQ(finish_order, (std::vector<std::size_t>{3, 2, 1, 0}));
}

TEST(WorkerPool, SubmissionWaitsWhileTheQueueIsFull) {
    const struct {
        int workers;
        std::size_t max_queued;
    } cases[] = {{1, 1}, {3, 2}, {4, 0}};  // 0: the default, twice the workers
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workers);
        // The bound is the running tasks plus the queued ones: 1 + 1 = 2, 3 + 2 = 5, and 4 + 8 =
        // 12 for the default queue.
        const int bound = c.workers + static_cast<int>(c.max_queued > 0 ? c.max_queued : 2 * c.workers);
        constexpr int tasks = 40;
        // Tasks end only when the test lets them, one at a time: a submission that did not wait for room would
        // run ahead of what has ended.
        Turnstile turnstile;
        std::atomic<int> submitted{0};
        std::atomic<int> running{0};
        std::atomic<int> max_running{0};
        WorkerPool pool({.workers = c.workers, .max_queued = c.max_queued});
        // Submission blocks when the queue is full, so it needs its own thread while this one lets
        // tasks end.
        std::thread submitter([&] {
            for (int i = 0; i < tasks; ++i) {
                EXPECT_TRUE(pool.submit([&](int worker) {
                    EXPECT_GE(worker, 0);
                    EXPECT_LT(worker, c.workers);
                    raise_max(max_running, ++running);
                    turnstile.pass();
                    --running;
                }));
                // Counted only after submit() returns, so a submission still waiting for room
                // isn't included.
                ++submitted;
            }
        });
        int ended = 0;
        // A failed ASSERT returns only from this lambda. The test body then still releases the
        // tasks and joins the submitter; destroying a joinable std::thread would end the process.
        const auto check = [&] {
            for (; ended < tasks; ++ended) {
                // Every task not let through yet is queued or running, so submission stops at the bound above them.
                const int room = std::min(tasks, bound + ended);
                // First wait until the count reaches the bound, then require that it hasn't gone
                // past it. With 3 workers and a queue of 2, the count is 5 at first, 6 after one
                // task has ended, and stops at 40.
                ASSERT_TRUE(wait_until([&] { return submitted.load() >= room; })) << "submission stopped short";
                ASSERT_EQ(submitted.load(), room) << "submitted past a full queue after " << ended << " tasks ended";
                turnstile.allow_one();
            }
        };
        check();
        for (; ended < tasks; ++ended) turnstile.allow_one();  // after a failure, so that everything ends
        submitter.join();
        EXPECT_TRUE(pool.wait());
        EXPECT_LE(max_running.load(), c.workers);
    }
}

TEST(WorkerPool, CancelDropsTheQueuedTasksAndReleasesAWaitingSubmission) {
    std::atomic<bool> cancel{false};
    std::atomic<int> started{0};
    Gate gate;
    WorkerPool pool({.workers = 2, .max_queued = 3, .should_cancel = [&] { return cancel.load(); }});
    auto task = [&](int) {
        ++started;
        gate.pass();
    };
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.submit(task));
    // Both workers must be held at the gate first, so that the next three tasks stay in the queue.
    ASSERT_TRUE(wait_until([&] { return started.load() == 2; }));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit(task));  // the queue is full now
    std::thread stopper([&] {
        // The cancel has to come before the gate opens. Otherwise a freed worker could take a
        // queued task and started would reach 3.
        cancel = true;
        gate.open();
    });
    EXPECT_FALSE(pool.submit(task));  // waited for room, or saw the cancel itself
    stopper.join();
    EXPECT_FALSE(pool.wait());
    EXPECT_TRUE(pool.stopped());
    EXPECT_EQ(started.load(), 2);  // none of the queued tasks started
    EXPECT_FALSE(pool.submit(task));
    EXPECT_FALSE(pool.wait());
}

TEST(WorkerPool, ACancelBeforeSubmissionQueuesNothing) {
    std::atomic<int> started{0};
    WorkerPool pool({.workers = 2, .should_cancel = [] { return true; }});
    EXPECT_FALSE(pool.submit([&](int) { ++started; }));
    EXPECT_FALSE(pool.wait());
    EXPECT_EQ(started.load(), 0);
    // A cancelled map gives an empty result, not a partial list.
    EXPECT_FALSE(map_ordered(pool, 3, [](std::size_t i, int) { return i; }));
}

TEST(WorkerPool, TheFirstTaskExceptionReachesTheWaiterAndStopsThePool) {
    // Needs no lock: the single worker is the only writer, and the test reads it after wait() is
    // over.
    std::vector<int> ran;
    WorkerPool pool({.workers = 1, .max_queued = 2});
    for (int i = 0; i < 10; ++i) {
        // This call stands outside the try block because a task's failure shows here only as a
        // refusal; the exception itself comes out of wait(). Tasks 4 and 5 may already be queued
        // when task 3 throws, and are dropped.
        if (!pool.submit([&ran, i](int) {
                ran.push_back(i);
                if (i == 3 || i == 5) throw std::runtime_error("boom " + std::to_string(i));
            }))
            break;
    }
    try {
        pool.wait();
        ADD_FAILURE() << "nothing rethrown";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "boom 3");
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(pool.stopped());
    EXPECT_FALSE(pool.wait());  // rethrown once
}

TEST(WorkerPool, OneOfManyFailingTasksIsRethrownOnce) {
    WorkerPool pool({.workers = 4});
    // Every task throws, so several of the four workers can fail at about the same time. One
    // exception leaves map_ordered(), and the later wait() only returns false.
    EXPECT_THROW(map_ordered(pool, 200, [](std::size_t i, int) -> int { throw std::out_of_range(std::to_string(i)); }),
                 std::out_of_range);
    EXPECT_FALSE(pool.wait());
}

TEST(WorkerPool, TasksNeverNestInTheirOwnPool) {
    WorkerPool pool({.workers = 2});
    WorkerPool other({.workers = 2});
    std::atomic<int> refused{0};
    std::atomic<int> inner_ran{0};
    // A task that waited for its own pool would wait for its own end, so both calls are refused
    // with std::logic_error. The task catches them, which keeps the outer pool from stopping.
    ASSERT_TRUE(pool.submit([&](int) {
        try {
            pool.submit([](int) {});
        } catch (const std::logic_error&) {
            ++refused;
        }
        try {
            pool.wait();
        } catch (const std::logic_error&) {
            ++refused;
        }
        // Another pool is fine.
        for (int i = 0; i < 5; ++i) other.submit([&](int) { ++inner_ran; });
        // Waiting here makes inner_ran final before the outer task ends.
        EXPECT_TRUE(other.wait());
    }));
    EXPECT_TRUE(pool.wait());
    EXPECT_EQ(refused.load(), 2);
    EXPECT_EQ(inner_ran.load(), 5);
}

TEST(WorkerPool, OnFinishedMayNotWaitForItsOwnPool) {
    // The callback is part of the work that wait() waits for, so waiting inside it could never
    // finish. Its exception leaves through the outer wait().
    WorkerPool pool({.workers = 1, .on_finished = [&](std::size_t) { pool.wait(); }});
    ASSERT_TRUE(pool.submit([](int) {}));
    EXPECT_THROW(pool.wait(), std::logic_error);
}

TEST(WorkerPool, ManySmallTasksAllRunAndReportOnTheOwnerThread) {
    constexpr std::int64_t tasks = 100000;
    std::atomic<std::int64_t> sum{0};
    // These are plain variables because on_finished touches them on the owner's thread only, which
    // off_owner_thread verifies.
    std::int64_t reported = 0;
    std::set<std::size_t> indices;
    bool off_owner_thread = false;
    const auto owner = std::this_thread::get_id();
    WorkerPool pool({.workers = 4, .on_finished = [&](std::size_t index) {
                         ++reported;
                         indices.insert(index);
                         off_owner_thread = off_owner_thread || std::this_thread::get_id() != owner;
                     }});
    // Indices count submissions from 0, and index 0 is a success too.
    for (std::int64_t i = 0; i < tasks; ++i) ASSERT_EQ(pool.submit([&sum, i](int) { sum += i; }), std::size_t(i));
    EXPECT_TRUE(pool.wait());
    // The sum is 4,999,950,000, too large for 32 bits.
    EXPECT_EQ(sum.load(), tasks * (tasks - 1) / 2);
    EXPECT_EQ(reported, tasks);
    // As many distinct indices as reports means that no task was reported twice.
    EXPECT_EQ(indices.size(), std::size_t(tasks));
    EXPECT_FALSE(off_owner_thread);
}

TEST(WorkerPool, OnFinishedCanSubmitTheNextLevelOfATreeWalk) {
    // Node n has the children 3n + 1 .. 3n + 3 below `nodes`; listing a node yields its children.
    constexpr int nodes = 3000;
    // A deque keeps references to its elements valid when it grows at the end. Workers fill their
    // slots, and the callback walks one listing, while further slots are added; a vector would
    // move them.
    std::deque<std::vector<int>> listings;  // one per task, in submission order
    std::vector<int> visits(nodes, 0);
    auto submit_node = [&](WorkerPool& pool, int node) {
        std::vector<int>& slot = listings.emplace_back();
        ASSERT_TRUE(pool.submit([&slot, node](int) {
            // Node 0 lists 1, 2 and 3; node 999 lists 2998 and 2999, as 3000 is cut off. Each node
            // above 0 has exactly one parent, so every visit count must end at 1.
            for (int child = 3 * node + 1; child <= 3 * node + 3 && child < nodes; ++child) slot.push_back(child);
        }));
        ++visits[static_cast<std::size_t>(node)];
    };
    // The pool may be named in its own on_finished.
    WorkerPool pool({.workers = 3, .max_queued = 2, .on_finished = [&](std::size_t index) {
                         for (int child : listings[index]) submit_node(pool, child);
                     }});
    submit_node(pool, 0);
    // One wait covers the tasks that callbacks add while it is waiting.
    EXPECT_TRUE(pool.wait());
    EXPECT_EQ(listings.size(), std::size_t(nodes));
    EXPECT_TRUE(std::all_of(visits.begin(), visits.end(), [](int v) { return v == 1; }));
}

TEST(WorkerPool, AnOwnerErrorLeavesOnlyAfterTheRunningTasksEnded) {
    std::atomic<int> running{0};
    std::atomic<int> started{0};
    WorkerPool pool({.workers = 3, .max_queued = 3, .on_finished = [&](std::size_t) {
                         throw std::runtime_error("owner gives up");
                     }});
    auto slow = [&](int) {
        ++running;
        ++started;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --running;
    };
    try {
        // The callback's exception can leave through submit() as well as wait(), since a
        // submission that waits for room also reports finished tasks. Both therefore stand inside
        // the try block.
        for (int i = 0; i < 50; ++i) pool.submit(slow);
        pool.wait();
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "owner gives up");
        // Running tasks use this test's local variables, so the error may reach the owner only
        // after they have ended.
        EXPECT_EQ(running.load(), 0);
    }
    EXPECT_TRUE(pool.stopped());
    const int after = started.load();
    EXPECT_LT(after, 50);
    EXPECT_FALSE(pool.submit(slow));
    EXPECT_FALSE(pool.wait());
    EXPECT_EQ(started.load(), after);
}

TEST(WorkerPool, DestructionDropsTheQueueAndJoinsTheRunningTask) {
    std::atomic<int> started{0};
    {
        WorkerPool pool({.workers = 1, .max_queued = 5});
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(pool.submit([&](int) {
                ++started;
                // runs on until the pool is being destroyed
                EXPECT_TRUE(wait_until([&] { return pool.stopped(); }));
            }));
        }
        // Without this wait the pool could be destroyed before the first task began, and started
        // would be 0. One task now runs and four are queued.
        ASSERT_TRUE(wait_until([&] { return started.load() == 1; }));
    }
    EXPECT_EQ(started.load(), 1);
}

// Threads with tables of their own see the descriptors they are given and no other, and hold no copy of the
// owner's: a lock the owner lets go by closing its file is let go at once, while the pool's threads still live.
TEST(WorkerPool, OwnDescriptorTablesHoldOnlyTheDescriptorsGiven) {
    // A writable array, because mkstemp puts the generated name in place of the X characters.
    char name[] = "/tmp/qm-pool-fds-XXXXXX";
    const int made = ::mkstemp(name);
    ASSERT_GE(made, 0);
    ::close(made);
    // Removes the file on each way out, including an early return from a failed ASSERT.
    struct Unlink {
        const char* path;
        ~Unlink() { ::unlink(path); }
    } unlink_file{name};
    // A flock lock belongs to one open file description, and each call makes a new one. The lock
    // taken through locked thus conflicts with a later attempt through another descriptor.
    const auto open_file = [&] { return ::open(name, O_RDONLY | O_CLOEXEC); };
    const int kept = open_file();
    const int other = open_file();
    const int locked = open_file();
    ASSERT_TRUE(kept >= 0 && other >= 0 && locked >= 0);
    ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0);
    // The answer depends on the calling thread, as fcntl looks the number up in that thread's
    // descriptor table.
    const auto valid = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };

    // Each flag starts at the opposite of its expected value, so a task that never ran can't pass.
    std::atomic<bool> own{false}, sees_kept{false}, sees_other{true}, sees_later{true};
    Gate entered, go_on;
    int later = -1;
    {
        WorkerPool pool({.workers = 1, .own_descriptor_tables = std::vector<int>{kept}});
        ASSERT_TRUE(pool.submit([&](int) {
            own = this_thread_has_own_descriptor_table();
            sees_kept = valid(kept);
            sees_other = valid(other);
            entered.open();
            go_on.pass();
            sees_later = valid(later);
        }));
        entered.pass();
        ::close(locked);
        const int again = open_file();
        ASSERT_GE(again, 0);
        EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << "a pool thread still holds the closed file";
        // A plain int is enough: it is written before go_on opens and read after the task passes,
        // and the gate's mutex orders the two.
        later = again;
        go_on.open();
        EXPECT_TRUE(pool.wait());
    }
    EXPECT_TRUE(own.load());
    EXPECT_TRUE(sees_kept.load());
    EXPECT_FALSE(sees_other.load());
    EXPECT_FALSE(sees_later.load());
    EXPECT_FALSE(this_thread_has_own_descriptor_table());
    EXPECT_TRUE(valid(kept) && valid(other) && valid(later)) << "the owner's table was changed";
    for (const int fd : {kept, other, later}) ::close(fd);
}

} // namespace
