// Connection, stored path rule and schema of the file reviewer run store.
#include "file_reviewer/engine/run_store.h"

#include "base/paths.h"
#include "file_reviewer/engine/service_common.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quillmere::file_reviewer {

namespace fs = std::filesystem;

namespace {

// Run at each construction of the store, hence IF NOT EXISTS. A table that already exists is left
// as it is, so a new column has to be added both here and in ADDED_COLUMNS. The index lists one
// run's rows of one scan status by falling size, then by path.
constexpr const char* CREATE_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS file_reviewer_run (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    root_path TEXT NOT NULL,
    root_provider TEXT NOT NULL DEFAULT 'local',
    min_size_bytes INTEGER NOT NULL,
    status TEXT NOT NULL,
    scanned_file_count INTEGER NOT NULL DEFAULT 0,
    scanned_bytes INTEGER NOT NULL DEFAULT 0,
    reviewable_file_count INTEGER NOT NULL DEFAULT 0,
    issue_count INTEGER NOT NULL DEFAULT 0,
    run_token TEXT
);
CREATE TABLE IF NOT EXISTS file_reviewer_file (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id INTEGER NOT NULL,
    path TEXT NOT NULL,
    relative_path TEXT NOT NULL,
    display_path TEXT NOT NULL DEFAULT '',
    parent_path TEXT NOT NULL,
    provider TEXT NOT NULL DEFAULT 'local',
    item_id TEXT,
    web_view_link TEXT,
    size_bytes INTEGER NOT NULL,
    modified_time REAL NOT NULL,
    access_time REAL,
    age_timestamp REAL NOT NULL,
    age_basis TEXT NOT NULL,
    category TEXT NOT NULL,
    scan_status TEXT NOT NULL,
    issue_code TEXT,
    issue_detail TEXT,
    action_status TEXT NOT NULL DEFAULT 'none',
    action_note TEXT NOT NULL DEFAULT '',
    content_hash TEXT,
    inode INTEGER,
    change_time_ns INTEGER,
    FOREIGN KEY(run_id) REFERENCES file_reviewer_run(id)
);
CREATE INDEX IF NOT EXISTS idx_file_reviewer_file_run_status
    ON file_reviewer_file (run_id, scan_status, size_bytes DESC, path ASC);
)sql";

// Columns that tables of older versions lack, in the order they are added.
constexpr base::AddedColumn ADDED_COLUMNS[] = {
    {"file_reviewer_run", "root_provider",
     "ALTER TABLE file_reviewer_run ADD COLUMN root_provider TEXT NOT NULL DEFAULT 'local'"},
    {"file_reviewer_file", "provider", "ALTER TABLE file_reviewer_file ADD COLUMN provider TEXT NOT NULL DEFAULT 'local'"},
    {"file_reviewer_file", "item_id", "ALTER TABLE file_reviewer_file ADD COLUMN item_id TEXT"},
    {"file_reviewer_file", "web_view_link", "ALTER TABLE file_reviewer_file ADD COLUMN web_view_link TEXT"},
    {"file_reviewer_file", "display_path",
     "ALTER TABLE file_reviewer_file ADD COLUMN display_path TEXT NOT NULL DEFAULT ''"},
    {"file_reviewer_file", "content_hash", "ALTER TABLE file_reviewer_file ADD COLUMN content_hash TEXT"},
    {"file_reviewer_run", "run_token", "ALTER TABLE file_reviewer_run ADD COLUMN run_token TEXT"},
    {"file_reviewer_file", "inode", "ALTER TABLE file_reviewer_file ADD COLUMN inode INTEGER"},
    {"file_reviewer_file", "change_time_ns", "ALTER TABLE file_reviewer_file ADD COLUMN change_time_ns INTEGER"},
};

} // namespace

// Works on the text alone and doesn't touch the disk, so links are not resolved. With root /data,
// /data/a/b.txt gives "a/b.txt", /data gives "." and /other/c keeps its full text.
QString stored_path_text(const fs::path& path, const fs::path& root) {
    if (root.empty() || !base::is_within(path, root)) return base::posix_qstring(path);
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        // A root with a trailing slash ends in an empty component that the path has no match for.
        // "/data/" yields "/", "data" and "", so p moves on by two, not three.
        if (!r->empty()) ++p;
    }
    fs::path rest;
    for (; p != path.end(); ++p) {
        // Drops the empty component of a trailing slash, so /data/a/ and /data/a are stored alike.
        if (!p->empty()) rest /= *p;
    }
    return rest.empty() ? QStringLiteral(".") : base::posix_qstring(rest);
}

// The folder must exist before the database file can be created in it; a bare file name has no
// parent and needs none. Errors from either step leave the constructor.
FileReviewerRunStore::FileReviewerRunStore(fs::path database_path) : database_path_(std::move(database_path)) {
    if (database_path_.has_parent_path()) fs::create_directories(database_path_.parent_path());
    prepare_schema();
}

// A new connection for each caller, closed when the caller's local variable goes out of scope.
base::Database FileReviewerRunStore::connect() const { return base::Database::open(database_path_); }

void FileReviewerRunStore::prepare_schema() {
    base::Database db = connect();
    {
        // Tables are created before columns are added, so a fresh database already has them and an
        // old one gains the missing ones. The block ends the transaction before the auto-vacuum
        // mode is set up below.
        base::Transaction tx(db, base::Transaction::Mode::Immediate);
        db.exec(CREATE_SCHEMA);
        base::add_missing_columns(db, ADDED_COLUMNS);
        tx.commit();
    }
    // Incremental mode lets start_run hand freed pages back.
    base::ensure_incremental_auto_vacuum(db);
}

} // namespace quillmere::file_reviewer
