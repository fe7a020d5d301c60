/*
 * Runs real scans and file actions against a temporary SQLite database and checks what the
 * repository and the archive report read back. The fixture lays out files, scan() stores a run for
 * them, and apply() records a batch of outcomes under the same run_id, so scan() has to come
 * first. Views of a local run depend on both the stored rows and the disk: a file that has been
 * moved or has vanished drops out, while the summary and the archive report keep it. The cloud
 * test builds its scan result by hand, since its paths have no counterpart on disk.
 */
#include "file_reviewer/app/models.h"
#include "file_reviewer/app/report_download.h"
#include "file_reviewer/app/repository.h"
#include "file_reviewer/engine/service.h"

#include "base/paths.h"
#include "base/sqlite.h"

#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <limits>

namespace fs = std::filesystem;
using namespace quillmere::file_reviewer;
using quillmere::testing::TempDir;
namespace storage = quillmere::storage;
using quillmere::base::to_qstring;

namespace {

// dir is declared first because db_path and root are initialised from it, and it is destroyed
// after them. The fixture never creates the data folder; that happens when a store is opened.
class RepositoryTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path db_path = dir.path() / "data/app_state.sqlite";
    fs::path root = dir.path() / "root";
    // Stays 0 until scan() stores a run; apply() and listed() use it as it stands.
    std::int64_t run_id = 0;
    FileReviewerScanResult scanned;

    // A local scan of the root, stored the way the scan worker stores it.
    void scan() {
        // start_run supplies the id that complete_run later fills with results. The minimum of 100
        // bytes makes the four-byte small.txt count as scanned but not as reviewable. The result
        // is kept in scanned so that record() can search it.
        FileReviewerRunStore store(db_path);
        const FileReviewerScanConfig config(root, {.min_size = 100});
        run_id = store.start_run(config);
        scanned = scan_large_files(config);
        store.complete_run(run_id, scanned);
    }
    void apply(const FileActionBatchResult& batch) { FileReviewerRunStore(db_path).apply_action_result(run_id, batch); }
    // Finds a scanned record by its path relative to the root, as input for a move or copy. An
    // unknown name marks the test as failed but does not stop it, and the caller gets an empty
    // record.
    FileReviewFileRecord record(const std::string& relative) const {
        for (const auto& r : scanned.reviewable_files) {
            if (r.relative_path() == relative) return r;
        }
        ADD_FAILURE() << relative;
        return {};
    }
    std::vector<QString> listed() const {
        // Keeps the order in which load_files returns the rows, so tests can check the sorting.
        std::vector<QString> out;
        for (const auto& row : open_run_store(db_path, run_id).load_files()) out.push_back(row.relative_path);
        return out;
    }
    void SetUp() override {
        // Sizes add up to 700 + 300 + 300 + 500 + 4 = 1804 bytes. The two files of 300 bytes
        // create a tie in the sort order, and the link produces the single issue.
        dir.write("root/Movies/holiday.mov", std::string(700, 'm'));
        dir.write("root/Movies/trailer.mp4", std::string(300, 't'));
        dir.write("root/Music/a.mp3", std::string(300, 'a'));
        dir.write("root/disk.iso", std::string(500, 'd'));
        dir.write("root/small.txt", "tiny");
        fs::create_symlink(root / "disk.iso", root / "link.iso");
    }
};

} // namespace

TEST_F(RepositoryTest, FolderAndCategorySumsStopAtTheLargestValue) {
    scan();
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    // Every stored size becomes the 64-bit maximum. Movies and Video hold two files each, so a
    // plain sum would overflow; the total has to stop at the maximum instead.
    quillmere::base::Database::open(db_path)
        .prepare("UPDATE file_reviewer_file SET size_bytes = ? WHERE run_id = ?")
        .bind_all(most, run_id)
        .run();
    const auto repository = open_run_store(db_path, run_id);
    const auto folders = repository.load_folders();
    ASSERT_FALSE(folders.empty());
    for (const auto& folder : folders) EXPECT_EQ(folder.total_bytes, most) << folder.path;
    const auto categories = repository.load_categories();
    ASSERT_FALSE(categories.empty());
    for (const auto& category : categories) EXPECT_EQ(category.total_bytes, most) << category.category.toStdString();
}

