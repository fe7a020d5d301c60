/*
 * Runs ToolWorker through a probe subclass whose body the test supplies, and checks what reaches
 * the recorder however that body ends. The body runs on the worker's thread and reports through
 * send(), which hands a callback to finish(); a body that ends without reporting is picked up by
 * finish_unreported(). The test thread waits for the worker to end before it reads the recorded
 * outcomes. Two further tests check that a failed store call or an unwritable log leaves the
 * outcome as it was.
 */
#include "shell/observability/tool_worker.h"

#include "shell/observability/app_log.h"

#include "base/error.h"
#include "support/recorder.h"
#include "support/temp_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmere::shell {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::Recorder;
using quillmere::testing::TempDir;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// A worker whose body the test writes; its outcomes are texts recorded in the order they were sent.
class ProbeWorker final : public ToolWorker {
public:
    using Body = std::function<void(ProbeWorker&)>;

    ProbeWorker(Body body, WorkerPlaces places) : ToolWorker(QStringLiteral("probe.worker"), std::move(places)),
                                                  body_(std::move(body)) {}

    Recorder<std::string> outcomes;
    // Raised on the worker's thread and read on the test's, hence atomic.
    std::atomic<int> refused{0};
    // A latch cannot be reset, so a ProbeWorker is good for one run only.
    std::latch running{1};
    std::latch cancel_asked{1};  // counted down by the test once it has called cancel()

    void send(const std::string& outcome) {
        // finish() returns false once an outcome has been decided, and then does not run the
        // callback: a second send() raises refused and records nothing.
        if (!finish([&] { outcomes.record(outcome); })) ++refused;
    }
    void send_throwing() {
        // The throw comes from inside the callback, when finish() has already accepted the
        // outcome.
        finish([] { throw std::runtime_error("queue full"); });
    }
    using ToolWorker::log_line;
    using ToolWorker::store_quietly;

protected:
    void run_body() override {
        // Counted down before the body starts, so a test that waits on running knows the worker
        // has got this far.
        running.count_down();
        body_(*this);
    }
    void finish_unreported(std::exception_ptr error) noexcept override {
        try {
            // A null pointer means that the body returned normally without an outcome. Otherwise
            // the exception is thrown again to learn its type; catch (...) takes those not derived
            // from std::exception, such as the 42 in a case below. This function is noexcept, so
            // an exception leaving it would end the process.
            if (error) std::rethrow_exception(error);
            send("no outcome");
        } catch (const std::exception& e) {
            send(std::string("escaped: ") + e.what());
        } catch (...) {
            send("escaped: unknown");
        }
    }

private:
    Body body_;
};

struct OutcomeCase {
    const char* name;
    ProbeWorker::Body body;
    bool cancel_while_running = false;
    // In the order they were sent; left empty when no outcome may arrive.
    std::vector<std::string> outcomes;
    int refused = 0;
};

class ToolWorkerTest : public ::testing::Test {
protected:
    TempDir dir;
    WorkerPlaces places{.database_path = dir.path() / "state.sqlite", .observability_root = dir.path() / "observability"};

    static void run_to_end(ProbeWorker& worker, bool cancel_while_running) {
        worker.start();
        if (cancel_while_running) {
            // cancel() is called only once the worker is running, and the body in turn waits for
            // cancel_asked before it looks at should_cancel(). Without both latches the result
            // would depend on thread timing.
            worker.running.wait();
            worker.cancel();
            worker.cancel_asked.count_down();
        }
        // The time limit turns a hanging body into a test failure. ASSERT_TRUE leaves this helper
        // only, so the calling test still goes on to its own checks.
        ASSERT_TRUE(worker.wait(60000));
    }
};

