#pragma once

// How a result row looks: the widgets that take column 0 of group rows and of file rows with a second
// line, their colours by tone and selection, and the heights that follow the wrapped text. GUI thread only.

#include "duplicate_finder/ui/window_texts.h"

#include <QString>
#include <QWidget>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillmere::duplicate_finder::ui {

inline constexpr int RESULTS_NAME_COLUMN_DEFAULT_WIDTH = 562;
inline constexpr int RESULTS_NAME_COLUMN_MIN_WIDTH = 562;
inline constexpr int RESULTS_NAME_COLUMN_CONTENT_MIN_WIDTH = 542;
inline constexpr int RESULTS_SIZE_COLUMN_DEFAULT_WIDTH = 70;
inline constexpr int RESULTS_MODIFIED_COLUMN_DEFAULT_WIDTH = 158;
inline constexpr int TREE_CHILD_ROW_DECORATION_WIDTH = 42;
inline constexpr int GROUP_ROW_MIN_HEIGHT = 34;
inline constexpr int FILE_ROW_MIN_HEIGHT = 24;

inline constexpr char SELECTED_ROW_BACKGROUND[] = "#175cd3";
inline constexpr char SELECTED_ROW_TEXT[] = "#ffffff";

// Column 0 of a file row that has a second line: the path and the keep or cleanup note.
class FileRowWidget : public QWidget {
    Q_OBJECT

public:
    explicit FileRowWidget(QWidget* parent = nullptr);

    QLabel* first_line() const { return first_; }
    QLabel* second_line() const { return second_; }
    const QString& source_text() const { return source_text_; }
    bool wraps() const { return wraps_; }
    RowToneStyle tone() const { return tone_; }

    // The first line's full text; it wraps (and is bold) only with emphasis, else it is elided to fit.
    void set_content(const QString& first_line, const QString& second_line, RowToneStyle tone);
    void apply_selection(bool selected);
    // Fits the lines to the width and returns the widget's height.
    int fit_to_width(int usable_width);

private:
    QLabel* first_;
    QLabel* second_;
    QString source_text_;
    bool wraps_ = false;
    RowToneStyle tone_{};
    bool selected_ = false;
};

// Column 0 of a group row: its detail and the keep line.
class GroupRowWidget : public QWidget {
    Q_OBJECT

public:
    GroupRowWidget(const QString& detail, const QString& keep_text, const QString& keep_tone, QWidget* parent = nullptr);

    QLabel* detail_line() const { return detail_; }
    QLabel* keep_line() const { return keep_; }
    int fit_to_width(int usable_width);

private:
    QLabel* detail_;
    QLabel* keep_;
};

// The height of a label's text laid out at the width with its font: at least one line.
int wrapped_text_height(const QLabel* label, int width);

// Column 0's usable width for row contents.
int results_content_width(const QTreeWidget* tree, int content_minimum_width);
// Sets the heights of one group row and its file rows from their widgets at the content width.
void refresh_group_row_heights(QTreeWidget* tree, QTreeWidgetItem* group, int content_width);

} // namespace quillmere::duplicate_finder::ui
