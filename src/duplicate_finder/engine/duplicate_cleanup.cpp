// Bulk cleanup and single delete of DuplicateFinderRunStore.
#include "duplicate_finder/engine/duplicate_finder_run_store.h"

#include "base/paths.h"
#include "base/sqlite.h"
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

bool is_local_provider(const QString& provider) {
    return provider.isEmpty() || provider == QLatin1String(storage::LOCAL_PROVIDER_KEY);
}

struct Member {
    std::int64_t file_id = 0;
    QString stored_path;
    QString provider;
    std::optional<QString> item_id;
    std::optional<QString> revision;
    std::int64_t size = 0;
    double modified_time = 0.0;
    bool scan_keep = false;
    bool current_keep = false;
    std::uint64_t device = 0;  // 0: not stored
    std::uint64_t inode = 0;
    std::int64_t change_time_ns = 0;
    fs::path path;  // read back against the root
};

std::uint64_t stored_number(const base::Statement& stmt, std::string_view column) {
    return static_cast<std::uint64_t>(stmt.column_optional_int64(stmt.column_index(column)).value_or(0));
}

// What the remaining members of a group can still free: hard links of one file count once.
std::int64_t reclaimable_of(const std::vector<Member>& members) {
    if (members.empty()) return 0;
    DuplicateGroup group{.size = members.front().size};
    for (const Member& m : members) {
        DuplicateFileRecord record;
        record.device = m.device;
        record.inode = m.inode;
        group.files.push_back(std::move(record));
    }
    return group.reclaimable_bytes();
}

