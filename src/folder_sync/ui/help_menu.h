#pragma once

// The Folder Sync window's help, network settings and issue report, as the window calls them.
//
// The window (a shell::ToolWindowFrame) builds one FolderSyncHelpHost with itself as parent,
// its observability session, its dialogs seam and desktop opener (the same ones it gives the
// frame) and its own activity log, status line and menu-link openers, then:
//   show_help_dialog()       calls show_folder_sync_help(host);      // Help > Folder Sync Help
//   report_issue_from_menu() calls report_issue_from_menu(host);     // Help > Report Issue
//   after a failed preview or sync (worker failure, or files left unresolved):
//       offer_issue_report(host, "preview" | "sync", failure, sync_mode, backend);
// About, Website, Support Quillmere and the support prompt stay the frame's own. Everything runs
// on the GUI thread, after the worker has ended; none of these throws.

#include "folder_sync/ui/issue_report_dialogs.h"
#include "shell/observability/failure_classification.h"
#include "shell/ui/desktop_opener.h"
#include "shell/ui/tool_window_frame.h"
#include "storage/google_drive/ca_bundle.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace quillmere::observability {
class ObservabilitySession;
}

namespace quillmere::folder_sync::ui {

// The modal dialogs of these flows; tests answer them. Messages, the About dialog and the
// support prompt come from the frame's seam it extends, so one object serves the whole window.
class FolderSyncDialogs : public shell::FrameDialogs {
public:
    // The chosen CA bundle file; empty when cancelled.
    virtual QString choose_ca_bundle(QWidget* owner, const QString& start);
    virtual bool prompt_issue_report(QWidget* owner, const observability::ObservedFailure& failure,
                                     const QString& failure_id);
    virtual IssueReportDialogResult issue_report(QWidget* owner, const QString& operation,
                                                 const observability::ObservedFailure& failure,
                                                 const QString& failure_id);
};

struct FolderSyncHelpHost {
    QWidget* parent = nullptr;
    observability::ObservabilitySession* observability = nullptr; // none: no issue report is offered
    std::shared_ptr<FolderSyncDialogs> dialogs{};                 // none: the real dialogs
    std::shared_ptr<shell::DesktopOpener> desktop_opener{};       // none: the system's
    std::function<void(const QString&)> log_activity{};
    std::function<void(const QString&)> show_status{};
    // The help dialog's quick links; the window's menu handlers, which log or report the outcome.
    std::function<void()> open_docs{};
    std::function<void()> open_website{};
    std::function<void()> open_support{};
    // app.log and error.log while the window holds a request; read when a report is offered.
    std::function<std::vector<std::filesystem::path>()> related_artifacts{};
    storage::google_drive::CaBundleOptions ca_bundle{};
    std::optional<std::filesystem::path> home{}; // where "Desktop" is looked for; none: the user's home
};

// The host's seams, or the real ones where it has none.
std::shared_ptr<FolderSyncDialogs> dialogs_of(const FolderSyncHelpHost& host);
std::shared_ptr<shell::DesktopOpener> desktop_opener_of(const FolderSyncHelpHost& host);

// Builds the help dialog with the host's links and shows it modally.
void show_folder_sync_help(const FolderSyncHelpHost& host);
// The network dialog over the Google Drive CA bundle status, with parent as its owner.
void show_folder_sync_network_settings(const FolderSyncHelpHost& host, QWidget* parent);
// The compose page without failure id, note or attachment.
void report_issue_from_menu(const FolderSyncHelpHost& host);
// The prompt, the report dialog, the bundle, its Desktop copy and the compose page.
void offer_issue_report(const FolderSyncHelpHost& host, const QString& operation,
                        const observability::ObservedFailure& failure, const QString& sync_mode,
                        const QString& backend);

} // namespace quillmere::folder_sync::ui
