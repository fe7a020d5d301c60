/*
 * Tests the cancel checks, which throw an exception type chosen by the caller once a stop is asked
 * for, and the progress helpers, which tell whether a report can be shown as a fraction and pass
 * reports on to a callback that may be empty. The cases go through tables or short sequences of
 * calls and compare what was thrown, recorded or received. Reports are built with named fields, so
 * a field left out keeps its default, and several expectations rest on those defaults.
 */
#include "base/cancel.h"
#include "base/progress.h"

#include <gtest/gtest.h>

#include <QString>

#include <stdexcept>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

// An engine's cancelled type with a constructor of its own.
struct StoppedError : std::runtime_error {
    StoppedError(const std::string& message, int code) : std::runtime_error(message), code(code) {}
    int code;
};
// Has no base class and no message, so the check must work for a type that is not a std::exception
// and takes no arguments.
struct PlainStopped {};

TEST(RaiseIfCanceled, ThrowsTheEngineTypeOnlyWhenTheCheckSaysStop) {
    const struct {
        const char* name;
        ShouldCancel check;
        bool throws;
    } cases[] = {
        {"no check", {}, false},
        {"check says go on", [] { return false; }, false},
        {"check says stop", [] { return true; }, true},
    };
    for (const auto& c : cases) {
        bool thrown = false;
        try {
            // What follows the check goes to the constructor of the thrown type, here the message
            // and the code 7. An empty check counts as "go on".
            base::raise_if_cancelled<StoppedError>(c.check, "stopped by user", 7);
        } catch (const StoppedError& error) {
            thrown = true;
            EXPECT_EQ(std::string(error.what()), "stopped by user") << c.name;
            EXPECT_EQ(error.code, 7) << c.name;
        }
        EXPECT_EQ(thrown, c.throws) << c.name;
        // Runs the same check with the second type and returns whether it threw, so both types
        // must agree on every row.
        EXPECT_EQ(thrown, [&] {
            try {
                base::raise_if_cancelled<PlainStopped>(c.check);
            } catch (const PlainStopped&) {
                return true;
            }
            return false;
        }()) << c.name;
    }
}

TEST(RaiseIfCanceled, RecordsTheStopOnlyWhenItThrows) {
    std::vector<QString> log;
    auto note = [&] { log.push_back(QStringLiteral("Sync canceled by user.")); };
    base::raise_if_canceled_after<StoppedError>([] { return false; }, note, "x", 1);
    base::raise_if_canceled_after<StoppedError>(ShouldCancel{}, note, "x", 1);
    EXPECT_TRUE(log.empty());
    // The two calls above left the log empty, so the single line found afterwards comes from this
    // call: the note has run once by the time the exception arrives.
    EXPECT_THROW(base::raise_if_canceled_after<StoppedError>([] { return true; }, note, "x", 1), StoppedError);
    EXPECT_EQ(log, std::vector<QString>{QStringLiteral("Sync canceled by user.")});
}

// A report is determinate when done and total are both set, total is above zero and busy is off.
// So 0 of 10 counts, as a known start, while 0 of 0 does not, and a byte count never stands in for
// items.
TEST(Progress, DeterminateOnlyWithBothCountsAndAPositiveTotal) {
    const struct {
        const char* name;
        base::Progress progress;
        bool determinate;
    } cases[] = {
        {"counts", {.stage = "Hashing", .done = 3, .total = 10}, true},
        {"finished", {.stage = "Hashing", .done = 10, .total = 10}, true},
        {"nothing yet", {.stage = "Hashing", .done = 0, .total = 10}, true},
        {"busy with counts", {.stage = "Hashing", .done = 3, .total = 10, .busy = true}, false},
        {"count alone", {.stage = "Gathering", .done = 1200}, false},
        {"total alone", {.stage = "Gathering", .total = 5}, false},
        {"zero total", {.stage = "Comparing", .done = 0, .total = 0}, false},
        {"label only", {.stage = "Working"}, false},
        {"bytes are not items", {.stage = "Exporting", .bytes = 4096}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.progress.is_determinate(), c.determinate) << c.name;
}

TEST(Progress, ReportSkipsAnEmptyCallback) {
    // These two calls pass simply by returning: an empty callback must be skipped, not called.
    base::report(base::ProgressCallback{}, base::Progress{.stage = "x"});
    base::report(base::ActivityCallback{}, base::ActivityLine{.message = "x"});
    std::vector<base::Progress> seen;
    std::vector<base::ActivityLine> lines;
    base::report([&](const base::Progress& p) { seen.push_back(p); }, base::Progress{.stage = "Scan", .done = 1});
    base::report([&](const base::ActivityLine& l) { lines.push_back(l); }, base::ActivityLine{.message = "Done"});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (base::Progress{.stage = "Scan", .done = 1}));
    ASSERT_EQ(lines.size(), 1u);
    // Only the message was given, so the level "info" and the audience "user" are the defaults.
    EXPECT_EQ(lines[0], (base::ActivityLine{.message = "Done", .level = "info", .audience = "user"}));
}

} // namespace
