/*
 * Runs previews and syncs between a source and a target folder. folder_sync opens a run row or
 * takes over the caller's, checks the paths and the confirmed preview, and hands a
 * FolderSyncContext to run_sync_steps. That compares the folders, takes hold of the target,
 * copies, and deletes target-only files last, once the copies have succeeded. An error that comes
 * while a folder is unavailable leads to a wait and a new attempt in the comparison and when
 * taking hold of the target. The result is 0, 1 for unresolved copy failures, or an exception.
 */
#include "folder_sync/engine/run/sync_flow.h"

#include "folder_sync/engine/copy/held_target.h"
#include "folder_sync/engine/copy/mirror_delete.h"
#include "folder_sync/engine/config/config_validation.h"
#include "folder_sync/engine/preview/report.h"
#include "folder_sync/engine/run/cancel.h"
#include "folder_sync/engine/scan/own_temporaries.h"

#include "base/held_folder.h"
#include "base/number_format.h"
#include "base/paths.h"
#include "shell/observability/failure_classification.h"

#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

QString files_word(std::int64_t count) { return count == 1 ? QStringLiteral("file") : QStringLiteral("files"); }

// The state of one sync run.
struct FolderSyncContext {
    // The references lead to objects that folder_sync or its caller owns and that must outlive
    // this state. folder_sync fills the members up to owns_run by position, so their order
    // matters.
    const SyncConfig& config;
    const FolderSyncOptions& options;
    Logger& logger;
    AvailabilityGuard& guard;
    const FolderSyncRunStore& store;
    std::int64_t run_id;
    // True when folder_sync inserted the row itself. Only then does this code record how the run
    // ended.
    bool owns_run;
    std::optional<FolderSyncRunRef> preview{};  // the one the person confirmed
    std::optional<TargetPlace> expected_target{};  // where that preview found the target
    // Null until hold_target sets it, and still null in a dry run. copy_session dereferences it.
    std::shared_ptr<const TargetRoot> target_root{};
    DifferenceResult diff{};
    // Filled in mirror mode alone, so a non-empty list also means that deletions are wanted.
    RelativePaths target_only{};
    std::int64_t compare_started_ns = 0;

    EnsureAvailableOptions wait_options() {
        return {.should_cancel = options.should_cancel,
                .progress = options.progress,
                .activity = options.activity,
                .log = logger.log_function()};
    }
};

void log_exclude_patterns(const SyncConfig& config, Logger& logger) {
    const QStringList patterns = config.effective_exclude_patterns();
    if (patterns.isEmpty()) return;
    logger.log(QStringLiteral("Exclude patterns active: %1 (default excludes %2, custom %3)")
                   .arg(patterns.size())
                   .arg(config.default_excludes() ? QStringLiteral("enabled") : QStringLiteral("disabled"))
                   .arg(config.exclude_patterns().size()));
}

// Repeats the whole comparison until one attempt gets through. An error while a root is
// unavailable counts as a result of the lost folder and leads to a wait; the same error with both
// roots present is a real one and is passed on. A partial result is not kept, because the folders
// may have changed during the wait.
void compute_run_differences(FolderSyncContext& run) {
    const SyncConfig& config = run.config;
    const auto workers = config.resolve_concurrency();
    // Mirror mode does not tolerate an unreadable source folder: its files would be missing from
    // the source listing, and their copies in the target would look target-only and be queued for
    // deletion.
    const ComputeOptions compute{.progress = run.options.progress,
                                 .should_cancel = run.options.should_cancel,
                                 .scan_workers = workers.scan_workers,
                                 .compare_workers = workers.compare_workers,
                                 .fail_on_unreadable_source = config.delete_extra_target_files(),
                                 .activity = run.options.activity,
                                 .open_folder = run.options.open_folder};
    for (;;) {
        run.guard.ensure_available(SyncOperation::sync, run.wait_options());
        // Taken anew before each attempt, so it is the start of the comparison whose result is
        // kept. copy_session passes it to from_scan when there is no confirmed preview.
        run.compare_started_ns = wall_clock_ns();
        try {
            // Deletions need the target-only list, so mirror mode computes a full preview and
            // takes both the differences and that list from the same scan.
            if (config.delete_extra_target_files()) {
                const PreviewResult preview =
                    compute_preview(config.source(), config.target(), config.effective_exclude_patterns(), compute);
                run.logger.log(QStringLiteral("Mirror mode enabled; target-only files to delete: %1").arg(preview.target_only.size()));
                run.diff = preview_to_difference_result(preview);
                run.target_only = to_relative_paths(preview.target_only);
            } else {
                run.diff = compute_differences(config.source(), config.target(), config.effective_exclude_patterns(), compute);
                run.target_only.clear();
            }
            return;
        } catch (const OperationCanceled&) {
            // Stands before the other handlers so that a cancel leaves at once and is not taken
            // for a lost folder, even while a root is missing.
            throw;
        } catch (const SyncError&) {
            if (run.guard.current_unavailable_roots().isEmpty()) throw;
        } catch (const std::system_error&) {
            if (run.guard.current_unavailable_roots().isEmpty()) throw;
        }
        run.guard.ensure_available(SyncOperation::sync, run.wait_options());
    }
}

