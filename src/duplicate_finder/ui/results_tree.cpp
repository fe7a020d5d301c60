/*
 * Keeps the loaded duplicate groups as a two-level tree model and shows them in a tree view that
 * tracks which groups are open. Pages enter through append, and data() turns each index back into
 * its group or file entry and answers by role, so painting and actions read rows through roles
 * alone. Groups are added only at the end or cleared together, which lets plain row numbers serve
 * as lasting keys in row_of_group_, in the internal ids of file rows and in the view's
 * expanded_groups_. The view also saves a multi-row selection before a right press can change it,
 * for the context menu to take back.
 */
#include "duplicate_finder/ui/results_tree.h"

#include "duplicate_finder/ui/row_visuals.h"
#include "duplicate_finder/ui/window_texts.h"

#include "base/paths.h"
#include "shell/core/slot_guard.h"
#include "shell/ui/palette.h"

#include <QFont>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <utility>

namespace quillmere::duplicate_finder::ui {
namespace {

// Group rows have internal id 0; a file row's id is its group's row plus one.
constexpr quintptr GROUP_ID = 0;

QColor group_foreground() { return QColor(shell::palette::DEEP_NAVY); }

} // namespace

// ---- DuplicateGroupsModel

void DuplicateGroupsModel::clear() {
    // Both containers go inside one reset because row_of_group_ holds positions in groups_. The
    // modelReset signal that ends it also makes the view forget its expanded rows.
    beginResetModel();
    groups_.clear();
    row_of_group_.clear();
    endResetModel();
}

void DuplicateGroupsModel::append(std::vector<DuplicateGroupPageEntry> page) {
    // An empty page must stop here, since Qt does not accept an insert whose last row lies before
    // its first.
    if (page.empty()) return;
    const int first = group_count();
    // The range is inclusive: with 200 groups loaded, a page of 50 announces rows 200 to 249.
    beginInsertRows({}, first, first + static_cast<int>(page.size()) - 1);
    for (DuplicateGroupPageEntry& entry : page) {
        // group_count() is read before push_back, so it is the row this entry is about to take.
        // Swapping the two lines would shift every lookup by one. An id that is inserted again
        // points to its later row.
        row_of_group_.insert(entry.group.group_id, group_count());
        groups_.push_back(std::move(entry));
    }
    endInsertRows();
}

// Only contents change here, with no rows inserted or removed, so the file count must match or the
// indexes held by the view and its selection would no longer fit the data. On false the group is
// left as it was.
bool DuplicateGroupsModel::replace_group_files(int group_row, std::vector<DuplicateGroupRow> files) {
    if (group_row < 0 || group_row >= group_count()) return false;
    DuplicateGroupPageEntry& entry = groups_[static_cast<std::size_t>(group_row)];
    if (files.size() != entry.files.size()) return false;
    entry.files = std::move(files);
    // The group's own keep fields follow the file marked as kept, so the group row's text and its
    // files agree. With no file marked, the old values stay; with several, the last one wins.
    for (const DuplicateGroupRow& file : entry.files) {
        if (!file.is_selected_keep) continue;
        entry.group.recommended_keep_path = file.path;
        entry.group.recommended_keep_label = file.display_path;
        entry.group.recommended_keep_item_id = file.item_id;
    }
    const int last = static_cast<int>(entry.files.size()) - 1;
    // A dataChanged range must lie under one parent, so the group row and its files are announced
    // separately. A group without files gives last = -1 and sends only the first signal.
    Q_EMIT dataChanged(group_index(group_row), group_index(group_row, 2));
    if (last >= 0) Q_EMIT dataChanged(file_index(group_row, 0), file_index(group_row, last, 2));
    return true;
}

int DuplicateGroupsModel::group_row_of(std::int64_t group_id) const { return row_of_group_.value(group_id, -1); }

// The pointer stays valid while pages are appended, because a deque does not move its elements at
// push_back, but not past clear().
const DuplicateGroupPageEntry* DuplicateGroupsModel::group_at(int row) const {
    if (row < 0 || row >= group_count()) return nullptr;
    return &groups_[static_cast<std::size_t>(row)];
}

// The internal id gives the group and the index's row gives the file. The pointer also ends when
// replace_group_files swaps that group's files.
const DuplicateGroupRow* DuplicateGroupsModel::file_at(const QModelIndex& index) const {
    if (!is_file(index)) return nullptr;
    const DuplicateGroupPageEntry* entry = group_at(static_cast<int>(index.internalId() - 1));
    if (entry == nullptr || index.row() >= static_cast<int>(entry->files.size())) return nullptr;
    return &entry->files[static_cast<std::size_t>(index.row())];
}

std::optional<DuplicateGroupPageKey> DuplicateGroupsModel::last_key() const {
    if (groups_.empty()) return std::nullopt;
    return page_key_of(groups_.back().group);
}

QModelIndex DuplicateGroupsModel::group_index(int row, int column) const { return index(row, column); }

QModelIndex DuplicateGroupsModel::file_index(int group_row, int file_row, int column) const {
    return index(file_row, column, group_index(group_row));
}

// Builds the ids that the other methods decode. For file 2 of group 4 the index has row 2 and id
// 5, and parent() takes one off to find group 4 again. The added one keeps 0 free for group rows.
QModelIndex DuplicateGroupsModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= 3) return {};
    if (!parent.isValid()) return row < group_count() ? createIndex(row, column, GROUP_ID) : QModelIndex();
    // A file row as parent has a nonzero id and gets no children, which limits the tree to two
    // levels.
    if (parent.internalId() != GROUP_ID || parent.row() >= group_count()) return {};
    if (row >= static_cast<int>(groups_[static_cast<std::size_t>(parent.row())].files.size())) return {};
    return createIndex(row, column, static_cast<quintptr>(parent.row()) + 1);
}

