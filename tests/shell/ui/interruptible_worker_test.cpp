/*
 * Runs real worker threads and checks how a cancel request, an exception or neither ends their
 * body. The test thread and the worker body talk through atomics: the body announces that it has
 * started, the test then cancels or releases it, and the recorded flags are read once the wait has
 * returned. Exceptions are followed to an installed handler or, when there is none or it throws,
 * to standard error. The last tests cover the helper that cancels a mixed list of pointers.
 */
#include "shell/core/interruptible_worker.h"

#include "base/error.h"
#include "support/recorder.h"

#include <QPointer>
#include <QSignalSpy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::shell {
namespace {

using namespace std::chrono_literals;

// Polls from the test thread, since the state it waits for is set by another one. The predicate is
// tested before the clock, so a condition that already holds returns true without sleeping.
template <class Predicate>
bool eventually(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Waits inside its body until the test lets it go, recording what the cancel check said.
class GatedWorker : public InterruptibleWorker {
public:
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    // Starts out true, the opposite of what the tests expect, so an EXPECT_FALSE on it passes only
    // after the body has stored its own answer.
    std::atomic<bool> saw_cancel_at_start{true};
    std::atomic<bool> saw_cancel_at_end{false};

protected:
    void work() override {
        saw_cancel_at_start = should_cancel();
        // Set after the start flag has been stored: a test that sees started may read
        // saw_cancel_at_start at once.
        started = true;
        while (!release && !should_cancel()) std::this_thread::sleep_for(1ms);
        // Asks through the callable from cancel_check() rather than should_cancel(), so both ways
        // of asking are covered.
        saw_cancel_at_end = cancel_check()();
    }
};

class ThrowingWorker : public InterruptibleWorker {
public:
    bool throw_std = true;

protected:
    void work() override {
        // The int thrown otherwise does not derive from std::exception, so a handler that catches
        // only that base would miss it.
        if (throw_std) throw TracedError("disk vanished");
        throw 42;
    }
};

class WorkerExceptionHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_worker_exception_handler([this](std::exception_ptr error) { reports_.record(format_traceback(error)); });
    }
    // The handler captures this, so it must be gone before the fixture and its recorder are
    // destroyed. It also leaves later tests without a handler.
    void TearDown() override { set_worker_exception_handler({}); }
    std::vector<std::string> reports() const { return reports_.values(); }

private:
    quillmere::testing::Recorder<std::string> reports_;
};

TEST(InterruptibleWorkerTest, CancelReachesTheRunningBodyThroughTheCancelCheck) {
    GatedWorker worker;
    worker.start();
    ASSERT_TRUE(eventually([&] { return worker.started.load(); }));
    EXPECT_FALSE(worker.saw_cancel_at_start);
    worker.cancel();
    // The limit is in milliseconds; a body that ignores the request fails the test here instead of
    // hanging it.
    ASSERT_TRUE(worker.wait(60000));
    EXPECT_TRUE(worker.saw_cancel_at_end);
}

TEST(InterruptibleWorkerTest, RequestsOutsideARunDoNotCarryIntoTheNextRun) {
    GatedWorker worker;
    worker.cancel();  // before start
    worker.start();
    ASSERT_TRUE(eventually([&] { return worker.started.load(); }));
    EXPECT_FALSE(worker.saw_cancel_at_start);
    worker.release = true;
    ASSERT_TRUE(worker.wait(60000));
    EXPECT_FALSE(worker.saw_cancel_at_end);

    worker.cancel();  // after it finished
    EXPECT_FALSE(worker.should_cancel());
    // Both flags still hold true from the first run. Left so, the poll below would succeed before
    // the second body had begun, and that body would not wait at its gate.
    worker.started = false;
    worker.release = false;
    worker.start();
    ASSERT_TRUE(eventually([&] { return worker.started.load(); }));
    EXPECT_FALSE(worker.saw_cancel_at_start);
    worker.release = true;
    ASSERT_TRUE(worker.wait(60000));
}

