#pragma once

// The two dialogs of an issue report: the "Operation Failed" prompt and the "Report Issue"
// dialog with the optional note. GUI thread only.

#include "shell/observability/failure_classification.h"

#include <QString>

class QDialog;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace quillmere::folder_sync::ui {

struct IssueReportDialogResult {
    QString action = QStringLiteral("cancel"); // "email" or "cancel"
    QString user_note{};                       // trimmed

    bool operator==(const IssueReportDialogResult&) const = default;
};

// The first 12 lower-case hexadecimal digits of a new random version-4 UUID.
QString new_failure_id();

// True when the person chose "Report Error".
bool prompt_issue_report(QWidget* parent, const observability::ObservedFailure& failure, const QString& failure_id);

// operation: "preview" or "sync".
IssueReportDialogResult show_issue_report_dialog(QWidget* parent, const QString& operation,
                                                 const observability::ObservedFailure& failure,
                                                 const QString& failure_id);

} // namespace quillmere::folder_sync::ui
