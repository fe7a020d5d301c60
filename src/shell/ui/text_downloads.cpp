/*
 * Saves an activity log or an archive report as a new UTF-8 text file and tells the user how it
 * went. Text that is already at hand is written at once on the calling thread. A report that must
 * first be built goes to a worker thread, which creates the file, builds the text, writes it and
 * sends back an outcome that is turned into a status message. Both paths create the file
 * exclusively, so an existing file is refused and not overwritten, and both remove a file they
 * could not complete. The pointer to the running worker doubles as the busy state: it blocks a
 * second report and disables the report button.
 */
#include "shell/ui/text_downloads.h"

#include "base/paths.h"
#include "base/safe_file.h"
#include "shell/core/app_metadata.h"
#include "shell/core/interruptible_worker.h"
#include "shell/core/slot_guard.h"
#include "shell/ui/activity_log.h"
#include "shell/ui/palette.h"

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
    // Entries carry the leading dot because a path's extension includes it. They are lower case to
    // match the lowered argument.
    static const QStringList known = {
        QStringLiteral(".log"),  QStringLiteral(".text"), QStringLiteral(".md"),   QStringLiteral(".markdown"),
        QStringLiteral(".rst"),  QStringLiteral(".csv"),  QStringLiteral(".tsv"),  QStringLiteral(".rtf"),
        QStringLiteral(".json"), QStringLiteral(".xml"),  QStringLiteral(".yaml"), QStringLiteral(".yml"),
        QStringLiteral(".ini"),  QStringLiteral(".cfg"),  QStringLiteral(".conf"), QStringLiteral(".out"),
    };
    return known.contains(extension.toLower());
}

// The time is written without colons, which Windows does not allow in file names: 09:30:05 becomes
// 093005.
QString default_file_name(const QString& tool, const QString& what, const QDateTime& time) {
    return QString(APP_DISPLAY_NAME) + QLatin1Char(' ') + tool + QLatin1Char(' ') + what + QLatin1Char(' ') +
           time.toString(QStringLiteral("yyyy-MM-dd HHmmss")) + QStringLiteral(".txt");
}

QString default_save_dialog(QWidget* parent, const QString& title, const QString& name, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, name, filter);
}

} // namespace

// Makes the name end in .txt. "notes.TXT" stays as it is, "notes.log" becomes "notes.txt", and
// "notes.v2" becomes "notes.v2.txt", because an unlisted extension is taken as part of the name.
// The result can differ from the name picked in the dialog, so callers must use the returned path
// from then on.
fs::path text_destination(const fs::path& chosen) {
    const QString extension = base::to_qstring(chosen.extension());
    if (extension.compare(QLatin1String(".txt"), Qt::CaseInsensitive) == 0) return chosen;
    fs::path destination = chosen;
    if (is_text_like_extension(extension)) return destination.replace_extension(".txt");
    destination += ".txt";
    return destination;
}

