/*
 * Turns the values of a photo archive run into English window text, and rebuilds a typed request
 * from a saved run. The functions hold no changing state, so they can be called in any order.
 * Longer texts are built from shorter ones: plan_summary ends work_started_text, and
 * archive_completion_detail begins the dialog text. Saved-run texts that depend on a status branch
 * on is_unfinished_preview, so a status it rejects gets the archive wording;
 * unavailable_state_label adds one more case to that test.
 */
#include "photo_archive/ui/window_texts.h"

#include "base/number_format.h"
#include "base/paths.h"
#include "photo_archive/engine/run_store.h"

#include <QDate>
#include <QStringList>

#include <algorithm>
#include <array>

namespace quillmere::photo_archive {
namespace {

// Worded to sit in the middle of plan_summary's sentence, hence the lower case; media_scope_label
// has the capitalized form that stands alone.
QString media_label(MediaPolicy value) {
    switch (value) {
    case MediaPolicy::photos_only: return QStringLiteral("photos only");
    case MediaPolicy::videos_only: return QStringLiteral("standalone videos only");
    // Leaves the switch for the shared return, which also gives the function a result for a value
    // outside the enumerators. With no default case, a compiler can still warn when a new policy
    // is not handled.
    case MediaPolicy::photos_and_videos: break;
    }
    return QStringLiteral("all photos and videos");
}

// Paths become text here for plan_summary, archive_completed_activity and display_destination
// alike, so they show the same path in the same form.
QString path_text(const std::filesystem::path& path) {
    return base::posix_qstring(path);
}

} // namespace

QString format_elapsed(std::int64_t seconds) {
    // A negative span counts as zero; without this the remainders below would be negative and -5
    // would read "-5s".
    seconds = std::max<std::int64_t>(0, seconds);
    const std::int64_t days = seconds / 86400;
    // The remainder takes off the larger unit before dividing: 90061 seconds leave 3661 after one
    // day, which gives 1 hour, then 1 minute and 1 second.
    const std::int64_t hours = seconds % 86400 / 3600;
    const std::int64_t minutes = seconds % 3600 / 60;
    QStringList parts;
    if (days != 0) parts << QString::number(days) + QLatin1Char('d');
    // Once a larger unit is shown, the smaller ones follow even when zero, so 3605 gives "1h 0m
    // 5s" and not "1h 5s". Seconds are added without a test, so the list is not empty even for 0.
    if (hours != 0 || days != 0) parts << QString::number(hours) + QLatin1Char('h');
    if (minutes != 0 || hours != 0 || days != 0) parts << QString::number(minutes) + QLatin1Char('m');
    parts << QString::number(seconds % 60) + QLatin1Char('s');
    return parts.join(QLatin1Char(' '));
}

QString compact_count(std::int64_t count) {
    // The order matters: each entry stands for 1000 times the one before it, starting with plain
    // counts that have no suffix.
    static constexpr std::array<const char*, 5> suffixes{"", "K", "M", "B", "T"};
    // Negative counts are shown as 0. The empty separator puts the suffix right against the
    // number, as in "1.5K".
    return base::format_scaled(std::max<std::int64_t>(0, count), {.step = 1000, .units = suffixes, .separator = ""});
}

QString heartbeat_detail(std::int64_t count, std::int64_t bytes, std::int64_t elapsed_seconds) {
    return compact_count(count) + QStringLiteral(" files · ") + base::format_bytes(bytes) +
           QStringLiteral(" measured · ") + format_elapsed(elapsed_seconds) + QStringLiteral(" elapsed");
}

ArchiveProgressView archive_progress_view(const base::Progress& progress) {
    ArchiveProgressView view;
    // A report without a done count is shown as no files completed.
    view.completed = progress.done.value_or(0);
    // A missing or zero total becomes 1, so the bar's range is not empty.
    view.total = std::max<std::int64_t>(1, progress.total.value_or(0));
    // Any phase other than verified reads as "Archiving". The word is used again at the start of
    // the detail line.
    view.phase = progress.phase == base::ProgressPhase::verified ? QStringLiteral("Verified") : QStringLiteral("Archiving");
    view.detail = view.phase + QStringLiteral(": ") + QString::number(view.completed) + QStringLiteral(" of ") +
                  QString::number(view.total) + QStringLiteral(" files");
    return view;
}

QString plan_summary(const std::optional<ArchiveRequest>& request) {
    // Two separate absences end here: no request at all, or a request with no destination. The
    // later dereference of the destination depends on this check.
    if (!request || !request->destination) return QStringLiteral("Destination and selected settings are unavailable.");
    const QString content = request->edit_policy == EditPolicy::originals_only ? QStringLiteral("original files only")
                                                                               : QStringLiteral("including current edits");
    const QString type = request->archive_mode == ArchiveMode::archive_and_reclaim
                             ? QStringLiteral("archive and reclaim storage")
                             : QStringLiteral("copy to archive");
    return QStringLiteral("Destination: ") + path_text(*request->destination) + QStringLiteral(". Settings: ") +
           media_label(request->media_policy) + QStringLiteral("; ") + content + QStringLiteral("; ") + type +
           QLatin1Char('.');
}

QString work_started_text(bool archive, const std::optional<ArchiveRequest>& request) {
    // The parentheses keep the choice to the first sentence; without them plan_summary would be
    // added to the preview wording alone.
    return (archive ? QStringLiteral("Started archiving your selected photos and videos. ")
                    : QStringLiteral("Started preparing the archive preview. ")) +
           plan_summary(request);
}

QString file_issue_text(bool archive, const QString& file_name, const std::optional<QString>& reason) {
    // The reason goes through safe_issue_reason and is not inserted directly; an absent reason is
    // handed over as it is, so the choice of words for it is left to that function.
    return QStringLiteral("Couldn't ") + (archive ? QStringLiteral("archive") : QStringLiteral("include")) +
           QLatin1Char(' ') + file_name + QStringLiteral(". ") + safe_issue_reason(reason);
}

QString preview_ready_message(std::size_t issue_count) {
    QString message = QStringLiteral("Preview ready. Review the Overview, then inspect individual Files.");
    // With no issues the text ends here. Otherwise a sentence follows whose verb agrees with the
    // count: 1 gives "1 file was skipped.", 2 gives "2 files were skipped."
    if (issue_count == 0) return message;
    return message + QLatin1Char(' ') + base::group_digits(static_cast<std::int64_t>(issue_count)) +
           (issue_count == 1 ? QStringLiteral(" file was") : QStringLiteral(" files were")) +
           QStringLiteral(" skipped. Details are in Activity.");
}

QString preview_stopped_text(const std::optional<QString>& failure_message) {
    return QStringLiteral("Preview stopped before it could finish. Photos and the archive location were not changed. ") +
           (failure_message && !failure_message->isEmpty() ? *failure_message
                                                           : QStringLiteral("Cancel the preview, then start a new one."));
}

QString archive_completed_activity(const ArchiveOutcome& outcome, const std::optional<ArchiveRequest>& request) {
    const QString copied = base::group_digits(outcome.verified_resource_count) + QStringLiteral(" files were copied.");
    QString text = QStringLiteral("Archive complete. ") + copied;
    // The mode comes from the outcome, not from the request, which may be absent and is used here
    // just for the destination.
    if (outcome.archive_mode == ArchiveMode::archive_and_reclaim) {
        text += QLatin1Char(' ') + base::group_digits(outcome.reclaimed_asset_count) +
                QStringLiteral(" items were moved to Recently Deleted.");
    } else {
        text += QStringLiteral(" Photos were left unchanged.");
    }
    const QString destination = request && request->destination ? path_text(*request->destination)
                                                                 : QStringLiteral("Unavailable");
    // Ends with a space so that the sentence on failed files can follow directly. When there are
    // none, the loop before the return removes that space.
    text += QStringLiteral(" Destination: ") + destination + QStringLiteral(". ");
    // The sentence announces file details, so the lines naming the failed files belong after this
    // one in the activity list.
    if (outcome.failed_resource_count > 0) {
        text += base::group_digits(outcome.failed_resource_count) +
                (outcome.failed_resource_count == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) +
                QStringLiteral(" couldn't be archived; file details follow.");
    }
    while (text.endsWith(QLatin1Char(' '))) text.chop(1);
    return text;
}

// Also forms the first part of archive_completion_dialog_text, so a change of wording here shows
// up in both places.
QString archive_completion_detail(const ArchiveOutcome& outcome) {
    QString text = base::group_digits(outcome.verified_resource_count) + QStringLiteral(" files were copied successfully.");
    if (outcome.archive_mode == ArchiveMode::archive_and_reclaim) {
        return text + QLatin1Char(' ') + base::group_digits(outcome.reclaimed_asset_count) +
               QStringLiteral(" items were moved from Photos to Recently Deleted.");
    }
    return text + QStringLiteral(" Nothing was removed from Photos.");
}

QString archive_completion_dialog_text(const ArchiveOutcome& outcome) {
    QString text = archive_completion_detail(outcome);
    if (outcome.failed_resource_count > 0) {
        text += QLatin1Char(' ') + base::group_digits(outcome.failed_resource_count) +
                QStringLiteral(" files couldn't be archived and were skipped. Details are in Activity.");
    }
    return text;
}

QString cutoff_label(const QString& iso_date) {
    // A fixed table keeps the month names in English whatever the system locale is.
    static const std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = QDate::fromString(iso_date, Qt::ISODate);
    // Must come before the table lookup: month() is 0 for an invalid date, which would index
    // before the first entry. Text such as "2024-02-30" is returned unchanged.
    if (!date.isValid()) return iso_date;
    // A valid month runs from 1 to 12 and the table from 0 to 11, so "2023-12-31" reads entry 11
    // and gives "31 Dec 2023".
    return QString::number(date.day()) + QLatin1Char(' ') + QLatin1String(months[date.month() - 1]) + QLatin1Char(' ') +
           QString::number(date.year());
}

QString display_destination(const std::filesystem::path& destination, const QString& home) {
    const QString text = path_text(destination);
    // Trailing slashes are removed so that "/home/u/" and "/home/u" behave the same. A home of "/"
    // or an empty one leaves nothing, and the path is then shown in full.
    QString prefix = home;
    while (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
    // Matching the slash as well keeps a sibling such as "/home/user2" from counting as inside
    // "/home/user".
    if (!prefix.isEmpty() && text.startsWith(prefix + QLatin1Char('/'))) {
        // Cuts the prefix without its slash, so "/home/u/Archive" becomes "~/Archive".
        return QLatin1Char('~') + text.mid(prefix.size());
    }
    return text;
}

// Running counts as unfinished along with canceled and failed. A completed preview does not, and
// is_unfinished_archive rejects it too.
bool is_unfinished_preview(ArchiveRunState status) {
    return status == ArchiveRunState::preview_running || status == ArchiveRunState::preview_canceled ||
           status == ArchiveRunState::preview_failed;
}

bool is_unfinished_archive(ArchiveRunState status) {
    return status == ArchiveRunState::archive_running || status == ArchiveRunState::archive_canceled ||
           status == ArchiveRunState::archive_failed;
}

PhotoArchiveCta cta_for_run(const ArchiveRun& run) {
    // A completed preview fails the test and so leads to start, as do the archive states.
    return is_unfinished_preview(run.status) ? PhotoArchiveCta::preview : PhotoArchiveCta::start;
}

QString unfinished_state_label(ArchiveRunState status) {
    return is_unfinished_preview(status) ? QStringLiteral("Preview") : QStringLiteral("Archive");
}

QString unavailable_state_label(ArchiveRunState status) {
    // The || binds tighter than the ?:, so both tests together choose "Preview".
    return is_unfinished_preview(status) || status == ArchiveRunState::preview_completed ? QStringLiteral("Preview")
                                                                                         : QStringLiteral("Archive");
}

QString unfinished_archive_status() {
    return QStringLiteral("Unfinished archive found. Choose Resume archive to continue or Start over.");
}

QString unfinished_run_status(ArchiveRunState status) {
    return is_unfinished_preview(status)
               ? QStringLiteral("Unfinished preview found. Choose Resume preview to continue or Start new preview.")
               : unfinished_archive_status();
}

QString unfinished_run_text(const ArchiveRun& run, const QString& home) {
    const QString lead = is_unfinished_preview(run.status)
                             ? QStringLiteral("You have an unfinished preview for this archive. Resume it or start a new preview.")
                             : QStringLiteral("This archive didn't finish. Resume from where it stopped or start over.");
    // The cutoff is stored as text; cutoff_label shows it as written when it cannot be read as a
    // date.
    return lead + QStringLiteral("\n\nArchive on or before: ") + cutoff_label(run.cutoff) +
           QStringLiteral("\nArchive destination: ") + display_destination(run.destination, home);
}

QString cannot_resume_text(bool records_removed, bool destination_is_empty) {
    // The two flags are independent: records_removed picks the first paragraph and
    // destination_is_empty the second, which makes four possible texts.
    const QString lead =
        records_removed
            ? QStringLiteral("This saved archive can't be resumed, so its saved progress was discarded. Existing archive "
                             "files were left unchanged.")
            : QStringLiteral("This saved archive can't be resumed. Existing archive files were left unchanged.");
    return lead + QStringLiteral("\n\n") +
           (destination_is_empty ? QStringLiteral("You can start a new preview with this empty archive destination.")
                                 : QStringLiteral("Choose an empty folder before starting a new preview."));
}

QString media_scope_label(MediaPolicy value) {
    switch (value) {
    case MediaPolicy::photos_only: return QStringLiteral("Photos");
    case MediaPolicy::videos_only: return QStringLiteral("Standalone videos");
    case MediaPolicy::photos_and_videos: break;
    }
    return QStringLiteral("All photos and videos");
}

QString resume_action_label(const ArchiveRun& run) {
    return is_unfinished_preview(run.status) ? QStringLiteral("Resume Preview") : QStringLiteral("Resume Archive");
}

ArchiveRequest request_from_run(const ArchiveRun& run) {
    // A cutoff that does not parse becomes an invalid QDate without an error here. The designated
    // initializers have to stay in the order in which ArchiveRequest declares its fields.
    return {.cutoff = QDate::fromString(run.cutoff, Qt::ISODate),
            .destination = run.destination,
            .media_policy = parse_media_policy(run.media_policy),
            .raw_policy = parse_raw_policy(run.raw_policy),
            .edit_policy = parse_edit_policy(run.edit_policy),
            .live_photo_policy = parse_live_photo_policy(run.live_photo_policy),
            .archive_mode = run.archive_mode};
}

} // namespace quillmere::photo_archive
