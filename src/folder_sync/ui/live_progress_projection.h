#pragma once

// What the preview tables show while a sync runs: the rows of the preview shown at its start, moved between
// the tables by the sync's progress counts alone (the view never learns which file the engine is on). A
// projection is a pair of positions into those rows, so a redraw costs what it changes, not the preview's size.

#include "folder_sync/ui/preview_tables.h"

#include "base/progress.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace quillmere::folder_sync {

// The counts of the preview a sync started from; its rows stay with the shown preview.
struct LivePreviewState {
    bool delete_requested = false;
    std::int64_t will_sync_count = 0;  // new rows, then changed rows, each by path
    std::int64_t target_only_count = 0;
    std::int64_t unchanged_count = 0;  // may exceed the unchanged rows

    bool operator==(const LivePreviewState&) const = default;
};

struct PreviewProjection {
    PreviewTablePositions positions;
    std::int64_t unchanged_count = 0;
    QString status_text;

    bool operator==(const PreviewProjection&) const = default;
};

LivePreviewState build_live_preview_state(bool delete_requested, const FolderSyncStoredPreview& preview);

// None for a busy update, one without both counts, or one of another stage.
std::optional<PreviewProjection> projection_for_progress(const LivePreviewState& state, const base::Progress& update);
PreviewProjection projection_for_completion(const LivePreviewState& state, bool delete_requested);

} // namespace quillmere::folder_sync