namespace {

// Expects lines that end in a bare \n. On Windows each one grows to \r\n, so "a\nb" is written as
// four bytes there and as three elsewhere.
QByteArray platform_text_bytes(const QString& content) {
    QString text = content;
#ifdef Q_OS_WIN
    text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
#endif
    return text.toUtf8();
}

// The view is given its length explicitly, so a zero byte inside the text does not cut it short.
void write_bytes(int fd, const QByteArray& bytes) {
    base::write_all(fd, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// The label is lowered to fit mid-sentence: "Archive report" gives "Couldn't download the archive
// report."
QString failed_download_text(const QString& label) {
    return QStringLiteral("Couldn't download the ") + label.toLower() + QStringLiteral(". Choose another location.");
}

const QString ARCHIVE_REPORT_LABEL = QStringLiteral("Archive report");
const QString NO_REPORT_TEXT = QStringLiteral("There is no archive report available yet.");
const QString UNREADABLE_REPORT_TEXT = QStringLiteral("Couldn't read the archive report. The details are in the error log.");

} // namespace

// The text is converted before the file is created, so running out of memory there leaves nothing
// on disk. If creation throws because the name is taken, the removal guard does not exist yet and
// the other file stays. The guard is released only after the close, so an exception from writing
// or closing still removes the file.
void write_new_text(const fs::path& destination, const QString& content) {
    const QByteArray bytes = platform_text_bytes(content);
    base::UniqueFd fd = base::create_exclusive(destination);
    // From here on the file is ours: a failed write must not leave a part behind.
    base::RemoveOnExit created(destination);
    write_bytes(fd.get(), bytes);
    fd.close();
    created.release();
}

TextDownloadWorker::TextDownloadWorker(TextBuilder build, fs::path destination, QObject* parent)
    : InterruptibleWorker(parent), build_(std::move(build)), destination_(std::move(destination)) {}

void TextDownloadWorker::work() {
    // Preset so that an exception escaping build_and_write still leads to an outcome; the receiver
    // gets one signal per run in either case.
    TextDownloadOutcome outcome = TextDownloadOutcome::unwritable;
    try {
        outcome = build_and_write();
    } catch (...) {
        report_unexpected_exception(std::current_exception());
    }
    Q_EMIT finished_download(outcome);
}

// Claims the file name before building the text, so a name already in use is reported without
// first doing the work of the build. The outcome tells apart a failed build (unreadable), a build
// with nothing to give (unavailable) and a failed file operation (unwritable).
TextDownloadOutcome TextDownloadWorker::build_and_write() {
    base::UniqueFd fd;
    try {
        fd = base::create_exclusive(destination_);
    } catch (const std::system_error& error) {
        return error.code() == std::errc::file_exists ? TextDownloadOutcome::exists : TextDownloadOutcome::unwritable;
    }
    // The file is ours from here on: every way out but a whole write removes it again.
    base::RemoveOnExit created(destination_);
    std::optional<QString> text;
    try {
        // An empty builder function counts as having no report, since calling it would throw.
        text = build_ ? build_() : std::nullopt;
    } catch (...) {
        report_unexpected_exception(std::current_exception());
        return TextDownloadOutcome::unreadable;
    }
    if (!text) return TextDownloadOutcome::unavailable;
    // Cancellation is looked at once here, between building and writing. A cancel that arrives
    // later does not stop the write, and the outcome is then written or unwritable.
    if (should_cancel()) return TextDownloadOutcome::canceled;
    try {
        write_bytes(fd.get(), platform_text_bytes(*text));
        fd.close();
    } catch (const std::exception&) {
        return TextDownloadOutcome::unwritable;
    }
    created.release();
    return TextDownloadOutcome::written;
}

QString default_activity_log_file_name(const QString& workflow_report_name, const QDateTime& local_time) {
    return default_file_name(workflow_report_name, QStringLiteral("Activity Log"), local_time);
}

QString default_archive_report_file_name(const QString& workflow_report_name, const QDateTime& local_time) {
    return default_file_name(workflow_report_name, QStringLiteral("Archive Report"), local_time);
}

// The base class is initialized first, so host.window is read before host is moved from. Filling
// in the default dialog and clock here lets the other methods call both without a check.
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
    // Entries are separated by line breaks and the last one gets its own: "a" and "b" become
    // "a\nb\n".
    const QString content = entries.join(QLatin1Char('\n')) + QLatin1Char('\n');
    save(QStringLiteral("Download activity log"),
         default_activity_log_file_name(options_.workflow_report_name, options_.now()),
         QStringLiteral("Activity log"), content);
}

WorkflowDownloads::~WorkflowDownloads() {
    // Only a worker the downloads started themselves is theirs to stop; the frame waits for its own.
    if (report_worker_ && !host_.run_worker) {
        report_worker_->cancel();
        // Blocks until the thread has ended. A build in progress runs to its end first, because
        // build_and_write looks at the cancel request only after it.
        report_worker_->wait();
    }
}

// Prefers the builder, which moves the work to a thread. Without one, or when it returns nothing,
// the ready-made content is used and saved right here.
void WorkflowDownloads::download_archive_report() {
    if (host_.archive_report_builder) {
        // One report at a time: a further request is dropped silently while a worker exists.
        if (report_worker_) return;
        std::optional<TextBuilder> build;
        try {
            // This call runs on the current thread and only prepares the job. The function it
            // returns runs later on the worker thread, so it must be fit to be called there.
            build = host_.archive_report_builder();
        } catch (...) {
            report_unexpected_exception(std::current_exception());
            show_status(UNREADABLE_REPORT_TEXT, true);
            return;
        }
        if (build) {
            start_report_worker(*build);
            return;
        }
    }
    std::optional<QString> content;
    try {
        if (host_.archive_report_content) content = host_.archive_report_content();
    } catch (...) {
        // A report that cannot be read is not a missing report: say so, and keep the details for the log.
        report_unexpected_exception(std::current_exception());
        show_status(UNREADABLE_REPORT_TEXT, true);
        return;
    }
    if (!content) {
        show_status(NO_REPORT_TEXT, false);
        return;
    }
    save(QStringLiteral("Download archive report"),
         default_archive_report_file_name(options_.workflow_report_name, options_.now()),
         QStringLiteral("Archive report"), *content);
}

void WorkflowDownloads::start_report_worker(const TextBuilder& build) {
    const QString chosen =
        options_.save_dialog(host_.window, QStringLiteral("Download archive report"),
                             default_archive_report_file_name(options_.workflow_report_name, options_.now()),
                             QStringLiteral("Text files (*.txt)"));
    // An empty name means the dialog was canceled; no worker exists yet, so there is nothing to
    // undo.
    if (chosen.isEmpty()) return;
    auto* worker = new TextDownloadWorker(build, text_destination(base::to_path(chosen)));
    // The destination is copied into the handler, so the message does not depend on the worker
    // still being alive. With this object as the context, the handler runs on its thread, not on
    // the worker's.
    connect(worker, &TextDownloadWorker::finished_download, this,
            [this, destination = worker->destination()](TextDownloadOutcome outcome) {
                run_guarded([&] { finish_report(outcome, destination); });
            });
    // The running state ends with the thread, whatever it reported.
    connect(worker, &QThread::finished, this, [this] {
        run_guarded([&] {
            // Cleared before the refresh, because the button's state is read from this pointer.
            report_worker_.clear();
            refresh_report_button();
            Q_EMIT archive_report_running_changed(false);
        });
    });
    // The busy state is set and announced before the worker starts, so listeners hear true before
    // the false sent when the thread ends.
    report_worker_ = worker;
    refresh_report_button();
    show_status(QStringLiteral("Preparing the archive report..."), false);
    Q_EMIT archive_report_running_changed(true);
    // A host that runs workers itself takes over this one: it is neither started nor scheduled for
    // deletion here.
    if (host_.run_worker) {
        host_.run_worker(worker);
    } else {
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        worker->start();
    }
}

// Only a written file gets an activity log entry. Unavailable and canceled are shown as plain
// messages, since nothing went wrong; the other failures use the error style.
void WorkflowDownloads::finish_report(TextDownloadOutcome outcome, const fs::path& destination) {
    switch (outcome) {
    case TextDownloadOutcome::written:
        if (host_.activity_log != nullptr) host_.activity_log->add_entry(ARCHIVE_REPORT_LABEL + QStringLiteral(" downloaded."));
        show_status(ARCHIVE_REPORT_LABEL + QStringLiteral(" downloaded to ") + base::display_path(destination) +
                        QLatin1Char('.'),
                    false);
        return;
    case TextDownloadOutcome::unavailable:
        show_status(NO_REPORT_TEXT, false);
        return;
    case TextDownloadOutcome::exists:
        show_status(QStringLiteral("A file with that name already exists. Choose another name."), true);
        return;
    case TextDownloadOutcome::unreadable:
        show_status(UNREADABLE_REPORT_TEXT, true);
        return;
    case TextDownloadOutcome::unwritable: show_status(failed_download_text(ARCHIVE_REPORT_LABEL), true); return;
    case TextDownloadOutcome::canceled:
        show_status(QStringLiteral("Archive report download canceled."), false);
        return;
    }
}

void WorkflowDownloads::refresh_report_button() {
    if (report_button_) report_button_->setEnabled(!report_worker_);
}

void WorkflowDownloads::save(const QString& title, const QString& default_name, const QString& label,
                             const QString& content) {
    const QString chosen = options_.save_dialog(host_.window, title, default_name, QStringLiteral("Text files (*.txt)"));
    if (chosen.isEmpty()) return;
    const fs::path destination = text_destination(base::to_path(chosen));
    try {
        // Creation is exclusive on the final name. If the user picks "log.md" while "log.txt"
        // exists, the dialog had no reason to ask about "log.txt", and this call refuses it.
        write_new_text(destination, content);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::file_exists) {
            show_status(QStringLiteral("A file with that name already exists. Choose another name."), true);
        } else {
            show_status(failed_download_text(label), true);
        }
        return;
    } catch (const std::exception&) {
        // Must follow the std::system_error handler: that type derives from std::exception and
        // would otherwise be caught here, losing the message about an existing name.
        show_status(failed_download_text(label), true);
        return;
    }
    if (host_.activity_log != nullptr) host_.activity_log->add_entry(label + QStringLiteral(" downloaded."));
    show_status(label + QStringLiteral(" downloaded to ") + base::display_path(destination) +
                    QLatin1Char('.'),
                false);
}

void WorkflowDownloads::show_status(const QString& message, bool error) {
    if (host_.status_bar == nullptr) return;
    // Set on every message, so a plain one also clears the error style left by the one before.
    host_.status_bar->setStyleSheet(error ? QString::fromLatin1(STATUS_ERROR_STYLE) : QString());
    host_.status_bar->showMessage(message);
}

// The row and its buttons are created without a parent, so the caller has to add the row to a
// widget's layout, which then gives the buttons their parent. The stretch in front pushes both
// buttons to the far end.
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
    // Lets the downloads disable the report button while a worker runs.
    downloads.set_buttons(activity, report);
    return row;
}

} // namespace quillmere::shell
