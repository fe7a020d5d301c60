#include "duplicate_finder/ui/results_tree.h"

#include "duplicate_finder/ui/row_visuals.h"
#include "duplicate_finder/ui/window_texts.h"

#include "base/paths.h"
#include "shell/ui/app_icons.h"

#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>

namespace quillmere::duplicate_finder::ui {
namespace {

constexpr char KEEP_ICON[] = "check-circle";
constexpr char KEEP_ICON_COLOR[] = "#15803d";
constexpr char FILE_ICON[] = "file-text";
constexpr char FILE_ICON_COLOR[] = "#667085";
constexpr int ICON_SIZE = 15;

QIcon row_icon(const QString& name, const QString& color) {
    // Icons are drawn once per name and colour; thousands of rows share them.
    static QHash<QString, QIcon> cache;
    const QString key = name + QLatin1Char('|') + color;
    auto found = cache.find(key);
    if (found == cache.end()) found = cache.insert(key, QIcon(shell::lucide_pixmap(name, color, ICON_SIZE)));
    return *found;
}

RowToneStyle tone_of(const QTreeWidgetItem* item) {
    return file_row_tone(item->data(0, TREE_ITEM_IS_SELECTED_KEEP_ROLE).toBool(),
                         item->data(0, TREE_ITEM_LAST_ACTION_ROLE).toString());
}

void apply_font_and_icon(QTreeWidgetItem* item) {
    const RowToneStyle tone = tone_of(item);
    QFont font = item->font(0);
    font.setBold(tone.emphasis);
    item->setFont(0, font);
    const bool keep = tone.tone == RowTone::success;
    item->setData(0, TREE_ITEM_ICON_NAME_ROLE, QString::fromLatin1(keep ? KEEP_ICON : FILE_ICON));
    item->setData(0, TREE_ITEM_ICON_COLOR_ROLE, QString::fromLatin1(keep ? KEEP_ICON_COLOR : FILE_ICON_COLOR));
}

void set_file_data(QTreeWidgetItem* item, std::int64_t group_id, const std::optional<QString>& cleanup_state,
                   const DuplicateGroupRow& file) {
    item->setData(0, TREE_ITEM_PATH_ROLE, base::to_qstring(file.path));
    item->setData(0, TREE_ITEM_GROUP_ID_ROLE, QVariant::fromValue<qlonglong>(group_id));
    item->setData(0, TREE_ITEM_FILE_ID_ROLE, QVariant::fromValue<qlonglong>(file.file_id));
    item->setData(0, TREE_ITEM_IS_SELECTED_KEEP_ROLE, file.is_selected_keep);
    if (cleanup_state) item->setData(0, TREE_ITEM_GROUP_CLEANUP_STATE_ROLE, *cleanup_state);
    item->setData(0, TREE_ITEM_IS_SCAN_RECOMMENDED_ROLE, file.is_scan_recommended_keep);
    item->setData(0, TREE_ITEM_LAST_ACTION_ROLE, file.last_action ? QVariant(*file.last_action) : QVariant());
    item->setData(0, TREE_ITEM_PROVIDER_ROLE, file.provider);
    item->setData(0, TREE_ITEM_ITEM_ID_ROLE, file.item_id.value_or(QString()));
    item->setData(0, TREE_ITEM_WEB_LINK_ROLE, file.web_view_link.value_or(QString()));
    QString tooltip = file.display_name();
    if (file.action_note && !file.action_note->isEmpty()) tooltip += QStringLiteral("\n\n") + *file.action_note;
    item->setToolTip(0, tooltip);
    item->setText(1, file.size_text());
    item->setToolTip(1, file.size_text());
    item->setText(2, file.modified_text());
    item->setToolTip(2, file.modified_text());
    apply_font_and_icon(item);
}

// Column 0: the path in the item, or the path and its note in a widget.
void set_file_column0(QTreeWidget* tree, QTreeWidgetItem* item, const DuplicateGroupRow& file) {
    const QString hinted = wrap_hint_path_text(file.display_name());
    const std::optional<QString> secondary = file.secondary_text();
    if (!secondary) {
        if (tree->itemWidget(item, 0) != nullptr) tree->removeItemWidget(item, 0);
        item->setText(0, hinted);
        return;
    }
    item->setText(0, QString());
    auto* widget = qobject_cast<FileRowWidget*>(tree->itemWidget(item, 0));
    if (widget == nullptr) {
        widget = new FileRowWidget;
        tree->setItemWidget(item, 0, widget);
    }
    widget->set_content(hinted, *secondary, tone_of(item));
}

} // namespace

DuplicateFinderResultsTree::DuplicateFinderResultsTree(QWidget* parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("previewTable"));
    setColumnCount(3);
    setHeaderLabels({QStringLiteral("Duplicate Group / File Path"), QStringLiteral("Size"), QStringLiteral("Modified")});
    setMinimumHeight(460);
    setAlternatingRowColors(true);
    setUniformRowHeights(false);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setIndentation(18);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setIconSize(QSize(15, 15));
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
}

