/*
 * Drives DuplicateFinderRunStore through its public calls, then opens the same SQLite file on a
 * separate connection and checks the stored rows with plain SQL. A run goes through start_run,
 * which returns the id, and then complete_run or one of the mark calls with that id. The schema
 * tests work the other way round: they write an older database file first, then let ensure_schema
 * bring it up to date. GoogleTest builds a new fixture per test, so no rows pass from one test to
 * another. The last test needs no database and checks how reason texts map to codes.
 */
#include "duplicate_finder/engine/duplicate_finder_run_store.h"

#include "base/sqlite.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace quillmere::duplicate_finder;
using quillmere::base::Database;
using quillmere::testing::TempDir;

namespace {

// Returns -1 when the query yields no row. A COUNT query always yields one, so an empty table
// reads as 0 and stays distinct from -1.
std::int64_t scalar(Database& db, const char* sql) {
    auto stmt = db.prepare(sql);
    return stmt.step() ? stmt.column_int64(0) : -1;
}

// Turns each value into text so that one comparison covers integers, reals and strings: a REAL 9
// reads "9.0" and an INTEGER 9 reads "9". SQL NULL becomes the word NULL, which a stored string
// with that same text would match too. Row order counts in the comparison, so queries that can
// return several rows need an ORDER BY.
std::vector<std::vector<QString>> rows(Database& db, const char* sql) {
    auto stmt = db.prepare(sql);
    std::vector<std::vector<QString>> out;
    while (stmt.step()) {
        std::vector<QString> row;
        for (int i = 0; i < stmt.column_count(); ++i) row.push_back(stmt.is_null(i) ? QStringLiteral("NULL") : stmt.column_qstring(i));
        out.push_back(row);
    }
    return out;
}

// With a constant clock, started_at and completed_at are equal and can be compared as exact
// strings. The store writes the UTC offset as +00:00, not as Z.
quillmere::base::UtcTime fixed_time() {
    return quillmere::base::from_epoch_seconds(1738314307.0);  // 2025-01-31T09:05:07Z
}

// Members initialize in declaration order: dir must precede db_path, and db_path must precede
// store. Destruction runs in reverse, so the store goes away before the directory that holds its
// database. The "state" subdirectory is not created here.
class RunStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path db_path = dir.path() / "state" / "app_state.sqlite";
    DuplicateFinderRunStore store{db_path, {.clock = fixed_time}};
    fs::path root = "/data/photos";

    // Builds an absolute path under root, while the expected rows hold "z1" or "a2": the store
    // strips the root from local paths. No file is created on disk; the record alone is the input.
    DuplicateFileRecord local(const char* name, double mtime, std::int64_t size = 10) {
        return {.path = root / name, .size = size, .modified_time = mtime};
    }
};

