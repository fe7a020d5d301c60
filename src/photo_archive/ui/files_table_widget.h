#pragma once

// The Files tab of the Photos Archive window: every file the preview selected, sortable by file name or
// capture time, filtered by kind through a menu on the Kind header, filled 100 rows at a time as the person
// scrolls.
//
// How the window uses it: load_run() once a preview completed or a saved run was restored (it resets the
// sort to capture time, newest first, and the filter to "All files"); clear_rows() when a preview starts or
// is discarded; set_filter() with an Overview card's title before selecting the Files tab. A double-click on
// a row emits open_requested(asset_id); the window passes it to open_preview_asset() and shows the text it
// returns in its error popup.

#include "photo_archive/app/files_table_rows.h"

#include "shell/ui/scroll_paged_loader.h"

#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QStyleOptionHeader>
#include <QTreeWidget>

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

class PhotoArchivePreviewTable : public QTreeWidget {
    Q_OBJECT

public:
    static constexpr int kPageSize = 100;

    explicit PhotoArchivePreviewTable(QWidget* parent = nullptr);
    ~PhotoArchivePreviewTable() override;

    // The rows of the run's preview; throws what the run store throws, and the table is then unchanged.
    void load_run(const std::filesystem::path& database_path, std::int64_t run_id);
    // The same with rows at hand (all of the run's rows, excluded ones too).
    void show_rows(std::vector<PhotoArchivePreviewRow> rows);
    // Shows the rows of one kind (kPreviewFilterNames); nothing happens before the first load.
    void set_filter(const QString& name);
    // No rows, disabled, until the next load.
    void clear_rows();

    const QString& filter_name() const { return filter_name_; }
    const PreviewSortOrder& sort_order() const { return sort_order_; }
    // The filtered, sorted rows; the table holds the pages of them loaded so far.
    const std::vector<PhotoArchivePreviewRow>& shown_rows() const { return shown_rows_; }
    // The Kind menu opened last, kept until the next one opens.
    QMenu* kind_menu() const { return kind_menu_; }

Q_SIGNALS:
    void open_requested(const QString& asset_id);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void handle_header_click(int column);
    void show_kind_menu();
    void open_item(QTreeWidgetItem* item);
    void append_page(const std::vector<PhotoArchivePreviewRow>& rows);
    void sort_and_reload();
    void update_sort_indicator();
    void fill_file_name_column();
    std::int64_t first_visible_row() const;

    std::vector<PhotoArchivePreviewRow> all_rows_;
    std::vector<PhotoArchivePreviewRow> shown_rows_;
    QString filter_name_ = kAllFilesFilter;
    PreviewSortOrder sort_order_;
    std::unique_ptr<shell::ScrollPagedLoader<PhotoArchivePreviewRow>> loader_;
    QPointer<QMenu> kind_menu_;
    bool filling_ = false;
};

} // namespace quillmere::photo_archive
