/*
 * Tests the run store against a real SQLite file in a temporary directory. A typical test starts a
 * run, completes it with a hand-built scan result, applies action outcomes and then reads the
 * tables with raw SQL on a separate connection, which pins the stored columns themselves and not
 * just what the store reports. Starting comes first because it yields the id that completing,
 * canceling and applying outcomes need. Local outcomes find their row by the path as stored, cloud
 * outcomes by item id. The last test covers the path shortening alone, without a database.
 */
#include "file_reviewer/engine/run_store.h"

#include "base/paths.h"
#include "base/sqlite.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;
using namespace quillmere::file_reviewer;
using quillmere::base::Database;
using quillmere::base::to_qstring;
using quillmere::testing::TempDir;
namespace storage = quillmere::storage;

namespace {

std::int64_t scalar(const fs::path& db_path, const char* sql) {
    Database db = Database::open(db_path);
    auto stmt = db.prepare(sql);
    return stmt.step() ? stmt.column_int64(0) : -1;
}

// One stored row's columns, by name, as text ("NULL" for null).
std::map<std::string, std::string> row_where(const fs::path& db_path, const std::string& path) {
    Database db = Database::open(db_path);
    auto stmt = db.prepare("SELECT * FROM file_reviewer_file WHERE path = ?");
    stmt.bind(1, path);
    std::map<std::string, std::string> out;
    // With no match the map is empty, so a caller's at() throws and the test fails instead of
    // comparing blanks. If several rows share the path, only the first one returned is read, and
    // the query sets no order; tests with duplicate paths count rows by SQL instead.
    if (!stmt.step()) return out;
    const auto names = db.column_names("file_reviewer_file");  // the order of SELECT *
    for (int i = 0; i < stmt.column_count(); ++i) out[names.at(i)] = stmt.is_null(i) ? "NULL" : stmt.column_text(i);
    return out;
}

// An absolute relative argument replaces root when the two are joined, which is how a test makes a
// record outside the root. The fractions .5 and .25 are exact in binary, so the times can be
// compared as text after storage.
FileReviewFileRecord local_record(const fs::path& root, const std::string& relative, std::int64_t size) {
    FileReviewFileRecord r;
    r.paths = RecordPaths((root / relative).native(), relative);
    r.size = size;
    r.modified_time = 1000.5;
    r.access_time = 2000.25;
    r.age_timestamp = 2000.25;
    r.age_basis = "accessed";
    r.category = "Video";
    return r;
}

class RunStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    // The data directory does not exist at first. Tests that open the database before creating a
    // store must make the directory themselves.
    fs::path db_path = dir.path() / "data/app_state.sqlite";
    fs::path root = dir.path() / "root";

    // Gives three reviewable files and one issue, so a completed run has four file rows. The scan
    // totals are set separately: 10 files scanned against 3 reviewable, so a mix-up of the two
    // counts would show.
    FileReviewerScanResult local_result() const {
        FileReviewerScanResult result;
        result.root = root;
        result.min_size = 100;
        result.scanned_file_count = 10;
        result.scanned_bytes = 5000;
        result.reviewable_files = {local_record(root, "Movies/a.mkv", 900), local_record(root, "b.iso", 800),
                                   local_record(root, "Docs/c.pdf", 700)};
        // Which file the scan saw; an inode keeps all its 64 bits.
        result.reviewable_files[0].inode = 0xfedcba9876543210ULL;
        // Above 2^53, so a detour through a double would lose the last digits. The other two
        // records get neither an inode nor a change time.
        result.reviewable_files[0].change_time_ns = 1'700'000'000'123'456'789;
        result.issues = {{.path = root / "Docs/link.pdf", .reason = "skipped symlink", .code = "skipped_symlink"}};
        return result;
    }
    // Uses a fresh store for each run, so a second call also covers opening a database that
    // already holds one. The store is destroyed on return, before the caller queries the file.
    std::int64_t stored_run(const FileReviewerScanResult& result) {
        FileReviewerRunStore store(db_path);
        const auto run_id = store.start_run(FileReviewerScanConfig(root, {.min_size = result.min_size}));
        store.complete_run(run_id, result);
        return run_id;
    }
};

} // namespace