std::optional<QString> non_empty(std::optional<QString> text) {
    if (text && text->isEmpty()) return std::nullopt;
    return text;
}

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

    bool missing(const Member& m, bool cloud) const {
        return (cloud && m.item_id) ? ids_missing.contains(*m.item_id) : paths_missing.count(m.path) > 0;
    }
    bool deleted(const Member& m, bool cloud) const {
        return (cloud && m.item_id) ? ids_deleted.contains(*m.item_id) : paths_deleted.count(m.path) > 0;
    }
    bool permanent(const Member& m, bool cloud) const { return !cloud && paths_permanent.count(m.path) > 0; }
    std::optional<QString> failure(const Member& m, bool cloud) const {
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

std::vector<Member> load_members(base::Database& db, std::int64_t group_id, const QString& root_path, const char* order) {
    std::string sql =
        "SELECT f.id AS file_id, f.path AS path, f.provider AS provider, f.item_id AS item_id, f.revision AS revision, "
        "f.size_bytes AS size_bytes, "
        "f.modified_time AS modified_time, gf.is_scan_recommended_keep AS scan_keep, gf.is_recommended_keep AS current_keep, "
        "f.device AS device, f.inode AS inode, f.change_time_ns AS change_time_ns "
        "FROM duplicate_finder_group_file gf JOIN duplicate_finder_file f ON f.id = gf.file_id "
        "WHERE gf.group_id = ? ORDER BY ";
    sql += order;
    auto stmt = db.prepare(sql);
    stmt.bind(1, group_id);
    std::vector<Member> members;
    while (stmt.step()) {
        Member m;
        m.file_id = stmt.int64_of("file_id");
        m.stored_path = stmt.text_of("path");
        m.provider = stmt.text_of("provider");
        m.item_id = non_empty(stmt.column_optional_qstring(stmt.column_index("item_id")));
        m.revision = non_empty(stmt.column_optional_qstring(stmt.column_index("revision")));
        m.size = stmt.int64_of("size_bytes");
        m.modified_time = stmt.column_double(stmt.column_index("modified_time"));
        m.scan_keep = stmt.int64_of("scan_keep") != 0;
        m.current_keep = stmt.int64_of("current_keep") != 0;
        m.device = stored_number(stmt, "device");
        m.inode = stored_number(stmt, "inode");
        m.change_time_ns = static_cast<std::int64_t>(stored_number(stmt, "change_time_ns"));
        m.path = read_back_path(m.stored_path, root_path);
        members.push_back(std::move(m));
    }
    return members;
}

DuplicateFileRecord record_of(const Member& m, const QString& root_path) {
    DuplicateFileRecord record{.path = m.path, .size = m.size, .modified_time = m.modified_time};
    record.item_id = m.item_id;
    record.revision = m.revision;
    record.device = m.device;
    record.inode = m.inode;
    record.change_time_ns = m.change_time_ns;
    if (!is_local_provider(m.provider)) {
        const QString relative = m.stored_path.isEmpty() ? QStringLiteral(".") : m.stored_path;
        record.location = storage::StorageLocation(
            m.provider, root_path, root_path,
            {.relative_path = QStringLiteral("."), .item_id = m.item_id});
        record.location = record.location->with_relative_path(base::to_path(relative), m.item_id);
    }
    return record;
}

std::vector<DuplicateFileRecord> records_of(const std::vector<Member>& members, const QString& root_path) {
    std::vector<DuplicateFileRecord> records;
    for (const auto& m : members) records.push_back(record_of(m, root_path));
    return records;
}

struct GroupHead {
    QString root_path;
    QString root_provider;
    std::optional<QString> keep_path;
    std::optional<QString> keep_item_id;
    bool found = false;
    bool names_as_bytes = true;
};

// A local run of an earlier version stored U+FFFD for the bytes of a name that are not UTF-8: read back, such
// a name may be another file, so nothing of its group is deleted on its strength.
bool holds_unreadable_name(bool names_as_bytes, const QString& root_provider, const std::vector<Member>& members) {
    if (names_as_bytes || !is_local_provider(root_provider)) return false;
    return std::any_of(members.begin(), members.end(),
                       [](const Member& m) { return m.stored_path.contains(QChar::ReplacementCharacter); });
}

GroupHead load_group_head(base::Database& db, std::int64_t group_id) {
    auto stmt = db.prepare(
        "SELECT r.root_path AS root_path, r.root_provider AS root_provider, kf.path AS keep_path, "
        "kf.item_id AS keep_item_id, r.path_format AS path_format FROM duplicate_finder_group g JOIN duplicate_finder_run r ON r.id = g.run_id "
        "LEFT JOIN duplicate_finder_file kf ON kf.id = g.recommended_keep_file_id WHERE g.id = ?");
    stmt.bind(1, group_id);
    GroupHead head;
    if (!stmt.step()) return head;
    head.found = true;
    head.root_path = stmt.text_of("root_path");
    head.root_provider = stmt.text_of("root_provider");
    head.keep_path = stmt.column_optional_qstring(stmt.column_index("keep_path"));
    head.keep_item_id = non_empty(stmt.column_optional_qstring(stmt.column_index("keep_item_id")));
    head.names_as_bytes = stmt.int64_of("path_format") != 0;
    return head;
}

std::optional<fs::path> scanned_root_of(const QString& root_provider, const QString& root_path) {
    if (!is_local_provider(root_provider)) return std::nullopt;
    return base::to_path(root_path);
}

// Why a local member may not go because of the group's keep: the others are removed as its copies, so it
// must still be there as it was scanned, and the member must not be its own entry under another path.
std::optional<QString> keep_refusal_of(const std::vector<Member>& members, const QString& root_path,
                                       const LocalReach& reach, const LocalMember& member) {
    const auto keep = std::find_if(members.begin(), members.end(), [](const Member& m) { return m.current_keep; });
    if (keep == members.end()) return std::nullopt;
    const LocalMember reached = reach.reach(record_of(*keep, root_path));
    if (reached.state == LocalMember::State::missing) return QString::fromLatin1(SELECTED_KEEP_MISSING_REASON);
    if (reached.state != LocalMember::State::present) return QString::fromLatin1(SELECTED_KEEP_CHANGED_REASON);
    if (same_entry(reached, member)) return QString::fromLatin1(SAME_ENTRY_AS_KEEP);
    return std::nullopt;
}

// The cloud folder of a stored run, when the run is a cloud one; `location` is none when the run was
// stored without it.
struct StoredRoot {
    bool cloud = false;
    std::optional<storage::StorageLocation> location;
};

StoredRoot load_stored_root(base::Database& db, std::int64_t run_id) {
    auto stmt = db.prepare(
        "SELECT root_path, root_provider, root_id, root_account_id, root_container_id FROM duplicate_finder_run WHERE id = ?");
    stmt.bind(1, run_id);
    StoredRoot root;
    if (!stmt.step() || is_local_provider(stmt.text_of("root_provider"))) return root;
    root.cloud = true;
    const auto root_id = non_empty(stmt.column_optional_qstring(stmt.column_index("root_id")));
    if (!root_id) return root;
    root.location = storage::StorageLocation(
        stmt.text_of("root_provider"), *root_id, stmt.text_of("root_path"),
        {.account_id = non_empty(stmt.column_optional_qstring(stmt.column_index("root_account_id"))),
         .container_id = non_empty(stmt.column_optional_qstring(stmt.column_index("root_container_id")))});
    return root;
}

const QString ROOT_NOT_STORED =
    QStringLiteral("The stored scan does not name its cloud folder. Rerun Scan for duplicates.");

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

// Why a cloud member may not go: it changed, or the group's keep is gone or changed. Sets `missing` when
// the member itself is gone already.
std::optional<QString> remote_refusal_of(const std::vector<Member>& members, const Member& member,
                                         const storage::RemoteFileMap& now, const QString& root_path, bool& missing) {
    const auto* member_now = member.item_id ? now.find(*member.item_id) : nullptr;
    if (!member_now) {
        missing = true;
        return std::nullopt;
    }
    const auto keep = std::find_if(members.begin(), members.end(), [](const Member& m) { return m.current_keep; });
    if (keep != members.end()) {
        const auto* keep_now = keep->item_id ? now.find(*keep->item_id) : nullptr;
        if (!keep_now) return QString::fromLatin1(SELECTED_KEEP_MISSING_REASON);
        if (remote_file_changed(record_of(*keep, root_path), *keep_now))
            return QString::fromLatin1(SELECTED_KEEP_CHANGED_REASON);
    }
    if (remote_file_changed(record_of(member, root_path), *member_now)) return QString::fromLatin1(CHANGED_SINCE_SCAN);
    return std::nullopt;
}

QString bool_text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Where the trash refused files and they were removed for good, the log says so beside the count.
QString split_text(std::int64_t deleted, std::int64_t permanent) {
    if (permanent == 0) return {};
    return QStringLiteral(" (moved to trash: ") + QString::number(deleted - permanent) +
           QStringLiteral(", deleted permanently: ") + QString::number(permanent) + QLatin1Char(')');
}

} // namespace

