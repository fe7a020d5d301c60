#pragma once

// The Files tab of the Photos Archive window: every file the preview selected, sortable by file name or
// capture time, filtered by kind through a menu on the Kind header, handed to the view 100 rows at a time as
// the person scrolls. A view over PhotoArchivePreviewModel: nothing here reads the store or walks the run.
//
// How the window uses it: show_review() with the row set read off the GUI thread once a preview completed or
// a saved run was restored (it resets the sort to capture time, newest first, and the filter to "All
// files"); clear_rows() when a preview starts or is discarded; set_filter() with an Overview card's title
// before selecting the Files tab. A double-click on a row emits open_requested(asset_id); the window opens
// the item on a worker and shows the text open_preview_asset() returns in its error popup.

#include "photo_archive/app/files_table_model.h"
#include "photo_archive/app/files_table_rows.h"

#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QStyleOptionHeader>
#include <QTreeView>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace quillmere::photo_archive {

class PhotoArchivePreviewHeader : public QHeaderView {
    Q_OBJECT

public:
    explicit PhotoArchivePreviewHeader(QWidget* parent = nullptr);

    // File Name and Captured always show a marker, the sorted one its direction and the other one up; the
    // other columns none.
    static std::optional<QStyleOptionHeader::SortIndicator> sort_marker(int section, int indicator_section,
                                                                        Qt::SortOrder order);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical_index) const override;
};

class PhotoArchivePreviewTable : public QTreeView {
    Q_OBJECT

public:
    static constexpr int kPageSize = PhotoArchivePreviewModel::kPageSize;

    explicit PhotoArchivePreviewTable(QWidget* parent = nullptr);
    ~PhotoArchivePreviewTable() override;

    // All of the run's rows, excluded ones too.
    void show_review(std::shared_ptr<const PreviewRowSet> rows);
    // Shows the rows of one kind (kPreviewFilterNames); nothing happens before the first load.
    void set_filter(const QString& name);
    // No rows, disabled, until the next load.
    void clear_rows();

    PhotoArchivePreviewModel* preview_model() const { return model_; }
    const QString& filter_name() const { return model_->filter_name(); }
    const PreviewSortOrder& sort_order() const { return model_->order(); }
    // The filtered, sorted rows, loaded into the view or not; a copy, for checks.
    std::vector<PhotoArchivePreviewRow> shown_rows() const;
    // The Kind menu opened last, kept until the next one opens.
    QMenu* kind_menu() const { return kind_menu_; }

Q_SIGNALS:
    void open_requested(const QString& asset_id);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void handle_header_click(int column);
    void show_kind_menu();
    void open_row(const QModelIndex& index);
    void update_sort_indicator();
    void fill_file_name_column();

    PhotoArchivePreviewModel* model_;
    QPointer<QMenu> kind_menu_;
    bool filling_ = false;
};

} // namespace quillmere::photo_archive
