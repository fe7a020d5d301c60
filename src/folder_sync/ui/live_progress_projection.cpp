#include "folder_sync/ui/live_progress_projection.h"

#include "folder_sync/engine/output/sync_events.h"

#include "base/number_format.h"

#include <algorithm>

namespace quillmere::folder_sync {
namespace {

qsizetype clamped(std::int64_t current, qsizetype count) {
    return static_cast<qsizetype>(std::clamp<std::int64_t>(current, 0, static_cast<std::int64_t>(count)));
}

} // namespace

LivePreviewState build_live_preview_state_from_rows(bool delete_requested, QList<PreviewFileRow> will_sync_rows,
                                                    QList<PreviewFileRow> target_only_rows,
                                                    QList<PreviewFileRow> unchanged_rows,
                                                    std::int64_t unchanged_count) {
    QList<PreviewFileRow> unchanged_then_synced = unchanged_rows + synced_preview_rows(will_sync_rows);
    return {.delete_requested = delete_requested,
            .will_sync_rows = std::move(will_sync_rows),
            .target_only_rows = std::move(target_only_rows),
            .unchanged_rows = std::move(unchanged_rows),
            .unchanged_count = unchanged_count,
            .unchanged_then_synced = std::move(unchanged_then_synced)};
}

QList<PreviewFileRow> synced_preview_rows(const QList<PreviewFileRow>& rows) {
    QList<PreviewFileRow> synced;
    synced.reserve(rows.size());
    for (const PreviewFileRow& row : rows) {
        synced.append(PreviewFileRow{.label = QStringLiteral("Unchanged file"), .path = row.path, .kind = QStringLiteral("unchanged")});
    }
    return synced;
}

std::optional<PreviewProjection> projection_for_progress(const LivePreviewState& state, const base::Progress& update) {
    if (update.busy || !update.done || !update.total) return std::nullopt;
    if (update.stage == LABEL_SYNC_IN_PROGRESS) {
        const qsizetype processed = clamped(*update.done, state.will_sync_rows.size());
        const QList<PreviewFileRow> remaining = state.will_sync_rows.mid(processed);
        return PreviewProjection{
            .will_sync_rows = remaining,
            .target_only_rows = state.target_only_rows,
            .unchanged_rows = state.unchanged_then_synced.first(state.unchanged_rows.size() + processed),
            .unchanged_count = state.unchanged_count + processed,
            .status_text = QStringLiteral("Sync running - %1 files remaining to sync.").arg(base::group_digits(remaining.size())),
        };
    }
    if (update.stage == LABEL_DELETING_TARGET_ONLY || update.stage == LABEL_TARGET_CLEANUP_COMPLETE) {
        const qsizetype processed = clamped(*update.done, state.target_only_rows.size());
        const QList<PreviewFileRow> remaining = state.target_only_rows.mid(processed);
        return PreviewProjection{
            .will_sync_rows = {},
            .target_only_rows = remaining,
            .unchanged_rows = state.unchanged_then_synced,
            .unchanged_count = state.unchanged_count + state.will_sync_rows.size(),
            .status_text = QStringLiteral("Target cleanup running - %1 target-only files remaining.")
                               .arg(base::group_digits(remaining.size())),
        };
    }
    return std::nullopt;
}

PreviewProjection projection_for_completion(const LivePreviewState& state, bool delete_requested) {
    PreviewProjection projection{
        .will_sync_rows = {},
        .target_only_rows = delete_requested ? QList<PreviewFileRow>() : state.target_only_rows,
        .unchanged_rows = state.unchanged_then_synced,
        .unchanged_count = state.unchanged_count + state.will_sync_rows.size(),
    };
    projection.status_text =
        projection.target_only_rows.isEmpty()
            ? QStringLiteral("Sync complete. Source and target now look aligned.")
            : QStringLiteral("Sync complete. Preview is now out of date; run Preview again to verify final counts.");
    return projection;
}

} // namespace quillmere::folder_sync