DuplicateCleanupSummary DuplicateFinderRunStore::cleanup_keep_newest(const DuplicateRunRef& run, const fs::path& log_file,
                                                                     const ShouldCancel& should_cancel) const {
    const std::int64_t run_id = run.id;
    if (log_file.has_parent_path()) fs::create_directories(log_file.parent_path());
    add_later_columns();  // a run of an earlier version gains the columns it lacks
    QStringList lines{QLatin1Char('[') + now_text() + QStringLiteral("] Duplicate Finder cleanup started for run ") +
                      QString::number(run_id)};
    DuplicateCleanupSummary summary;
    summary.log_file = log_file;

    auto db = open();
    // The person confirmed the cleanup of the run they were shown: once another run took its id, nothing more
    // is touched, and no row of the other run is written.
    const auto require_run = [&] {
        if (!stored_run_is(db, run)) throw DuplicateRunReplaced();
    };
    std::vector<std::int64_t> group_ids;
    {
        base::Transaction snapshot(db);
        require_run();
        auto stmt = db.prepare("SELECT id FROM duplicate_finder_group WHERE run_id = ? ORDER BY reclaimable_bytes DESC, id ASC");
        stmt.bind(1, run_id);
        while (stmt.step()) group_ids.push_back(stmt.column_int64(0));
        snapshot.commit();
    }

    StoredRoot root;
    {
        base::Transaction snapshot(db);
        root = load_stored_root(db, run_id);
        snapshot.commit();
    }
    std::optional<storage::RemoteFileMap> remote_now;
    if (root.cloud && !group_ids.empty()) remote_now = list_stored_root(root, should_cancel, options_.registry);

    auto update_member = db.prepare(
        "UPDATE duplicate_finder_group_file SET last_action = ?, delete_method = ?, delete_error = ?, action_note = ? "
        "WHERE group_id = ? AND file_id = ?");
    auto set_state = db.prepare("UPDATE duplicate_finder_group SET cleanup_state = ? WHERE id = ?");

    for (const std::int64_t group_id : group_ids) {
        base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel, CLEANUP_CANCELED_MESSAGE);
        // Decided from one snapshot, acted on with no transaction open (the trash tools and cloud calls
        // may take minutes, and other tools write to the same database meanwhile), recorded per group.
        GroupHead head;
        std::vector<Member> members;
        {
            base::Transaction snapshot(db);
            require_run();
            head = load_group_head(db, group_id);
            if (head.found) {
                members = load_members(db, group_id, head.root_path,
                                       "gf.is_recommended_keep DESC, gf.sort_modified_desc DESC, gf.id ASC");
            }
            snapshot.commit();
        }
        if (!head.found) continue;
        ++summary.group_count;
        const QString group_text = QStringLiteral("Group ") + QString::number(group_id);
        if (members.empty()) {
            base::Transaction tx(db, base::Transaction::Mode::Immediate);
            require_run();
            set_state.bind_all("completed", group_id).run();
            set_state.reset();
            tx.commit();
            lines << group_text + QStringLiteral(": no stored files remained to clean up.");
            continue;
        }
        if (holds_unreadable_name(head.names_as_bytes, head.root_provider, members)) {
            base::Transaction tx(db, base::Transaction::Mode::Immediate);
            require_run();
            for (const auto& m : members) {
                update_member.bind_all("cleanup_skipped", nullptr, nullptr, EARLIER_NAME_REASON, group_id, m.file_id).run();
                update_member.reset();
            }
            set_state.bind_all("completed_with_failures", group_id).run();
            set_state.reset();
            tx.commit();
            lines << group_text + QStringLiteral(": skipped; ") + QString::fromLatin1(EARLIER_NAME_REASON);
            ++summary.completed_with_failures_count;
            continue;
        }
        const auto records = records_of(members, head.root_path);
        const fs::path keep_path = head.keep_path ? read_back_path(*head.keep_path, head.root_path)
                                                  : records[static_cast<std::size_t>(index_of_newest(records))].path;
        const DuplicateGroup group{.digest = "stored-group", .size = members.front().size, .files = records};
        const bool cloud = std::any_of(records.begin(), records.end(), [](const auto& r) { return r.is_remote(); });
        const DeleteResult outcome =
            delete_duplicate_group(group, keep_path,
                                   {.keep_item_id = head.keep_item_id,
                                    .should_cancel = should_cancel,
                                    .scanned_root = scanned_root_of(head.root_provider, head.root_path),
                                    .registry = options_.registry,
                                    .trash = options_.trash,
                                    .current_remote_files = remote_now ? &*remote_now : nullptr});

        const OutcomeIndex index(outcome);
        const auto permanent = static_cast<std::int64_t>(outcome.permanently_deleted_files.size());
        const auto deleted = static_cast<std::int64_t>(outcome.trashed_files.size()) + permanent;
        const auto missing = static_cast<std::int64_t>(outcome.missing_files.size());
        const auto failures = static_cast<std::int64_t>(outcome.failures.size());
        const bool no_delete_needed = static_cast<std::int64_t>(members.size()) - missing <= 1;
        const char* group_method = !outcome.permanently_deleted_files.empty() ? "permanent"
                                   : !outcome.trashed_files.empty()         ? "trash"
                                                                            : nullptr;
        base::Transaction tx(db, base::Transaction::Mode::Immediate);
        require_run();
        for (const auto& m : members) {
            std::optional<QString> action, method, error, note;
            const bool is_kept = outcome.kept_file &&
                                 ((cloud && head.keep_item_id && m.item_id) ? *m.item_id == *head.keep_item_id
                                                                             : m.path == *outcome.kept_file);
            if (index.missing(m, cloud)) {
                action = QStringLiteral("missing_at_delete_time");
                note = QString::fromLatin1(MISSING_BEFORE_CLEANUP);
            } else if (outcome.selected_keep_missing) {
                action = QStringLiteral("cleanup_skipped");
                note = outcome.selected_keep_missing_reason;
            } else if (is_kept) {
                action = QStringLiteral("retained_at_delete_time");
                if (no_delete_needed) note = NO_DELETE_NEEDED_NOTE;
            } else if (index.deleted(m, cloud)) {
                action = QStringLiteral("delete_succeeded");
                method = index.permanent(m, cloud) ? QStringLiteral("permanent") : QStringLiteral("trash");
            } else if (const auto reason = index.failure(m, cloud)) {
                action = QStringLiteral("delete_failed");
                if (group_method) method = QString::fromLatin1(group_method);
                error = *reason;
                note = *reason;
            }
            update_member.bind_all(action, method, error, note, group_id, m.file_id).run();
            update_member.reset();
        }
        const bool with_failures = failures > 0 || outcome.selected_keep_missing;
        set_state.bind_all(with_failures ? "completed_with_failures" : "completed", group_id).run();
        set_state.reset();
        tx.commit();

        const fs::path newest = records[static_cast<std::size_t>(index_of_newest(records))].path;
        lines << group_text + QStringLiteral(": recommended_keep=") + log_path_text(newest) +
                     QStringLiteral(" retained=") +
                     (outcome.kept_file ? log_path_text(*outcome.kept_file) : QStringLiteral("(none)")) +
                     QStringLiteral(" deleted=") + QString::number(deleted) + split_text(deleted, permanent) +
                     QStringLiteral(" missing=") + QString::number(missing) + QStringLiteral(" failures=") +
                     QString::number(failures) + QStringLiteral(" no_delete_needed=") + bool_text(no_delete_needed);
        ++(with_failures ? summary.completed_with_failures_count : summary.completed_group_count);
        summary.deleted_file_count += deleted;
        summary.permanently_deleted_file_count += permanent;
        summary.missing_file_count += missing;
        summary.delete_failure_count += failures;
        if (no_delete_needed) ++summary.no_delete_needed_count;
    }

    lines << QLatin1Char('[') + now_text() + QStringLiteral("] Cleanup finished: groups=") +
                 QString::number(summary.group_count) + QStringLiteral(", deleted=") +
                 QString::number(summary.deleted_file_count) +
                 split_text(summary.deleted_file_count, summary.permanently_deleted_file_count) +
                 QStringLiteral(", missing=") + QString::number(summary.missing_file_count) +
                 QStringLiteral(", failures=") + QString::number(summary.delete_failure_count) +
                 QStringLiteral(", recommendation_drift=") + QString::number(summary.recommendation_drift_count);
    append_log_text(log_file, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    return summary;
}

