#pragma once

// What the Folder Sync window is doing, and which of its controls can be used then. No widgets: the window
// keeps one state and sets its controls from it wherever the state changes.

namespace quillmere::folder_sync::ui {

enum class SyncWindowState {
    idle,       // nothing runs: the form, Preview, Sync and Refresh can be used
    running,    // a preview or a sync runs: only Cancel
    canceling,  // its cancellation was asked for: nothing until it ends
};

struct SyncWindowControls {
    bool form_enabled = true;  // the pickers, options, mode and the Preview and Sync buttons
    bool cancel_enabled = false;
    bool refresh_enabled = true;
};

SyncWindowControls sync_window_controls(SyncWindowState state);

} // namespace quillmere::folder_sync::ui
