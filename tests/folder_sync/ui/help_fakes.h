/*
 * Lets a test run the help and report flows without a window waiting for a user. A test sets the
 * answer fields first, runs the flow, then reads the recorded lists to see which dialogs were
 * asked for and with what. Each call returns at once, and entries stay in call order.
 */
#pragma once

// Answers for the modal dialogs of the help and issue-report flows, and a desktop opener that
// records what it was asked to open.

#include "folder_sync/ui/help_menu.h"
#include "support/frame_fakes.h"

#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace quillmere::folder_sync::ui::testing {

using FakeOpener = ::quillmere::testing::RecordingOpener;

class FakeDialogs final : public FolderSyncDialogs {
public:
    void message(QWidget*, const shell::MessageDialogOptions& options) override { messages.push_back(options); }
    QString choose_ca_bundle(QWidget*, const QString& start) override {
        browse_starts.append(start);
        return chosen_file;
    }
    // Keeps the ID but not the failure, so a test can check that the prompt and the report carry
    // the same ID.
    bool prompt_issue_report(QWidget*, const observability::ObservedFailure&, const QString& failure_id) override {
        prompted_ids.append(failure_id);
        return prompt_answer;
    }
    IssueReportDialogResult issue_report(QWidget*, const QString& operation, const observability::ObservedFailure&,
                                         const QString& failure_id) override {
        report_operations.append(operation);
        report_ids.append(failure_id);
        return report_answer;
    }

    std::vector<shell::MessageDialogOptions> messages;
    QStringList browse_starts;
    QString chosen_file;
    QStringList prompted_ids;
    bool prompt_answer = true;
    QStringList report_operations;
    QStringList report_ids;
    // The default acts like a user who presses Report Error and leaves the note empty.
    IssueReportDialogResult report_answer{.action = QStringLiteral("email"), .user_note = {}};
};

} // namespace quillmere::folder_sync::ui::testing
