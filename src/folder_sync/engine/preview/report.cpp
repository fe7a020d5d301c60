/*
 * Turns a difference result into plain text in one place, render_sync_report, and hands that text
 * to a file or to the logger's stream, so both show the same lists. A target-only list that is not
 * given leaves its section out, while an empty one still prints its heading with a count of 0 and
 * "(none)".
 */
#include "folder_sync/engine/preview/report.h"

#include "folder_sync/engine/output/text_output.h"

#include <QStringList>

namespace quillmere::folder_sync {

QString format_path_list(const RelativePaths& paths) {
    if (paths.empty()) return QStringLiteral("(none)");
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(paths.size()));
    for (const auto& path : paths) lines.append(base::display_line(posix_qstring(path)));
    return lines.join(QLatin1Char('\n'));
}

QString render_sync_report(const DifferenceResult& diff, const std::optional<RelativePaths>& target_only) {
    // Each count is filled in before its list is appended, so a path that contains "%1" is not
    // taken for a placeholder. With a.txt missing and nothing changed, the text is "Missing files
    // (1):", "a.txt", a blank line, "Changed files (0):", "(none)".
    QString text = QStringLiteral("Missing files (%1):\n").arg(diff.missing.size()) + format_path_list(diff.missing) +
                   QStringLiteral("\n\nChanged files (%1):\n").arg(diff.changed.size()) +
                   format_path_list(diff.changed) + QLatin1Char('\n');
    if (target_only) {
        text += QStringLiteral("\nTarget-only files (%1):\n").arg(target_only->size()) + format_path_list(*target_only) +
                QLatin1Char('\n');
    }
    return text;
}

void write_sync_report(const DifferenceResult& diff, const std::filesystem::path& report_path,
                       const std::optional<RelativePaths>& target_only) {
    write_text_output(report_path, render_sync_report(diff, target_only));
}

void write_diff_report(const DifferenceResult& diff, const std::filesystem::path& report_path) {
    write_sync_report(diff, report_path);
}

void print_diff_summary(const DifferenceResult& diff, Logger& logger, const std::optional<RelativePaths>& target_only) {
    logger.log(QStringLiteral("Compared source files: %1").arg(diff.total_files));
    logger.log(QStringLiteral("Missing files: %1").arg(diff.missing.size()));
    logger.log(QStringLiteral("Changed files: %1").arg(diff.changed.size()));
    if (target_only) logger.log(QStringLiteral("Target-only files: %1").arg(target_only->size()));
    logger.write_stream(render_sync_report(diff, target_only));
}

} // namespace quillmere::folder_sync
