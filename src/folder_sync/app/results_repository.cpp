/*
 * Loads one run from the store by SQL and shapes it for the window. The public loaders go through
 * connect(), which refuses a missing store, and then hand the open database to the free functions
 * above them, which prepare and step the statements. Those functions take the connection as a
 * parameter so that load_preview() can run several of them inside one transaction. A missing run
 * or an unknown category ends in a FolderSyncRepositoryError, not in an empty result.
 */
#include "folder_sync/app/results_repository.h"

#include "base/sqlite.h"

namespace quillmere::folder_sync {
namespace {

// Ties a stored category to the label and kind that its rows carry; the database holds only the
// category.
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

// The reference points into the static table, so it stays valid after the call. The name must
// match exactly, including case.
const CategoryRow& category_row(const QString& category) {
    for (const CategoryRow& row : CATEGORIES) {
        if (category == QLatin1String(row.category)) return row;
    }
    throw FolderSyncRepositoryError(QStringLiteral("Unsupported Folder Sync preview category: ") + category);
}

// Calls add(path bytes, item id, link) for each row of the category in path order.
template <typename Add>
void read_rows(base::Database& db, std::int64_t run_id, const CategoryRow& meta, std::int64_t limit,
               std::int64_t offset, Add&& add) {
    auto stmt = db.prepare(
        "SELECT path, item_id, web_view_link FROM folder_sync_preview_entry WHERE run_id = ? AND category = ? "
        "ORDER BY path LIMIT ? OFFSET ?");
    // The values follow the order of the four placeholders: run, category, limit, offset.
    stmt.bind_all(run_id, meta.category, limit, offset);
    while (stmt.step()) {
        // Local previews hold neither cloud field; most rows skip both reads.
        const QString item_id = stmt.is_null(1) ? QString() : stmt.column_qstring(1);
        const QString link = stmt.is_null(2) ? QString() : stmt.column_qstring(2);
        // An empty link is treated like a null one, so callers see either a link with text or
        // none.
        add(stmt.column_text(0), item_id, link.isEmpty() ? std::nullopt : std::optional<QString>(link));
    }
}

// Label and kind are given once to the pack instead of to each row, and the paths go in as the
// bytes the store returned.
PackedPreviewRows read_packed_rows(base::Database& db, std::int64_t run_id, const char* category) {
    const CategoryRow& meta = category_row(QLatin1String(category));
    PackedPreviewRows rows(QString::fromLatin1(meta.label), QString::fromLatin1(meta.kind));
    // A negative limit is SQLite's "no limit".
    read_rows(db, run_id, meta, -1, 0, [&rows](const std::string& path, const QString& item_id,
                                               const std::optional<QString>& link) { rows.append(path, item_id, link); });
    // Growth leaves spare capacity in the block of paths and in the offsets; with very many rows
    // that is worth giving back before the pack is kept.
    rows.shrink_to_fit();
    return rows;
}

[[noreturn]] void run_not_found(std::int64_t run_id, bool preview = false) {
    throw FolderSyncRepositoryError((preview ? QStringLiteral("Folder Sync preview run not found: ")
                                             : QStringLiteral("Folder Sync run not found: ")) +
                                    QString::number(run_id));
}

// The run_kind condition means that the id of a sync run is reported as a preview not found, even
// though the row exists.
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

// Unlike read_counts() this accepts a run of either kind. A null token reads as empty, so two
// identities without a token are told apart by their other fields.
FolderSyncRunIdentity read_identity(base::Database& db, std::int64_t run_id) {
    auto stmt = db.prepare("SELECT started_at, source_path, target_path, run_token FROM folder_sync_run WHERE id = ?");
    stmt.bind(1, run_id);
    if (!stmt.step()) run_not_found(run_id);
    return {.run_id = run_id,
            .started_at = stmt.column_qstring(0),
            .source_reference = stmt.column_qstring(1),
            .target_reference = stmt.column_qstring(2),
            .token = stmt.column_optional_qstring(3).value_or(QString())};
}

} // namespace

// The preview flag changes only the wording of the error for a missing store. The caller owns the
// returned connection, which closes when it goes out of scope.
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
    // Looked up before connecting, so an unknown category is reported as such even when the store
    // is missing.
    const CategoryRow& meta = category_row(category);
    auto db = connect(true);
    QList<PreviewFileRow> rows;
    const QString label = QString::fromLatin1(meta.label);
    const QString kind = QString::fromLatin1(meta.kind);
    // Limit and offset go to SQLite unchanged: limit 50 with offset 100 gives the 101st to the
    // 150th path, and an offset past the end gives an empty list.
    read_rows(db, run_id_, meta, limit, offset,
              [&](const std::string& path, const QString& item_id, const std::optional<QString>& link) {
                  rows.append(PreviewFileRow{.label = label, .path = std::filesystem::path(path), .kind = kind,
                                             .item_id = item_id, .web_view_link = link});
              });
    return rows;
}

FolderSyncRunFormSnapshot FolderSyncRepository::load_form_snapshot() const {
    auto db = connect();
    auto stmt = db.prepare(
        "SELECT source_path, target_path, default_excludes, exclude_patterns_text, exclude_files_text, "
        "delete_extra_target_files FROM folder_sync_run WHERE id = ?");
    stmt.bind(1, run_id_);
    if (!stmt.step()) run_not_found(run_id_);
    // The two exclude texts may be null in the store and then come back empty; the flags are
    // stored as integers, where anything but 0 means yes.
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
    // Opened before the first read: without it a new preview stored between two of these queries
    // could pair the counts of one run with the rows of another.
    base::Transaction snapshot(db);
    FolderSyncStoredPreview preview;
    // Read first because it also proves that the run is a preview; read_identity() doesn't check
    // the kind.
    preview.counts = read_counts(db, run_id_);
    preview.identity = read_identity(db, run_id_);
    preview.new_rows = read_packed_rows(db, run_id_, CATEGORY_SOURCE_ONLY);
    preview.changed_rows = read_packed_rows(db, run_id_, CATEGORY_CHANGED);
    preview.target_only_rows = read_packed_rows(db, run_id_, CATEGORY_TARGET_ONLY);
    preview.unchanged_rows = read_packed_rows(db, run_id_, CATEGORY_UNCHANGED);
    snapshot.commit();
    return preview;
}

PreviewFileRow FolderSyncStoredPreview::will_sync_row(std::int64_t index) const {
    // With 3 new and 2 changed rows, index 2 is the last new row, index 3 is changed row 0 and
    // index 4 is changed row 1.
    return index < new_rows.size() ? new_rows.row(index) : changed_rows.row(index - new_rows.size());
}

} // namespace quillmere::folder_sync