DuplicateSingleDeleteSummary DuplicateFinderRunStore::delete_selected_file(const DuplicateRunRef& run,
                                                                           std::int64_t group_id, std::int64_t file_id,
                                                                           const fs::path& log_file,
                                                                           const ShouldCancel& should_cancel) const {
    const std::int64_t run_id = run.id;
    if (log_file.has_parent_path()) fs::create_directories(log_file.parent_path());
    add_later_columns();  // a run of an earlier version gains the columns it lacks
    DuplicateSingleDeleteSummary summary;
    summary.log_file = log_file;
    auto refuse = [&summary](const char* reason) {
        summary.failure_reason = QString::fromLatin1(reason);
        return summary;
    };

    // Decided from one snapshot and recorded in a second transaction: none stays open while the trash tool
    // or the cloud call runs.
    auto db = open();
    QString root_path;
    QString root_provider;
    bool names_as_bytes = true;
    std::vector<Member> members;
    StoredRoot stored_root;
    {
        base::Transaction snapshot(db);
        if (!stored_run_is(db, run)) {
            summary.failure_reason = QString::fromUtf8(DuplicateRunReplaced().what());
            return summary;
        }
        auto stmt = db.prepare(
            "SELECT g.cleanup_state AS cleanup_state, r.root_path AS root_path, r.root_provider AS root_provider, "
            "r.path_format AS path_format FROM duplicate_finder_group g JOIN duplicate_finder_run r ON r.id = g.run_id WHERE g.id = ? AND g.run_id = ?");
        stmt.bind_all(group_id, run_id);
        if (!stmt.step() || stmt.text_of("cleanup_state") != QLatin1String("not_started")) {
            return refuse("Delete is only available for pending duplicate groups.");
        }
        root_path = stmt.text_of("root_path");
        root_provider = stmt.text_of("root_provider");
        names_as_bytes = stmt.int64_of("path_format") != 0;
        members = load_members(db, group_id, root_path, "gf.sort_modified_desc DESC, gf.id ASC");
        stored_root = load_stored_root(db, run_id);
        snapshot.commit();
    }
    if (members.empty()) {
        summary.group_removed = true;
        return summary;
    }
    if (holds_unreadable_name(names_as_bytes, root_provider, members)) return refuse(EARLIER_NAME_REASON);
    const auto selected = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.file_id == file_id; });
    if (selected == members.end()) return refuse("The selected file is no longer part of this duplicate group.");
    if (selected->current_keep) {
        summary.current_keep_path = selected->path;
        summary.current_keep_file_id = selected->file_id;
        return refuse("Delete is not available for the current keep file.");
    }
    const Member gone = *selected;

    bool missing = false;
    std::optional<QString> failure;
    const QString failed = QStringLiteral("delete failed: ");
    if (!is_local_provider(gone.provider)) {
        if (!gone.item_id) {
            failure = failed + QStringLiteral("missing remote item ID");
        } else {
            try {
                const auto now = list_stored_root(stored_root, should_cancel, options_.registry);
                if (const auto refusal = remote_refusal_of(members, gone, now, root_path, missing))
                    failure = failed + *refusal;
            } catch (const OperationCanceled&) {
                throw;  // nothing was deleted: the caller reports the cancel
            } catch (const std::exception& error) {
                failure = failed + error_message(error);
            }
        }
        if (!failure && !missing && should_cancel && should_cancel()) throw DuplicateScanCancelled();
        if (!failure && !missing) {
            try {
                const auto client =
                    storage::remote_storage_client(gone.provider, /*write_access=*/true, options_.registry);
                client->trash_file(*gone.item_id);
            } catch (const storage::StorageError& error) {
                if (error.is_item_missing()) {
                    missing = true;
                } else {
                    failure = failed + error.message();
                }
            } catch (const std::exception& error) {
                failure = failed + error_message(error);
            }
        }
    } else {
        using State = LocalMember::State;
        const LocalReach reach(scanned_root_of(root_provider, root_path));
        const LocalMember reached = reach.reach(record_of(gone, root_path));
        if (reached.state == State::missing) {
            missing = true;
        } else if (reached.state == State::refused) {
            failure = failed + QString::fromLatin1(NOT_INSIDE_ROOT_MESSAGE);
        } else if (reached.state == State::failed) {
            failure = failed + reached.error;
        } else if (const auto keep_refusal = keep_refusal_of(members, root_path, reach, reached)) {
            failure = failed + *keep_refusal;
        } else if (reached.state == State::changed) {
            failure = failed + QString::fromLatin1(CHANGED_SINCE_SCAN);
        } else {
            try {
                const trash::TrashItem item{
                    .folder = &reached.entry->folder, .name = reached.entry->name, .expected = reached.identity};
                switch (trash::trash_or_remove(trash::service_or_system(options_.trash), item)) {
                case trash::RemovalStep::trashed:
                    break;
                case trash::RemovalStep::removed_for_good:
                    summary.deleted_permanently = true;
                    break;
                case trash::RemovalStep::timed_out:
                    failure = failed + QString::fromLatin1(trash::TRASH_TIMED_OUT_MESSAGE);
                    break;
                case trash::RemovalStep::changed:
                    failure = failed + QString::fromLatin1(CHANGED_SINCE_SCAN);
                    break;
                }
            } catch (const std::exception& error) {
                failure = failed + error_message(error);
            }
        }
    }

    if (failure) {
        append_log_text(log_file, QLatin1Char('[') + now_text() + QStringLiteral("] Single delete failed for run ") +
                                      QString::number(run_id) + QStringLiteral(", group ") + QString::number(group_id) +
                                      QStringLiteral(", file ") + log_path_text(gone.path) + QStringLiteral(": ") +
                                      observability::escape_log_text(*failure) + QLatin1Char('\n'));
        summary.failure_reason = failure;
        summary.current_keep_path = gone.path;
        summary.current_keep_file_id = gone.file_id;
        return summary;
    }

    (missing ? summary.missing_path : summary.deleted_path) = gone.path;
    base::Transaction tx(db, base::Transaction::Mode::Immediate);
    // The file was the one scanned; the rows are another run's once that took the id meanwhile.
    if (!stored_run_is(db, run)) return summary;
    // The rows as they are now: another writer may have changed the group while the file was deleted.
    members = load_members(db, group_id, root_path, "gf.sort_modified_desc DESC, gf.id ASC");
    std::erase_if(members, [&](const Member& m) { return m.file_id == file_id; });
    db.prepare("DELETE FROM duplicate_finder_group_file WHERE group_id = ? AND file_id = ?").bind_all(group_id, file_id).run();
    db.prepare("DELETE FROM duplicate_finder_file WHERE id = ?").bind(1, file_id).run();

    const Member* keep = nullptr;
    if (members.size() <= 1) {
        db.prepare("DELETE FROM duplicate_finder_group_file WHERE group_id = ?").bind(1, group_id).run();
        db.prepare("DELETE FROM duplicate_finder_group WHERE id = ?").bind(1, group_id).run();
        summary.group_removed = true;
    } else {
        for (const auto& m : members) {
            if (m.current_keep) { keep = &m; break; }
        }
        if (!keep) {
            for (const auto& m : members) {
                if (m.scan_keep) { keep = &m; break; }
            }
        }
        if (!keep) {
            for (const auto& m : members) {
                if (!keep || m.modified_time > keep->modified_time ||
                    (m.modified_time == keep->modified_time && base::path_bytes(m.stored_path) > base::path_bytes(keep->stored_path))) {
                    keep = &m;
                }
            }
        }
        const auto remaining = static_cast<std::int64_t>(members.size());
        db.prepare("UPDATE duplicate_finder_group SET duplicate_count = ?, reclaimable_bytes = ?, recommended_keep_file_id = ? "
                   "WHERE id = ?")
            .bind_all(remaining, reclaimable_of(members), keep->file_id, group_id)
            .run();
        db.prepare("UPDATE duplicate_finder_group_file SET is_recommended_keep = CASE WHEN file_id = ? THEN 1 ELSE 0 END "
                   "WHERE group_id = ?")
            .bind_all(keep->file_id, group_id)
            .run();
        summary.current_keep_path = keep->path;
        summary.current_keep_file_id = keep->file_id;
    }
    tx.commit();

    // Logged only once the change is committed, so the log never names a change the database lacks.
    append_log_text(log_file, QStringLiteral("Single delete run=") + QString::number(run_id) +
                                  QStringLiteral(" group=") + QString::number(group_id) +
                                  (missing ? QStringLiteral(" missing=") : QStringLiteral(" deleted=")) +
                                  log_path_text(gone.path) +
                                  (summary.deleted_permanently ? QStringLiteral(" (deleted permanently)") : QString()) +
                                  QStringLiteral(" current_keep=") +
                                  (keep ? log_path_text(keep->path) : QStringLiteral("(none)")) +
                                  QStringLiteral(" promoted_scan_recommended=false group_removed=") +
                                  bool_text(summary.group_removed) + QLatin1Char('\n'));
    return summary;
}

} // namespace quillmere::duplicate_finder