TEST_F(RepositoryTest, ListsStoredRowsLargestFirst) {
    scan();
    const auto repository = open_run_store(db_path, run_id);
    EXPECT_EQ(repository.run_id(), run_id);
    // small.txt is among the five scanned files, but the link adds neither a file nor bytes.
    EXPECT_EQ(repository.load_run_summary(), (FileReviewerRunSummary{.run_id = run_id,
                                                                     .scanned_file_count = 5,
                                                                     .scanned_bytes = 1804,
                                                                     .reviewable_file_count = 4,
                                                                     .issue_count = 1}));
    const auto files = repository.load_files();
    ASSERT_EQ(files.size(), 4u);
    // The tie at 300 bytes comes out in path order, Movies before Music.
    EXPECT_EQ(listed(), (std::vector<QString>{"Movies/holiday.mov", "disk.iso", "Movies/trailer.mp4", "Music/a.mp3"}));
    const auto& first = files[0];
    EXPECT_EQ(first.path, root / "Movies/holiday.mov");
    EXPECT_EQ(first.size, 700);
    EXPECT_EQ(first.category, "Video");
    EXPECT_EQ(first.action_status, FileOutcome::none);
    EXPECT_EQ(first.action_note, "");
    EXPECT_EQ(first.provider, "local");
    EXPECT_EQ(first.display_path, "Movies/holiday.mov");
    EXPECT_FALSE(first.item_id || first.web_view_link || first.content_hash);
    EXPECT_DOUBLE_EQ(first.age_timestamp, record("Movies/holiday.mov").age_timestamp);

    // A folder's total covers only the files directly in it: the root shows 500 for disk.iso, not
    // the 1800 of the whole tree. Rows run from the largest total down.
    EXPECT_EQ(repository.load_folders(),
              (std::vector<FileReviewerFolderRow>{{root / "Movies", 1000, 2}, {root, 500, 1}, {root / "Music", 300, 1}}));
    EXPECT_EQ(repository.load_categories(),
              (std::vector<FileReviewerCategoryRow>{{"Video", 1000, 2}, {"Disk Image", 500, 1}, {"Audio", 300, 1}}));
    EXPECT_EQ(repository.load_issues(),
              (std::vector<FileReviewerIssueRow>{{root / "link.iso", "skipped_symlink", "skipped symlink"}}));
}

TEST_F(RepositoryTest, ActedOnAndVanishedFilesLeaveTheViews) {
    scan();
    const auto moved = move_files({record("Movies/holiday.mov"), record("Music/a.mp3")},
                                  {.root = root, .destination_root = dir.path() / "dest", .preserve_structure = true});
    apply(moved);
    // This outcome is written by hand and no copy is attempted. disk.iso stays on disk, so its row
    // remains listed and carries the failure note.
    apply({.action_label = "Copy only",
           .records = {{.source_path = root / "disk.iso",
                        .destination_path = dir.path() / "dest/disk.iso",
                        .outcome = FileOutcome::copy_failed,
                        .note = "Action failed: Copied file verification failed."}},
           .report_path = {}});
    // No outcome is recorded for this removal, so only the check on disk can hide the row.
    fs::remove(root / "Movies/trailer.mp4");  // outside the tool
    dir.write("root/Movies/new.mkv", std::string(900, 'n'));  // not scanned, never listed

    const auto repository = open_run_store(db_path, run_id);
    const auto files = repository.load_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].relative_path, "disk.iso");
    EXPECT_EQ(action_status_text(files[0].action_status, files[0].action_note),
              "Failed: Copied file verification failed.");
    EXPECT_EQ(repository.load_folders(), (std::vector<FileReviewerFolderRow>{{root, 500, 1}}));
    EXPECT_EQ(repository.load_categories(), (std::vector<FileReviewerCategoryRow>{{"Disk Image", 500, 1}}));
    // The summary keeps the scan's own counts.
    EXPECT_EQ(repository.load_run_summary().reviewable_file_count, 4);

    // The report is built from stored rows without looking at the disk. The trailer therefore
    // still appears with outcome none, next to the moved file that the views no longer show.
    const auto report = render_file_reviewer_report(db_path, run_id);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->contains("none: Movies/trailer.mp4 (300 bytes)\n"));
    EXPECT_TRUE(report->contains("move_succeeded: Music/a.mp3 (300 bytes) \u2014 Moved\n"));
}