TEST_F(RunStoreTest, OnlyTheLatestRunIsKept) {
    const auto first = stored_run(local_result());
    auto second_result = local_result();
    // Leaves one file beside the one issue, so the second run has two rows. If the first run's
    // four rows stayed, the count below would be 6.
    second_result.reviewable_files.resize(1);
    const auto second = stored_run(second_result);
    // The id keeps growing although the earlier run's row is deleted, so within one database file
    // an old id does not come to mean a newer run.
    EXPECT_GT(second, first);
    EXPECT_EQ(scalar(db_path, "SELECT COUNT(*) FROM file_reviewer_run"), 1);
    EXPECT_EQ(scalar(db_path, "SELECT id FROM file_reviewer_run"), second);
    EXPECT_EQ(scalar(db_path, "SELECT COUNT(*) FROM file_reviewer_file"), 2);
    EXPECT_EQ(scalar(db_path, "SELECT COUNT(DISTINCT run_id) FROM file_reviewer_file"), 1);
}

TEST_F(RunStoreTest, CanceledAndFailedRunsHaveNoRows) {
    FileReviewerRunStore store(db_path);
    // Both passes share one store. The second start replaces the canceled run, so the unfiltered
    // SELECT below finds the failed one.
    for (const bool cancel : {true, false}) {
        const auto run_id = store.start_run(FileReviewerScanConfig(root));
        cancel ? store.mark_run_canceled(run_id) : store.mark_run_failed(run_id);
        Database db = Database::open(db_path);
        auto stmt = db.prepare("SELECT * FROM file_reviewer_run");
        ASSERT_TRUE(stmt.step());
        EXPECT_EQ(stmt.text_of("status"), cancel ? "canceled" : "failed");
        EXPECT_EQ(stmt.text_of("root_path"), to_qstring(root));
        EXPECT_EQ(stmt.text_of("root_provider"), "local");
        // This config names no minimum size, so the stored value is the default of 1,000,000
        // bytes.
        EXPECT_EQ(stmt.int64_of("min_size_bytes"), 1000000);
        for (const char* count : {"scanned_file_count", "scanned_bytes", "reviewable_file_count", "issue_count"}) {
            EXPECT_EQ(stmt.int64_of(count), 0) << count;
        }
        EXPECT_EQ(scalar(db_path, "SELECT COUNT(*) FROM file_reviewer_file"), 0);
    }
}

