#pragma once

#include "base/sqlite.h"
#include "base/time_format.h"

#include <QLatin1StringView>
#include <QString>

#include <filesystem>
#include <optional>

namespace quillmere::shell {

inline constexpr QLatin1StringView APP_PARAMETERS_TABLE{"app_parameters"};

// Text parameters in the shared state database. Holds only the database path: every
// call opens its own connection, commits at its end and caches nothing.
class AppParametersStore {
public:
    explicit AppParametersStore(std::filesystem::path db_path, base::UtcClock clock = base::utc_now);

    const std::filesystem::path& db_path() const { return db_path_; }

    // Creates the database's folder (with missing parents) and the table when absent.
    void ensure_schema() const;

    std::optional<QString> get_text(const QString& key) const;
    // Inserts or replaces the value; updated_at defaults to the clock's current time.
    void set_text(const QString& key, const QString& value,
                  std::optional<base::UtcTime> updated_at = std::nullopt) const;
    // Removing an absent key is no error.
    void delete_key(const QString& key) const;

    // A new connection to the database file (busy time-out 5 s); rows are read by column name.
    base::Database connect() const;
    // A new connection with the schema in place.
    base::Database connect_with_schema() const;

    base::UtcTime now() const { return clock_(); }

private:
    std::filesystem::path db_path_;
    base::UtcClock clock_;
};

// Statements shared with the support prompt, which combines them in one transaction.
void upsert_parameter(base::Database& db, const QString& key, const QString& value, base::UtcTime updated_at);
std::optional<QString> read_parameter(base::Database& db, const QString& key);
void delete_parameter(base::Database& db, const QString& key);

// The state database's "+00:00" form with microseconds unless they are zero.
QString format_parameter_time(base::UtcTime time);

// A store on db_path, else on app_state_db_path().
AppParametersStore open_app_parameters_store(const std::optional<std::filesystem::path>& db_path = std::nullopt);

} // namespace quillmere::shell
