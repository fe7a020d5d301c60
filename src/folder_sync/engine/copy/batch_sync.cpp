/*
 * Copies a list of relative paths in numbered batches, then retries whatever the failure set holds
 * until each path's target matches its source or the attempts run out. sync_files picks the store
 * and run id, fills in the shared copy session, clears old failure rows and runs the batch loop;
 * finalise_failures then reads the rows recorded under that run id and hands over to
 * retry_failed_files. The rows in the store are the link between these steps, so clearing,
 * batches, retry and final read must keep this order. Success is judged by comparing file stamps
 * in the retry pass, not by the number of batches that failed.
 */
#include "folder_sync/engine/copy/batch_sync.h"

#include "folder_sync/engine/compare/file_stamp.h"
#include "folder_sync/engine/copy/failed_list.h"
#include "folder_sync/engine/run/cancel.h"
#include "folder_sync/engine/scan/walk.h"

#include "folder_sync/engine/output/fs_errors.h"

#include "base/number_format.h"
#include "base/paths.h"
#include "base/safe_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

// Where a pass keeps its failure set: the run's rows in the store, or the failed-path list file.
class FailureSet {
public:
    // The store is used when a run id and a store are both given; with either one absent, load and
    // replace work on the list file and the run id of 0 is never read.
    FailureSet(const SyncConfig& config, const SyncFilesOptions& options)
        : config_(config),
          store_(options.failure_run_id ? options.failure_store : nullptr),
          run_id_(options.failure_run_id.value_or(0)) {}

    bool store_backed() const { return store_ != nullptr; }
    RelativePaths load() const {
        return store_ ? store_->load_sync_failure_paths(run_id_) : read_failed_paths(config_.failed_list());
    }
    // Replaces the whole set, so a path left out of `paths` counts as resolved from here on.
    void replace(const RelativePaths& paths) const {
        if (store_) {
            store_->replace_sync_failure_paths(run_id_, paths);
        } else {
            write_failed_paths(config_.failed_list(), paths);
        }
    }

private:
    // Held by reference and by plain pointer: the config and the store must outlive this object,
    // which lives for one retry_failed_files call.
    const SyncConfig& config_;
    const FolderSyncRunStore* store_;
    std::int64_t run_id_;
};

// Called before each batch and each retry attempt, so roots that go away during a long job are
// noticed between units of work. The guard gets the cancel check and the callbacks, so that it can
// report and be cancelled while it works.
void ensure_roots(const SyncFilesOptions& options, Logger& logger) {
    if (!options.availability_guard) return;
    options.availability_guard->ensure_available(SyncOperation::sync,
                                                 {.should_cancel = options.should_cancel,
                                                  .progress = options.progress,
                                                  .activity = options.activity,
                                                  .log = logger.log_function()});
}

// The real sleep does not look at should_cancel; a cancel that arrives during it is seen at the
// start of the next attempt.
void pause_for(const SyncFilesOptions& options, double seconds) {
    if (options.pause) {
        options.pause(seconds);
    } else {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
}

// Links are not followed, so a dangling link counts as existing. A path whose status cannot be
// read counts as absent, because the error code is dropped and an unknown status is not "exists".
bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A file that is already gone counts as removed, so callers need not check first; any other
// failure throws with the path.
void remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw std::system_error(errno, std::generic_category(), path.string());
}

// A leftover list names paths of some earlier job; only those that can be paths of this job are taken in:
// relative, inside both roots and not excluded. Anything else could never be resolved here.
RelativePaths importable(const SyncConfig& config, const RelativePaths& listed, std::int64_t& dropped) {
    const QStringList patterns = config.effective_exclude_patterns();
    RelativePaths kept;
    dropped = 0;
    for (const auto& path : listed) {
        const QString text = posix_qstring(path);
        bool inside = !path.is_absolute() && text != QLatin1String(".");
        // Judged by the text alone, without touching the disk: "a/../b" is refused although it
        // would end up inside, which agrees with the builtin copier, whose split rejects it as
        // well.
        for (const auto& part : path) {
            if (part == "..") inside = false;
        }
        if (inside && !is_excluded_path(text, patterns)) {
            kept.push_back(path);
        } else {
            ++dropped;
        }
    }
    return kept;
}

