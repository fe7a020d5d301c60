/*
 * Words and runs the questions asked before files are copied, moved, deleted or overwritten, and
 * the list of scan issues. Plain functions build the texts as option structs, so the wording can
 * be checked without opening a window, and FileReviewerDialogs hands those structs to the shell's
 * modal dialogs. The conflict question has a dialog class of its own because it offers three
 * answers, which it gives back as a string. In that question and in the folder choice, dismissing
 * the dialog counts as a refusal.
 */
#include "file_reviewer/ui/dialogs.h"

#include "base/number_format.h"
#include "base/paths.h"
#include "shell/core/slot_guard.h"

#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <memory>

namespace fs = std::filesystem;

namespace quillmere::file_reviewer::ui {

shell::ConfirmationDialogOptions archive_confirmation_options(const QString& action_label, std::int64_t file_count,
                                                              const fs::path& destination, bool preserve_structure) {
    // The label decides the wording by exact text: "Copy selected" asks about copying, and every
    // other label gets the move question. A changed label in the caller must be changed here too.
    const bool copy = action_label == QLatin1String("Copy selected");
    // The empty string becomes a blank line once the lines are joined, setting the destination and
    // layout apart from the question.
    const QStringList lines{
        QStringLiteral("Destination root: ") + base::to_qstring(destination),
        QStringLiteral("Layout: ") + (preserve_structure ? QStringLiteral("Preserve source-relative folders")
                                                         : QStringLiteral("Flatten into one destination folder")),
        QString(),
        copy ? QStringLiteral("Allow Quillmere to copy the selected files to the destination?")
             : QStringLiteral("Allow Quillmere to move the selected files to the destination after verification?"),
    };
    return {.window_title = action_label,
            .title =
                action_label + QStringLiteral(" for ") + base::group_digits(file_count) + QStringLiteral(" files?"),
            .summary = lines.join(QLatin1Char('\n')),
            .accept_label = action_label,
            .width = 560};
}

shell::ConfirmationDialogOptions delete_confirmation_options(std::int64_t file_count) {
    return {.window_title = QStringLiteral("Delete Selected Files?"),
            .title = QStringLiteral("Delete ") + base::group_digits(file_count) + QStringLiteral(" selected files?"),
            // The trash can refuse a file (another disk, no trash there); saying so before is the only
            // fair warning, since such a file is then removed for good.
            .summary = QStringLiteral("Allow Quillmere to delete the selected files?\n\nFiles go to the system trash; "
                                      "a file the trash refuses is deleted permanently."),
            .accept_label = QStringLiteral("Delete Selected"),
            .accept_object_name = QStringLiteral("dangerButton"),
            .width = 520};
}

shell::MessageDialogOptions scan_issues_options(const std::vector<FileReviewerIssueRow>& rows) {
    QStringList entries;
    // Rows past the limit are left out without a note: of 15 rows the first 12 are shown. The cast
    // keeps the comparison between unsigned values.
    for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(SCAN_ISSUES_LIMIT); ++i) {
        // Each entry takes two lines, the path and then "code: detail".
        entries.append(base::display_path(rows[i].path) + QLatin1Char('\n') + rows[i].issue_code + QStringLiteral(": ") +
                       rows[i].issue_detail);
    }
    return {.window_title = QStringLiteral("Scan Issues"),
            .title = QStringLiteral("Some files were skipped or could not be processed."),
            .summary =
                entries.isEmpty() ? QStringLiteral("No issue rows were stored.") : entries.join(QLatin1Char('\n')),
            .width = 620};
}