TEST_F(WorkerExceptionHandlerTest, AnExceptionOfTheBodyIsReportedAndTheThreadEndsNormally) {
    ThrowingWorker worker;
    QSignalSpy finished(&worker, &QThread::finished);
    worker.start();
    ASSERT_TRUE(worker.wait(60000));
    // Fatal on a mismatch, because the next lines index the first report.
    ASSERT_THAT(reports(), ::testing::SizeIs(1));
    EXPECT_THAT(reports()[0], ::testing::HasSubstr("TracedError: disk vanished"));
    EXPECT_THAT(reports()[0], ::testing::StartsWith("Traceback (most recent call last):"));

    worker.throw_std = false;
    worker.start();
    ASSERT_TRUE(worker.wait(60000));
    // The recorder keeps the first report, so the thrown int brings the total to two.
    EXPECT_THAT(reports(), ::testing::SizeIs(2));
}

TEST_F(WorkerExceptionHandlerTest, AFailingHandlerFallsBackToStandardError) {
    // Replaces the fixture's recording handler. The text looked for below is that of the worker's
    // own error, which must survive the handler's failure.
    set_worker_exception_handler([](std::exception_ptr) { throw std::runtime_error("log folder gone"); });
    ThrowingWorker worker;
    ::testing::internal::CaptureStderr();
    worker.start();
    ASSERT_TRUE(worker.wait(60000));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("disk vanished"));
}

TEST(InterruptibleWorkerTest, WithoutAHandlerTheTracebackGoesToStandardError) {
    ThrowingWorker worker;
    ::testing::internal::CaptureStderr();
    worker.start();
    ASSERT_TRUE(worker.wait(60000));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("TracedError: disk vanished"));
}

// Has a cancel() but is no thread, which shows that the helper asks for that method only. The
// shared log records who was cancelled and in what order.
struct FakeWorker {
    std::string name;
    std::vector<std::string>* log;
    void cancel() { log->push_back(name); }
};
static_assert(CancelableWorker<FakeWorker>);
static_assert(!CancelableWorker<int>);

TEST(CancelActiveWorkersTest, CancelsEachDistinctPresentWorkerOnceInOrder) {
    std::vector<std::string> log;
    FakeWorker a{"A", &log};
    FakeWorker b{"B", &log};
    FakeWorker* absent = nullptr;

    // The null is skipped and the second &a is dropped as a duplicate, so four arguments leave A,
    // B.
    EXPECT_TRUE(cancel_active_workers(&a, absent, &a, &b));
    EXPECT_THAT(log, ::testing::ElementsAre("A", "B"));

    log.clear();
    EXPECT_TRUE(cancel_active_workers(&b, nullptr, &a));
    EXPECT_THAT(log, ::testing::ElementsAre("B", "A"));

    log.clear();
    EXPECT_FALSE(cancel_active_workers(absent, nullptr));
    EXPECT_FALSE(cancel_active_workers());
    EXPECT_TRUE(log.empty());
}

TEST(CancelActiveWorkersTest, AcceptsGuardedPointersOfRealWorkers) {
    auto* worker = new GatedWorker;
    QPointer<GatedWorker> held(worker);
    worker->start();
    ASSERT_TRUE(eventually([&] { return worker->started.load(); }));
    // The guarded and the raw pointer name the same object, so duplicates must be recognised
    // across pointer types.
    EXPECT_TRUE(cancel_active_workers(held, worker));
    ASSERT_TRUE(worker->wait(60000));
    EXPECT_TRUE(worker->saw_cancel_at_end);
    // Deleting is allowed only after the wait, as destroying a running QThread aborts the program.
    // The QPointer turns null by itself, so the last call finds nothing to cancel.
    delete worker;
    EXPECT_FALSE(cancel_active_workers(held));
}

} // namespace
} // namespace quillmere::shell
