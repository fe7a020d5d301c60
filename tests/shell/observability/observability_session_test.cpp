/*
 * Runs ObservabilitySession against a temporary data folder and checks what it leaves there: the
 * app log, the error log, the event file with one JSON object per line, and the metrics summary.
 * The fixture supplies the folder and a clock that moves only when a test moves it, so timestamps
 * and whole lines can be compared exactly. Tests drive a session through its public calls, then
 * read back the raw files or use the session's own readers. An accepted event goes to the event
 * file, to the app log and, unless deferred, to the counters; a refused one must touch none of the
 * three.
 */
#include "shell/observability/observability_session.h"

#include "shell/observability/app_log.h"
#include "shell/observability/failure_classification.h"
#include "shell/observability/test_helpers.h"

#include "shell/core/app_platform_dirs.h"

#include "support/error_capture.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <sys/stat.h>

namespace quillmere::observability {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::TempDataHome;
using test::lines_of;

class SessionTest : public ::testing::Test {
protected:
    TempDataHome home;
    // Members are initialised in declaration order, so home must stay above root: the folder is
    // asked for only once the temporary data home is in place.
    std::filesystem::path root = shell::observability_dir();
    // The last argument is microseconds. Event timestamps are expected to keep them
    // (12:34:56.789012Z), while app log lines show whole seconds (12:34:56Z).
    test::FakeClock time{test::utc(2024, 5, 1, 12, 34, 56, 789012)};

    std::unique_ptr<ObservabilitySession> open(SessionOptions options = {}) {
        // A clock given by the test is kept. The default one points into this fixture, so the
        // session must not outlive it; tests hold the session in a local variable, which is gone
        // before the fixture's members are.
        if (!options.clock) options.clock = time.clock();
        return std::make_unique<ObservabilitySession>(root, std::move(options));
    }
    std::string app_log() const { return read_file(home.data_dir() / "app.log"); }
    std::string events() const { return read_file(root / "events" / "current-session.jsonl"); }
    std::string metrics() const { return read_file(root / "metrics" / "rolling-summary.json"); }
};

TEST_F(SessionTest, CreationEmptiesTheLaunchFilesAndKeepsTheRest) {
    std::filesystem::create_directories(root / "metrics");
    std::filesystem::create_directories(root / "reports" / "20240101T000000Z-issue-bundle");
    std::filesystem::create_directories(root / "events");
    // Four launches, not the default of zero, so that a summary rewritten from the defaults would
    // differ from this text.
    std::ofstream(root / "metrics" / "rolling-summary.json") << R"({"totals": {"app_launches": 4}})";
    std::ofstream(root / "events" / "current-session.jsonl") << "{}\n";
    // Both logs lie in the data folder itself, one level above root.
    std::ofstream(home.data_dir() / "app.log") << "old launch\n";
    std::ofstream(home.data_dir() / "error.log") << "old error\n";

    const auto session = open();

    EXPECT_EQ(events(), "");
    EXPECT_EQ(app_log(), "");
    EXPECT_EQ(read_file(home.data_dir() / "error.log"), "");
    EXPECT_EQ(metrics(), R"({"totals": {"app_launches": 4}})");
    EXPECT_TRUE(std::filesystem::is_directory(root / "reports" / "20240101T000000Z-issue-bundle"));
    // No version was given in the options, so the session reports 0.0.0.
    EXPECT_EQ(session->app_version(), "0.0.0");
    EXPECT_EQ(session->app_log_file(), home.data_dir() / "app.log");
    EXPECT_EQ(session->reports_dir(), root / "reports");
}

// Everything a launch writes into the data folder (logs with file names, events, counters,
// issue bundles) is for the user alone, whatever the umask lets through.
TEST(DataFolderPrivacy, EverythingTheSessionWritesIsForTheUserAlone) {
    TempDataHome home;
    // The umask belongs to the whole process, so the old value is saved and put back for later
    // tests. Under 022 a file created with mode 0666 ends up as 0644, which the checks below would
    // catch.
    const mode_t saved_umask = ::umask(022);
    {
        // The inner scope ends the session before the umask is restored, so anything written while
        // it is being destroyed is also created under 022.
        ObservabilitySession session(shell::observability_dir());
        session.log_line("app", "Application starting");
        session.record_event("app_opened", {.workflow = "app"});
        append_error_log_exception(session.root(), "app", std::runtime_error("copy failed"), "Worker failed.");
        session.export_issue_bundle({.workflow = "folder_sync", .sync_mode = "mirror", .backend = "rsync"});
    }
    ::umask(saved_umask);

    std::vector<std::string> seen;
    // ASSERT_EQ returns from this lambda only: an entry that cannot be examined is reported and
    // left out of seen, and the walk goes on.
    auto check = [&](const std::filesystem::path& path) {
        struct stat st {};
        // lstat examines the entry itself, so a link would be judged by its own mode and not by
        // its target's.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        // A folder needs the execute bit to be entered, hence 0700 against 0600 for files. The
        // mask 0777 below removes the file type bits that st_mode also holds.
        const mode_t expected = S_ISDIR(st.st_mode) ? 0700 : 0600;
        EXPECT_EQ(st.st_mode & 0777, expected) << path;
        seen.push_back(std::filesystem::relative(path, home.data_dir()).string());
    };
    check(home.data_dir());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.data_dir())) check(entry.path());
    // The walk alone would pass if a file had not been written at all, so the expected ones are
    // looked up by their path relative to the data folder.
    for (const char* expected : {"app.log", "error.log", "observability/events/current-session.jsonl",
                                 "observability/metrics/rolling-summary.json"}) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), expected), seen.end()) << expected;
    }
    // The name of the bundle's folder is not known in advance, so only the end of the path is
    // matched.
    EXPECT_NE(std::find_if(seen.begin(), seen.end(), [](const std::string& p) { return p.ends_with("/bundle.json"); }),
              seen.end());
}

