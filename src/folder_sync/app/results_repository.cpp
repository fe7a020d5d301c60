#include "folder_sync/ui/results_repository.h"

#include "base/paths.h"
#include "base/sqlite.h"

namespace quillmere::folder_sync {
namespace {

struct CategoryRow {
    const char* category;
    const char* label;
    const char* kind;
};

constexpr CategoryRow CATEGORIES[] = {
    {CATEGORY_SOURCE_ONLY, "New file", "new"},
    {CATEGORY_CHANGED, "Changed file", "changed"},
    {CATEGORY_TARGET_ONLY, "Target-only file", "extra"},
    {CATEGORY_UNCHANGED, "Unchanged file", "unchanged"},
};

const CategoryRow& category_row(const QString& category) {
    for (const CategoryRow& row : CATEGORIES) {
        if (category == QLatin1String(row.category)) return row;
    }
    throw FolderSyncRepositoryError(QStringLiteral("Unsupported Folder Sync preview category: ") + category);
}

QList<PreviewFileRow> read_rows(base::Database& db, std::int64_t run_id, const QString& category,
                                std::int64_t limit, std::int64_t offset) {
    const CategoryRow& meta = category_row(category);
    auto stmt = db.prepare(
        "SELECT path, item_id, web_view_link FROM folder_sync_preview_entry WHERE run_id = ? AND category = ? "
        "ORDER BY path LIMIT ? OFFSET ?");
    stmt.bind_all(run_id, meta.category, limit, offset);
    QList<PreviewFileRow> rows;
    while (stmt.step()) {
        const QString link = stmt.column_optional_qstring(2).value_or(QString());
        rows.append(PreviewFileRow{.label = QString::fromLatin1(meta.label),
                                   .path = base::to_path(stmt.column_qstring(0)),
                                   .kind = QString::fromLatin1(meta.kind),
                                   .item_id = stmt.column_optional_qstring(1).value_or(QString()),
                                   .web_view_link = link.isEmpty() ? std::nullopt : std::optional<QString>(link)});
    }
    return rows;
}

[[noreturn]] void run_not_found(std::int64_t run_id, bool preview = false) {
    throw FolderSyncRepositoryError((preview ? QStringLiteral("Folder Sync preview run not found: ")
                                             : QStringLiteral("Folder Sync run not found: ")) +
                                    QString::number(run_id));
}

FolderSyncPreviewCounts read_counts(base::Database& db, std::int64_t run_id) {
    auto stmt = db.prepare(
        "SELECT total_source_files, total_target_files, source_only_count, changed_count, target_only_count, "
        "unchanged_count FROM folder_sync_run WHERE id = ? AND run_kind = 'preview'");
    stmt.bind(1, run_id);
    if (!stmt.step()) run_not_found(run_id, true);
    return {.total_source_files = stmt.column_int64(0),
            .total_target_files = stmt.column_int64(1),
            .source_only_count = stmt.column_int64(2),
            .changed_count = stmt.column_int64(3),
            .target_only_count = stmt.column_int64(4),
            .unchanged_count = stmt.column_int64(5)};
}

FolderSyncRunIdentity read_identity(base::Database& db, std::int64_t run_id) {
    auto stmt = db.prepare("SELECT started_at, source_path, target_path FROM folder_sync_run WHERE id = ?");
    stmt.bind(1, run_id);
    if (!stmt.step()) run_not_found(run_id);
    return {.run_id = run_id,
            .started_at = stmt.column_qstring(0),
            .source_reference = stmt.column_qstring(1),
            .target_reference = stmt.column_qstring(2)};
}

} // namespace

base::Database FolderSyncRepository::connect(bool preview) const {
    // A store that is not there holds no run; opening it must not create an empty one.
    std::error_code ignored;
    if (!std::filesystem::exists(db_path_, ignored)) run_not_found(run_id_, preview);
    return base::Database::open(db_path_, {.busy_timeout_ms = 30000, .create = false});
}

FolderSyncPreviewCounts FolderSyncRepository::load_preview_counts() const {
    auto db = connect(true);
    return read_counts(db, run_id_);
}

QList<PreviewFileRow> FolderSyncRepository::load_preview_rows(const QString& category, std::int64_t limit,
                                                              std::int64_t offset) const {
    category_row(category);
    auto db = connect(true);
    return read_rows(db, run_id_, category, limit, offset);
}

FolderSyncRunFormSnapshot FolderSyncRepository::load_form_snapshot() const {
    auto db = connect();
    auto stmt = db.prepare(
        "SELECT source_path, target_path, default_excludes, exclude_patterns_text, exclude_files_text, "
        "delete_extra_target_files FROM folder_sync_run WHERE id = ?");
    stmt.bind(1, run_id_);
    if (!stmt.step()) run_not_found(run_id_);
    return {.source_reference = stmt.column_qstring(0),
            .target_reference = stmt.column_qstring(1),
            .default_excludes = stmt.column_int64(2) != 0,
            .exclude_patterns_text = stmt.column_optional_qstring(3).value_or(QString()),
            .exclude_files_text = stmt.column_optional_qstring(4).value_or(QString()),
            .delete_extra_target_files = stmt.column_int64(5) != 0};
}

FolderSyncRunIdentity FolderSyncRepository::load_identity() const {
    auto db = connect();
    return read_identity(db, run_id_);
}

FolderSyncStoredPreview FolderSyncRepository::load_preview() const {
    auto db = connect(true);
    base::Transaction snapshot(db);
    FolderSyncStoredPreview preview;
    preview.counts = read_counts(db, run_id_);
    preview.identity = read_identity(db, run_id_);
    // A negative limit is SQLite's "no limit": the window always wants every row.
    preview.new_rows = read_rows(db, run_id_, QLatin1String(CATEGORY_SOURCE_ONLY), -1, 0);
    preview.changed_rows = read_rows(db, run_id_, QLatin1String(CATEGORY_CHANGED), -1, 0);
    preview.target_only_rows = read_rows(db, run_id_, QLatin1String(CATEGORY_TARGET_ONLY), -1, 0);
    preview.unchanged_rows = read_rows(db, run_id_, QLatin1String(CATEGORY_UNCHANGED), -1, 0);
    snapshot.commit();
    return preview;
}

} // namespace quillmere::folder_sync
