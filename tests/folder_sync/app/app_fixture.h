#pragma once

// Real temporary folders and data folder, a worker environment inside them, and a recorder that runs a
// worker to its end and keeps every signal it sent, delivered queued on this thread as in the window.

#include "folder_sync/app/workers.h"

#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <QObject>

#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::folder_sync::testing {

namespace fs = std::filesystem;

struct Outcomes {
    std::vector<FolderSyncPreviewSession> previews;
    std::vector<SyncJobResult> syncs;
    std::vector<QString> canceled;
    std::vector<observability::ObservedFailure> failed;
    std::vector<base::Progress> progress;
    std::vector<std::optional<double>> progress_emitted_at;
    std::vector<base::ActivityLine> activity;

    std::size_t outcome_count() const { return previews.size() + syncs.size() + canceled.size() + failed.size(); }
};

// The paths of packed rows, in their order.
inline QStringList paths_of(const PackedPreviewRows& rows) {
    QStringList paths;
    for (std::int64_t i = 0; i < rows.size(); ++i) paths.append(rows.row(i).posix_path());
    return paths;
}

// Runs the worker on its thread and returns once it has finished and its queued signals have arrived.
Outcomes run_to_end(PreviewWorker& worker);
Outcomes run_to_end(SyncWorker& worker);

// One row of folder_sync_run.
struct StoredRun {
    QString run_kind;
    QString status;
    QString error_code;
    QString safe_message;
    std::int64_t failure_count = 0;
};

// Members are public: tables of cases reach them from lambdas.
class FolderSyncAppTest : public ::testing::Test {
public:
    FolderSyncAppTest();

    fs::path source_dir() const { return root_.path() / "source"; }
    fs::path target_dir() const { return root_.path() / "target"; }
    fs::path db_path() const { return root_.path() / "state" / "app_state.sqlite"; }
    fs::path observability_root() const { return root_.path() / "logs" / "observability"; }
    fs::path app_log() const { return root_.path() / "logs" / "app.log"; }
    fs::path error_log() const { return root_.path() / "logs" / "error.log"; }

    // A worker environment in this test's folders, with waits and retry pauses that pass at once.
    WorkerEnvironment environment() const;
    void write(const fs::path& path, const std::string& content, std::int64_t mtime = 1'700'000'000) const;
    SyncFormState local_form(bool mirror = false) const;
    SyncRunRequest request(const SyncFormState& form, bool dry_run) const;

    std::optional<StoredRun> stored_run(std::int64_t run_id) const;
    std::int64_t preview_entries() const;

    quillmere::testing::TempDataHome home_;
    quillmere::testing::TempDir root_;
};

} // namespace quillmere::folder_sync::testing
