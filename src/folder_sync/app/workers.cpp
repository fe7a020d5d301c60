/*
 * Runs a preview or a sync on a worker thread and turns its course into store updates, log lines
 * and signals. Both bodies follow one path: lower the priority, open a run in the store, call the
 * backend, record the result, then emit the outcome through finish(). Whatever is thrown on the
 * way goes to report_error(), which separates a stop from a failure and marks the run accordingly.
 * The run id is the thread through all this: an error before a run is open is reported without
 * one, and then no run is marked.
 */
#include "folder_sync/app/workers.h"

#include "folder_sync/app/qa.h"
#include "errors/storage_error.h"
#include "errors/sync_errors.h"

#include "shell/observability/app_log.h"

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace quillmere::folder_sync {
namespace {

const QString WORKER_COMPONENT = QStringLiteral("folder_sync.worker");

// A worker and the engine threads it starts (they inherit it) yield the CPU to the window when both want
// it, so a busy machine still redraws and answers clicks during a large preview or sync. Alone on the
// machine they run as fast as before.
constexpr int WORKER_NICENESS = 5;

// Linux keeps the nice value per thread, so passing the thread id leaves the window's thread
// alone. It has to run before the engine starts its threads, as they take over the value at
// creation. On other platforms this does nothing.
void lower_this_threads_priority() noexcept {
#ifdef __linux__
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), WORKER_NICENESS);
#endif
}

} // namespace

// An injected function wins over the build channel and the environment, so a scenario can be
// chosen without touching either.
QString WorkerEnvironment::resolved_scenario() const { return scenario ? scenario() : dev_scenario(); }

// Qt must know these types by name before a signal can carry them across threads in a queued
// connection. Registering a type again does no harm, so each worker's constructor may call this.
void register_worker_meta_types() {
    qRegisterMetaType<base::Progress>();
    qRegisterMetaType<std::optional<double>>();
    qRegisterMetaType<base::ActivityLine>();
    qRegisterMetaType<observability::ObservedFailure>();
    qRegisterMetaType<SyncJobResult>();
    qRegisterMetaType<FolderSyncPreviewSession>();
}

// --- FolderSyncWorker

FolderSyncWorker::FolderSyncWorker(SyncRunRequest request, WorkerEnvironment environment, QObject* parent)
    : shell::ToolWorker(WORKER_COMPONENT, environment.places, parent),
      request_(std::move(request)),
      environment_(std::move(environment)) {
    register_worker_meta_types();
}

ProgressCallback FolderSyncWorker::progress_emitter() {
    // Holds a bare pointer to the worker, so the callback mustn't be called after the worker is
    // gone. The engine's emission time is passed along unchanged.
    return [this](const ProgressUpdate& update) {
        Q_EMIT progress(update.progress, update.emitted_at_monotonic);
    };
}

// Rethrows the stored exception just to sort it by type. A SyncCancelled or a storage error that
// marks a canceled operation becomes a cancellation; another storage error leaves its handler and
// falls through to report_failure() with the rest.
void FolderSyncWorker::report_error(std::exception_ptr error, std::optional<std::int64_t> run_id) noexcept {
    const QString canceled_line = mode_label() + QStringLiteral(" worker canceled: ");
    try {
        std::rethrow_exception(error);
    } catch (const SyncCancelled& cancel) {
        return report_cancel(cancel.message(), canceled_line + cancel.message(), run_id);
    } catch (const storage::StorageError& storage_error) {
        if (storage_error.is_operation_canceled()) {
            return report_cancel(storage_error.message(), canceled_line + storage_error.message(), run_id);
        }
    } catch (...) {
    }
    report_failure(error, run_id);
}

