/*
 * Renders one run of the database as plain text: a block of settings and counts, then one line for
 * each stored row. The database file, its tables, the token and the run row are checked in that
 * order before a line is built, and a check that fails gives no report instead of an error text.
 */
#include "file_reviewer/app/report_download.h"

#include "base/paths.h"
#include "base/sqlite.h"
#include "file_reviewer/engine/run_store.h"

#include <QStringList>

#include <system_error>

namespace quillmere::file_reviewer {

namespace fs = std::filesystem;

std::optional<QString> render_file_reviewer_report(const fs::path& database_path, std::int64_t run_id,
                                                   const QString& run_token) {
    std::error_code ec;
    // A lookup that fails counts as a missing database, since this overload returns false on an
    // error.
    if (!fs::exists(database_path, ec)) return std::nullopt;
    base::Database db = base::Database::open(database_path, {.create = false});
    // The queries below name both tables, and preparing one against a missing table would fail.
    if (!db.table_exists("file_reviewer_run") || !db.table_exists("file_reviewer_file")) return std::nullopt;
    // An empty token skips this check and lets the id alone pick the run.
    if (!run_token.isEmpty() && !stored_run_is(db, {.id = run_id, .token = run_token})) return std::nullopt;

    auto run = db.prepare(
        "SELECT root_path, min_size_bytes, status, scanned_file_count, scanned_bytes, reviewable_file_count, "
        "issue_count FROM file_reviewer_run WHERE id = ?");
    run.bind(1, run_id);
    if (!run.step()) return std::nullopt;
    // Numbers are written without grouping here, 12040 and not "12,040" as in the window's status
    // line.
    QStringList lines{
        QStringLiteral("Quillmere File Reviewer Archive Report"),
        QStringLiteral("Root: ") + base::display_line(run.text_of("root_path")),
        QStringLiteral("Minimum file size: ") + QString::number(run.int64_of("min_size_bytes")) + QStringLiteral(" bytes"),
        QStringLiteral("Status: ") + run.text_of("status"),
        QStringLiteral("Files scanned: ") + QString::number(run.int64_of("scanned_file_count")),
        QStringLiteral("Bytes scanned: ") + QString::number(run.int64_of("scanned_bytes")),
        QStringLiteral("Reviewable files: ") + QString::number(run.int64_of("reviewable_file_count")),
        QStringLiteral("Issues: ") + QString::number(run.int64_of("issue_count")),
        QString(),
        QStringLiteral("Items:"),
    };

    auto rows = db.prepare(
        "SELECT path, size_bytes, scan_status, action_status, action_note, issue_code, issue_detail "
        "FROM file_reviewer_file WHERE run_id = ? ORDER BY path ASC");
    rows.bind(1, run_id);
    while (rows.step()) {
        // An issue row opens with the fixed word, any other with its stored action status. An
        // issue at a/b.bin with size 0 and the detail "Access denied" starts "issue: a/b.bin (0
        // bytes)" and ends with that detail after a dash.
        const bool issue = rows.text_of("scan_status") == QLatin1String("issue");
        QString line = (issue ? QStringLiteral("issue") : rows.text_of("action_status")) + QStringLiteral(": ") +
                       base::display_line(rows.text_of("path")) + QStringLiteral(" (") + QString::number(rows.int64_of("size_bytes")) +
                       QStringLiteral(" bytes)");
        // The first column with text wins, so a line carries one remark at most: an action note
        // hides the issue detail, and the bare code shows only when the other two are empty.
        for (const char* column : {"action_note", "issue_detail", "issue_code"}) {
            const QString detail = rows.text_of(column);
            if (!detail.isEmpty()) {
                line += QStringLiteral(" \u2014 ") + base::display_line(detail);
                break;
            }
        }
        lines << line;
    }
    // Names shown as one line each, bytes that are not UTF-8 as such.
    return QString(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

} // namespace quillmere::file_reviewer
