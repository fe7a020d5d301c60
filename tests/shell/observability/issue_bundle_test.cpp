/*
 * Exercises the issue bundle from its parts to the finished folder: redaction of log lines, labels
 * for artifacts, the time stamp in the name, and the export that joins them. The fixture opens an
 * ObservabilitySession in a temporary data home with a fake clock, so bundle names and dates are
 * known in advance. Tests write logs and events, export, and read bundle.json and the copied logs
 * back from the reports folder. Others guard that folder itself: pruning by date, replacing a
 * bundle of the same name, cancelling at each check, and links that must not be followed.
 */
#include "shell/observability/issue_bundle.h"

#include "shell/observability/app_log.h"
#include "shell/observability/observability_session.h"
#include "shell/observability/test_helpers.h"

#include "shell/core/app_platform_dirs.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace quillmere::observability {
namespace {

using Json = nlohmann::ordered_json;
using quillmere::testing::read_file;
using quillmere::testing::TempDataHome;
using quillmere::testing::TempDir;
namespace fs = std::filesystem;

// An unquoted path swallows what follows it, because names may hold blanks: in "home ~/Music/My
// Set and ~\Win\x" the word "and" goes too, and one marker stands for both paths. A closing quote
// or bracket ends a path sooner, but the apostrophe in "it's here.txt" does not. Long words count
// as ids from twenty characters on, so preview_compare_fail is hidden while sync_backend_failed,
// with nineteen, stays.
TEST(Redaction, Table) {
    // The fixed phrases of the run log tell where a relative path begins: after "Syncing
    // [1,204/2,310]: " even the bare notes.txt is hidden, though it has no slash, and the counter
    // before it stays.
    const struct {
        QString line;
        QString redacted;
    } cases[] = {
        {"[2024-05-01T12:34:56Z] [folder_sync.worker] Copy failed for /home/ann/Documents/report.pdf",
         "[2024-05-01T12:34:56Z] [folder_sync.worker] Copy failed for [redacted-path]"},
        {"mail ann.lee@example.com about /srv/x", "mail [redacted-email] about [redacted-path]"},
        // Names with blanks are hidden whole, up to the end of the line or a separator.
        {"[2024-05-01T12:34:56Z] [app] Opened /home/Jane Doe/Tax Returns 2023.pdf",
         "[2024-05-01T12:34:56Z] [app] Opened [redacted-path]"},
        {"drive C:\\Users\\Jane Doe\\Tax Returns 2023.pdf", "drive [redacted-path]"},
        {"share \\\\nas\\Family Photos\\2023 trip", "share [redacted-path]"},
        {"home ~/Music/My Set and ~\\Win\\x", "home [redacted-path]"},
        {"Cannot open '/home/Jane Doe/it's here.txt': Permission denied",
         "Cannot open '[redacted-path]': Permission denied"},
        {"filesystem error: cannot copy: File exists [/src/a b.txt] [/dst/a b.txt]",
         "filesystem error: cannot copy: File exists [[redacted-path]] [[redacted-path]]"},
        {"Moving downloaded temp file into local destination: /dst/.a b.tmp -> /dst/a b.txt",
         "Moving downloaded temp file into local destination: [redacted-path] -> [redacted-path]"},
        // The relative paths of the sync run log.
        {"[2024-05-01T12:34:56Z] Syncing [3/12]: Tax Returns/Jane Doe 2023.pdf",
         "[2024-05-01T12:34:56Z] Syncing [3/12]: [redacted-path]"},
        {"Syncing [1,204/2,310]: notes.txt", "Syncing [1,204/2,310]: [redacted-path]"},
        {"Deleting target-only [2/5]: old stuff/x y.txt", "Deleting target-only [2/5]: [redacted-path]"},
        {"Builtin sync failed for Tax Returns/2023 return.pdf: /dst/Tax Returns/2023 return.pdf: Permission denied",
         "Builtin sync failed for [redacted-path]: [redacted-path]: Permission denied"},
        {"Builtin sync failed for docs/a b.txt: target path includes a symlink: /dst/docs",
         "Builtin sync failed for [redacted-path]: target path includes a symlink: [redacted-path]"},
        {"Provider sync file transfer failed: path=Jane Doe/a b.txt source=local:/home/Jane Doe/src "
         "target=dropbox:root:/Backup Folder error=StorageError: quota",
         "Provider sync file transfer failed: path=[redacted-path] source=local:[redacted-path] "
         "target=dropbox:root:[redacted-path] error=StorageError: quota"},
        // Photos asset ids, with and without their suffix.
        {"Reclaim failed for 6A3D2E6F-1B2C-4C5B-9D8E-0A1B2C3D4E5F/L0/001 and 6a3d2e6f-1b2c-4c5b-9d8e-0a1b2c3d4e5f:1",
         "Reclaim failed for [redacted-id] and [redacted-id]:1"},
        {"session 0123456789abcdef0123456789abcdef started", "session [redacted-id] started"},
        {"code google_drive_storage_quota_exceeded", "code [redacted-id]"},
        {"twenty characters: preview_compare_fail", "twenty characters: [redacted-id]"},
        {"nineteen stay: sync_backend_failed", "nineteen stay: sync_backend_failed"},
        // Slashes that begin no path.
        {"Retry attempt 2/3: 1 / 4 batches and/or files", "Retry attempt 2/3: 1 / 4 batches and/or files"},
        {"nothing to hide", "nothing to hide"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_log_line(c.line), c.redacted) << c.line.toStdString();
}

// The labels stand for the files without giving their paths. app.log, folder_sync.log and
// diff_files.txt are not created here and are labelled by name alone, while error.log and the list
// of failed files must exist. other.txt has no label and is dropped.
TEST(ArtifactLabels, ByNameAndExistence) {
    TempDir dir;
    const auto error_log = dir.write("error.log");
    const auto failed = dir.write("out/FAILED_FILES.txt");
    EXPECT_EQ(artifact_labels({dir.path() / "app.log", dir.path() / "folder_sync.log", dir.path() / "diff_files.txt",
                               error_log, failed, dir.path() / "other.txt"}),
              (QStringList{"app_runtime_log_available_locally", "sync_backend_log_available_locally",
                           "diff_report_available_locally", "detailed_error_log_available_locally",
                           "failed_files_list_available_locally"}));
    // Neither path exists: the error.log created above lies in another folder, and the list of
    // failed files lies under out/.
    EXPECT_EQ(artifact_labels({dir.path() / "missing" / "error.log", dir.path() / "failed_files.txt"}),
              QStringList{});
}

// The fraction is cut off, not rounded: 999999 in the last place still gives second 56, not 57.
TEST(TimestampSlug, UtcToTheSecond) {
    EXPECT_EQ(timestamp_slug(test::utc(2024, 5, 1, 12, 34, 56, 999999)), "20240501T123456Z");
}

// GoogleTest builds a new fixture for each test, so no session or bundle carries over. Members are
// built in the order they are declared and later ones use earlier ones: root is looked up after
// home is set up, and session takes both root and the clock. Moving session up would hand it
// members that are not built yet.
class BundleTest : public ::testing::Test {
protected:
    TempDataHome home;
    fs::path root = shell::observability_dir();
    // At this time an export through the session is named 20240510T090000Z-issue-bundle, and
    // bundles dated before 3 May 2024 are old enough to be pruned.
    test::FakeClock time{test::utc(2024, 5, 10, 9, 0, 0)};
    ObservabilitySession session{root, {.app_version = "1.1.1", .clock = time.clock()}};

    // Returns a new context for each call, so a test can add a note or artifacts to its own copy.
    // The safe message holds a path, which lets the export test see that the manifest is redacted
    // as well as the logs.
    IssueBundleContext context() const {
        return IssueBundleContext{
            .workflow = "folder_sync",
            .sync_mode = "mirror",
            .backend = "rsync",
            .failure = {.error_code = "google_drive_ssl_verification_failed", .error_stage = "network",
                        .backend = "rsync", .user_action_context = "sync_running",
                        .safe_message = "Certificate at /etc/ssl/cert.pem is not trusted."},
            .failure_id = "a1b2c3d4e5f6",
        };
    }
    fs::path reports() const { return root / "reports"; }
};

TEST_F(BundleTest, ExportWritesManifestAndRedactedLogs) {
    session.log_line("app", "Application starting");
    session.record_event("app_opened", {.workflow = "app"});
    // This event carries an error code, so it comes back in session_error_summaries below;
    // app_opened carries none and counts only among the events.
    session.record_event("sync_failed", {.fields = context().failure.event_fields()});
    // Reaches both logs: error.log, and a line in app.log that the checks below look for.
    append_error_log_exception(root, "folder_sync.worker", std::runtime_error("open /home/ann/x failed"),
                               "Sync worker failed.");
    TempDir other;
    const auto extra = other.write("folder_sync.log", "copied bob@example.org's /data/file\n");
    // app.log and bundle.json are names the bundle uses itself. Related artifacts with these names
    // are passed over, so they can overwrite neither the redacted session log nor the manifest.
    const auto foreign_app_log = other.write("app.log", "must not replace the session log");
    const auto manifest_name = other.write("bundle.json", "must not replace the manifest");

    IssueBundleContext ctx = context();
    ctx.user_note = "  It stopped halfway.  ";
    // absent.txt is never created; a related path without a file is left out and does not fail the
    // export.
    ctx.related_artifact_paths = {foreign_app_log, extra, other.path() / "absent.txt", manifest_name};
    const IssueBundleExport result = session.export_issue_bundle(ctx);

    EXPECT_EQ(result.archive_path, reports() / "20240510T090000Z-issue-bundle");
    // The session's own two logs come first, then folder_sync.log, the one of the four related
    // paths that is attached.
    EXPECT_EQ(result.attached_artifacts, (QStringList{"app.log", "error.log", "folder_sync.log"}));

    const std::string text = read_file(result.archive_path / "bundle.json");
    // Compared as raw text because parsing would lose what is checked here: the indent of two
    // blanks, the first keys and the missing line break at the end.
    EXPECT_TRUE(text.starts_with("{\n  \"created_at_utc\": \"2024-05-10T09:00:00Z\",\n  \"current_session_events\": ["))
        << text.substr(0, 120);
    EXPECT_TRUE(text.ends_with("}")) << "no line break at the end";
    const Json bundle = Json::parse(text);
    EXPECT_EQ(bundle["schema_version"], 1);
    EXPECT_EQ(bundle["manifest"]["failure_id"], "a1b2c3d4e5f6");
    EXPECT_EQ(bundle["manifest"]["session_id"], session.session_id().toStdString());
    EXPECT_EQ(bundle["manifest"]["app_version"], "1.1.1");
    EXPECT_EQ(bundle["manifest"]["os_family"], "linux");
    EXPECT_EQ(bundle["user_notes"]["has_user_note"], true);
    EXPECT_EQ(bundle["user_notes"]["user_note"], "It stopped halfway.");
    EXPECT_EQ(bundle["reported_failure"]["safe_message"], "Certificate at [redacted-path]")
        << "a pass-through message is redacted like the logs";
    EXPECT_EQ(bundle["reported_failure"]["error_code"], "google_drive_ssl_verification_failed");
    EXPECT_EQ(bundle["current_session_events"].size(), 2u);
    EXPECT_EQ(bundle["session_error_summaries"].size(), 1u);
    EXPECT_EQ(bundle["session_error_summaries"][0]["error_code"], "google_drive_ssl_verification_failed");
    EXPECT_EQ(bundle["rolling_summary"]["totals"]["app_launches"], 1);

    const std::string app_copy = read_file(result.archive_path / "app.log");
    EXPECT_NE(app_copy.find("[app] Application starting\n"), std::string::npos);
    EXPECT_NE(app_copy.find("Sync worker failed. runtime_error: open [redacted-path]"), std::string::npos)
        << app_copy;
    // Copies drop the final line break, which is why the folder_sync.log text below ends without
    // the one written above.
    EXPECT_FALSE(app_copy.ends_with("\n"));
    EXPECT_EQ(app_copy.find("must not"), std::string::npos);
    EXPECT_EQ(read_file(result.archive_path / "folder_sync.log"), "copied [redacted-email] [redacted-path]");
    EXPECT_EQ(read_file(result.archive_path / "error.log").find("/home/ann"), std::string::npos);
}

TEST_F(BundleTest, MissingErrorLogBinaryArtifactAndBlankNote) {
    // Taken away after the session has opened, so the export meets a missing error.log; it then
    // leaves the log out and goes on.
    fs::remove(error_log_file_path(root));
    TempDir other;
    // The length is given because the bytes hold a NUL, at which a plain C string would end after
    // four of the seven.
    const auto binary = other.write("capture.bin", std::string("ok\xff\xfe\x00zz", 7));
    IssueBundleContext ctx = context();
    ctx.user_note = "   \t ";
    // A folder among the related paths is skipped; only files are attached.
    ctx.related_artifact_paths = {binary, other.mkdir("a_folder")};
    const auto result = session.export_issue_bundle(ctx);
    EXPECT_EQ(result.attached_artifacts, (QStringList{"app.log", "capture.bin"}));
    EXPECT_FALSE(fs::exists(result.archive_path / "error.log"));
    // The file keeps its name in the bundle, but a marker replaces its content whole; not even the
    // readable "ok" is copied.
    EXPECT_EQ(read_file(result.archive_path / "capture.bin"), "[binary artifact omitted]");
    const Json bundle = Json::parse(read_file(result.archive_path / "bundle.json"));
    EXPECT_EQ(bundle["user_notes"]["has_user_note"], false);
    // A note of blanks only counts as no note and is stored as null, not as an empty string.
    EXPECT_TRUE(bundle["user_notes"]["user_note"].is_null());
}

TEST_F(BundleTest, SecondExportInTheSameSecondReplacesTheFirst) {
    const auto first = session.export_issue_bundle(context());
    // The stream is a temporary and closes at the end of the statement, so the file is on disk
    // before the next export. If the new bundle were merged into the old folder, it would survive.
    std::ofstream(first.archive_path / "left-over.txt") << "old";
    const auto second = session.export_issue_bundle(context());
    EXPECT_EQ(first.archive_path, second.archive_path);
    EXPECT_FALSE(fs::exists(second.archive_path / "left-over.txt"));
    EXPECT_TRUE(fs::exists(second.archive_path / "bundle.json"));
}

TEST_F(BundleTest, PruningByDate) {
    // The limit is the date seven days before the stamp's: 20240510 gives 20240503. The time of
    // day plays no part, so 20240503T000000Z stays although it is seven days and nine hours old.
    // Names that do not read as a dated bundle are left alone: a month 13, seven digits, no date
    // at all, or another suffix.
    const std::vector<std::string> kept = {
        "20240503T000000Z-issue-bundle", "20240503T235959Z-issue-bundle.zip", "20241301T000000Z-issue-bundle",
        "2024050-issue-bundle",          "notes-issue-bundle",               "20240101T000000Z-other",
        // A temporary of an export running now, or of one a crash ended this week.
        ".20240503T000000Z-issue-bundle.k2x9.tmp",
    };
    // The day before the limit is the first to go, even one second before midnight. A date without
    // a time is enough, and temporaries with their leading dot follow the same rule.
    const std::vector<std::string> pruned = {"20240502T235959Z-issue-bundle", "20240502T000000Z-issue-bundle.zip",
                                             "20230101-issue-bundle", ".20240502T000000Z-issue-bundle.p0q1.tmp"};
    // The two .zip names are left out here and made as plain files below. The others become
    // folders with content, so pruning has to delete them recursively.
    for (const auto& name : {kept[0], kept[2], kept[3], kept[4], kept[5], kept[6], pruned[0], pruned[2], pruned[3]}) {
        fs::create_directories(reports() / name / "inner");
        std::ofstream(reports() / name / "inner" / "file.txt") << "x";
    }
    std::ofstream(reports() / kept[1]) << "zip";
    std::ofstream(reports() / pruned[1]) << "zip";

    // The free function takes the reports folder and the stamp from its caller, which lets the
    // call further down pass a stamp that holds no date.
    const auto result = export_issue_bundle(session, context(), reports(), "20240510T090000Z");
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(reports() / name)) << name;
    for (const auto& name : pruned) EXPECT_FALSE(fs::exists(reports() / name)) << name;
    EXPECT_TRUE(fs::exists(result.archive_path / "bundle.json"));

    // A time stamp without a date prunes nothing.
    export_issue_bundle(session, context(), reports(), "manual");
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(reports() / name)) << name;
}

