#include "duplicate_finder/engine/duplicate_cleanup.h"

#include "base/paths.h"
#include "shell/observability/app_log.h"
#include "storage/provider_registry.h"
#include "errors/storage_error.h"

#include <QSet>

#include <algorithm>
#include <set>

namespace quillmere::duplicate_finder {

namespace fs = std::filesystem;

namespace {

const QString NO_DELETE_NEEDED_NOTE =
    QStringLiteral("No duplicate deletion was needed; only one surviving scanned file remained.");
const char* const EARLIER_NAME_REASON =
    "A name in this group was stored by an earlier version without its exact bytes. Rerun Scan for duplicates.";
const QString ROOT_NOT_STORED =
    QStringLiteral("The stored scan does not name its cloud folder. Rerun Scan for duplicates.");

// --- deciding

// One member's outcome in a deletion result: cloud members are matched by item id (two Google Drive files
// may share a path), local ones by path.
struct OutcomeIndex {
    std::set<fs::path> paths_missing, paths_deleted, paths_permanent;
    QSet<QString> ids_missing, ids_deleted;
    std::vector<std::pair<fs::path, QString>> failures_by_path;
    std::vector<std::pair<QString, QString>> failures_by_id;

    explicit OutcomeIndex(const DeleteResult& r) {
        for (const auto& m : r.missing_files) {
            if (m.item_id) ids_missing.insert(*m.item_id);
            else paths_missing.insert(m.path);
        }
        paths_deleted.insert(r.trashed_files.begin(), r.trashed_files.end());
        paths_deleted.insert(r.permanently_deleted_files.begin(), r.permanently_deleted_files.end());
        paths_permanent.insert(r.permanently_deleted_files.begin(), r.permanently_deleted_files.end());
        for (const auto& id : r.trashed_item_ids) ids_deleted.insert(id);
        for (const auto& f : r.failures) {
            if (f.item_id) failures_by_id.emplace_back(*f.item_id, f.reason);
            else failures_by_path.emplace_back(f.path, f.reason);
        }
    }

