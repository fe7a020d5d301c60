#pragma once

// The modal dialogs of the Folder Sync flow, behind the one seam of the window that tests answer: the
// frame's, help's and issue report's dialogs plus Confirm Sync. GUI thread only.

#include "folder_sync/ui/window_texts.h"

#include "folder_sync/ui/help_menu.h"
#include "shell/ui/tool_window_frame.h"

class QDialog;
class QWidget;

namespace quillmere::folder_sync::ui {

// The Confirm Sync dialog, built but not run: "Cancel" rejects, "Run Sync" accepts.
QDialog* build_confirm_sync_dialog(QWidget* parent, const ConfirmSyncContent& content);
// True when the person chose "Run Sync".
bool confirm_sync(QWidget* parent, const SyncRunRequest& request, const PreviewCounts& counts);
shell::MessageDialogOptions already_in_sync_dialog_options();
void show_already_in_sync_dialog(QWidget* parent);

class SyncDialogs : public FolderSyncDialogs {
public:
    virtual bool confirm_sync(QWidget* owner, const ConfirmSyncContent& content);
};

} // namespace quillmere::folder_sync::ui
