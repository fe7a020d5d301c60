#pragma once

// Saving the activity log and the current run's archive report as new text files.

#include "shell/core/interruptible_worker.h"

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

// Builds a text that may grow with a run (a whole run's report), on a worker thread: it must not touch widgets
// and reads the store through its own connection. None: there is nothing to report (the run is gone).
using TextBuilder = std::function<std::optional<QString>()>;

enum class TextDownloadOutcome {
    written,      // the file holds the whole text
    unavailable,  // the builder had nothing; no file is left
    exists,       // something is at the destination already; it was not touched
    unreadable,   // the builder threw (handed to the worker exception handler); no file is left
    unwritable,   // creating or writing the file failed; no file is left
    canceled,     // stopped before writing; no file is left
};

// Creates the destination exclusively (so a name in use fails before any building), builds the text, and
// writes it. Reports exactly one outcome. A window runs it through its frame, so closing waits for it.
class TextDownloadWorker final : public InterruptibleWorker {
    Q_OBJECT

public:
    TextDownloadWorker(TextBuilder build, std::filesystem::path destination, QObject* parent = nullptr);

    const std::filesystem::path& destination() const { return destination_; }

Q_SIGNALS:
    void finished_download(quillmere::shell::TextDownloadOutcome outcome);

protected:
    void work() override;

private:
    TextDownloadOutcome build_and_write();

    TextBuilder build_;
    std::filesystem::path destination_;
};

// The dialog that asks for a file name: (parent, title, default name, filter) -> chosen path,
// empty when cancelled.
using SaveFileDialog = std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;

struct WorkflowDownloadsHost {
    QWidget* window = nullptr;  // parent of the dialog
    ActivityLog* activity_log = nullptr;
    QStatusBar* status_bar = nullptr;
    // The full report of the current run, or none while there is none. It throws when the report
    // exists but cannot be read. Built on the GUI thread: for reports that stay small.
    std::function<std::optional<QString>()> archive_report_content;
    // Asked first: whether the current run has a report read on a worker and, if so, the builder that reads
    // it; none: archive_report_content is asked. Asked on the GUI thread, so it must be cheap.
    std::function<std::optional<TextBuilder>()> archive_report_builder{};
    // Starts a download worker and owns it from then on (the frame's run_worker). Empty: the downloads own
    // it and wait for it when destroyed.
    std::function<void(InterruptibleWorker*)> run_worker{};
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
    // True while a report is built and written on a worker; the report button is disabled meanwhile.
    bool archive_report_running() const { return report_worker_ != nullptr; }

    ~WorkflowDownloads() override;

Q_SIGNALS:
    // A report download started (true) or ended (false): a window locks what must not change meanwhile.
    void archive_report_running_changed(bool running);

private:
    void start_report_worker(const TextBuilder& build);
    void finish_report(TextDownloadOutcome outcome, const std::filesystem::path& destination);
    void refresh_report_button();
    void save(const QString& title, const QString& default_name, const QString& label, const QString& content);
    void show_status(const QString& message, bool error);

    WorkflowDownloadsHost host_;
    WorkflowDownloadsOptions options_;
    QPointer<QPushButton> activity_button_;
    QPointer<QPushButton> report_button_;
    QPointer<TextDownloadWorker> report_worker_;
};

// A stretch, then "Download activity log" and "Download archive report", connected to the
// downloads and kept as its buttons.
QHBoxLayout* build_activity_download_controls(WorkflowDownloads& downloads, const QString& report_tooltip);

} // namespace quillmere::shell
Q_DECLARE_METATYPE(quillmere::shell::TextDownloadOutcome)
