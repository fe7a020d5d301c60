/*
 * Turns a run's resources into display rows and works out which filters show each row and in what
 * order. preview_rows builds the texts, preview_filter_masks gives each row one bit per filter,
 * and preview_row_order sorts row numbers and leaves the rows where they are. PreviewRowSet does
 * the last two once, when it is built, so shown() only walks a finished order and tests a bit.
 * Masks and orders refer to rows by position, so they hold only while the rows keep their places.
 */
#include "photo_archive/app/files_table_rows.h"

#include "base/number_format.h"
#include "photo_archive/app/overview_texts.h"
#include "photo_archive/engine/run_store.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace quillmere::photo_archive {
namespace {

// Named because the filters compare kind_text with them: these texts decide which rows a filter
// shows as well as what the person reads.
const QString kRawCompanion = QStringLiteral("RAW companion");
const QString kPhoto = QStringLiteral("Photo");
const QString kVideo = QStringLiteral("Video");
const QString kVideoEdit = QStringLiteral("Current video edit");

QString kind_text(const PhotoResource& r) {
    // The first match wins, so the order matters: an edited Live Photo video is named as such
    // before the general video edit is tried.
    if (r.is_current_edit) {
        if (r.is_live_photo_companion) return QStringLiteral("Current Live Photo video edit");
        if (r.is_live_photo_image) return QStringLiteral("Current Live Photo image edit");
        if (r.media_type == MediaType::video) return kVideoEdit;
        return QStringLiteral("Current photo edit");
    }
    if (r.is_live_photo_companion) return QStringLiteral("Live Photo video");
    if (r.is_raw) return kRawCompanion;
    if (r.photo_kit_resource_type == 2) return kVideo;
    // An unedited Live Photo image also ends here as "Photo"; the filters recognize it by
    // is_live_photo_component.
    return kPhoto;
}

QString captured_text(const std::optional<base::UtcTime>& created) {
    if (!created) return QStringLiteral("Not available");
    // Local time with the year first and fixed widths, so sorting the text sorts by time. Captures
    // within the same minute give equal texts and count as ties.
    return base::to_qdatetime(*created).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// A Live Photo's video has a kind text of its own and is not a video row.
bool is_video_row(const PhotoArchivePreviewRow& row) { return row.kind_text == kVideo || row.kind_text == kVideoEdit; }

// Names compare by code point after case folding, like the rest of the system's name orders.
std::u32string name_key(const QString& name) { return name.toCaseFolded().toStdU32String(); }

// Moves only the positions. The keys stay in row order and are looked up by position, so keys
// needs one entry for each row.
template <class Key>
void stable_sort_by(std::vector<std::uint32_t>& positions, const std::vector<Key>& keys, bool descending) {
    // Descending swaps the two sides and does not reverse the result, so rows with equal keys keep
    // their earlier order in both directions.
    std::stable_sort(positions.begin(), positions.end(), [&](std::uint32_t a, std::uint32_t b) {
        return descending ? keys[b] < keys[a] : keys[a] < keys[b];
    });
}

} // namespace

std::vector<PhotoArchivePreviewRow> preview_rows(const std::vector<PhotoResource>& candidates) {
    // Filled in a pass of its own because an edit may be listed before its source. The flag in the
    // key keeps a Live Photo's image and video apart, since both carry the same asset id.
    std::map<std::pair<QString, bool>, QString> source_names;
    for (const auto& r : candidates) {
        if (!r.is_current_edit) source_names[{r.asset_id, r.is_live_photo_companion}] = r.filename;
    }
    std::vector<PhotoArchivePreviewRow> rows;
    rows.reserve(candidates.size());
    for (const auto& r : candidates) {
        PhotoArchivePreviewRow row{.filename = r.filename,
                                   .captured_text = captured_text(r.created_at),
                                   .kind_text = kind_text(r),
                                   .asset_id = r.asset_id,
                                   .is_current_edit = r.is_current_edit,
                                   .is_live_photo_component = r.is_live_photo_image || r.is_live_photo_companion,
                                   .is_selected = r.is_selected};
        if (r.is_current_edit) {
            const auto source = source_names.find({r.asset_id, r.is_live_photo_companion});
            // An edit FullRender.jpg of IMG_0001.HEIC is shown as "FullRender.jpg
            // (IMG_0001.HEIC)". With equal names, or no source among the candidates, the name
            // stays as it is.
            if (source != source_names.end() && source->second != r.filename) {
                row.filename = r.filename + QStringLiteral(" (") + source->second + QLatin1Char(')');
            }
        }
        // An unknown size leaves the text empty, which differs from a known size of 0.
        if (r.expected_bytes) row.size_text = base::format_bytes(*r.expected_bytes);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<PhotoArchivePreviewRow> load_preview_rows(const std::filesystem::path& database_path, std::int64_t run_id) {
    return preview_rows(PhotoArchiveRunStore(database_path).preview_candidates_for_run(run_id));
}

std::optional<int> preview_filter_index(const QString& filter_name) {
    for (std::size_t i = 0; i < kPreviewFilterNames.size(); ++i) {
        // The index found is also the filter's bit number in the masks.
        if (kPreviewFilterNames[i] == filter_name) return static_cast<int>(i);
    }
    return std::nullopt;
}

std::vector<std::uint8_t> preview_filter_masks(const std::vector<PhotoArchivePreviewRow>& rows) {
    // Filters judge whole items, not single rows: one Live Photo row marks every selected row with
    // that asset id.
    std::set<QString> live_items, raw_items, photo_items;
    for (const auto& row : rows) {
        // Unselected rows do not count, so a RAW file whose photo is not selected makes no pair.
        if (!row.is_selected) continue;
        if (row.is_live_photo_component || row.kind_text.contains(QLatin1String("Live Photo"))) {
            live_items.insert(row.asset_id);
        }
        if (row.kind_text == kRawCompanion) raw_items.insert(row.asset_id);
        if (row.kind_text == kPhoto) photo_items.insert(row.asset_id);
    }
    std::set<QString> pair_items;
    // Needs both inputs sorted, which std::set provides.
    std::set_intersection(raw_items.begin(), raw_items.end(), photo_items.begin(), photo_items.end(),
                          std::inserter(pair_items, pair_items.end()));

    // Bits in the order of kPreviewFilterNames.
    std::vector<std::uint8_t> masks;
    masks.reserve(rows.size());
    for (const auto& row : rows) {
        if (!row.is_selected) {
            // Matches no filter, not even the first. The entry is still added because masks are
            // looked up by row position.
            masks.push_back(0);
            continue;
        }
        const bool live = live_items.count(row.asset_id) > 0;
        const bool pair = pair_items.count(row.asset_id) > 0;
        const bool video = is_video_row(row);
        // Bit 0 is set for each selected row. A plain photo gets 1 + 2 = 3, a plain video 1 + 4 =
        // 5, a Live Photo row 1 + 8 = 9, and both rows of a RAW pair 1 + 16 = 17. An item that is
        // both live and a pair gets 25 and appears under both filters.
        std::uint8_t mask = 1;
        if (!video && !live && !pair) mask |= 1 << 1;
        if (video && !live) mask |= 1 << 2;
        if (live) mask |= 1 << 3;
        if (pair) mask |= 1 << 4;
        masks.push_back(mask);
    }
    return masks;
}

std::vector<PhotoArchivePreviewRow> filtered_preview_rows(const std::vector<PhotoArchivePreviewRow>& rows,
                                                          const QString& filter_name) {
    std::vector<PhotoArchivePreviewRow> out;
    const std::optional<int> filter = preview_filter_index(filter_name);
    // An unknown filter name shows nothing rather than everything.
    if (!filter) return out;
    const std::vector<std::uint8_t> masks = preview_filter_masks(rows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (masks[i] & (1 << *filter)) out.push_back(rows[i]);
    }
    return out;
}

PreviewSortOrder sort_order_after_click(PreviewSortOrder order, int column) {
    // A click on the current column turns it round; coming from another column starts at that
    // column's default, names ascending or newest first. Clicks on other columns change nothing.
    if (column == kFileNameColumn) {
        order.filename_ascending = order.column == kFileNameColumn ? !order.filename_ascending : true;
        order.column = kFileNameColumn;
    } else if (column == kCapturedColumn) {
        order.captured_descending = order.column == kCapturedColumn ? !order.captured_descending : true;
        order.column = kCapturedColumn;
    }
    return order;
}

bool sort_indicator_ascending(const PreviewSortOrder& order) {
    // Captured stores its direction as descending, so it is negated here.
    return order.column == kFileNameColumn ? order.filename_ascending : !order.captured_descending;
}

std::vector<std::uint32_t> preview_row_order(const std::vector<PhotoArchivePreviewRow>& rows,
                                             const PreviewSortOrder& order) {
    std::vector<std::uint32_t> positions(rows.size());
    std::iota(positions.begin(), positions.end(), std::uint32_t{0});
    if (order.column == kFileNameColumn) {
        std::vector<std::pair<std::u32string, std::u32string>> keys;
        keys.reserve(rows.size());
        // The asset id settles equal names, so their order does not depend on how the rows
        // arrived.
        for (const auto& row : rows) keys.emplace_back(name_key(row.filename), row.asset_id.toStdU32String());
        stable_sort_by(positions, keys, false);
        // The whole order turns round, ties included.
        if (!order.filename_ascending) std::reverse(positions.begin(), positions.end());
        return positions;
    }
    std::vector<std::tuple<std::u32string, bool, std::u32string>> first;
    first.reserve(rows.size());
    for (const auto& row : rows) first.emplace_back(row.asset_id.toStdU32String(), row.is_current_edit, name_key(row.filename));
    // The less important keys are sorted first and the stable sort below keeps their order within
    // equal capture times: by asset id, then source before edit (false sorts before true), then
    // name.
    stable_sort_by(positions, first, false);
    // Plain text order, so "Not available" sorts after every date.
    std::vector<std::u32string> captured;
    captured.reserve(rows.size());
    for (const auto& row : rows) captured.push_back(row.captured_text.toStdU32String());
    // Because that text sorts last, newest first puts undated rows at the top.
    stable_sort_by(positions, captured, order.captured_descending);
    return positions;
}

void sort_preview_rows(std::vector<PhotoArchivePreviewRow>& rows, const PreviewSortOrder& order) {
    std::vector<PhotoArchivePreviewRow> sorted;
    sorted.reserve(rows.size());
    // The order is complete before the loop starts, so moving rows out cannot disturb the
    // comparisons, and each position occurs once, so no row is moved twice.
    for (const auto position : preview_row_order(rows, order)) sorted.push_back(std::move(rows[position]));
    rows = std::move(sorted);
}

// The later initializers read the member rows_, since the parameter has been moved from. Members
// are initialized in the order the class declares them, so rows_ has to be declared before the
// rest.
PreviewRowSet::PreviewRowSet(std::vector<PhotoArchivePreviewRow> rows)
    : rows_(std::move(rows)),
      masks_(preview_filter_masks(rows_)),
      by_name_(preview_row_order(rows_, {.column = kFileNameColumn, .filename_ascending = true})),
      by_captured_newest_(preview_row_order(rows_, {.column = kCapturedColumn, .captured_descending = true})),
      by_captured_oldest_(preview_row_order(rows_, {.column = kCapturedColumn, .captured_descending = false})) {}

std::vector<std::uint32_t> PreviewRowSet::shown(const QString& filter_name, const PreviewSortOrder& order) const {
    std::vector<std::uint32_t> out;
    const std::optional<int> filter = preview_filter_index(filter_name);
    if (!filter) return out;
    const std::uint8_t bit = static_cast<std::uint8_t>(1 << *filter);
    const auto keep = [&](std::uint32_t position) {
        if (masks_[position] & bit) out.push_back(position);
    };
    if (order.column == kFileNameColumn) {
        if (order.filename_ascending) {
            std::for_each(by_name_.begin(), by_name_.end(), keep);
        } else {
            // Descending names are the exact reverse of ascending ones, so one list serves both.
            // Captured needs two lists because its ties keep the same order either way.
            std::for_each(by_name_.rbegin(), by_name_.rend(), keep);
        }
    } else {
        const auto& positions = order.captured_descending ? by_captured_newest_ : by_captured_oldest_;
        std::for_each(positions.begin(), positions.end(), keep);
    }
    return out;
}

} // namespace quillmere::photo_archive
