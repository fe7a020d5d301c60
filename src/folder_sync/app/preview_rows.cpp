/*
 * Packs preview rows into one run of path bytes with an end offset for each row, and builds full
 * rows only on request. Label and kind are held once for the whole list.
 */
#include "folder_sync/app/preview_rows.h"

namespace quillmere::folder_sync {

void PackedPreviewRows::append(std::string_view path, const QString& item_id,
                               const std::optional<QString>& web_view_link) {
    paths_.append(path);
    ends_.push_back(paths_.size());
    const bool cloud = !item_id.isEmpty() || web_view_link.has_value();
    // The first cloud row adds blank entries for the rows before it, so an index means the same
    // row in cloud_ and ends_. A purely local list leaves cloud_ empty.
    if (cloud && cloud_.empty()) cloud_.resize(ends_.size() - 1);
    if (cloud || !cloud_.empty()) cloud_.push_back({item_id, web_view_link});
}

void PackedPreviewRows::append(const PreviewFileRow& row) {
    append(row.path.native(), row.item_id, row.web_view_link);
}

void PackedPreviewRows::shrink_to_fit() {
    paths_.shrink_to_fit();
    ends_.shrink_to_fit();
    cloud_.shrink_to_fit();
}

std::string_view PackedPreviewRows::path_bytes(std::int64_t index) const {
    const auto at = static_cast<std::size_t>(index);
    // Paths "a" and "bc" give ends 1 and 3, so row 1 is 2 bytes from offset 1.
    const std::uint64_t begin = at == 0 ? 0 : ends_[at - 1];
    return std::string_view(paths_).substr(begin, ends_[at] - begin);
}

PreviewFileRow PackedPreviewRows::row(std::int64_t index) const {
    PreviewFileRow row{.label = label_, .path = std::filesystem::path(std::string(path_bytes(index))), .kind = kind_};
    if (!cloud_.empty()) {
        const CloudFields& fields = cloud_[static_cast<std::size_t>(index)];
        row.item_id = fields.item_id;
        row.web_view_link = fields.web_view_link;
    }
    return row;
}

std::vector<PreviewFileRow> PackedPreviewRows::rows() const {
    std::vector<PreviewFileRow> all;
    all.reserve(ends_.size());
    for (std::int64_t i = 0; i < size(); ++i) all.push_back(row(i));
    return all;
}

} // namespace quillmere::folder_sync
