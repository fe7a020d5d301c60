#pragma once

// The preview and sync workers: each opens its run in the run store, runs the engine on its own thread and
// reports exactly one outcome (completed, canceled or failed) through queued signals.

#include "folder_sync/app/models.h"
#include "folder_sync/app/worker_support.h"

#include "base/progress.h"
#include "shell/core/interruptible_worker.h"
#include "shell/observability/failure_classification.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>

namespace quillmere::folder_sync {

// Where a worker keeps its run and logs; every member left empty means the real thing.
struct WorkerEnvironment {
    std::optional<std::filesystem::path> database_path{};       // app_state_db_path()
    std::optional<std::filesystem::path> observability_root{};  // observability_dir()
    std::function<QString()> scenario{};                        // dev_scenario()
    EngineSeams seams{};
    // Called on the worker's thread once its run is open, before anything else happens.
    std::function<void()> on_run_opened{};

    std::filesystem::path resolved_database_path() const;
    std::filesystem::path resolved_observability_root() const;
    QString resolved_scenario() const;
};

// Registers the records the workers' signals carry, for queued connections. Idempotent.
void register_worker_meta_types();

class FolderSyncWorker : public shell::InterruptibleWorker {
    Q_OBJECT

public:
    explicit FolderSyncWorker(SyncRunRequest request, WorkerEnvironment environment = {}, QObject* parent = nullptr);

    const SyncRunRequest& request() const noexcept { return request_; }

Q_SIGNALS:
    // emitted_at_monotonic: when the engine sent it, in seconds of folder_sync::monotonic_seconds(), if known.
    void progress(const quillmere::base::Progress& progress, std::optional<double> emitted_at_monotonic);
    void canceled(const QString& message);
    void failed(const quillmere::observability::ObservedFailure& failure);

protected:
    // One line of app.log with the workers' component; a log that cannot be written loses the line.
    void log_line(const QString& message) const noexcept;
    // "Preview" or "Sync": the start of the worker's log lines.
    QString mode_label() const { return request_.mode_label(); }
    // Runs the body; whatever happens, exactly one outcome is emitted.
    void run_reporting(const std::function<void()>& body) noexcept;
    // A cancellation (SyncCancelled, or a storage error of a stopped operation) emits canceled; anything else
    // is classified, stored on the run when one is open, written to the error log and emitted as failed.
    void report_error(std::exception_ptr error, std::optional<std::int64_t> run_id) noexcept;
    void report_cancel(const QString& message, const QString& log_message, std::optional<std::int64_t> run_id) noexcept;
    void mark_outcome() noexcept { outcome_sent_ = true; }
    ProgressCallback progress_emitter();

    SyncRunRequest request_;
    WorkerEnvironment environment_;

private:
    void report_failure(std::exception_ptr error, std::optional<std::int64_t> run_id) noexcept;
    // Runs a store call whose failure must not change the outcome; the failure goes to the error log.
    void store_quietly(const std::function<void(const FolderSyncRunStore&)>& call, const QString& context) noexcept;

    bool outcome_sent_ = false;
};

class PreviewWorker final : public FolderSyncWorker {
    Q_OBJECT

public:
    explicit PreviewWorker(SyncRunRequest request, WorkerEnvironment environment = {}, QObject* parent = nullptr);

Q_SIGNALS:
    void completed(const quillmere::folder_sync::FolderSyncPreviewSession& session);

protected:
    void work() override;

private:
    void run_preview();
    std::shared_ptr<const FolderSyncStoredPreview> read_back_preview(const FolderSyncRunSession& session);
};

class SyncWorker final : public FolderSyncWorker {
    Q_OBJECT

public:
    SyncWorker(SyncRunRequest request, std::optional<std::int64_t> authorized_preview_run_id,
               WorkerEnvironment environment = {}, QObject* parent = nullptr);

Q_SIGNALS:
    void activity(const quillmere::base::ActivityLine& line);
    void completed(const quillmere::folder_sync::SyncJobResult& result);

protected:
    void work() override;

private:
    void run_sync();

    std::optional<std::int64_t> authorized_preview_run_id_;
};

} // namespace quillmere::folder_sync
