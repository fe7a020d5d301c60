#pragma once

// The dashboard's three tables over one stored preview: positions into its rows, never copies. The rows
// to sync are the new rows followed by the changed ones; a sync moves the first of them into Unchanged as
// synced rows and, in a mirror, the first target-only rows out of their table.

#include "folder_sync/app/results_repository.h"

#include "shell/ui/preview_dashboard.h"

#include <cstdint>
#include <memory>

namespace quillmere::folder_sync {

// A row that has been synced: an unchanged row with the same path and no cloud item.
PreviewFileRow synced_preview_row(const PreviewFileRow& row);

// How far a sync has moved the rows of a preview.
struct PreviewTablePositions {
    std::int64_t synced = 0;               // the first rows to sync, now unchanged
    std::int64_t target_only_removed = 0;  // the first target-only rows, now gone

    bool operator==(const PreviewTablePositions&) const = default;
};

struct PreviewTableSources {
    std::shared_ptr<const shell::PreviewRowSource> will_sync;
    std::shared_ptr<const shell::PreviewRowSource> target_only;
    std::shared_ptr<const shell::PreviewRowSource> unchanged;
};

// Positions are clamped to the rows there are.
PreviewTableSources preview_table_sources(const std::shared_ptr<const FolderSyncStoredPreview>& preview,
                                          const PreviewTablePositions& positions = {});

} // namespace quillmere::folder_sync
