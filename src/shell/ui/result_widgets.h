/*
 * Declares widgets that show finished data as plain text and lists, and a template that turns a
 * job result into the text they need. The accessors hand out child widgets that stay owned by
 * their Qt parent. ResultSummary takes a result of any fitting type through show_result, which
 * copies it into ResultSummaryFields first, so the widget code does not depend on the result's
 * type.
 */
#pragma once

// Result widgets kept for tool windows that show plain lists: a log view, a file list pane,
// a two-pane preview comparison and a job result summary.

#include "base/paths.h"
#include "shell/core/preview_file_row.h"

#include <QList>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <type_traits>
#include <vector>

class QLabel;
class QListWidget;

namespace quillmere::shell {

// A read-only text view that does not wrap its lines.
class LogViewer : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit LogViewer(QWidget* parent = nullptr);
    void append_line(const QString& line);
    void reset();
};

// A heading with a count above a list. Items changed directly through list() do not update the
// count; the setters do.
class FileListPane : public QWidget {
    Q_OBJECT

public:
    explicit FileListPane(const QString& title, QWidget* parent = nullptr);

    QLabel* title_label() const { return title_label_; }
    QListWidget* list() const { return list_; }

    void set_paths(const std::vector<std::filesystem::path>& paths);
    void set_rows(const QList<PreviewFileRow>& rows);

private:
    void show_count();

    // The heading without its count, kept so that the label can be rebuilt after each refill.
    QString title_;
    QLabel* title_label_;
    QListWidget* list_;
};

// Keeps no rows of its own: they live only as items in the two panes.
class PreviewComparisonPanel : public QWidget {
    Q_OBJECT

public:
    explicit PreviewComparisonPanel(QWidget* parent = nullptr);

    QLabel* summary() const { return summary_; }
    FileListPane* will_sync_pane() const { return will_sync_; }
    FileListPane* target_only_pane() const { return target_only_; }

    void reset();
    void show_preview(const QList<PreviewFileRow>& will_sync_rows, const QList<PreviewFileRow>& target_only_rows,
                      const QString& status_text);

private:
    QLabel* summary_;
    FileListPane* will_sync_;
    FileListPane* target_only_;
};

// What ResultSummary shows of a job result.
struct ResultSummaryFields {
    QString status_text;
    int exit_code = 0;
    QString log_file;
    std::int64_t failure_count = 0;
};

// Reads status_text (a member or a method), exit_code, log_file (text or path) and
// failure_count of a sync result.
template <class Result>
ResultSummaryFields result_summary_fields(const Result& result) {
    ResultSummaryFields fields;
    // The test depends on Result, so only the branch that fits is compiled, and a type needs just
    // one of the two forms.
    if constexpr (requires { result.status_text(); }) fields.status_text = result.status_text();
    else fields.status_text = result.status_text;
    fields.exit_code = result.exit_code;
    // Looks at the member's declared type. Text that converts to QString is taken as it is; other
    // types, such as a path, go through base::to_qstring.
    if constexpr (std::is_convertible_v<decltype(result.log_file), QString>) {
        fields.log_file = result.log_file;
    } else {
        fields.log_file = base::to_qstring(result.log_file);
    }
    fields.failure_count = result.failure_count;
    return fields;
}

class ResultSummary : public QWidget {
    Q_OBJECT

public:
    explicit ResultSummary(QWidget* parent = nullptr);

    QLabel* status_label() const { return status_; }
    QLabel* log_label() const { return log_; }
    QLabel* failure_label() const { return failures_; }

    void show_fields(const ResultSummaryFields& fields);
    // Defined in the header because it is a template; the drawing of the fields stays in
    // show_fields.
    template <class Result>
    void show_result(const Result& result) { show_fields(result_summary_fields(result)); }
    void reset();

private:
    QLabel* status_;
    QLabel* log_;
    QLabel* failures_;
};

} // namespace quillmere::shell