TEST_F(RunStoreTest, CompletedRunStoresFilesAndIssues) {
    auto result = local_result();
    // Lies outside the scanned root, so there is no root prefix to drop and its row must carry the
    // full path.
    const fs::path outside_exclude = dir.path() / "elsewhere/excludes.txt";
    result.issues.insert(result.issues.begin(), {.path = outside_exclude,
                                                 .reason = "exclude file failed: No such file or directory",
                                                 .code = "exclude_file_failed"});
    const auto run_id = stored_run(result);
    // Files and issues share one table: 3 reviewable files plus 2 issues make 5 rows, while the
    // run row counts them separately.
    EXPECT_EQ(scalar(db_path, "SELECT COUNT(*) FROM file_reviewer_file"), 5);
    Database db = Database::open(db_path);
    auto run = db.prepare("SELECT * FROM file_reviewer_run");
    ASSERT_TRUE(run.step());
    EXPECT_EQ(run.text_of("status"), "completed");
    EXPECT_EQ(run.int64_of("scanned_file_count"), 10);
    EXPECT_EQ(run.int64_of("scanned_bytes"), 5000);
    EXPECT_EQ(run.int64_of("reviewable_file_count"), 3);
    EXPECT_EQ(run.int64_of("issue_count"), 2);

    const auto movie = row_where(db_path, "Movies/a.mkv");
    // Compares the whole row, so a column added to the table fails here until it is listed. The id
    // is copied from the row because the database assigns it. SQLite integers are signed 64-bit,
    // so an inode with its top bit set is stored as the negative number with the same bits, here
    // -81985529216486896. Casting it back to unsigned restores it.
    const std::map<std::string, std::string> expected_movie = {
        {"id", movie.at("id")}, {"run_id", std::to_string(run_id)}, {"path", "Movies/a.mkv"},
        {"relative_path", ""}, {"display_path", "Movies/a.mkv"}, {"parent_path", ""}, {"provider", "local"},
        {"item_id", "NULL"}, {"web_view_link", "NULL"}, {"size_bytes", "900"}, {"modified_time", "1000.5"},
        {"access_time", "2000.25"}, {"age_timestamp", "2000.25"}, {"age_basis", "accessed"}, {"category", "Video"},
        {"scan_status", "reviewable"}, {"issue_code", "NULL"}, {"issue_detail", "NULL"}, {"action_status", "none"},
        {"action_note", ""}, {"content_hash", "NULL"}, {"inode", std::to_string(static_cast<std::int64_t>(0xfedcba9876543210ULL))},
        {"change_time_ns", "1700000000123456789"}};
    EXPECT_EQ(movie, expected_movie);
    EXPECT_EQ(row_where(db_path, "b.iso").at("inode"), "NULL") << "not known";

    // An issue has no size, category or age basis, so its row holds 0 and empty text there, while
    // the unknown access time is NULL. Its path is shortened against the root just as a file's is.
    const auto link = row_where(db_path, "Docs/link.pdf");
    EXPECT_EQ(link.at("scan_status"), "issue");
    EXPECT_EQ(link.at("size_bytes"), "0");
    EXPECT_EQ(link.at("category"), "");
    EXPECT_EQ(link.at("age_basis"), "");
    EXPECT_EQ(link.at("access_time"), "NULL");
    EXPECT_EQ(link.at("issue_code"), "skipped_symlink");
    EXPECT_EQ(link.at("issue_detail"), "skipped symlink");
    EXPECT_EQ(link.at("display_path"), "Docs/link.pdf");
    EXPECT_EQ(row_where(db_path, outside_exclude.string()).at("issue_code"), "exclude_file_failed");
}

TEST_F(RunStoreTest, LocalOutcomesMatchByStoredPath) {
    auto result = local_result();
    // Joining root with an absolute path yields that path alone, so this record is stored as
    // /elsewhere/far.mkv and its outcome must match by the full text.
    result.reviewable_files.push_back(local_record(root, "/elsewhere/far.mkv", 600));
    // Now two rows have the path b.iso, one reviewable and one issue. An outcome may change only
    // the reviewable one.
    result.issues.push_back({.path = root / "b.iso", .reason = "an issue with the same path", .code = "stat_failed"});
    const auto run_id = stored_run(result);
    FileReviewerRunStore store(db_path);
    FileActionBatchResult batch{.action_label = "Move", .records = {}, .report_path = {}};
    // Movies/a.mkv appears twice, first failed and then moved; the later record must win, for the
    // status and the note alike.
    batch.records = {
        {.source_path = root / "Movies/a.mkv", .destination_path = {}, .outcome = FileOutcome::copy_failed, .note = "first"},
        {.source_path = root / "Movies/a.mkv", .destination_path = {}, .outcome = FileOutcome::move_succeeded, .note = "Moved"},
        {.source_path = root / "b.iso", .destination_path = {}, .outcome = FileOutcome::delete_succeeded, .note = "Deleted"},
        {.source_path = "/elsewhere/far.mkv", .destination_path = {}, .outcome = FileOutcome::copy_succeeded, .note = "Copied"},
        {.source_path = "/elsewhere/Docs/c.pdf", .destination_path = {}, .outcome = FileOutcome::copy_succeeded, .note = "x"},
    };
    store.apply_action_result(run_id, batch);
    EXPECT_EQ(row_where(db_path, "Movies/a.mkv").at("action_status"), "move_succeeded");
    EXPECT_EQ(row_where(db_path, "Movies/a.mkv").at("action_note"), "Moved");
    EXPECT_EQ(row_where(db_path, "/elsewhere/far.mkv").at("action_status"), "copy_succeeded");
    // The last record ends in Docs/c.pdf but lies under /elsewhere. It keeps its full path and so
    // must not match the row stored relative to the root.
    EXPECT_EQ(row_where(db_path, "Docs/c.pdf").at("action_status"), "none");
    // Two rows share this path and row_where could return either, so the query counts those marked
    // deleted and expects exactly one.
    EXPECT_EQ(scalar(db_path, "SELECT COUNT(*) FROM file_reviewer_file WHERE path = 'b.iso' AND "
                              "action_status = 'delete_succeeded'"),
              1);
    EXPECT_EQ(scalar(db_path, "SELECT COUNT(*) FROM file_reviewer_file WHERE scan_status = 'issue' AND "
                              "action_status <> 'none'"),
              0);
}

