/*
 * Drives a run from preview through archive to moving the copied items out of Photos. A preview
 * discovers, plans and measures the files and saves them as candidates; an archive then copies
 * them through ArchiveExecutor, and its reclaim mode continues with batches of items whose copies
 * are still in place. The run store carries the state between these steps, so its status and its
 * sent and moved records decide what a later attempt repeats. Status changes and records are
 * therefore written in a fixed order around the calls that have effects outside.
 */
#include "photo_archive/engine/archive_service.h"

#include "photo_archive/engine/archive_layout.h"
#include "photo_archive/engine/checkpoint.h"
#include "photo_archive/engine/destination_files.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace quillmere::photo_archive {

namespace fs = std::filesystem;

namespace {

// Still at its place, a regular file reached without links, with the size that was proven. The folders
// opened on the way are kept in `folders` for the other files of the batch.
bool archived_copy_intact(const fs::path& destination, const PhotoResource& resource,
                          std::map<fs::path, base::UniqueFd>& folders) {
    try {
        validate_relative_path(resource.relative_path);
        // The folder handle is taken from or added to `folders`, so files sharing a folder need it
        // opened only once per batch.
        const int folder = destination_folder_in(destination, resource.relative_path.parent_path(), folders);
        struct stat status {};
        if (::fstatat(folder, resource.relative_path.filename().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        // Only type and size are compared; the bytes are not read again. With AT_SYMLINK_NOFOLLOW
        // a link put in the file's place is not a regular file and fails, as does a file without a
        // recorded size.
        return S_ISREG(status.st_mode) && resource.expected_bytes && status.st_size == *resource.expected_bytes;
    } catch (const UnsafeDestinationError&) {
        // A missing folder, an unsafe path and a vanished disk all read as false here. The caller
        // separates the last case with ensure_reachable before it blames the file.
        return false;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace

ArchiveService::ArchiveService(PhotosProvider& provider, PhotoArchiveRunStore& store, ArchiveServiceOptions options)
    : provider_(provider), store_(store), reclaim_batch_size_(options.reclaim_batch_size),
      sync_archived_file_(std::move(options.sync_archived_file)) {
    // The reclaim loop advances by this number, so zero would never reach the end.
    if (reclaim_batch_size_ == 0) throw ArchiveValueError(QStringLiteral("The reclaim batch size must be positive."));
}

ArchivePreview ArchiveService::preview(const ArchiveRequest& request, std::int64_t run_id,
                                       const ShouldCancel& should_cancel, const CountProgress& on_progress,
                                       const std::function<void(const PhotoResource&, const QString&)>& on_issue,
                                       bool resume) {
    // Held until the method returns, so it covers the totals and the final status as well as the
    // measuring.
    auto hold = store_.held();
    auto workspace = workspace_for_run(store_, request, run_id);
    if (!resume) workspace->initialize_new();
    std::int64_t known_bytes = 0;
    std::int64_t unknown = 0;
    std::vector<PhotoResource> measured;
    {
        // The destination lock covers discovery, planning and measuring, because the planned names
        // depend on what the folder holds at that moment. The totals below need only memory and
        // run after its release.
        auto lock = workspace->locked();
        if (resume) workspace->validate_resume();
        auto discovered = discover_preview_resources(provider_, request, should_cancel, on_progress);
        auto planned = plan_collision_safe_paths(discovered.resources, workspace->destination());
        // Refused files never enter planning, so they take no name from another file. The
        // candidate is recorded first and then marked failed.
        for (const auto& refused : discovered.refused) {
            store_.record_candidate(run_id, refused.resource);
            store_.set_resource_state(run_id, refused.resource, ResourceState::failed, QStringLiteral("preview"),
                                      refused.reason);
            if (on_issue) on_issue(refused.resource, refused.reason);
        }
        for (const auto& file : discovered.unexportable) {
            store_.record_unexportable(run_id, file.resource, file.position);
            if (on_issue) on_issue(file.resource, QString::fromLatin1(kSameTypeListedTwice));
        }
        // Declared after the lock and therefore destroyed before it: the index batch ends while
        // the destination is still locked.
        auto batch = workspace->batched(kIndexBatchRows);
        measured = measure_preview_resources(
            provider_, planned, *workspace, run_id, should_cancel, on_progress,
            [&](const PhotoResource& resource) {
                store_.record_candidate(run_id, resource);
                // The run store receives every file reported here, the destination's index only
                // the selected ones that are to be archived.
                if (resource.is_selected) workspace->record_planned(resource);
            },
            [&](const PreviewMeasurementIssue& issue) {
                store_.set_resource_state(run_id, issue.resource, ResourceState::failed, QStringLiteral("preview"),
                                          issue.reason);
                if (on_issue) on_issue(issue.resource, issue.reason);
            });
        // Added back so that the totals and the preview result include the files that could not be
        // measured.
        for (const auto& refused : discovered.refused) measured.push_back(refused.resource);
        for (const auto& file : discovered.unexportable) measured.push_back(file.resource);
    }
    for (const auto& r : measured) {
        // Files without a size are counted, not guessed: selected files of 10 and 20 bytes and one
        // unmeasured give 30 known bytes and 1 unknown.
        if (!r.is_selected) continue;
        if (r.expected_bytes) {
            known_bytes += *r.expected_bytes;
        } else {
            ++unknown;
        }
    }
    auto result = archive_preview(run_id, measured, known_bytes, unknown);
    // Set last. An exception earlier leaves this status unset, and archive() takes it to mean that
    // no archive attempt has started.
    store_.mark_run(run_id, ArchiveRunState::preview_completed);
    return result;
}

ArchiveOutcome ArchiveService::archive(const ArchiveRequest& request, std::int64_t run_id,
                                       const ArchiveProgressCallback& progress,
                                       const ShouldCancel& should_cancel, const ResultSink& on_result) {
    if (!request.destination) throw ArchiveValueError(QStringLiteral("Choose an existing archive destination."));
    const auto destination = validate_destination(*request.destination);
    auto hold = store_.held();
    // The saved run must match the request's cutoff, destination, policies and mode. Failures up
    // to the try block leave the run's status as it was; from there on they are recorded as
    // canceled or failed.
    store_.validate_resume(run_id, request.cutoff, *request.destination, request.raw_policy, request.edit_policy,
                           request.live_photo_policy, request.media_policy, request.archive_mode);
    store_.assert_archive_ready(run_id);
    auto workspace = workspace_for_run(store_, request, run_id);
    bool completed = false;
    try {
        auto lock = workspace->locked();
        workspace->validate_resume();
        // Must be read before mark_run overwrites the status. A first attempt clears interrupted
        // copies away, while a later one adopts them, since they may be the only trace of finished
        // work.
        const bool resumed = store_.run_status(run_id) != ArchiveRunState::preview_completed;
        if (resumed) {
            workspace->adopt_interrupted_copies();
        } else {
            workspace->remove_interrupted_copies();
        }
        store_.mark_run(run_id, ArchiveRunState::archive_running);
        // The values are positional and must follow the field order of ArchiveExecution. The last
        // one is false in reclaim mode, where reclaim_in_batches checks the copies itself before
        // each batch.
        ArchiveExecutor(provider_, store_)
            .run({destination, run_id, progress, should_cancel, on_result, workspace.get(), resumed,
                  sync_archived_file_, request.archive_mode == ArchiveMode::copy_only});
        ArchiveOutcome outcome{.run_id = run_id, .archive_mode = request.archive_mode};
        if (request.archive_mode == ArchiveMode::archive_and_reclaim) {
            // Authorization is checked after the copying and before the first record or move of
            // the reclaim, so a refusal leaves Photos untouched and ends the run as failed.
            store_.assert_reclaim_authorized(run_id);
            store_.mark_reclaim_pending(run_id);
            auto ids = store_.reclaimable_asset_ids(run_id);
            std::sort(ids.begin(), ids.end());
            outcome.reclaimed_asset_count = reclaim_in_batches(run_id, *workspace, ids, should_cancel, on_result);
        }
        // Counted after the reclaim, because its check of the copies can still turn a verified
        // file into a failed one.
        outcome.verified_resource_count = store_.verified_resource_count(run_id);
        outcome.failed_resource_count = store_.failed_resource_count(run_id);
        // Completion is recorded before the clean-up, so a failing clean-up cannot turn a finished
        // archive into a failed one.
        store_.mark_run(run_id, ArchiveRunState::archive_completed);
        completed = true;
        try {
            workspace->cleanup(run_id);
        } catch (const std::exception&) {
            // The archive is complete; what is left of its clean-up is finished by the next launch or run.
        }
        return outcome;
    } catch (const ArchiveCancelled&) {
        // Needs its own handler ahead of the general one, which would record a cancellation as a
        // failure. Both rethrow, so the caller still learns how the run ended.
        store_.mark_run(run_id, ArchiveRunState::archive_canceled);
        throw;
    } catch (...) {
        (void)completed;
        store_.mark_run(run_id, ArchiveRunState::archive_failed);
        throw;
    }
}

std::vector<QString> ArchiveService::items_still_archived(std::int64_t run_id, const DestinationWorkspace& workspace,
                                                         const std::vector<QString>& ids, const ItemFiles& files,
                                                         const ResultSink& on_result) {
    std::vector<QString> intact;
    // Lives for one call only, so the next batch opens its folders afresh rather than through
    // handles from an earlier check.
    std::map<fs::path, base::UniqueFd> folders;
    for (const auto& id : ids) {
        bool whole = true;
        const auto item = files.find(id);
        for (const auto& resource : item == files.end() ? std::vector<PhotoResource>{} : item->second) {
            // The loop goes on after a bad file, so an item with two damaged copies gets both
            // marked. One bad file is enough to keep the whole item in Photos.
            if (archived_copy_intact(workspace.destination(), resource, folders)) continue;
            workspace.ensure_reachable();  // a disk that left took every file with it: no item's failure
            whole = false;
            const QString note = QString::fromLatin1(kArchivedCopyChanged);
            store_.set_resource_state(run_id, resource, ResourceState::failed, QStringLiteral("archive"), note);
            if (on_result) on_result(resource, ResourceState::failed, note);
        }
        if (whole) intact.push_back(id);
    }
    return intact;
}

// Repeats a move whose answer is unknown. If one of three items is missing, the group call throws
// and three single calls follow, where the missing one is passed over. Other exceptions propagate,
// so the caller then leaves the batch unconfirmed.
void ArchiveService::send_again(const std::vector<QString>& batch) {
    try {
        provider_.move_to_recently_deleted(batch);
    } catch (const PhotoKitAssetsMissing&) {
        // Photos took the batch the first time, or some item of it went otherwise: the rest go one by one,
        // and an item missing on its own is no longer in the library either way.
        if (batch.size() == 1) return;
        for (const auto& id : batch) {
            try {
                provider_.move_to_recently_deleted({id});
            } catch (const PhotoKitAssetsMissing&) {
            }
        }
    }
}

std::int64_t ArchiveService::reclaim_in_batches(std::int64_t run_id, const DestinationWorkspace& workspace,
                                                const std::vector<QString>& ids, const ShouldCancel& should_cancel,
                                                const ResultSink& on_result) {
    // These were recorded as sent but never as moved. Only those also present in `ids` are sent
    // again; both groups keep the order of `ids`.
    const auto unconfirmed = store_.unconfirmed_reclaim_asset_ids(run_id);
    std::vector<QString> sent_before;
    std::vector<QString> fresh;
    for (const auto& id : ids) (unconfirmed.count(id) ? sent_before : fresh).push_back(id);
    ItemFiles files;
    for (auto& resource : store_.candidates_for_run(run_id)) files[resource.asset_id].push_back(std::move(resource));
    std::int64_t reclaimed = 0;
    const auto send = [&](const std::vector<QString>& group, bool again) {
        // With 250 items and a batch size of 100 the ranges are 0-100, 100-200 and 200-250. Items
        // dropped by the check are not replaced from the next range, so a batch can be smaller.
        for (std::size_t start = 0; start < group.size(); start += reclaim_batch_size_) {
            // Cancellation is looked at only between batches, so it cannot come between a move and
            // its record.
            base::raise_if_cancelled<ArchiveCancelled>(should_cancel, QStringLiteral("Archive reclaim canceled by user."));
            const auto end = std::min(group.size(), start + reclaim_batch_size_);
            // Checked first so that a lost disk stops the reclaim before any file is compared with
            // it.
            workspace.ensure_reachable();
            const auto batch = items_still_archived(
                run_id, workspace,
                std::vector<QString>(group.begin() + static_cast<std::ptrdiff_t>(start),
                                     group.begin() + static_cast<std::ptrdiff_t>(end)),
                files, on_result);
            if (batch.empty()) continue;
            // The folders held open for the check still reach a disk that was unplugged meanwhile: nothing
            // leaves Photos unless the destination is still the one archived to.
            workspace.ensure_reachable();
            if (again) {
                send_again(batch);
            } else {
                // Written before the move: if the process stops in between, the next attempt finds
                // the batch unconfirmed and uses send_again. Recorded afterwards, a move without
                // an answer would look as if it had never been tried. Batches sent again already
                // have this record.
                store_.record_reclaim_sent(run_id, batch);
                engine_checkpoint("reclaim_batch_sent");
                provider_.move_to_recently_deleted(batch);
            }
            // Reached only when the move returned without throwing. For a batch sent again this
            // includes items no longer in the library, which count as reclaimed too.
            store_.record_reclaim(run_id, batch);
            engine_checkpoint("reclaim_batch_recorded");
            reclaimed += static_cast<std::int64_t>(batch.size());
        }
    };
    // Batches whose answer was lost go first and on their own, so that "missing" can only mean them.
    send(sent_before, true);
    send(fresh, false);
    return reclaimed;
}

std::int64_t ArchiveService::estimate_archive_size(std::int64_t run_id, const ShouldCancel& should_cancel,
                                                   const CountProgress& on_progress) {
    std::int64_t total = 0;
    std::int64_t number = 0;
    // Goes through all candidates of the run, not just the selected ones, and asks the provider
    // for each. Progress carries the running count and sum; a run without candidates gives 0.
    for (const auto& resource : store_.candidates_for_run(run_id)) {
        ++number;
        base::raise_if_cancelled<ArchiveCancelled>(should_cancel,
                                                   QStringLiteral("Archive size estimate canceled by user."));
        total += provider_.estimate_resource_bytes(resource, should_cancel);
        base::report(on_progress, {.done = number, .bytes = total});
    }
    return total;
}

void ArchiveService::reclaim(std::int64_t run_id, const std::vector<QString>& asset_ids, const QString& confirmation) {
    // An exact, case-sensitive match, tested before the empty list, so a wrong phrase is refused
    // even when there is nothing to move.
    if (confirmation != QLatin1String("MOVE TO RECENTLY DELETED")) {
        throw ArchiveValueError(QStringLiteral("Type MOVE TO RECENTLY DELETED to confirm this action."));
    }
    if (asset_ids.empty()) return;
    auto hold = store_.held();
    const auto allowed = store_.reclaimable_asset_ids(run_id);
    // The whole list is checked before anything is sent: one item that is not reclaimable rejects
    // the request and the others stay where they are.
    for (const auto& id : asset_ids) {
        if (std::find(allowed.begin(), allowed.end(), id) == allowed.end()) {
            throw ArchiveValueError(QStringLiteral("Only items with every selected file copied successfully can be reclaimed."));
        }
    }
    const auto run = store_.current_run();
    if (!run || run->run_id != run_id) throw ArchiveValueError(QStringLiteral("Unknown Photo Archive run."));
    // The temporary workspace lives until the call returns, so the reference stays valid. Without
    // a cancel check or result sink this runs through to the end or to an exception, and copies
    // found changed are only recorded in the store.
    reclaim_in_batches(run_id, DestinationWorkspace(run->destination, identity_for_run(*run)), asset_ids, {}, {});
}

} // namespace quillmere::photo_archive