// Dropping one copy of each pair frees 10 bytes in g1, g2 and g3 and 30 in g4, so g4 comes first
// although it is listed last and has the oldest files. Where both times match, as in big1/big2 and
// a1/a2, the second file is the one to keep. Here the second is both later in the list and greater
// by name, so this data does not tell those two rules apart.
TEST_F(RunStoreTest, StoresGroupsInOrderWithTheNewestAsKeep) {
    const DuplicateScanConfig config(root);
    const auto run_id = store.start_run(config);
    DuplicateScanResult result{.root = root, .hash_algorithm = "sha256", .scanned_files = 9, .hashed_files = 7};
    // Equal reclaimable bytes: the group with the newer file first; equal times too: the first path first.
    result.duplicate_groups = {
        {.digest = "g1", .size = 10, .files = {local("z1", 5), local("z2", 6)}},
        {.digest = "g2", .size = 10, .files = {local("y1", 9), local("y2", 1)}},
        {.digest = "g3", .size = 10, .files = {local("a1", 6), local("a2", 6)}},
        {.digest = "g4", .size = 30, .files = {local("big1", 1), local("big2", 1)}},
    };
    // The first entry names z1, which is also a member of g1. The second lies outside root and
    // keeps its absolute path, while the third is stored as "sub/s".
    result.unprocessed_files = {{.path = root / "z1", .reason = "hash matched but cmp differs"},
                                {.path = "/elsewhere/ex.txt", .reason = "exclude file failed: gone"},
                                {.path = root / "sub/s", .reason = "stat failed: boom"}};
    result.skipped_symlinks = {{.path = root / "link", .reason = "skipped symlink"}};
    store.complete_run(run_id, result);

    auto db = Database::open(db_path);
    // The unprocessed count is 3 because it follows the result's list, z1 included, even though z1
    // gets no unprocessed row of its own.
    EXPECT_EQ(rows(db, "SELECT status, started_at, completed_at, root_path, root_provider, scanned_file_count, hashed_file_count, "
                       "duplicate_group_count, unprocessed_count, skipped_symlink_count FROM duplicate_finder_run"),
              (std::vector<std::vector<QString>>{{"completed", "2025-01-31T09:05:07+00:00", "2025-01-31T09:05:07+00:00",
                                                  "/data/photos", "local", "9", "7", "4", "3", "1"}}));
    // Group ids rise in stored order: big, then y (newest 9), then a and z (both 6) by first path.
    EXPECT_EQ(rows(db, "SELECT f.path FROM duplicate_finder_group g JOIN duplicate_finder_file f "
                       "ON f.id = g.recommended_keep_file_id ORDER BY g.id"),
              (std::vector<std::vector<QString>>{{"big2"}, {"y1"}, {"a2"}, {"z2"}}));
    // On completion both keep columns point to the same file in each of the four groups.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM duplicate_finder_group WHERE scan_recommended_keep_file_id = recommended_keep_file_id"), 4);
    // MIN(id) + 1 picks the second stored group, the y pair, and relies on the groups of one run
    // having consecutive ids. Despite its name, sort_modified_desc holds the modification time
    // itself, not a rank.
    EXPECT_EQ(rows(db, "SELECT f.path, gf.sort_modified_desc, gf.is_scan_recommended_keep, gf.is_recommended_keep "
                       "FROM duplicate_finder_group_file gf JOIN duplicate_finder_file f ON f.id = gf.file_id "
                       "WHERE gf.group_id = (SELECT MIN(id) + 1 FROM duplicate_finder_group) ORDER BY gf.id"),
              (std::vector<std::vector<QString>>{{"y1", "9.0", "1", "1"}, {"y2", "1.0", "0", "0"}}));
    // z1 is absent here because its duplicate status wins. The full reason text is kept beside the
    // short code, and entries that carry no size are stored with 0.
    EXPECT_EQ(rows(db, "SELECT path, scan_status, reason_code, reason_detail, size_bytes FROM duplicate_finder_file "
                       "WHERE scan_status != 'duplicate' ORDER BY id"),
              (std::vector<std::vector<QString>>{
                  {"/elsewhere/ex.txt", "unprocessed", "unprocessed", "exclude file failed: gone", "0"},
                  {"sub/s", "unprocessed", "stat_failed", "stat failed: boom", "0"},
                  {"link", "skipped_symlink", "skipped_symlink", "skipped symlink", "0"}}));
    // One row for z1, though the result mentions it twice: once in g1 and once as unprocessed.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM duplicate_finder_file WHERE path = 'z1'"), 1);
}

