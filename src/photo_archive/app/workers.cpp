/*
 * Runs a Photos library preview or an archive run on a worker's thread and turns whatever happens
 * into one outcome signal. Each run_body opens a run store, starts the helper as a provider, and
 * hands both to an ArchiveService whose callbacks are passed on as signals. An exception that
 * leaves run_body reaches that worker's finish_unreported, which chooses between canceled and
 * failed. The run id links the steps: the preview creates or resumes the run, and the archive
 * needs an id that already exists.
 */
#include "photo_archive/app/workers.h"

#include "photo_archive/engine/archive_layout.h"
#include "photo_archive/engine/archive_service.h"
#include "photo_archive/engine/destination_workspace.h"
#include "photo_archive/engine/photos_provider_client.h"
#include "photo_archive/engine/run_store.h"


namespace quillmere::photo_archive {

namespace {

const QString kPreviewComponent = QStringLiteral("photo_archive.preview");
const QString kWorkerComponent = QStringLiteral("photo_archive.worker");

QString preview_canceled_text() { return QStringLiteral("Preview canceled by user."); }

} // namespace

// An empty checkpoint has to be skipped, since calling an empty std::function throws
// std::bad_function_call. What a set checkpoint throws passes through to the caller.
void PhotoArchiveWorkerEnvironment::pass_checkpoint(const QString& point, const ShouldCancel& should_cancel) const {
    if (checkpoint) checkpoint(point, should_cancel);
}

void register_photo_archive_meta_types() {
    qRegisterMetaType<PreviewFailure>();
    qRegisterMetaType<PreviewResourceIssue>();
    qRegisterMetaType<ArchiveResourceResult>();
    qRegisterMetaType<ArchivePreview>();
    qRegisterMetaType<ArchiveOutcome>();
    qRegisterMetaType<base::Progress>();
}

// environment.places is read for the base class before environment is moved into environment_,
// because C++ initialises bases before members. PhotoArchiveWorker relies on the same order.
PhotoArchivePreviewWorker::PhotoArchivePreviewWorker(ArchiveRequest request, std::optional<std::int64_t> run_id,
                                                     bool resume, PhotoArchiveWorkerEnvironment environment,
                                                     QObject* parent)
    : ToolWorker(kPreviewComponent, environment.places, parent), request_(std::move(request)), run_id_(run_id),
      resume_(resume), environment_(std::move(environment)) {
    // Registered here so the types are known before run_body can emit a signal that carries them.
    register_photo_archive_meta_types();
}

void PhotoArchivePreviewWorker::run_body() {
    // A reference, not a copy: the id that start_run returns below must land in the member, where
    // finish_unreported looks for the run to mark.
    std::optional<std::int64_t>& run_id = run_id_;
    // A new run needs an empty destination; only a resumed one may find its own files there.
    if (!resume_ || !run_id) {
        if (!request_.destination) {
            finish([&] { Q_EMIT failed(destination_start_failure(QStringLiteral("Choose an archive destination."))); });
            return;
        }
        const auto check = check_new_preview_destination(*request_.destination);
        if (!check.is_ready()) {
            finish([&] { Q_EMIT failed(destination_start_failure(new_preview_destination_message(check))); });
            return;
        }
    }
    // Opened only after the destination checks, so a refused destination returns with the saved
    // run and its workspace untouched.
    PhotoArchiveRunStore store(places().resolved_database_path());
    if (!run_id) {
        // The old run's rows go with start_run; its temporary state inside its destination must go first.
        if (const auto saved = store.current_run()) cleanup_run_workspace(*saved);
        // Dereferencing the destination holds here: without a run id the block above was entered,
        // and it returns when no destination is set.
        run_id = store.start_run(request_.cutoff, *request_.destination, request_.raw_policy, request_.edit_policy,
                                 request_.live_photo_policy, request_.media_policy, request_.archive_mode);
    }
    const auto should_cancel = cancel_check();
    // By now the run exists, so a cancel at this point is recorded on it, and the helper is not
    // started.
    base::raise_if_cancelled<ArchiveCancelled>(should_cancel, preview_canceled_text());
    MacOSPhotosProvider provider(locate_photos_helper(environment_.helper_lookup));
    Q_EMIT status(QStringLiteral("Requesting access to your Photos library…"));
    provider.request_authorization(should_cancel);
    Q_EMIT status(QStringLiteral("Scanning your Photos library for eligible originals…"));
    ArchiveService service(provider, store);
    const auto preview = service.preview(
        request_, *run_id, should_cancel,
        [this](const base::Progress& update) {
            Q_EMIT progress(update);
            environment_.pass_checkpoint(QStringLiteral("preview_progress"), cancel_check());
        },
        [this](const PhotoResource& resource, const QString& reason) {
            Q_EMIT resource_issue(PreviewResourceIssue{resource, reason});
        },
        resume_);
    // Catches a cancel that arrives as the scan ends; without it the run would be marked
    // preview_completed despite the cancel.
    base::raise_if_cancelled<ArchiveCancelled>(should_cancel, preview_canceled_text());
    // Saved before completed is emitted: if this write throws, the outcome is a failure and not a
    // completed preview the store knows nothing of.
    store.mark_run(*run_id, ArchiveRunState::preview_completed);
    finish([&] { Q_EMIT completed(preview); });
}

// Saves the run's state, then logs, then reports, so a receiver of the signal finds the state
// already written. A null error means there is no exception to classify, and the general failure
// is reported.
void PhotoArchivePreviewWorker::finish_unreported(std::exception_ptr error) noexcept {
    if (!error) {
        finish([&] { Q_EMIT failed(unexpected_preview_failure()); });
        return;
    }
    try {
        const PreviewStop stop = preview_stop_for(error, should_cancel());
        // Without an id no run was started, for example when opening the store failed, so there is
        // nothing to mark.
        if (run_id_) {
            try {
                PhotoArchiveRunStore(places().resolved_database_path()).mark_run(*run_id_, stop.status);
            } catch (...) {
                // Logs the error from saving the status, not the one that stopped the preview;
                // that one is still logged and reported below.
                log_private_failure(places().resolved_observability_root(), component(), std::current_exception(),
                                    QStringLiteral("Photo archive preview status not saved."));
            }
        }
        if (!stop.log_context.isEmpty()) {
            log_private_failure(places().resolved_observability_root(), component(), error, stop.log_context);
        }
        if (stop.canceled_message) {
            finish([&] { Q_EMIT canceled(*stop.canceled_message); });
        } else {
            finish([&] { Q_EMIT failed(stop.failure); });
        }
    } catch (...) {
        // Reached when classifying or logging the error itself throws; nothing may leave a
        // noexcept function, and the window still needs an outcome.
        finish([&] { Q_EMIT failed(unexpected_preview_failure()); });
    }
}

PhotoArchiveWorker::PhotoArchiveWorker(ArchiveRequest request, std::int64_t run_id, bool reclaim_confirmed,
                                       PhotoArchiveWorkerEnvironment environment, QObject* parent)
    : ToolWorker(kWorkerComponent, environment.places, parent), request_(std::move(request)), run_id_(run_id),
      reclaim_confirmed_(reclaim_confirmed), environment_(std::move(environment)) {
    register_photo_archive_meta_types();
}

// Rethrows the error to sort it by type. Cancel and a missing helper return with their own
// message; anything else is logged and falls through to the last line, as does a null error.
// Unlike the preview's version, it writes no run state.
void PhotoArchiveWorker::finish_unreported(std::exception_ptr error) noexcept {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const ArchiveCancelled& stop) {
        log_line(QStringLiteral("Photo archive canceled run=") + run_text());
        return void(finish([&] { Q_EMIT canceled(stop.message()); }));
    } catch (const PhotoArchiveHelperUnavailable& missing) {
        log_private_failure(places().resolved_observability_root(), component(), std::current_exception(),
                            QStringLiteral("Photo Archive helper unavailable."));
        return void(finish([&] { Q_EMIT failed(missing.user_message()); }));
    } catch (...) {
        log_private_failure(places().resolved_observability_root(), component(), error,
                            QStringLiteral("Photo archive worker failed."));
    }
    finish([&] { Q_EMIT failed(archive_failure_message(error)); });
}

void PhotoArchiveWorker::run_body() {
    PhotoArchiveRunStore store(places().resolved_database_path());
    log_line(QStringLiteral("Photo archive started run=") + run_text());
    // Both conditions count: a confirmation given with another archive mode authorises nothing.
    // The authorisation is stored before service.archive starts on the same store.
    if (reclaim_confirmed_ && request_.archive_mode == ArchiveMode::archive_and_reclaim) {
        store.authorize_reclaim(run_id_);
    }
    MacOSPhotosProvider provider(locate_photos_helper(environment_.helper_lookup));
    ArchiveService service(provider, store);
    const auto outcome = service.archive(
        request_, run_id_, [this](const base::Progress& update) { Q_EMIT progress(update); }, cancel_check(),
        [this](const PhotoResource& resource, ResourceState state, const QString& note) {
            // Emitted before the checkpoint, so a worker held at "archive_file" has already sent
            // that file's result.
            Q_EMIT resource_result(ArchiveResourceResult{resource, state, note});
            environment_.pass_checkpoint(QStringLiteral("archive_file"), cancel_check());
        });
    log_line(QStringLiteral("Photo archive completed run=") + run_text());
    finish([&] { Q_EMIT completed(outcome); });
}

} // namespace quillmere::photo_archive
