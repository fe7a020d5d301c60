#pragma once

#include "base/time_format.h"
#include "duplicate_finder/engine/duplicate_group_deletion.h"
#include "duplicate_finder/engine/duplicate_scan_model.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::base {
class Database;
}

namespace quillmere::duplicate_finder {

inline constexpr const char* CLEANUP_CANCELED_MESSAGE =
    "Duplicate cleanup canceled after a possible system sleep or resume.";

// A run as a window or a worker names it across a person's decision: its row id and a token no other run has, so
// that a run another scan put in its place (in a database made afresh, where ids start over) is never taken for
// it. An empty token names the run by its id alone.
struct DuplicateRunRef {
    std::int64_t id = 0;
    QString token;
    bool operator==(const DuplicateRunRef&) const = default;
};

// The run a window or worker names is no longer the one stored under its id.
class DuplicateRunReplaced : public DuplicateScanError {
public:
    DuplicateRunReplaced();
};

struct DuplicateCleanupSummary {
    std::int64_t group_count = 0;
    std::int64_t completed_group_count = 0;
    std::int64_t completed_with_failures_count = 0;
    std::int64_t deleted_file_count = 0;
    std::int64_t permanently_deleted_file_count = 0; // of deleted_file_count: the trash refused them
    std::int64_t missing_file_count = 0;
    std::int64_t delete_failure_count = 0;
    std::int64_t recommendation_drift_count = 0;
    std::int64_t no_delete_needed_count = 0;
    std::filesystem::path log_file;
    bool operator==(const DuplicateCleanupSummary&) const = default;
};

struct DuplicateSingleDeleteSummary {
    bool group_removed = false;
    std::optional<std::filesystem::path> deleted_path;
    bool deleted_permanently = false; // the trash refused the file, so it was removed for good
    std::optional<std::filesystem::path> missing_path;
    std::optional<QString> failure_reason;
    bool selected_keep_promoted_to_scan_recommended = false;
    std::optional<std::filesystem::path> current_keep_path;
    std::optional<std::int64_t> current_keep_file_id;
    std::filesystem::path log_file;
    bool operator==(const DuplicateSingleDeleteSummary&) const = default;
};

// What the store reaches outside its database; every member empty means the real thing.
struct RunStoreOptions {
    base::UtcClock clock;                               // none: the system clock
    const storage::ProviderRegistry* registry = nullptr;  // none: the process-wide registry
    trash::TrashService* trash = nullptr;                // none: the system trash
};

// The latest duplicate scan in app_state.sqlite. Holds nothing but the path: every operation opens its
// own connection, so one store may be used from any thread.
class DuplicateFinderRunStore {
public:
    explicit DuplicateFinderRunStore(std::filesystem::path db_path, RunStoreOptions options = {});

    const std::filesystem::path& db_path() const { return db_path_; }

    void ensure_schema() const;
    // Forgets every earlier run, then inserts a "running" run with a fresh token.
    DuplicateRunRef begin_run(const DuplicateScanConfig& config) const;
    // begin_run's id.
    std::int64_t start_run(const DuplicateScanConfig& config) const;
    // Whether the run stored under the reference's id is that very run.
    bool holds_run(const DuplicateRunRef& run) const;
    void mark_run_canceled(std::int64_t run_id) const;
    void mark_run_failed(std::int64_t run_id) const;
    void complete_run(std::int64_t run_id, const DuplicateScanResult& result) const;

    // Deletes every file but each group's keep, group by group, each group committed on its own, and
    // appends a report to the log file. No transaction stays open while files are deleted. Once the run stored
    // under the id is another, DuplicateRunReplaced, before anything more is touched.
    DuplicateCleanupSummary cleanup_keep_newest(const DuplicateRunRef& run, const std::filesystem::path& log_file,
                                                const ShouldCancel& should_cancel = {}) const;
    DuplicateCleanupSummary cleanup_keep_newest(std::int64_t run_id, const std::filesystem::path& log_file,
                                                const ShouldCancel& should_cancel = {}) const {
        return cleanup_keep_newest(DuplicateRunRef{.id = run_id, .token = {}}, log_file, should_cancel);
    }
    // Deletes one non-keep file of a pending group; refusals and failures come back in the summary (a run
    // replaced meanwhile is refused, nothing touched). A cancel seen while a cloud folder is listed again throws
    // DuplicateScanCancelled before anything is deleted.
    DuplicateSingleDeleteSummary delete_selected_file(const DuplicateRunRef& run, std::int64_t group_id,
                                                      std::int64_t file_id, const std::filesystem::path& log_file,
                                                      const ShouldCancel& should_cancel = {}) const;
    DuplicateSingleDeleteSummary delete_selected_file(std::int64_t run_id, std::int64_t group_id, std::int64_t file_id,
                                                      const std::filesystem::path& log_file,
                                                      const ShouldCancel& should_cancel = {}) const {
        return delete_selected_file(DuplicateRunRef{.id = run_id, .token = {}}, group_id, file_id, log_file,
                                    should_cancel);
    }

    // Time text of the store: UTC to the second with "+00:00".
    QString now_text() const;

private:
    base::Database open() const;
    // The columns of later versions, added to tables that exist; nothing is created.
    void add_later_columns() const;
    void set_status(std::int64_t run_id, const char* status) const;

    std::filesystem::path db_path_;
    RunStoreOptions options_;
};

// Whether the run row under the reference's id carries its token (any run, for an empty token), read through
// the caller's connection.
bool stored_run_is(base::Database& db, const DuplicateRunRef& run);

// Reason code of an unprocessed item's reason text.
QString classify_reason(const QString& reason);

// A stored path read back against the run's root: absolute ones as they are, relative ones joined to it.
std::filesystem::path read_back_path(const QString& stored_path, const QString& root_path);
// The same for the bytes of both, as the store holds them.
std::filesystem::path read_back_path(std::string stored_path, std::string_view root_path);
std::string read_back_bytes(std::string stored_path, std::string_view root_path);

// Text of a path in a log line: native separators, control characters escaped.
QString log_path_text(const std::filesystem::path& path);

// Appends text to a file in one write, creating it (and its folder) when missing.
void append_log_text(const std::filesystem::path& log_file, const QString& text);

} // namespace quillmere::duplicate_finder
