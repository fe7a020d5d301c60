#pragma once

#include "base/sqlite.h"
#include "file_reviewer/engine/models.h"

#include <QString>

#include <cstdint>
#include <filesystem>

namespace quillmere::file_reviewer {

inline constexpr const char* RUN_STATUS_RUNNING = "running";
inline constexpr const char* RUN_STATUS_COMPLETED = "completed";
inline constexpr const char* RUN_STATUS_CANCELED = "canceled";
inline constexpr const char* RUN_STATUS_FAILED = "failed";

// The file reviewer's latest scan in the shared state database: one run row, and one row per
// reviewable file and per scan issue carrying the outcome of the last action on it. Each operation
// opens its own connection and runs as one transaction; database errors reach the caller unchanged.
class FileReviewerRunStore {
public:
    // Creates the database's folder when missing and prepares the schema.
    explicit FileReviewerRunStore(std::filesystem::path database_path);

    const std::filesystem::path& database_path() const noexcept { return database_path_; }

    // Forgets every earlier run and its rows, then inserts a "running" run; returns its id.
    std::int64_t start_run(const FileReviewerScanConfig& config);
    // Stores the result's files and issues and the run's counts, status "completed".
    void complete_run(std::int64_t run_id, const FileReviewerScanResult& result);
    // Records each outcome on the matching reviewable row (cloud runs: by item id; local runs: by
    // stored path). Fails without changes when the run does not exist.
    void apply_action_result(std::int64_t run_id, const FileActionBatchResult& result);
    void mark_run_canceled(std::int64_t run_id);
    void mark_run_failed(std::int64_t run_id);

private:
    base::Database connect() const;
    void prepare_schema();
    void set_status(std::int64_t run_id, const char* status);

    std::filesystem::path database_path_;
};

// How a path is stored against a root: the rest below the root when its leading components are the
// root's (a purely textual test), else the path's own text; "/" separators either way.
QString stored_path_text(const std::filesystem::path& path, const std::filesystem::path& root);

} // namespace quillmere::file_reviewer