// Both files share the path "Photos/a.jpg" and differ by item id. The path key is the id, A or B,
// so the two rows do not collide and each keeps its own link and display path.
TEST_F(RunStoreTest, CloudRowsKeepTheirIdentityAndPaths) {
    const quillmere::storage::StorageLocation drive("google_drive", "root-id", "Photos");
    const DuplicateScanConfig config("Photos", {.root_location = drive});
    const auto run_id = store.start_run(config);
    auto cloud = [&](const char* path, const char* id, double mtime) {
        return DuplicateFileRecord{
            .path = path, .size = 5, .modified_time = mtime,
            .cloud = CloudFileDetails{.display_path = QString::fromUtf8(path) + " [id " + id + "]",
                                      .location = drive.with_relative_path(QString::fromUtf8(path), QString::fromUtf8(id)),
                                      .item_id = QString::fromUtf8(id),
                                      .web_view_link = QStringLiteral("https://x/") + id}};
    };
    DuplicateScanResult result{.root = "Photos", .hash_algorithm = "sha256"};
    // A folder that shares the root's display name stays part of the stored path.
    result.duplicate_groups = {{.digest = "d", .size = 5, .files = {cloud("Photos/a.jpg", "A", 2), cloud("Photos/a.jpg", "B", 1)}}};
    // This entry has no cloud details, unlike the records made by the lambda above.
    result.skipped_symlinks = {{.path = "Docs/Plan", .reason = "unsupported remote storage item skipped", .display_path = "Docs/Plan"}};
    store.complete_run(run_id, result);

    auto db = Database::open(db_path);
    EXPECT_EQ(rows(db, "SELECT path_key, path, display_path, provider, item_id, web_view_link FROM duplicate_finder_file "
                       "WHERE scan_status = 'duplicate' ORDER BY id"),
              (std::vector<std::vector<QString>>{
                  {"A", "Photos/a.jpg", "Photos/a.jpg [id A]", "google_drive", "A", "https://x/A"},
                  {"B", "Photos/a.jpg", "Photos/a.jpg [id B]", "google_drive", "B", "https://x/B"}}));
    // Without cloud details the row falls back to provider "local", even under a Google Drive
    // root. The code comes from the list the entry sits in: classify_reason alone would give
    // "unprocessed" for this same text.
    EXPECT_EQ(rows(db, "SELECT reason_code, provider FROM duplicate_finder_file WHERE scan_status = 'skipped_symlink'"),
              (std::vector<std::vector<QString>>{{"skipped_symlink", "local"}}));
    EXPECT_EQ(rows(db, "SELECT root_provider, hash_algorithm FROM duplicate_finder_run"),
              (std::vector<std::vector<QString>>{{"google_drive", "sha256"}}));
}

// The result names dropbox_content_hash, yet the run row must read sha256. Copying the algorithm
// from the result on completion would break this.
TEST_F(RunStoreTest, DropboxRunsStoreTheConfiguredDigestName) {
    const quillmere::storage::StorageLocation box("dropbox", "root", "Box");
    const auto run_id = store.start_run(DuplicateScanConfig("Box", {.root_location = box}));
    store.complete_run(run_id, {.root = "Box", .hash_algorithm = "dropbox_content_hash"});
    auto db = Database::open(db_path);
    EXPECT_EQ(rows(db, "SELECT hash_algorithm FROM duplicate_finder_run"), (std::vector<std::vector<QString>>{{"sha256"}}));
}

// The first run fills the file, group and link tables, so the zero counts below show that
// start_run clears those as well as the run rows.
TEST_F(RunStoreTest, StartingARunRemovesEveryEarlierRow) {
    const DuplicateScanConfig config(root);
    const auto first = store.start_run(config);
    store.complete_run(first, {.root = root, .hash_algorithm = "sha256",
                               .duplicate_groups = {{.digest = "d", .size = 10, .files = {local("a", 1), local("b", 2)}}}});
    const auto failed = store.start_run(config);
    store.mark_run_failed(failed);
    store.mark_run_canceled(999);  // unknown ids change nothing
    const auto second = store.start_run(config);
    auto db = Database::open(db_path);
    // The query has no WHERE clause, so a single result row proves that the completed and the
    // failed run are both gone.
    EXPECT_EQ(rows(db, "SELECT id, status FROM duplicate_finder_run"),
              (std::vector<std::vector<QString>>{{QString::number(second), "running"}}));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM duplicate_finder_file"), 0);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM duplicate_finder_group"), 0);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM duplicate_finder_group_file"), 0);
    // Canceling also fills completed_at. The connection opened before this call must see the
    // change.
    store.mark_run_canceled(second);
    EXPECT_EQ(rows(db, "SELECT status, completed_at FROM duplicate_finder_run"),
              (std::vector<std::vector<QString>>{{"canceled", "2025-01-31T09:05:07+00:00"}}));
}

