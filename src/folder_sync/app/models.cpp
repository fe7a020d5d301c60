/*
 * Turns preview results, configurations and plain counts into what the window shows: table rows, a
 * sync's outcome and status sentences. The three row functions share rows_of, which joins a list
 * of paths with the cloud items of one side. The status texts work from counts alone, so they can
 * be made without the path lists; preview_status_text merely takes the counts from a result's
 * lists. Nothing here keeps state between calls.
 */
#include "folder_sync/app/models.h"

#include "base/form_input.h"
#include "base/number_format.h"
#include "base/paths.h"
#include "base/text.h"

#include <map>

namespace quillmere::folder_sync {
namespace {

QString mode_label_for(bool dry_run) { return dry_run ? QStringLiteral("Preview") : QStringLiteral("Sync"); }

// "1 file" / "1,234 files".
QString count_of_files(std::int64_t count) {
    // Only exactly 1 is singular, so zero reads "0 files".
    return base::group_digits(count) + (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

// Makes one row for each path, in the order of the paths. Remote items only add to those rows: an
// item whose path is not in the list is ignored, and of two items with the same path the first is
// used, because emplace does not replace an entry.
std::vector<PreviewFileRow> rows_of(const PathList& paths, const std::vector<PreviewRemoteItem>& remote_items,
                                    const QString& label, const QString& kind) {
    // std::less<> allows lookup by string_view without building a std::string for each path. The
    // values point into remote_items, so the map must not outlive it.
    std::map<std::string, const PreviewRemoteItem*, std::less<>> remote;
    for (const auto& item : remote_items) remote.emplace(base::posix_text(item.path), &item);
    std::vector<PreviewFileRow> rows;
    rows.reserve(paths.size());
    for (const std::string_view path : paths) {
        PreviewFileRow row{.label = label, .path = std::filesystem::path(path), .kind = kind};
        // Without a match, as for a local side, the row keeps its default item id and link.
        if (const auto it = remote.find(path); it != remote.end()) {
            row.item_id = it->second->item_id;
            row.web_view_link = it->second->web_view_link;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

QStringList SyncFormState::exclude_patterns() const { return base::parse_multiline_values(exclude_patterns_text); }
QStringList SyncFormState::exclude_files() const { return base::parse_multiline_values(exclude_files_text); }

QString SyncRunRequest::mode_label() const { return mode_label_for(dry_run); }

std::vector<PreviewFileRow> preview_will_sync_rows(const PreviewResult& result) {
    auto rows = rows_of(result.source_only, result.source_remote_items, QStringLiteral("New file"), QStringLiteral("new"));
    auto changed =
        rows_of(result.changed, result.source_remote_items, QStringLiteral("Changed file"), QStringLiteral("changed"));
    rows.insert(rows.end(), changed.begin(), changed.end());
    return rows;
}

std::vector<PreviewFileRow> preview_target_only_rows(const PreviewResult& result) {
    // These files exist only on the target, so their ids and links come from the target's items;
    // the other tables use the source's.
    return rows_of(result.target_only, result.target_remote_items, QStringLiteral("Target-only file"),
                   QStringLiteral("extra"));
}

std::vector<PreviewFileRow> preview_unchanged_rows(const PreviewResult& result) {
    return rows_of(result.unchanged, result.source_remote_items, QStringLiteral("Unchanged file"),
                   QStringLiteral("unchanged"));
}

QString SyncJobResult::mode_label() const { return mode_label_for(dry_run); }

// The wording depends on exit_code alone; failure_count is not consulted.
QString SyncJobResult::status_text() const {
    return mode_label() + (succeeded() ? QStringLiteral(" complete") : QStringLiteral(" finished with unresolved failures"));
}

// sync_mode and delete_requested come from the same flag, so they always agree here. The failures
// list stays empty for the caller to fill.
SyncJobResult SyncJobResult::from_config(const SyncConfig& config, int exit_code,
                                         const std::optional<std::filesystem::path>& log_file,
                                         std::int64_t failure_count) {
    return SyncJobResult{
        .exit_code = exit_code,
        .dry_run = config.dry_run(),
        .source = config.source(),
        .target = config.target(),
        .output_dir = config.output_dir(),
        .sync_mode = config.delete_extra_target_files() ? QStringLiteral("mirror") : QStringLiteral("copy_update"),
        .backend = config.sync_backend(),
        .delete_requested = config.delete_extra_target_files(),
        .log_file = log_file ? *log_file : config.log_file(),
        .failure_count = failure_count,
    };
}

// Counts of 2 new, 1 changed and 1 target-only give "3 files ready to sync from source to target
// (2 new, 1 changed). Target has 1 file that is not in source."
QString preview_status_text_from_counts(std::int64_t new_count, std::int64_t changed_count,
                                        std::int64_t target_only_count) {
    const std::int64_t to_sync = new_count + changed_count;
    // Returning here means that, for counts of zero or more, at least one of the two parts below
    // has text.
    if (to_sync == 0 && target_only_count == 0) {
        return QStringLiteral("Source and target are already in sync. Nothing to sync.");
    }
    QString sync_part;
    if (to_sync > 0) {
        QStringList parts;
        if (new_count > 0) parts.append(base::group_digits(new_count) + QStringLiteral(" new"));
        if (changed_count > 0) parts.append(base::group_digits(changed_count) + QStringLiteral(" changed"));
        sync_part = count_of_files(to_sync) + QStringLiteral(" ready to sync from source to target (") +
                    parts.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    QString target_part;
    if (target_only_count > 0) {
        target_part = QStringLiteral("Target has ") + count_of_files(target_only_count) +
                      (target_only_count == 1 ? QStringLiteral(" that is") : QStringLiteral(" that are")) +
                      QStringLiteral(" not in source");
    }
    if (!sync_part.isEmpty() && !target_part.isEmpty()) return sync_part + QStringLiteral(". ") + target_part + QLatin1Char('.');
    if (!sync_part.isEmpty()) return sync_part + QLatin1Char('.');
    // Reached when nothing is to be synced but the target has extra files. With 2 of them: "Target
    // has 2 files that are not in source. Shared files look aligned."
    return target_part + QStringLiteral(". Shared files look aligned.");
}

// The unchanged count and the two totals are the result's own fields, while the other three are
// list sizes.
FolderSyncPreviewCounts preview_counts_of(const PreviewResult& result) {
    return {
        .total_source_files = result.total_source_files,
        .total_target_files = result.total_target_files,
        .source_only_count = static_cast<std::int64_t>(result.source_only.size()),
        .changed_count = static_cast<std::int64_t>(result.changed.size()),
        .target_only_count = static_cast<std::int64_t>(result.target_only.size()),
        .unchanged_count = result.unchanged_count,
    };
}

QString preview_status_text(const PreviewResult& result) {
    return preview_status_text_from_counts(static_cast<std::int64_t>(result.source_only.size()),
                                           static_cast<std::int64_t>(result.changed.size()),
                                           static_cast<std::int64_t>(result.target_only.size()));
}

// Counts of 2, 1 and 1 with deletion requested give "3 files synced from source to target. 1
// target-only file deleted from target." Without the request, target_only_count is ignored.
QString sync_completion_detail_text(std::int64_t new_count, std::int64_t changed_count,
                                    std::int64_t target_only_count, bool delete_requested) {
    QString text = count_of_files(new_count + changed_count) + QStringLiteral(" synced from source to target");
    if (delete_requested) {
        text += QStringLiteral(". ") + base::group_digits(target_only_count) +
                (target_only_count == 1 ? QStringLiteral(" target-only file") : QStringLiteral(" target-only files")) +
                QStringLiteral(" deleted from target");
    }
    return text + QLatin1Char('.');
}

} // namespace quillmere::folder_sync