void FolderSyncWorker::report_failure(std::exception_ptr error, std::optional<std::int64_t> run_id) noexcept {
    const bool preview = request_.dry_run;
    observability::ObservedFailure failure;
    try {
        failure = observability::failure_from_exception(
            error, preview ? observability::FailedOperation::preview : observability::FailedOperation::sync,
            request_.config.sync_backend(),
            preview ? QStringLiteral("preview_running") : QStringLiteral("sync_running"));
    } catch (...) {
        // The classifier promises not to throw; the default failure stands if it ever does.
    }
    // Marked before the signal goes out, so whoever reacts to the failure finds the run already
    // closed. store_quietly() keeps a refusing store from hiding the original error, which is
    // still logged and emitted below.
    if (run_id) {
        store_quietly([&] {
            // A store is opened anew from the path because the one in run_body() is local to it.
            FolderSyncRunStore(places().resolved_database_path())
                .mark_run_failed(*run_id, failure.error_code, failure.error_stage, failure.safe_message);
        }, QStringLiteral("Could not store the failed run."));
    }
    log_exception(error, mode_label() + QStringLiteral(" worker failed."));
    log_line(QStringLiteral("%1 worker failed error_code=%2 error_stage=%3")
                 .arg(mode_label(), failure.error_code, failure.error_stage));
    finish([&] { Q_EMIT failed(failure); });
}

void FolderSyncWorker::report_cancel(const QString& message, const QString& log_message,
                                     std::optional<std::int64_t> run_id) noexcept {
    // The user asked to stop and the engine stopped: that stays the outcome even if the store refuses it.
    if (run_id) {
        store_quietly([&] { FolderSyncRunStore(places().resolved_database_path()).mark_run_canceled(*run_id, message); },
                      QStringLiteral("Could not store the canceled run."));
    }
    // The order matches report_failure(): store, then log, then signal.
    log_line(log_message);
    finish([&] { Q_EMIT canceled(message); });
}

void FolderSyncWorker::finish_unreported(std::exception_ptr error) noexcept {
    // The bodies report their own errors; this is the net for one that escaped the reporting.
    if (error) return report_error(error, std::nullopt);
    // Without an exception there is nothing to classify, so the failure carries only the backend
    // and its defaults.
    finish([&] { Q_EMIT failed(observability::ObservedFailure{.backend = request_.config.sync_backend()}); });
}

// --- PreviewWorker

PreviewWorker::PreviewWorker(SyncRunRequest request, WorkerEnvironment environment, QObject* parent)
    : FolderSyncWorker(std::move(request), std::move(environment), parent) {}

// Opens the run, compares the two sides, stores the result and reads it back for the window. The
// stop request is checked before the comparison and after it, and an exception raised once the run
// is open reaches report_error() with the run's id.
void PreviewWorker::run_body() {
    lower_this_threads_priority();
    const QString canceled_by_user = QStringLiteral("Preview canceled by user.");
    const fs::path db_path = places().resolved_database_path();
    const FolderSyncRunStore store(db_path);

    std::int64_t run_id = 0;
    QString token;
    try {
        const FolderSyncRunRef run = store.begin_preview_run(request_.config);
        run_id = run.id;
        token = run.token;
    } catch (...) {
        // Without an open run the window would wait for an outcome that never comes.
        return report_error(std::current_exception(), std::nullopt);
    }
    log_line(QStringLiteral("Preview worker started"));

    try {
        if (environment_.on_run_opened) environment_.on_run_opened();
        if (should_cancel()) {
            report_cancel(canceled_by_user, QStringLiteral("Preview worker canceled before start"), run_id);
            return;
        }
        // Thrown inside the try block with the run already open, so the fake failure is stored,
        // logged and emitted like a real one.
        if (environment_.resolved_scenario() == DEV_SCENARIO_PREVIEW_FAILURE) {
            throw simulated_preview_failure(request_.config.sync_backend());
        }
        PreviewResult result =
            run_preview_backend(request_.config, cancel_check(), progress_emitter(), environment_.seams);
        // A stop may arrive after the engine's last check and still leave a finished result;
        // without this test the run would be stored as completed although the user had canceled
        // it.
        if (should_cancel()) {
            report_cancel(canceled_by_user, QStringLiteral("Preview worker canceled after result"), run_id);
            return;
        }
        // Has to precede the read-back, which loads the rows from the store and not from the
        // engine's result.
        store.complete_preview_run(run_id, result);
        // Members are initialized in the order written, so the counts are taken while the result
        // is still whole, before the two moves below empty parts of it.
        FolderSyncPreviewSession session{.session = {.database_path = db_path, .run_id = run_id, .token = token},
                                         .counts = preview_counts_of(result),
                                         .capacity_check = std::move(result.capacity_check),
                                         .unreadable_source_folders = std::move(result.unreadable_source_folders)};
        // The engine's lists go here, on this thread: the window gets the rows as stored instead.
        result = PreviewResult{};
        // May be null, and the preview still counts as completed: the session then has its counts
        // but no rows.
        session.stored = read_back_preview(session.session);
        log_line(QStringLiteral("Preview worker completed"));
        finish([&] { Q_EMIT completed(session); });
    } catch (...) {
        report_error(std::current_exception(), run_id);
    }
}

