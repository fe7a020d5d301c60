#pragma once

// The Duplicate Finder's questions before anything is deleted or left behind, and its one message. Each
// is shown through the frame's dialog seam, so offscreen tests answer them.

#include "shell/ui/dialogs.h"
#include "shell/ui/tool_window_frame.h"

#include <QString>

#include <cstdint>

namespace quillmere::duplicate_finder::ui {

shell::ConfirmationDialogOptions keep_newest_confirmation(std::int64_t group_count, const QString& reclaimable);
shell::ConfirmationDialogOptions delete_file_confirmation(const QString& path);
shell::ConfirmationDialogOptions leave_feature_page_confirmation(bool scan_running, bool cleanup_running = false);
shell::MessageDialogOptions not_supported_message();

bool confirm_keep_newest(shell::FrameDialogs& dialogs, QWidget* parent, std::int64_t group_count,
                         const QString& reclaimable);
bool confirm_delete_selected_file(shell::FrameDialogs& dialogs, QWidget* parent, const QString& path);
bool confirm_leave_feature_page(shell::FrameDialogs& dialogs, QWidget* parent, bool scan_running,
                                bool cleanup_running = false);
void show_not_supported(shell::FrameDialogs& dialogs, QWidget* parent);

} // namespace quillmere::duplicate_finder::ui