TEST_F(BundleTest, PruningRemovesALinkNotWhatItPointsTo) {
    TempDir outside;
    const auto precious = outside.write("keep/photo.jpg", "jpeg");
    // Both names are dated before the limit, so pruning has to act on them; one link leads to a
    // folder, the other to a file.
    fs::create_symlink(outside.path() / "keep", reports() / "20240101T000000Z-issue-bundle");
    fs::create_symlink(precious, reports() / "20240101T000000Z-issue-bundle.zip");

    session.export_issue_bundle(context());
    // symlink_status looks at the link itself. exists() on the path would follow it and also
    // answer no for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(reports() / "20240101T000000Z-issue-bundle")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(reports() / "20240101T000000Z-issue-bundle.zip")));
    EXPECT_EQ(read_file(precious), "jpeg");
}

// The names in the reports folder other than the given ones.
std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted to make two listings
    // comparable with ==.
    std::sort(names.begin(), names.end());
    return names;
}

// Wherever the export is stopped, the reports folder shows the earlier bundle whole and nothing of the
// stopped one: no part of a bundle, no temporary.
TEST_F(BundleTest, ACancelAtAnyPointLeavesNoPartOfTheBundle) {
    // Long enough that the redaction checks for a cancel between its lines too.
    std::string log;
    for (int i = 0; i < 5000; ++i) log += "copied /home/ann/file" + std::to_string(i) + "\n";
    std::ofstream(session.app_log_file(), std::ios::app) << log;
    // Stamped one second before the export in the loop, so the two have different names and this
    // bundle is not the one being replaced.
    const auto earlier = export_issue_bundle(session, context(), reports(), "20240510T085959Z");
    const std::vector<std::string> before = entries_of(reports());

    int checks_before_success = 0;
    // Has no end condition because the number of checks is not known. If the export checks N
    // times, rounds 1 to N are cancelled and round N + 1 completes and breaks out. The value kept
    // is therefore N + 1, and "greater than 4" asks for at least four checks.
    for (int stop_at = 1;; ++stop_at) {
        int checks = 0;
        // True at one check only, so an export that ignored it would run to its end and stop the
        // loop early.
        const ShouldCancel cancel_at = [&] { return ++checks == stop_at; };
        try {
            export_issue_bundle(session, context(), reports(), "20240510T090000Z", cancel_at);
        } catch (const IssueBundleCancelled&) {
            // The listing includes names with a leading dot, so a temporary left behind would show
            // up here as well.
            EXPECT_EQ(entries_of(reports()), before) << "stopped at check " << stop_at;
            continue;
        }
        checks_before_success = stop_at;
        break;
    }
    EXPECT_GT(checks_before_success, 4) << "the export checks before, during and after the redaction";
    EXPECT_TRUE(fs::exists(reports() / "20240510T090000Z-issue-bundle" / "bundle.json"));
    EXPECT_TRUE(fs::exists(earlier.archive_path / "app.log"));
}

