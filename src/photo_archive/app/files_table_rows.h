#pragma once

// The rows of the Files tab: one per file of the run's preview, with the texts the table shows, the kind
// filters of the Kind menu and the two sort orders. No widgets.

#include "photo_archive/engine/model.h"

#include <QString>

#include <array>
#include <cstdint>
#include <filesystem>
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

} // namespace quillmere::photo_archive
