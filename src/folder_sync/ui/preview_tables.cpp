/*
 * Presents one stored preview as row sources that look rows up by offset when asked, so a sync
 * that moves on needs new sources with new positions, not edited lists. The synced position is
 * used twice: where the rows to sync begin and how many rows Unchanged appends, so a row leaves
 * one table as it enters the other. Each source shares ownership of the preview, which keeps its
 * rows alive while a table still reads them.
 */
#include "folder_sync/ui/preview_tables.h"

#include <algorithm>

namespace quillmere::folder_sync {
namespace {

using Preview = std::shared_ptr<const FolderSyncStoredPreview>;

// The rows to sync from `from` on.
class WillSyncRows final : public shell::PreviewRowSource {
public:
    WillSyncRows(Preview preview, std::int64_t from) : preview_(std::move(preview)), from_(from) {}
    std::int64_t size() const override { return preview_->will_sync_count() - from_; }
    PreviewFileRow row(std::int64_t index) const override { return preview_->will_sync_row(from_ + index); }

private:
    Preview preview_;
    std::int64_t from_;
};

class TargetOnlyRows final : public shell::PreviewRowSource {
public:
    TargetOnlyRows(Preview preview, std::int64_t from) : preview_(std::move(preview)), from_(from) {}
    std::int64_t size() const override { return preview_->target_only_rows.size() - from_; }
    PreviewFileRow row(std::int64_t index) const override { return preview_->target_only_rows.row(from_ + index); }

private:
    Preview preview_;
    std::int64_t from_;
};

// The unchanged rows, then the first `synced` rows to sync as synced rows.
class UnchangedRows final : public shell::PreviewRowSource {
public:
    UnchangedRows(Preview preview, std::int64_t synced) : preview_(std::move(preview)), synced_(synced) {}
    std::int64_t size() const override { return preview_->unchanged_rows.size() + synced_; }
    PreviewFileRow row(std::int64_t index) const override {
        // With 10 unchanged rows and 3 synced ones the size is 13, and index 11 gives the row to
        // sync at 1, relabelled.
        const std::int64_t unchanged = preview_->unchanged_rows.size();
        if (index < unchanged) return preview_->unchanged_rows.row(index);
        return synced_preview_row(preview_->will_sync_row(index - unchanged));
    }

private:
    Preview preview_;
    std::int64_t synced_;
};

} // namespace

PreviewFileRow synced_preview_row(const PreviewFileRow& row) {
    static const QString label = QStringLiteral("Unchanged file");
    static const QString kind = QStringLiteral("unchanged");
    return PreviewFileRow{.label = label, .path = row.path, .kind = kind};
}

PreviewTableSources preview_table_sources(const Preview& preview, const PreviewTablePositions& positions) {
    if (!preview) return {};
    // A position past the end would make a size negative: with 5 rows to sync, 7 becomes 5 and the
    // table is empty.
    const std::int64_t synced = std::clamp<std::int64_t>(positions.synced, 0, preview->will_sync_count());
    const std::int64_t removed =
        std::clamp<std::int64_t>(positions.target_only_removed, 0, preview->target_only_rows.size());
    return {.will_sync = std::make_shared<WillSyncRows>(preview, synced),
            .target_only = std::make_shared<TargetOnlyRows>(preview, removed),
            .unchanged = std::make_shared<UnchangedRows>(preview, synced)};
}

} // namespace quillmere::folder_sync
