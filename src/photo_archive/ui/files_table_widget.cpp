#include "photo_archive/ui/files_table_widget.h"

#include "shell/core/slot_guard.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

namespace quillmere::photo_archive {
namespace {

constexpr int kSizeColumn = 1;
constexpr int kKindColumn = 2;
const Qt::Alignment kLeftCentred = Qt::AlignLeft | Qt::AlignVCenter;

} // namespace

PhotoArchivePreviewHeader::PhotoArchivePreviewHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

std::optional<QStyleOptionHeader::SortIndicator> PhotoArchivePreviewHeader::sort_marker(int section,
                                                                                       int indicator_section,
                                                                                       Qt::SortOrder order) {
    if (section != kFileNameColumn && section != kCapturedColumn) return std::nullopt;
    if (section != indicator_section) return QStyleOptionHeader::SortUp;
    return order == Qt::AscendingOrder ? QStyleOptionHeader::SortUp : QStyleOptionHeader::SortDown;
}

void PhotoArchivePreviewHeader::paintSection(QPainter* painter, const QRect& rect, int logical_index) const {
    if (!rect.isValid()) return;
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    option.section = logical_index;
    option.text = model() ? model()->headerData(logical_index, orientation(), Qt::DisplayRole).toString() : QString();
    option.textAlignment = kLeftCentred;
    option.sortIndicator = sort_marker(logical_index, sortIndicatorSection(), sortIndicatorOrder())
                               .value_or(QStyleOptionHeader::None);
    const int visual = visualIndex(logical_index);
    option.position = count() == 1            ? QStyleOptionHeader::OnlyOneSection
                      : visual == 0           ? QStyleOptionHeader::Beginning
                      : visual == count() - 1 ? QStyleOptionHeader::End
                                              : QStyleOptionHeader::Middle;
    painter->save();
    style()->drawControl(QStyle::CE_Header, &option, painter, this);
    painter->restore();

    if (logical_index != kKindColumn) return;
    // A funnel outline: the Kind header opens the filter menu.
    const qreal left = rect.right() - 19;
    const qreal top = rect.center().y() - 5;
    QPainterPath funnel;
    funnel.moveTo(left, top);
    funnel.lineTo(left + 12, top);
    funnel.lineTo(left + 8, top + 5);
    funnel.lineTo(left + 8, top + 10);
    funnel.lineTo(left + 4, top + 8);
    funnel.lineTo(left + 4, top + 5);
    funnel.closeSubpath();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(QColor(QStringLiteral("#52657f")), 1.2));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(funnel);
    painter->restore();
}

PhotoArchivePreviewTable::PhotoArchivePreviewTable(QWidget* parent) : QTreeWidget(parent) {
    auto* header = new PhotoArchivePreviewHeader(this);
    setHeader(header);
    setObjectName(QStringLiteral("previewTable"));
    setColumnCount(4);
    setHeaderLabels({QStringLiteral("File Name"), QStringLiteral("Size"), QStringLiteral("Kind"),
                     QStringLiteral("Captured")});
    for (int column = 0; column < 4; ++column) headerItem()->setTextAlignment(column, kLeftCentred);
    setAlternatingRowColors(true);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    header->setStretchLastSection(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(kCapturedColumn, Qt::DescendingOrder);
    header->setMinimumSectionSize(96);
    const int widths[] = {360, 96, 145, 140};
    for (int column = 0; column < 4; ++column) {
        header->setSectionResizeMode(column, column == kCapturedColumn ? QHeaderView::Fixed : QHeaderView::Interactive);
        setColumnWidth(column, widths[column]);
    }

    setEnabled(false);
    setMinimumHeight(322);
    setToolTip(QStringLiteral("Double-click an item to open it in Apple Photos"));

    connect(header, &QHeaderView::sectionClicked, this,
            shell::guarded_slot([this](int column) { handle_header_click(column); }));
    connect(header, &QHeaderView::sectionResized, this, shell::guarded_slot([this](int column, int, int) {
                if (column != kCapturedColumn && !filling_) fill_file_name_column();
            }));
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            shell::guarded_slot([this](QTreeWidgetItem* item, int) { open_item(item); }));
}

PhotoArchivePreviewTable::~PhotoArchivePreviewTable() = default;

void PhotoArchivePreviewTable::load_run(const std::filesystem::path& database_path, std::int64_t run_id) {
    show_rows(load_preview_rows(database_path, run_id));
}

