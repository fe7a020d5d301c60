#pragma once

// The modal dialogs of the Folder Sync flow, behind one seam that tests answer: the frame's dialogs plus
// the Confirm Sync dialog and the Already In Sync message. GUI thread only.

#include "folder_sync/ui/operation_texts.h"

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

class FolderSyncDialogs : public shell::FrameDialogs {
public:
    virtual bool confirm_sync(QWidget* owner, const ConfirmSyncContent& content);
};

} // namespace quillmere::folder_sync::ui
