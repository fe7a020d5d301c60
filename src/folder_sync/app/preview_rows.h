#pragma once

// The rows of one category of a stored preview, packed for a window that shows a million of them: every
// path in one block of bytes with one end offset per row, one shared label and kind, and the cloud fields
// only for a preview whose rows carry them. A row is made when a table page asks for it. Filled once (on a
// worker), then only read, from any thread.

#include "shell/core/preview_file_row.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::folder_sync {

using shell::PreviewFileRow;

class PackedPreviewRows {
public:
    PackedPreviewRows() = default;
    PackedPreviewRows(QString label, QString kind) : label_(std::move(label)), kind_(std::move(kind)) {}

    // The path as the bytes it is on disk; an empty item id and no link for a local row.
    void append(std::string_view path, const QString& item_id = {}, const std::optional<QString>& web_view_link = {});
    void append(const PreviewFileRow& row);
    // Gives back what growing left over; call once filled.
    void shrink_to_fit();

    std::int64_t size() const { return static_cast<std::int64_t>(ends_.size()); }
    bool empty() const { return ends_.empty(); }
    // 0 <= index < size().
    PreviewFileRow row(std::int64_t index) const;
    std::string_view path_bytes(std::int64_t index) const;
    const QString& label() const { return label_; }
    const QString& kind() const { return kind_; }
    // Every row, made at once: for small previews and tests.
    std::vector<PreviewFileRow> rows() const;

    bool operator==(const PackedPreviewRows&) const = default;

private:
    struct CloudFields {
        QString item_id;
        std::optional<QString> web_view_link;
        bool operator==(const CloudFields&) const = default;
    };

    QString label_;
    QString kind_;
    std::string paths_;
    std::vector<std::uint64_t> ends_;
    std::vector<CloudFields> cloud_;  // empty, or one per row once any row has a cloud field
};

} // namespace quillmere::folder_sync
