/*
 * Turns one stored preview into plain text: a heading, its settings and counts, then a line per
 * item. The run row is read first and checked against the identity the caller holds, and the item
 * rows follow in the same transaction, so both belong to one state of the store. A missing store,
 * table or run, or a run that no longer matches, gives no report rather than a partial one.
 */
#include "folder_sync/app/report_archive.h"

#include "base/paths.h"
#include "base/sqlite.h"
#include "folder_sync/engine/run/run_store.h"

#include <QStringList>

namespace quillmere::folder_sync {

std::optional<QString> render_folder_sync_report(const std::filesystem::path& database_path,
                                                 const FolderSyncRunIdentity& run) {
    std::error_code ignored;
    // A check that fails also yields false, so a store that can't be examined counts as absent.
    if (!std::filesystem::exists(database_path, ignored)) return std::nullopt;
    auto db = base::Database::open(database_path, {.busy_timeout_ms = 30000, .create = false});
    if (!db.table_exists("folder_sync_run") || !db.table_exists("folder_sync_preview_entry")) return std::nullopt;
    base::Transaction snapshot(db);

    auto head = db.prepare(
        "SELECT started_at, source_path, target_path, delete_extra_target_files, total_source_files, "
        "total_target_files, source_only_count, changed_count, target_only_count, unchanged_count, run_kind, status, "
        "run_token FROM folder_sync_run WHERE id = ?");
    head.bind(1, run.run_id);
    if (!head.step()) return std::nullopt;
    // The id is copied from the request and so matches by construction; the start time, both paths
    // and the token are what can differ. A null token becomes an empty one, as in read_identity(),
    // so a run stored without a token still equals its own identity.
    const FolderSyncRunIdentity stored{.run_id = run.run_id,
                                       .started_at = head.column_qstring(0),
                                       .source_reference = head.column_qstring(1),
                                       .target_reference = head.column_qstring(2),
                                       .token = head.column_optional_qstring(12).value_or(QString())};
    // Another run under the same id, or the same preview no longer complete: its rows are not the ones shown.
    if (stored != run || head.column_qstring(10) != QLatin1String("preview") ||
        head.column_qstring(11) != stored_text(FolderSyncRunStatus::completed)) {
        return std::nullopt;
    }

    QStringList lines{
        QStringLiteral("Quillmere Folder Sync Archive Report"),
        QStringLiteral("Source: ") + base::display_line(stored.source_reference),
        QStringLiteral("Target: ") + base::display_line(stored.target_reference),
        QStringLiteral("Mirror target extras: ") + (head.column_int64(3) != 0 ? QStringLiteral("yes") : QStringLiteral("no")),
        QStringLiteral("Source files: ") + QString::number(head.column_int64(4)),
        QStringLiteral("Target files: ") + QString::number(head.column_int64(5)),
        QStringLiteral("New files: ") + QString::number(head.column_int64(6)),
        QStringLiteral("Changed files: ") + QString::number(head.column_int64(7)),
        QStringLiteral("Target-only files: ") + QString::number(head.column_int64(8)),
        QStringLiteral("Unchanged files: ") + QString::number(head.column_int64(9)),
        QString(),
        QStringLiteral("Items:"),
    };
    // Categories sort by their stored text: changed, source_only, target_only, unchanged, which
    // isn't the order of the counts above.
    auto items = db.prepare(
        "SELECT category, path FROM folder_sync_preview_entry WHERE run_id = ? ORDER BY category, path");
    items.bind(1, run.run_id);
    while (items.step()) lines.append(items.column_qstring(0) + QStringLiteral(": ") + base::display_line(items.column_qstring(1)));
    // Nothing was written; the commit ends the read once the last row is in memory.
    snapshot.commit();
    // Names shown as one line each, bytes that are not UTF-8 as such.
    return QString(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

} // namespace quillmere::folder_sync
