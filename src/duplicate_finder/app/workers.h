#pragma once

// The scan and the bulk cleanup on background threads. Each worker opens its own run store, runs the engine
// with its cancel check and reports exactly one of completed, canceled or failed through queued signals.

#include "duplicate_finder/app/models.h"
#include "duplicate_finder/engine/duplicate_finder_run_store.h"
#include "duplicate_finder/engine/duplicate_scan_model.h"

#include "base/progress.h"
#include "shell/core/worker_places.h"
#include "shell/observability/tool_worker.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>

namespace quillmere::duplicate_finder {

struct DuplicateScanRequest {
    DuplicateScanConfig config;
    bool operator==(const DuplicateScanRequest&) const = default;
};

// The stored run a completed scan produced.
struct DuplicateScanSession {
    std::filesystem::path database_path;
    std::int64_t run_id = 0;
    // What the run is besides its id: a cleanup or a delete acts only while the stored run is still this one.
    QString run_token{};
    // The run's totals, read on the worker (they sum the whole run).
    DuplicateRunSummary summary{};
    DuplicateRunRef run() const { return {.id = run_id, .token = run_token}; }
    bool operator==(const DuplicateScanSession&) const = default;
};

// Where the workers keep their run and logs, and the engines' seams; every member left empty means the real
// thing.
struct DuplicateWorkerEnvironment {
    shell::WorkerPlaces places{};
    DuplicateScanSeams scan_seams{};
    RunStoreOptions store_options{};
    // Called on the worker's thread once the engine returned, before the result is stored.
    std::function<void()> after_scan{};
};

// The text a person sees for an error that ended a scan or cleanup; the full text goes to error.log.
QString duplicate_failure_message(std::exception_ptr error, const QString& operation);

void register_duplicate_worker_meta_types();

class DuplicateWorker : public shell::ToolWorker {
    Q_OBJECT

public:
    // operation: "scan", "cleanup" or "delete", as the failure texts name it.
    DuplicateWorker(QString operation, DuplicateWorkerEnvironment environment, QObject* parent = nullptr);

Q_SIGNALS:
    void canceled(const QString& message);
    void failed(const QString& message);
    // Before the outcome of a cleanup or a single delete: the run's totals as they are now, read on the worker.
    // Not sent when they could not be read.
    void run_summary_loaded(const quillmere::duplicate_finder::DuplicateRunSummary& summary);

protected:
    // Reads the run's totals and sends run_summary_loaded; a read that fails goes to error.log only.
    void send_run_summary(const std::filesystem::path& database_path, const DuplicateRunRef& run) noexcept;
    void report_cancel(const QString& message, const QString& log_message) noexcept;
    // Writes the error and its trace to error.log and emits the safe message.
    void report_failure(std::exception_ptr error) noexcept;
    // An error that escaped is reported as report_failure; a body without an outcome fails.
    void finish_unreported(std::exception_ptr error) noexcept override;

    DuplicateWorkerEnvironment environment_;

private:
    QString operation_;
};

class DuplicateScanWorker final : public DuplicateWorker {
    Q_OBJECT

public:
    explicit DuplicateScanWorker(DuplicateScanRequest request, DuplicateWorkerEnvironment environment = {},
                                 QObject* parent = nullptr);

    const DuplicateScanRequest& request() const noexcept { return request_; }

Q_SIGNALS:
    void progress(const quillmere::base::Progress& progress);
    void completed(const quillmere::duplicate_finder::DuplicateScanSession& session);

protected:
    void run_body() override;

private:

    DuplicateScanRequest request_;
};

class DuplicateCleanupWorker final : public DuplicateWorker {
    Q_OBJECT

public:
    DuplicateCleanupWorker(std::filesystem::path database_path, DuplicateRunRef run,
                           DuplicateWorkerEnvironment environment = {}, QObject* parent = nullptr);

Q_SIGNALS:
    void completed(const quillmere::duplicate_finder::DuplicateCleanupSummary& summary);

protected:
    void run_body() override;

private:

    std::filesystem::path database_path_;
    DuplicateRunRef run_;
};

// One delete of a file the person chose: a cloud file's folder is listed again, a local one goes through the
// trash tool; both may take long, so neither runs on the GUI thread. A cancel during the listing deletes nothing.
class DuplicateSingleDeleteWorker final : public DuplicateWorker {
    Q_OBJECT

public:
    DuplicateSingleDeleteWorker(std::filesystem::path database_path, DuplicateRunRef run, std::int64_t group_id,
                                std::int64_t file_id, DuplicateWorkerEnvironment environment = {},
                                QObject* parent = nullptr);

Q_SIGNALS:
    // Refusals and per-file failures are a completed delete whose summary carries the reason.
    void completed(const quillmere::duplicate_finder::DuplicateSingleDeleteSummary& summary);

protected:
    void run_body() override;

private:

    std::filesystem::path database_path_;
    DuplicateRunRef run_;
    std::int64_t group_id_;
    std::int64_t file_id_;
};

inline constexpr const char* SINGLE_DELETE_CANCELED_MESSAGE = "Delete canceled. The file was not deleted.";

} // namespace quillmere::duplicate_finder

Q_DECLARE_METATYPE(quillmere::duplicate_finder::DuplicateScanSession)
Q_DECLARE_METATYPE(quillmere::duplicate_finder::DuplicateSingleDeleteSummary)
Q_DECLARE_METATYPE(quillmere::duplicate_finder::DuplicateRunSummary)
Q_DECLARE_METATYPE(quillmere::duplicate_finder::DuplicateCleanupSummary)
