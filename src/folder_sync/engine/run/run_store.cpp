/*
 * Keeps folder sync runs, preview listings and unresolved paths in three SQLite tables. A preview
 * run empties the tables, gets a row id and a random token, and later has its listing and its
 * completed status stored in one transaction. A sync run's row records the id and token of the
 * preview behind it, and the functions that read a preview listing first check that the id still
 * carries that token. begin_preview_run and start_sync_run set up the schema themselves; the other
 * operations expect the tables to exist.
 */
#include "folder_sync/engine/run/run_store.h"

#include "base/paths.h"
#include "base/sqlite.h"
#include "base/time_format.h"

#include <QHash>
#include <QUuid>

#include <string>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

// Each statement does nothing when its object exists, so an existing table keeps its old columns:
// a new column belongs both here and in ADDED_COLUMNS. The ids lack AUTOINCREMENT, so SQLite
// starts at 1 again in an emptied table. No foreign keys tie entries to runs, so deleting a run
// row leaves its entries behind.
constexpr const char* SCHEMA_SQL = R"sql(
CREATE TABLE IF NOT EXISTS folder_sync_run (
    id INTEGER PRIMARY KEY,
    run_kind TEXT NOT NULL,
    status TEXT NOT NULL,
    source_path TEXT NOT NULL,
    target_path TEXT NOT NULL,
    output_dir TEXT NOT NULL,
    sync_backend TEXT NOT NULL,
    rsync_bin TEXT NOT NULL,
    batch_size INTEGER NOT NULL,
    max_retries INTEGER NOT NULL,
    retry_batch_sizes TEXT NOT NULL,
    default_excludes INTEGER NOT NULL,
    exclude_patterns_text TEXT NOT NULL DEFAULT '',
    exclude_files_text TEXT NOT NULL DEFAULT '',
    delete_extra_target_files INTEGER NOT NULL,
    authorized_preview_run_id INTEGER,
    total_source_files INTEGER NOT NULL DEFAULT 0,
    total_target_files INTEGER NOT NULL DEFAULT 0,
    source_only_count INTEGER NOT NULL DEFAULT 0,
    changed_count INTEGER NOT NULL DEFAULT 0,
    target_only_count INTEGER NOT NULL DEFAULT 0,
    unchanged_count INTEGER NOT NULL DEFAULT 0,
    failure_count INTEGER NOT NULL DEFAULT 0,
    log_file_path TEXT NOT NULL DEFAULT '',
    diff_report_path TEXT NOT NULL DEFAULT '',
    failed_list_path TEXT NOT NULL DEFAULT '',
    error_code TEXT NOT NULL DEFAULT '',
    error_stage TEXT NOT NULL DEFAULT '',
    safe_message TEXT NOT NULL DEFAULT '',
    started_at TEXT NOT NULL,
    completed_at TEXT,
    run_token TEXT NOT NULL DEFAULT '',
    authorized_preview_token TEXT NOT NULL DEFAULT '',
    target_place TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS folder_sync_preview_entry (
    id INTEGER PRIMARY KEY,
    run_id INTEGER NOT NULL,
    category TEXT NOT NULL,
    path TEXT NOT NULL,
    item_id TEXT NOT NULL DEFAULT '',
    web_view_link TEXT NOT NULL DEFAULT '',
    sort_group INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS folder_sync_sync_failure_entry (
    id INTEGER PRIMARY KEY,
    run_id INTEGER NOT NULL,
    path TEXT NOT NULL,
    reason TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_folder_sync_run_kind_status
    ON folder_sync_run (run_kind, status, id DESC);
CREATE INDEX IF NOT EXISTS idx_folder_sync_preview_entry_run_category_path
    ON folder_sync_preview_entry (run_id, category, path);
CREATE UNIQUE INDEX IF NOT EXISTS idx_folder_sync_sync_failure_entry_run_path
    ON folder_sync_sync_failure_entry (run_id, path);
)sql";

// Columns that later versions added.
constexpr base::AddedColumn ADDED_COLUMNS[] = {
    {"folder_sync_run", "authorized_preview_run_id",
     "ALTER TABLE folder_sync_run ADD COLUMN authorized_preview_run_id INTEGER"},
    {"folder_sync_preview_entry", "item_id",
     "ALTER TABLE folder_sync_preview_entry ADD COLUMN item_id TEXT NOT NULL DEFAULT ''"},
    {"folder_sync_preview_entry", "web_view_link",
     "ALTER TABLE folder_sync_preview_entry ADD COLUMN web_view_link TEXT NOT NULL DEFAULT ''"},
    {"folder_sync_run", "run_token", "ALTER TABLE folder_sync_run ADD COLUMN run_token TEXT NOT NULL DEFAULT ''"},
    {"folder_sync_run", "authorized_preview_token",
     "ALTER TABLE folder_sync_run ADD COLUMN authorized_preview_token TEXT NOT NULL DEFAULT ''"},
    {"folder_sync_run", "target_place", "ALTER TABLE folder_sync_run ADD COLUMN target_place TEXT NOT NULL DEFAULT ''"},
    {"folder_sync_sync_failure_entry", "reason",
     "ALTER TABLE folder_sync_sync_failure_entry ADD COLUMN reason TEXT NOT NULL DEFAULT ''"},
};

// Waits up to 30 seconds for a lock held by another connection. The functions that check or read a
// preview open the file with creation off instead.
base::Database connect(const fs::path& db_path) {
    return base::Database::open(db_path, {.busy_timeout_ms = 30000, .create_parent_folders = true});
}

QString now_text() { return base::format_utc_iso(base::utc_now(), base::ZoneSuffix::PlusZero, base::Fraction::WholeSeconds); }

// Each path once, in POSIX form, first occurrence first.
void insert_failure_paths(base::Database& db, std::int64_t run_id, const RelativePaths& paths) {
    // The reason is left out and stays '' until record_sync_failure_reasons fills it. OR IGNORE
    // relies on the unique index over run_id and path, and keeps the row and reason that an
    // earlier append stored.
    auto insert = db.prepare("INSERT OR IGNORE INTO folder_sync_sync_failure_entry (run_id, path) VALUES (?, ?)");
    for (const auto& path : unique_paths(paths)) {
        insert.bind_all(run_id, posix_text(path));
        insert.run();
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        insert.reset();
    }
}

QString new_token() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Writes the row as running and returns its id. A preview passes no authorized preview, so its
// reference columns hold a null id and an empty token.
std::int64_t insert_run(base::Database& db, const SyncConfig& config, const char* kind, const QString& token,
                        const std::optional<FolderSyncRunRef>& authorized_preview) {
    auto stmt = db.prepare(
        "INSERT INTO folder_sync_run (run_kind, status, source_path, target_path, output_dir, sync_backend, "
        "rsync_bin, batch_size, max_retries, retry_batch_sizes, default_excludes, exclude_patterns_text, "
        "exclude_files_text, delete_extra_target_files, authorized_preview_run_id, started_at, run_token, "
        "authorized_preview_token) "
        "VALUES (?, 'running', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?, ?, ?)");
    // The values follow the column list but skip status and exclude_files_text, which are literals
    // in the SQL: 18 columns, 16 bound values. The patterns are joined with newlines because
    // require_preview later compares that same text.
    stmt.bind_all(kind, config.source_reference(), config.target_reference(), base::to_qstring(config.output_dir()),
                  config.sync_backend(), config.rsync_bin(), config.batch_size(), config.max_retries(),
                  join_sizes(config.retry_batch_sizes()), config.default_excludes(),
                  config.exclude_patterns().join(QLatin1Char('\n')), config.delete_extra_target_files(),
                  authorized_preview ? std::optional<std::int64_t>(authorized_preview->id) : std::nullopt, now_text(),
                  token, authorized_preview ? authorized_preview->token : QString());
    stmt.run();
    return db.last_insert_rowid();
}

// Whether the run under the reference's id is that very preview, completed. An empty token names no run.
bool holds_preview(base::Database& db, const FolderSyncRunRef& preview) {
    // Run rows from before the token column hold its default ''. Without this test an empty token
    // would match such a row.
    if (preview.token.isEmpty()) return false;
    auto stmt = db.prepare("SELECT run_token FROM folder_sync_run WHERE id = ? AND run_kind = 'preview' AND status = 'completed'");
    stmt.bind(1, preview.id);
    // No row means that the id is gone or belongs to a sync run or an uncompleted preview. A row
    // with another token is a later preview under a reused id, such as a second preview that got
    // id 1 again.
    return stmt.step() && stmt.column_qstring(0) == preview.token;
}

void require_held_preview(base::Database& db, const FolderSyncRunRef& preview) {
    if (!holds_preview(db, preview)) throw preview_replaced_error();
}

} // namespace

// Not retryable: a replaced run's row and token are deleted, so the same reference cannot match
// again. require_preview also throws it when folders or filters differ.
SyncError preview_replaced_error(const QString& backend) {
    return SyncError(
        QStringLiteral("The preview this sync was confirmed from is no longer the stored one: another preview "
                       "replaced it."),
        SyncFailureDetails{
            .error_code = QStringLiteral("sync_preview_replaced"),
            .error_stage = QStringLiteral("validation"),
            .backend = backend,
            .is_retryable = false,
            .user_action_context = QStringLiteral("sync_running"),
            .safe_message = QStringLiteral("Another preview replaced the one this sync was confirmed from, so the "
                                           "sync stopped before changing anything. Run Preview again, then Sync."),
        });
}

// Several SQL statements in this store spell these texts themselves, so a changed text must be
// changed there too. A value outside the enum gives a null string.
QString stored_text(FolderSyncRunStatus status) {
    switch (status) {
    case FolderSyncRunStatus::running: return QStringLiteral("running");
    case FolderSyncRunStatus::completed: return QStringLiteral("completed");
    case FolderSyncRunStatus::failed: return QStringLiteral("failed");
    case FolderSyncRunStatus::canceled: return QStringLiteral("canceled");
    }
    return {};
}

FolderSyncSyncRunResult FolderSyncSyncRunResult::completed(const QString& log_file_path) {
    return {.status = FolderSyncRunStatus::completed, .failure_count = 0, .log_file_path = log_file_path};
}

FolderSyncSyncRunResult FolderSyncSyncRunResult::unresolved_failures(std::int64_t failure_count,
                                                                     const QString& log_file_path) {
    return {.status = FolderSyncRunStatus::failed,
            .failure_count = failure_count,
            .log_file_path = log_file_path,
            .error_code = QStringLiteral("sync_unresolved_failures"),
            .error_stage = QStringLiteral("copy_update"),
            .safe_message = QStringLiteral("Sync finished with unresolved failures.")};
}

// Creation comes first: a new database gets full tables, while an older one keeps its tables and
// gains the columns in the second step. An index in SCHEMA_SQL over an added column would
// therefore fail on an older database, where that column does not exist yet.
void FolderSyncRunStore::ensure_schema() const {
    auto db = connect(db_path_);
    db.exec(SCHEMA_SQL);
    base::add_missing_columns(db, ADDED_COLUMNS);
    base::ensure_incremental_auto_vacuum(db);
}

// Leaves the new preview as the sole run in the tables. References to earlier ones stop matching
// from here on, even if this preview later fails or is canceled.
FolderSyncRunRef FolderSyncRunStore::begin_preview_run(const SyncConfig& config) const {
    ensure_schema();
    auto db = connect(db_path_);
    auto transaction = std::make_unique<base::Transaction>(db);
    db.exec("DELETE FROM folder_sync_sync_failure_entry");
    db.exec("DELETE FROM folder_sync_preview_entry");
    db.exec("DELETE FROM folder_sync_run");
    // With pages to give back, the deletion is committed on its own before the file is shrunk, and
    // a later failure leaves the tables empty. Without such pages, deletion and insert commit
    // together, so a failed insert keeps the previous preview.
    if (base::has_free_pages_to_release(db)) {
        transaction->commit();
        db.exec("PRAGMA incremental_vacuum");
        // The commit above has to come first: this transaction is opened before the old object is
        // destroyed, and SQLite refuses a BEGIN inside an open transaction.
        transaction = std::make_unique<base::Transaction>(db);
    }
    const QString token = new_token();
    const std::int64_t id = insert_run(db, config, "preview", token, std::nullopt);
    transaction->commit();
    return {.id = id, .token = token};
}

// Stores the reference without checking it. folder_sync calls require_preview afterwards, when the
// row exists and can record a refusal as the run's failure.
std::int64_t FolderSyncRunStore::start_sync_run(const SyncConfig& config,
                                                const std::optional<FolderSyncRunRef>& authorized_preview) const {
    ensure_schema();
    auto db = connect(db_path_);
    base::Transaction transaction(db);
    const std::int64_t id = insert_run(db, config, "sync", new_token(), authorized_preview);
    transaction.commit();
    return id;
}

// Rows, counts and the completed status go in with one commit, so holds_preview does not accept a
// preview whose listing is half written.
void FolderSyncRunStore::complete_preview_run(std::int64_t run_id, const PreviewResult& result) const {
    auto db = connect(db_path_);
    base::Transaction transaction(db);
    // Makes a second call for the same run replace the listing; this table has no unique index
    // that would stop duplicates.
    db.prepare("DELETE FROM folder_sync_preview_entry WHERE run_id = ?").bind(1, run_id).run();

    // Maps a path's text to its remote item. The pointers lead into the result's vectors, which
    // must outlive the map. When two items share a path, the later one wins.
    auto index_items = [](const std::vector<PreviewRemoteItem>& items) {
        QHash<QString, const PreviewRemoteItem*> index;
        index.reserve(static_cast<qsizetype>(items.size()));
        for (const auto& item : items) index.insert(posix_qstring(item.path), &item);
        return index;
    };
    const auto source_items = index_items(result.source_remote_items);
    const auto target_items = index_items(result.target_remote_items);

    auto insert = db.prepare(
        "INSERT INTO folder_sync_preview_entry (run_id, category, path, item_id, web_view_link, sort_group) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    auto insert_rows = [&](const PathList& paths, const char* category, int sort_group,
                           const QHash<QString, const PreviewRemoteItem*>& items) {
        for (const std::string_view path : paths) {
            // An empty map skips the conversion of each path. A path without an item gets an empty
            // id and link.
            const PreviewRemoteItem* item = items.isEmpty() ? nullptr : items.value(base::path_qstring(path), nullptr);
            insert.bind_all(run_id, category, path, item ? item->item_id : QString(),
                            item ? item->web_view_link.value_or(QString()) : QString(), sort_group);
            insert.run();
            insert.reset();
        }
    };
    // Changed and unchanged paths exist on both sides; they take the item id and link of the
    // source.
    insert_rows(result.source_only, "source_only", 0, source_items);
    insert_rows(result.changed, "changed", 1, source_items);
    insert_rows(result.target_only, "target_only", 2, target_items);
    insert_rows(result.unchanged, "unchanged", 3, source_items);

    // The unchanged count comes from its own field, the other three from the lengths of their
    // lists.
    db.prepare(
          "UPDATE folder_sync_run SET status = 'completed', total_source_files = ?, total_target_files = ?, "
          "source_only_count = ?, changed_count = ?, target_only_count = ?, unchanged_count = ?, target_place = ?, "
          "completed_at = ? WHERE id = ?")
        .bind_all(result.total_source_files, result.total_target_files,
                  static_cast<std::int64_t>(result.source_only.size()), static_cast<std::int64_t>(result.changed.size()),
                  static_cast<std::int64_t>(result.target_only.size()), result.unchanged_count, result.target_place,
                  now_text(), run_id)
        .run();
    transaction.commit();
}

// Writes the error columns even when they are empty, so no earlier error text remains. The lone
// UPDATE is its own transaction in SQLite.
void FolderSyncRunStore::complete_sync_run(std::int64_t run_id, const FolderSyncSyncRunResult& result) const {
    auto db = connect(db_path_);
    db.prepare(
          "UPDATE folder_sync_run SET status = ?, failure_count = ?, log_file_path = ?, error_code = ?, "
          "error_stage = ?, safe_message = ?, completed_at = ? WHERE id = ?")
        .bind_all(stored_text(result.status), result.failure_count, result.log_file_path, result.error_code, result.error_stage,
                  result.safe_message, now_text(), run_id)
        .run();
}

// Clears the error columns, as a cancel is not a failure. failure_count, log_file_path and the
// stored failure paths stay as they were.
void FolderSyncRunStore::mark_run_canceled(std::int64_t run_id, const QString& safe_message) const {
    auto db = connect(db_path_);
    db.prepare(
          "UPDATE folder_sync_run SET status = 'canceled', error_code = '', error_stage = '', safe_message = ?, "
          "completed_at = ? WHERE id = ?")
        .bind_all(safe_message, now_text(), run_id)
        .run();
}

void FolderSyncRunStore::mark_run_failed(std::int64_t run_id, const QString& error_code, const QString& error_stage,
                                         const QString& safe_message) const {
    auto db = connect(db_path_);
    db.prepare(
          "UPDATE folder_sync_run SET status = 'failed', error_code = ?, error_stage = ?, safe_message = ?, "
          "completed_at = ? WHERE id = ?")
        .bind_all(error_code, error_stage, safe_message, now_text(), run_id)
        .run();
}

void FolderSyncRunStore::append_sync_failure_paths(std::int64_t run_id, const RelativePaths& paths) const {
    if (paths.empty()) return;
    auto db = connect(db_path_);
    base::Transaction transaction(db);
    insert_failure_paths(db, run_id, paths);
    transaction.commit();
}

// An empty list is not skipped as in append_sync_failure_paths: it empties the run's list.
// Replacing also drops the recorded reasons, so they have to be recorded again afterwards. The
// transaction hides the state between deletion and insert from other connections.
void FolderSyncRunStore::replace_sync_failure_paths(std::int64_t run_id, const RelativePaths& paths) const {
    auto db = connect(db_path_);
    base::Transaction transaction(db);
    db.prepare("DELETE FROM folder_sync_sync_failure_entry WHERE run_id = ?").bind(1, run_id).run();
    insert_failure_paths(db, run_id, paths);
    transaction.commit();
}

RelativePaths FolderSyncRunStore::load_sync_failure_paths(std::int64_t run_id) const {
    auto db = connect(db_path_);
    auto stmt = db.prepare("SELECT path FROM folder_sync_sync_failure_entry WHERE run_id = ? ORDER BY CAST(path AS BLOB)");
    stmt.bind(1, run_id);
    RelativePaths paths;
    while (stmt.step()) paths.emplace_back(stmt.column_text(0));
    return paths;
}

void FolderSyncRunStore::clear_sync_failure_paths(std::int64_t run_id) const {
    auto db = connect(db_path_);
    db.prepare("DELETE FROM folder_sync_sync_failure_entry WHERE run_id = ?").bind(1, run_id).run();
}

// Updates existing rows and inserts none, so the path has to be stored first by
// append_sync_failure_paths or replace_sync_failure_paths. When a path occurs twice in the list,
// the later reason stays.
void FolderSyncRunStore::record_sync_failure_reasons(std::int64_t run_id,
                                                     const std::vector<FolderSyncFailure>& failures) const {
    if (failures.empty()) return;
    auto db = connect(db_path_);
    base::Transaction transaction(db);
    auto update = db.prepare("UPDATE folder_sync_sync_failure_entry SET reason = ? WHERE run_id = ? AND path = ?");
    for (const FolderSyncFailure& failure : failures) {
        update.bind_all(failure.reason, run_id, posix_text(std::filesystem::path(failure.path)));
        update.run();
        update.reset();
    }
    transaction.commit();
}

std::vector<FolderSyncFailure> FolderSyncRunStore::load_sync_failures(std::int64_t run_id, std::int64_t limit) const {
    auto db = connect(db_path_);
    auto stmt = db.prepare(
        "SELECT path, reason FROM folder_sync_sync_failure_entry WHERE run_id = ? ORDER BY CAST(path AS BLOB) LIMIT ?");
    stmt.bind_all(run_id, limit);
    std::vector<FolderSyncFailure> failures;
    while (stmt.step()) failures.push_back({.path = stmt.column_text(0), .reason = stmt.column_qstring(1)});
    return failures;
}

std::optional<FolderSyncRunRef> FolderSyncRunStore::authorized_preview(std::int64_t sync_run_id) const {
    auto db = connect(db_path_);
    auto stmt = db.prepare(
        "SELECT authorized_preview_run_id, authorized_preview_token FROM folder_sync_run WHERE id = ? AND run_kind = 'sync'");
    stmt.bind(1, sync_run_id);
    if (!stmt.step()) return std::nullopt;
    const std::optional<std::int64_t> id = stmt.column_optional_int64(0);
    if (!id) return std::nullopt;
    // A row without a token gives an empty one, which holds_preview refuses, so such a sync cannot
    // pass require_preview.
    return FolderSyncRunRef{.id = *id, .token = stmt.column_optional_qstring(1).value_or(QString())};
}

void FolderSyncRunStore::require_preview(const FolderSyncRunRef& preview, const SyncConfig& config) const {
    auto db = base::Database::open(db_path_, {.busy_timeout_ms = 30000, .create = false});
    // Both queries, the one in holds_preview and the one below, read one state of the database.
    // Otherwise a preview stored between them could have its settings compared under the old
    // token.
    base::Transaction snapshot(db);
    auto stmt = db.prepare(
        "SELECT source_path, target_path, default_excludes, exclude_patterns_text FROM folder_sync_run WHERE id = ?");
    stmt.bind(1, preview.id);
    // The order matters: the row is stepped after the token matched, and its columns are read
    // after a row was found. The patterns are compared as joined text, so their order counts: a, b
    // does not equal b, a.
    const bool same = holds_preview(db, preview) && stmt.step() &&
                      stmt.column_qstring(0) == config.source_reference() &&
                      stmt.column_qstring(1) == config.target_reference() &&
                      (stmt.column_int64(2) != 0) == config.default_excludes() &&
                      stmt.column_qstring(3) == config.exclude_patterns().join(QLatin1Char('\n'));
    snapshot.commit();
    if (!same) throw preview_replaced_error(config.sync_backend());
}

std::optional<QString> FolderSyncRunStore::run_started_at(std::int64_t run_id) const {
    auto db = connect(db_path_);
    auto stmt = db.prepare("SELECT started_at FROM folder_sync_run WHERE id = ?");
    stmt.bind(1, run_id);
    if (!stmt.step()) return std::nullopt;
    return stmt.column_optional_qstring(0);
}

std::set<std::string> FolderSyncRunStore::load_preview_paths(const FolderSyncRunRef& preview, const char* category) const {
    auto db = base::Database::open(db_path_, {.busy_timeout_ms = 30000, .create = false});
    // Opened before the check, so a new preview cannot empty the table between check and read.
    // That would look like a preview without such paths instead of a replaced one.
    base::Transaction snapshot(db);
    require_held_preview(db, preview);
    auto stmt = db.prepare("SELECT path FROM folder_sync_preview_entry WHERE run_id = ? AND category = ?");
    // The category is matched as text, so an unknown name gives an empty set and no error.
    stmt.bind_all(preview.id, category);
    std::set<std::string> paths;
    while (stmt.step()) paths.insert(stmt.column_text(0));
    snapshot.commit();
    return paths;
}

QString FolderSyncRunStore::preview_target_place(const FolderSyncRunRef& preview) const {
    auto db = base::Database::open(db_path_, {.busy_timeout_ms = 30000, .create = false});
    base::Transaction snapshot(db);
    require_held_preview(db, preview);
    auto stmt = db.prepare("SELECT target_place FROM folder_sync_run WHERE id = ?");
    stmt.bind(1, preview.id);
    const QString place = stmt.step() ? stmt.column_qstring(0) : QString();
    snapshot.commit();
    return place;
}

} // namespace quillmere::folder_sync