// complete_run is all or nothing: the error undoes any file row already inserted. The run row
// survives because start_run had stored it beforehand, and its status stays "running" until a
// later call changes it.
TEST_F(RunStoreTest, AFailedStoreKeepsNothingAndLeavesTheRunRunning) {
    const auto run_id = store.start_run(DuplicateScanConfig(root));
    // Two different identities with one path key break the unique constraint.
    const quillmere::storage::StorageLocation box("dropbox", "root", "Box");
    DuplicateScanResult result{.root = root, .hash_algorithm = "sha256"};
    // The records have the same path and location and differ in item_id alone, so they count as
    // two files but yield one key.
    result.duplicate_groups = {{.digest = "d", .size = 1,
                                .files = {{.path = "x", .cloud = CloudFileDetails{.location = box, .item_id = QStringLiteral("1")}},
                                          {.path = "x", .cloud = CloudFileDetails{.location = box, .item_id = QStringLiteral("2")}}}}};
    EXPECT_THROW(store.complete_run(run_id, result), quillmere::base::SqliteError);
    auto db = Database::open(db_path);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM duplicate_finder_file"), 0);
    EXPECT_EQ(rows(db, "SELECT status FROM duplicate_finder_run"), (std::vector<std::vector<QString>>{{"running"}}));
}

// A file table lacking path_key is dropped with its rows and built anew, unlike the next test,
// where the column exists and rows survive. Tables of other tools in the same database must stay
// untouched.
TEST_F(RunStoreTest, OldTablesWithoutPathKeyAreReplacedAndOtherToolsKeepTheirs) {
    // SQLite creates a missing database file but not a missing directory, and this test opens the
    // file before the store does.
    fs::create_directories(db_path.parent_path());
    {
        auto db = Database::open(db_path);
        // Plain CREATE TABLE works here because constructing the store has not created its tables
        // yet.
        db.exec("CREATE TABLE duplicate_finder_run (id INTEGER PRIMARY KEY, root_path TEXT)");
        db.exec("CREATE TABLE duplicate_finder_file (id INTEGER PRIMARY KEY, run_id INTEGER, path TEXT)");
        db.exec("INSERT INTO duplicate_finder_file (run_id, path) VALUES (1, 'old')");
        db.exec("CREATE TABLE file_reviewer_run (id INTEGER PRIMARY KEY, note TEXT)");
        db.exec("INSERT INTO file_reviewer_run (note) VALUES ('keep me')");
    }
    store.ensure_schema();
    auto db = Database::open(db_path);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM duplicate_finder_file"), 0);
    const auto columns = db.column_names("duplicate_finder_file");
    EXPECT_NE(std::find(columns.begin(), columns.end(), "path_key"), columns.end());
    EXPECT_EQ(rows(db, "SELECT note FROM file_reviewer_run"), (std::vector<std::vector<QString>>{{"keep me"}}));
    // Indexes that SQLite makes itself for unique constraints are named sqlite_autoindex_..., so
    // the pattern counts just the named ones.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_duplicate_finder_%'"), 4);
}

// Here path_key is present, so the tables are extended in place. The old run row has to receive a
// value for the new root_provider column, and that value is "local".
TEST_F(RunStoreTest, MissingLaterColumnsAreAddedWithoutLosingRows) {
    fs::create_directories(db_path.parent_path());
    {
        auto db = Database::open(db_path);
        db.exec("CREATE TABLE duplicate_finder_run (id INTEGER PRIMARY KEY, root_path TEXT NOT NULL, hash_algorithm TEXT NOT NULL,"
                " status TEXT NOT NULL, started_at TEXT NOT NULL, completed_at TEXT)");
        db.exec("CREATE TABLE duplicate_finder_file (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL, path_key TEXT NOT NULL,"
                " path TEXT NOT NULL, display_path TEXT NOT NULL DEFAULT '', size_bytes INTEGER NOT NULL,"
                " modified_time REAL NOT NULL, scan_status TEXT NOT NULL, reason_code TEXT, reason_detail TEXT)");
        db.exec("INSERT INTO duplicate_finder_run (root_path, hash_algorithm, status, started_at) VALUES ('/r', 'sha256', 'completed', 't')");
    }
    store.ensure_schema();
    auto db = Database::open(db_path);
    EXPECT_EQ(rows(db, "SELECT root_path, root_provider FROM duplicate_finder_run"), (std::vector<std::vector<QString>>{{"/r", "local"}}));
    for (const char* column : {"provider", "item_id", "web_view_link"}) {
        const auto columns = db.column_names("duplicate_finder_file");
        EXPECT_NE(std::find(columns.begin(), columns.end(), column), columns.end()) << column;
    }
}

