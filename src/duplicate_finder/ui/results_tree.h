#pragma once

// The group tree of the Duplicate Finder window: one row per duplicate group, the group's files below it,
// and the data every row carries for the actions. GUI thread only.

#include "duplicate_finder/app/models.h"

#include <QTreeWidget>

#include <cstdint>
#include <optional>
#include <vector>

namespace quillmere::duplicate_finder::ui {

inline constexpr int TREE_ITEM_PATH_ROLE = Qt::UserRole;
inline constexpr int TREE_ITEM_GROUP_ID_ROLE = Qt::UserRole + 1;
inline constexpr int TREE_ITEM_FILE_ID_ROLE = Qt::UserRole + 2;
inline constexpr int TREE_ITEM_IS_SELECTED_KEEP_ROLE = Qt::UserRole + 3;
inline constexpr int TREE_ITEM_GROUP_CLEANUP_STATE_ROLE = Qt::UserRole + 4;
inline constexpr int TREE_ITEM_IS_SCAN_RECOMMENDED_ROLE = Qt::UserRole + 5;
inline constexpr int TREE_ITEM_LAST_ACTION_ROLE = Qt::UserRole + 6;
inline constexpr int TREE_ITEM_ICON_NAME_ROLE = Qt::UserRole + 7;
inline constexpr int TREE_ITEM_ICON_COLOR_ROLE = Qt::UserRole + 8;
inline constexpr int TREE_ITEM_PROVIDER_ROLE = Qt::UserRole + 9;
inline constexpr int TREE_ITEM_ITEM_ID_ROLE = Qt::UserRole + 10;
inline constexpr int TREE_ITEM_WEB_LINK_ROLE = Qt::UserRole + 11;

class DuplicateFinderResultsTree : public QTreeWidget {
    Q_OBJECT

public:
    explicit DuplicateFinderResultsTree(QWidget* parent = nullptr);

    // The file ids selected when the right button went down on a selected row; emptied when taken.
    std::vector<std::int64_t> take_context_menu_selection();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::vector<std::int64_t> context_menu_selection_file_ids_;
};

// A group row with a row for each of its files, not yet in a tree.
QTreeWidgetItem* make_group_item(const DuplicateGroupSummary& group, const std::vector<DuplicateGroupRow>& files);
// The widgets of a group row made by make_group_item once it is in the tree.
void attach_group_widgets(QTreeWidget* tree, QTreeWidgetItem* item, const DuplicateGroupSummary& group,
                          const std::vector<DuplicateGroupRow>& files);
// Replaces the group row's widget.
void set_group_row_widget(QTreeWidget* tree, QTreeWidgetItem* group_item, const QString& detail,
                          const QString& keep_text, const QString& keep_tone);
// The text the group row's widget shows in its first line.
QString group_row_detail(QTreeWidget* tree, QTreeWidgetItem* group_item);

// Rewrites a file row for another file of the group (after a keep change).
void update_file_item(QTreeWidget* tree, QTreeWidgetItem* item, const std::optional<QString>& cleanup_state,
                      const DuplicateGroupRow& file);
// The icon, colours and widget of a file row for its selection state.
void refresh_file_item_visual(QTreeWidget* tree, QTreeWidgetItem* item);

bool is_file_item(const QTreeWidgetItem* item);
std::int64_t item_group_id(const QTreeWidgetItem* item);
std::int64_t item_file_id(const QTreeWidgetItem* item);

} // namespace quillmere::duplicate_finder::ui
