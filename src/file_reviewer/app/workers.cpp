/*
 * Runs a scan, an action batch or a pre-action check as a worker's body and turns its end into a
 * signal emitted inside finish. The scan opens a run in the store, stores its result under it and
 * sends the window a session with the run's id and token. The action batch is given that id and
 * token, and asks the store whether it still holds that run before any file is touched. Writes to
 * the store are tried before the outcome signal goes out. What a run_body does not catch is left
 * to finish_unreported.
 */
#include "file_reviewer/app/workers.h"

#include "base/paths.h"
#include "shell/observability/failure_classification.h"

namespace fs = std::filesystem;

namespace quillmere::file_reviewer {
namespace {

const QString WORKER_COMPONENT = QStringLiteral("file_reviewer.worker");
const QString SCAN_CANCELED_BY_USER = QStringLiteral("Large file scan canceled by user.");
const QString ABSENT_REPORT = QStringLiteral("none");

QString report_text(const std::optional<fs::path>& path) {
    return path ? base::to_qstring(*path) : ABSENT_REPORT;
}

// Rethrows the pointer because that is how the exception's type and text can be reached. A null
// pointer and a thrown value not derived from std::exception both end at the last line.
QString error_text(std::exception_ptr error) noexcept {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        if (const auto message = observability::state_database_write_message(e)) return *message;
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error.");
}

} // namespace

// Qt copies a queued signal's arguments into an event and needs their types registered for that,
// so the scan and action constructors call this before a signal can be sent. The check worker's
// signals carry a QString or nothing.
void register_file_reviewer_meta_types() {
    qRegisterMetaType<base::Progress>();
    qRegisterMetaType<FileReviewerScanSession>();
    qRegisterMetaType<FileActionBatchResult>();
    qRegisterMetaType<FileReviewerResultsPtr>();
}

// --- FileReviewerScanWorker

FileReviewerScanWorker::FileReviewerScanWorker(FileReviewerScanRequest request,
                                               FileReviewerWorkerEnvironment environment, QObject* parent)
    : shell::ToolWorker(WORKER_COMPONENT, environment.places, parent),
      request_(std::move(request)),
      environment_(std::move(environment)) {
    register_file_reviewer_meta_types();
}

// Runs outside run_body, whose store and run id are locals, so it passes no store and no run is
// marked here. A null error gives the text "Unknown error."
void FileReviewerScanWorker::finish_unreported(std::exception_ptr error) noexcept {
    if (error) return report_failure(error, nullptr, 0);
    finish([&] { Q_EMIT failed(error_text(nullptr)); });
}

void FileReviewerScanWorker::report_failure(std::exception_ptr error, FileReviewerRunStore* store,
                                            std::int64_t run_id) noexcept {
    if (store) {
        store_quietly([&] { store->mark_run_failed(run_id); }, QStringLiteral("Could not store the failed run."));
    }
    log_exception(error, QStringLiteral("File reviewer scan worker failed."));
    log_line(QStringLiteral("File reviewer scan worker failed"));
    finish([&] { Q_EMIT failed(error_text(error)); });
}

void FileReviewerScanWorker::run_body() {
    const fs::path db_path = places().resolved_database_path();
    std::optional<FileReviewerRunStore> store;
    std::int64_t run_id = 0;
    QString run_token;
    try {
        store.emplace(db_path);
        const FileReviewerRunRef run = store->begin_run(request_.config);
        run_id = run.id;
        run_token = run.token;
    } catch (...) {
        // Without a run the window would otherwise wait for an outcome that never comes.
        return report_failure(std::current_exception(), nullptr, 0);
    }

    const auto mark_canceled = [&] {
        // The user asked to stop and the scan stopped: that stays the outcome.
        store_quietly([&] { store->mark_run_canceled(run_id); }, QStringLiteral("Could not store the canceled run."));
    };
    try {
        log_line(QStringLiteral("File reviewer scan worker started"));
        FileReviewerScanResult result = run_scan(
            request_, [this](const base::Progress& update) { Q_EMIT progress(update); }, cancel_check(),
            environment_.registry);
        // run_scan can return normally although a cancel came in meanwhile. Checking before
        // complete_run keeps such a run from being stored as complete. After this point the method
        // does not look at the cancel again, so a later one still ends in completed if nothing
        // fails.
        if (should_cancel()) {
            mark_canceled();
            log_line(QStringLiteral("File reviewer scan worker canceled"));
            finish([&] { Q_EMIT canceled(SCAN_CANCELED_BY_USER); });
            return;
        }
        // Has to precede load_session_results, which reads the rows back from the database. If it
        // throws, the last handler marks the run failed.
        store->complete_run(run_id, result);
        const auto report_path = write_scan_summary(result);
        log_line(QStringLiteral("File reviewer scan worker completed report=%1").arg(report_text(report_path)));
        FileReviewerScanSession session{
            .database_path = db_path, .run_id = run_id, .report_path = report_path, .run_token = run_token};
        if (request_.config.root_location.is_remote()) session.cloud_root = request_.config.root_location;
        load_session_results(session);
        finish([&] { Q_EMIT completed(session); });
    } catch (const FileReviewerScanCancelled& cancel) {
        // This handler must stay above the catch-all, which would store a canceled run as failed.
        mark_canceled();
        log_line(QStringLiteral("File reviewer scan worker canceled: ") + cancel.message());
        finish([&] { Q_EMIT canceled(cancel.message()); });
    } catch (...) {
        // store is set here, since the first try returns when it could not be opened.
        report_failure(std::current_exception(), &*store, run_id);
    }
}

// --- FileReviewerActionWorker

FileReviewerActionWorker::FileReviewerActionWorker(FileReviewerActionOptions options,
                                                   FileReviewerWorkerEnvironment environment, QObject* parent)
    : shell::ToolWorker(WORKER_COMPONENT, environment.places, parent),
      options_(std::move(options)),
      environment_(std::move(environment)) {
    register_file_reviewer_meta_types();
}

void FileReviewerActionWorker::finish_unreported(std::exception_ptr error) noexcept {
    if (error) {
        log_exception(error, QStringLiteral("File reviewer action worker failed action=%1.").arg(action_word(options_.action)));
    }
    finish([&] { Q_EMIT failed(error_text(error), FileActionBatchResult{}); });
}

FileReviewerRunRef FileReviewerActionWorker::run() const { return {.id = options_.run_id, .token = options_.run_token}; }

// For batches that ended early: a write that fails here must not replace the cancel or error being
// reported. A batch that ran to its end calls apply_action_result directly in run_body, where a
// failed write does end in failed.
void FileReviewerActionWorker::store_outcomes(const FileActionBatchResult& result) noexcept {
    store_quietly([&] { FileReviewerRunStore(options_.db_path).apply_action_result(run(), result); },
                  QStringLiteral("Could not store the outcomes of the files already handled."));
}

// Builds a session only to reuse load_session_results, then passes on its rows or its error text.
// The signal is sent outside finish because it is not an outcome; the outcome follows it.
void FileReviewerActionWorker::emit_results() noexcept {
    FileReviewerScanSession session{
        .database_path = options_.db_path, .run_id = options_.run_id, .run_token = options_.run_token};
    load_session_results(session);
    Q_EMIT results_loaded(session.results, session.results_error);
}

void FileReviewerActionWorker::run_body() {
    const QString action = action_word(options_.action);
    const QString failed_context = QStringLiteral("File reviewer action worker failed action=%1.").arg(action);
    const QString failed_line = QStringLiteral("File reviewer action worker failed action=%1").arg(action);
    log_line(QStringLiteral("File reviewer action worker started action=%1").arg(action));

    FileBatchOptions batch = options_.batch;
    batch.report_path = std::nullopt;
    batch.should_cancel = cancel_check();
    batch.services = environment_.action_services;
    // message is passed apart from error because a FileReviewerActionError gives its own text,
    // while other errors go through error_text.
    const auto fail = [&](std::exception_ptr error, const QString& message, const FileActionBatchResult& handled) {
        log_exception(error, failed_context);
        log_line(failed_line);
        finish([&] { Q_EMIT failed(message, handled); });
    };
    FileActionBatchResult result;
    std::optional<fs::path> report_path;
    try {
        // The person chose these files from a scan; once another scan took its place, nothing is touched.
        if (!FileReviewerRunStore(options_.db_path).holds_run(run())) throw FileReviewerRunReplaced();
    } catch (...) {
        return fail(std::current_exception(), error_text(std::current_exception()), FileActionBatchResult{});
    }
    try {
        std::tie(result, report_path) = run_action(options_.action, options_.records, batch);
    } catch (const FileReviewerActionCancelled& cancel) {
        // FileReviewerActionCancelled derives from FileReviewerActionError, so its handler must
        // come first or a cancel would be reported as a failure. With ten files chosen and a
        // cancel after three, partial holds three records: they are stored, the rows are read
        // again and canceled carries the three. A cancel without a partial result counts as an
        // empty batch.
        const FileActionBatchResult partial = cancel.partial_result().value_or(FileActionBatchResult{});
        // Files already moved or deleted are gone whatever the store says; the cancel stays the outcome.
        if (!partial.records.empty()) {
            // The order matters: emit_results reads the rows back from the database, so the
            // outcomes have to be written first.
            store_outcomes(partial);
            emit_results();
        }
        log_line(QStringLiteral("File reviewer action worker canceled action=%1: %2").arg(action, cancel.message()));
        finish([&] { Q_EMIT canceled(cancel.message(), partial); });
        return;
    } catch (const FileReviewerActionError& error) {
        const FileActionBatchResult partial = error.partial_result().value_or(FileActionBatchResult{});
        if (!partial.records.empty()) {
            store_outcomes(partial);
            emit_results();
        }
        return fail(std::current_exception(), error.message(), partial);
    } catch (...) {
        return fail(std::current_exception(), error_text(std::current_exception()), FileActionBatchResult{});
    }

    try {
        // Has a try of its own because by now the files are done: an error here still hands the
        // window the full result, not an empty one.
        FileReviewerRunStore(options_.db_path).apply_action_result(run(), result);
    } catch (...) {
        // The files were handled; the window still shows what happened to each.
        emit_results();
        return fail(std::current_exception(), error_text(std::current_exception()), result);
    }
    emit_results();
    log_line(QStringLiteral("File reviewer action worker completed action=%1 report=%2")
                 .arg(action, report_text(report_path)));
    finish([&] { Q_EMIT completed(result); });
}

// --- FileReviewerCheckWorker

FileReviewerCheckWorker::FileReviewerCheckWorker(QString name, Body body, FileReviewerWorkerEnvironment environment,
                                                 QObject* parent)
    : shell::ToolWorker(WORKER_COMPONENT, environment.places, parent),
      name_(std::move(name)),
      body_(std::move(body)),
      environment_(std::move(environment)) {}

// Has no try: what the checkpoint or the body throws leaves this method and is reported by
// finish_unreported.
void FileReviewerCheckWorker::run_body() {
    if (environment_.pass_checkpoint) environment_.pass_checkpoint(name_);
    body_(cancel_check());
    // A window that is leaving asks nothing more.
    if (should_cancel()) return void(finish([this] { Q_EMIT canceled(); }));
    finish([this] { Q_EMIT checked(); });
}

void FileReviewerCheckWorker::finish_unreported(std::exception_ptr error) noexcept {
    // Asked first, because a body may stop by throwing once should_cancel holds, as
    // existing_action_targets does. That ends as canceled and is not logged as an error.
    if (should_cancel()) return void(finish([this] { Q_EMIT canceled(); }));
    if (error) log_exception(error, QStringLiteral("File reviewer check failed check=%1.").arg(name_));
    finish([&] { Q_EMIT failed(error_text(error)); });
}

} // namespace quillmere::file_reviewer