TEST_F(SessionTest, EventLineAndItsAppLogMirror) {
    const auto session = open();
    // Without options the workflow falls back to folder_sync, and the sync mode and backend to
    // unknown.
    const Event event = session->record_event("preview_started");

    EXPECT_EQ(event["workflow"], "folder_sync");
    EXPECT_EQ(event["sync_mode"], "unknown");
    EXPECT_EQ(event["backend"], "unknown");
    EXPECT_EQ(event["event_ts_utc"], "2024-05-01T12:34:56.789012Z");
    EXPECT_EQ(event["session_id"], session->session_id().toStdString());
    EXPECT_TRUE(event.contains("packaging_mode"));

    const auto lines = lines_of(events());
    ASSERT_EQ(lines.size(), 1u);
    // lines_of() drops the line ends, so the closing newline has to be checked on the raw text.
    EXPECT_TRUE(events().ends_with("}\n"));
    // This start and the end checked below pin the written form: keys in alphabetical order, from
    // app_version to workflow, with a space after each colon and comma.
    EXPECT_TRUE(lines[0].starts_with(R"({"app_version": "0.0.0", "backend": "unknown", "event_name": )"))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(R"("sync_mode": "unknown", "workflow": "folder_sync"})")) << lines[0];
    // The returned event is dumped and parsed again, so that it is compared with the written line
    // by content and not by spacing.
    EXPECT_EQ(Event::parse(lines[0]), nlohmann::json::parse(event.dump()));

    const auto log = lines_of(app_log());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "[2024-05-01T12:34:56Z] [event] preview_started workflow=folder_sync sync_mode=unknown "
                      "backend=unknown");
}

TEST_F(SessionTest, OptionsAndFurtherFields) {
    const auto session = open({.app_version = "1.1.1", .workflow = "duplicate_finder"});
    const auto failure = ObservedFailure{.error_code = "sync_backend_failed", .error_stage = "copy",
                                         .backend = "rsync", .user_action_context = "sync_running"};
    // The failure brings its own backend, rsync, while the options below name builtin. The further
    // fields are laid over the options, so the event ends up with rsync.
    nlohmann::ordered_json fields = failure.event_fields();
    fields["duration_ms"] = 1500;
    fields["retry_count"] = nullptr;  // no value: dropped, not refused
    const Event event = session->record_event(
        "sync_failed", {.workflow = "folder_sync", .sync_mode = "mirror", .backend = "builtin", .fields = fields});
    EXPECT_EQ(event["app_version"], "1.1.1");
    EXPECT_EQ(event["workflow"], "folder_sync");
    EXPECT_EQ(event["backend"], "rsync") << "the failure's backend replaces the default in place";
    EXPECT_EQ(event["duration_ms"], 1500);
    EXPECT_FALSE(event.contains("retry_count"));
    // The failure's safe_message was left at its default, and no such member may appear in the
    // event.
    EXPECT_FALSE(event.contains("safe_message"));

    // An empty workflow counts as none given, so the default from the session's options,
    // duplicate_finder, is used.
    EXPECT_EQ(session->record_event("workflow_started", {.workflow = ""})["workflow"], "duplicate_finder");
    EXPECT_TRUE(app_log().ends_with("workflow_started workflow=duplicate_finder sync_mode=unknown backend=unknown\n"));
}

TEST_F(SessionTest, DeferredCountersWaitForTheirUpdate) {
    const auto session = open();
    // Deferring holds back only the counters: the event line is written at once, but no metrics
    // file appears. The returned event must be kept, because update_counters() needs it later.
    const Event opened = session->record_event("app_opened", {.workflow = "app", .defer_counters = true});
    EXPECT_TRUE(events().find("\"app_opened\"") != std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root / "metrics" / "rolling-summary.json"));

    // This event is not deferred, and it must not bring the waiting launch along: app_launches
    // stays at 0 until the kept event is handed over, and then becomes 1.
    session->record_event("app_closed", {.workflow = "app"});
    EXPECT_EQ(session->read_metrics()["totals"]["app_launches"], 0);
    session->update_counters(opened);
    EXPECT_EQ(session->read_metrics()["totals"]["app_launches"], 1);
}