    bool missing(const StoredGroupFile& m, bool cloud) const {
        return (cloud && m.item_id) ? ids_missing.contains(*m.item_id) : paths_missing.count(m.path) > 0;
    }
    bool deleted(const StoredGroupFile& m, bool cloud) const {
        return (cloud && m.item_id) ? ids_deleted.contains(*m.item_id) : paths_deleted.count(m.path) > 0;
    }
    bool permanent(const StoredGroupFile& m, bool cloud) const { return !cloud && paths_permanent.count(m.path) > 0; }
    std::optional<QString> failure(const StoredGroupFile& m, bool cloud) const {
        if (cloud && m.item_id) {
            for (const auto& [id, reason] : failures_by_id) {
                if (id == *m.item_id) return reason;
            }
            return std::nullopt;
        }
        for (const auto& [path, reason] : failures_by_path) {
            if (path == m.path) return reason;
        }
        return std::nullopt;
    }
};

// What one group's deletion comes to: the rows to record and the counts of the report.
struct GroupOutcome {
    std::vector<StoredFileOutcome> files;
    bool with_failures = false;
    std::int64_t deleted = 0;
    std::int64_t permanent = 0;  // of deleted
    std::int64_t missing = 0;
    std::int64_t failures = 0;
    bool no_delete_needed = false;
    std::optional<fs::path> kept;
};

GroupOutcome outcome_of(const StoredGroup& group, bool cloud, const DeleteResult& result) {
    const OutcomeIndex index(result);
    GroupOutcome outcome;
    outcome.permanent = static_cast<std::int64_t>(result.permanently_deleted_files.size());
    outcome.deleted = static_cast<std::int64_t>(result.trashed_files.size()) + outcome.permanent;
    outcome.missing = static_cast<std::int64_t>(result.missing_files.size());
    outcome.failures = static_cast<std::int64_t>(result.failures.size());
    outcome.no_delete_needed = static_cast<std::int64_t>(group.files.size()) - outcome.missing <= 1;
    outcome.with_failures = outcome.failures > 0 || result.selected_keep_missing;
    outcome.kept = result.kept_file;
    const std::optional<DeleteMethod> group_method = !result.permanently_deleted_files.empty() ? DeleteMethod::permanent
                                                     : !result.trashed_files.empty() ? std::optional(DeleteMethod::trash)
                                                                                     : std::nullopt;
    for (const auto& m : group.files) {
        StoredFileOutcome row{.file_id = m.file_id};
        const bool is_kept = result.kept_file &&
                             ((cloud && group.keep_item_id && m.item_id) ? *m.item_id == *group.keep_item_id
                                                                         : m.path == *result.kept_file);
        if (index.missing(m, cloud)) {
            row.action = FileCleanupAction::missing_at_delete_time;
            row.note = QString::fromLatin1(MISSING_BEFORE_CLEANUP);
        } else if (result.selected_keep_missing) {
            row.action = FileCleanupAction::cleanup_skipped;
            row.note = result.selected_keep_missing_reason;
        } else if (is_kept) {
            row.action = FileCleanupAction::retained_at_delete_time;
            if (outcome.no_delete_needed) row.note = NO_DELETE_NEEDED_NOTE;
        } else if (index.deleted(m, cloud)) {
            row.action = FileCleanupAction::delete_succeeded;
            row.method = index.permanent(m, cloud) ? DeleteMethod::permanent : DeleteMethod::trash;
        } else if (const auto reason = index.failure(m, cloud)) {
            row.action = FileCleanupAction::delete_failed;
            row.method = group_method;
            row.error = *reason;
            row.note = *reason;
        }
        outcome.files.push_back(std::move(row));
    }
    return outcome;
}

// Why a local member may not go because of the group's keep: the others are removed as its copies, so it
// must still be there as it was scanned, and the member must not be its own entry under another path.
std::optional<QString> keep_refusal_of(const StoredGroup& group, const LocalReach& reach, const LocalMember& member) {
    const StoredGroupFile* keep = group.current_keep();
    if (!keep) return std::nullopt;
    const LocalMember reached = reach.reach(group.record_of(*keep));
    if (reached.state == LocalMember::State::missing) return QString::fromLatin1(SELECTED_KEEP_MISSING_REASON);
    if (reached.state != LocalMember::State::present) return QString::fromLatin1(SELECTED_KEEP_CHANGED_REASON);
    if (same_entry(reached, member)) return QString::fromLatin1(SAME_ENTRY_AS_KEEP);
    return std::nullopt;
}

// Why a cloud member may not go: it changed, or the group's keep is gone or changed. Sets `missing` when
// the member itself is gone already.
std::optional<QString> remote_refusal_of(const StoredGroup& group, const StoredGroupFile& member,
                                         const storage::RemoteFileMap& now, bool& missing) {
    const auto* member_now = member.item_id ? now.find(*member.item_id) : nullptr;
    if (!member_now) {
        missing = true;
        return std::nullopt;
    }
    if (const StoredGroupFile* keep = group.current_keep()) {
        const auto* keep_now = keep->item_id ? now.find(*keep->item_id) : nullptr;
        if (!keep_now) return QString::fromLatin1(SELECTED_KEEP_MISSING_REASON);
        if (remote_file_changed(group.record_of(*keep), *keep_now))
            return QString::fromLatin1(SELECTED_KEEP_CHANGED_REASON);
    }
    if (remote_file_changed(group.record_of(member), *member_now)) return QString::fromLatin1(CHANGED_SINCE_SCAN);
    return std::nullopt;
}

// Why the chosen file of a single delete is refused before anything is reached; fills in the keep the window
// shows where the refusal names it.
std::optional<QString> single_refusal_of(const std::optional<StoredGroup>& group, std::int64_t file_id,
                                         DuplicateSingleDeleteSummary& summary) {
    if (!group || group->cleanup_state != GroupCleanupState::not_started)
        return QStringLiteral("Delete is only available for pending duplicate groups.");
    if (group->holds_unreadable_name()) return QString::fromLatin1(EARLIER_NAME_REASON);
    const auto selected = std::find_if(group->files.begin(), group->files.end(),
                                       [&](const StoredGroupFile& m) { return m.file_id == file_id; });
    if (selected == group->files.end())
        return QStringLiteral("The selected file is no longer part of this duplicate group.");
    if (selected->current_keep) {
        summary.current_keep_path = selected->path;
        summary.current_keep_file_id = selected->file_id;
        return QStringLiteral("Delete is not available for the current keep file.");
    }
    return std::nullopt;
}

// --- acting

// The run's cloud files as they are now, listed again so that no file is removed on the strength of an
// old listing.
storage::RemoteFileMap list_stored_root(const StoredRoot& root, const ShouldCancel& should_cancel,
                                        const storage::ProviderRegistry* registry) {
    if (!root.location) throw DuplicateScanError(ROOT_NOT_STORED);
    try {
        return storage::collect_remote_files(*root.location, {.should_cancel = should_cancel}, registry).files;
    } catch (const storage::StorageError& error) {
        if (error.is_operation_canceled()) throw DuplicateScanCancelled();
        throw;
    }
}

// What became of the one file of a single delete.
struct FileDeletion {
    bool missing = false;
    bool permanent = false;  // the trash refused it, so it was removed for good
    std::optional<QString> failure;
};

const QString FAILED = QStringLiteral("delete failed: ");

FileDeletion delete_cloud_file(const StoredGroup& group, const StoredGroupFile& gone, const StoredRoot& root,
                               const ShouldCancel& should_cancel, const storage::ProviderRegistry* registry) {
    FileDeletion deletion;
    if (!gone.item_id) {
        deletion.failure = FAILED + QStringLiteral("missing remote item ID");
        return deletion;
    }
    try {
        const auto now = list_stored_root(root, should_cancel, registry);
        if (const auto refusal = remote_refusal_of(group, gone, now, deletion.missing))
            deletion.failure = FAILED + *refusal;
    } catch (const OperationCanceled&) {
        throw;  // nothing was deleted: the caller reports the cancel
    } catch (const std::exception& error) {
        deletion.failure = FAILED + error_message(error);
    }
    if (deletion.failure || deletion.missing) return deletion;
    if (should_cancel && should_cancel()) throw DuplicateScanCancelled();
    try {
        const auto client = storage::remote_storage_client(gone.provider, /*write_access=*/true, registry);
        client->trash_file(*gone.item_id);
    } catch (const storage::StorageError& error) {
        if (error.is_item_missing()) {
            deletion.missing = true;
        } else {
            deletion.failure = FAILED + error.message();
        }
    } catch (const std::exception& error) {
        deletion.failure = FAILED + error_message(error);
    }
    return deletion;
}

FileDeletion delete_local_file(const StoredGroup& group, const StoredGroupFile& gone, trash::TrashService* trash) {
    using State = LocalMember::State;
    FileDeletion deletion;
    const LocalReach reach(group.scanned_root());
    const LocalMember reached = reach.reach(group.record_of(gone));
    if (reached.state == State::missing) {
        deletion.missing = true;
    } else if (reached.state == State::refused) {
        deletion.failure = FAILED + QString::fromLatin1(NOT_INSIDE_ROOT_MESSAGE);
    } else if (reached.state == State::failed) {
        deletion.failure = FAILED + reached.error;
    } else if (const auto keep_refusal = keep_refusal_of(group, reach, reached)) {
        deletion.failure = FAILED + *keep_refusal;
    } else if (reached.state == State::changed) {
        deletion.failure = FAILED + QString::fromLatin1(CHANGED_SINCE_SCAN);
    } else {
        try {
            const trash::TrashItem item{
                .folder = &reached.entry->folder, .name = reached.entry->name, .expected = reached.identity};
            switch (trash::trash_or_remove(trash::service_or_system(trash), item)) {
            case trash::RemovalStep::trashed:
                break;
            case trash::RemovalStep::removed_for_good:
                deletion.permanent = true;
                break;
            case trash::RemovalStep::timed_out:
                deletion.failure = FAILED + QString::fromLatin1(trash::TRASH_TIMED_OUT_MESSAGE);
                break;
            case trash::RemovalStep::changed:
                deletion.failure = FAILED + QString::fromLatin1(CHANGED_SINCE_SCAN);
                break;
            }
        } catch (const std::exception& error) {
            deletion.failure = FAILED + error_message(error);
        }
    }
    return deletion;
}

// --- log lines

QString bool_text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Where the trash refused files and they were removed for good, the log says so beside the count.
QString split_text(std::int64_t deleted, std::int64_t permanent) {
    if (permanent == 0) return {};
    return QStringLiteral(" (moved to trash: ") + QString::number(deleted - permanent) +
           QStringLiteral(", deleted permanently: ") + QString::number(permanent) + QLatin1Char(')');
}

QString group_text(std::int64_t group_id) { return QStringLiteral("Group ") + QString::number(group_id); }

QString group_line(const StoredGroup& group, const GroupOutcome& outcome) {
    const std::optional<fs::path> newest = newest_path(group);
    return group_text(group.id) + QStringLiteral(": recommended_keep=") + log_path_text(newest.value_or(fs::path())) +
           QStringLiteral(" retained=") + (outcome.kept ? log_path_text(*outcome.kept) : QStringLiteral("(none)")) +
           QStringLiteral(" deleted=") + QString::number(outcome.deleted) +
           split_text(outcome.deleted, outcome.permanent) + QStringLiteral(" missing=") +
           QString::number(outcome.missing) + QStringLiteral(" failures=") + QString::number(outcome.failures) +
           QStringLiteral(" no_delete_needed=") + bool_text(outcome.no_delete_needed);
}

QString finished_line(const QString& now, const DuplicateCleanupSummary& summary) {
    return QLatin1Char('[') + now + QStringLiteral("] Cleanup finished: groups=") +
           QString::number(summary.group_count) + QStringLiteral(", deleted=") +
           QString::number(summary.deleted_file_count) +
           split_text(summary.deleted_file_count, summary.permanently_deleted_file_count) +
           QStringLiteral(", missing=") + QString::number(summary.missing_file_count) + QStringLiteral(", failures=") +
           QString::number(summary.delete_failure_count) + QStringLiteral(", recommendation_drift=") +
           QString::number(summary.recommendation_drift_count);
}

QString single_failed_line(const QString& now, std::int64_t run_id, std::int64_t group_id, const fs::path& path,
                           const QString& failure) {
    return QLatin1Char('[') + now + QStringLiteral("] Single delete failed for run ") + QString::number(run_id) +
           QStringLiteral(", group ") + QString::number(group_id) + QStringLiteral(", file ") + log_path_text(path) +
           QStringLiteral(": ") + observability::escape_log_text(failure) + QLatin1Char('\n');
}

QString single_done_line(std::int64_t run_id, std::int64_t group_id, const fs::path& path,
                         const FileDeletion& deletion, const RemainingGroup& remaining) {
    return QStringLiteral("Single delete run=") + QString::number(run_id) + QStringLiteral(" group=") +
           QString::number(group_id) + (deletion.missing ? QStringLiteral(" missing=") : QStringLiteral(" deleted=")) +
           log_path_text(path) + (deletion.permanent ? QStringLiteral(" (deleted permanently)") : QString()) +
           QStringLiteral(" current_keep=") +
           (remaining.keep_path ? log_path_text(*remaining.keep_path) : QStringLiteral("(none)")) +
           QStringLiteral(" promoted_scan_recommended=false group_removed=") + bool_text(remaining.removed) +
           QLatin1Char('\n');
}

void start_log(const fs::path& log_file) {
    if (log_file.has_parent_path()) fs::create_directories(log_file.parent_path());
}

} // namespace

DuplicateCleanupSummary DuplicateCleanup::cleanup_keep_newest(const DuplicateRunRef& run, const fs::path& log_file,
                                                              const ShouldCancel& should_cancel) const {
    start_log(log_file);
    store_.add_later_columns();  // a run of an earlier version gains the columns it lacks
    QStringList lines{QLatin1Char('[') + store_.now_text() +
                      QStringLiteral("] Duplicate Finder cleanup started for run ") + QString::number(run.id)};
    DuplicateCleanupSummary summary;
    summary.log_file = log_file;

    const StoredGroups groups = store_.groups_of(run);
    const std::vector<std::int64_t> group_ids = groups.group_ids();
    const StoredRoot root = groups.stored_root();
    std::optional<storage::RemoteFileMap> remote_now;
    if (root.cloud && !group_ids.empty()) remote_now = list_stored_root(root, should_cancel, store_.options().registry);

    for (const std::int64_t group_id : group_ids) {
        base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel, CLEANUP_CANCELED_MESSAGE);
        const std::optional<StoredGroup> group = groups.read_group(group_id, GroupFileOrder::keep_first);
        if (!group) continue;
        ++summary.group_count;
        if (group->files.empty()) {
            groups.record_group_cleanup(group_id, {}, GroupCleanupState::completed);
            lines << group_text(group_id) + QStringLiteral(": no stored files remained to clean up.");
            continue;
        }
        if (group->holds_unreadable_name()) {
            std::vector<StoredFileOutcome> skipped;
            for (const auto& m : group->files) {
                skipped.push_back({.file_id = m.file_id,
                                   .action = FileCleanupAction::cleanup_skipped,
                                   .note = QString::fromLatin1(EARLIER_NAME_REASON)});
            }
            groups.record_group_cleanup(group_id, skipped, GroupCleanupState::completed_with_failures);
            lines << group_text(group_id) + QStringLiteral(": skipped; ") + QString::fromLatin1(EARLIER_NAME_REASON);
            ++summary.completed_with_failures_count;
            continue;
        }

        const auto records = group->records();
        const fs::path keep_path =
            group->keep_path ? read_back_path(*group->keep_path, group->root_path) : *newest_path(*group);
        const bool cloud = std::any_of(records.begin(), records.end(), [](const auto& r) { return r.is_remote(); });
        const DeleteResult result = delete_duplicate_group(
            DuplicateGroup{.digest = "stored-group", .size = group->files.front().size, .files = records}, keep_path,
            {.keep_item_id = group->keep_item_id,
             .should_cancel = should_cancel,
             .scanned_root = group->scanned_root(),
             .registry = store_.options().registry,
             .trash = store_.options().trash,
             .current_remote_files = remote_now ? &*remote_now : nullptr});

        const GroupOutcome outcome = outcome_of(*group, cloud, result);
        groups.record_group_cleanup(group_id, outcome.files,
                                    outcome.with_failures ? GroupCleanupState::completed_with_failures
                                                          : GroupCleanupState::completed);
        lines << group_line(*group, outcome);
        ++(outcome.with_failures ? summary.completed_with_failures_count : summary.completed_group_count);
        summary.deleted_file_count += outcome.deleted;
        summary.permanently_deleted_file_count += outcome.permanent;
        summary.missing_file_count += outcome.missing;
        summary.delete_failure_count += outcome.failures;
        if (outcome.no_delete_needed) ++summary.no_delete_needed_count;
    }

