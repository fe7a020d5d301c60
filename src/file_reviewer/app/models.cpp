/*
 * Turns stored sizes, times, counts and outcomes into the text the window shows, and decides which
 * rows can still be reviewed. The row methods pass their fields to the free format functions, so a
 * size or time reads the same wherever it is shown.
 */
#include "file_reviewer/app/models.h"

#include "base/number_format.h"
#include "base/paths.h"
#include "file_reviewer/engine/service_common.h"

#include <QDateTime>

#include <cmath>

namespace quillmere::file_reviewer {

QString FileReviewerFileRow::display_name() const {
    return display_path ? base::display_path(*display_path) : base::display_path(path);
}

QString FileReviewerFileRow::size_text() const { return format_file_size(size); }

QString FileReviewerFileRow::age_label() const { return format_timestamp(age_timestamp); }

// Names the outcomes that take a file out of the lists. Any other, such as none or
// skipped_conflict, keeps the row, and so does a new outcome until it is added here.
bool FileReviewerFileRow::remains_reviewable() const {
    return action_status != FileOutcome::move_succeeded && action_status != FileOutcome::delete_succeeded &&
           action_status != FileOutcome::missing_at_action_time;
}

QString format_file_size(std::int64_t size_bytes) {
    return base::format_bytes(size_bytes, {.decimals = base::ScaledDecimals::one, .group_bytes = true});
}

QString format_timestamp(double value) {
    // Seconds become whole milliseconds, rounded down before 1970 too: -0.0005 gives -1, where a
    // plain cast would give 0.
    const auto msecs = static_cast<qint64>(std::floor(value * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString file_status_text(const FileReviewerRunSummary& summary) {
    return QStringLiteral("Scanned ") + base::group_digits(summary.scanned_file_count) +
           QStringLiteral(" files, reviewed ") + base::group_digits(summary.reviewable_file_count) +
           QStringLiteral(", issues ") + base::group_digits(summary.issue_count) + QLatin1Char('.');
}

QString action_status_text(FileOutcome action_status, const QString& action_note) {
    const QString note = action_note.trimmed();
    // Without an action the column stays empty, even when a note is stored.
    if (action_status == FileOutcome::none) return {};
    if (!note.isEmpty()) {
        static const QString failed_prefix = QStringLiteral("Action failed: ");
        // Shortens the stored prefix: "Action failed: disk full" becomes "Failed: disk full". A
        // failure note without that prefix is shown unchanged.
        if (is_failure(action_status) && note.startsWith(failed_prefix)) {
            return QStringLiteral("Failed: ") + note.mid(failed_prefix.size());
        }
        // The test keeps the word from being doubled: "name taken" becomes "Skipped: name taken",
        // but "skipped, name taken" stays as it is.
        if (action_status == FileOutcome::skipped_conflict &&
            !note.startsWith(QLatin1String("skipped"), Qt::CaseInsensitive)) {
            return QStringLiteral("Skipped: ") + note;
        }
        return note;
    }
    // Shown as the stored word reads: "Copy succeeded".
    QString words = stored_text(action_status);
    words.replace(QLatin1Char('_'), QLatin1Char(' '));
    return words.left(1).toUpper() + words.mid(1);
}

} // namespace quillmere::file_reviewer
