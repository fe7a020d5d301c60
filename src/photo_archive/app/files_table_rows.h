#pragma once

// The rows of the Files tab: one per file of the run's preview, with the texts the table shows, the kind
// filters of the Kind menu and the two sort orders; and a run's rows with every order and filter worked out
// once, so that a click on a header or a filter costs no more than a pass over row numbers. No widgets.

#include "photo_archive/engine/model.h"

#include <QString>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace quillmere::photo_archive {

struct PhotoArchivePreviewRow {
    QString filename;
    QString captured_text;
    QString kind_text;
    QString asset_id;
    bool is_current_edit = false;
    bool is_live_photo_component = false;
    bool is_selected = true;
    QString size_text = QStringLiteral("—");
    bool operator==(const PhotoArchivePreviewRow&) const = default;
};

inline const QString kAllFilesFilter = QStringLiteral("All files");
// In the Kind menu's order; the last four are also the titles of the Overview cards.
inline const std::array<QString, 5> kPreviewFilterNames = {kAllFilesFilter, QStringLiteral("Photos"),
                                                           QStringLiteral("Videos"), QStringLiteral("Live Photos"),
                                                           QStringLiteral("RAW pairs")};

// Every candidate, excluded ones too, in the given order. An edit names its original in brackets.
std::vector<PhotoArchivePreviewRow> preview_rows(const std::vector<PhotoResource>& candidates);
// The rows of the run's preview candidates, in the run store's order; throws what the store throws.
std::vector<PhotoArchivePreviewRow> load_preview_rows(const std::filesystem::path& database_path, std::int64_t run_id);

// The selected rows a filter shows; an unknown name shows none.
std::vector<PhotoArchivePreviewRow> filtered_preview_rows(const std::vector<PhotoArchivePreviewRow>& rows,
                                                          const QString& filter_name);

inline constexpr int kFileNameColumn = 0;
inline constexpr int kCapturedColumn = 3;

struct PreviewSortOrder {
    int column = kCapturedColumn;
    bool filename_ascending = true;
    bool captured_descending = true;
    bool operator==(const PreviewSortOrder&) const = default;
};

// A click on a header section: the same sort column flips its direction, another one starts at file names
// ascending or capture times descending. Other columns keep the order.
PreviewSortOrder sort_order_after_click(PreviewSortOrder order, int column);
// Whether the table's indicator points ascending.
bool sort_indicator_ascending(const PreviewSortOrder& order);
// Stable: rows that compare equal keep their order.
void sort_preview_rows(std::vector<PhotoArchivePreviewRow>& rows, const PreviewSortOrder& order);
// The positions of the rows in that order.
std::vector<std::uint32_t> preview_row_order(const std::vector<PhotoArchivePreviewRow>& rows,
                                             const PreviewSortOrder& order);

// The position of a filter in kPreviewFilterNames; none for an unknown name.
std::optional<int> preview_filter_index(const QString& filter_name);
// For each row, bit i set when filter i of kPreviewFilterNames shows it.
std::vector<std::uint8_t> preview_filter_masks(const std::vector<PhotoArchivePreviewRow>& rows);

// All rows of a run (excluded ones too) with their filter masks and sort orders. Built once, off the GUI
// thread, and shared read-only from then on.
class PreviewRowSet {
public:
    explicit PreviewRowSet(std::vector<PhotoArchivePreviewRow> rows);

    const std::vector<PhotoArchivePreviewRow>& rows() const { return rows_; }
    // The positions of the rows a filter shows, in the given order; none for an unknown filter.
    std::vector<std::uint32_t> shown(const QString& filter_name, const PreviewSortOrder& order) const;

private:
    std::vector<PhotoArchivePreviewRow> rows_;
    std::vector<std::uint8_t> masks_;
    std::vector<std::uint32_t> by_name_;              // file names ascending
    std::vector<std::uint32_t> by_captured_newest_;   // capture times descending
    std::vector<std::uint32_t> by_captured_oldest_;   // capture times ascending
};

} // namespace quillmere::photo_archive
