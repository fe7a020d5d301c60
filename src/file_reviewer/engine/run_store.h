#pragma once

#include "base/sqlite.h"
#include "file_reviewer/engine/models.h"

#include <QString>

#include <cstdint>
#include <filesystem>

namespace quillmere::file_reviewer {

// A run as a window or an action names it across a person's decision: its row id and a token no other run has, so
// that a run replaced meanwhile (by another scan, or in a database made afresh whose ids start over) is never taken
// for it.
struct FileReviewerRunRef {
    std::int64_t id = 0;
    QString token;
    friend bool operator==(const FileReviewerRunRef&, const FileReviewerRunRef&) = default;
};

// The run a window or an action names is no longer the one stored under its id.
class FileReviewerRunReplaced : public TracedError {
public:
    FileReviewerRunReplaced();
    QString message() const { return QString::fromUtf8(what()); }
};

// The file reviewer's latest scan in the shared state database: one run row, and one row per
// reviewable file and per scan issue carrying the outcome of the last action on it. Each operation
// opens its own connection and runs as one transaction; database errors reach the caller unchanged.
class FileReviewerRunStore {
public:
    // Creates the database's folder when missing and prepares the schema.
    explicit FileReviewerRunStore(std::filesystem::path database_path);

    const std::filesystem::path& database_path() const noexcept { return database_path_; }

    // Forgets every earlier run and its rows, then inserts a "running" run with a fresh token.
    FileReviewerRunRef begin_run(const FileReviewerScanConfig& config);
    // begin_run's id.
    std::int64_t start_run(const FileReviewerScanConfig& config);
    // Whether the run stored under the reference's id is that very run.
    bool holds_run(const FileReviewerRunRef& run) const;
    // Stores the result's files and issues and the run's counts, status "completed".
    void complete_run(std::int64_t run_id, const FileReviewerScanResult& result);
    // Records each outcome on the matching reviewable row (cloud runs: by item id; local runs: by
    // stored path). Fails without changes when the run does not exist.
    void apply_action_result(std::int64_t run_id, const FileActionBatchResult& result);
    // The same, only while the run stored under that id is this one: else FileReviewerRunReplaced, nothing changed.
    void apply_action_result(const FileReviewerRunRef& run, const FileActionBatchResult& result);
    void mark_run_canceled(std::int64_t run_id);
    void mark_run_failed(std::int64_t run_id);

private:
    base::Database connect() const;
    void prepare_schema();
    void set_status(std::int64_t run_id, const char* status);
    void apply_outcomes(base::Database& db, std::int64_t run_id, const FileActionBatchResult& result);

    std::filesystem::path database_path_;
};

// Whether the run row under the reference's id carries its token, read through the caller's connection.
bool stored_run_is(base::Database& db, const FileReviewerRunRef& run);

// How a path is stored against a root: the rest below the root when its leading components are the
// root's (a purely textual test), else the path's own text; "/" separators either way.
QString stored_path_text(const std::filesystem::path& path, const std::filesystem::path& root);

} // namespace quillmere::file_reviewer
