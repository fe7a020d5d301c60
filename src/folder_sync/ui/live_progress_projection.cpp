/*
 * Translates a sync's progress counts into table positions, an unchanged count and a status line,
 * using the counts taken from the preview at the start. Files to sync are worked off first and
 * target-only files second, so the cleanup stage treats the whole first group as done. The
 * functions keep no state, and the same input gives the same projection.
 */
#include "folder_sync/ui/live_progress_projection.h"

#include "folder_sync/engine/output/sync_events.h"

#include "base/number_format.h"

#include <algorithm>

namespace quillmere::folder_sync {

LivePreviewState build_live_preview_state(bool delete_requested, const FolderSyncStoredPreview& preview) {
    return {.delete_requested = delete_requested,
            .will_sync_count = preview.will_sync_count(),
            .target_only_count = preview.target_only_rows.size(),
            .unchanged_count = preview.counts.unchanged_count};
}

std::optional<PreviewProjection> projection_for_progress(const LivePreviewState& state, const base::Progress& update) {
    if (update.busy || !update.done || !update.total) return std::nullopt;
    if (update.stage == LABEL_SYNC_IN_PROGRESS) {
        // Clamping keeps the position within the rows and the remainder at 0 or more. With 10
        // files to sync, 100 unchanged and done at 4, the tables show 4 synced, 104 unchanged and
        // 6 remaining; a done of 12 is treated as 10.
        const std::int64_t processed = std::clamp<std::int64_t>(*update.done, 0, state.will_sync_count);
        return PreviewProjection{
            .positions = {.synced = processed},
            .unchanged_count = state.unchanged_count + processed,
            .status_text = QStringLiteral("Sync running - %1 files remaining to sync.")
                               .arg(base::group_digits(state.will_sync_count - processed)),
        };
    }
    if (update.stage == LABEL_DELETING_TARGET_ONLY || update.stage == LABEL_TARGET_CLEANUP_COMPLETE) {
        const std::int64_t processed = std::clamp<std::int64_t>(*update.done, 0, state.target_only_count);
        // Removed files do not add to the unchanged count. With the same 10 and 100 plus 3
        // target-only files, a done of 1 gives 110 unchanged and 2 remaining.
        return PreviewProjection{
            .positions = {.synced = state.will_sync_count, .target_only_removed = processed},
            .unchanged_count = state.unchanged_count + state.will_sync_count,
            .status_text = QStringLiteral("Target cleanup running - %1 target-only files remaining.")
                               .arg(base::group_digits(state.target_only_count - processed)),
        };
    }
    return std::nullopt;
}

PreviewProjection projection_for_completion(const LivePreviewState& state, bool delete_requested) {
    const std::int64_t removed = delete_requested ? state.target_only_count : 0;
    return PreviewProjection{
        .positions = {.synced = state.will_sync_count, .target_only_removed = removed},
        .unchanged_count = state.unchanged_count + state.will_sync_count,
        .status_text = removed == state.target_only_count
                           ? QStringLiteral("Sync complete. Source and target now look aligned.")
                           : QStringLiteral("Sync complete. Preview is now out of date; run Preview again to verify "
                                            "final counts."),
    };
}

} // namespace quillmere::folder_sync
