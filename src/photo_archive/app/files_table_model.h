#pragma once

// The Files tab's rows as a Qt model over a run's row set: the rows one filter shows, in one order, handed
// to the view 100 at a time as the person scrolls (fetchMore). Applying a filter or an order walks row
// numbers worked out beforehand, so it costs little whatever the run's size. GUI thread only.

#include "photo_archive/app/files_table_rows.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <memory>
#include <vector>

namespace quillmere::photo_archive {

class PhotoArchivePreviewModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int kPageSize = 100;
    static constexpr int kAssetIdRole = Qt::UserRole;

    explicit PhotoArchivePreviewModel(QObject* parent = nullptr);
    ~PhotoArchivePreviewModel() override;

    // A run's rows: capture time newest first, "All files", the first page.
    void set_rows(std::shared_ptr<const PreviewRowSet> rows);
    // No rows and no run, until the next set_rows.
    void clear();
    bool has_run() const { return rows_ != nullptr; }
    // The run has rows, shown or not.
    bool has_any_rows() const { return rows_ && !rows_->rows().empty(); }

    // Both start again at the first page; nothing happens without a run.
    void set_filter(const QString& filter_name);
    void set_order(const PreviewSortOrder& order);
    const QString& filter_name() const { return filter_name_; }
    const PreviewSortOrder& order() const { return order_; }

    // The rows the filter shows, loaded or not.
    std::size_t shown_count() const { return shown_.size(); }
    const PhotoArchivePreviewRow& shown_row(std::size_t index) const { return rows_->rows()[shown_[index]]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    void show_first_page();

    std::shared_ptr<const PreviewRowSet> rows_;
    std::vector<std::uint32_t> shown_;
    int loaded_ = 0;
    QString filter_name_ = kAllFilesFilter;
    PreviewSortOrder order_;
};

} // namespace quillmere::photo_archive