std::vector<std::int64_t> DuplicateFinderResultsTree::take_context_menu_selection() {
    return std::exchange(context_menu_selection_file_ids_, {});
}

void DuplicateFinderResultsTree::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // The default press would narrow a multi-selection to the row under the pointer.
        context_menu_selection_file_ids_.clear();
        QTreeWidgetItem* under = itemAt(event->position().toPoint());
        if (under != nullptr && under->isSelected()) {
            for (QTreeWidgetItem* item : selectedItems()) {
                if (is_file_item(item)) context_menu_selection_file_ids_.push_back(item_file_id(item));
            }
        }
    }
    QTreeWidget::mousePressEvent(event);
}

QTreeWidgetItem* make_group_item(const DuplicateGroupSummary& group, const std::vector<DuplicateGroupRow>& files) {
    // Rows are filled before they join the tree: each change to a row in the tree is a model signal.
    auto* item = new QTreeWidgetItem;
    item->setFlags(Qt::ItemIsEnabled);
    item->setData(0, TREE_ITEM_GROUP_ID_ROLE, QVariant::fromValue<qlonglong>(group.group_id));
    item->setData(0, TREE_ITEM_GROUP_CLEANUP_STATE_ROLE, group.cleanup_state);
    item->setToolTip(0, group.detail_text());
    item->setToolTip(1, QString());
    QFont font = item->font(0);
    font.setBold(true);
    for (int column = 0; column < 3; ++column) {
        item->setFont(column, font);
        item->setForeground(column, QColor(QStringLiteral("#172554")));
    }
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    QList<QTreeWidgetItem*> children;
    for (const DuplicateGroupRow& file : files) {
        auto* child = new QTreeWidgetItem;
        child->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        set_file_data(child, group.group_id, group.cleanup_state, file);
        children.append(child);
    }
    item->addChildren(children);
    return item;
}

void attach_group_widgets(QTreeWidget* tree, QTreeWidgetItem* item, const DuplicateGroupSummary& group,
                          const std::vector<DuplicateGroupRow>& files) {
    set_group_row_widget(tree, item, group.detail_text(), group.selected_keep_text(), group.selected_keep_tone());
    for (int i = 0; i < item->childCount() && i < static_cast<int>(files.size()); ++i) {
        set_file_column0(tree, item->child(i), files[static_cast<std::size_t>(i)]);
        refresh_file_item_visual(tree, item->child(i));
    }
}

void set_group_row_widget(QTreeWidget* tree, QTreeWidgetItem* group_item, const QString& detail,
                          const QString& keep_text, const QString& keep_tone) {
    tree->setItemWidget(group_item, 0, new GroupRowWidget(detail, keep_text, keep_tone));
}

QString group_row_detail(QTreeWidget* tree, QTreeWidgetItem* group_item) {
    auto* widget = qobject_cast<GroupRowWidget*>(tree->itemWidget(group_item, 0));
    return widget != nullptr ? widget->detail_line()->text() : QString();
}

void update_file_item(QTreeWidget* tree, QTreeWidgetItem* item, const std::optional<QString>& cleanup_state,
                      const DuplicateGroupRow& file) {
    QFont font = item->font(0);
    font.setBold(false);
    item->setFont(0, font);
    item->setForeground(0, QColor(QStringLiteral("#101828")));
    set_file_data(item, item_group_id(item), cleanup_state, file);
    set_file_column0(tree, item, file);
    refresh_file_item_visual(tree, item);
}

void refresh_file_item_visual(QTreeWidget* tree, QTreeWidgetItem* item) {
    const bool selected = item->isSelected();
    QString name = item->data(0, TREE_ITEM_ICON_NAME_ROLE).toString();
    QString color = item->data(0, TREE_ITEM_ICON_COLOR_ROLE).toString();
    if (name.isEmpty()) name = QString::fromLatin1(FILE_ICON);
    if (color.isEmpty()) color = QString::fromLatin1(FILE_ICON_COLOR);
    item->setIcon(0, row_icon(name, selected ? QString::fromLatin1(SELECTED_ROW_TEXT) : color));
    const RowToneStyle tone = tone_of(item);
    item->setForeground(0, QColor(selected ? QString::fromLatin1(SELECTED_ROW_TEXT) : row_tone_item_color(tone.tone)));
    if (auto* widget = qobject_cast<FileRowWidget*>(tree->itemWidget(item, 0))) widget->apply_selection(selected);
}

bool is_file_item(const QTreeWidgetItem* item) {
    return item != nullptr && item->parent() != nullptr && item->data(0, TREE_ITEM_FILE_ID_ROLE).isValid() &&
           !item->data(0, TREE_ITEM_PATH_ROLE).toString().isEmpty();
}

std::int64_t item_group_id(const QTreeWidgetItem* item) {
    return item == nullptr ? 0 : item->data(0, TREE_ITEM_GROUP_ID_ROLE).toLongLong();
}

std::int64_t item_file_id(const QTreeWidgetItem* item) {
    return item == nullptr ? 0 : item->data(0, TREE_ITEM_FILE_ID_ROLE).toLongLong();
}

} // namespace quillmere::duplicate_finder::ui
