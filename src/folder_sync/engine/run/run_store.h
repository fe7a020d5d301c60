#pragma once

// The latest folder sync preview, the sync runs made from it and their unresolved paths, in the shared state
// database. Every operation opens its own connection and closes it again; only the latest preview survives.

#include "folder_sync/engine/config/config_models.h"
#include "folder_sync/engine/preview/preview_result.h"
#include "errors/sync_errors.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmere::folder_sync {

// A run as a sync names it across the person's decision: its row id and a token that no other run has. A new
// preview empties the tables and ids start again at 1, so an id alone can name another preview.
struct FolderSyncRunRef {
    std::int64_t id = 0;
    QString token;

    bool operator==(const FolderSyncRunRef&) const = default;
};

// The preview a sync was confirmed from is no longer the one stored under its id.
SyncError preview_replaced_error(const QString& backend = QStringLiteral("unknown"));

// A path a sync left unresolved, and why its last attempt failed.
struct FolderSyncFailure {
    std::string path;  // relative POSIX
    QString reason;    // empty when none was recorded

    bool operator==(const FolderSyncFailure&) const = default;
};

// Where a run is: running from its start, then one of the three ends.
enum class FolderSyncRunStatus { running, completed, failed, canceled };

// The text of the run row's status column: "running", "completed", "failed" or "canceled".
QString stored_text(FolderSyncRunStatus status);

// The outcome that ends a sync run.
struct FolderSyncSyncRunResult {
    FolderSyncRunStatus status = FolderSyncRunStatus::completed;  // completed or failed
    std::int64_t failure_count = 0;
    QString log_file_path;
    QString error_code{};
    QString error_stage{};
    QString safe_message{};

    // A run that reached the end with every file in place, and one that left `failure_count` paths unresolved.
    static FolderSyncSyncRunResult completed(const QString& log_file_path);
    static FolderSyncSyncRunResult unresolved_failures(std::int64_t failure_count, const QString& log_file_path);

    bool operator==(const FolderSyncSyncRunResult&) const = default;
};

class FolderSyncRunStore {
public:
    explicit FolderSyncRunStore(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}

    const std::filesystem::path& db_path() const noexcept { return db_path_; }

    // Tables and indexes when missing, columns of later versions added, incremental auto-vacuum.
    void ensure_schema() const;

    // Deletes every folder sync row first, then inserts a running preview run with a fresh token.
    FolderSyncRunRef begin_preview_run(const SyncConfig& config) const;
    // begin_preview_run's id.
    std::int64_t start_preview_run(const SyncConfig& config) const { return begin_preview_run(config).id; }
    // Inserts a running sync run next to the preview it was authorized from.
    std::int64_t start_sync_run(const SyncConfig& config,
                                const std::optional<FolderSyncRunRef>& authorized_preview = std::nullopt) const;

    // Replaces the run's preview rows (one statement, one transaction) and stores the counts.
    void complete_preview_run(std::int64_t run_id, const PreviewResult& result) const;
    void complete_sync_run(std::int64_t run_id, const FolderSyncSyncRunResult& result) const;
    void mark_run_canceled(std::int64_t run_id, const QString& safe_message) const;
    void mark_run_failed(std::int64_t run_id, const QString& error_code, const QString& error_stage,
                         const QString& safe_message) const;

    // Paths are stored as normalised POSIX text, each once per run.
    void append_sync_failure_paths(std::int64_t run_id, const RelativePaths& paths) const;
    void replace_sync_failure_paths(std::int64_t run_id, const RelativePaths& paths) const;
    // In byte order (a-b before a/b), names that are not UTF-8 among the others.
    RelativePaths load_sync_failure_paths(std::int64_t run_id) const;
    void clear_sync_failure_paths(std::int64_t run_id) const;
    // Why each path failed, for the run's paths that are held (others are left alone).
    void record_sync_failure_reasons(std::int64_t run_id, const std::vector<FolderSyncFailure>& failures) const;
    // The run's failure paths with their reasons, in byte order; at most `limit` of them (negative: all).
    std::vector<FolderSyncFailure> load_sync_failures(std::int64_t run_id, std::int64_t limit = -1) const;

    // The preview a sync run was authorized from, if it names one (none also for an unknown run).
    std::optional<FolderSyncRunRef> authorized_preview(std::int64_t sync_run_id) const;
    // preview_replaced_error unless the run stored under the reference's id is that very preview, completed, of
    // the same folders and filters as `config` (the mode may differ).
    void require_preview(const FolderSyncRunRef& preview, const SyncConfig& config) const;
    // When a run started, as stored (ISO 8601, whole seconds); none for an unknown run.
    std::optional<QString> run_started_at(std::int64_t run_id) const;
    // The POSIX paths of one category ("source_only", "changed", "target_only", "unchanged") of the preview,
    // read only while it is still the stored one (else preview_replaced_error). Reads only: a database that does
    // not exist is an error, not made empty.
    std::set<std::string> load_preview_paths(const FolderSyncRunRef& preview, const char* category) const;
    // Where the preview found its target (TargetPlace text), empty when it did not say; checked as above.
    QString preview_target_place(const FolderSyncRunRef& preview) const;

private:
    std::filesystem::path db_path_;
};

} // namespace quillmere::folder_sync
