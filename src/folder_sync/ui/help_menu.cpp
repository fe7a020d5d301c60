/*
 * Connects the Folder Sync window to its help and network settings dialogs, and supplies defaults
 * where the host leaves a seam empty. The help dialog gets a callback that opens the network
 * settings over it, and the settings dialog in turn reads, saves and clears the CA bundle through
 * callbacks holding their own copies of what they need. Both show functions run inside
 * shell::run_guarded.
 */
#include "folder_sync/ui/help_menu.h"

#include "folder_sync/ui/help_dialog.h"
#include "folder_sync/ui/network_settings_dialog.h"
#include "shell/core/slot_guard.h"

#include <QPointer>

namespace quillmere::folder_sync::ui {

QString FolderSyncDialogs::choose_ca_bundle(QWidget* owner, const QString& start) {
    return choose_ca_bundle_file(owner, start);
}

bool FolderSyncDialogs::prompt_issue_report(QWidget* owner, const observability::ObservedFailure& failure,
                                            const QString& failure_id) {
    // The ui:: qualifier is needed: inside the class the bare name finds this member first, and
    // the call would recurse without end.
    return ui::prompt_issue_report(owner, failure, failure_id);
}

IssueReportDialogResult FolderSyncDialogs::issue_report(QWidget* owner, const QString& operation,
                                                        const observability::ObservedFailure& failure,
                                                        const QString& failure_id) {
    return show_issue_report_dialog(owner, operation, failure, failure_id);
}

std::shared_ptr<FolderSyncDialogs> dialogs_of(const FolderSyncHelpHost& host) {
    // Without a seam each call makes a new object, so a flow fetches it once and keeps the pointer
    // while its dialogs are in use.
    return host.dialogs ? host.dialogs : std::make_shared<FolderSyncDialogs>();
}

std::shared_ptr<shell::DesktopOpener> desktop_opener_of(const FolderSyncHelpHost& host) {
    return host.desktop_opener ? host.desktop_opener : shell::system_desktop_opener();
}

void show_folder_sync_network_settings(const FolderSyncHelpHost& host, QWidget* parent) {
    shell::run_guarded([&] {
        const std::shared_ptr<FolderSyncDialogs> dialogs = dialogs_of(host);
        // Copied so that the callbacks below hold the options by value and do not refer back to
        // host.
        const storage::google_drive::CaBundleOptions options = host.ca_bundle;
        show_managed_network_settings_dialog(
            parent,
            {.load_state =
                 [options] {
                     // The status is queried on each call, so a load after a save or clear sees
                     // the current override.
                     return network_settings_state(storage::google_drive::google_drive_ca_bundle_status(options));
                 },
             .save_override =
                 [options](const QString& path) {
                     storage::google_drive::save_google_drive_ca_bundle_override(path, options);
                 },
             .clear_override = [options] { storage::google_drive::clear_google_drive_ca_bundle_override(options); }},
            {.choose_file = [dialogs](QWidget* owner,
                                      const QString& start) { return dialogs->choose_ca_bundle(owner, start); },
             .message = [dialogs](QWidget* owner,
                                  const shell::MessageDialogOptions& options) { dialogs->message(owner, options); }});
    });
}

void show_folder_sync_help(const FolderSyncHelpHost& host) {
    shell::run_guarded([&] {
        // The network dialog opens over the help dialog, which stays open beneath it.
        auto help = std::make_shared<QPointer<QWidget>>();
        // The callback must be handed over before the dialog exists, so it shares the still empty
        // pointer and reads it only when invoked. The QPointer turns null if the dialog is
        // destroyed, which leaves the network dialog without an owner instead of with a dangling
        // one.
        FolderSyncHelpDialog* dialog =
            build_help_dialog(host.parent, host.open_docs, host.open_website, host.open_support,
                              [host, help] { show_folder_sync_network_settings(host, help->data()); });
        *help = dialog;
        run_dialog_and_dispose(dialog);
    });
}

} // namespace quillmere::folder_sync::ui
