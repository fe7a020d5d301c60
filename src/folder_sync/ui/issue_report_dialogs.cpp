/*
 * Builds and runs two modal dialogs for a failed operation and hands the person's choice back as
 * plain values. The failure ID is created apart from them and passed in as text, so one ID can
 * appear in the prompt, in the report dialog and in a later message. Both calls block in the
 * dialog's own event loop and dispose of the dialog before they return. The callers therefore
 * receive a bool or a result struct and hold no widget.
 */
#include "folder_sync/ui/issue_report_dialogs.h"

#include "folder_sync/ui/help_dialog.h"
#include "shell/core/slot_guard.h"
#include "shell/ui/app_style.h"
#include "shell/ui/dialogs.h"
#include "shell/ui/plain_label.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

namespace quillmere::folder_sync::ui {
namespace {

constexpr int PROMPT_WIDTH = 480;

} // namespace

QString new_failure_id() {
    // Id128 leaves out braces and hyphens, so the cut falls on digits alone:
    // 3f2504e0-4f89-41d3-... becomes "3f2504e04f89". The version digit is the 13th, just past the
    // cut, so all 12 digits kept are random.
    return QUuid::createUuid().toString(QUuid::Id128).toLower().left(12);
}

bool prompt_issue_report(QWidget* parent, const observability::ObservedFailure& failure, const QString& failure_id) {
    auto [dialog, layout] =
        shell::base_dialog(parent, QStringLiteral("standardDialog"), QStringLiteral("Operation Failed"), PROMPT_WIDTH);
    layout->addWidget(shell::dialog_title_label(failure.safe_message));

    // Created without a parent; adding it to the layout below hands it to the dialog, which then
    // deletes it together with its grid and labels.
    auto* details = new QWidget;
    details->setObjectName(QStringLiteral("dialogDetails"));
    auto* grid = new QGridLayout(details);
    grid->setContentsMargins(14, 14, 14, 14);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(1, 1);
    const std::pair<QString, QString> rows[] = {
        {QStringLiteral("Failure code"), failure.error_code},
        {QStringLiteral("Failure ID"), failure_id},
        {QStringLiteral("Support"), QStringLiteral("You can export a redacted issue bundle for support.")}};
    int row = 0;
    for (const auto& [key, value] : rows) {
        // The value beside it may wrap to several lines; top alignment keeps the key level with
        // the first of them.
        grid->addWidget(shell::plain_label(key, {.object_name = QStringLiteral("dialogKey")}), row, 0, Qt::AlignTop);
        grid->addWidget(shell::plain_label(value, {.object_name = QStringLiteral("dialogValue"), .word_wrap = true}),
                        row, 1);
        ++row;
    }
    layout->addWidget(details);
    layout->addLayout(shell::build_dialog_actions(
        dialog,
        {shell::DialogAction{.label = QStringLiteral("Close"), .result = QStringLiteral("reject")},
         shell::DialogAction{.label = QStringLiteral("Report Error"),
                             .result = QStringLiteral("accept"),
                             .object_name = QStringLiteral("syncPrimaryButton"),
                             .is_default = true}},
        nullptr, true));
    // Comes after the last row and the buttons, because the height depends on what the layout
    // holds by then.
    shell::set_fixed_dialog_height(dialog, layout, PROMPT_WIDTH);
    // Anything but acceptance counts as a no, so Close and the Escape key both give false.
    return run_dialog_and_dispose(dialog) == QDialog::Accepted;
}

IssueReportDialogResult show_issue_report_dialog(QWidget* parent, const QString& operation,
                                                 const observability::ObservedFailure& failure,
                                                 const QString& failure_id) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("issueReportDialog"));
    dialog->setWindowTitle(QStringLiteral("Report Issue"));
    dialog->setModal(true);
    dialog->setMinimumWidth(520);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(12);

    layout->addWidget(
        shell::dialog_title_label(QStringLiteral("Prepare a failed report bundle for %1?").arg(operation)));
    layout->addWidget(
        shell::plain_label(QStringLiteral("Quillmere will export a redacted issue bundle to your Desktop. "
                                          "Please attach the bundle to your email."),
                           {.word_wrap = true}));
    layout->addWidget(shell::plain_label(QStringLiteral("Failure code: ") + failure.error_code +
                                             QStringLiteral("\nFailure ID: ") + failure_id,
                                         {.object_name = QStringLiteral("dialogValue"), .word_wrap = true}));
    layout->addWidget(
        shell::plain_label(QStringLiteral("Please describe the issue"), {.object_name = QStringLiteral("fieldLabel")}));
    auto* note = new QPlainTextEdit;
    note->setObjectName(QStringLiteral("issueNoteInput"));
    note->setPlaceholderText(QStringLiteral("Please describe the issue."));
    note->setMaximumHeight(100);
    layout->addWidget(note);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("secondaryButton"));
    // Push buttons in a QDialog are auto-default, so a focused Cancel would otherwise take over
    // the Enter key from the report button.
    cancel->setAutoDefault(false);
    auto* report = new QPushButton(QStringLiteral("Report Error"));
    report->setObjectName(QStringLiteral("syncPrimaryButton"));
    report->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(report);
    shell::normalize_button_row({cancel, report}, true);
    layout->addLayout(row);

    // Starts as "cancel", so the Cancel button, Escape and the window's close button need no code
    // of their own to report a refusal.
    IssueReportDialogResult result;
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Capturing the local result by reference works because exec() below does not return until the
    // dialog has closed, and the dialog is gone before result is.
    QObject::connect(report, &QPushButton::clicked, dialog, shell::guarded_slot([dialog, &result] {
                         result.action = QStringLiteral("email");
                         dialog->accept();
                     }));
    // The event loop inside exec() can also destroy the parent, and the dialog with it. The
    // QPointer turns null in that case, which prevents a second delete and a read from the dead
    // note field.
    QPointer<QDialog> guard(dialog);
    dialog->exec();
    if (guard) {
        // Read before the delete, since the note field is a child of the dialog. The text is
        // returned after a cancel too, so callers have to look at action first.
        result.user_note = note->toPlainText().trimmed();
        delete guard.data();
    }
    return result;
}

} // namespace quillmere::folder_sync::ui
