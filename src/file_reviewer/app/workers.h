#pragma once

// The scan and action workers: each runs on its own thread and reports exactly one outcome
// (completed, canceled or failed) through queued signals.

#include "file_reviewer/app/models.h"
#include "file_reviewer/app/worker_support.h"

#include "base/progress.h"
#include "shell/core/worker_places.h"
#include "shell/observability/tool_worker.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillmere::file_reviewer {

// Where a worker keeps its run and logs; every member left empty means the real thing.
struct FileReviewerWorkerEnvironment {
    shell::WorkerPlaces places{};                         // the database: the scan's
    const storage::ProviderRegistry* registry = nullptr;  // cloud scans
    FileActionServices action_services{};                // action batches
    // Called on a check's own thread before its body (FileReviewerCheckWorker); none: nothing.
    std::function<void(const QString& check)> pass_checkpoint{};
};

// Registers the records the workers' signals carry, for queued connections. Idempotent.
void register_file_reviewer_meta_types();

class FileReviewerScanWorker final : public shell::ToolWorker {
    Q_OBJECT

public:
    explicit FileReviewerScanWorker(FileReviewerScanRequest request, FileReviewerWorkerEnvironment environment = {},
                                    QObject* parent = nullptr);

Q_SIGNALS:
    void progress(const quillmere::base::Progress& progress);
    void completed(const quillmere::file_reviewer::FileReviewerScanSession& session);
    void canceled(const QString& message);
    void failed(const QString& error);

protected:
    void run_body() override;
    void finish_unreported(std::exception_ptr error) noexcept override;

private:
    // Marks the run failed when there is one, logs, and emits failed.
    void report_failure(std::exception_ptr error, FileReviewerRunStore* store, std::int64_t run_id) noexcept;

    FileReviewerScanRequest request_;
    FileReviewerWorkerEnvironment environment_;
};

// Options of one action batch, all given by the window.
struct FileReviewerActionOptions {
    FileAction action = FileAction::copy;
    std::filesystem::path db_path;
    std::int64_t run_id = 0;
    // The run's token from its scan session: the batch acts only while the stored run is still that one.
    QString run_token;
    std::vector<FileReviewFileRecord> records;
    // Where and how; the worker sets the cancel check and the services of its environment, and no report.
    FileBatchOptions batch;
};

// A batch that ends early still stores the outcomes of the files it handled and hands them along with
// canceled or failed (no records when none were handled), so that the window does not offer files
// already moved or deleted again.
class FileReviewerActionWorker final : public shell::ToolWorker {
    Q_OBJECT

public:
    explicit FileReviewerActionWorker(FileReviewerActionOptions options, FileReviewerWorkerEnvironment environment = {},
                                      QObject* parent = nullptr);

Q_SIGNALS:
    // Before the outcome, when the batch stored any outcome: the run's rows as they are now, read here so that
    // the window never reads the whole run itself. `results` is empty when the read failed, `error` says why.
    void results_loaded(const quillmere::file_reviewer::FileReviewerResultsPtr& results, const QString& error);
    void completed(const quillmere::file_reviewer::FileActionBatchResult& result);
    void canceled(const QString& message, const quillmere::file_reviewer::FileActionBatchResult& partial);
    void failed(const QString& error, const quillmere::file_reviewer::FileActionBatchResult& partial);

protected:
    void run_body() override;
    void finish_unreported(std::exception_ptr error) noexcept override;

private:
    // Stores the outcomes of an early-ended batch; a refusal goes to the error log only.
    void store_outcomes(const FileActionBatchResult& result) noexcept;
    void emit_results() noexcept;
    FileReviewerRunRef run() const;

    FileReviewerActionOptions options_;
    FileReviewerWorkerEnvironment environment_;
};

// A check a copy or move makes before it asks the person the next question (the destination's folder, the files
// already at the targets): file-system calls that may wait on a slow or unplugged disk and grow with the
// selection, on their own thread with exactly one outcome. The body leaves its answer where the window reads it
// once `checked` has arrived; what it throws is logged and `failed` says what it was.
class FileReviewerCheckWorker final : public shell::ToolWorker {
    Q_OBJECT

public:
    using Body = std::function<void(const ShouldCancel& should_cancel)>;

    // `name` is the check's checkpoint (FileReviewerWorkerEnvironment).
    FileReviewerCheckWorker(QString name, Body body, FileReviewerWorkerEnvironment environment = {},
                            QObject* parent = nullptr);

Q_SIGNALS:
    void checked();
    void canceled();
    void failed(const QString& error);

protected:
    void run_body() override;
    void finish_unreported(std::exception_ptr error) noexcept override;

private:
    QString name_;
    Body body_;
    FileReviewerWorkerEnvironment environment_;
};

} // namespace quillmere::file_reviewer
