/*
 * Wraps the SQLite C API in owning objects, so that connections and statements are released by
 * destructors and a failed open, prepare, bind, step or exec becomes a SqliteError. Database::open
 * sets up the connection, prepare hands out a Statement that borrows it, and values are bound
 * before step moves through the rows. Transaction borrows a Database too and must not outlive it.
 * The schema and vacuum helpers at the end are built from these parts.
 */
#include "base/sqlite.h"

#include "base/paths.h"
#include "base/safe_file.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <utility>

namespace quillmere::base {

namespace {

[[noreturn]] void throw_error(sqlite3* db, int rc, const std::string& context) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The mask keeps the primary code: an extended code such as 517 would become 5, SQLITE_BUSY,
    // which is what is_busy compares with.
    if (!context.empty()) message = context + ": " + message;
    throw SqliteError(rc & 0xff, message);
}

// SQLite would create the file with 0644, and its journal and WAL files copy the database's
// mode, so the database is made empty and private first. An empty file is a new database.
void create_private_file(const std::filesystem::path& path) {
    // An empty path, ":memory:" and "file:" URIs have no plain file name to create here.
    if (path.empty() || path == ":memory:" || path.native().starts_with("file:")) return;
    // Taken (the usual case) or not creatable: sqlite3_open_v2 then opens it or says why not.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, PRIVATE_FILE_MODE);
    // O_EXCL means that a file which already exists is not opened here. That matters because
    // closing any descriptor of a file drops the POSIX locks the process holds on it, including
    // those of other SQLite connections.
    if (fd >= 0) ::close(fd);
}

// False when no application object exists, so such a process checkpoints its log as workers do.
bool on_gui_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

} // namespace

