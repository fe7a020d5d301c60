#include "photo_archive/app/window_task.h"

#include "photo_archive/app/preview_failure.h"

namespace quillmere::photo_archive {

PhotoArchiveTask::PhotoArchiveTask(QString name, Body body, PhotoArchiveWorkerEnvironment environment, QObject* parent)
    : InterruptibleWorker(parent), name_(std::move(name)), body_(std::move(body)), environment_(std::move(environment)) {}

void PhotoArchiveTask::work() {
    try {
        environment_.pass_checkpoint(name_, cancel_check());
        body_(cancel_check());
    } catch (const ArchiveCancelled&) {
        Q_EMIT canceled();
        return;
    } catch (const PhotoKitProviderCanceled&) {
        Q_EMIT canceled();
        return;
    } catch (...) {
        log_private_failure(environment_.resolved_observability_root(), QStringLiteral("photo_archive.") + name_,
                            std::current_exception(), QStringLiteral("Photo archive ") + name_ + QStringLiteral(" failed."));
        Q_EMIT failed();
        return;
    }
    Q_EMIT succeeded();
}

} // namespace quillmere::photo_archive
