#pragma once

// Named points in the engine's work at which a test can stop it the way a kill would: by throwing there (the
// work unwinds as from any failure), or by ending the process there. Nothing is called when no hook is set.

#include <functional>
#include <string_view>

namespace quillmere::photo_archive {

using EngineCheckpointHook = std::function<void(std::string_view point)>;

// Replaces the process-wide hook (empty: none); returns the one it replaced.
EngineCheckpointHook set_engine_checkpoint_hook(EngineCheckpointHook hook);
void engine_checkpoint(std::string_view point);

} // namespace quillmere::photo_archive
