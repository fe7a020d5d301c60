#pragma once

// The group tree of the Duplicate Finder window: a model of the loaded pages (one row per duplicate group, the
// group's files below it, and the data every row carries for the actions) and the view that shows it. The
// rows are painted by a delegate, so a run of any size costs only the rows on screen. GUI thread only.

#include "duplicate_finder/app/repository.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QTreeView>

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <vector>

namespace quillmere::duplicate_finder::ui {

inline constexpr int TREE_ITEM_PATH_ROLE = Qt::UserRole;
inline constexpr int TREE_ITEM_GROUP_ID_ROLE = Qt::UserRole + 1;
inline constexpr int TREE_ITEM_FILE_ID_ROLE = Qt::UserRole + 2;
inline constexpr int TREE_ITEM_IS_SELECTED_KEEP_ROLE = Qt::UserRole + 3;
inline constexpr int TREE_ITEM_GROUP_CLEANUP_STATE_ROLE = Qt::UserRole + 4;
inline constexpr int TREE_ITEM_IS_SCAN_RECOMMENDED_ROLE = Qt::UserRole + 5;
inline constexpr int TREE_ITEM_LAST_ACTION_ROLE = Qt::UserRole + 6;
inline constexpr int TREE_ITEM_PROVIDER_ROLE = Qt::UserRole + 9;
inline constexpr int TREE_ITEM_ITEM_ID_ROLE = Qt::UserRole + 10;
inline constexpr int TREE_ITEM_WEB_LINK_ROLE = Qt::UserRole + 11;
// Group rows: the detail line and the keep line with its tone. File rows: the note under the path.
inline constexpr int TREE_ITEM_GROUP_DETAIL_ROLE = Qt::UserRole + 12;
inline constexpr int TREE_ITEM_GROUP_KEEP_TEXT_ROLE = Qt::UserRole + 13;
inline constexpr int TREE_ITEM_GROUP_KEEP_TONE_ROLE = Qt::UserRole + 14;
inline constexpr int TREE_ITEM_SECONDARY_ROLE = Qt::UserRole + 15;

// The states a row carries in its roles (as ints), read back.
GroupCleanupState item_cleanup_state(const QModelIndex& item);
std::optional<FileCleanupAction> item_last_action(const QModelIndex& item);

class DuplicateGroupsModel final : public QAbstractItemModel {
    Q_OBJECT

public:
    using QAbstractItemModel::QAbstractItemModel;

    void clear();
    // Appends a page of groups after the loaded ones.
    void append(std::vector<DuplicateGroupPageEntry> page);
    // Rewrites one group's files in place (the rows keep their places); false when their count changed.
    bool replace_group_files(int group_row, std::vector<DuplicateGroupRow> files);

    int group_count() const { return static_cast<int>(groups_.size()); }
    // The row of a loaded group, or -1.
    int group_row_of(std::int64_t group_id) const;
    const DuplicateGroupPageEntry* group_at(int row) const;
    const DuplicateGroupRow* file_at(const QModelIndex& index) const;
    // The page key of the last loaded group; none while nothing is loaded.
    std::optional<DuplicateGroupPageKey> last_key() const;
    QModelIndex group_index(int row, int column = 0) const;
    QModelIndex file_index(int group_row, int file_row, int column = 0) const;
    // Group rows have internal id 0; a file row's id is its group's row plus one. Inline: the view asks it of every
    // loaded row each time it lays them out.
    static bool is_file(const QModelIndex& index) { return index.isValid() && index.internalId() != 0; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QVariant group_data(const DuplicateGroupPageEntry& entry, int column, int role) const;
    QVariant file_data(const DuplicateGroupPageEntry& entry, const DuplicateGroupRow& file, int column, int role) const;

    // A deque: appending a page never moves the groups already shown, which in a vector meant copying every
    // loaded group at each doubling (a quarter second at 65,000 groups).
    std::deque<DuplicateGroupPageEntry> groups_;
    QHash<std::int64_t, int> row_of_group_;
};

class DuplicateFinderResultsTree : public QTreeView {
    Q_OBJECT

public:
    explicit DuplicateFinderResultsTree(QWidget* parent = nullptr);

    DuplicateGroupsModel* groups() const { return model_; }
    // The file rows selected when the right button went down on a selected row; emptied when taken.
    QList<QPersistentModelIndex> take_context_menu_selection();
    // The row of the group at the top of the viewport (the group of a file row there). Scrolling by items, it is
    // worked out from the scroll bar and the expanded groups, without the relayout of every loaded row that
    // asking the view for the row at a point forces after each appended page.
    int first_visible_group() const;
    // The rows of the expanded groups, in row order.
    const std::set<int>& expanded_groups() const { return expanded_groups_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    DuplicateGroupsModel* model_;
    QList<QPersistentModelIndex> context_menu_selection_;
    // Group rows never move while loaded: pages are appended at the end and a new result clears the model.
    std::set<int> expanded_groups_;
};

bool is_file_item(const QModelIndex& index);
std::int64_t item_group_id(const QModelIndex& index);
std::int64_t item_file_id(const QModelIndex& index);

} // namespace quillmere::duplicate_finder::ui
