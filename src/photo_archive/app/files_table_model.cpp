/*
 * Serves a run's rows to a Qt view page by page. A new run, a filter or an order each lead to
 * show_first_page, which asks the row set for the matching positions and resets the view to at
 * most the first 100; fetchMore then raises the loaded count as the view asks for more. Each entry
 * of shown_ is an index into rows_, and loaded_ never exceeds the length of shown_, so the three
 * have to change together. Rows being replaced are released last, after the view has been reset.
 */
#include "photo_archive/app/files_table_model.h"

#include <QThreadPool>

#include <algorithm>
#include <utility>

namespace quillmere::photo_archive {
namespace {

constexpr int kColumnCount = 4;
const Qt::Alignment kLeftCentred = Qt::AlignLeft | Qt::AlignVCenter;

// Freeing a large run's rows takes long enough to be felt; the last reference goes on a pool thread.
void release_rows(std::shared_ptr<const PreviewRowSet> rows) {
    // With another holder left, dropping this reference frees nothing, so it may simply end here.
    if (!rows || rows.use_count() > 1) return;
    // Moved and not copied, since a copy kept on this thread could turn out to be the last. With
    // no pool the rows are freed here when the parameter goes.
    if (QThreadPool* pool = QThreadPool::globalInstance()) pool->start([rows = std::move(rows)]() mutable { rows.reset(); });
}

} // namespace

PhotoArchivePreviewModel::PhotoArchivePreviewModel(QObject* parent) : QAbstractTableModel(parent) {}

PhotoArchivePreviewModel::~PhotoArchivePreviewModel() {
    release_rows(std::move(rows_));
}

void PhotoArchivePreviewModel::set_rows(std::shared_ptr<const PreviewRowSet> rows) {
    // The old rows are held until the view has been reset, because shown_ still has positions into
    // them. Filter and order are put back before show_first_page, which reads both.
    std::shared_ptr<const PreviewRowSet> old = std::exchange(rows_, std::move(rows));
    filter_name_ = kAllFilesFilter;
    order_ = PreviewSortOrder{};
    show_first_page();
    release_rows(std::move(old));
}

void PhotoArchivePreviewModel::clear() {
    std::shared_ptr<const PreviewRowSet> old = std::exchange(rows_, nullptr);
    filter_name_ = kAllFilesFilter;
    order_ = PreviewSortOrder{};
    show_first_page();
    release_rows(std::move(old));
}

void PhotoArchivePreviewModel::set_filter(const QString& filter_name) {
    // Without a run the name is not even remembered, so a filter chosen early does not carry over.
    if (!rows_) return;
    filter_name_ = filter_name;
    show_first_page();
}

void PhotoArchivePreviewModel::set_order(const PreviewSortOrder& order) {
    if (!rows_) return;
    order_ = order;
    show_first_page();
}

void PhotoArchivePreviewModel::show_first_page() {
    beginResetModel();
    shown_ = rows_ ? rows_->shown(filter_name_, order_) : std::vector<std::uint32_t>{};
    // With 250 matching rows 100 are loaded, with 30 all 30.
    loaded_ = static_cast<int>(std::min<std::size_t>(shown_.size(), kPageSize));
    endResetModel();
}

int PhotoArchivePreviewModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent has to give 0.
    return parent.isValid() ? 0 : loaded_;
}

int PhotoArchivePreviewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant PhotoArchivePreviewModel::data(const QModelIndex& index, int role) const {
    // Bounded by the loaded rows, not by all that match: the view has been told only of those.
    if (!index.isValid() || index.row() >= loaded_) return {};
    const PhotoArchivePreviewRow& row = shown_row(static_cast<std::size_t>(index.row()));
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case kFileNameColumn: return row.filename;
        case 1: return row.size_text;
        case 2: return row.kind_text;
        case kCapturedColumn: return row.captured_text;
        default: return {};
        }
    case Qt::ToolTipRole:
        if (index.column() == kFileNameColumn) return QStringLiteral("Double-click to open this source item in Apple Photos");
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == kCapturedColumn) return QVariant(kLeftCentred.toInt());
        return {};
    case kAssetIdRole:
        if (index.column() == kFileNameColumn) return row.asset_id;
        return {};
    default:
        return {};
    }
}

QVariant PhotoArchivePreviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
    static const QString titles[kColumnCount] = {QStringLiteral("File Name"), QStringLiteral("Size"),
                                                 QStringLiteral("Kind"), QStringLiteral("Captured")};
    if (role == Qt::DisplayRole) return titles[section];
    if (role == Qt::TextAlignmentRole) return QVariant(kLeftCentred.toInt());
    return {};
}

bool PhotoArchivePreviewModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && static_cast<std::size_t>(loaded_) < shown_.size();
}

void PhotoArchivePreviewModel::fetchMore(const QModelIndex& parent) {
    // Also keeps the insert below from being announced with an empty range.
    if (!canFetchMore(parent)) return;
    const int more = static_cast<int>(std::min<std::size_t>(shown_.size() - loaded_, kPageSize));
    // The last row is inclusive, hence the -1. With 250 matches and 100 loaded this announces rows
    // 100 to 199, the next call 200 to 249, and after that canFetchMore says no.
    beginInsertRows({}, loaded_, loaded_ + more - 1);
    loaded_ += more;
    endInsertRows();
}

} // namespace quillmere::photo_archive
