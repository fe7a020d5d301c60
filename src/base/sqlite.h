#pragma once

#include "base/error.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quillmere::base {

class SqliteError : public TracedError {
public:
    SqliteError(int code, const std::string& message) : TracedError(message), code_(code) {}
    int code() const noexcept { return code_; }  // primary SQLite result code
    bool is_busy() const noexcept;

private:
    int code_;
};

// A prepared statement. Values are bound by position (1-based), never spliced into SQL.
//
// Text goes in as the bytes it is, so that file names, which need not be UTF-8, come back unchanged: valid
// UTF-8 is stored as TEXT (as every row always was), anything else as a BLOB of the same bytes, and the
// column readers take the bytes of either. One value is always stored the same way, so equality, UNIQUE and
// lookups by path hold; ORDER BY puts BLOBs after all TEXT. QString values pass through path_bytes /
// path_qstring (base/paths.h), so a path read back as text names the same file.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, std::nullptr_t);
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const QString& text);
    template <typename T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, nullptr);
    }

    // Binds the arguments to positions 1..n.
    template <typename... Args>
    Statement& bind_all(const Args&... args) {
        int index = 0;
        (bind(++index, args), ...);
        return *this;
    }

    bool step();            // true while a row is available
    void run();             // steps until done, ignoring rows
    void reset();           // ready to run again; bindings are cleared
    int column_count() const;
    int column_index(std::string_view name) const;  // throws when absent

    bool is_null(int column) const;
    std::int64_t column_int64(int column) const;
    double column_double(int column) const;
    std::string column_text(int column) const;
    std::string_view column_bytes(int column) const;  // valid until the next step or column call
    QString column_qstring(int column) const;
    std::optional<std::int64_t> column_optional_int64(int column) const;
    std::optional<QString> column_optional_qstring(int column) const;

    // The same, by column name.
    std::int64_t int64_of(std::string_view name) const { return column_int64(column_index(name)); }
    QString text_of(std::string_view name) const { return column_qstring(column_index(name)); }
    bool null_of(std::string_view name) const { return is_null(column_index(name)); }

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    void check(int rc) const;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    mutable std::vector<std::string> column_names_;  // filled on the first lookup by name
};

struct OpenOptions {
    int busy_timeout_ms = 5000;
    bool create = true;
    bool read_only = false;
    bool create_parent_folders = false;
    // The write-ahead log, in which a reader never waits for a writer's transaction: what the shared state
    // database runs in. A file that is busy when it would switch keeps its journal until a later open. Only
    // connections off the application's GUI thread copy the log back into the file (at their commits and
    // closes). False leaves the file's journal as it is (a read-only open always does).
    bool write_ahead_log = true;
};

// One connection; open one per operation and let it go at the end.
class Database {
public:
    static Database open(const std::filesystem::path& path, const OpenOptions& options = {});

    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    void exec(std::string_view fixed_sql);  // fixed statements only: no outside values
    Statement prepare(std::string_view sql);
    std::int64_t last_insert_rowid() const;
    int changes() const;
    bool table_exists(std::string_view table);
    std::vector<std::string> column_names(std::string_view table);  // table name must be a fixed identifier
    sqlite3* handle() const { return db_; }

private:
    explicit Database(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// Rolls back on destruction unless committed.
class Transaction {
public:
    enum class Mode { Deferred, Immediate };
    explicit Transaction(Database& db, Mode mode = Mode::Deferred);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();
    void rollback();

private:
    Database& db_;
    bool open_ = true;
};

// The schema upkeep the run stores share. Every text here is fixed SQL, never an outside value.

// A column that a later version of a table added, with the fixed statement that adds it.
struct AddedColumn {
    const char* table;
    const char* column;
    const char* alter_sql;
};

bool has_column(Database& db, std::string_view table, std::string_view column);

// Runs the statement of each column its table does not have yet.
void add_missing_columns(Database& db, std::span<const AddedColumn> columns);

// The integer answer of a fixed PRAGMA query (0 when it gives no row).
std::int64_t pragma_int(Database& db, std::string_view fixed_sql);

// Switches the file to incremental auto-vacuum. The mode takes effect only once the file is rebuilt, so a
// file not yet in it is vacuumed once, which for a shared state file happens once per database.
void ensure_incremental_auto_vacuum(Database& db);

// True when the file is in incremental mode and holds free pages that "PRAGMA incremental_vacuum" (outside
// any transaction) would hand back.
bool has_free_pages_to_release(Database& db);

} // namespace quillmere::base
