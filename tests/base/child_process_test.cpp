/*
 * Tests running a program to its end with its output collected, and the other ways a run can
 * finish: a nonzero exit, a timeout, a cancel or a program that cannot be started. The outcome is
 * read from the fields of the returned result, so these endings arrive as data and not as
 * exceptions.
 */
#include "base/child_process.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace quillmere::base;
using namespace std::chrono_literals;

namespace {

TEST(ChildProcess, ArgumentsAreNotInterpretedByAShell) {
    // A shell would expand $HOME and end the command at the semicolon; here echo prints both as
    // given.
    const auto result = run_child_process("/bin/echo", {"a b", "$HOME", ";", "--", "-n"});
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(result.std_out, "a b $HOME ; -- -n\n");
}

TEST(ChildProcess, ExitCodeAndOutput) {
    const auto result = run_child_process("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.std_out, "out\n");
    EXPECT_EQ(result.std_err, "err\n");
    EXPECT_FALSE(result.succeeded());
}

TEST(ChildProcess, StdinIsClosedOrFed) {
    // cat ends only when its input does, so without stdin data the child must see end of input at
    // once.
    const auto closed = run_child_process("/bin/cat", {});
    EXPECT_TRUE(closed.succeeded());
    EXPECT_EQ(closed.std_out.toStdString(), "") << closed.std_err.toStdString();
    ChildProcessOptions options;
    options.stdin_data = QByteArray("fed");
    EXPECT_EQ(run_child_process("/bin/cat", {}, options).std_out, "fed");
}

TEST(ChildProcess, TimeoutTerminatesThenKills) {
    ChildProcessOptions options;
    options.timeout = 100ms;
    options.stop_grace = 100ms;
    QElapsedTimer clock;
    clock.start();
    // Ignores SIGTERM, so only the kill ends it.
    const auto result = run_child_process("/bin/sh", {"-c", "trap '' TERM; sleep 30"}, options);
    EXPECT_TRUE(result.timed_out);
    EXPECT_FALSE(result.succeeded());
    // The timeout and the grace add up to 200 ms; the limit leaves room for a slow machine yet
    // stays well below the 30 seconds of sleep.
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST(ChildProcess, CancelStopsTheChild) {
    ChildProcessOptions options;
    int polls = 0;
    // Says stop on the third poll, so the check must be asked repeatedly while the child runs.
    options.should_cancel = [&] { return ++polls > 2; };
    const auto result = run_child_process("/bin/sleep", {"30"}, options);
    EXPECT_TRUE(result.canceled);
}

TEST(ChildProcess, MissingProgram) {
    const auto result = run_child_process("/nonexistent/program", {});
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.error_text.isEmpty());
    EXPECT_TRUE(find_program("quillmere-no-such-program").isEmpty());
    EXPECT_FALSE(find_program("sh").isEmpty());
}

} // namespace