// Catches its own errors, because one that escaped would reach the handler in run_body() and mark
// a run as failed that is already complete.
std::shared_ptr<const FolderSyncStoredPreview> PreviewWorker::read_back_preview(const FolderSyncRunSession& session) {
    try {
        return std::make_shared<const FolderSyncStoredPreview>(
            FolderSyncRepository(session.database_path, session.run_id).load_preview());
    } catch (...) {
        // The run is complete in the store; the window says the rows could not be read and keeps no preview.
        log_exception(std::current_exception(), QStringLiteral("Could not read the preview back from the run store."));
        return nullptr;
    }
}

// --- SyncWorker

SyncWorker::SyncWorker(SyncRunRequest request, std::optional<FolderSyncRunRef> authorized_preview,
                       WorkerEnvironment environment, QObject* parent)
    : FolderSyncWorker(std::move(request), std::move(environment), parent),
      authorized_preview_(std::move(authorized_preview)) {}

// Opens a sync run, lets the backend copy, then stores and announces the outcome. Failed files
// that the engine could name don't end in the handler below: they come back as an exit code and
// stored paths, and the worker still emits completed.
void SyncWorker::run_body() {
    lower_this_threads_priority();
    const fs::path db_path = places().resolved_database_path();
    const fs::path run_log_file = observability::app_log_file_path(places().resolved_observability_root());
    const FolderSyncRunStore store(db_path);

    std::int64_t run_id = 0;
    try {
        // The tables must exist before the run row can be inserted.
        store.ensure_schema();
        run_id = store.start_sync_run(request_.config, authorized_preview_);
    } catch (...) {
        return report_error(std::current_exception(), std::nullopt);
    }
    const auto stream = build_signal_stream([this](const base::ActivityLine& line) { Q_EMIT activity(line); });
    log_line(QStringLiteral("Sync worker started"));

    // Declared noexcept and catching everything because it is also called from the handler below,
    // where an exception would skip report_error() and leave the window without an outcome.
    const auto flush = [&stream]() noexcept {
        try {
            stream->flush();
        } catch (...) {
            // The lines are diagnostics only.
        }
    };
    try {
        if (environment_.on_run_opened) environment_.on_run_opened();
        if (environment_.resolved_scenario() == DEV_SCENARIO_SYNC_FAILURE) {
            throw simulated_sync_failure(request_.config.sync_backend());
        }
        const int exit_code = run_sync_backend(SyncBackendRequest{
            .config = request_.config,
            .authorized_preview = authorized_preview_,
            .db_path = db_path,
            .runtime_log_file = run_log_file,
            .should_cancel = cancel_check(),
            .emit_progress = progress_emitter(),
            .emit_activity = [this](const base::ActivityLine& line) { Q_EMIT activity(line); },
            .stream = stream,
            .run_id = run_id,
            .seams = environment_.seams,
        });
        // Sends the last line, which may lack a line feed, before the outcome is emitted.
        flush();
        const SyncRunSuccess success = build_sync_success(store, run_id, request_.config, exit_code, run_log_file);
        // Stored before the signal, so the run is already closed for whoever handles completed. If
        // storing throws, the handler reports the sync as failed instead.
        store.complete_sync_run(run_id, success.store_result);
        finish([&] { Q_EMIT completed(success.job_result); });
        log_line(QStringLiteral("Sync worker completed exit_code=%1").arg(exit_code));
    } catch (...) {
        // Keeps the engine's last words ahead of the error. If the flush above already ran, the
        // buffer is empty and this passes on nothing.
        flush();
        report_error(std::current_exception(), run_id);
    }
}

} // namespace quillmere::folder_sync
