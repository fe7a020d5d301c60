/*
 * Checks the counters file: how an event changes it, how older or damaged content is read, and how
 * the file is replaced on disk. The fixture's apply() reads the file, applies one event and writes
 * the result, so counts pass from one call to the next through the file alone. The last two tests
 * go through ObservabilitySession instead, to see that a recorded event reaches the counters and
 * what remains when that step fails.
 */
#include "shell/observability/usage_metrics.h"

#include "shell/observability/observability_session.h"
#include "shell/observability/test_helpers.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere::observability {
namespace {

using Json = nlohmann::ordered_json;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;

class MetricsTest : public ::testing::Test {
protected:
    TempDir dir;
    // Neither the folder nor the file exists at first, and a first update has to create both.
    std::filesystem::path file = dir.path() / "metrics" / "rolling-summary.json";
    // Five microseconds, so that the written time shows whether leading zeros are kept: .000005.
    test::FakeClock time{test::utc(2024, 5, 1, 12, 0, 0, 5)};

    // The file is read anew on each call; a missing one counts as the defaults. An empty
    // error_code is left out of the event instead of being passed on as an empty member.
    Json apply(const std::string& name, const std::string& workflow, const std::string& error_code = "") {
        Event event = {{"event_name", name}, {"workflow", workflow}};
        if (!error_code.empty()) event["error_code"] = error_code;
        return update_metrics(read_metrics_file(file), event, file, time.clock());
    }
    // Puts raw text in place without the metrics writer, for content that the writer itself would
    // not produce.
    void write(const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
};

TEST_F(MetricsTest, FirstLaunchWritesTheWholeLayout) {
    apply("app_opened", "app");
    // Compared byte for byte: sorted keys, an indent of two and no newline at the end. The four
    // workflows appear with zeros although only a launch was counted, and app has no entry of its
    // own, as it counts under totals.
    EXPECT_EQ(read_file(file), R"({
  "error_counts": {},
  "last_updated_utc": "2024-05-01T12:00:00.000005Z",
  "schema_version": 1,
  "totals": {
    "app_launches": 1,
    "issue_reports_created": 0
  },
  "workflows": {
    "duplicate_finder": {
      "runs_cancelled": 0,
      "runs_completed": 0,
      "runs_failed": 0,
      "runs_started": 0
    },
    "file_reviewer": {
      "runs_cancelled": 0,
      "runs_completed": 0,
      "runs_failed": 0,
      "runs_started": 0
    },
    "folder_sync": {
      "runs_cancelled": 0,
      "runs_completed": 0,
      "runs_failed": 0,
      "runs_started": 0
    },
    "photo_archive": {
      "runs_cancelled": 0,
      "runs_completed": 0,
      "runs_failed": 0,
      "runs_started": 0
    }
  }
})");
}

// The table pins some uneven rules. Opening a mail counts as an issue report for app but not for
// folder_sync, while an export does count for folder_sync. A failed archive preview raises its
// error code but not runs_failed. A sync_started from app moves nothing.
TEST_F(MetricsTest, EachEventMovesItsCounters) {
    const struct {
        const char* name;
        const char* workflow;
        const char* error_code;
        // The counters that move, with the amount; whatever is not listed must still equal the
        // defaults.
        std::vector<std::pair<Json::json_pointer, int>> changed;
    } cases[] = {
        {"preview_failed", "folder_sync", "preview_compare_failed",
         {{Json::json_pointer("/workflows/folder_sync/runs_failed"), 1},
          {Json::json_pointer("/error_counts/preview_compare_failed"), 1}}},
        {"issue_report_mailto_opened", "app", "", {{Json::json_pointer("/totals/issue_reports_created"), 1}}},
        {"issue_report_mailto_opened", "folder_sync", "", {}},
        {"issue_report_exported", "folder_sync", "", {{Json::json_pointer("/totals/issue_reports_created"), 1}}},
        {"workflow_completed", "duplicate_finder", "",
         {{Json::json_pointer("/workflows/duplicate_finder/runs_completed"), 1}}},
        {"sync_cancelled", "folder_sync", "", {{Json::json_pointer("/workflows/folder_sync/runs_cancelled"), 1}}},
        {"sync_started", "app", "", {}},
        {"archive_preview_failed", "photo_archive", "preview_unknown_failure",
         {{Json::json_pointer("/error_counts/preview_unknown_failure"), 1}}},
        {"preview_started", "file_reviewer", "", {{Json::json_pointer("/workflows/file_reviewer/runs_started"), 1}}},
    };
    for (const auto& c : cases) {
        // Without this, apply() would add to the counts left by the case before.
        std::filesystem::remove(file);
        Json expected = default_metrics();
        for (const auto& [pointer, delta] : c.changed) {
            // A new error code has no entry in the defaults: value() then gives 0, and the
            // assignment creates the member with 0 + 1 = 1.
            expected[pointer] = expected.value(pointer, 0) + delta;
        }
        Json after = apply(c.name, c.workflow, c.error_code);
        // The update's timestamp has no counterpart in expected, so it is taken out before the
        // comparison.
        after.erase("last_updated_utc");
        // Compared without member order.
        EXPECT_EQ(nlohmann::json::parse(after.dump()), nlohmann::json::parse(expected.dump()))
            << c.name << " of " << c.workflow;
    }
}

TEST_F(MetricsTest, CountsAccumulateAcrossUpdates) {
    // Two different events share an error code and a counter. Both reach 2 only if the second
    // update starts from what the first one wrote.
    apply("preview_failed", "folder_sync", "google_drive_network_error");
    apply("sync_failed", "folder_sync", "google_drive_network_error");
    const Json metrics = read_metrics_file(file);
    EXPECT_EQ(metrics["error_counts"]["google_drive_network_error"], 2);
    EXPECT_EQ(metrics["workflows"]["folder_sync"]["runs_failed"], 2);
}

TEST_F(MetricsTest, OlderLayoutIsFoldedInAndDroppedOnWrite) {
    write(R"({"counters": {"app_launches": 7, "issue_reports_created": 1, "preview_runs": 3, "sync_runs": 2,
              "preview_failures": 1, "sync_cancellations": 4},
              "totals": {"app_launches": 9, "kept_extra": 5},
              "workflows": {"folder_sync": {"runs_failed": 6}, "fifth_tool": {"runs_started": 1}},
              "unknown_top": true})");
    const Json merged = read_metrics_file(file);
    // The launches stand in both layouts, as 7 and 9; the two are not added up to 16.
    EXPECT_EQ(merged["totals"]["app_launches"], 9) << "the larger value wins";
    EXPECT_EQ(merged["totals"]["issue_reports_created"], 1);
    EXPECT_EQ(merged["totals"]["kept_extra"], 5);
    // The older counters name no workflow and go to folder_sync: 3 preview_runs and 2 sync_runs
    // give 5 starts. The single preview failure gives way to the 6 already there, and the 4
    // cancellations fill a counter that the newer part lacks.
    EXPECT_EQ(merged["workflows"]["folder_sync"]["runs_started"], 5);
    EXPECT_EQ(merged["workflows"]["folder_sync"]["runs_failed"], 6);
    EXPECT_EQ(merged["workflows"]["folder_sync"]["runs_cancelled"], 4);
    EXPECT_EQ(merged["workflows"]["folder_sync"]["runs_completed"], 0);
    EXPECT_TRUE(merged["last_updated_utc"].is_null());

    // This write settles the layout: the older section, the unknown member and the unknown
    // workflow are gone, but the extra total stays. The folded 5 starts are now stored under
    // folder_sync and must not grow or vanish.
    apply("sync_completed", "folder_sync");
    const Json written = Json::parse(read_file(file));
    EXPECT_FALSE(written.contains("counters"));
    EXPECT_FALSE(written.contains("unknown_top"));
    EXPECT_FALSE(written["workflows"].contains("fifth_tool"));
    EXPECT_EQ(written["totals"]["kept_extra"], 5);
    EXPECT_EQ(written["workflows"]["folder_sync"]["runs_started"], 5);
    EXPECT_EQ(written["workflows"]["folder_sync"]["runs_completed"], 1);
}

