/*
 * Runs a duplicate scan, a bulk cleanup or a single delete as the body of a worker and turns
 * whatever ends it into an outcome signal. The scan opens a run in the store, lets the engine
 * search, and stores the result before announcing it; the other two act on a run that already
 * exists, named by id and token. The bodies share one shape: the work sits in a try, a cancel is
 * caught first, and any other error goes to the base class, which translates it into text.
 * Outcomes go through finish, after the run's state is stored or its totals are sent.
 */
#include "duplicate_finder/app/workers.h"

#include "duplicate_finder/app/repository.h"
#include "duplicate_finder/engine/duplicate_cleanup.h"

#include "duplicate_finder/engine/local_duplicate_scan.h"
#include "errors/storage_error.h"

#include "shell/observability/app_log.h"
#include "shell/observability/failure_classification.h"

#include <system_error>

namespace fs = std::filesystem;

namespace quillmere::duplicate_finder {
namespace {

// The three workers hand this same name to their base, so the text of a message is what tells a
// scan from a cleanup or a delete.
const QString WORKER_COMPONENT = QStringLiteral("duplicate_finder.worker");

// Only builds the sentence, for example "The duplicate cleanup could not finish." It holds true
// because report_failure logs the exception itself.
QString details_in_log(const QString& operation) {
    return QStringLiteral("The duplicate %1 could not finish. The details were written to error.log.").arg(operation);
}

// The engine passes over folders it cannot list, the root among them: a root that is gone would come back as
// a clean scan that found nothing.
void require_local_root(const DuplicateScanConfig& config) {
    // A remote root has no local folder to look at. A config without a location counts as local
    // and is checked.
    if (config.root_location && config.root_location->is_remote()) return;
    std::error_code ec;
    // With an error code this overload does not throw: a status that cannot be read also gives
    // false and ends in the same message.
    if (!fs::is_directory(config.root, ec)) {
        throw DuplicateScanError(QStringLiteral("The scan folder is no longer available. Choose an existing folder "
                                                "and scan again."));
    }
}

} // namespace

// Rethrows the error to sort it by type, so the handlers run from the specific to the general:
// std::system_error, which also takes in fs::filesystem_error, must stand before std::exception.
QString duplicate_failure_message(std::exception_ptr error, const QString& operation) {
    try {
        // Rethrowing a null pointer is undefined, so a null error skips the handlers and gets the
        // general text at the end.
        if (error) std::rethrow_exception(error);
    } catch (const DuplicateScanError& scan_error) {
        // The engine's own texts are written for the person running it.
        return QString::fromUtf8(scan_error.what());
    } catch (const storage::StorageError& storage_error) {
        return storage_error.message();
    } catch (const std::system_error& system) {
        const std::error_code code = system.code();
        // Comparing with std::errc matches by meaning, so ENOENT is recognised in both the generic
        // and the system category. EINVAL, for one, matches neither this pair nor the next and
        // gets the general text.
        if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
            return QStringLiteral("A file or folder of the %1 changed or disappeared. Check the folder and try again.")
                .arg(operation);
        }
        if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
            return QStringLiteral("Quillmere could not access a file or folder of the %1. Check the folder's "
                                  "permissions and try again.")
                .arg(operation);
        }
        return details_in_log(operation);
    } catch (const std::exception& other) {
        // An empty result means the error is not one this call has a text for; control then falls
        // through to the last return.
        if (const auto message = observability::state_database_write_message(other)) return *message;
    } catch (...) {
    }
    return details_in_log(operation);
}

// A queued signal copies its arguments to the receiver's thread, which needs their types
// registered. Registering a type again is harmless, so each worker's constructor can call this.
void register_duplicate_worker_meta_types() {
    qRegisterMetaType<base::Progress>();
    qRegisterMetaType<DuplicateScanSession>();
    qRegisterMetaType<DuplicateCleanupSummary>();
    qRegisterMetaType<DuplicateSingleDeleteSummary>();
    qRegisterMetaType<DuplicateRunSummary>();
}

// --- DuplicateWorker

