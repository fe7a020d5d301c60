#include "photo_archive/engine/archive_service.h"

#include "photo_archive/engine/archive_layout.h"

#include <algorithm>

namespace quillmere::photo_archive {

ArchiveService::ArchiveService(PhotosProvider& provider, PhotoArchiveRunStore& store, ArchiveServiceOptions options)
    : provider_(provider), store_(store), reclaim_batch_size_(options.reclaim_batch_size) {
    if (reclaim_batch_size_ == 0) throw ArchiveValueError(QStringLiteral("The reclaim batch size must be positive."));
}

ArchivePreview ArchiveService::preview(const ArchiveRequest& request, std::int64_t run_id,
                                       const ShouldCancel& should_cancel, const CountProgress& on_progress,
                                       const std::function<void(const PhotoResource&, const QString&)>& on_issue,
                                       bool resume) {
    auto workspace = workspace_for_run(store_, request, run_id);
    if (!resume) workspace->initialize_new();
    std::int64_t known_bytes = 0;
    std::int64_t unknown = 0;
    std::vector<PhotoResource> measured;
    {
        auto lock = workspace->locked();
        if (resume) workspace->validate_resume();
        auto discovered = discover_preview_resources(provider_, request, should_cancel, on_progress);
        auto planned = plan_collision_safe_paths(discovered.resources, workspace->destination());
        for (const auto& refused : discovered.refused) {
            store_.record_candidate(run_id, refused.resource);
            store_.set_resource_state(run_id, refused.resource, ResourceState::failed, QStringLiteral("preview"),
                                      refused.reason);
            if (on_issue) on_issue(refused.resource, refused.reason);
        }
        measured = measure_preview_resources(
            provider_, planned, *workspace, run_id, should_cancel, on_progress,
            [&](const PhotoResource& resource) {
                store_.record_candidate(run_id, resource);
                if (resource.is_selected) workspace->record_planned(resource);
            },
            [&](const PreviewMeasurementIssue& issue) {
                store_.set_resource_state(run_id, issue.resource, ResourceState::failed, QStringLiteral("preview"),
                                          issue.reason);
                if (on_issue) on_issue(issue.resource, issue.reason);
            });
        for (const auto& refused : discovered.refused) measured.push_back(refused.resource);
    }
    for (const auto& r : measured) {
        if (!r.is_selected) continue;
        if (r.expected_bytes) {
            known_bytes += *r.expected_bytes;
        } else {
            ++unknown;
        }
    }
    auto result = archive_preview(run_id, measured, known_bytes, unknown);
    store_.mark_run(run_id, ArchiveRunState::preview_completed);
    return result;
}

ArchiveOutcome ArchiveService::archive(const ArchiveRequest& request, std::int64_t run_id,
                                       const std::function<void(const ArchiveProgress&)>& progress,
                                       const ShouldCancel& should_cancel, const ResultSink& on_result) {
    if (!request.destination) throw ArchiveValueError(QStringLiteral("Choose an existing archive destination."));
    const auto destination = validate_destination(*request.destination);
    store_.validate_resume(run_id, request.cutoff, *request.destination, request.raw_policy, request.edit_policy,
                           request.live_photo_policy, request.media_policy, request.archive_mode);
    store_.assert_archive_ready(run_id);
    auto workspace = workspace_for_run(store_, request, run_id);
    bool completed = false;
    try {
        auto lock = workspace->locked();
        workspace->validate_resume();
        workspace->remove_interrupted_copies();
        store_.mark_run(run_id, ArchiveRunState::archive_running);
        ArchiveExecutor(provider_, store_).run({destination, run_id, progress, should_cancel, on_result, workspace.get()});
        ArchiveOutcome outcome{.run_id = run_id, .archive_mode = request.archive_mode};
        if (request.archive_mode == ArchiveMode::archive_and_reclaim) {
            store_.assert_reclaim_authorized(run_id);
            store_.mark_reclaim_pending(run_id);
            auto ids = store_.reclaimable_asset_ids(run_id);
            std::sort(ids.begin(), ids.end());
            outcome.reclaimed_asset_count = reclaim_in_batches(run_id, ids, should_cancel);
        }
        outcome.verified_resource_count = store_.verified_resource_count(run_id);
        outcome.failed_resource_count = store_.failed_resource_count(run_id);
        store_.mark_run(run_id, ArchiveRunState::archive_completed);
        completed = true;
        workspace->cleanup(run_id);
        return outcome;
    } catch (const ArchiveCancelled&) {
        store_.mark_run(run_id, ArchiveRunState::archive_canceled);
        throw;
    } catch (...) {
        (void)completed;
        store_.mark_run(run_id, ArchiveRunState::archive_failed);
        throw;
    }
}

std::int64_t ArchiveService::reclaim_in_batches(std::int64_t run_id, const std::vector<QString>& ids,
                                                const ShouldCancel& should_cancel) {
    for (std::size_t start = 0; start < ids.size(); start += reclaim_batch_size_) {
        base::raise_if_cancelled<ArchiveCancelled>(should_cancel, QStringLiteral("Archive reclaim canceled by user."));
        const auto end = std::min(ids.size(), start + reclaim_batch_size_);
        const std::vector<QString> batch(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                         ids.begin() + static_cast<std::ptrdiff_t>(end));
        provider_.move_to_recently_deleted(batch);
        store_.record_reclaim(run_id, batch);
    }
    return static_cast<std::int64_t>(ids.size());
}

std::int64_t ArchiveService::estimate_archive_size(std::int64_t run_id, const ShouldCancel& should_cancel,
                                                   const CountProgress& on_progress) {
    std::int64_t total = 0;
    std::int64_t number = 0;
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
    if (confirmation != QLatin1String("MOVE TO RECENTLY DELETED")) {
        throw ArchiveValueError(QStringLiteral("Type MOVE TO RECENTLY DELETED to confirm this action."));
    }
    if (asset_ids.empty()) return;
    const auto allowed = store_.reclaimable_asset_ids(run_id);
    for (const auto& id : asset_ids) {
        if (std::find(allowed.begin(), allowed.end(), id) == allowed.end()) {
            throw ArchiveValueError(QStringLiteral("Only items with every selected file copied successfully can be reclaimed."));
        }
    }
    reclaim_in_batches(run_id, asset_ids, {});
}

} // namespace quillmere::photo_archive