TEST_F(MetricsTest, DamagedFileStartsAgainFromTheDefaults) {
    // Three degrees of damage: text that is not JSON, JSON that is not an object, and an object
    // whose members have the wrong types. In each case the launch count starts from 0, so one
    // event gives 1.
    for (const char* text : {"{not json", "[1, 2]", R"({"totals": "x", "workflows": [], "error_counts": 3,
                                                       "schema_version": "one"})"}) {
        write(text);
        const Json metrics = apply("app_opened", "app");
        EXPECT_EQ(metrics["totals"]["app_launches"], 1) << text;
        EXPECT_EQ(metrics["error_counts"], Json::object()) << text;
        EXPECT_EQ(metrics["schema_version"], 1) << text;
    }
}

TEST_F(MetricsTest, TemporaryFileIsFreshAndNeverSurvives) {
    // The name must be the one the writer uses. If that name changes, the link planted here no
    // longer lies in the writer's way and the test proves nothing.
    const auto temporary = file.parent_path() / "rolling-summary.json.tmp";
    // A stale temporary file that is a link: writing must not go through it.
    const auto outside = dir.write("outside.txt", "precious");
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::create_symlink(outside, temporary);

    apply("app_opened", "app");
    EXPECT_EQ(read_file(outside), "precious");
    // symlink_status() examines the link itself. exists() on the bare path would follow it and
    // overlook a link whose target is missing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
    // Had the planted link itself been renamed into place, the metrics file would now be a link to
    // outside.txt.
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(Json::parse(read_file(file))["totals"]["app_launches"], 1);
}

