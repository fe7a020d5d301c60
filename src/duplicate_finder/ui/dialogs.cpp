/*
 * Builds the wording of the delete and leave questions and of one message as plain option values,
 * then passes them to the frame's dialogs. Building is separate from showing: the functions that
 * return options open nothing, so their texts can be used without a dialog, as the window's policy
 * does with the leave question. The confirm functions return the user's answer and act on nothing
 * themselves.
 */
#include "duplicate_finder/ui/dialogs.h"

#include "base/number_format.h"

namespace quillmere::duplicate_finder::ui {
namespace {

// Said in both delete questions: a file the trash refuses is not kept anywhere.
constexpr char PERMANENT_DELETE_NOTE[] = "A file the system trash refuses is deleted permanently.";

} // namespace

// Expects reclaimable as text ready for display, while the group count is a raw number that gets
// its digit grouping here.
shell::ConfirmationDialogOptions keep_newest_confirmation(std::int64_t group_count, const QString& reclaimable) {
    return {.window_title = QStringLiteral("Delete Duplicate Files?"),
            .title = QStringLiteral("Delete non-kept files in every duplicate group?"),
            .summary = QStringLiteral("This will delete duplicate files from ") + base::group_digits(group_count) +
                       QStringLiteral(" groups. Potential cleanup: ") + reclaimable + QStringLiteral(". \n") +
                       QStringLiteral("The selected keep file in each group will be retained. ") +
                       QString::fromLatin1(PERMANENT_DELETE_NOTE),
            .accept_label = QStringLiteral("Delete Non-Kept Files"),
            .accept_object_name = QStringLiteral("dangerButton"),
            .width = 560};
}

// The path comes last, after a blank line, so a long one does not break up the sentences before
// it.
shell::ConfirmationDialogOptions delete_file_confirmation(const QString& path) {
    return {.window_title = QStringLiteral("Delete Duplicate File?"),
            .title = QStringLiteral("Delete the selected duplicate file?"),
            .summary = QStringLiteral("This deletes the selected duplicate file immediately using Trash when possible. "
                                      "The duplicate group will update immediately after the delete. ") +
                       QString::fromLatin1(PERMANENT_DELETE_NOTE) + QStringLiteral("\n\n") + path,
            .accept_label = QStringLiteral("Delete File"),
            .accept_object_name = QStringLiteral("dangerButton"),
            .width = 560};
}

// The scan note wins if both flags are set, and with neither the general sentence stands alone.
// Each note begins with a space because it is appended straight after a full stop.
shell::ConfirmationDialogOptions leave_feature_page_confirmation(bool scan_running, bool cleanup_running) {
    QString summary =
        QStringLiteral("Your current progress in Duplicate Finder may be lost if you go back to the home screen.");
    if (scan_running) {
        summary += QStringLiteral(" The current scan will be canceled.");
    } else if (cleanup_running) {
        summary += QStringLiteral(" The current cleanup will keep running until it finishes.");
    }
    return shell::leave_confirmation_options(QStringLiteral("Exit Duplicate Finder"),
                                             QStringLiteral("Exit Duplicate Finder?"), summary);
}

// Shown text, not the name, tells its use: it asks for a scan before any cleanup action.
shell::MessageDialogOptions not_supported_message() {
    return {.window_title = QStringLiteral("No Scan Results"),
            .title = QStringLiteral("Run a scan first."),
            .summary = QStringLiteral("Scan a folder for duplicates before taking cleanup actions."),
            .width = 440};
}

// True means the user agreed; the deleting is left to the caller.
bool confirm_keep_newest(shell::FrameDialogs& dialogs, QWidget* parent, std::int64_t group_count,
                         const QString& reclaimable) {
    return dialogs.confirm(parent, keep_newest_confirmation(group_count, reclaimable));
}

bool confirm_delete_selected_file(shell::FrameDialogs& dialogs, QWidget* parent, const QString& path) {
    return dialogs.confirm(parent, delete_file_confirmation(path));
}

bool confirm_leave_feature_page(shell::FrameDialogs& dialogs, QWidget* parent, bool scan_running, bool cleanup_running) {
    return dialogs.confirm(parent, leave_feature_page_confirmation(scan_running, cleanup_running));
}

void show_not_supported(shell::FrameDialogs& dialogs, QWidget* parent) { dialogs.message(parent, not_supported_message()); }

} // namespace quillmere::duplicate_finder::ui
