#pragma once

// Named points in the engine's work at which a test can stop it the way a kill would: by throwing there (the
// work unwinds as from any failure), or by ending the process there. Nothing is called when no hook is set.
// The points: preview_file_measured, index_file_created, archive_file_staged, archive_batch_published,
// archive_batch_indexed, reclaim_batch_sent, reclaim_batch_recorded, cleanup_staging_removed,
// cleanup_index_removed, start_over_file_removed. tests/photo_archive/engine_stops.h stops the engine at them
// (a throw, a real kill, or a failing next index commit); the long kill campaigns run from
// scripts/photo-archive-kill-campaign.

#include <functional>
#include <string_view>

namespace quillmere::photo_archive {

using EngineCheckpointHook = std::function<void(std::string_view point)>;

// Replaces the process-wide hook (empty: none); returns the one it replaced.
EngineCheckpointHook set_engine_checkpoint_hook(EngineCheckpointHook hook);
void engine_checkpoint(std::string_view point);

} // namespace quillmere::photo_archive