// The listed paths whose source file is still there. One that is gone can never be copied, and would keep
// every later sync unresolved; one that cannot be checked stays, to be retried.
RelativePaths with_source_file(const SyncConfig& config, const RelativePaths& listed, std::int64_t& dropped) {
    RelativePaths kept;
    dropped = 0;
    detail::StatCursor source(config.source().native());
    for (const auto& path : listed) {
        bool gone = false;
        try {
            gone = !source.regular_file_stamp(posix_text(path));
        } catch (const std::system_error&) {
        }
        if (gone) {
            ++dropped;
        } else {
            kept.push_back(path);
        }
    }
    return kept;
}

// Why each path's last copy failed, as the copier told it (on the batches' thread).
class FailureReasons {
public:
    // A later failure of the same path overwrites the earlier one. A later success removes
    // nothing, which does no harm because reasons are looked up for unresolved paths alone.
    void note(const std::string& path, const QString& reason) {
        const std::lock_guard lock(mutex_);
        reasons_[path] = reason;
    }
    // Gives a copy, so the caller holds nothing that points into the map once the lock is
    // released.
    std::optional<QString> of(const std::string& path) const {
        const std::lock_guard lock(mutex_);
        const auto found = reasons_.find(path);
        if (found == reasons_.end()) return std::nullopt;
        return found->second;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, QString> reasons_;
};

// A reason without the path it is about, which the one who reads it sees beside it.
QString concise_reason(const SyncConfig& config, const std::string& relative, QString reason) {
    // The copier's prefix has to go first, as the path is looked for at the very start of what
    // remains. "Builtin sync failed; source file is missing: /s/a" keeps its path, since there it
    // stands at the end, while "/s/a: Permission denied" becomes "Permission denied".
    const QString copier = QStringLiteral("Builtin sync failed; ");
    if (reason.startsWith(copier)) reason.remove(0, copier.size());
    for (const fs::path& file : {config.source() / relative, config.target() / relative}) {
        const QString lead = base::to_qstring(file) + QStringLiteral(": ");
        if (reason.startsWith(lead)) return reason.mid(lead.size());
    }
    return reason;
}

// The unresolved paths with the reason of their last failed copy; a path whose copies all reported success
// gets what its check finds.
std::vector<FolderSyncFailure> failures_with_reasons(const SyncConfig& config, const RelativePaths& unresolved,
                                                     const FailureReasons& reasons) {
    detail::StatCursor source(config.source().native());
    detail::StatCursor target(config.target().native());
    std::vector<FolderSyncFailure> failures;
    failures.reserve(unresolved.size());
    for (const auto& path : unresolved) {
        const std::string text = posix_text(path);
        QString reason;
        // What the copier said wins over a fresh look at the files, which could show the result of
        // the failure but not its cause.
        if (const auto told = reasons.of(text)) {
            reason = *told;
        } else {
            try {
                // The stamp itself is not used: when the source cannot be examined this throws,
                // and that error becomes the reason before the target is considered.
                source.stat_stamp(text);
                // No comparison is needed here: the path is in the unresolved list, so a target
                // that exists was already found to differ.
                reason = target.regular_file_stamp(text) ? QStringLiteral("the target file still differs from the source")
                                                         : QStringLiteral("the target file is missing");
            } catch (const std::system_error& error) {
                reason = error_text(error);
            }
        }
        failures.push_back({.path = text, .reason = concise_reason(config, text, reason)});
    }
    return failures;
}

// Counts of batches, not of files. They are written to the log and do not decide the outcome of
// the sync.
struct BatchLoopResult {
    int attempted = 0;
    int failed = 0;
};

// A failed batch is counted and the loop goes on, since its paths get another chance in the retry
// pass. Batches run strictly in list order, which the copies prepared ahead depend on.
BatchLoopResult run_batch_loop(const SyncConfig& config, const RelativePaths& paths, Logger& logger,
                               const FolderSyncRunStore& store, std::int64_t run_id, const SyncFilesOptions& options) {
    const auto total = static_cast<std::int64_t>(paths.size());
    std::int64_t processed = 0;
    auto report = [&] {
        emit_progress(options.progress, LABEL_SYNC_IN_PROGRESS,
                      {.detail = QStringLiteral("%1 of %2 files").arg(base::group_digits(processed), base::group_digits(total)),
                       .done = processed,
                       .total = total});
    };
    // Sent before the first batch so that an empty list still reports "0 of 0 files".
    report();
    BatchLoopResult result;
    int number = 0;
    // At least 1, because a step of 0 would keep `start` in place and the loop below would never
    // end.
    const std::size_t size = static_cast<std::size_t>(std::max(1, config.batch_size()));
    // Small batches leave a pool within each batch little to do; the copies are prepared across batches.
    std::optional<CopyAhead> ahead;
    // Preparing across batches pays when there is more than one batch and more than one worker.
    // With 100 paths and a batch size of 100 there is nothing beyond the first batch, so nothing
    // is started.
    if (config.sync_backend() == QLatin1String("builtin") && paths.size() > size &&
        config.resolve_concurrency().transfer_workers > 1) {
        // It keeps references to all three arguments, which outlive this function's work. Leaving
        // the function, by a throw too, destroys it: its threads are joined and the copies no
        // batch took are discarded.
        ahead.emplace(config, paths, options.copy_session);
    }
    // Slices are made one at a time: a list of all batches would hold a second copy of every path.
    for (std::size_t start = 0; start < paths.size(); start += size) {
        // The end is capped at the list's length: 250 paths in batches of 100 give [0, 100), [100,
        // 200) and [200, 250).
        const RelativePaths batch(paths.begin() + static_cast<std::ptrdiff_t>(start),
                                  paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), start + size)));
        ++number;
        report();
        // Checked before the availability guard, so a job that is already cancelled does not start
        // another check of its roots.
        raise_if_cancelled(options.should_cancel, logger);
        ensure_roots(options, logger);
        ++result.attempted;
        // Each batch gets the same store, run id and session, so failures are filed under one run
        // and folders made by one batch are known to the next.
        if (!run_batch(config, number, batch, logger,
                       {.should_cancel = options.should_cancel,
                        .failure_store = &store,
                        .failure_run_id = run_id,
                        .copy_ahead = ahead ? &*ahead : nullptr,
                        .copy_session = &options.copy_session})) {
            ++result.failed;
        }
        // Failed batches count as processed too, so the progress reaches its total whatever the
        // outcome.
        processed += static_cast<std::int64_t>(batch.size());
        report();
    }
    return result;
}

