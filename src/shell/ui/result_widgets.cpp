/*
 * Fills the plain result widgets: a log, counted file lists, a pair of such lists for a preview,
 * and the outcome of a job. Each setter replaces what was shown before, except
 * LogViewer::append_line, which adds to it. A preview passes from PreviewComparisonPanel to its
 * two panes, and each pane rebuilds its list and then its heading. Child widgets belong to their
 * Qt parents, so nothing here deletes them.
 */
#include "shell/ui/result_widgets.h"

#include "shell/ui/plain_label.h"

#include "base/paths.h"
#include "shell/ui/palette.h"

#include <QBrush>
#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QTextCursor>
#include <QVBoxLayout>

namespace quillmere::shell {
namespace {

// A kind not named here gets the normal text colour, so a new kind still shows.
QColor pane_row_color(const QString& kind) {
    if (kind == QLatin1String("new")) return QColor(shell::palette::SUCCESS);
    if (kind == QLatin1String("changed")) return QColor(shell::palette::CHANGED);
    if (kind == QLatin1String("extra")) return QColor(shell::palette::EXTRA);
    return QColor(shell::palette::TEXT);
}

// Used by both the constructors and the reset methods, so a reset widget reads the same as a fresh
// one.
const QString COMPARISON_HINT = QStringLiteral("Run Preview to compare source and target.");
const QString NO_JOB_YET = QStringLiteral("No job has run yet.");

} // namespace

LogViewer::LogViewer(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setMinimumHeight(220);
    setPlaceholderText(QStringLiteral("Job logs will appear here."));
}

// The line becomes a paragraph of its own and needs no trailing newline. Moving the cursor to the
// end scrolls the new line into view, and also drops any selection the user had made.
void LogViewer::append_line(const QString& line) {
    appendPlainText(line);
    moveCursor(QTextCursor::End);
}

void LogViewer::reset() {
    clear();
}

FileListPane::FileListPane(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    title_label_ = plain_label(QString(), {.object_name = QStringLiteral("paneTitle"), .parent = this});
    list_ = new QListWidget(this);
    list_->setMinimumHeight(160);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(title_label_);
    column->addWidget(list_);
    // Has to follow the creation of both the label and the list, as it reads one and writes the
    // other.
    show_count();
}

// Takes the number from the list itself, so it must run after each refill. With title "To Sync"
// and three items the heading reads "To Sync (3)".
void FileListPane::show_count() {
    title_label_->setText(title_ + QStringLiteral(" (") + QString::number(list_->count()) + QStringLiteral(")"));
}

void FileListPane::set_paths(const std::vector<std::filesystem::path>& paths) {
    list_->clear();
    for (const auto& path : paths) list_->addItem(base::display_path(base::path_qstring(path.generic_string())));
    show_count();
}

void FileListPane::set_rows(const QList<PreviewFileRow>& rows) {
    // Clearing deletes the old items, so item pointers taken through list() do not outlive a
    // refill.
    list_->clear();
    for (const PreviewFileRow& row : rows) {
        auto* item = new QListWidgetItem(row.display_text());
        item->setForeground(QBrush(pane_row_color(row.kind)));
        // The list takes ownership of the item.
        list_->addItem(item);
    }
    show_count();
}

PreviewComparisonPanel::PreviewComparisonPanel(QWidget* parent) : QWidget(parent) {
    summary_ =
        plain_label(COMPARISON_HINT, {.object_name = QStringLiteral("mutedLabel"), .word_wrap = true, .parent = this});
    will_sync_ = new FileListPane(QStringLiteral("To Sync"), this);
    target_only_ = new FileListPane(QStringLiteral("Target Only"), this);
    // Made without a parent; addLayout below hands it to the column.
    auto* panes = new QHBoxLayout();
    panes->addWidget(will_sync_);
    panes->addWidget(target_only_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(summary_);
    column->addLayout(panes);
}

void PreviewComparisonPanel::reset() {
    summary_->setText(COMPARISON_HINT);
    will_sync_->set_rows({});
    target_only_->set_rows({});
}

// An empty status text leaves the summary blank; only reset() brings the hint back.
void PreviewComparisonPanel::show_preview(const QList<PreviewFileRow>& will_sync_rows,
                                          const QList<PreviewFileRow>& target_only_rows, const QString& status_text) {
    summary_->setText(status_text);
    will_sync_->set_rows(will_sync_rows);
    target_only_->set_rows(target_only_rows);
}

ResultSummary::ResultSummary(QWidget* parent) : QWidget(parent) {
    status_ = plain_label(NO_JOB_YET, {.parent = this});
    log_ = plain_label(QString(), {.word_wrap = true, .parent = this});
    failures_ = plain_label(QString(), {.word_wrap = true, .parent = this});
    // These two labels can be selected and copied, such as the log's path.
    for (QLabel* label : {log_, failures_}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    auto* column = new QVBoxLayout(this);
    column->addWidget(status_);
    column->addWidget(log_);
    column->addWidget(failures_);
}

// The status text comes without a final full stop, as one is added: "Done" and 0 read "Done. Exit
// code: 0". A failure count of 0 or less reads "none", 1 reads "1 file" and 2 reads "2 files".
void ResultSummary::show_fields(const ResultSummaryFields& fields) {
    status_->setText(fields.status_text + QStringLiteral(". Exit code: ") + QString::number(fields.exit_code));
    log_->setText(QStringLiteral("Log: ") + fields.log_file);
    if (fields.failure_count <= 0) {
        failures_->setText(QStringLiteral("Unresolved failures: none"));
    } else {
        failures_->setText(QStringLiteral("Unresolved failures: ") + QString::number(fields.failure_count) +
                           (fields.failure_count == 1 ? QStringLiteral(" file") : QStringLiteral(" files")));
    }
}

void ResultSummary::reset() {
    status_->setText(NO_JOB_YET);
    log_->clear();
    failures_->clear();
}

} // namespace quillmere::shell
