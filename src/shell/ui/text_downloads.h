#pragma once

// Saving the activity log and the current run's archive report as new text files.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

class QHBoxLayout;
class QPushButton;
class QStatusBar;
class QWidget;

namespace quillmere::shell {

class ActivityLog;

// The chosen path when it ends in ".txt" (any case); a known text-like extension the user
// typed (".log", ".md", ...) is replaced by ".txt"; anything else gets ".txt" appended, so
// "Notes v1.2" stays whole.
std::filesystem::path text_destination(const std::filesystem::path& chosen);

// Creates the file exclusively (never over an existing file or through a link) and writes the
// text as UTF-8 with the platform's line ends. Throws std::system_error; std::errc::file_exists
// when something is already there. A file it created is removed again when writing fails.
void write_new_text(const std::filesystem::path& destination, const QString& content);

// "Quillmere {tool} Activity Log 2024-05-01 143005.txt" and the Archive Report counterpart.
QString default_activity_log_file_name(const QString& workflow_report_name, const QDateTime& local_time);
QString default_archive_report_file_name(const QString& workflow_report_name, const QDateTime& local_time);

// The dialog that asks for a file name: (parent, title, default name, filter) -> chosen path,
// empty when cancelled.
using SaveFileDialog = std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;

struct WorkflowDownloadsHost {
    QWidget* window = nullptr;  // parent of the dialog
    ActivityLog* activity_log = nullptr;
    QStatusBar* status_bar = nullptr;
    // The full report of the current run, or none while there is none. It throws when the report
    // exists but cannot be read.
    std::function<std::optional<QString>()> archive_report_content;
};

struct WorkflowDownloadsOptions {
    QString workflow_report_name = QStringLiteral("Workflow");
    SaveFileDialog save_dialog{};         // default: Qt's modal save-file dialog
    std::function<QDateTime()> now{};     // default: the current local time
};

// The download part of a tool window.
class WorkflowDownloads : public QObject {
    Q_OBJECT

public:
    WorkflowDownloads(WorkflowDownloadsHost host, WorkflowDownloadsOptions options = {});

    const QString& workflow_report_name() const { return options_.workflow_report_name; }
    void download_activity_log();
    void download_archive_report();

    // Set by build_activity_download_controls.
    QPushButton* download_activity_log_button() const { return activity_button_; }
    QPushButton* download_archive_report_button() const { return report_button_; }
    void set_buttons(QPushButton* activity_log_button, QPushButton* archive_report_button);

private:
    void save(const QString& title, const QString& default_name, const QString& label, const QString& content);
    void show_status(const QString& message, bool error);

    WorkflowDownloadsHost host_;
    WorkflowDownloadsOptions options_;
    QPointer<QPushButton> activity_button_;
    QPointer<QPushButton> report_button_;
};

// A stretch, then "Download activity log" and "Download archive report", connected to the
// downloads and kept as its buttons.
QHBoxLayout* build_activity_download_controls(WorkflowDownloads& downloads, const QString& report_tooltip);

} // namespace quillmere::shell