// Deletes only what the person saw listed as target-only: a file that this run's scan alone calls target-only
// (a source folder that became unreadable, a file that appeared since) refuses every deletion.
void refuse_unconfirmed_deletions(FolderSyncContext& run) {
    // Without a confirmed preview the set stays empty and every target-only file counts as
    // unconfirmed. If the preview listed a and b and this scan finds a, b and c, the count is 1
    // and not even a and b are deleted. A listed file that is no longer target-only does no harm,
    // as the loop goes over this run's list.
    std::set<std::string> confirmed;
    // Throws preview_replaced_error when another preview was stored during the copying, which also
    // stops the deletion.
    if (run.preview) confirmed = run.store.load_preview_paths(*run.preview, "target_only");
    std::int64_t unconfirmed = 0;
    for (const auto& path : run.target_only) {
        if (!confirmed.contains(posix_text(path))) ++unconfirmed;
    }
    if (unconfirmed == 0) return;
    run.logger.log(QStringLiteral("Target-only files that the confirmed preview did not list: %1; deleting none.")
                       .arg(unconfirmed));
    throw mirror_repreview_error(
        run.config,
        QStringLiteral("Mirror sync requires a fresh preview: the target holds files that the confirmed preview did not list."),
        QStringLiteral("Mirror sync needs a fresh Preview because the target holds files that the confirmed preview "
                       "did not list. Nothing was deleted."));
}

// The copies may replace only target files that are as the confirmed preview saw them (in a run without one:
// as this run's comparison saw them); the rest is the person's newer work.
CopySession copy_session(const FolderSyncContext& run, const RelativePaths& sync_paths) {
    // Needs the held target, so hold_target has to run first. The temporaries are set before the
    // expectations because measure_clock is given them.
    CopySession session{.after_content = run.options.after_content, .target_root = run.target_root};
    session.temporaries = OwnTemporaries::record(run.store.db_path(), run.config.target());
    auto expectations = std::make_shared<TargetExpectations>(
        run.preview ? TargetExpectations::from_preview(run.store, *run.preview, sync_paths)
                    : TargetExpectations::from_scan(run.diff, run.compare_started_ns));
    try {
        expectations->measure_clock(run.target_root->folder(), *session.temporaries);
    } catch (const std::system_error&) {
        // A clock that cannot be measured leaves the expectations strict.
    }
    session.expectations = std::move(expectations);
    return session;
}

int handle_noop_sync(FolderSyncContext& run) {
    run.logger.log(QStringLiteral("No missing or changed files; nothing to sync."));
    emit_activity(run.options.activity, QStringLiteral("Source and target are already in sync. Nothing to sync."));
    emit_progress(run.options.progress, QStringLiteral("Nothing to sync"),
                  {.detail = QStringLiteral("Source and target are already aligned")});
    return 0;
}