TEST_F(RunStoreTest, CloudRunsMatchByItemId) {
    // For a cloud run the root is a display name, not a directory, so later checks must not depend
    // on any path existing on disk.
    const storage::StorageLocation cloud("dropbox", "root-id", "Photos");
    FileReviewerRunStore store(db_path);
    const auto run_id = store.start_run(FileReviewerScanConfig("Photos", {.root_location = cloud}));
    FileReviewerScanResult result;
    result.root = "Photos";
    for (const char* id : {"id1", "id2"}) {
        FileReviewFileRecord r;
        const std::string relative = std::string("Trip/") + id + ".jpg";
        r.paths = RecordPaths(relative, relative);
        // Differs from the stored path on purpose, so a swap of the path and display_path columns
        // would show.
        r.display_path = QStringLiteral("Trip/shown-") + id;
        r.size = 500;
        r.age_basis = "modified";
        r.category = "Image";
        r.location = cloud.with_relative_path(QString::fromStdString(relative), id);
        r.item_id = id;
        r.web_view_link = QStringLiteral("https://example.invalid/") + id;
        r.content_hash = "abc";
        result.reviewable_files.push_back(r);
    }
    // A cloud issue path keeps its text even when it begins like the display-name root.
    result.issues = {{.path = "Photos/Plan", .reason = "unsupported remote storage item skipped",
                      .code = "unsupported_remote_item"}};
    store.complete_run(run_id, result);
    EXPECT_EQ(row_where(db_path, "Photos/Plan").at("scan_status"), "issue");
    const auto stored = row_where(db_path, "Trip/id2.jpg");
    EXPECT_EQ(stored.at("provider"), "dropbox");
    EXPECT_EQ(stored.at("item_id"), "id2");
    EXPECT_EQ(stored.at("display_path"), "Trip/shown-id2");
    EXPECT_EQ(stored.at("web_view_link"), "https://example.invalid/id2");
    EXPECT_EQ(stored.at("content_hash"), "abc");
    EXPECT_EQ(scalar(db_path, "SELECT COUNT(*) FROM file_reviewer_run WHERE root_provider = 'dropbox'"), 1);

    FileActionBatchResult batch{.action_label = "Delete selected", .records = {}, .report_path = {}};
    // The first record has a useless path but the right item id, and must update id2. The second
    // names the stored path of id1 but carries no item id, and must be ignored: a path alone does
    // not identify a cloud file.
    batch.records = {{.source_path = "anything", .destination_path = {}, .outcome = FileOutcome::delete_succeeded,
                      .note = "Moved to remote Trash", .changed_since_scan = false, .source_item_id = "id2"},
                     {.source_path = "Trip/id1.jpg", .destination_path = {}, .outcome = FileOutcome::delete_failed, .note = "x"}};
    store.apply_action_result(run_id, batch);
    EXPECT_EQ(row_where(db_path, "Trip/id2.jpg").at("action_status"), "delete_succeeded");
    EXPECT_EQ(row_where(db_path, "Trip/id1.jpg").at("action_status"), "none");
}

TEST_F(RunStoreTest, OutcomesForAMissingRunChangeNothing) {
    const auto run_id = stored_run(local_result());
    FileActionBatchResult batch{.action_label = "Move", .records = {}, .report_path = {}};
    batch.records = {{.source_path = root / "b.iso", .destination_path = {}, .outcome = FileOutcome::move_succeeded, .note = "x"}};
    // No run has this id. The call must throw rather than pass silently, and the row of the
    // existing run must stay as it was, even though its path matches the batch.
    EXPECT_THROW(FileReviewerRunStore(db_path).apply_action_result(run_id + 1, batch), std::exception);
    EXPECT_EQ(row_where(db_path, "b.iso").at("action_status"), "none");
}

