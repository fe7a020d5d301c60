#pragma once

// How a result row looks: what the delegate paints in column 0 of group rows and file rows (their lines,
// colours by tone and selection, icons) and the widths their text wraps or is elided at. GUI thread only.

#include "duplicate_finder/ui/window_texts.h"

#include "shell/ui/two_line_row_delegate.h"
#include "shell/ui/palette.h"

#include <QModelIndex>
#include <QString>

#include <optional>

class QTreeView;

namespace quillmere::duplicate_finder::ui {

inline constexpr int RESULTS_NAME_COLUMN_DEFAULT_WIDTH = 562;
inline constexpr int RESULTS_NAME_COLUMN_MIN_WIDTH = 562;
inline constexpr int RESULTS_NAME_COLUMN_CONTENT_MIN_WIDTH = 542;
inline constexpr int RESULTS_SIZE_COLUMN_DEFAULT_WIDTH = 70;
inline constexpr int RESULTS_MODIFIED_COLUMN_DEFAULT_WIDTH = 158;
inline constexpr int TREE_CHILD_ROW_DECORATION_WIDTH = 42;
inline constexpr int GROUP_ROW_MIN_HEIGHT = 34;
inline constexpr int FILE_ROW_MIN_HEIGHT = 24;

inline constexpr auto& SELECTED_ROW_BACKGROUND = shell::palette::SELECTION;
inline constexpr auto& SELECTED_ROW_TEXT = shell::palette::ON_FILL;
inline constexpr char KEEP_ICON[] = "check-circle";
inline constexpr auto& KEEP_ICON_COLOR = shell::palette::KEEP_GREEN;
inline constexpr char FILE_ICON[] = "file-text";
inline constexpr auto& FILE_ICON_COLOR = shell::palette::TEXT_MUTED;

// Column 0 of a row of the group model for its selection state; none for the other columns.
std::optional<shell::TwoLineRow> duplicate_row_look(const QModelIndex& index, bool selected);

// Column 0's usable width for row contents.
int results_content_width(const QTreeView* tree, int content_minimum_width);
// The width a row's lines take: group rows the content width, file rows less their indentation.
int row_text_width(const QModelIndex& index, int content_width);

} // namespace quillmere::duplicate_finder::ui
