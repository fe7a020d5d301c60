#pragma once

// What the preview tables show while a sync runs: the rows captured at its start, moved between the tables
// by the sync's progress counts alone (the view never learns which file the engine is on).

#include "base/progress.h"
#include "shell/core/preview_file_row.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace quillmere::folder_sync {

using shell::PreviewFileRow;

struct LivePreviewState {
    bool delete_requested = false;
    QList<PreviewFileRow> will_sync_rows;  // new rows, then changed rows, each by path
    QList<PreviewFileRow> target_only_rows;
    QList<PreviewFileRow> unchanged_rows;
    std::int64_t unchanged_count = 0;
    // The unchanged rows followed by every row to sync as a synced row, made once: each redraw then takes a
    // prefix of it (or all of it) instead of building the synced rows again.
    QList<PreviewFileRow> unchanged_then_synced;

    bool operator==(const LivePreviewState&) const = default;
};

struct PreviewProjection {
    QList<PreviewFileRow> will_sync_rows;
    QList<PreviewFileRow> target_only_rows;
    QList<PreviewFileRow> unchanged_rows;
    std::int64_t unchanged_count = 0;
    QString status_text;

    bool operator==(const PreviewProjection&) const = default;
};

LivePreviewState build_live_preview_state_from_rows(bool delete_requested, QList<PreviewFileRow> will_sync_rows,
                                                    QList<PreviewFileRow> target_only_rows,
                                                    QList<PreviewFileRow> unchanged_rows,
                                                    std::int64_t unchanged_count);

// None for a busy update, one without both counts, or one of another stage.
std::optional<PreviewProjection> projection_for_progress(const LivePreviewState& state, const base::Progress& update);
PreviewProjection projection_for_completion(const LivePreviewState& state, bool delete_requested);

// The rows as unchanged rows: same paths, no cloud item.
QList<PreviewFileRow> synced_preview_rows(const QList<PreviewFileRow>& rows);

} // namespace quillmere::folder_sync