ConflictPolicyDialog::ConflictPolicyDialog(const std::vector<fs::path>& files, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("standardDialog"));
    setWindowTitle(QStringLiteral("Destination Conflicts"));
    setModal(true);
    setMinimumWidth(620);
    // Giving the layout the dialog as its parent installs it there, so widgets created without a
    // parent are adopted by the dialog when added and are deleted with it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(14);
    // Centred by the labels' own alignment: a wrapped label placed with a layout alignment gets too
    // little height and is cut off.
    layout->addWidget(shell::dialog_title_label(QStringLiteral("Some destination files already exist.")));
    QLabel* summary = shell::dialog_summary_label(
        QStringLiteral("Choose whether to skip all conflicting files, overwrite them all, or cancel."));
    summary->setObjectName(QStringLiteral("mutedLabel"));
    summary->setWordWrap(true);
    summary->setAlignment(Qt::AlignHCenter);
    layout->addWidget(summary);

    QStringList listed;
    // The limit shortens only the display: with 250 conflicts the first 100 are listed, while the
    // buttons still speak for all of them.
    for (std::size_t i = 0; i < files.size() && i < static_cast<std::size_t>(CONFLICT_LIST_LIMIT); ++i) {
        listed.append(base::display_path(files[i]));
    }
    file_list_ = new QPlainTextEdit(listed.join(QLatin1Char('\n')));
    file_list_->setReadOnly(true);
    file_list_->setMinimumHeight(240);
    layout->addWidget(file_list_);

    // One row per button: its text, the string value() returns after a click, and the object name
    // for styling. Callers compare the middle column, so those strings must not change alone.
    const struct {
        const char* label;
        const char* value;
        const char* style;
    } buttons[] = {{"Skip All Conflicts", "skip", "secondaryButton"},
                   {"Overwrite All Conflicts", "overwrite", "dangerButton"},
                   {"Cancel", "cancel", "secondaryButton"}};
    for (const auto& spec : buttons) {
        auto* button = new QPushButton(QString::fromLatin1(spec.label));
        button->setObjectName(QString::fromLatin1(spec.style));
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
        // press one, even the overwrite button.
        button->setAutoDefault(false);
        // The value is captured as its own QString, so each button keeps its answer after the loop
        // has moved on.
        connect(button, &QPushButton::clicked, this,
                shell::guarded_slot([this, value = QString::fromLatin1(spec.value)] {
                    value_ = value;
                    // All three buttons accept, Cancel included, so the answer lies in value_ and
                    // not in the dialog code. Escape or the close button rejects and leaves value_
                    // at its initial "cancel".
                    accept();
                }));
        layout->addWidget(button);
    }
}

// Blocks in exec() until the dialog closes. The answer is copied out before the dialog on the
// stack is destroyed.
QString choose_conflict_policy(QWidget* parent, const std::vector<fs::path>& files) {
    ConflictPolicyDialog dialog(files, parent);
    return dialog.exec() == QDialog::Accepted ? dialog.value() : QStringLiteral("cancel");
}

bool FileReviewerDialogs::confirm_archive_action(QWidget* parent, const QString& action_label, std::int64_t file_count,
                                                 const fs::path& destination, bool preserve_structure) {
    return shell::ask_confirmation_dialog(parent, archive_confirmation_options(action_label, file_count, destination,
                                                                               preserve_structure));
}

bool FileReviewerDialogs::confirm_delete_selected(QWidget* parent, std::int64_t file_count) {
    return shell::ask_confirmation_dialog(parent, delete_confirmation_options(file_count));
}

QString FileReviewerDialogs::choose_conflict_policy(QWidget* parent, const std::vector<fs::path>& files) {
    // The ui:: qualifier is needed: inside the class the bare name finds this member first, which
    // would call itself without end.
    return ui::choose_conflict_policy(parent, files);
}

std::optional<QString> FileReviewerDialogs::choose_destination(QWidget* parent, const QString& title,
                                                               const QString& start) {
    const QString chosen = QFileDialog::getExistingDirectory(parent, title, start);
    // QFileDialog reports a cancel as an empty string; turning it into nullopt keeps it from being
    // taken for a path.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

void FileReviewerDialogs::show_scan_issues(QWidget* parent, const std::vector<FileReviewerIssueRow>& rows) {
    shell::show_message_dialog(parent, scan_issues_options(rows));
}

QAction* FileReviewerDialogs::exec_menu(QMenu& menu, const QPoint& global_position) {
    return menu.exec(global_position);
}

} // namespace quillmere::file_reviewer::ui
