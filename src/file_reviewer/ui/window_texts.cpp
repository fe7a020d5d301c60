#include "file_reviewer/ui/window_texts.h"

#include "base/number_format.h"
#include "base/paths.h"
#include "shell/ui/palette.h"

#include <QStringList>


namespace fs = std::filesystem;

namespace quillmere::file_reviewer::ui {
namespace {

const QString DROPBOX = QStringLiteral("dropbox");
const QString GOOGLE_DRIVE = QStringLiteral("google_drive");

QString record_name(const fs::path& source) {
    const fs::path name = source.filename();
    return base::display_path(name.empty() ? source : name);
}

QString record_summary(const FileActionRecord& record) {
    return record_name(record.source_path) + QStringLiteral(": ") + action_status_text(record.outcome, record.note);
}

QString joined_summaries(const std::vector<const FileActionRecord*>& records, std::size_t limit) {
    QStringList parts;
    for (std::size_t i = 0; i < records.size() && i < limit; ++i) parts.append(record_summary(*records[i]));
    return with_final_period(parts.join(QStringLiteral("; ")));
}

bool trash_refused(const FileActionRecord& record) {
    return record.outcome == FileOutcome::delete_succeeded &&
           record.note.contains(QLatin1String("permanently"), Qt::CaseInsensitive);
}

} // namespace

RowTone row_tone(FileOutcome action_status) {
    if (is_success(action_status)) return RowTone::success;
    if (is_failure(action_status)) return RowTone::error;
    if (action_status == FileOutcome::skipped_conflict || action_status == FileOutcome::missing_at_action_time) {
        return RowTone::warning;
    }
    return RowTone::normal;
}

ToneColors tone_colors(RowTone tone, bool selected) {
    const auto both = [](const char* color) { return ToneColors{QString::fromLatin1(color), QString::fromLatin1(color)}; };
    if (selected) return both(shell::palette::ON_FILL);
    switch (tone) {
    case RowTone::success: return both(shell::palette::SUCCESS);
    case RowTone::error: return both(shell::palette::DANGER);
    case RowTone::warning: return both(shell::palette::WARNING);
    case RowTone::normal: break;
    }
    return {QString::fromLatin1(shell::palette::TEXT_SECONDARY), QString::fromLatin1(shell::palette::TEXT_MUTED)};
}

IconSpec category_icon_spec(const QString& category, bool selected) {
    const QString key = category.trimmed().toLower();
    IconSpec spec{QStringLiteral("file"), QString::fromLatin1(shell::palette::TEXT_MUTED)};
    if (key == QLatin1String("video")) {
        spec = {QStringLiteral("video"), QString::fromLatin1(shell::palette::SELECTION)};
    } else if (key == QLatin1String("image")) {
        spec = {QStringLiteral("image"), QString::fromLatin1(shell::palette::TEAL)};
    } else if (key == QLatin1String("audio")) {
        spec = {QStringLiteral("play"), QString::fromLatin1(shell::palette::VIOLET)};
    } else if (key == QLatin1String("document")) {
        spec = {QStringLiteral("file-text"), QString::fromLatin1(shell::palette::WARNING)};
    } else if (key == QLatin1String("archive") || key == QLatin1String("disk image")) {
        spec = {QStringLiteral("file"), QString::fromLatin1(shell::palette::TEXT_SECONDARY)};
    } else if (key.endsWith(QLatin1String("files"))) {
        spec = {QStringLiteral("file-text"), QString::fromLatin1(shell::palette::TEXT_MUTED)};
    }
    if (selected) spec.color = QString::fromLatin1(shell::palette::ON_FILL);
    return spec;
}

QString provider_label(const std::vector<FileReviewerFileRow>& rows) {
    bool all_dropbox = true;
    bool all_google = true;
    bool any = false;
    for (const FileReviewerFileRow& row : rows) {
        if (!row.is_remote()) continue;
        any = true;
        const QString provider = storage::normalize_provider_key(row.provider);
        all_dropbox = all_dropbox && provider == DROPBOX;
        all_google = all_google && provider == GOOGLE_DRIVE;
    }
    if (any && all_dropbox) return QStringLiteral("Dropbox");
    if (any && all_google) return QStringLiteral("Google Drive");
    return QStringLiteral("Cloud Storage");
}

QString with_final_period(const QString& text) {
    return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
}

std::optional<QString> action_started_log_message(FileAction action,
                                                  const std::vector<FileReviewFileRecord>& records,
                                                  const std::optional<fs::path>& destination) {
    const bool is_delete = action == FileAction::delete_files;
    if (is_delete && records.size() == 1) return std::nullopt;
    const QString verb = action == FileAction::copy   ? QStringLiteral("Copying")
                         : action == FileAction::move ? QStringLiteral("Moving")
                                                      : QStringLiteral("Deleting");
    const QString target =
        is_delete ? QString() : QStringLiteral(" to ") + (destination ? base::display_path(*destination) : QString());
    if (records.size() == 1)
        return verb + QLatin1Char(' ') + base::display_path(fs::path(records.front().path())) + target + QStringLiteral("...");
    return verb + QLatin1Char(' ') + base::group_digits(static_cast<std::int64_t>(records.size())) +
           QStringLiteral(" files") + target + QStringLiteral("...");
}

QString action_record_log_message(const FileActionRecord& record) {
    const QString source = base::display_path(record.source_path);
    const QString destination = record.destination_path ? base::display_path(*record.destination_path) : QString();
    const FileOutcome outcome = record.outcome;
    if (outcome == FileOutcome::delete_succeeded) {
        const QString line = QStringLiteral("Deleted ") + source + QStringLiteral(" successfully.");
        // Which way the file went (trash or for good) matters to the person reading the log.
        return trash_refused(record) ? line + QLatin1Char(' ') + with_final_period(record.note.trimmed()) : line;
    }
    if (outcome == FileOutcome::move_succeeded) {
        return QStringLiteral("Moved ") + source + QStringLiteral(" to ") + destination +
               QStringLiteral(" successfully.");
    }
    if (outcome == FileOutcome::copy_succeeded) {
        return QStringLiteral("Copied ") + source + QStringLiteral(" to ") + destination +
               QStringLiteral(" successfully.");
    }
    if (outcome == FileOutcome::skipped_conflict) {
        return QStringLiteral("Skipped ") + source + QStringLiteral(": destination already exists.");
    }
    if (outcome == FileOutcome::missing_at_action_time) {
        return QStringLiteral("Skipped ") + source + QStringLiteral(": file was already missing.");
    }
    const QString status_text = action_status_text(record.outcome, record.note);
    if (is_failure(outcome)) {
        const QString verb = outcome == FileOutcome::copy_failed   ? QStringLiteral("copy")
                             : outcome == FileOutcome::move_failed ? QStringLiteral("move")
                                                                   : QStringLiteral("delete");
        return QStringLiteral("Failed to ") + verb + QLatin1Char(' ') + source + QStringLiteral(": ") + status_text;
    }
    return source + QStringLiteral(": ") + status_text;
}

ActionBatchSummary summarize_action_batch(const FileActionBatchResult& result) {
    ActionBatchSummary summary;
    std::vector<const FileActionRecord*> failures;
    std::vector<const FileActionRecord*> skipped;
    std::vector<const FileActionRecord*> deleted_for_good;
    for (const FileActionRecord& record : result.records) {
        const FileOutcome outcome = record.outcome;
        if (is_failure(outcome)) {
            failures.push_back(&record);
        } else if (outcome == FileOutcome::skipped_conflict || outcome == FileOutcome::missing_at_action_time) {
            skipped.push_back(&record);
        } else if (is_success(outcome)) {
            ++summary.succeeded;
            if (trash_refused(record)) deleted_for_good.push_back(&record);
        }
    }
    summary.failed = static_cast<std::int64_t>(failures.size());
    summary.skipped = static_cast<std::int64_t>(skipped.size());
    summary.detail = QStringLiteral("Succeeded: %1. Failed: %2. Skipped: %3.")
                         .arg(base::group_digits(summary.succeeded), base::group_digits(summary.failed),
                              base::group_digits(summary.skipped));
    if (!failures.empty()) summary.detail += QStringLiteral(" Failures: ") + joined_summaries(failures, 3);
    if (!skipped.empty()) summary.detail += QStringLiteral(" Skipped: ") + joined_summaries(skipped, 2);
    if (!deleted_for_good.empty()) {
        QStringList names;
        for (std::size_t i = 0; i < deleted_for_good.size() && i < 3; ++i) {
            names.append(record_name(deleted_for_good[i]->source_path));
        }
        summary.detail += QStringLiteral(" Deleted permanently (the trash refused them): ") +
                          with_final_period(names.join(QStringLiteral("; ")));
    }
    return summary;
}

QString plain_tooltip(const QString& text) {
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString scan_folder_placeholder(const QString& platform_name) {
    if (platform_name == QLatin1String("macos") || platform_name == QLatin1String("osx") ||
        platform_name == QLatin1String("darwin") || platform_name == QLatin1String("windows")) {
        return QStringLiteral("/Users/you/Documents or C:\\Users\\you\\Documents");
    }
    return QStringLiteral("/home/you/Documents");
}

QString earlier_scan_note(const QString& earlier_root) {
    return QStringLiteral("The results shown are from the earlier scan of ") + base::display_path(earlier_root) +
           QLatin1Char('.');
}

} // namespace quillmere::file_reviewer::ui
