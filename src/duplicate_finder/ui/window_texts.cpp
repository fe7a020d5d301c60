/*
 * Turns scan, cleanup and row state into display strings, colours and sizes, and returns them as
 * plain values without touching a widget. Most mappings are ordered chains of checks in which the
 * first match wins, so moving a branch changes the text or tone a user sees. Row colours take two
 * steps: file_row_tone picks a tone from the row's state, then one of the colour functions maps
 * that tone to a palette entry. No function keeps changing state between calls, so they can be
 * called in any order.
 */
#include "duplicate_finder/ui/window_texts.h"

#include "duplicate_finder/app/models.h"

#include "base/number_format.h"
#include "base/paths.h"
#include "shell/ui/palette.h"

#include <QSysInfo>

#include <algorithm>
#include <cmath>

namespace quillmere::duplicate_finder::ui {
namespace {

constexpr int SIZE_COLUMN_WIDTH = 70;
constexpr int MODIFIED_COLUMN_WIDTH = 158;
constexpr int NAME_COLUMN_FLOOR = 180;

QString count_text(std::int64_t n) { return base::group_digits(n); }

// Requiring a total above zero keeps texts such as "0 of 0" off the scan line; those records fall
// through to the later branches of map_scan_progress.
bool has_counts(const base::Progress& p) { return p.done.has_value() && p.total.has_value() && *p.total > 0; }

// Both passes of wrap_hint_path_text use this set: the first adds a break after these characters,
// the second ends a run at them.
bool is_break_char(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('-') ||
           c == QLatin1Char('.');
}

} // namespace

ScanProgressView map_scan_progress(const base::Progress& p) {
    using base::ProgressPhase;
    ScanProgressView view;
    // An empty permille is passed on as it is, which selects the busy bar.
    view.value = p.permille;
    // The gather phase is settled here completely, so a detail text sent with it is not shown.
    if (p.phase == ProgressPhase::gather) {
        view.detail = p.done ? count_text(*p.done) + QStringLiteral(" files checked") : QStringLiteral("Scanning files...");
    } else if (p.phase == ProgressPhase::hash && has_counts(p)) {
        // Counts outrank the engine's own detail text: a hash record with 5 done of 20 and a
        // detail still reads "5 of 20 likely duplicate files checked".
        view.detail = count_text(*p.done) + QStringLiteral(" of ") + count_text(*p.total) +
                      QStringLiteral(" likely duplicate files checked");
    } else if (p.phase == ProgressPhase::confirm && has_counts(p)) {
        view.detail = QStringLiteral("Confirming ") + count_text(*p.done) + QStringLiteral(" of ") +
                      count_text(*p.total) + QStringLiteral(" groups");
    } else if (!p.detail.isEmpty()) {
        // The engine's text comes before the fixed phase texts below, which serve only records
        // with neither usable counts nor a detail.
        view.detail = p.detail;
    } else if (p.phase == ProgressPhase::complete) {
        view.detail = QStringLiteral("Scan complete");
    } else if (p.phase == ProgressPhase::hash) {
        view.detail = QStringLiteral("Finding likely duplicate candidates...");
    } else if (p.phase == ProgressPhase::confirm) {
        view.detail = QStringLiteral("Confirming duplicate groups...");
    } else {
        view.detail = QStringLiteral("Scanning files...");
    }
    return view;
}

QString file_row_guidance(const FileRowFacts& row) {
    // This must precede the separate keep and recommendation checks, since either of them would
    // also match a row that is both.
    if (row.is_selected_keep && row.is_scan_recommended) {
        return QStringLiteral("Current keep and original scan recommendation. Select another file to change it. ");
    }
    if (row.last_action == FileCleanupAction::cleanup_skipped) {
        return QStringLiteral("This file was not processed because the selected file to keep is missing. Rerun Scan "
                              "for duplicates.");
    }
    // Tested ahead of the plain keep check, which would otherwise hide why the group was skipped.
    if (row.last_action == FileCleanupAction::missing_at_delete_time && row.is_selected_keep) {
        return QStringLiteral("Cleanup for this group was skipped because the selected file to keep is missing. "
                              "Rerun Scan for duplicates.");
    }
    if (row.is_selected_keep) {
        return QStringLiteral("Currently selected to keep. Choose another file before deleting this one. ");
    }
    if (row.is_scan_recommended) {
        return QStringLiteral("Originally selected by the scan. Right-click to keep it again, open it, reveal it, or "
                              "delete it.");
    }
    return QStringLiteral("This file is a duplicate candidate. Right-click to keep it, delete it, open it, or reveal "
                          "it.");
}

QString cloud_provider_name(const QStringList& providers) {
    const auto all = [&](const char* name) {
        // std::all_of is true for an empty range, so without the emptiness test a list with no
        // providers would be named Dropbox. With it, an empty list ends at "Cloud Storage", as
        // does a mix of "dropbox" and "google_drive".
        return !providers.isEmpty() &&
               std::all_of(providers.begin(), providers.end(), [&](const QString& p) { return p == QLatin1String(name); });
    };
    if (all("dropbox")) return QStringLiteral("Dropbox");
    if (all("google_drive")) return QStringLiteral("Google Drive");
    return QStringLiteral("Cloud Storage");
}

QString open_action_label(int openable_count, const QStringList& cloud_providers) {
    // Only a count of exactly one gets the singular label; zero takes the "Selected" wording too.
    const bool one = openable_count == 1;
    if (cloud_providers.isEmpty()) return one ? QStringLiteral("Open") : QStringLiteral("Open Selected");
    const QString provider = cloud_provider_name(cloud_providers);
    return (one ? QStringLiteral("Open in ") : QStringLiteral("Open Selected in ")) + provider;
}

QString reveal_action_label(int openable_count) {
    return openable_count == 1 ? QStringLiteral("Reveal in Folder") : QStringLiteral("Reveal Selected in Folder");
}

DeleteReport single_delete_report(const DuplicateSingleDeleteSummary& summary, const QString& path) {
    // A missing file returns first, because the texts further down all claim that a deletion took
    // place.
    if (summary.missing_path) {
        return {.status = QStringLiteral("Selected file was already missing and was removed from the duplicate group."),
                .kind = QStringLiteral("warning"),
                .activity = QStringLiteral("Skipped deleting ") + path + QStringLiteral(": file was already missing.")};
    }
    // A person must be able to tell a file they can still restore from one that is gone for good.
    const QString how = summary.deleted_permanently
                            ? QStringLiteral(" permanently because the system trash refused it")
                            : QStringLiteral(" (moved to the trash)");
    if (summary.group_removed) {
        // With kind left out, the struct's default "info" applies; only the missing case overrides
        // it.
        return {.status = QStringLiteral("Selected file deleted. Group resolved and removed from review."),
                .activity = QStringLiteral("Deleted ") + path + how + QStringLiteral(". Duplicate group resolved.")};
    }
    return {.status = QStringLiteral("Selected file deleted from the duplicate group."),
            .activity = QStringLiteral("Deleted ") + path + how + QStringLiteral(".")};
}

CleanupReport cleanup_report(const DuplicateCleanupSummary& summary, std::int64_t recovered_bytes) {
    CleanupReport report;
    // A negative byte total is clamped, so the text never reports less than zero recovered.
    report.text = QStringLiteral("Recovered ") + format_file_size(std::max<std::int64_t>(0, recovered_bytes)) +
                  QStringLiteral(".");
    if (summary.deleted_file_count > 0) {
        report.text += QStringLiteral(" Deleted ") + count_text(summary.deleted_file_count) + QStringLiteral(" files.");
        // Nested under the deleted count, so this sentence only ever follows the "Deleted" one it
        // qualifies.
        if (summary.permanently_deleted_file_count > 0) {
            report.text += QStringLiteral(" Deleted permanently because the system trash refused them: ") +
                           count_text(summary.permanently_deleted_file_count) + QStringLiteral(".");
        }
    }
    if (summary.delete_failure_count > 0) {
        report.text += QStringLiteral(" Delete failures: ") + count_text(summary.delete_failure_count) + QStringLiteral(".");
    }
    if (summary.missing_file_count > 0) {
        report.text +=
            QStringLiteral(" Missing at cleanup time: ") + count_text(summary.missing_file_count) + QStringLiteral(".");
    }
    // At most one flag is set, and failures win: 3 failures and 2 missing files give error without
    // warning, though the text mentions both.
    report.error = summary.delete_failure_count > 0;
    report.warning = !report.error && summary.missing_file_count > 0;
    return report;
}

QString scan_folder_placeholder(const std::optional<QString>& platform) {
    // Without an explicit platform, Qt's product type decides. On Linux that is the distribution's
    // id, so the home path is the fallback rather than a match on one name.
    const QString name = platform.value_or(QSysInfo::productType());
    if (name == QLatin1String("macos") || name == QLatin1String("osx") || name == QLatin1String("darwin")) {
        return QStringLiteral("/Users/you/Documents");
    }
    if (name == QLatin1String("windows")) return QStringLiteral("C:\\Users\\you\\Documents");
    return QStringLiteral("/home/you/Documents");
}

QString wrap_hint_path_text(const QString& text) {
    static const QChar ZWSP(0x200B);
    QString hinted;
    // The extra quarter is only a guess at the number of breaks; the string still grows if there
    // are more.
    hinted.reserve(text.size() + text.size() / 4);
    for (const QChar c : text) {
        hinted.append(c);
        if (is_break_char(c)) hinted.append(ZWSP);
    }
    QString out;
    out.reserve(hinted.size() + hinted.size() / 8);
    qsizetype i = 0;
    while (i < hinted.size()) {
        const auto in_run = [&](qsizetype k) {
            const QChar c = hinted.at(k);
            // A zero-width space ends a run as well, so the breaks from the first pass restart the
            // count of 12.
            return !c.isSpace() && !is_break_char(c) && c != ZWSP;
        };
        if (!in_run(i)) {
            out.append(hinted.at(i++));
            continue;
        }
        qsizetype end = i;
        while (end < hinted.size() && in_run(end)) ++end;
        const qsizetype length = end - i;
        // Runs of up to 15 characters stay whole. One of 16 is split into 12 and 4, one of 30 into
        // 12, 12 and 6.
        if (length < 16) {
            out.append(QStringView(hinted).mid(i, length));
        } else {
            for (qsizetype k = i; k < end; k += 12) {
                // Skipping the first chunk avoids a break in front of the run, where a separator
                // may already have added one.
                if (k > i) out.append(ZWSP);
                out.append(QStringView(hinted).mid(k, std::min<qsizetype>(12, end - k)));
            }
        }
        i = end;
    }
    return out;
}

RowToneStyle file_row_tone(bool is_selected_keep, const std::optional<FileCleanupAction>& last_action) {
    using Action = FileCleanupAction;
    // Being the selected keep outranks any recorded action, even delete_failed. An empty
    // last_action equals none of the values compared here and below, so an untouched row ends up
    // normal.
    if (is_selected_keep || last_action == Action::retained_at_delete_time) return {RowTone::success, true};
    if (last_action == Action::delete_failed || last_action == Action::cleanup_skipped) return {RowTone::error, false};
    if (last_action == Action::missing_at_delete_time) return {RowTone::warning, false};
    return {RowTone::normal, false};
}

QString row_tone_widget_color(RowTone tone) {
    switch (tone) {
    case RowTone::success: return QString::fromLatin1(shell::palette::SUCCESS);
    case RowTone::error: return QString::fromLatin1(shell::palette::DANGER);
    case RowTone::warning: return QString::fromLatin1(shell::palette::WARNING);
    // Normal leaves the switch for the secondary text colour; the two functions below replace that
    // colour for their own use and share the rest.
    case RowTone::normal: break;
    }
    return QString::fromLatin1(shell::palette::TEXT_SECONDARY);
}

QString row_tone_item_color(RowTone tone) {
    return tone == RowTone::normal ? QString::fromLatin1(shell::palette::TEXT) : row_tone_widget_color(tone);
}

QString keep_line_color(RowTone tone) {
    return tone == RowTone::normal ? QString::fromLatin1(shell::palette::TEXT_MUTED) : row_tone_widget_color(tone);
}

NameColumnFit fit_name_column(int viewport_width) {
    // What the two fixed columns leave over goes to the name: a viewport of 600 gives 600 - 70 -
    // 158 = 372, while 300 would leave 72 and is raised to 180.
    const int width = std::max(NAME_COLUMN_FLOOR, viewport_width - SIZE_COLUMN_WIDTH - MODIFIED_COLUMN_WIDTH);
    // The content minimum is 20 less than the width but keeps the same floor: 352 for a width of
    // 372, and 180 for a width of 180.
    return {.width = width, .minimum = width, .content_minimum = std::max(NAME_COLUMN_FLOOR, width - 20)};
}

QString earlier_scan_note(const QString& earlier_root) {
    return QStringLiteral("The results shown are from the earlier scan of ") + base::display_path(earlier_root) +
           QLatin1Char('.');
}

} // namespace quillmere::duplicate_finder::ui
