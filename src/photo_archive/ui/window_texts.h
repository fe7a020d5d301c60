#pragma once

// The words and numbers the Photos Archive window shows: counts and durations, the activity lines of
// its flows, and the texts of its saved-run dialogs. No widgets.

#include "photo_archive/engine/model.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillmere::photo_archive {

enum class PhotoArchiveCta { resolving, preview, start };

// "0s", "2m 0s", "1d 0h 0m 5s".
QString format_elapsed(std::int64_t seconds);
// "999", "1.5K", "120K", "2M".
QString compact_count(std::int64_t count);
// "1.5K files · 1.5 MB measured · 1m 5s elapsed".
QString heartbeat_detail(std::int64_t count, std::int64_t bytes, std::int64_t elapsed_seconds);

// The progress title and detail of one archive progress report, and the bar's range.
struct ArchiveProgressView {
    QString phase;
    QString detail;
    std::int64_t completed = 0;
    std::int64_t total = 1;
};
ArchiveProgressView archive_progress_view(const base::Progress& progress);

QString plan_summary(const std::optional<ArchiveRequest>& request);
QString work_started_text(bool archive, const std::optional<ArchiveRequest>& request);
QString file_issue_text(bool archive, const QString& file_name, const std::optional<QString>& reason);
QString preview_ready_message(std::size_t issue_count);
QString preview_stopped_text(const std::optional<QString>& failure_message);
QString archive_completed_activity(const ArchiveOutcome& outcome, const std::optional<ArchiveRequest>& request);
QString archive_completion_detail(const ArchiveOutcome& outcome);
QString archive_completion_dialog_text(const ArchiveOutcome& outcome);

// "5 Mar 2024" from "2024-03-05"; the text itself when it is no date.
QString cutoff_label(const QString& iso_date);
// The path, with the home folder at its start written as "~".
QString display_destination(const std::filesystem::path& destination, const QString& home);

PhotoArchiveCta cta_for_run(const ArchiveRun& run);
bool is_unfinished_preview(ArchiveRunState status);
bool is_unfinished_archive(ArchiveRunState status);
// "Preview" or "Archive": the unfinished-run dialogs count a completed preview as an archive, the
// unavailable-destination dialogs as a preview.
QString unfinished_state_label(ArchiveRunState status);
QString unavailable_state_label(ArchiveRunState status);
QString unfinished_archive_status();
// The status line beside the unfinished-run question: it names what did not finish.
QString unfinished_run_status(ArchiveRunState status);
QString unfinished_run_text(const ArchiveRun& run, const QString& home);
QString cannot_resume_text(bool records_removed, bool destination_is_empty);
QString media_scope_label(MediaPolicy value);
QString resume_action_label(const ArchiveRun& run);

ArchiveRequest request_from_run(const ArchiveRun& run);

} // namespace quillmere::photo_archive