bool SqliteError::is_busy() const noexcept { return code_ == SQLITE_BUSY || code_ == SQLITE_LOCKED; }

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      column_names_(std::move(other.column_names_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    // Without this test a self-move would finalize the statement and then keep the dead pointer.
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        column_names_ = std::move(other.column_names_);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::check(int rc) const {
    if (rc != SQLITE_OK) throw_error(db_, rc, "bind");
}

Statement& Statement::bind(int index, std::nullptr_t) {
    check(sqlite3_bind_null(stmt_, index));
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, double value) {
    check(sqlite3_bind_double(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // The storage class follows from the bytes alone, which keeps equal values equal in lookups.
    // SQLITE_TRANSIENT makes SQLite copy them during the call, so the view, including the
    // temporary one of the QString overload, need not last until step().
    if (is_valid_utf8(text)) {
        check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    } else {
        check(sqlite3_bind_blob64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT));
    }
    return *this;
}

Statement& Statement::bind(int index, const QString& text) { return bind(index, std::string_view(path_bytes(text))); }

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // A busy database also ends here once the timeout has run out, so callers tell it apart with
    // is_busy().
    throw_error(db_, rc, "");
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    // The result is ignored because sqlite3_reset repeats the error of the last step, which step()
    // has already thrown. Bindings survive a reset, so they are cleared separately; a parameter
    // not bound again is then NULL.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

int Statement::column_index(std::string_view name) const {
    // Rows are read by column name, several names a row: asking SQLite for every name each time was a tenth
    // of reading a page of rows. A statement's columns stay as prepared.
    if (column_names_.empty()) {
        const int count = sqlite3_column_count(stmt_);
        column_names_.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const char* column = sqlite3_column_name(stmt_, i);
            column_names_.emplace_back(column != nullptr ? column : "");
        }
    }
    // The match is case-sensitive and the first of several equal names wins. Positions count from
    // 0, unlike bindings: for "SELECT a, b" the name "b" gives 1.
    for (std::size_t i = 0; i < column_names_.size(); ++i) {
        if (name == column_names_[i]) return static_cast<int>(i);
    }
    throw SqliteError(SQLITE_ERROR, "no such column: " + std::string(name));
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string_view Statement::column_bytes(int column) const {
    // The type is asked first because sqlite3_column_text may convert the value in place. The
    // length must be read after that conversion: an integer 42 comes back as the two bytes "42".
    // NULL and an empty BLOB both give a null pointer, hence an empty view.
    const void* data = sqlite3_column_type(stmt_, column) == SQLITE_BLOB ? sqlite3_column_blob(stmt_, column)
                                                                         : sqlite3_column_text(stmt_, column);
    if (!data) return {};
    return {static_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::string Statement::column_text(int column) const { return std::string(column_bytes(column)); }

QString Statement::column_qstring(int column) const {
    if (is_null(column)) return {};
    return path_qstring(column_bytes(column));
}

std::optional<std::int64_t> Statement::column_optional_int64(int column) const {
    // column_int64 reads NULL as 0, so this test is what separates a missing value from a stored
    // zero.
    if (is_null(column)) return std::nullopt;
    return column_int64(column);
}

std::optional<QString> Statement::column_optional_qstring(int column) const {
    if (is_null(column)) return std::nullopt;
    return column_qstring(column);
}

Database Database::open(const std::filesystem::path& path, const OpenOptions& options) {
    // Folder first, then the private file, then the open: each step needs the one before it.
    if (options.create_parent_folders && path.has_parent_path()) create_private_directories(path.parent_path());
    if (options.create && !options.read_only) create_private_file(path);
    // NOMUTEX leaves out SQLite's lock on the connection, so two threads must not use one
    // Database, or its statements, at the same time.
    int flags = SQLITE_OPEN_NOMUTEX;
    if (options.read_only) {
        flags |= SQLITE_OPEN_READONLY;
    } else {
        flags |= SQLITE_OPEN_READWRITE;
        if (options.create) flags |= SQLITE_OPEN_CREATE;
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still returns a handle. The message belongs to it, so it is copied
        // before the handle is closed.
        const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw SqliteError(rc & 0xff, "unable to open database file " + path.string() + ": " + message);
    }
    sqlite3_extended_result_codes(db, 0);
    if (options.write_ahead_log && !options.read_only) {
        // A file in the log already needs no lock for this; a switch must not wait for another connection.
        sqlite3_busy_timeout(db, 0);
        // The result is not checked: if the switch fails, the connection goes on with the journal
        // mode the file has.
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        // The next connection to commit, or the last one to close, copies what the log holds into the file,
        // whoever it is: a window's short write after a worker's large one. Connections of the GUI thread
        // leave that to the workers' commits and closes; the log that stays is cut back to a few pages.
        if (on_gui_thread()) {
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            sqlite3_wal_autocheckpoint(db, 0);
        }
        // The limit is 4 * 1024 * 1024 bytes, 4 MiB. It belongs to the connection and not to the
        // file, so it is set at each such open.
        sqlite3_exec(db, "PRAGMA journal_size_limit=4194304", nullptr, nullptr, nullptr);
    }
    // Set last, because the journal switch above ran with a timeout of 0; the caller's own
    // statements wait up to this long.
    sqlite3_busy_timeout(db, options.busy_timeout_ms);
    return Database(db);
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        // close_v2 puts off the real close while statements are still alive, so a Statement
        // destroyed after its Database can still be finalized.
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Database::~Database() { sqlite3_close_v2(db_); }

void Database::exec(std::string_view fixed_sql) {
    // sqlite3_exec needs a terminating NUL, which a string_view does not promise. The text may
    // hold several statements; they run in order up to the first that fails.
    const std::string sql(fixed_sql);
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqliteError(rc & 0xff, message);
    }
}

Statement Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so no NUL is needed. Just the first statement of the text is compiled.
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) throw_error(db_, rc, "prepare");
    return Statement(db_, stmt);
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int Database::changes() const { return sqlite3_changes(db_); }

bool Database::table_exists(std::string_view table) {
    // Views and temporary tables do not count, and the name must match in case.
    auto stmt = prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    stmt.bind(1, table);
    return stmt.step();
}

// An unknown table gives an empty list and no error.
std::vector<std::string> Database::column_names(std::string_view table) {
    // pragma_table_info takes the table name as a bound value.
    auto stmt = prepare("SELECT name FROM pragma_table_info(?)");
    stmt.bind(1, table);
    std::vector<std::string> names;
    while (stmt.step()) names.push_back(stmt.column_text(0));
    return names;
}

Transaction::Transaction(Database& db, Mode mode) : db_(db) {
    // If BEGIN fails, for example because a transaction is already open on this connection, the
    // constructor throws and no rollback follows. Immediate takes the write lock here, so a wait
    // for another writer comes now and not at the first write.
    db_.exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
    if (open_) {
        try {
            db_.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit() {
    // open_ is cleared after COMMIT succeeds, so after a failed one the commit can be tried again
    // or the destructor rolls back.
    db_.exec("COMMIT");
    open_ = false;
}

void Transaction::rollback() {
    if (!open_) return;
    // Cleared first, so that the destructor does not repeat a ROLLBACK that failed.
    open_ = false;
    db_.exec("ROLLBACK");
}

bool has_column(Database& db, std::string_view table, std::string_view column) {
    const auto names = db.column_names(table);
    return std::find(names.begin(), names.end(), column) != names.end();
}

void add_missing_columns(Database& db, std::span<const AddedColumn> columns) {
    for (const AddedColumn& added : columns) {
        // The table must already exist: an unknown one seems to lack the column, and its ALTER
        // then throws. Columns are read afresh for each entry, so running the list again changes
        // nothing.
        if (!has_column(db, added.table, added.column)) db.exec(added.alter_sql);
    }
}

std::int64_t pragma_int(Database& db, std::string_view fixed_sql) {
    // The statement is finalized on return, so it is no longer active when
    // ensure_incremental_auto_vacuum runs VACUUM, which refuses to run beside active statements.
    auto stmt = db.prepare(fixed_sql);
    return stmt.step() ? stmt.column_int64(0) : 0;
}

namespace {
constexpr std::int64_t AUTO_VACUUM_INCREMENTAL = 2;
}

void ensure_incremental_auto_vacuum(Database& db) {
    if (pragma_int(db, "PRAGMA auto_vacuum") == AUTO_VACUUM_INCREMENTAL) return;
    // The mode has to be set before VACUUM, which writes it into the rebuilt file. VACUUM fails
    // inside a transaction, so the caller must not have one open.
    db.exec("PRAGMA auto_vacuum = INCREMENTAL");
    db.exec("VACUUM");
}

bool has_free_pages_to_release(Database& db) {
    return pragma_int(db, "PRAGMA auto_vacuum") == AUTO_VACUUM_INCREMENTAL &&
           pragma_int(db, "PRAGMA freelist_count") > 0;
}

} // namespace quillmere::base