QModelIndex DuplicateGroupsModel::parent(const QModelIndex& index) const {
    if (!is_file(index)) return {};
    // The parent is given in column 0, the only column under which rowCount and hasChildren report
    // children.
    return createIndex(static_cast<int>(index.internalId() - 1), 0, GROUP_ID);
}

int DuplicateGroupsModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return group_count();
    if (is_file(parent) || parent.column() != 0) return 0;
    const DuplicateGroupPageEntry* entry = group_at(parent.row());
    return entry == nullptr ? 0 : static_cast<int>(entry->files.size());
}

int DuplicateGroupsModel::columnCount(const QModelIndex&) const { return 3; }

bool DuplicateGroupsModel::hasChildren(const QModelIndex& parent) const {
    // Every group shows its expander, as the tree always did.
    if (!parent.isValid()) return !groups_.empty();
    // True even for a group whose file list is empty, where rowCount gives 0.
    return parent.internalId() == GROUP_ID && parent.column() == 0;
}

Qt::ItemFlags DuplicateGroupsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Group rows expand on a click and are never selected.
    return index.internalId() != GROUP_ID ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

QVariant DuplicateGroupsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case 0: return QStringLiteral("Duplicate Group / File Path");
    case 1: return QStringLiteral("Size");
    case 2: return QStringLiteral("Modified");
    default: return {};
    }
}

QVariant DuplicateGroupsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (!is_file(index)) {
        const DuplicateGroupPageEntry* entry = group_at(index.row());
        return entry == nullptr ? QVariant() : group_data(*entry, index.column(), role);
    }
    const DuplicateGroupRow* file = file_at(index);
    if (file == nullptr) return {};
    // file_at has already found this group, so group_at cannot return null here.
    return file_data(*group_at(static_cast<int>(index.internalId() - 1)), *file, index.column(), role);
}

// Only the display text and tooltip depend on the column. The other roles answer alike in all
// three, so a caller may ask any cell of the row.
QVariant DuplicateGroupsModel::group_data(const DuplicateGroupPageEntry& entry, int column, int role) const {
    const DuplicateGroupSummary& group = entry.group;
    switch (role) {
    case Qt::DisplayRole: return column == 0 ? QVariant(group.detail_text()) : QVariant();
    case Qt::ToolTipRole:
        // Trimming removes the dangling line break when the group has no keep text.
        return column == 0 ? QVariant(QString(group.detail_text() + QLatin1Char('\n') + group.selected_keep_text()).trimmed())
                           : QVariant();
    case Qt::FontRole: {
        QFont font;
        font.setBold(true);
        return font;
    }
    case Qt::ForegroundRole: return group_foreground();
    case TREE_ITEM_GROUP_ID_ROLE: return QVariant::fromValue<qlonglong>(group.group_id);
    case TREE_ITEM_GROUP_CLEANUP_STATE_ROLE: return static_cast<int>(group.cleanup_state);
    case TREE_ITEM_GROUP_DETAIL_ROLE: return group.detail_text();
    case TREE_ITEM_GROUP_KEEP_TEXT_ROLE: return group.selected_keep_text();
    case TREE_ITEM_GROUP_KEEP_TONE_ROLE: return QVariant::fromValue(group.selected_keep_tone());
    default: return {};
    }
}

