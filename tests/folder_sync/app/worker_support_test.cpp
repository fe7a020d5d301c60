/*
 * Tests the helpers around a worker: the stream that turns raw log text into lines or activity
 * events, and the switch that simulates failures in development builds. Text is pushed in pieces
 * and the callbacks collect what comes out. The scenario tests pass build channel and value in
 * directly, then inspect the errors the simulated failures carry.
 */
#include "folder_sync/app/qa.h"
#include "folder_sync/app/worker_support.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmere::folder_sync {
namespace {

TEST(SignalLogStream, PassesOnWholeLinesAndKeepsTheRestUntilFlush) {
    std::vector<QString> lines;
    SignalLogStream stream([&](const QString& line) { lines.push_back(line); });
    // The result is the number of characters taken, 3 for "a", the newline and "b", although only
    // "a" has been passed on so far.
    EXPECT_EQ(stream.write(QStringLiteral("a\nb")), 3);
    EXPECT_EQ(lines, std::vector<QString>({"a"}));
    stream.write(QStringLiteral("c"));
    EXPECT_EQ(lines, std::vector<QString>({"a"}));
    // The first newline completes "b" + "c" as "bc". The two after it end empty lines, which are
    // not reported, and "d" waits for the flush.
    stream.write(QStringLiteral("\n\n\nd"));
    EXPECT_EQ(lines, std::vector<QString>({"a", "bc"}));
    stream.flush();
    // A second flush must not report "d" again, since the first one emptied the remainder.
    stream.flush();
    EXPECT_EQ(lines, std::vector<QString>({"a", "bc", "d"}));
}

TEST(SignalLogStream, LinesBecomeDiagnosticActivityWithControlCharactersEscaped) {
    std::vector<base::ActivityLine> lines;
    const auto stream = build_signal_stream([&](const base::ActivityLine& line) { lines.push_back(line); });
    // The carriage return inside the name does not end a line here. It comes out as the two
    // characters \r, and the escape byte as \x1b, so a file name cannot split a log line or send
    // terminal codes.
    stream->sink()(QStringLiteral("copied evil\rname\x1b[2J.txt\n"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "debug");
    EXPECT_EQ(lines[0].audience, "diagnostic");
    EXPECT_EQ(lines[0].message, "copied evil\\rname\\x1b[2J.txt");
}

TEST(DevScenario, IsReadOnlyInDevelopmentBuilds) {
    struct Case {
        const char* channel;
        std::optional<QString> value;
        const char* scenario;
    };
    // The value counts only on the "dev" channel, after trimming and lowercasing. Blank and unset
    // both mean "none".
    const Case cases[] = {
        {"prod", QStringLiteral("preview_failure"), "none"},
        {"dev", QStringLiteral("  Preview_Failure "), "preview_failure"},
        {"dev", QStringLiteral("sync_failure"), "sync_failure"},
        {"dev", QStringLiteral("   "), "none"},
        {"dev", std::nullopt, "none"},
    };
    for (const auto& c : cases) {
        const DevScenarioInputs inputs{.build_channel = c.channel, .value = c.value};
        EXPECT_EQ(dev_scenario(inputs), c.scenario) << c.channel << " " << c.value.value_or("(unset)").toStdString();
    }
    EXPECT_TRUE(dev_scenario_enabled("sync_failure", {.build_channel = "dev", .value = QStringLiteral("SYNC_FAILURE")}));
    EXPECT_FALSE(dev_scenario_enabled("sync_failure", {.build_channel = "prod", .value = QStringLiteral("sync_failure")}));
}

TEST(DevScenario, SimulatedFailuresNameTheBackendAndAreNotRetryable) {
    const SyncError preview = simulated_preview_failure("rsync");
    // The details are optional, so their presence is asserted before they are dereferenced.
    ASSERT_TRUE(preview.failure_details());
    EXPECT_EQ(preview.message(), "Dev simulated preview failure.");
    EXPECT_EQ(preview.failure_details()->error_code, "preview_compare_failed");
    EXPECT_EQ(preview.failure_details()->backend, "rsync");
    EXPECT_FALSE(preview.failure_details()->is_retryable);
    const SyncError sync = simulated_sync_failure("builtin");
    EXPECT_EQ(sync.failure_details()->error_code, "sync_backend_failed");
    EXPECT_EQ(sync.failure_details()->error_stage, "copy");
    EXPECT_EQ(sync.failure_details()->user_action_context, "sync_running");
}

} // namespace
} // namespace quillmere::folder_sync