// Loads the failure set (importing a leftover list when it is empty), runs the retry pass and gives the
// unresolved paths, each stored with why it failed.
RelativePaths finalise_failures(const SyncConfig& config, Logger& logger, const FolderSyncRunStore& store,
                                std::int64_t run_id, const SyncFilesOptions& options, const FailureReasons& reasons) {
    RelativePaths failures = store.load_sync_failure_paths(run_id);
    const fs::path list_file = config.failed_list();
    // The leftover list is a fallback: once this run has recorded a failure of its own, the list
    // is not read.
    if (failures.empty() && file_exists(list_file)) {
        auto warn = [&](const QString& line) {
            logger.log(line);
            emit_activity(options.activity, line, QStringLiteral("warning"));
        };
        auto entries = [](std::int64_t n) -> QString {
            return base::group_digits(n) + (n == 1 ? QStringLiteral(" entry") : QStringLiteral(" entries"));
        };
        std::int64_t dropped = 0;
        const RelativePaths kept = importable(config, read_failed_paths(list_file), dropped);
        if (dropped > 0) {
            warn(QStringLiteral("Ignored %1 of an earlier failed-file list that %2 outside the source and target "
                                "folders or excluded.")
                     .arg(entries(dropped), dropped == 1 ? QStringLiteral("is") : QStringLiteral("are")));
        }
        // The helper sets `dropped` back to 0 before counting, so the count from the step above
        // does not leak into the second warning.
        const RelativePaths present = with_source_file(config, kept, dropped);
        if (dropped > 0) {
            warn(QStringLiteral("Dropped %1 of an earlier failed-file list whose source %2 no longer there.")
                     .arg(entries(dropped), dropped == 1 ? QStringLiteral("file is") : QStringLiteral("files are")));
        }
        if (!present.empty()) {
            // Must be stored before the retry, which takes its candidates from the store and not
            // from this function; `failures` then merely tells that there is something to retry.
            store.replace_sync_failure_paths(run_id, present);
            failures = present;
        }
    }
    RelativePaths unresolved;
    if (!failures.empty()) {
        logger.log(QStringLiteral("Retrying failed file candidates from SQLite run state."));
        // The caller's options may lack the store or the run id, as when sync_files made them
        // itself. Without both, the retry would fall back to the list file.
        SyncFilesOptions retry = options;
        retry.failure_store = &store;
        retry.failure_run_id = run_id;
        unresolved = retry_failed_files(config, logger, retry);
    }
    if (!unresolved.empty()) {
        logger.log(QStringLiteral("Unresolved failed file count: %1").arg(unresolved.size()));
        // Done after the retry, which shares the copy session and so has replaced older reasons
        // with those of its own failed copies. The list file stays in place on this path.
        store.record_sync_failure_reasons(run_id, failures_with_reasons(config, unresolved, reasons));
        return unresolved;
    }
    // Reached when nothing failed and when the retries settled everything. The list goes as well,
    // so that a later sync does not import it again.
    store.clear_sync_failure_paths(run_id);
    remove_file(list_file);
    return {};
}

} // namespace