TEST_F(RepositoryTest, ArchiveReportText) {
    // Clears the files from SetUp so that the whole report can be compared as one text. This has
    // to happen before scan().
    fs::remove_all(root);
    dir.write("root/Movies/holiday.mov", std::string(734, 'm'));
    dir.write("root/Docs/report.pdf", std::string(200, 'p'));
    fs::create_symlink(root / "Docs/report.pdf", root / "Docs/link.pdf");
    scan();
    apply({.action_label = "Copy only",
           .records = {{.source_path = root / "Docs/report.pdf",
                        .destination_path = dir.path() / "dest/report.pdf",
                        .outcome = FileOutcome::skipped_conflict,
                        .note = "Destination already exists."}},
           .report_path = {}});
    // Items are ordered by path and not by size, with issues mixed in at 0 bytes. The dash and
    // note appear only when there is a note. Bytes scanned are 734 + 200 = 934, without the link.
    EXPECT_EQ(render_file_reviewer_report(db_path, run_id),
              "Quillmere File Reviewer Archive Report\n"
              "Root: " + to_qstring(root) + "\n"
              "Minimum file size: 100 bytes\n"
              "Status: completed\n"
              "Files scanned: 2\n"
              "Bytes scanned: 934\n"
              "Reviewable files: 2\n"
              "Issues: 1\n"
              "\n"
              "Items:\n"
              "issue: Docs/link.pdf (0 bytes) \u2014 skipped symlink\n"
              "skipped_conflict: Docs/report.pdf (200 bytes) \u2014 Destination already exists.\n"
              "none: Movies/holiday.mov (734 bytes)\n");
}

// A name that holds a line break stays on its own line in the scan summary, the action report and the archive
// report.
TEST_F(RepositoryTest, NamesWithLineBreaksStayOnTheirLineInEveryReport) {
    fs::remove_all(root);
    // Written out raw, this name would begin a second line that reads like an issue entry of the
    // archive report.
    dir.write("root/two\nissue: forged.mov", std::string(300, 'm'));
    dir.write("root/cr\rname.iso", std::string(200, 'd'));
    scan();
    write_scan_report(scanned, dir.path() / "reports/scan.txt");
    // The copy writes the action report itself because report_path is set. The archive report
    // learns of the outcome only through apply().
    const auto copied = copy_files({record("two\nissue: forged.mov")},
                                   {.root = root, .destination_root = dir.path() / "dest", .preserve_structure = true,
                                    .report_path = dir.path() / "reports/actions.txt"});
    apply(copied);
    const auto archive = render_file_reviewer_report(db_path, run_id);
    ASSERT_TRUE(archive);
    // The doubled backslashes stand for a visible backslash followed by a letter, which is how the
    // reports show a line break within a name.
    const struct {
        const char* name;
        QString text;
        std::vector<QString> lines;  // each of them a whole line of the text
    } reports[] = {
        {"scan summary", QString::fromStdString(quillmere::testing::read_file(dir.path() / "reports/scan.txt")),
         {"- " + to_qstring(root) + "/two\\nissue: forged.mov | 300 bytes | Video | modified",
          "- " + to_qstring(root) + "/cr\\rname.iso | 200 bytes | Disk Image | modified"}},
        {"action report", QString::fromStdString(quillmere::testing::read_file(dir.path() / "reports/actions.txt")),
         {to_qstring(root) + "/two\\nissue: forged.mov", "Destination: " + to_qstring(dir.path()) + "/dest/two\\nissue: forged.mov"}},
        {"archive report", *archive,
         {"copy_succeeded: two\\nissue: forged.mov (300 bytes) \u2014 Copied", "none: cr\\rname.iso (200 bytes)"}},
    };
    for (const auto& report : reports) {
        SCOPED_TRACE(report.name);
        // The text is split at line feeds only, so a raw carriage return would stay inside a line
        // and needs its own check.
        EXPECT_FALSE(report.text.contains(QLatin1Char('\r')));
        const QStringList lines = report.text.split(QLatin1Char('\n'));
        for (const QString& line : report.lines) EXPECT_TRUE(lines.contains(line)) << report.text.toStdString();
    }
}

