/*
 * Turns the window's state into on/off flags for its controls and keeps nothing between calls.
 */
#include "folder_sync/ui/sync_window_state.h"

namespace quillmere::folder_sync::ui {

SyncWindowControls sync_window_controls(SyncWindowState state) {
    switch (state) {
    case SyncWindowState::idle:
        break;
    case SyncWindowState::running:
        return {.form_enabled = false, .cancel_enabled = true, .refresh_enabled = false};
    case SyncWindowState::canceling:
        return {.form_enabled = false, .cancel_enabled = false, .refresh_enabled = false};
    }
    // Idle takes the header's default values: form and Refresh on, Cancel off.
    return {};
}

} // namespace quillmere::folder_sync::ui