TEST_F(MetricsTest, FailedRenameLeavesTheTargetAndNoTemporary) {
    // A non-empty folder at the target's place makes the rename fail.
    std::filesystem::create_directories(file / "occupied");
    // The new content goes to the temporary file before the rename is tried, so the writer has to
    // remove that file as well as let the exception out.
    EXPECT_THROW(write_json_atomic(file, default_metrics()), std::filesystem::filesystem_error);
    EXPECT_TRUE(std::filesystem::is_directory(file / "occupied"));
    EXPECT_FALSE(std::filesystem::exists(file.parent_path() / "rolling-summary.json.tmp"));
}

TEST(MetricsSession, RecordEventUpdatesTheCounters) {
    quillmere::testing::TempDataHome home;
    const auto root = home.data_dir() / "observability";
    ObservabilitySession session(root);
    session.record_event("app_opened", {.workflow = "app"});
    session.record_event("preview_started");
    const Json metrics = session.read_metrics();
    EXPECT_EQ(metrics["totals"]["app_launches"], 1);
    EXPECT_EQ(metrics["workflows"]["folder_sync"]["runs_started"], 1);
    // This session runs on its default clock, so only the type of the timestamp can be checked.
    EXPECT_TRUE(metrics["last_updated_utc"].is_string());
}

TEST(MetricsSession, UnreadableCountersFailTheCallAfterTheEventIsWritten) {
    quillmere::testing::TempDataHome home;
    ObservabilitySession session(home.data_dir() / "observability");
    // Created after the session, so that only the update of the counters meets the folder and not
    // the session's construction.
    std::filesystem::create_directories(session.metrics_file() / "occupied");
    // filesystem_error derives from system_error, so either one satisfies this check.
    EXPECT_THROW(session.record_event("preview_started"), std::system_error);
    // The event and its app log line come before the counters and are not taken back when these
    // fail. A caller that catches the exception and records the event again would therefore add a
    // second line.
    EXPECT_EQ(session.current_session_events().size(), 1u);
    EXPECT_NE(read_file(session.app_log_file()).find("[event] preview_started"), std::string::npos);
}

} // namespace
} // namespace quillmere::observability
