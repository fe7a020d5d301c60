/*
 * Builds the texts shown for one file row, one duplicate group and one whole run from figures
 * already loaded. The functions keep no state and change nothing; they choose wording from the
 * fields they are given. For a group, cleanup_state decides most of the wording and whether its
 * bytes still count as reclaimable. For a run, the counts of cleaned groups decide between a scan
 * summary and a cleanup summary, and folders that could not be read are mentioned in both.
 */
#include "duplicate_finder/app/models.h"

#include "base/number_format.h"
#include "base/paths.h"

#include <QDateTime>
#include <QStringList>

#include <array>
#include <cmath>

namespace quillmere::duplicate_finder {
namespace {

QString files_word(std::int64_t count) { return count == 1 ? QStringLiteral("file") : QStringLiteral("files"); }

// The plural is made by adding "s", so the noun must be a Latin-1 word that forms it that way: 1
// and "folder" give "1 folder", 0 gives "0 folders".
QString count_text(std::int64_t count, const char* noun) {
    return QStringLiteral("%1 %2%3").arg(base::group_digits(count), QLatin1String(noun),
                                         count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

// An empty label is treated like an absent one, so the row falls back to its path and does not
// show a blank name.
QString DuplicateGroupRow::display_name() const {
    if (display_path && !display_path->isEmpty()) return base::display_path(*display_path);
    return base::display_path(path);
}

QString DuplicateGroupRow::modified_text() const {
    // modified_time is in seconds with a fraction. Rounding to milliseconds keeps binary fractions
    // from slipping below a whole second: 1.9996 becomes 2000 ms and shows as second 2.
    const auto msecs = static_cast<qint64>(std::llround(modified_time * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(msecs).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString DuplicateGroupRow::size_text() const { return format_file_size(size); }

// The outcome of a cleanup hides the keep marks, as it is the newer fact. Without one, the scan's
// proposal keeps its mark even after the user picked another file, and a file that is both
// proposed and selected shows only the proposal.
std::optional<QString> DuplicateGroupRow::secondary_text() const {
    if (last_action) {
        switch (*last_action) {
        case FileCleanupAction::retained_at_delete_time: return QStringLiteral("(Retained during cleanup)");
        case FileCleanupAction::delete_succeeded: return QStringLiteral("(Deleted during cleanup)");
        case FileCleanupAction::delete_failed: return QStringLiteral("(Delete failed)");
        case FileCleanupAction::cleanup_skipped: return QStringLiteral("(Cleanup skipped: selected keep is missing)");
        case FileCleanupAction::missing_at_delete_time: return QStringLiteral("(Missing at cleanup time)");
        }
    }
    if (is_selected_keep && !is_scan_recommended_keep) return QStringLiteral("(Selected keep by the user)");
    if (is_scan_recommended_keep) return QStringLiteral("(Original recommendation from scan)");
    return std::nullopt;
}

QString DuplicateGroupRow::file_name() const {
    const QString name = base::display_path(path.path().filename());
    // A path such as "/" has no last component, so the whole path stands in for the name.
    return name.isEmpty() ? base::display_path(path) : name;
}

QString DuplicateGroupRow::folder_text() const { return base::display_path(path.path().parent_path()); }

std::int64_t DuplicateGroupSummary::effective_reclaimable_bytes() const {
    // Zero for a group completed with failures as well, since its cleanup has also run.
    return cleanup_state == GroupCleanupState::not_started ? reclaimable_bytes : 0;
}

// The finished states read reclaimable_bytes directly, because effective_reclaimable_bytes() is 0
// by then and would report nothing recovered.
QString DuplicateGroupSummary::detail_text() const {
    const QString head = QStringLiteral("%1 duplicate %2. ").arg(duplicate_count).arg(files_word(duplicate_count));
    if (cleanup_state == GroupCleanupState::completed) {
        return head + QStringLiteral("%1 recovered.").arg(format_file_size(reclaimable_bytes));
    }
    if (cleanup_state == GroupCleanupState::completed_with_failures) {
        return head + QStringLiteral("%1 was recoverable. Cleanup completed with failures.")
                          .arg(format_file_size(reclaimable_bytes));
    }
    return head + QStringLiteral("%1 recoverable.").arg(format_file_size(effective_reclaimable_bytes()));
}

QString DuplicateGroupSummary::selected_keep_text() const {
    if (!recommended_keep_path) return {};
    const QString label =
        recommended_keep_label ? base::display_path(*recommended_keep_label) : base::display_path(*recommended_keep_path);
    // Tested before the cleanup state, so the notice of a missing keep file stays visible after a
    // cleanup, when the ordinary selection line is gone.
    if (selected_keep_missing) {
        return QStringLiteral("Keep selection unavailable: %1 is missing. Rerun Scan for duplicates.").arg(label);
    }
    if (cleanup_state != GroupCleanupState::not_started) return {};
    return QStringLiteral("Selected file to keep: %1").arg(label);
}

// Follows the same flag that makes selected_keep_text() show its notice, so text and colour have
// to change together.
RowTone DuplicateGroupSummary::selected_keep_tone() const {
    return selected_keep_missing ? RowTone::error : RowTone::normal;
}

QString DuplicateGroupSummary::title_text() const {
    if (cleanup_state == GroupCleanupState::completed) {
        return QStringLiteral("%1 duplicate %2. %3 recovered.")
            .arg(duplicate_count)
            .arg(files_word(duplicate_count), format_file_size(reclaimable_bytes));
    }
    return QStringLiteral("%1 Reclaimable").arg(format_file_size(effective_reclaimable_bytes()));
}

// Without both paths there is nothing to compare, and the answer is no. Item ids decide as soon as
// either side has one, so an id on one side only counts as an override even when the paths are
// equal; paths are compared only when both ids are absent.
bool DuplicateGroupSummary::has_user_override() const {
    if (!recommended_keep_path || !scan_recommended_keep_path) return false;
    if (recommended_keep_item_id || scan_recommended_keep_item_id) {
        return recommended_keep_item_id != scan_recommended_keep_item_id;
    }
    return *recommended_keep_path != *scan_recommended_keep_path;
}

QString format_file_size(std::int64_t bytes) { return base::format_bytes(bytes); }

QString duplicate_status_text(const DuplicateRunSummary& summary) {
    // Folders the scan could not read leave part of the tree unseen: every text says so.
    const QString unread = summary.unread_folder_count > 0
                               ? count_text(summary.unread_folder_count, "folder") + QStringLiteral(" could not be read")
                               : QString();
    // unprocessed_count includes the unread folders, which have their own phrase: 5 unprocessed
    // with 2 unread folders leaves 3 files. The clamp keeps inconsistent stored counts from
    // showing a negative number.
    const std::int64_t unprocessed_files = std::max<std::int64_t>(0, summary.unprocessed_count - summary.unread_folder_count);
    if (summary.group_count == 0) {
        QStringList phrases;
        if (!unread.isEmpty()) phrases << unread;
        if (unprocessed_files > 0) {
            phrases << QStringLiteral("%1 files could not be processed").arg(base::group_digits(unprocessed_files));
        }
        if (summary.skipped_symlink_count > 0) {
            phrases << QStringLiteral("%1 symlinks were skipped").arg(base::group_digits(summary.skipped_symlink_count));
        }
        if (phrases.isEmpty()) return QStringLiteral("No duplicate groups found in this scan.");
        return QStringLiteral("No duplicate groups found. ") + phrases.join(QStringLiteral(". ")) + QLatin1Char('.');
    }
    // Carries its own leading space and full stop, so it can be appended to any finished sentence,
    // and adds nothing when it is empty.
    const QString unread_tail = unread.isEmpty() ? QString() : QLatin1Char(' ') + unread + QLatin1Char('.');
    // No group has been cleaned yet, so the text speaks of what could be gained. One completed
    // group, with or without failures, switches to the recovered text below.
    if (summary.completed_group_count == 0 && summary.completed_with_failures_count == 0) {
        return QStringLiteral("Found %1 duplicate groups across %2 files. Potential cleanup: %3.")
                   .arg(base::group_digits(summary.group_count), base::group_digits(summary.duplicate_file_count),
                        format_file_size(summary.reclaimable_bytes)) +
               unread_tail;
    }
    // The remaining bytes belong to groups not yet started. With groups of 5000 and 3000 bytes
    // completed and one of 2000 pending, 10000 - 2000 gives 8000 recovered.
    const std::int64_t recovered = std::max<std::int64_t>(0, summary.reclaimable_bytes - summary.remaining_reclaimable_bytes);
    const QString deleted = QStringLiteral("Deleted %1.").arg(count_text(summary.deleted_file_count, "file"));
    const QString head = QStringLiteral("Recovered %1. %2").arg(format_file_size(recovered), deleted);
    QStringList phrases;
    if (summary.pending_group_count > 0) {
        phrases << count_text(summary.pending_group_count, "group") + QStringLiteral(" still pending");
    }
    if (summary.completed_with_failures_count > 0) {
        phrases << count_text(summary.completed_with_failures_count, "group") + QStringLiteral(" completed with failures");
    }
    if (phrases.isEmpty()) return head + unread_tail;
    return head + QLatin1Char(' ') + phrases.join(QStringLiteral(". ")) + QLatin1Char('.') + unread_tail;
}

// Only unread folders make a scan incomplete, because their contents were never seen; files that
// could not be processed leave the title at "Scan complete" and are counted in the status text
// when no groups were found.
QString duplicate_result_title(const DuplicateRunSummary& summary) {
    return summary.unread_folder_count > 0 ? QStringLiteral("Scan incomplete") : QStringLiteral("Scan complete");
}

} // namespace quillmere::duplicate_finder
