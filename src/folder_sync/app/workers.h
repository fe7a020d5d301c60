#pragma once

// The preview and sync workers: each opens its run in the run store, runs the engine on its own thread and
// reports exactly one outcome (completed, canceled or failed) through queued signals.

#include "folder_sync/app/models.h"
#include "folder_sync/app/worker_support.h"

#include "base/progress.h"
#include "shell/core/worker_places.h"
#include "shell/observability/failure_classification.h"
#include "shell/observability/tool_worker.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>

namespace quillmere::folder_sync {

// Where a worker keeps its run and logs; every member left empty means the real thing.
struct WorkerEnvironment {
    shell::WorkerPlaces places{};
    std::function<QString()> scenario{};  // dev_scenario()
    EngineSeams seams{};
    // Called on the worker's thread once its run is open, before anything else happens.
    std::function<void()> on_run_opened{};

    QString resolved_scenario() const;
};

// Registers the records the workers' signals carry, for queued connections. Idempotent.
void register_worker_meta_types();

class FolderSyncWorker : public shell::ToolWorker {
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
    // "Preview" or "Sync": the start of the worker's log lines.
    QString mode_label() const { return request_.mode_label(); }
    // An error that escaped is reported as report_error without a run; a body without an outcome fails.
    void finish_unreported(std::exception_ptr error) noexcept override;
    // A cancellation (SyncCancelled, or a storage error of a stopped operation) emits canceled; anything else
    // is classified, stored on the run when one is open, written to the error log and emitted as failed.
    void report_error(std::exception_ptr error, std::optional<std::int64_t> run_id) noexcept;
    void report_cancel(const QString& message, const QString& log_message, std::optional<std::int64_t> run_id) noexcept;
    ProgressCallback progress_emitter();

    SyncRunRequest request_;
    WorkerEnvironment environment_;

private:
    void report_failure(std::exception_ptr error, std::optional<std::int64_t> run_id) noexcept;
};

class PreviewWorker final : public FolderSyncWorker {
    Q_OBJECT

public:
    explicit PreviewWorker(SyncRunRequest request, WorkerEnvironment environment = {}, QObject* parent = nullptr);

Q_SIGNALS:
    void completed(const quillmere::folder_sync::FolderSyncPreviewSession& session);

protected:
    void run_body() override;

private:
    std::shared_ptr<const FolderSyncStoredPreview> read_back_preview(const FolderSyncRunSession& session);
};

class SyncWorker final : public FolderSyncWorker {
    Q_OBJECT

public:
    // The sync acts only on `authorized_preview` (none: on its own comparison), and refuses once the store
    // holds another preview.
    SyncWorker(SyncRunRequest request, std::optional<FolderSyncRunRef> authorized_preview,
               WorkerEnvironment environment = {}, QObject* parent = nullptr);

Q_SIGNALS:
    void activity(const quillmere::base::ActivityLine& line);
    void completed(const quillmere::folder_sync::SyncJobResult& result);

protected:
    void run_body() override;

private:

    std::optional<FolderSyncRunRef> authorized_preview_;
};

} // namespace quillmere::folder_sync