// A link standing at the bundle's name is put aside as a link: what it points to is never written or removed.
TEST_F(BundleTest, ALinkAtTheBundlesNameIsReplacedNotFollowed) {
    TempDir outside;
    const auto precious = outside.write("keep/photo.jpg", "jpeg");
    // Must equal the name the session derives from the fake clock, or the export would never meet
    // the link; the check of archive_path confirms it.
    const fs::path name = reports() / "20240510T090000Z-issue-bundle";
    fs::create_symlink(outside.path() / "keep", name);

    const auto result = session.export_issue_bundle(context());
    EXPECT_EQ(result.archive_path, name);
    EXPECT_FALSE(fs::is_symlink(name));
    EXPECT_TRUE(fs::exists(name / "bundle.json"));
    EXPECT_EQ(entries_of(outside.path() / "keep"), std::vector<std::string>{"photo.jpg"});
    EXPECT_EQ(read_file(precious), "jpeg");
    // The link that was put aside must be gone too, not left under another name.
    EXPECT_EQ(entries_of(reports()), std::vector<std::string>{"20240510T090000Z-issue-bundle"});
}

TEST_F(BundleTest, ExportFailureReachesTheCaller) {
    // The bundle holds the session's events as parsed JSON, so a line that cannot be parsed has to
    // stop the export instead of being dropped in silence.
    std::ofstream(session.events_file(), std::ios::app) << "{broken\n";
    EXPECT_THROW(session.export_issue_bundle(context()), std::exception);
}

TEST_F(BundleTest, RedactedExcerptTakesTheLastLines) {
    for (int i = 0; i < 5; ++i) session.log_line("app", QString("line %1 of /home/ann").arg(i));
    const QStringList excerpt = session.redacted_log_excerpt(2);
    ASSERT_EQ(excerpt.size(), 2);
    EXPECT_TRUE(excerpt[0].endsWith("[app] line 3 of [redacted-path]")) << excerpt[0].toStdString();
    EXPECT_TRUE(excerpt[1].endsWith("[app] line 4 of [redacted-path]"));
    // All five fit within the default limit, and the exact count shows that app.log holds no other
    // line at this point.
    EXPECT_EQ(session.redacted_log_excerpt().size(), 5);
    // Without a log the excerpt is an empty list, not an exception.
    fs::remove(session.app_log_file());
    EXPECT_TRUE(session.redacted_log_excerpt().isEmpty());
}

} // namespace
} // namespace quillmere::observability
