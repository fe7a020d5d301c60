#pragma once

// The File Reviewer's questions before it changes files: the copy or move confirmation, the delete
// confirmation, the choice for files that already exist at the destination, the destination folder,
// and the scan issues list. The window asks them through FileReviewerDialogs so tests can answer.

#include "file_reviewer/app/models.h"
#include "shell/ui/dialogs.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QPlainTextEdit;
class QPoint;

namespace quillmere::file_reviewer::ui {

inline constexpr int CONFLICT_LIST_LIMIT = 100;
inline constexpr int SCAN_ISSUES_LIMIT = 12;

shell::ConfirmationDialogOptions archive_confirmation_options(const QString& action_label, std::int64_t file_count,
                                                              const std::filesystem::path& destination,
                                                              bool preserve_structure);
shell::ConfirmationDialogOptions delete_confirmation_options(std::int64_t file_count);
shell::MessageDialogOptions scan_issues_options(const std::vector<FileReviewerIssueRow>& rows);

// "Skip All Conflicts", "Overwrite All Conflicts" or "Cancel"; closing it any other way is "cancel".
class ConflictPolicyDialog final : public QDialog {
    Q_OBJECT

public:
    ConflictPolicyDialog(const std::vector<std::filesystem::path>& files, QWidget* parent = nullptr);
    // "skip", "overwrite" or "cancel".
    const QString& value() const { return value_; }
    QPlainTextEdit* file_list() const { return file_list_; }

private:
    QString value_ = QStringLiteral("cancel");
    QPlainTextEdit* file_list_;
};

QString choose_conflict_policy(QWidget* parent, const std::vector<std::filesystem::path>& files);

// The real modal dialogs; tests put scripted answers in their place.
class FileReviewerDialogs {
public:
    virtual ~FileReviewerDialogs() = default;
    virtual bool confirm_archive_action(QWidget* parent, const QString& action_label, std::int64_t file_count,
                                        const std::filesystem::path& destination, bool preserve_structure);
    virtual bool confirm_delete_selected(QWidget* parent, std::int64_t file_count);
    virtual QString choose_conflict_policy(QWidget* parent, const std::vector<std::filesystem::path>& files);
    // The chosen folder, or none when the dialog was cancelled.
    virtual std::optional<QString> choose_destination(QWidget* parent, const QString& title, const QString& start);
    virtual void show_scan_issues(QWidget* parent, const std::vector<FileReviewerIssueRow>& rows);
    // Runs the context menu at a screen position; the chosen entry or nullptr.
    virtual QAction* exec_menu(QMenu& menu, const QPoint& global_position);
};

} // namespace quillmere::file_reviewer::ui
