#include "shell/ui/text_downloads.h"

#include "base/safe_file.h"
#include "shell/core/app_metadata.h"
#include "shell/core/interruptible_worker.h"
#include "shell/ui/activity_log.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStatusBar>

#include <system_error>

namespace quillmere::shell {
namespace fs = std::filesystem;
namespace {

// Extensions of text the user may type out of habit; they make no sense for a .txt report.
bool is_text_like_extension(const QString& extension) {
    static const QStringList known = {
        QStringLiteral(".log"),  QStringLiteral(".text"), QStringLiteral(".md"),   QStringLiteral(".markdown"),
        QStringLiteral(".rst"),  QStringLiteral(".csv"),  QStringLiteral(".tsv"),  QStringLiteral(".rtf"),
        QStringLiteral(".json"), QStringLiteral(".xml"),  QStringLiteral(".yaml"), QStringLiteral(".yml"),
        QStringLiteral(".ini"),  QStringLiteral(".cfg"),  QStringLiteral(".conf"), QStringLiteral(".out"),
    };
    return known.contains(extension.toLower());
}

QString default_file_name(const QString& tool, const QString& what, const QDateTime& time) {
    return QString(APP_DISPLAY_NAME) + QLatin1Char(' ') + tool + QLatin1Char(' ') + what + QLatin1Char(' ') +
           time.toString(QStringLiteral("yyyy-MM-dd HHmmss")) + QStringLiteral(".txt");
}

QString default_save_dialog(QWidget* parent, const QString& title, const QString& name, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, name, filter);
}

} // namespace

fs::path text_destination(const fs::path& chosen) {
    const QString extension = QString::fromStdString(chosen.extension().string());
    if (extension.compare(QLatin1String(".txt"), Qt::CaseInsensitive) == 0) return chosen;
    fs::path destination = chosen;
    if (is_text_like_extension(extension)) return destination.replace_extension(".txt");
    destination += ".txt";
    return destination;
}

void write_new_text(const fs::path& destination, const QString& content) {
    QString text = content;
#ifdef Q_OS_WIN
    text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
#endif
    const QByteArray bytes = text.toUtf8();
    base::UniqueFd fd = base::create_exclusive(destination);
    // From here on the file is ours: a failed write must not leave a part behind.
    base::RemoveOnExit created(destination);
    base::write_all(fd.get(), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    fd.close();
    created.release();
}

QString default_activity_log_file_name(const QString& workflow_report_name, const QDateTime& local_time) {
    return default_file_name(workflow_report_name, QStringLiteral("Activity Log"), local_time);
}

QString default_archive_report_file_name(const QString& workflow_report_name, const QDateTime& local_time) {
    return default_file_name(workflow_report_name, QStringLiteral("Archive Report"), local_time);
}

WorkflowDownloads::WorkflowDownloads(WorkflowDownloadsHost host, WorkflowDownloadsOptions options)
    : QObject(host.window), host_(std::move(host)), options_(std::move(options)) {
    if (!options_.save_dialog) options_.save_dialog = default_save_dialog;
    if (!options_.now) options_.now = [] { return QDateTime::currentDateTime(); };
}

void WorkflowDownloads::set_buttons(QPushButton* activity_log_button, QPushButton* archive_report_button) {
    activity_button_ = activity_log_button;
    report_button_ = archive_report_button;
}

void WorkflowDownloads::download_activity_log() {
    const QStringList entries = host_.activity_log != nullptr ? host_.activity_log->entries() : QStringList();
    if (entries.isEmpty()) {
        show_status(QStringLiteral("There is no activity to download yet."), false);
        return;
    }
    const QString content = entries.join(QLatin1Char('\n')) + QLatin1Char('\n');
    save(QStringLiteral("Download activity log"),
         default_activity_log_file_name(options_.workflow_report_name, options_.now()),
         QStringLiteral("Activity log"), content);
}

void WorkflowDownloads::download_archive_report() {
    std::optional<QString> content;
    try {
        if (host_.archive_report_content) content = host_.archive_report_content();
    } catch (...) {
        // A report that cannot be read is not a missing report: say so, and keep the details for the log.
        report_unexpected_exception(std::current_exception());
        show_status(QStringLiteral("Couldn't read the archive report. The details are in the error log."), true);
        return;
    }
    if (!content) {
        show_status(QStringLiteral("There is no archive report available yet."), false);
        return;
    }
    save(QStringLiteral("Download archive report"),
         default_archive_report_file_name(options_.workflow_report_name, options_.now()),
         QStringLiteral("Archive report"), *content);
}

void WorkflowDownloads::save(const QString& title, const QString& default_name, const QString& label,
                             const QString& content) {
    const QString chosen = options_.save_dialog(host_.window, title, default_name, QStringLiteral("Text files (*.txt)"));
    if (chosen.isEmpty()) return;
    const fs::path destination = text_destination(fs::path(chosen.toStdString()));
    try {
        write_new_text(destination, content);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::file_exists) {
            show_status(QStringLiteral("A file with that name already exists. Choose another name."), true);
        } else {
            show_status(QStringLiteral("Couldn't download the ") + label.toLower() +
                            QStringLiteral(". Choose another location."),
                        true);
        }
        return;
    } catch (const std::exception&) {
        show_status(QStringLiteral("Couldn't download the ") + label.toLower() + QStringLiteral(". Choose another location."),
                    true);
        return;
    }
    if (host_.activity_log != nullptr) host_.activity_log->add_entry(label + QStringLiteral(" downloaded."));
    show_status(label + QStringLiteral(" downloaded to ") + QString::fromStdString(destination.string()) +
                    QLatin1Char('.'),
                false);
}

void WorkflowDownloads::show_status(const QString& message, bool error) {
    if (host_.status_bar == nullptr) return;
    host_.status_bar->setStyleSheet(error ? QStringLiteral("color: #b42318;") : QString());
    host_.status_bar->showMessage(message);
}

QHBoxLayout* build_activity_download_controls(WorkflowDownloads& downloads, const QString& report_tooltip) {
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* activity = new QPushButton(QStringLiteral("Download activity log"));
    activity->setToolTip(QStringLiteral("Save the visible Activity log as a text file."));
    QObject::connect(activity, &QPushButton::clicked, &downloads, &WorkflowDownloads::download_activity_log);
    auto* report = new QPushButton(QStringLiteral("Download archive report"));
    report->setToolTip(report_tooltip);
    QObject::connect(report, &QPushButton::clicked, &downloads, &WorkflowDownloads::download_archive_report);
    row->addWidget(activity);
    row->addWidget(report);
    downloads.set_buttons(activity, report);
    return row;
}

} // namespace quillmere::shell