GroupCleanupState item_cleanup_state(const QModelIndex& item) {
    const QVariant state = item.data(TREE_ITEM_GROUP_CLEANUP_STATE_ROLE);
    // A row without the role reads as other, so it never passes for a group whose cleanup has not
    // started.
    return state.isValid() ? static_cast<GroupCleanupState>(state.toInt()) : GroupCleanupState::other;
}

std::optional<FileCleanupAction> item_last_action(const QModelIndex& item) {
    const QVariant action = item.data(TREE_ITEM_LAST_ACTION_ROLE);
    // file_data sends an invalid variant for a file with no action, and group rows do not answer
    // this role, so both come back as none.
    if (!action.isValid()) return std::nullopt;
    return static_cast<FileCleanupAction>(action.toInt());
}

QVariant DuplicateGroupsModel::file_data(const DuplicateGroupPageEntry& entry, const DuplicateGroupRow& file, int column,
                                         int role) const {
    switch (role) {
    case Qt::DisplayRole:
        // The display text has been through the wrapping helper. Code that needs the real path
        // must read TREE_ITEM_PATH_ROLE.
        if (column == 0) return wrap_hint_path_text(file.display_name());
        return column == 1 ? file.size_text() : file.modified_text();
    case Qt::ToolTipRole: {
        if (column != 0) return column == 1 ? file.size_text() : file.modified_text();
        QString tooltip = file.display_name();
        if (file.action_note && !file.action_note->isEmpty()) tooltip += QStringLiteral("\n\n") + *file.action_note;
        return tooltip;
    }
    case TREE_ITEM_PATH_ROLE: return base::to_qstring(file.path);
    case TREE_ITEM_GROUP_ID_ROLE: return QVariant::fromValue<qlonglong>(entry.group.group_id);
    case TREE_ITEM_FILE_ID_ROLE: return QVariant::fromValue<qlonglong>(file.file_id);
    case TREE_ITEM_IS_SELECTED_KEEP_ROLE: return file.is_selected_keep;
    case TREE_ITEM_GROUP_CLEANUP_STATE_ROLE: return static_cast<int>(entry.group.cleanup_state);
    case TREE_ITEM_IS_SCAN_RECOMMENDED_ROLE: return file.is_scan_recommended_keep;
    case TREE_ITEM_LAST_ACTION_ROLE: return file.last_action ? QVariant(static_cast<int>(*file.last_action)) : QVariant();
    case TREE_ITEM_PROVIDER_ROLE: return file.provider;
    // An absent value becomes an empty string, so readers test for emptiness and not for validity.
    case TREE_ITEM_ITEM_ID_ROLE: return file.item_id.value_or(QString());
    case TREE_ITEM_WEB_LINK_ROLE: return file.web_view_link.value_or(QString());
    case TREE_ITEM_SECONDARY_ROLE: return file.secondary_text().value_or(QString());
    default: return {};
    }
}

// ---- DuplicateFinderResultsTree

DuplicateFinderResultsTree::DuplicateFinderResultsTree(QWidget* parent)
    : QTreeView(parent), model_(new DuplicateGroupsModel(this)) {
    // The model comes first because it gives the header its three sections. The resize modes set
    // below address sections by number and need them to exist.
    setModel(model_);
    setObjectName(QStringLiteral("previewTable"));
    setMinimumHeight(460);
    setAlternatingRowColors(true);
    // Group and file rows have different minimum heights and some lines wrap, so one measured
    // height cannot stand for all.
    setUniformRowHeights(false);
    setRootIsDecorated(true);
    setExpandsOnDoubleClick(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setIndentation(18);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The style paints the whole bar; filled first it counts as opaque, so a range that grows with every page
    // repaints the bar alone and not the group box and frames behind it.
    verticalScrollBar()->setAutoFillBackground(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setIconSize(QSize(15, 15));
    // One blue across the row: the path column's delegate and the plain Size and Modified columns both paint the
    // selection from the palette, active window or not.
    QPalette colours = palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Highlight, QColor(QString::fromLatin1(SELECTED_ROW_BACKGROUND)));
        colours.setColor(group, QPalette::HighlightedText, QColor(QString::fromLatin1(SELECTED_ROW_TEXT)));
    }
    setPalette(colours);
    QHeaderView* head = header();
    head->setStretchLastSection(false);
    // Below the fixed Size column's width, or Qt would widen it past what the name column's fitting allows for.
    head->setMinimumSectionSize(RESULTS_SIZE_COLUMN_DEFAULT_WIDTH);
    head->setSectionResizeMode(0, QHeaderView::Interactive);
    head->setSectionResizeMode(1, QHeaderView::Fixed);
    head->setSectionResizeMode(2, QHeaderView::Fixed);
    setColumnWidth(0, RESULTS_NAME_COLUMN_DEFAULT_WIDTH);
    setColumnWidth(1, RESULTS_SIZE_COLUMN_DEFAULT_WIDTH);
    setColumnWidth(2, RESULTS_MODIFIED_COLUMN_DEFAULT_WIDTH);
    // Only top-level rows are recorded, since first_visible_group adds up the files of expanded
    // groups.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (!index.parent().isValid()) expanded_groups_.insert(index.row());
    });
    connect(this, &QTreeView::collapsed, this,
            [this](const QModelIndex& index) {
                if (!index.parent().isValid()) expanded_groups_.erase(index.row());
            });
    // A reset drops the view's expanded rows without a collapsed signal for each, so old row
    // numbers would otherwise be counted against the next result.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { expanded_groups_.clear(); });
}