void PhotoArchivePreviewTable::show_rows(std::vector<PhotoArchivePreviewRow> rows) {
    all_rows_ = std::move(rows);
    sort_order_ = PreviewSortOrder{};
    if (!loader_) {
        loader_ = std::make_unique<shell::ScrollPagedLoader<PhotoArchivePreviewRow>>(
            shell::ScrollPagedLoaderConfig<PhotoArchivePreviewRow>{
                .scrollbar = verticalScrollBar(),
                .page_size = kPageSize,
                .lookahead_pages = 1,
                .load_page =
                    [this](std::int64_t offset, std::int64_t limit) {
                        const auto size = static_cast<std::int64_t>(shown_rows_.size());
                        const auto begin = std::clamp<std::int64_t>(offset, 0, size);
                        const auto end = std::clamp<std::int64_t>(offset + limit, begin, size);
                        return std::vector<PhotoArchivePreviewRow>(shown_rows_.begin() + begin,
                                                                   shown_rows_.begin() + end);
                    },
                .append_page = [this](const std::vector<PhotoArchivePreviewRow>& page) { append_page(page); },
                .clear_view = [this] { clear(); },
                .current_index_provider = [this] { return first_visible_row(); },
                .set_updates_enabled = [this](bool enabled) { setUpdatesEnabled(enabled); },
            });
    }
    set_filter(kAllFilesFilter);
}

void PhotoArchivePreviewTable::set_filter(const QString& name) {
    if (!loader_) return;
    filter_name_ = name;
    shown_rows_ = filtered_preview_rows(all_rows_, name);
    sort_and_reload();
    // A run whose files were all left out still gets a usable, empty table.
    setEnabled(!all_rows_.empty());
}

void PhotoArchivePreviewTable::clear_rows() {
    all_rows_.clear();
    shown_rows_.clear();
    if (loader_) {
        loader_->reset(0);
    } else {
        clear();
    }
    setEnabled(false);
}

void PhotoArchivePreviewTable::handle_header_click(int column) {
    if (column == kKindColumn) show_kind_menu();
    if (!loader_) {
        // The header turns its own indicator on a click; the order has not changed.
        update_sort_indicator();
        return;
    }
    sort_order_ = sort_order_after_click(sort_order_, column);
    sort_and_reload();
}

void PhotoArchivePreviewTable::show_kind_menu() {
    if (kind_menu_) kind_menu_->deleteLater();
    kind_menu_ = new QMenu(this);
    for (const auto& name : kPreviewFilterNames) {
        QAction* action = kind_menu_->addAction(name);
        action->setCheckable(true);
        action->setChecked(name == filter_name_);
        connect(action, &QAction::triggered, this, shell::guarded_slot([this, name](bool) { set_filter(name); }));
    }
    QWidget* header_view = header()->viewport();
    kind_menu_->popup(header_view->mapToGlobal(QPoint(header()->sectionViewportPosition(kKindColumn),
                                                      header_view->height())));
}

void PhotoArchivePreviewTable::open_item(QTreeWidgetItem* item) {
    if (!item) return;
    const QString asset_id = item->data(kFileNameColumn, Qt::UserRole).toString();
    if (!asset_id.isEmpty()) Q_EMIT open_requested(asset_id);
}

void PhotoArchivePreviewTable::append_page(const std::vector<PhotoArchivePreviewRow>& rows) {
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (const auto& row : rows) {
        auto* item = new QTreeWidgetItem(QStringList{row.filename, row.size_text, row.kind_text, row.captured_text});
        item->setData(kFileNameColumn, Qt::UserRole, row.asset_id);
        item->setToolTip(kFileNameColumn, QStringLiteral("Double-click to open this source item in Apple Photos"));
        item->setTextAlignment(kCapturedColumn, kLeftCentred);
        items.push_back(item);
    }
    addTopLevelItems(items);
}

void PhotoArchivePreviewTable::sort_and_reload() {
    sort_preview_rows(shown_rows_, sort_order_);
    loader_->reset(static_cast<std::int64_t>(shown_rows_.size()));
    update_sort_indicator();
}

void PhotoArchivePreviewTable::update_sort_indicator() {
    header()->setSortIndicator(sort_order_.column,
                               sort_indicator_ascending(sort_order_) ? Qt::AscendingOrder : Qt::DescendingOrder);
}

std::int64_t PhotoArchivePreviewTable::first_visible_row() const {
    // The first row in view, or the current row when the keyboard moved it further down.
    const int visible = indexAt(QPoint(0, 0)).row();
    const int current = currentIndex().row();
    return std::max({visible, current, 0});
}

void PhotoArchivePreviewTable::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    fill_file_name_column();
}

void PhotoArchivePreviewTable::fill_file_name_column() {
    filling_ = true;
    const int available =
        viewport()->width() - columnWidth(kSizeColumn) - columnWidth(kKindColumn) - columnWidth(kCapturedColumn);
    const int target = std::max(header()->minimumSectionSize(), available);
    // Widened to use the free space, never narrowed below what the person chose.
    if (columnWidth(kFileNameColumn) < target) setColumnWidth(kFileNameColumn, target);
    filling_ = false;
}

} // namespace quillmere::photo_archive
