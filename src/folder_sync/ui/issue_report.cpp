/*
 * Runs an issue report from the first prompt to the mail page, either after a failure or straight
 * from the menu. The failure path asks twice, exports a bundle and copies it to the Desktop in one
 * background task, then opens a compose page that names the bundle. Each stage can end the flow,
 * and once the report dialog has been answered the outcome is recorded as an event in the
 * observability session. The menu path needs no session: it only opens the page and records
 * nothing.
 */
#include "folder_sync/ui/help_menu.h"
#include "folder_sync/ui/issue_report_bundle.h"
#include "folder_sync/ui/issue_report_email.h"

#include "base/paths.h"
#include "shell/core/app_metadata.h"
#include "shell/core/slot_guard.h"
#include "shell/observability/observability_session.h"
#include "shell/ui/busy_task_dialog.h"

namespace quillmere::folder_sync::ui {
namespace {

const QString REPORT_ISSUE = QStringLiteral("Report Issue");

// A refused event must not end the report the person asked for; the refusal is logged.
void record(const FolderSyncHelpHost& host, const QString& name, const QString& sync_mode, const QString& backend,
            nlohmann::ordered_json fields = nlohmann::ordered_json::object()) {
    shell::run_guarded([&] {
        // Dereferences the session without a check, so a caller must first make sure that
        // host.observability is set, as run_offer does on entry.
        host.observability->record_event(name, {.workflow = QStringLiteral("folder_sync"),
                                                .sync_mode = sync_mode,
                                                .backend = backend,
                                                .fields = std::move(fields)});
    });
}

// Both callbacks are optional, and calling an empty std::function throws, so each is tested first.
// The activity log gets every line, the status line only those with in_status set.
void tell(const FolderSyncHelpHost& host, const QString& line, bool in_status) {
    if (host.log_activity) host.log_activity(line);
    if (in_status && host.show_status) host.show_status(line);
}

void run_offer(const FolderSyncHelpHost& host, const QString& operation, const observability::ObservedFailure& failure,
               const QString& sync_mode, const QString& backend) {
    // Without a session there is nothing to export from or record to, so not even the prompt
    // appears.
    if (host.observability == nullptr) return;
    const std::shared_ptr<FolderSyncDialogs> dialogs = dialogs_of(host);
    // Made once, before the prompt, so that the prompt, the report dialog, the bundle and the mail
    // all carry the same id.
    const QString failure_id = new_failure_id();
    if (!dialogs->prompt_issue_report(host.parent, failure, failure_id)) return;

    const IssueReportDialogResult result = dialogs->issue_report(host.parent, operation, failure, failure_id);
    // A note of blanks alone counts as none. The events carry only this flag, never the text of
    // the note.
    const bool has_note = !result.user_note.trimmed().isEmpty();
    record(host, QStringLiteral("issue_report_opened"), sync_mode, backend);
    // Any action other than "email" counts as abandoning the report, including one added to the
    // dialog later.
    if (result.action != QLatin1StringView("email")) {
        record(host, QStringLiteral("issue_report_abandoned"), sync_mode, backend, {{"has_user_note", has_note}});
        return;
    }

    const std::vector<std::filesystem::path> related =
        host.related_artifacts ? host.related_artifacts() : std::vector<std::filesystem::path>{};
    // The export redacts whole logs and the copy zips them: both run off the GUI thread, the window
    // waits behind a busy dialog. Once the bundle is in place, its Desktop copy is not cancelled.
    const observability::IssueBundleContext context =
        build_issue_bundle_context(related, failure, failure_id, sync_mode, backend, result.user_note.trimmed());
    // Filled by the task through references and read only after run_busy_task has returned, so
    // these must outlive the task.
    observability::IssueBundleExport exported;
    std::optional<std::filesystem::path> copy;
    std::exception_ptr copy_error;
    const shell::TaskOutcome outcome = shell::run_busy_task(
        host.parent,
        {.window_title = REPORT_ISSUE,
         .title = QStringLiteral("Exporting the issue bundle"),
         .detail = QStringLiteral("Redacting the logs and writing the bundle.")},
        [&](const ShouldCancel& should_cancel) {
            // An exception from the export leaves the task and comes back as TaskEnd::failed. One
            // from the copy is kept in copy_error instead, because by then the bundle exists and
            // the report must not count as a failed export.
            exported = host.observability->export_issue_bundle(context, should_cancel);
            try {
                copy = copy_issue_bundle_to_desktop(exported.archive_path, host.home);
            } catch (...) {
                copy_error = std::current_exception();
            }
        });
    if (outcome.end == shell::TaskEnd::canceled) {
        record(host, QStringLiteral("issue_report_abandoned"), sync_mode, backend, {{"has_user_note", has_note}});
        tell(host, QStringLiteral("Issue bundle export canceled."), true);
        return;
    }
    if (outcome.end == shell::TaskEnd::failed) {
        const observability::ObservedFailure classified = build_issue_report_failure(outcome.error, backend);
        // Uses the backend from the classification, which need not be the one passed in, and adds
        // the error fields to the abandoned event. The dialog below shows only safe_message.
        record(host, QStringLiteral("issue_report_abandoned"), sync_mode, classified.backend,
               {{"has_user_note", has_note},
                {"error_code", classified.error_code.toStdString()},
                {"error_stage", classified.error_stage.toStdString()},
                {"is_retryable", classified.is_retryable},
                {"user_action_context", classified.user_action_context.toStdString()}});
        dialogs->message(host.parent, {.window_title = REPORT_ISSUE,
                                       .title = QStringLiteral("The issue bundle could not be exported."),
                                       .summary = classified.safe_message});
        return;
    }
    // Recorded before the copy is looked at: the export succeeded even if the Desktop copy failed.
    record(host, QStringLiteral("issue_report_exported"), sync_mode, backend, {{"has_user_note", has_note}});
    const QString bundle_text = base::to_qstring(exported.archive_path);
    tell(host, QStringLiteral("Issue bundle exported: ") + bundle_text, true);

    if (copy_error) {
        // The bundle itself is safe in the observability folder; say where, and log the cause.
        shell::report_unexpected_exception(copy_error);
        dialogs->message(host.parent,
                         {.window_title = REPORT_ISSUE,
                          .title = QStringLiteral("The issue bundle could not be copied to the Desktop."),
                          .summary = QStringLiteral("The bundle is still available here: ") + bundle_text});
        // After a failed copy the flow ends here, so no compose page opens and the dialog is the
        // last the person sees of the report.
        return;
    }
    // An empty copy without an error means that there is no Desktop folder. This is not reported,
    // and the mail then names the exported bundle itself.
    if (copy) tell(host, QStringLiteral("Issue bundle copied to Desktop: ") + base::to_qstring(*copy), true);

    const QUrl url = build_issue_email_browser_url(failure_id, result.user_note, copy ? *copy : exported.archive_path);
    // The result tells only whether the page could be opened, not whether a mail was sent. A
    // failure goes to the activity log alone, since the status line already shows where the bundle
    // is.
    if (shell::open_external_link(*desktop_opener_of(host), url)) {
        record(host, QStringLiteral("issue_report_mailto_opened"), sync_mode, backend, {{"has_user_note", has_note}});
    } else {
        tell(host, QStringLiteral("Mail client could not be opened automatically."), false);
    }
}

} // namespace

void offer_issue_report(const FolderSyncHelpHost& host, const QString& operation,
                        const observability::ObservedFailure& failure, const QString& sync_mode,
                        const QString& backend) {
    shell::run_guarded([&] { run_offer(host, operation, failure, sync_mode, backend); });
}

void report_issue_from_menu(const FolderSyncHelpHost& host) {
    shell::run_guarded([&] {
        const QUrl url = build_issue_email_browser_url(std::nullopt, QString(), std::nullopt);
        if (shell::open_external_link(*desktop_opener_of(host), url)) {
            tell(host, QStringLiteral("Opened issue email in browser for ") + shell::SUPPORT_EMAIL, false);
            return;
        }
        // Nothing else would be visible after this menu command, so a failed opening gets a dialog
        // here, unlike the log line in run_offer.
        dialogs_of(host)->message(host.parent,
                                  {.window_title = REPORT_ISSUE,
                                   .title = QStringLiteral("The mail client could not be opened automatically."),
                                   .summary = QStringLiteral("Open your mail app manually to contact support.")});
    });
}

} // namespace quillmere::folder_sync::ui