int handle_dry_run(FolderSyncContext& run, std::int64_t n, const std::vector<UnreadFolder>& unread) {
    run.logger.log(QStringLiteral("Dry run enabled; %1 %2 would be synced.").arg(n).arg(files_word(n)));
    if (!run.target_only.empty()) {
        const auto t = static_cast<std::int64_t>(run.target_only.size());
        run.logger.log(QStringLiteral("Dry run enabled; %1 target-only %2 would be deleted.").arg(t).arg(files_word(t)));
    }
    // Unread folders mean that the count is too low, so the outcome is reported as incomplete and
    // as an error activity. The return value is still 0, and a run that folder_sync owns is
    // recorded as completed.
    if (!unread.empty()) {
        const QString summary = unread_folders_summary(unread);
        run.logger.log(QStringLiteral("Dry run enabled; ") + summary);
        emit_activity(run.options.activity,
                      QStringLiteral("Preview incomplete - %1 %2 would sync; %3")
                          .arg(base::group_digits(n), files_word(n), summary),
                      QStringLiteral("error"));
        emit_progress(run.options.progress, QStringLiteral("Preview incomplete"),
                      {.detail = base::group_digits(n) + QStringLiteral(" files would sync"), .done = n, .total = n});
        return 0;
    }
    emit_activity(run.options.activity,
                  QStringLiteral("Preview complete - %1 %2 would sync.").arg(base::group_digits(n), files_word(n)));
    emit_progress(run.options.progress, QStringLiteral("Preview complete"),
                  {.detail = base::group_digits(n) + QStringLiteral(" files would sync"), .done = n, .total = n});
    return 0;
}

// From here on every write reaches the target through the folder held now, and the guard counts the target as
// gone once its path leads elsewhere. A missing target is made only now, after the person confirmed.
void hold_target(FolderSyncContext& run) {
    for (;;) {
        // A std::system_error is waited out while a root is missing; with both roots present it is
        // passed on, as are exceptions of other types. The place the preview recorded goes along
        // on each attempt.
        try {
            bool made = false;
            run.target_root = TargetRoot::make_and_hold(run.config.target(), run.expected_target, made);
            if (made) run.logger.log(QStringLiteral("Created target folder: ") + base::to_qstring(run.config.target()));
            run.guard.hold_target(run.target_root);
            return;
        } catch (const std::system_error&) {
            // A target that left on the way is waited for like one missing from the start.
            if (run.guard.current_unavailable_roots().isEmpty()) throw;
        }
        run.guard.ensure_available(SyncOperation::sync, run.wait_options());
    }
}

