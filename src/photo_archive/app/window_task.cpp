/*
 * Runs a given function as a worker and ends with one signal: succeeded when the body returns,
 * canceled or failed when an exception is handed to finish_unreported.
 */
#include "photo_archive/app/window_task.h"

#include "photo_archive/app/preview_failure.h"

namespace quillmere::photo_archive {

// The base class is initialized before the members, so it reads name and environment.places before
// the moves below empty them.
PhotoArchiveTask::PhotoArchiveTask(QString name, Body body, PhotoArchiveWorkerEnvironment environment, QObject* parent)
    : ToolWorker(QStringLiteral("photo_archive.") + name, environment.places, parent),
      name_(std::move(name)),
      body_(std::move(body)),
      environment_(std::move(environment)) {}

void PhotoArchiveTask::run_body() {
    environment_.pass_checkpoint(name_, cancel_check());
    body_(cancel_check());
    finish([this] { Q_EMIT succeeded(); });
}

void PhotoArchiveTask::finish_unreported(std::exception_ptr error) noexcept {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const ArchiveCancelled&) {
        return void(finish([this] { Q_EMIT canceled(); }));
    } catch (const PhotoKitProviderCanceled&) {
        return void(finish([this] { Q_EMIT canceled(); }));
    } catch (...) {
        log_private_failure(places().resolved_observability_root(), component(), error,
                            QStringLiteral("Photo archive ") + name_ + QStringLiteral(" failed."));
    }
    // Reached after the failure is logged, or directly when the error is null, which then counts
    // as failed without a log entry.
    finish([this] { Q_EMIT failed(); });
}

} // namespace quillmere::photo_archive