// The cases cover a body that sends, throws, is canceled, does two of these, or does nothing. What
// was sent first stands: an exception after "completed" adds no second outcome, and "failed:
// second" is refused.
TEST_F(ToolWorkerTest, EveryBodySendsExactlyOneOutcome) {
    const OutcomeCase cases[] = {
        {.name = "completes", .body = [](ProbeWorker& w) { w.send("completed"); }, .outcomes = {"completed"}},
        {.name = "reports its own failure",
         .body = [](ProbeWorker& w) { w.send("failed: disk full"); },
         .outcomes = {"failed: disk full"}},
        {.name = "lets a std exception escape",
         .body = [](ProbeWorker&) { throw TracedError("disk vanished"); },
         .outcomes = {"escaped: disk vanished"}},
        {.name = "lets a non-std exception escape", .body = [](ProbeWorker&) { throw 42; },
         .outcomes = {"escaped: unknown"}},
        {.name = "throws after its outcome",
         .body = [](ProbeWorker& w) {
             w.send("completed");
             throw TracedError("late");
         },
         .outcomes = {"completed"}},
        {.name = "is canceled while it runs",
         .body = [](ProbeWorker& w) {
             w.cancel_asked.wait();
             if (w.should_cancel()) w.send("canceled");
         },
         .cancel_while_running = true,
         .outcomes = {"canceled"}},
        {.name = "finishes twice",
         .body = [](ProbeWorker& w) {
             w.send("completed");
             w.send("failed: second");
         },
         .outcomes = {"completed"},
         .refused = 1},
        {.name = "returns without an outcome", .body = [](ProbeWorker&) {}, .outcomes = {"no outcome"}},
        // The emit failed after the outcome was decided: no fallback is sent on top of it.
        {.name = "fails to emit its outcome", .body = [](ProbeWorker& w) { w.send_throwing(); }, .outcomes = {}},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The latches and the recorder belong to the worker, so each case needs a new one.
        ProbeWorker worker(c.body, places);
        run_to_end(worker, c.cancel_while_running);
        EXPECT_THAT(worker.outcomes.values(), ElementsAreArray(c.outcomes));
        // A count of 0 also shows that finish_unreported() sent nothing after a decided outcome,
        // since that send() would have been refused and counted.
        EXPECT_EQ(worker.refused.load(), c.refused);
    }
}

TEST_F(ToolWorkerTest, AStoreCallThatFailsIsLoggedAndLeavesTheOutcome) {
    ProbeWorker worker(
        [](ProbeWorker& w) {
            w.log_line(QStringLiteral("started"));
            w.store_quietly([] { throw TracedError("database locked"); }, QStringLiteral("Could not store the run."));
            w.send("completed");
        },
        places);
    run_to_end(worker, false);

    EXPECT_THAT(worker.outcomes.values(), ElementsAreArray({"completed"}));
    const std::string app_log = read_file(observability::app_log_file_path(*places.observability_root));
    EXPECT_THAT(app_log, HasSubstr("[probe.worker] started"));
    // The error log holds both the text given to store_quietly() and the message of the exception,
    // while the app log line carries the worker's name from its constructor.
    const std::string error_log = read_file(observability::error_log_file_path(*places.observability_root));
    EXPECT_THAT(error_log, HasSubstr("Could not store the run."));
    EXPECT_THAT(error_log, HasSubstr("database locked"));
}

TEST_F(ToolWorkerTest, LogsThatCannotBeWrittenDoNotStopTheWorker) {
    // The logs' folder is a file: every append fails.
    const auto blocker = dir.write("blocker", "");
    ProbeWorker worker(
        [](ProbeWorker& w) {
            // If this call or the next let an exception out, the body would end early and the
            // recorder would hold an "escaped: ..." text in place of "completed".
            w.log_line(QStringLiteral("started"));
            w.store_quietly([] { throw TracedError("database locked"); }, QStringLiteral("Could not store the run."));
            w.send("completed");
        },
        WorkerPlaces{.database_path = blocker / "state.sqlite", .observability_root = blocker / "observability"});
    run_to_end(worker, false);

    EXPECT_THAT(worker.outcomes.values(), ElementsAreArray({"completed"}));
}

} // namespace
} // namespace quillmere::shell