TEST_F(SessionTest, RefusedEventChangesNoFile) {
    const auto session = open();
    session->record_event("app_opened", {.workflow = "app"});
    // One accepted event comes first, so the three files have content to compare and the metrics
    // file exists.
    const std::string events_before = events(), log_before = app_log(), metrics_before = metrics();

    const struct {
        const char* name;
        EventOptions options;
        const char* message;
    } cases[] = {
        {"preview_failed", {.fields = {{"error_code", "bad\\code"}}}, "error_code must not contain path-like text"},
        {"preview_failed", {.sync_mode = std::nullopt}, "Observability event is missing required fields: sync_mode"},
        {"no_such_event", {}, "Unsupported event name: 'no_such_event'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quillmere::testing::error_what<EventValidationError>(
                      [&] { session->record_event(c.name, c.options); }),
                  c.message)
            << c.name;
    }
    // Compared once after the loop: a write made by any of the refused calls would show up here.
    EXPECT_EQ(events(), events_before);
    EXPECT_EQ(app_log(), log_before);
    EXPECT_EQ(metrics(), metrics_before);
}

TEST_F(SessionTest, SummaryOfALaunchWithoutEvents) {
    const auto session = open();
    const auto summary = session->session_summary();
    EXPECT_EQ(summary["event_count"], 0);
    // With no event to take a time from, both members are present but null.
    EXPECT_TRUE(summary["started_at_utc"].is_null());
    EXPECT_TRUE(summary["last_event_at_utc"].is_null());
    EXPECT_TRUE(session->error_summaries().empty());
}

TEST_F(SessionTest, SummariesReadTheEventsOfTheLaunch) {
    const auto session = open();
    session->record_event("preview_started");
    // The session's clock reads now afresh on each call, so this moves it too. The two steps put
    // the events at seconds 56, 57 and 58; the two in the middle share 57.
    time.now += std::chrono::seconds(1);
    session->record_event("preview_failed", {.fields = {{"error_code", "preview_compare_failed"},
                                                        {"error_stage", "compare"},
                                                        {"is_retryable", true}}});
    session->record_event("sync_failed", {.fields = {{"error_code", ""}}});
    time.now += std::chrono::seconds(1);
    session->record_event("archive_preview_failed",
                          {.workflow = "photo_archive", .fields = {{"error_code", "preview_unknown_failure"}}});

    const auto summary = session->session_summary();
    EXPECT_EQ(summary["event_count"], 4);
    // dump() without arguments gives compact text, so this also checks the order of the names:
    // alphabetical, not the order of recording.
    EXPECT_EQ(summary["events_by_name"].dump(),
              R"({"archive_preview_failed":1,"preview_failed":1,"preview_started":1,"sync_failed":1})");
    EXPECT_EQ(summary["started_at_utc"], "2024-05-01T12:34:56.789012Z");
    EXPECT_EQ(summary["last_event_at_utc"], "2024-05-01T12:34:58.789012Z");

    const auto errors = session->error_summaries();
    ASSERT_EQ(errors.size(), 2u) << "an empty error_code is no error";
    // The members of an error summary keep a fixed order starting with event_name, and backend is
    // filled with the event's default although the test gave none.
    EXPECT_EQ(errors[0].dump(), R"({"event_name":"preview_failed","event_ts_utc":"2024-05-01T12:34:57.789012Z",)"
                                R"("error_code":"preview_compare_failed","error_stage":"compare",)"
                                R"("backend":"unknown","is_retryable":true})");
    // The second error named neither a stage nor a retry flag: the missing stage becomes null, the
    // missing flag false.
    EXPECT_TRUE(errors[1]["error_stage"].is_null());
    EXPECT_EQ(errors[1]["is_retryable"], false);
}

TEST_F(SessionTest, MalformedEventLineFailsTheReaders) {
    const auto session = open();
    session->record_event("preview_started");
    // The newline after the broken text matters: it makes the line a finished one, and so an
    // error, whereas the unfinished line in AnEventStillBeingAppendedIsLeftOut is passed over. The
    // temporary stream closes at the end of the statement, so the bytes are in the file before the
    // readers run.
    std::ofstream(session->events_file(), std::ios::app) << "\n   \n{not json\n";
    EXPECT_THROW(session->current_session_events(), std::exception);
    EXPECT_THROW(session->session_summary(), std::exception);
    EXPECT_THROW(session->error_summaries(), std::exception);

    // A missing file reads as a launch without events, not as an error.
    std::filesystem::remove(session->events_file());
    EXPECT_TRUE(session->current_session_events().empty());
}

// An export on a worker reads the file while the GUI thread appends: the line it meets half written is left
// out rather than failing the export.
TEST_F(SessionTest, AnEventStillBeingAppendedIsLeftOut) {
    const auto session = open();
    session->record_event("preview_started");
    // The text stops inside a string and has no newline, as an append caught halfway would.
    std::ofstream(session->events_file(), std::ios::app) << R"({"event_name": "preview_comp)";
    const auto events = session->current_session_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event_name"], "preview_started");
}

} // namespace
} // namespace quillmere::observability