// Returns 0 for success, a dry run or nothing to do, and 1 when copies stayed unresolved, in which
// case an owned row is already closed here. Other endings are exceptions, which folder_sync
// records.
int run_sync_steps(FolderSyncContext& run) {
    const SyncConfig& config = run.config;
    Logger& logger = run.logger;
    logger.log(QStringLiteral("Computing file differences (missing or changed) using size+mtime..."));
    emit_progress(run.options.progress, QStringLiteral("Preparing sync"),
                  {.detail = QStringLiteral("Computing file differences"), .busy = true});
    log_exclude_patterns(config, logger);
    compute_run_differences(run);

    print_diff_summary(run.diff, logger,
                       run.target_only.empty() ? std::nullopt : std::optional<RelativePaths>(run.target_only));
    // The last check before hold_target, which may create the target folder, so a cancel noticed
    // here creates none.
    raise_if_cancelled(run.options.should_cancel, logger);
    // A dry run neither creates nor holds the target. Since target_root then stays null, it has to
    // return below before copy_session is reached.
    if (!config.dry_run()) {
        hold_target(run);
        remove_own_temporaries(run.store.db_path(), config.target(), logger);
    }

    // From here on the comparison serves only with its changed paths.
    const RelativePaths sync_paths = run.diff.take_sync_paths();
    const std::vector<UnreadFolder> unread = std::move(run.diff.unreadable_source_folders);
    // The order of these three tests decides what unread folders do. With no paths to copy or
    // delete and 1 unread folder, the first test does not claim that all is in sync, a dry run
    // reports an incomplete preview and returns 0, and a real run throws. With paths to copy, a
    // real run copies them first and throws at the end.
    if (sync_paths.empty() && run.target_only.empty() && unread.empty()) return handle_noop_sync(run);
    if (config.dry_run()) return handle_dry_run(run, static_cast<std::int64_t>(sync_paths.size()), unread);
    if (sync_paths.empty() && run.target_only.empty()) throw unread_source_folders_error(config, unread);

    // Stays 0 when nothing is to be copied, so a mirror run with deletions alone still reaches
    // them.
    int code = 0;
    if (!sync_paths.empty()) {
        const auto n = static_cast<std::int64_t>(sync_paths.size());
        emit_activity(run.options.activity,
                      QStringLiteral("Sync in progress - %1 %2 queued.").arg(base::group_digits(n), files_word(n)));
        code = sync_files(config, sync_paths, logger,
                          {.failure_store = &run.store,
                           .failure_run_id = run.run_id,
                           .should_cancel = run.options.should_cancel,
                           .progress = run.options.progress,
                           .activity = run.options.activity,
                           .availability_guard = &run.guard,
                           .pause = run.options.retry_pause,
                           .copy_session = copy_session(run, sync_paths)});
    }
    if (code != 0) {
        emit_activity(run.options.activity, QStringLiteral("Sync finished with unresolved failures."),
                      QStringLiteral("error"));
        if (!run.target_only.empty()) {
            logger.log(QStringLiteral("Skipping target-only deletion because sync did not complete successfully."));
        }
        // folder_sync completes a row for code 0 alone, so an owned run with failures is closed
        // here. The count is read back from the store, where sync_files was given this run's id
        // for its failures.
        if (run.owns_run) {
            const auto failures = static_cast<std::int64_t>(run.store.load_sync_failure_paths(run.run_id).size());
            run.store.complete_sync_run(run.run_id,
                                        FolderSyncSyncRunResult::unresolved_failures(failures, logger.log_file_text()));
        }
        return 1;
    }

    if (!run.target_only.empty()) {
        // The wait comes first so that a reconnect during it counts too. After a reconnect the
        // target-only list may describe a folder that has changed meanwhile, so the run asks for a
        // new check instead of deleting.
        run.guard.ensure_available(SyncOperation::sync, run.wait_options());
        if (run.guard.had_reconnect_event()) throw mirror_revalidation_error(config);
        refuse_unconfirmed_deletions(run);
        const auto t = static_cast<std::int64_t>(run.target_only.size());
        emit_activity(run.options.activity,
                      QStringLiteral("Cleaning target-only files - %1 %2 queued.").arg(base::group_digits(t), files_word(t)));
        delete_target_only_files(config, run.target_only, logger, run.options.should_cancel, run.options.progress);
    }
    // A folder that could not be read left its files out of the comparison: the sync is not complete.
    if (!unread.empty()) throw unread_source_folders_error(config, unread);
    emit_activity(run.options.activity, QStringLiteral("Sync complete"));
    logger.log(QStringLiteral("Sync complete."));
    return 0;
}

} // namespace

// Source-only files become the missing ones. The target-only list has no place in the result, so
// compute_run_differences keeps it separately.
DifferenceResult preview_to_difference_result(const PreviewResult& preview) {
    return DifferenceResult{.total_files = preview.total_source_files,
                            .missing = to_relative_paths(preview.source_only),
                            .changed = to_relative_paths(preview.changed),
                            .unreadable_source_folders = preview.unreadable_source_folders};
}