int DuplicateFinderResultsTree::first_visible_group() const {
    const int groups = model_->group_count();
    if (groups == 0) return 0;
    // In pixel scrolling the bar's value is no row number, so the view is asked for the row at its
    // top corner, and a file row there is traded for its group.
    if (verticalScrollMode() != QAbstractItemView::ScrollPerItem) {
        QModelIndex index = indexAt(QPoint(1, 1));
        if (!index.isValid()) return 0;
        if (index.parent().isValid()) index = index.parent();
        return std::max(0, index.row());
    }
    // By items, the bar's value is the view row at the top; each expanded group above it adds its file rows.
    const int top = std::max(0, verticalScrollBar()->value());
    int files_above = 0;
    // With groups 2 and 5 expanded, holding 3 and 4 files, top = 4 falls within view rows 2 to 5
    // and gives group 2. For top = 7, group 2 adds 3 files, group 5 would start at 8 and ends the
    // loop, and 7 - 3 gives group 4. The early break relies on the set being in ascending order.
    for (const int group : expanded_groups_) {
        const int group_top = group + files_above;
        if (group_top > top) break;
        const int files = model_->rowCount(model_->group_index(group));
        if (top <= group_top + files) return std::min(group, groups - 1);
        files_above += files;
    }
    // The clamp keeps the result a loaded row even if the bar's value does not match the rows at
    // this moment.
    return std::clamp(top - files_above, 0, groups - 1);
}

QList<QPersistentModelIndex> DuplicateFinderResultsTree::take_context_menu_selection() {
    return std::exchange(context_menu_selection_, {});
}

void DuplicateFinderResultsTree::mousePressEvent(QMouseEvent* event) {
    // The returns inside leave only the lambda, so the base handler still gets the press after an
    // early exit. The selection must be read before that handler runs.
    shell::run_guarded([&] {
        if (event->button() != Qt::RightButton) return;
        // The default press would narrow a multi-selection to the row under the pointer.
        context_menu_selection_.clear();
        const QModelIndex under = indexAt(event->position().toPoint());
        // A press outside the selection leaves the list empty, and the menu then works on the row
        // under the pointer.
        if (!under.isValid() || !selectionModel()->isSelected(under)) return;
        for (const QModelIndex& index : selectionModel()->selectedRows()) {
            // Persistent indexes, because the model may change before the menu takes them; after a
            // reset they turn invalid and can be told apart.
            if (is_file_item(index)) context_menu_selection_.append(QPersistentModelIndex(index));
        }
    });
    QTreeView::mousePressEvent(event);
}

bool is_file_item(const QModelIndex& index) {
    return DuplicateGroupsModel::is_file(index) && index.data(TREE_ITEM_FILE_ID_ROLE).isValid() &&
           !index.data(TREE_ITEM_PATH_ROLE).toString().isEmpty();
}

// Works for group and file rows alike. 0 stands for no id, and action_target rejects it.
std::int64_t item_group_id(const QModelIndex& index) {
    return index.isValid() ? index.data(TREE_ITEM_GROUP_ID_ROLE).toLongLong() : 0;
}

// Group rows do not answer the file id role, so they give 0 as an invalid index does.
std::int64_t item_file_id(const QModelIndex& index) {
    return index.isValid() ? index.data(TREE_ITEM_FILE_ID_ROLE).toLongLong() : 0;
}

} // namespace quillmere::duplicate_finder::ui