    lines << finished_line(store_.now_text(), summary);
    append_log_text(log_file, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    return summary;
}

DuplicateSingleDeleteSummary DuplicateCleanup::delete_selected_file(const DuplicateRunRef& run, std::int64_t group_id,
                                                                    std::int64_t file_id, const fs::path& log_file,
                                                                    const ShouldCancel& should_cancel) const {
    start_log(log_file);
    store_.add_later_columns();  // a run of an earlier version gains the columns it lacks
    DuplicateSingleDeleteSummary summary;
    summary.log_file = log_file;

    const StoredGroups groups = store_.groups_of(run);
    std::optional<StoredGroup> group;
    StoredRoot root;
    try {
        group = groups.read_group(group_id, GroupFileOrder::newest_first);
        if (group && !group->is_local()) root = groups.stored_root();
    } catch (const DuplicateRunReplaced& replaced) {
        summary.failure_reason = QString::fromUtf8(replaced.what());
        return summary;
    }
    if (group && group->cleanup_state == GroupCleanupState::not_started && group->files.empty()) {
        summary.group_removed = true;
        return summary;
    }
    if (auto refusal = single_refusal_of(group, file_id, summary)) {
        summary.failure_reason = std::move(refusal);
        return summary;
    }
    const StoredGroupFile gone = *std::find_if(group->files.begin(), group->files.end(),
                                               [&](const StoredGroupFile& m) { return m.file_id == file_id; });

    const FileDeletion deletion =
        gone.is_local() ? delete_local_file(*group, gone, store_.options().trash)
                        : delete_cloud_file(*group, gone, root, should_cancel, store_.options().registry);
    if (deletion.failure) {
        append_log_text(log_file, single_failed_line(store_.now_text(), run.id, group_id, gone.path, *deletion.failure));
        summary.failure_reason = deletion.failure;
        summary.current_keep_path = gone.path;
        summary.current_keep_file_id = gone.file_id;
        return summary;
    }

    summary.deleted_permanently = deletion.permanent;
    (deletion.missing ? summary.missing_path : summary.deleted_path) = gone.path;
    // The file was the one scanned; the rows are another run's once that took the id meanwhile.
    const std::optional<RemainingGroup> remaining = groups.record_file_removed(group_id, file_id);
    if (!remaining) return summary;
    summary.group_removed = remaining->removed;
    summary.current_keep_path = remaining->keep_path;
    summary.current_keep_file_id = remaining->keep_file_id;
    // Logged only once the change is committed, so the log never names a change the database lacks.
    append_log_text(log_file, single_done_line(run.id, group_id, gone.path, deletion, *remaining));
    return summary;
}

} // namespace quillmere::duplicate_finder
