/*
 * Turns the roles of a result row into the lines, colours, weights and icon that are painted in
 * its first column, and works out how wide that text may be. duplicate_row_look reads everything
 * through the index, so it keeps no state, and a change in the model shows at the next paint. The
 * width functions are used in sequence: the column gives a content width, from which
 * row_text_width takes what the row's decoration uses.
 */
#include "duplicate_finder/ui/row_visuals.h"

#include "duplicate_finder/ui/results_tree.h"

#include "shell/ui/app_icons.h"
#include "shell/ui/palette.h"

#include <QTreeView>

#include <algorithm>

namespace quillmere::duplicate_finder::ui {
namespace {

constexpr int LINE_FLOOR_WIDTH = 180;
constexpr int LINE_INSET = 16;
constexpr int ICON_SIZE = 15;

} // namespace

std::optional<shell::TwoLineRow> duplicate_row_look(const QModelIndex& index, bool selected) {
    if (!index.isValid() || index.column() != 0) return std::nullopt;
    if (!DuplicateGroupsModel::is_file(index)) {
        return shell::TwoLineRow{.first = index.data(TREE_ITEM_GROUP_DETAIL_ROLE).toString(),
                                 .second = index.data(TREE_ITEM_GROUP_KEEP_TEXT_ROLE).toString(),
                                 .first_wraps = true,
                                 .first_weight = QFont::DemiBold,
                                 .first_color = QColor(shell::palette::TEXT_SECONDARY),
                                 .second_color = QColor(keep_line_color(
                                     index.data(TREE_ITEM_GROUP_KEEP_TONE_ROLE).value<RowTone>())),
                                 .min_height = GROUP_ROW_MIN_HEIGHT,
                                 .line_spacing = 4};
    }
    // The keep flag and the last action together decide the tone, which then sets the colour,
    // weight and icon below.
    const RowToneStyle tone = file_row_tone(index.data(TREE_ITEM_IS_SELECTED_KEEP_ROLE).toBool(),
                                            item_last_action(index));
    const QString second = index.data(TREE_ITEM_SECONDARY_ROLE).toString();
    const bool keep = tone.tone == RowTone::success;
    // Selection overrides the tone, so text stays readable on the selection fill. Otherwise the
    // colour depends on whether the row has a second line.
    const QColor text(selected ? QString::fromLatin1(SELECTED_ROW_TEXT)
                               : (second.isEmpty() ? row_tone_item_color(tone.tone) : row_tone_widget_color(tone.tone)));
    // Icons come from the shared cache: one drawing per name and colour, whatever the number of rows.
    const QIcon icon = shell::lucide_icon(QString::fromLatin1(keep ? KEEP_ICON : FILE_ICON),
                                          selected ? QString::fromLatin1(SELECTED_ROW_TEXT)
                                                   : QString::fromLatin1(keep ? KEEP_ICON_COLOR : FILE_ICON_COLOR),
                                          ICON_SIZE);
    shell::TwoLineRow row{.icon = icon,
                          .first = index.data(Qt::DisplayRole).toString(),
                          .second = second,
                          // Only emphasised paths wrap (and are bold); the others are elided to fit.
                          .first_wraps = tone.emphasis && !second.isEmpty(),
                          .first_weight = tone.emphasis ? QFont::Bold : QFont::Normal,
                          .first_color = text,
                          .second_color = text,
                          .min_height = FILE_ROW_MIN_HEIGHT,
                          .height_buffer = second.isEmpty() ? 0 : 6};
    return row;
}

// At a column width of 562 this gives 542. A narrower column never goes below the caller's
// minimum.
int results_content_width(const QTreeView* tree, int content_minimum_width) {
    return std::max(content_minimum_width, tree->columnWidth(0) - 20);
}

int row_text_width(const QModelIndex& index, int content_width) {
    // For a content width of 542, a file row has 542 - 42 = 500, less 15 for the icon and 6 beside
    // it = 479, and 463 after the inset. A group row gets 526. At 200 a file row would come to
    // 143, so the floor of 180 applies.
    const int usable = DuplicateGroupsModel::is_file(index)
                           ? std::max(LINE_FLOOR_WIDTH, content_width - TREE_CHILD_ROW_DECORATION_WIDTH) - ICON_SIZE - 6
                           : content_width;
    return std::max(LINE_FLOOR_WIDTH, usable - LINE_INSET);
}

} // namespace quillmere::duplicate_finder::ui
