/*
 * Keeps key and value texts in one SQLite table. The store's reads and writes open their database
 * through connect_with_schema(), so the table exists before a statement runs, and pass that
 * connection to the free functions below. Those functions create no table, so a caller that
 * combines them on its own connection must have the schema in place first.
 */
#include "shell/core/app_parameters_store.h"

#include "shell/core/app_platform_dirs.h"

#include <utility>

namespace quillmere::shell {

namespace {

constexpr int kBusyTimeoutMs = 5000;

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS app_parameters ("
    "key TEXT PRIMARY KEY, "
    "value TEXT NOT NULL, "
    "updated_at TEXT NOT NULL)";

} // namespace

// An empty clock falls back to base::utc_now, because clock_ is later called without a check.
AppParametersStore::AppParametersStore(std::filesystem::path db_path, base::UtcClock clock)
    : db_path_(std::move(db_path)), clock_(clock ? std::move(clock) : base::UtcClock(base::utc_now)) {}

// Creates neither folder nor table, unlike connect_with_schema().
base::Database AppParametersStore::connect() const {
    return base::Database::open(db_path_, base::OpenOptions{.busy_timeout_ms = kBusyTimeoutMs});
}

base::Database AppParametersStore::connect_with_schema() const {
    auto db = base::Database::open(
        db_path_, base::OpenOptions{.busy_timeout_ms = kBusyTimeoutMs, .create_parent_folders = true});
    db.exec(kCreateTable);
    return db;
}

void AppParametersStore::ensure_schema() const { connect_with_schema(); }

std::optional<QString> AppParametersStore::get_text(const QString& key) const {
    auto db = connect_with_schema();
    return read_parameter(db, key);
}

void AppParametersStore::set_text(const QString& key, const QString& value,
                                  std::optional<base::UtcTime> updated_at) const {
    auto db = connect_with_schema();
    // clock_() runs even when updated_at is given, since value_or() takes an evaluated argument.
    upsert_parameter(db, key, value, updated_at.value_or(clock_()));
}

void AppParametersStore::delete_key(const QString& key) const {
    auto db = connect_with_schema();
    delete_parameter(db, key);
}

void upsert_parameter(base::Database& db, const QString& key, const QString& value, base::UtcTime updated_at) {
    // "excluded" is the row the insert tried to add, so an existing key gets the new value and
    // time in one statement.
    db.prepare("INSERT INTO app_parameters (key, value, updated_at) VALUES (?, ?, ?) "
               "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at")
        .bind_all(key, value, format_parameter_time(updated_at))
        .run();
}

std::optional<QString> read_parameter(base::Database& db, const QString& key) {
    auto statement = db.prepare("SELECT value FROM app_parameters WHERE key = ?");
    statement.bind(1, key);
    // No row means an absent key; a stored empty text still has a row.
    if (!statement.step()) return std::nullopt;
    return statement.text_of("value");
}

void delete_parameter(base::Database& db, const QString& key) {
    db.prepare("DELETE FROM app_parameters WHERE key = ?").bind(1, key).run();
}

QString format_parameter_time(base::UtcTime time) {
    return base::format_utc_iso(time, base::ZoneSuffix::PlusZero, base::Fraction::MicrosUnlessZero);
}

AppParametersStore open_app_parameters_store(const std::optional<std::filesystem::path>& db_path) {
    return AppParametersStore(db_path ? *db_path : app_state_db_path());
}

} // namespace quillmere::shell