// Returns the result without writing to the run store; storing it is left to the caller.
PreviewResult run_preview(const SyncConfig& config, const RunPreviewOptions& options) {
    AvailabilityGuard guard(config, options.reconnect_delays, options.wait_timing);
    const EnsureAvailableOptions wait{.should_cancel = options.should_cancel,
                                      .progress = options.progress,
                                      .activity = options.activity};
    const auto workers = config.resolve_concurrency();
    validate_source_target_paths(config.source(), config.target(), true);
    for (;;) {
        guard.ensure_available(SyncOperation::preview, wait);
        // Read after the wait and before the scan, anew on each attempt, so it describes the
        // target that this attempt goes on to scan. folder_sync later parses the stored text and
        // expects the sync's target at that place.
        const std::optional<TargetPlace> place = TargetPlace::of(config.target());
        try {
            PreviewResult result =
                compute_preview(config.source(), config.target(), config.effective_exclude_patterns(),
                                {.progress = options.progress,
                                 .should_cancel = options.should_cancel,
                                 .scan_workers = workers.scan_workers,
                                 .compare_workers = workers.compare_workers,
                                 .fail_on_unreadable_source = config.delete_extra_target_files(),
                                 .activity = options.activity,
                                 .open_folder = options.open_folder});
            if (place) result.target_place = place->text();
            return result;
        } catch (const OperationCanceled&) {
            throw;
        } catch (const SyncError&) {
            if (guard.current_unavailable_roots().isEmpty()) throw;
        }
        guard.ensure_available(SyncOperation::preview, wait);
    }
}

// An empty result means no log file; with ConfigDefault that depends on what the configuration
// holds.
std::optional<fs::path> RunLogFile::resolve(const SyncConfig& config) const {
    switch (kind_) {
    case Kind::ConfigDefault: return config.log_file();
    case Kind::None: return std::nullopt;
    case Kind::File: return file_;
    }
    return std::nullopt;
}

int folder_sync(const SyncConfig& config, const FolderSyncOptions& options) {
    const FolderSyncRunStore store(options.state_db_path.value_or(default_state_db_path(config)));
    const bool owns_run = !options.sync_run_id;
    // A run id from the caller means that its row exists already and that the caller records the
    // end. Otherwise the row is inserted here, before the checks, so that a refused run is
    // recorded as well.
    const std::int64_t run_id = owns_run ? store.start_sync_run(config, options.authorized_preview) : *options.sync_run_id;

    Logger logger(options.log_file.resolve(config), options.stream);
    AvailabilityGuard guard(config, options.reconnect_delays, options.wait_timing);
    FolderSyncContext run{config, options, logger, guard, store, run_id, owns_run};
    try {
        if (options.reset_log_file) logger.reset();
        // Before anything is touched: a configuration made without the builder is checked too, and the run acts
        // only on the very preview the person confirmed.
        validate_source_target_paths(config.source(), config.target(), config.dry_run());
        // For a caller's run the preview comes from the row; options.authorized_preview is not
        // consulted then.
        run.preview = owns_run ? options.authorized_preview : store.authorized_preview(run_id);
        if (run.preview) {
            store.require_preview(*run.preview, config);
            // Checks the token again in its own transaction, because another preview could be
            // stored after require_preview returned. Without a usable place the guard is given no
            // expectation.
            run.expected_target = TargetPlace::parse(store.preview_target_place(*run.preview));
            if (run.expected_target) guard.expect_target_place(*run.expected_target);
        }
        const int code = run_sync_steps(run);
        // Code 1 is left out because run_sync_steps has already stored that run as failed;
        // completing it here would overwrite that.
        if (owns_run && code == 0) {
            store.complete_sync_run(run_id, FolderSyncSyncRunResult::completed(logger.log_file_text()));
        }
        return code;
    } catch (const SyncCancelled& canceled) {
        // A run the engine started itself is closed here; a caller's run is the caller's to close. The error
        // that ended the run matters more than one of the store while recording it.
        if (owns_run) {
            try {
                store.mark_run_canceled(run_id, canceled.message());
            } catch (...) {
            }
        }
        throw;
    } catch (...) {
        if (owns_run) {
            try {
                // Turns the exception into the code, stage and message for the row. It stands
                // inside the inner try, so an error while classifying is swallowed like one of the
                // store.
                const auto failure = observability::failure_from_exception(
                    std::current_exception(), observability::FailedOperation::sync, config.sync_backend(), QStringLiteral("sync_running"));
                store.mark_run_failed(run_id, failure.error_code, failure.error_stage, failure.safe_message);
            } catch (...) {
            }
        }
        // The inner handler has ended by now, so this rethrows the error that stopped the run and
        // not one from recording it.
        throw;
    }
}

} // namespace quillmere::folder_sync
