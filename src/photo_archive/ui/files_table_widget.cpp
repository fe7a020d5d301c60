/*
 * Paints the column headers and runs the sortable, filterable file table over a
 * PhotoArchivePreviewModel that the table creates as its child. Header clicks, the Kind menu and
 * filter calls change the model, and the header's arrow is then set again from the model's order,
 * so the model decides what is shown. Rows come in through show_review() and leave through
 * clear_rows(), which also switch the table on and off. The file name column takes up free width
 * when the view or another resizable column changes, and filling_ keeps that step from setting
 * itself off again.
 */
#include "photo_archive/ui/files_table_widget.h"

#include "shell/core/slot_guard.h"
#include "shell/ui/palette.h"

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

// With Captured sorted descending, Captured gives SortDown, File Name gives SortUp as its resting
// marker, and Size gives nullopt, which paintSection() turns into no arrow. Size and Kind return
// nullopt even when the indicator sits on them.
std::optional<QStyleOptionHeader::SortIndicator> PhotoArchivePreviewHeader::sort_marker(int section,
                                                                                       int indicator_section,
                                                                                       Qt::SortOrder order) {
    if (section != kFileNameColumn && section != kCapturedColumn) return std::nullopt;
    if (section != indicator_section) return QStyleOptionHeader::SortUp;
    return order == Qt::AscendingOrder ? QStyleOptionHeader::SortUp : QStyleOptionHeader::SortDown;
}

// Draws the whole section from its own style option instead of calling the base class, which would
// put an arrow only on the section holding the sort indicator, while two columns need one here.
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
    // The position goes by the visual index, so the outer edges stay right if sections are moved.
    // With four columns, visual 0 is Beginning, 1 and 2 are Middle and 3 is End. A lone column is
    // tested first because it would also match visual 0.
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
    // The funnel is 12 wide and 10 high. It begins 19 pixels left of the section's right edge, so
    // it ends 7 before it, and it reaches from 5 above the centre line to 5 below.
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
    painter->setPen(QPen(QColor(shell::palette::SLATE), 1.2));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(funnel);
    painter->restore();
}

PhotoArchivePreviewTable::PhotoArchivePreviewTable(QWidget* parent)
    : QTreeView(parent), model_(new PhotoArchivePreviewModel(this)) {
    auto* header = new PhotoArchivePreviewHeader(this);
    // The custom header has to be in place before the widths are set, because setColumnWidth()
    // acts on whichever header is installed at that moment.
    setHeader(header);
    setModel(model_);
    setObjectName(QStringLiteral("previewTable"));
    setAlternatingRowColors(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // The view measures one row and uses that height for the rest, which keeps long lists quick to
    // lay out. This holds only while all rows are equally high.
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    header->setStretchLastSection(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(kCapturedColumn, Qt::DescendingOrder);
    header->setMinimumSectionSize(96);
    // Listed by column index. Size starts at 96, which is also the minimum section size, so it can
    // be widened but not dragged narrower than it begins.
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
    // Dragging Size or Kind changes the free space, and dragging File Name can leave a gap, so the
    // fit is redone at once. The connection is made after the starting widths are set, so those do
    // not trigger it.
    connect(header, &QHeaderView::sectionResized, this, shell::guarded_slot([this](int column, int, int) {
                if (column != kCapturedColumn && !filling_) fill_file_name_column();
            }));
    connect(this, &QTreeView::doubleClicked, this,
            shell::guarded_slot([this](const QModelIndex& index) { open_row(index); }));
}

PhotoArchivePreviewTable::~PhotoArchivePreviewTable() = default;

void PhotoArchivePreviewTable::show_review(std::shared_ptr<const PreviewRowSet> rows) {
    model_->set_rows(std::move(rows));
    update_sort_indicator();
    // A run whose files were all left out still gets a usable, empty table.
    setEnabled(model_->has_any_rows());
}

void PhotoArchivePreviewTable::set_filter(const QString& name) {
    if (!model_->has_run()) return;
    model_->set_filter(name);
    update_sort_indicator();
}

void PhotoArchivePreviewTable::clear_rows() {
    model_->clear();
    setEnabled(false);
}

std::vector<PhotoArchivePreviewRow> PhotoArchivePreviewTable::shown_rows() const {
    std::vector<PhotoArchivePreviewRow> rows;
    rows.reserve(model_->shown_count());
    for (std::size_t i = 0; i < model_->shown_count(); ++i) rows.push_back(model_->shown_row(i));
    return rows;
}

// popup() does not wait for a choice, so a click on Kind opens the menu and then goes on to
// sort_order_after_click() like a click on any other column.
void PhotoArchivePreviewTable::handle_header_click(int column) {
    if (column == kKindColumn) show_kind_menu();
    if (model_->has_run()) model_->set_order(sort_order_after_click(model_->order(), column));
    // The header turns its own indicator on a click; it shows the order as it is.
    update_sort_indicator();
}

void PhotoArchivePreviewTable::show_kind_menu() {
    // deleteLater() leaves the old menu alive until control is back in the event loop, in case it
    // is still handling the event that led here.
    if (kind_menu_) kind_menu_->deleteLater();
    kind_menu_ = new QMenu(this);
    for (const auto& name : kPreviewFilterNames) {
        QAction* action = kind_menu_->addAction(name);
        action->setCheckable(true);
        action->setChecked(name == filter_name());
        connect(action, &QAction::triggered, this, shell::guarded_slot([this, name](bool) { set_filter(name); }));
    }
    QWidget* header_view = header()->viewport();
    // The menu hangs from the lower left corner of the Kind section: its x is the section's place
    // in the viewport, its y the header's full height.
    kind_menu_->popup(header_view->mapToGlobal(QPoint(header()->sectionViewportPosition(kKindColumn),
                                                      header_view->height())));
}

// The id is read from the file name column of the clicked row, so a double-click on any column
// opens the same item. A row without an id emits nothing.
void PhotoArchivePreviewTable::open_row(const QModelIndex& index) {
    if (!index.isValid()) return;
    const QString asset_id =
        model_->index(index.row(), kFileNameColumn).data(PhotoArchivePreviewModel::kAssetIdRole).toString();
    if (!asset_id.isEmpty()) Q_EMIT open_requested(asset_id);
}

// The view's own sorting is not switched on, so this only moves the arrow and does not sort the
// rows a second time.
void PhotoArchivePreviewTable::update_sort_indicator() {
    const PreviewSortOrder& order = model_->order();
    header()->setSortIndicator(order.column, sort_indicator_ascending(order) ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void PhotoArchivePreviewTable::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    fill_file_name_column();
}

// If the other three columns take 381 together, a viewport of 900 leaves 519 and a file name
// column of 360 grows to 519. At 700 only 319 is left, so 360 stays.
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