TEST_F(RepositoryTest, MissingRunsAndDatabases) {
    // Asking for a report when there is no database gives no value and must not create the file as
    // a side effect.
    EXPECT_EQ(render_file_reviewer_report(db_path, 1), std::nullopt);
    EXPECT_FALSE(fs::exists(db_path));
    scan();
    EXPECT_EQ(render_file_reviewer_report(db_path, run_id + 1), std::nullopt);
    // Opening a store for an unknown run succeeds; the error comes only when something is loaded
    // from it.
    const auto stale = open_run_store(db_path, run_id + 1);
    EXPECT_THROW(stale.load_run_summary(), std::exception);
    EXPECT_THROW(stale.load_files(), std::exception);
    EXPECT_THROW(stale.load_issues(), std::exception);
}

TEST(CloudRepositoryTest, CloudRowsAreNotCheckedOnDisk) {
    TempDir dir;
    const fs::path db_path = dir.path() / "app_state.sqlite";
    const storage::StorageLocation cloud("google_drive", "root-id", "Drive Folder");
    FileReviewerRunStore store(db_path);
    const FileReviewerScanConfig config("Drive Folder", {.root_location = cloud});
    const auto run_id = store.start_run(config);
    FileReviewerScanResult result;
    result.root = "Drive Folder";
    // Adds a record as a cloud scan would yield it: both paths are relative, and the item id is
    // set on the record and also in its location. None of these files exist on disk.
    auto add = [&](const char* id, const char* relative, std::int64_t size) {
        FileReviewFileRecord r;
        r.paths = RecordPaths(relative, relative);
        r.size = size;
        r.age_basis = "modified";
        r.category = determine_category(relative);
        r.location = cloud.with_relative_path(QString::fromLatin1(relative), QString::fromLatin1(id));
        r.item_id = QString::fromLatin1(id);
        r.web_view_link = QStringLiteral("https://drive.example.invalid/") + id;
        result.reviewable_files.push_back(r);
    };
    add("id1", "top.zip", 900);
    add("id2", "Trip/a.jpg", 400);
    add("id3", "Trip/b.jpg", 300);
    add("id4", "gone.iso", 100);
    store.complete_run(run_id, result);
    // The disk is not consulted for cloud rows, so the recorded delete_succeeded is what removes
    // gone.iso from the list.
    store.apply_action_result(run_id, {.action_label = "Delete selected",
                                       .records = {{.source_path = "gone.iso",
                                                    .destination_path = {},
                                                    .outcome = FileOutcome::delete_succeeded,
                                                    .note = "Moved to remote Trash",
                                                    .changed_since_scan = false,
                                                    .source_item_id = "id4"}},
                                       .report_path = {}});

    const auto repository = open_run_store(db_path, run_id);
    const auto files = repository.load_files();
    ASSERT_EQ(files.size(), 3u);
    // Index 1 is the second largest, after top.zip with 900 bytes.
    EXPECT_EQ(files[1].path, fs::path("Trip/a.jpg"));
    EXPECT_EQ(files[1].provider, "google_drive");
    EXPECT_EQ(files[1].item_id, "id2");
    EXPECT_EQ(files[1].web_view_link, "https://drive.example.invalid/id2");
    EXPECT_TRUE(files[1].is_remote());
    // A file at the top of the cloud root is grouped under ".", whereas a local run uses the full
    // root path. Trip adds up to 400 + 300 = 700.
    EXPECT_EQ(repository.load_folders(),
              (std::vector<FileReviewerFolderRow>{{".", 900, 1}, {"Trip", 700, 2}}));
}