DuplicateWorker::DuplicateWorker(QString operation, DuplicateWorkerEnvironment environment, QObject* parent)
    : shell::ToolWorker(WORKER_COMPONENT, environment.places, parent),
      environment_(std::move(environment)),
      operation_(std::move(operation)) {
    register_duplicate_worker_meta_types();
}

// Keeps a failed read to itself because callers use it just before their outcome: an exception
// leaving it after a finished cleanup would turn that success into a failure.
void DuplicateWorker::send_run_summary(const fs::path& database_path, const DuplicateRunRef& run) noexcept {
    try {
        const DuplicateRunSummary summary =
            DuplicateFinderRepository(database_path, run, environment_.store_options).load_run_summary();
        Q_EMIT run_summary_loaded(summary);
    } catch (...) {
        log_exception(std::current_exception(), QStringLiteral("Could not read the duplicate run's totals."));
    }
}

void DuplicateWorker::report_cancel(const QString& message, const QString& log_message) noexcept {
    log_line(log_message);
    finish([&] { Q_EMIT canceled(message); });
}

void DuplicateWorker::report_failure(std::exception_ptr error) noexcept {
    QString message;
    try {
        // Building the text can itself throw, and an exception leaving a noexcept function ends
        // the program; the fixed text below still lets the outcome go out.
        message = duplicate_failure_message(error, operation_);
    } catch (...) {
        message = QStringLiteral("The operation failed.");
    }
    const QString title = QStringLiteral("Duplicate %1 worker").arg(operation_);
    log_exception(error, title + QStringLiteral(" failed."));
    log_line(title + QStringLiteral(" failed"));
    finish([&] { Q_EMIT failed(message); });
}

void DuplicateWorker::finish_unreported(std::exception_ptr error) noexcept {
    // The bodies report their own errors; this is the net for one that escaped the reporting.
    if (error) return report_failure(error);
    // No error was logged on this path, so the text does not point to error.log.
    finish([&] { Q_EMIT failed(QStringLiteral("The operation failed.")); });
}

// --- DuplicateScanWorker

DuplicateScanWorker::DuplicateScanWorker(DuplicateScanRequest request, DuplicateWorkerEnvironment environment,
                                         QObject* parent)
    : DuplicateWorker(QStringLiteral("scan"), std::move(environment), parent), request_(std::move(request)) {}

void DuplicateScanWorker::run_body() {
    log_line(QStringLiteral("Duplicate scan worker started"));
    // This line and the next stand outside the try blocks: no run exists yet to be marked, and an
    // error here is left to finish_unreported.
    const fs::path db_path = places().resolved_database_path();
    const DuplicateFinderRunStore store(db_path, environment_.store_options);

    // Declared outside the try so that the later handlers can still name the run they have to
    // mark.
    std::int64_t run_id = 0;
    QString run_token;
    try {
        const DuplicateRunRef run = store.begin_run(request_.config);
        run_id = run.id;
        run_token = run.token;
    } catch (...) {
        // Without an open run the window would wait for an outcome that never comes.
        return report_failure(std::current_exception());
    }

    const auto mark_canceled = [&] {
        store_quietly([&] { store.mark_run_canceled(run_id); },
                      QStringLiteral("Could not store the canceled duplicate scan."));
    };
    try {
        const base::ProgressCallback progress_callback = [this](const base::Progress& update) { Q_EMIT progress(update); };
        require_local_root(request_.config);
        const DuplicateScanResult result =
            scan_duplicates(request_.config, progress_callback, cancel_check(), environment_.scan_seams);
        if (environment_.after_scan) environment_.after_scan();
        // The root may vanish while the engine runs, which would leave a result with too few
        // files. The check is skipped after a cancel, so that a cancel is not reported as a
        // missing folder.
        if (!should_cancel()) require_local_root(request_.config);
        // Catches a cancel that came after the engine's last check: the finished result is dropped
        // and the run is marked canceled.
        if (should_cancel()) {
            mark_canceled();
            return report_cancel(QString::fromLatin1(SCAN_CANCELED_MESSAGE),
                                 QStringLiteral("Duplicate scan worker canceled"));
        }
        store.complete_run(run_id, result);
        DuplicateScanSession session{.database_path = db_path, .run_id = run_id, .run_token = run_token};
        // The totals are read back from the database, not taken from the result, so complete_run
        // has to come first.
        session.summary = DuplicateFinderRepository(db_path, run_id, environment_.store_options).load_run_summary();
        log_line(QStringLiteral("Duplicate scan worker completed"));
        finish([&] { Q_EMIT completed(session); });
    } catch (const DuplicateScanCancelled& cancel) {
        mark_canceled();
        const QString message = QString::fromUtf8(cancel.what());
        report_cancel(message, QStringLiteral("Duplicate scan worker canceled: ") + message);
    } catch (...) {
        // The run is marked before the outcome is sent, and the error reported stays the scan's
        // own, whatever happens to that write.
        const std::exception_ptr error = std::current_exception();
        store_quietly([&] { store.mark_run_failed(run_id); },
                      QStringLiteral("Could not store the failed duplicate scan."));
        report_failure(error);
    }
}