// An id names a run only as long as its rows live: where the database is made afresh the ids start over, and only
// the token tells the new run from the one a window or an action still names.
TEST_F(RunStoreTest, ARunIsNamedByATokenThatDoesNotRecur) {
    FileReviewerRunStore store(db_path);
    // begin_run returns the id together with a token, where start_run gives only the id.
    const FileReviewerRunRef first = store.begin_run(FileReviewerScanConfig(root));
    store.complete_run(first.id, local_result());
    EXPECT_TRUE(store.holds_run(first));
    // SQLite's -wal and -shm side files must go with the main file, or they could be taken as part
    // of the new database. Removing a file that is not there is no error, so it does not matter
    // which of them exist.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
    FileReviewerRunStore fresh(db_path);
    const FileReviewerRunRef second = fresh.begin_run(FileReviewerScanConfig(root));
    fresh.complete_run(second.id, local_result());
    // The equal id is the premise of the test: had the ids differed, the checks below would say
    // nothing about the token.
    ASSERT_EQ(second.id, first.id);
    EXPECT_NE(second.token, first.token);
    EXPECT_FALSE(fresh.holds_run(first));

    FileActionBatchResult batch{.action_label = "Move", .records = {}, .report_path = {}};
    batch.records = {{.source_path = root / "b.iso", .destination_path = {}, .outcome = FileOutcome::move_succeeded, .note = "x"}};
    // The id in first does exist in the new database, so only the token comparison can reject it.
    // It must do so before writing, since the row is still untouched afterwards. The same batch
    // then succeeds under second.
    EXPECT_THROW(fresh.apply_action_result(first, batch), FileReviewerRunReplaced);
    EXPECT_EQ(row_where(db_path, "b.iso").at("action_status"), "none");
    fresh.apply_action_result(second, batch);
    EXPECT_EQ(row_where(db_path, "b.iso").at("action_status"), "move_succeeded");
}

TEST_F(RunStoreTest, ConvertsTheSharedFileToIncrementalVacuumOnce) {
    fs::create_directories(db_path.parent_path());
    {
        Database db = Database::open(db_path);
        // Puts a table in the file before the store sees it. SQLite switches a populated database
        // from no auto-vacuum to incremental only by rebuilding it with VACUUM, so setting the
        // mode alone would not be enough. The row from another tool must survive that rebuild.
        db.exec("CREATE TABLE other_tool (value TEXT); INSERT INTO other_tool VALUES ('kept');");
    }
    ASSERT_EQ(scalar(db_path, "PRAGMA auto_vacuum"), 0);
    FileReviewerRunStore first(db_path);
    // SQLite reports the mode as a number: 0 is none, 2 is incremental.
    EXPECT_EQ(scalar(db_path, "PRAGMA auto_vacuum"), 2);
    EXPECT_EQ(scalar(db_path, "SELECT COUNT(*) FROM other_tool"), 1);
    FileReviewerRunStore again(db_path);
    EXPECT_EQ(scalar(db_path, "PRAGMA auto_vacuum"), 2);

    // A new run hands the pages of the old rows back.
    auto big = local_result();
    // Enough rows to fill many pages, so that deleting them would leave a visible free list if the
    // pages were not released.
    for (int i = 0; i < 3000; ++i) big.reviewable_files.push_back(local_record(root, "many/" + std::to_string(i), 1));
    const auto run_id = stored_run(big);
    (void)run_id;
    // Starting a run is enough to drop the old rows; it need not be completed. Incremental mode
    // frees nothing by itself, so the store has to ask for the pages to be released, and the free
    // list must then be empty.
    FileReviewerRunStore(db_path).start_run(FileReviewerScanConfig(root));
    EXPECT_EQ(scalar(db_path, "PRAGMA freelist_count"), 0);
}