TEST_F(RunStoreTest, AutoVacuumIsSwitchedOnceAndFreePagesAreReclaimedAtStart) {
    fs::create_directories(db_path.parent_path());
    // Writes 200 rows of 2000 digits, about 400 kB, and deletes them. The emptied pages go to
    // SQLite's free list instead of shrinking the file. IF NOT EXISTS is needed because the lambda
    // runs twice.
    auto fill_and_free = [&] {
        auto db = Database::open(db_path);
        db.exec("CREATE TABLE IF NOT EXISTS other_tool (blob TEXT)");
        db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                "INSERT INTO other_tool SELECT printf('%.2000d', i) FROM n");
        db.exec("DELETE FROM other_tool");
    };
    fill_and_free();
    {
        auto db = Database::open(db_path);
        // Mode 0 is none and 2 is incremental. On a database that already has tables, leaving mode
        // 0 takes effect only through a full VACUUM, which also empties the free list.
        EXPECT_EQ(scalar(db, "PRAGMA auto_vacuum"), 0);
        EXPECT_GT(scalar(db, "PRAGMA freelist_count"), 0);
    }
    store.ensure_schema();
    {
        auto db = Database::open(db_path);
        EXPECT_EQ(scalar(db, "PRAGMA auto_vacuum"), 2);
        EXPECT_EQ(scalar(db, "PRAGMA freelist_count"), 0);  // the full vacuum ran
    }
    // In incremental mode freed pages stay on the list until something asks for them back, so this
    // leaves a count above 0 again. A repeated full vacuum in ensure_schema would bring it to 0
    // and fail the next check.
    fill_and_free();
    store.ensure_schema();
    {
        auto db = Database::open(db_path);
        EXPECT_GT(scalar(db, "PRAGMA freelist_count"), 0);  // no second vacuum
    }
    // Starting a run is the step that gives the free pages back, so the count drops to 0 without
    // another ensure_schema call.
    store.start_run(DuplicateScanConfig(root));
    auto db = Database::open(db_path);
    EXPECT_EQ(scalar(db, "PRAGMA freelist_count"), 0);
}

// The order of the checks matters when a text fits several. "hash failed: missing" stays
// hash_failed, while "compare failed: item missing" becomes path_disappeared. Matching is
// case-sensitive: "compare failed: Missing" matches nothing and falls back to unprocessed, which
// also shows that the words "compare failed" do not give compare_failed by themselves.
TEST(ReasonCodes, AreClassifiedInOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"skipped symlink", "skipped_symlink"},
        {"stat failed: x", "stat_failed"},
        {"list failed: Permission denied", "list_failed"},
        {"hash failed: missing", "hash_failed"},
        {"cmp failed: y", "compare_failed"},
        {"hash matched but cmp differs", "compare_failed"},
        {"compare failed: item missing", "path_disappeared"},
        {"compare download failed: missing Dropbox item ID", "path_disappeared"},
        {"file disappeared", "path_disappeared"},
        {"compare failed: Missing", "unprocessed"},
        {"unsupported remote storage item skipped", "unprocessed"},
    };
    for (const auto& [reason, code] : cases) EXPECT_EQ(classify_reason(reason), code) << reason;
}

} // namespace