// Five paths with a size of 2 give slices of 2, 2 and 1. A size below 1 is taken as 1, which keeps
// the loop moving.
std::vector<RelativePaths> batched(const RelativePaths& paths, int size) {
    const std::size_t step = static_cast<std::size_t>(std::max(1, size));
    std::vector<RelativePaths> batches;
    for (std::size_t start = 0; start < paths.size(); start += step) {
        const std::size_t end = std::min(paths.size(), start + step);
        batches.emplace_back(paths.begin() + static_cast<std::ptrdiff_t>(start),
                             paths.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return batches;
}

fs::path default_state_db_path(const SyncConfig& config) { return config.output_dir() / "app_state.sqlite"; }

// With sizes {50, 10, 1}, attempt 1 gets 50, attempt 3 gets 1, and attempt 5 also gets 1 as the
// last entry. Without any sizes files are retried one by one, and an attempt below 1 is treated as
// the first.
int retry_batch_size(const SyncConfig& config, int attempt) {
    const auto& sizes = config.retry_batch_sizes();
    if (sizes.empty()) return 1;
    const std::size_t index = static_cast<std::size_t>(std::max(1, attempt)) - 1;
    return index < sizes.size() ? sizes[index] : sizes.back();
}

RelativePaths paths_still_unresolved(const SyncConfig& config, const RelativePaths& paths) {
    // Both files are reached through folders opened one below the other, as the copy reaches them, so a path
    // beyond the system's limit is checked like any other.
    detail::StatCursor source(config.source().native());
    detail::StatCursor target(config.target().native());
    RelativePaths unresolved;
    for (const auto& path : unique_paths(paths)) {
        const std::string text = posix_text(path);
        // Starts as true so that a throw from either side leaves the path unresolved; it becomes
        // false just when both stamps were read and agree.
        bool differs = true;
        try {
            const auto target_stamp = target.regular_file_stamp(text);
            // A missing target settles the matter before the source is looked at, so a path with
            // neither file still counts as unresolved.
            differs = !target_stamp || detail::stamps_differ(source.stat_stamp(text), *target_stamp);
        } catch (const std::system_error&) {
            // a path that cannot be checked stays unresolved
        }
        if (differs) unresolved.push_back(path);
    }
    return unresolved;
}

RelativePaths refresh_failed_paths(const SyncConfig& config, const RelativePaths& paths) {
    RelativePaths unresolved = paths_still_unresolved(config, paths);
    write_failed_paths(config.failed_list(), unresolved);
    return unresolved;
}

// Each attempt compares, stores what is left, copies it in batches, then compares and stores
// again. As the set is saved after every comparison, a cancel or an error midway leaves the open
// paths recorded.
RelativePaths retry_failed_files(const SyncConfig& config, Logger& logger, const SyncFilesOptions& options) {
    const FailureSet failure_set(config, options);
    RelativePaths candidates = failure_set.load();
    // An empty list file has no further use and is removed; an empty set in the store leaves
    // nothing to tidy up.
    if (!failure_set.store_backed() && candidates.empty()) {
        remove_file(config.failed_list());
        return {};
    }
    if (candidates.empty()) return {};

    const int max_attempts = config.max_retries();
    for (int attempt = 1; attempt <= max_attempts; ++attempt) {
        raise_if_cancelled(options.should_cancel, logger);
        ensure_roots(options, logger);
        // A recorded path may already match its target, for instance when its copy succeeded
        // within a batch that failed as a whole; such paths are dropped instead of being copied
        // again.
        const RelativePaths unresolved = paths_still_unresolved(config, candidates);
        failure_set.replace(unresolved);
        if (unresolved.empty()) {
            logger.log(QStringLiteral("Retry verification: all failed file candidates are already synced."));
            return {};
        }
        const int size = retry_batch_size(config, attempt);
        const auto n = static_cast<std::int64_t>(unresolved.size());
        const QString attempt_text = QStringLiteral("%1/%2").arg(attempt).arg(max_attempts);
        logger.log(QStringLiteral("Retry attempt %1: syncing %2 unresolved file(s) in batch(es) of %3")
                       .arg(attempt_text)
                       .arg(n)
                       .arg(size));
        const QString detail = QStringLiteral("Attempt ") + attempt_text;
        emit_progress(options.progress, QStringLiteral("Retrying failed files"), {.detail = detail, .done = 0, .total = n});
        int failed_batches = 0;
        std::int64_t done = 0;
        for (const RelativePaths& batch : batched(unresolved, size)) {
            raise_if_cancelled(options.should_cancel, logger);
            // The null argument means that nothing is prepared ahead for retries. A non-zero
            // result is counted for the log alone; the comparison after the batches decides what
            // is resolved.
            if (run_sync_backend(config, batch, logger, options.should_cancel, nullptr, &options.copy_session) != 0) {
                ++failed_batches;
            }
            done += static_cast<std::int64_t>(batch.size());
            emit_progress(options.progress, QStringLiteral("Retrying failed files"),
                          {.detail = detail, .done = done, .total = n});
        }
        const RelativePaths still = paths_still_unresolved(config, unresolved);
        failure_set.replace(still);
        if (still.empty()) {
            logger.log(QStringLiteral("Retry attempt %1: success").arg(attempt_text));
            return {};
        }
        logger.log(QStringLiteral("Retry attempt %1: %2 retry batch(es) failed; %3 file(s) still unresolved")
                       .arg(attempt_text)
                       .arg(failed_batches)
                       .arg(still.size()));
        // The wait grows with the attempt and stops at 3 seconds: five attempts are separated by
        // waits of 1, 2, 3 and 3. Nothing follows the last attempt, so there is no wait after it.
        if (attempt < max_attempts) pause_for(options, std::min(attempt, 3));
        candidates = still;
    }
    // After the last attempt this is the set just stored. With max_retries at 0 the loop never
    // runs, and the recorded paths come back without having been compared.
    return failure_set.load();
}

int sync_files(const SyncConfig& config, const RelativePaths& paths, Logger& logger, const SyncFilesOptions& given) {
    std::unique_ptr<FolderSyncRunStore> own_store;
    const FolderSyncRunStore* store = given.failure_store;
    // A store given by the caller is borrowed; otherwise one is opened here and lives until this
    // function returns.
    if (!store) {
        own_store = std::make_unique<FolderSyncRunStore>(default_state_db_path(config));
        store = own_store.get();
    }
    // The caller's options are const, so the gaps in the session are filled in on a copy. This
    // comes after the store is chosen, because the temporaries are recorded in that store's
    // database.
    SyncFilesOptions options = given;
    if (!options.copy_session.temporaries && config.sync_backend() == QLatin1String("builtin")) {
        options.copy_session.temporaries = OwnTemporaries::record(store->db_path(), config.target());
    }
    // Without this record the builtin copier could not tell which folders the run made, and would
    // give every small new file a temporary instead of creating it under its own name.
    if (!options.copy_session.made_folders) options.copy_session.made_folders = std::make_shared<MadeFolders>();
    const auto reasons = std::make_shared<FailureReasons>();
    // The caller's callback is captured before it is replaced and is still called after the note,
    // so wrapping it loses nothing. The shared pointer keeps the reasons alive for every copy of
    // the session.
    options.copy_session.failed = [reasons, told = options.copy_session.failed](const std::string& path,
                                                                                const QString& reason) {
        reasons->note(path, reason);
        if (told) told(path, reason);
    };
    // Has to exist before the first copy: the copier skips its notes without it, and make_durable
    // below dereferences it unconditionally.
    if (!options.copy_session.written) options.copy_session.written = std::make_shared<WrittenFiles>();
    // Whoever starts the run also records its end; a caller that passed a run id completes that
    // run itself.
    const bool owns_run = !options.failure_run_id;
    const std::int64_t run_id = owns_run ? store->start_sync_run(config) : *options.failure_run_id;

    logger.log(QStringLiteral("Syncing files from source to target..."));
    // A run id from the caller may carry rows of an earlier pass, which would otherwise be retried
    // as failures of this one. It must come before the loop, whose batches record under the same
    // id.
    store->clear_sync_failure_paths(run_id);
    const BatchLoopResult loop = run_batch_loop(config, paths, logger, *store, run_id, options);
    logger.log(QStringLiteral("Batches attempted: %1").arg(loop.attempted));
    logger.log(QStringLiteral("Failed batches: %1").arg(loop.failed));

    const RelativePaths unresolved = finalise_failures(config, logger, *store, run_id, options, *reasons);
    // The copies are written without a sync each; what they wrote is on disk before the phase reports or
    // records its end.
    make_durable(config.target(), *options.copy_session.written, options.disk_sync);
    if (!unresolved.empty()) {
        if (owns_run) {
            store->complete_sync_run(run_id, FolderSyncSyncRunResult::unresolved_failures(
                                                 static_cast<std::int64_t>(unresolved.size()), logger.log_file_text()));
        }
        return 1;
    }
    // Counts the paths as given, duplicates included, to agree with the total that the batch loop
    // reported.
    const auto n = static_cast<std::int64_t>(paths.size());
    emit_progress(options.progress, QStringLiteral("Sync complete"),
                  {.detail = base::group_digits(n) + QStringLiteral(" files processed"), .done = n, .total = n});
    if (owns_run) {
        store->complete_sync_run(run_id, FolderSyncSyncRunResult::completed(logger.log_file_text()));
    }
    return 0;
}

} // namespace quillmere::folder_sync