TEST_F(RunStoreTest, OlderTablesGetTheLaterColumns) {
    fs::create_directories(db_path.parent_path());
    {
        Database db = Database::open(db_path);
        // Builds the tables without root_provider on the run and without provider, item_id,
        // web_view_link, display_path, content_hash, inode and change_time_ns on the file, with
        // one row in each. The inserted run gets id 1, which the file row refers to.
        db.exec(R"sql(
CREATE TABLE file_reviewer_run (id INTEGER PRIMARY KEY AUTOINCREMENT, root_path TEXT NOT NULL,
  min_size_bytes INTEGER NOT NULL, status TEXT NOT NULL, scanned_file_count INTEGER NOT NULL DEFAULT 0,
  scanned_bytes INTEGER NOT NULL DEFAULT 0, reviewable_file_count INTEGER NOT NULL DEFAULT 0,
  issue_count INTEGER NOT NULL DEFAULT 0);
CREATE TABLE file_reviewer_file (id INTEGER PRIMARY KEY AUTOINCREMENT, run_id INTEGER NOT NULL,
  path TEXT NOT NULL, relative_path TEXT NOT NULL, parent_path TEXT NOT NULL, size_bytes INTEGER NOT NULL,
  modified_time REAL NOT NULL, access_time REAL, age_timestamp REAL NOT NULL, age_basis TEXT NOT NULL,
  category TEXT NOT NULL, scan_status TEXT NOT NULL, issue_code TEXT, issue_detail TEXT,
  action_status TEXT NOT NULL DEFAULT 'none', action_note TEXT NOT NULL DEFAULT '');
INSERT INTO file_reviewer_run (root_path, min_size_bytes, status) VALUES ('/old', 5, 'completed');
INSERT INTO file_reviewer_file (run_id, path, relative_path, parent_path, size_bytes, modified_time,
  age_timestamp, age_basis, category, scan_status) VALUES (1, 'old.bin', '', '', 9, 0, 0, 'modified', 'BIN files',
  'reviewable');
)sql");
    }
    // Opening the store is what upgrades the tables. No run is started here, as that would delete
    // the old row under test.
    FileReviewerRunStore store(db_path);
    const auto old_row = row_where(db_path, "old.bin");
    EXPECT_EQ(old_row.at("provider"), "local");
    EXPECT_EQ(old_row.at("item_id"), "NULL");
    EXPECT_EQ(old_row.at("web_view_link"), "NULL");
    EXPECT_EQ(old_row.at("display_path"), "");
    EXPECT_EQ(old_row.at("content_hash"), "NULL");
    EXPECT_EQ(old_row.at("inode"), "NULL");
    EXPECT_EQ(old_row.at("change_time_ns"), "NULL");
    EXPECT_EQ(scalar(db_path, "SELECT COUNT(*) FROM file_reviewer_run WHERE root_provider = 'local'"), 1);
    FileActionBatchResult batch{.action_label = "Copy only", .records = {}, .report_path = {}};
    batch.records = {{.source_path = "/old/old.bin", .destination_path = {}, .outcome = FileOutcome::copy_succeeded, .note = "Copied"}};
    // Only the id is passed, so the root must come from the stored run: /old/old.bin less /old
    // gives old.bin, which matches. The defaulted provider value local is what puts this old run
    // under path matching.
    store.apply_action_result(1, batch);
    EXPECT_EQ(row_where(db_path, "old.bin").at("action_status"), "copy_succeeded");
}

// The rule works on text alone; none of these paths needs to exist. A root with or without a
// trailing slash gives the same result, and a path outside the root comes back unchanged.
TEST(StoredPathTest, TextualRule) {
    EXPECT_EQ(stored_path_text("/r/Movies/a.mkv", "/r"), "Movies/a.mkv");
    EXPECT_EQ(stored_path_text("/r/Movies/a.mkv", "/r/"), "Movies/a.mkv");
    // The root must end at a separator. /rx/a.mkv begins with the characters /r, but rx is another
    // directory, and a bare prefix test would cut it to a wrong name.
    EXPECT_EQ(stored_path_text("/rx/a.mkv", "/r"), "/rx/a.mkv");
    EXPECT_EQ(stored_path_text("/other/x.txt", "/r"), "/other/x.txt");
    EXPECT_EQ(stored_path_text("Docs/a", "Photos"), "Docs/a");
}
