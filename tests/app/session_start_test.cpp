// The launch's session set up on a worker: what the caller gets back is the set-up finished, with its folders
// and first lines on disk, or the set-up's failure, thrown on the caller's thread.

#include "app/session_start.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using observability::ObservabilitySession;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;

TEST(SessionStart, HandsOverTheSessionWithItsFoldersAndFirstLinesInPlace) {
    TempDir dir;
    const fs::path root = dir.path() / "data" / "observability";
    // Declared before the session start so that it outlives the worker that writes it. Reading it
    // is sound only after session() has returned, because by then the set-up is finished.
    std::thread::id begun_on;
    SessionStart start(root, {.app_version = QStringLiteral("1.2.3")}, [&](ObservabilitySession& session) {
        begun_on = std::this_thread::get_id();
        session.log_line(QStringLiteral("app"), QStringLiteral("first line"));
    });

    ObservabilitySession& session = start.session();
    EXPECT_EQ(&start.session(), &session) << "a second call is the same session";
    // This only compares threads; that the callback ran at all is shown by its log line, looked
    // for below.
    EXPECT_NE(begun_on, std::this_thread::get_id()) << "the set-up ran on the caller's thread";
    for (const char* folder : {"events", "metrics", "reports"}) EXPECT_TRUE(fs::is_directory(root / folder)) << folder;
    EXPECT_NE(read_file(session.app_log_file()).find("first line"), std::string::npos);
    EXPECT_EQ(session.app_version(), QStringLiteral("1.2.3"));
}

struct FailureCase {
    const char* name;
    // The two flags are separate causes of failure: one stops the folders from being made, the
    // other stops the callback that runs once a session exists.
    bool root_blocked;  // a file where the root's parent folder should be
    bool begin_throws;
    const char* message;  // part of what the caller is thrown
};

class SessionStartFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SessionStartFailure, IsThrownOnTheCallersThreadEveryTimeItIsAsked) {
    const FailureCase& c = GetParam();
    TempDir dir;
    // A file named "data" takes the place of the root's parent folder, so creating
    // data/observability fails, and the expected message part is that name.
    if (c.root_blocked) dir.write("data");
    const fs::path root = dir.path() / "data" / "observability";
    {
        SessionStart start(root, {}, [&](ObservabilitySession&) {
            if (c.begin_throws) throw std::runtime_error("begin failed");
        });
        // Asking twice shows that the failure is kept. A result that could be taken only once
        // would give the first ask the right error and the second a different one, without the
        // expected message.
        for (int ask = 0; ask < 2; ++ask) {
            try {
                start.session();
                ADD_FAILURE() << "no failure on ask " << ask;
            } catch (const std::exception& error) {
                EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
            }
        }
    }  // and its end throws nothing
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionStartFailure,
    ::testing::Values(FailureCase{.name = "RootNotCreatable", .root_blocked = true, .begin_throws = false, .message = "data"},
                      FailureCase{.name = "FirstLinesFail", .root_blocked = false, .begin_throws = true, .message = "begin failed"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The object is destroyed at the end of its own block without a call to session(). Both checks
// come after that, so they hold only if the destructor waited for the worker. The callback writes
// to a local of this test, which is another reason the wait matters.
TEST(SessionStart, AnEndWithoutAskingWaitsForTheSetUp) {
    TempDir dir;
    const fs::path root = dir.path() / "observability";
    bool begun = false;
    { SessionStart start(root, {}, [&](ObservabilitySession&) { begun = true; }); }
    EXPECT_TRUE(begun);
    EXPECT_TRUE(fs::is_directory(root / "events"));
}

} // namespace
} // namespace quillmere::app