// --- DuplicateCleanupWorker

DuplicateCleanupWorker::DuplicateCleanupWorker(fs::path database_path, DuplicateRunRef run,
                                               DuplicateWorkerEnvironment environment, QObject* parent)
    : DuplicateWorker(QStringLiteral("cleanup"), std::move(environment), parent),
      database_path_(std::move(database_path)),
      run_(std::move(run)) {}

void DuplicateCleanupWorker::run_body() {
    log_line(QStringLiteral("Duplicate cleanup worker started"));
    try {
        // Opened inside the try, so a store that cannot be opened is reported like any other
        // cleanup error.
        const DuplicateFinderRunStore store(database_path_, environment_.store_options);
        const fs::path log_file = observability::app_log_file_path(places().resolved_observability_root());
        const DuplicateCleanupSummary summary = DuplicateCleanup(store).cleanup_keep_newest(run_, log_file, cancel_check());
        send_run_summary(database_path_, run_);
        log_line(QStringLiteral("Duplicate cleanup worker completed"));
        finish([&] { Q_EMIT completed(summary); });
    } catch (const DuplicateScanCancelled& cancel) {
        // Groups cleaned before the stop are stored: the window shows them as they are now.
        send_run_summary(database_path_, run_);
        const QString message = QString::fromUtf8(cancel.what());
        report_cancel(message, QStringLiteral("Duplicate cleanup worker canceled: ") + message);
    } catch (...) {
        // A cleanup that failed midway may have changed groups too, so the totals are sent here as
        // well. That call handles its own exceptions, which leaves the cleanup's error current for
        // the next line.
        send_run_summary(database_path_, run_);
        report_failure(std::current_exception());
    }
}

// --- DuplicateSingleDeleteWorker

DuplicateSingleDeleteWorker::DuplicateSingleDeleteWorker(fs::path database_path, DuplicateRunRef run,
                                                         std::int64_t group_id, std::int64_t file_id,
                                                         DuplicateWorkerEnvironment environment, QObject* parent)
    : DuplicateWorker(QStringLiteral("delete"), std::move(environment), parent),
      database_path_(std::move(database_path)),
      run_(std::move(run)),
      group_id_(group_id),
      file_id_(file_id) {}

void DuplicateSingleDeleteWorker::run_body() {
    log_line(QStringLiteral("Duplicate delete worker started"));
    try {
        const DuplicateFinderRepository repository(database_path_, run_, environment_.store_options);
        const fs::path log_file = observability::app_log_file_path(places().resolved_observability_root());
        const DuplicateSingleDeleteSummary summary =
            repository.delete_selected_file(group_id_, file_id_, log_file, cancel_check());
        send_run_summary(database_path_, run_);
        log_line(QStringLiteral("Duplicate delete worker completed"));
        finish([&] { Q_EMIT completed(summary); });
    } catch (const DuplicateScanCancelled&) {
        // A fixed text replaces the exception's own, since one file is either deleted or not.
        // Nothing was deleted, so no new totals are sent.
        report_cancel(QString::fromLatin1(SINGLE_DELETE_CANCELED_MESSAGE),
                      QStringLiteral("Duplicate delete worker canceled"));
    } catch (...) {
        report_failure(std::current_exception());
    }
}

} // namespace quillmere::duplicate_finder
