/*
 * Drives the two modal issue report dialogs from inside. The calls under test return only when
 * their dialog closes, so each test first hands on_next_dialog a handler that reads the labels,
 * fills in the note and presses a button. The return value and the captured texts are checked
 * afterwards.
 */
#include "folder_sync/ui/issue_report_dialogs.h"

#include "shell/ui/dialog_test_helpers.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace quillmere::folder_sync::ui {
namespace {

using shell::testing::button_with_text;
using shell::testing::on_next_dialog;

// The message contains markup on purpose: a label that rendered it would lose the tags from what
// the user sees.
const observability::ObservedFailure FAILURE{.error_code = QStringLiteral("preview_scan_failed"),
                                             .error_stage = QStringLiteral("preview"),
                                             .safe_message = QStringLiteral("<b>Preview</b> failed.")};

TEST(IssueReportDialogsTest, FailureIdsAreTwelveFreshHexDigits) {
    const QString first = new_failure_id();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{12}$")).match(first).hasMatch()) << first.toStdString();
    EXPECT_NE(first, new_failure_id());
}

TEST(IssueReportDialogsTest, ThePromptIsTrueOnlyForReportError) {
    for (const char* pressed : {"Report Error", "Close"}) {
        QString title;
        // Must be set before the prompt opens, since nothing after that call runs until the dialog
        // is closed. The title is copied out while the dialog still exists.
        on_next_dialog([&](QDialog* dialog) {
            title = dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text();
            button_with_text(dialog, QString::fromLatin1(pressed))->click();
        });
        const bool reported = prompt_issue_report(nullptr, FAILURE, QStringLiteral("0123456789ab"));
        EXPECT_EQ(reported, QLatin1StringView(pressed) == QLatin1StringView("Report Error")) << pressed;
        EXPECT_EQ(title, FAILURE.safe_message); // shown literally, never as markup
    }
}

TEST(IssueReportDialogsTest, TheReportDialogReturnsTheActionAndTheTrimmedNote) {
    // The note comes back on cancel as well, so callers have to look at the action before using
    // it.
    const struct {
        const char* pressed; // nullptr: Escape
        IssueReportDialogResult result;
    } cases[] = {
        {"Report Error", {.action = QStringLiteral("email"), .user_note = QStringLiteral("first line\nsecond")}},
        {"Cancel", {.action = QStringLiteral("cancel"), .user_note = QStringLiteral("first line\nsecond")}},
        {nullptr, {.action = QStringLiteral("cancel"), .user_note = QStringLiteral("first line\nsecond")}},
    };
    for (const auto& c : cases) {
        QString summary;
        on_next_dialog([&](QDialog* dialog) {
            summary = dialog->findChild<QLabel*>(QStringLiteral("dialogValue"))->text();
            // Blanks and line breaks at both ends are dropped, while the break between the two
            // lines stays: the result is "first line\nsecond".
            dialog->findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("  first line\nsecond \n"));
            if (c.pressed != nullptr) {
                button_with_text(dialog, QString::fromLatin1(c.pressed))->click();
            } else {
                // QDialog handles the Escape key by calling reject(), so this takes the same path
                // without a key event.
                dialog->reject();
            }
        });
        EXPECT_EQ(show_issue_report_dialog(nullptr, QStringLiteral("preview"), FAILURE, QStringLiteral("0123456789ab")),
                  c.result);
        EXPECT_EQ(summary, QStringLiteral("Failure code: preview_scan_failed\nFailure ID: 0123456789ab"));
    }
}

} // namespace
} // namespace quillmere::folder_sync::ui
