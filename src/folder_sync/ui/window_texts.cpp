/*
 * Decides and words the steps around a sync: whether a preview still covers the request, what the
 * run would do, and which log lines a person sees. The mirror flag runs through the sync texts and
 * decides whether target-only files count as work. For the log, the environment is read in one
 * function, its result goes into the choice of level, and that level then filters each line. Apart
 * from that one read, the results depend on the arguments alone.
 */
#include "folder_sync/ui/window_texts.h"

#include "base/number_format.h"
#include "shell/core/app_build_channel.h"

#include <QProcessEnvironment>

namespace quillmere::folder_sync::ui {

// All four values must be equal. A new setting that changes which files a preview finds has to be
// compared here too, or a sync could run on outdated counts.
bool preview_matches(const SyncConfig& previewed, const SyncConfig& requested) {
    return previewed.source_reference() == requested.source_reference() &&
           previewed.target_reference() == requested.target_reference() &&
           previewed.default_excludes() == requested.default_excludes() &&
           previewed.exclude_patterns() == requested.exclude_patterns();
}

// With 0 source-only, 0 changed and 5 target-only files this is true for copy/update, but false
// for a mirror, which still has 5 files to delete.
bool nothing_to_sync(const PreviewCounts& counts, bool mirror) {
    return counts.source_only_count == 0 && counts.changed_count == 0 && !(mirror && counts.target_only_count > 0);
}

DialogText preview_required_text(bool has_preview) {
    if (!has_preview) {
        return {QStringLiteral("Run Preview before Sync"),
                QStringLiteral("Sync needs a preview first.\nRun Preview to see the current file counts, then run Sync.")};
    }
    return {QStringLiteral("Run Preview Again before Sync"),
            QStringLiteral("This Sync request changed since the last preview.\nRun Preview again to refresh the file "
                           "counts, then run Sync.")};
}

ConfirmSyncContent confirm_sync_content(const SyncRunRequest& request, const PreviewCounts& counts) {
    const SyncConfig& config = request.config;
    const bool mirror = config.delete_extra_target_files();
    // Has no full stop, because the sentence added for a mirror begins with one.
    QString summary = QStringLiteral("Review the current preview summary before continuing");
    // The person must learn before confirming that a mirror removes files from the target.
    if (mirror && counts.target_only_count > 0) {
        summary += QStringLiteral(". Target-only files will be deleted from the target.");
    }
    // A mirror without target-only files still gets the cleanup row, with a count of 0, while the
    // summary carries no deletion sentence.
    return {
        .summary = summary,
        .rows = {{QStringLiteral("Source"), config.source_display_name()},
                 {QStringLiteral("Target"), config.target_display_name()},
                 {QStringLiteral("Mode"),
                  mirror ? QStringLiteral("Mirror source to target") : QStringLiteral("Copy / Update only")},
                 {QStringLiteral("Files to sync"), base::group_digits(counts.sync_count())},
                 {QStringLiteral("Target cleanup"),
                  mirror ? QStringLiteral("Target-only files to delete: ") + base::group_digits(counts.target_only_count)
                         : QStringLiteral("Target-only files will not be deleted")},
                 {QStringLiteral("Unchanged files"), base::group_digits(counts.unchanged_count)}},
        .mirror = mirror,
    };
}

QString sync_button_tooltip(bool mirror) {
    if (mirror) {
        return QStringLiteral("Copy files that are new or changed from source to target, then delete target-only "
                              "files from the target.");
    }
    return QStringLiteral("Copy files that are new or changed from source to target. Extra target-only files are not "
                          "deleted.");
}

QString sync_mode_name(bool mirror) {
    return mirror ? QStringLiteral("mirror") : QStringLiteral("copy_update");
}

QString activity_log_level(const QString& build_channel, const std::optional<QString>& variable) {
    if (build_channel == shell::BUILD_CHANNEL_PROD) return QStringLiteral("user");
    // A missing variable becomes an empty string, so missing and blank share one fallback. " Debug
    // " becomes "debug", the exact spelling activity_line_shown() compares with.
    const QString level = variable.value_or(QString()).trimmed().toLower();
    return level.isEmpty() ? QStringLiteral("user") : level;
}

std::optional<QString> activity_log_level_variable() {
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("DATA_TOOLS_LOG_LEVEL"))) return std::nullopt;
    return environment.value(QStringLiteral("DATA_TOOLS_LOG_LEVEL"));
}

// An unknown level such as "info" is not rejected: it shows the same lines as "user".
bool activity_line_shown(const base::ActivityLine& line, const QString& log_level) {
    return line.audience == QLatin1StringView("user") || log_level == QLatin1StringView("debug");
}

QString opening_mode_line(const QString& effective_mode) {
    const QString name = effective_mode == shell::BUILD_CHANNEL_DEV ? QStringLiteral("development") : effective_mode;
    return QStringLiteral("Opening the app in ") + name + QStringLiteral(" mode.");
}

QStringList startup_lines(const QString& build_channel) {
    QStringList lines;
    // The packaged build gets one line, every other channel two, with the mode first.
    if (build_channel != shell::BUILD_CHANNEL_PROD) lines << opening_mode_line(build_channel);
    lines << QStringLiteral("Configuration loaded");
    return lines;
}

} // namespace quillmere::folder_sync::ui
