/*
 * Keeps one process-wide hook behind a mutex, with an atomic flag beside it so that
 * engine_checkpoint costs a single relaxed load while no hook is set.
 */
#include "photo_archive/engine/checkpoint.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace quillmere::photo_archive {

namespace {
std::mutex hook_mutex;
std::shared_ptr<const EngineCheckpointHook> installed;
std::atomic<bool> any_installed{false};
} // namespace

EngineCheckpointHook set_engine_checkpoint_hook(EngineCheckpointHook hook) {
    std::lock_guard lock(hook_mutex);
    EngineCheckpointHook previous = installed ? *installed : EngineCheckpointHook{};
    installed = hook ? std::make_shared<const EngineCheckpointHook>(std::move(hook)) : nullptr;
    any_installed = installed != nullptr;
    return previous;
}

void engine_checkpoint(std::string_view point) {
    if (!any_installed.load(std::memory_order_relaxed)) return;
    // Only the pointer is copied under the lock. The call comes after it, so a hook may throw or
    // replace itself, and this copy keeps it alive until it returns.
    std::shared_ptr<const EngineCheckpointHook> hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = installed;
    }
    if (hook) (*hook)(point);
}

} // namespace quillmere::photo_archive
