// The group rows of DuplicateFinderRunStore: what a cleanup reads from one snapshot and what it records after.
#include "duplicate_finder/engine/duplicate_finder_run_store.h"

#include "base/paths.h"
#include "base/sqlite.h"
#include "storage/provider_registry.h"

#include <algorithm>

namespace quillmere::duplicate_finder {

namespace fs = std::filesystem;

namespace {

// An empty provider counts as local, so a row or run that stored none is treated like one that
// names the local key.
bool is_local_provider(const QString& provider) {
    return provider.isEmpty() || provider == QLatin1String(storage::LOCAL_PROVIDER_KEY);
}

// Nearly every row says "local", which then costs no text of its own.
QString provider_of(const base::Statement& stmt, int column) {
    // Null and empty text are folded together here, and the raw bytes are compared before a
    // QString is built from the column.
    const std::string_view bytes = stmt.is_null(column) ? std::string_view() : stmt.column_bytes(column);
    if (bytes.empty() || bytes == storage::LOCAL_PROVIDER_KEY) return QStringLiteral("local");
    return stmt.column_qstring(column);
}

// The clause comes from fixed texts because SQL cannot bind an ORDER BY as a parameter. Each text
// ends in gf.id, so files with equal sort values come back in the same order on each read.
const char* order_clause(GroupFileOrder order) {
    switch (order) {
    case GroupFileOrder::keep_first: return "gf.is_recommended_keep DESC, gf.sort_modified_desc DESC, gf.id ASC";
    case GroupFileOrder::newest_first: return "gf.sort_modified_desc DESC, gf.id ASC";
    }
    // A value without a case above falls back to the row id alone.
    return "gf.id ASC";
}

// Runs on the caller's connection, inside the transaction the caller has open, so the files belong
// to the same state of the store as the group row read beside them. The inner join leaves out a
// group member whose file row does not exist.
std::vector<StoredGroupFile> read_files(base::Database& db, std::int64_t group_id, const QString& root_path,
                                        GroupFileOrder order) {
    std::string sql =
        "SELECT f.id AS file_id, f.path AS path, f.provider AS provider, f.item_id AS item_id, f.revision AS revision, "
        "f.size_bytes AS size_bytes, "
        "f.modified_time AS modified_time, gf.is_scan_recommended_keep AS is_scan_keep, gf.is_recommended_keep AS is_keep, "
        "f.device AS device, f.inode AS inode, f.change_time_ns AS change_time_ns "
        "FROM duplicate_finder_group_file gf JOIN duplicate_finder_file f ON f.id = gf.file_id "
        "WHERE gf.group_id = ? ORDER BY ";
    sql += order_clause(order);
    auto stmt = db.prepare(sql);
    stmt.bind(1, group_id);
    const std::string root = base::path_bytes(root_path);
    // Positions are looked up once, before the loop. The aliases in the SELECT above must match
    // the names GroupFileColumns asks for in a cleanup read.
    const GroupFileColumns columns(stmt, GroupFileRead::cleanup);
    std::vector<StoredGroupFile> files;
    while (stmt.step()) {
        StoredGroupFile m = columns.read(stmt);
        // Both forms are kept: stored_path as the row has it, which record_of needs for a cloud
        // location, and path as worked out from it and the root.
        m.path = read_back_path(m.stored_path, root);
        files.push_back(std::move(m));
    }
    return files;
}

} // namespace

// Null and empty text both become no value, so callers such as record_of can test for an item id
// or revision with one check.
std::optional<QString> optional_text(const base::Statement& stmt, int column) {
    if (stmt.is_null(column)) return std::nullopt;
    QString text = stmt.column_qstring(column);
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Looks up the columns shared by both kinds of read, then those of the requested kind. A cleanup
// query does not select the window's columns, so asking for them there would look for names that
// are not in it.
GroupFileColumns::GroupFileColumns(const base::Statement& stmt, GroupFileRead read)
    : file_id_(stmt.column_index("file_id")),
      path_(stmt.column_index("path")),
      provider_(stmt.column_index("provider")),
      item_id_(stmt.column_index("item_id")),
      size_bytes_(stmt.column_index("size_bytes")),
      modified_time_(stmt.column_index("modified_time")),
      is_scan_keep_(stmt.column_index("is_scan_keep")),
      is_keep_(stmt.column_index("is_keep")) {
    switch (read) {
    case GroupFileRead::cleanup:
        cleanup_ = Cleanup{.revision = stmt.column_index("revision"), .device = stmt.column_index("device"),
                           .inode = stmt.column_index("inode"), .change_time_ns = stmt.column_index("change_time_ns")};
        break;
    case GroupFileRead::window:
        window_ = Window{.web_view_link = stmt.column_index("web_view_link"),
                         .display_path = stmt.column_index("display_path"),
                         .last_action = stmt.column_index("last_action"),
                         .action_note = stmt.column_index("action_note")};
        break;
    }
}

// The statement must stand on a row and have the column layout the indexes were taken from. path
// is left unset because it depends on the root, which is not known here; read_files fills it in.
StoredGroupFile GroupFileColumns::read(const base::Statement& stmt) const {
    StoredGroupFile file;
    file.file_id = stmt.column_int64(file_id_);
    file.stored_path = stmt.column_text(path_);  // a null reads as empty
    file.provider = provider_of(stmt, provider_);
    file.item_id = optional_text(stmt, item_id_);
    file.size = stmt.column_int64(size_bytes_);
    file.modified_time = stmt.column_double(modified_time_);
    file.scan_keep = stmt.column_int64(is_scan_keep_) != 0;
    file.current_keep = stmt.column_int64(is_keep_) != 0;
    // Whichever of cleanup_ and window_ the constructor set decides what is filled; the fields of
    // the other kind keep their defaults.
    if (cleanup_) {
        file.revision = optional_text(stmt, cleanup_->revision);
        // A null reads as 0: not stored.
        file.device = static_cast<std::uint64_t>(stmt.column_int64(cleanup_->device));
        file.inode = static_cast<std::uint64_t>(stmt.column_int64(cleanup_->inode));
        file.change_time_ns = stmt.column_int64(cleanup_->change_time_ns);
    }
    if (window_) {
        file.web_view_link = optional_text(stmt, window_->web_view_link);
        file.display_path = optional_text(stmt, window_->display_path);
        // A null leaves last_action unset instead of passing empty text to file_action_of.
        if (!stmt.is_null(window_->last_action)) file.last_action = file_action_of(stmt.column_qstring(window_->last_action));
        file.action_note = optional_text(stmt, window_->action_note);
    }
    return file;
}

bool StoredGroupFile::is_local() const { return is_local_provider(provider); }

bool StoredGroup::is_local() const { return is_local_provider(root_provider); }

// Gives no path for a cloud run, whose root_path must not be taken for a folder on this machine.
std::optional<fs::path> StoredGroup::scanned_root() const {
    if (!is_local()) return std::nullopt;
    return base::to_path(root_path);
}

// Turns a stored row back into the record type that index_of_newest works on, carrying over the
// disk identity as well as path, size and time.
DuplicateFileRecord StoredGroup::record_of(const StoredGroupFile& m) const {
    DuplicateFileRecord record{.path = m.path, .size = m.size, .modified_time = m.modified_time};
    record.device = m.device;
    record.inode = m.inode;
    record.change_time_ns = m.change_time_ns;
    // A plain local file ends here without cloud details. A local file that does have an item id
    // or revision goes on and gets those two, but no location.
    if (m.is_local() && !m.item_id && !m.revision) return record;
    CloudFileDetails& cloud = record.cloud.emplace();
    cloud.item_id = m.item_id;
    cloud.revision = m.revision;
    if (!m.is_local()) {
        const storage::StorageLocation root(m.provider, root_path, root_path,
                                            {.relative_path = QStringLiteral("."), .item_id = m.item_id});
        // An empty stored path becomes ".", the same relative path the root location above is
        // given, so the location then names the root itself.
        cloud.location = root.with_relative_path(fs::path(m.stored_path.empty() ? "." : m.stored_path), m.item_id);
    }
    return record;
}

// Keeps the order and count of files, so an index into the result is also an index into files.
// keep_of and newest_path depend on that.
std::vector<DuplicateFileRecord> StoredGroup::records() const {
    std::vector<DuplicateFileRecord> records;
    records.reserve(files.size());
    for (const auto& m : files) records.push_back(record_of(m));
    return records;
}

// Returns the first flagged file, or null if none is flagged. The pointer leads into files, so it
// must not be used after that vector is changed.
const StoredGroupFile* StoredGroup::current_keep() const {
    const auto keep = std::find_if(files.begin(), files.end(), [](const StoredGroupFile& m) { return m.current_keep; });
    return keep == files.end() ? nullptr : &*keep;
}

// Decoding puts U+FFFD where bytes are not valid text, so finding it in a stored name means the
// name on disk may differ from the stored one. Runs whose path_format is non-zero set
// names_as_bytes and skip the test, as do cloud runs.
bool StoredGroup::holds_unreadable_name() const {
    if (names_as_bytes || !is_local()) return false;
    return std::any_of(files.begin(), files.end(), [](const StoredGroupFile& m) {
        return base::path_qstring(m.stored_path).contains(QChar::ReplacementCharacter);
    });
}

// Hands the sum to DuplicateGroup, giving it one size and each file's device and inode. The size
// is that of the first file, so the group's files are taken to be equally large. The empty case
// returns early because front() needs an element.
std::int64_t StoredGroup::reclaimable_bytes() const {
    if (files.empty()) return 0;
    DuplicateGroup group{.size = files.front().size};
    for (const StoredGroupFile& m : files) {
        DuplicateFileRecord record;
        record.device = m.device;
        record.inode = m.inode;
        group.files.push_back(std::move(record));
    }
    return group.reclaimable_bytes();
}

// Chooses in three steps: the current keep, then the scan's own choice, then the newest file. If
// the current keep has just been removed, for example, the scan's choice takes over, and if that
// is the removed file too, the newest one left does. Null means that index_of_newest found none
// either.
const StoredGroupFile* keep_of(const StoredGroup& group) {
    if (const StoredGroupFile* keep = group.current_keep()) return keep;
    for (const auto& m : group.files) {
        if (m.scan_keep) return &m;
    }
    const int newest = index_of_newest(group.records());
    return newest < 0 ? nullptr : &group.files[static_cast<std::size_t>(newest)];
}

// Works from the records alone and ignores both keep flags, so the answer can differ from keep_of.
std::optional<fs::path> newest_path(const StoredGroup& group) {
    const int newest = index_of_newest(group.records());
    if (newest < 0) return std::nullopt;
    return group.files[static_cast<std::size_t>(newest)].path;
}

// The connection is held by pointer, so the const methods below can still prepare and write
// through it, and a move hands it over without moving the Database itself.
StoredGroups::StoredGroups(base::Database db, DuplicateRunRef run)
    : db_(std::make_unique<base::Database>(std::move(db))), run_(std::move(run)) {}
StoredGroups::StoredGroups(StoredGroups&&) noexcept = default;
StoredGroups& StoredGroups::operator=(StoredGroups&&) noexcept = default;
StoredGroups::~StoredGroups() = default;

StoredGroups DuplicateFinderRunStore::groups_of(const DuplicateRunRef& run) const { return StoredGroups(open(), run); }

std::vector<std::int64_t> StoredGroups::group_ids() const {
    base::Database& db = *db_;
    // One transaction covers the run check and the query, so the ids come from the run that was
    // checked. Groups that free the most come first, with the id settling ties.
    base::Transaction snapshot(db);
    // Throws instead of returning an empty list, which would look like a run without groups.
    if (!stored_run_is(db, run_)) throw DuplicateRunReplaced();
    std::vector<std::int64_t> ids;
    auto stmt = db.prepare("SELECT id FROM duplicate_finder_group WHERE run_id = ? ORDER BY reclaimable_bytes DESC, id ASC");
    stmt.bind(1, run_.id);
    while (stmt.step()) ids.push_back(stmt.column_int64(0));
    snapshot.commit();
    return ids;
}

// Has three outcomes: a default root for a local or absent run, a root marked cloud without a
// location when no root_id is stored, and a root marked cloud with its full location.
StoredRoot StoredGroups::stored_root() const {
    base::Database& db = *db_;
    base::Transaction snapshot(db);
    if (!stored_run_is(db, run_)) throw DuplicateRunReplaced();
    auto stmt = db.prepare(
        "SELECT root_path, root_provider, root_id, root_account_id, root_container_id FROM duplicate_finder_run WHERE id = ?");
    stmt.bind(1, run_.id);
    StoredRoot root;
    // The returns before the end skip a commit, but this transaction has only read, so nothing is
    // lost.
    if (!stmt.step() || is_local_provider(stmt.text_of("root_provider"))) return root;
    root.cloud = true;
    const auto root_id = optional_text(stmt, stmt.column_index("root_id"));
    if (!root_id) return root;
    root.location = storage::StorageLocation(
        stmt.text_of("root_provider"), *root_id, stmt.text_of("root_path"),
        {.account_id = optional_text(stmt, stmt.column_index("root_account_id")),
         .container_id = optional_text(stmt, stmt.column_index("root_container_id"))});
    return root;
}

// Returns nothing if the id does not belong to this run. The LEFT JOIN keeps a group whose
// recommended file row is missing; it is then read without the keep's path and item id.
std::optional<StoredGroup> StoredGroups::read_group(std::int64_t group_id, GroupFileOrder order) const {
    base::Database& db = *db_;
    base::Transaction snapshot(db);
    if (!stored_run_is(db, run_)) throw DuplicateRunReplaced();
    auto stmt = db.prepare(
        "SELECT g.cleanup_state AS cleanup_state, r.root_path AS root_path, r.root_provider AS root_provider, "
        "kf.path AS keep_path, kf.item_id AS keep_item_id, r.path_format AS path_format "
        "FROM duplicate_finder_group g JOIN duplicate_finder_run r ON r.id = g.run_id "
        "LEFT JOIN duplicate_finder_file kf ON kf.id = g.recommended_keep_file_id WHERE g.id = ? AND g.run_id = ?");
    stmt.bind_all(group_id, run_.id);
    if (!stmt.step()) return std::nullopt;
    StoredGroup group;
    group.id = group_id;
    group.cleanup_state = cleanup_state_of(stmt.text_of("cleanup_state"));
    group.root_path = stmt.text_of("root_path");
    group.root_provider = stmt.text_of("root_provider");
    group.keep_path = stmt.column_optional_qstring(stmt.column_index("keep_path"));
    group.keep_item_id = optional_text(stmt, stmt.column_index("keep_item_id"));
    group.names_as_bytes = stmt.int64_of("path_format") != 0;
    // Read before the commit, so the files and the group's state describe the same moment.
    group.files = read_files(db, group_id, group.root_path, order);
    snapshot.commit();
    return group;
}

// Stores the outcome of one group's cleanup as a unit: the files' results and the group's state
// are committed together or not at all.
void StoredGroups::record_group_cleanup(std::int64_t group_id, const std::vector<StoredFileOutcome>& files,
                                        GroupCleanupState cleanup_state) const {
    base::Database& db = *db_;
    // Immediate mode takes SQLite's write lock at the start, so no other writer can replace the
    // run between the check below and the updates.
    base::Transaction tx(db, base::Transaction::Mode::Immediate);
    if (!stored_run_is(db, run_)) throw DuplicateRunReplaced();
    auto update_member = db.prepare(
        "UPDATE duplicate_finder_group_file SET last_action = ?, delete_method = ?, delete_error = ?, action_note = ? "
        "WHERE group_id = ? AND file_id = ?");
    for (const StoredFileOutcome& f : files) {
        // An outcome without an action or method is bound as no value, so the row does not keep
        // one from an earlier cleanup.
        const auto action = f.action ? std::optional<QString>(stored_text(*f.action)) : std::nullopt;
        const auto method = f.method ? std::optional<QString>(stored_text(*f.method)) : std::nullopt;
        update_member.bind_all(action, method, f.error, f.note, group_id, f.file_id).run();
        // SQLite does not accept new bindings on a statement that has been stepped until it is
        // reset, so this has to come before the next file.
        update_member.reset();
    }
    db.prepare("UPDATE duplicate_finder_group SET cleanup_state = ? WHERE id = ?").bind_all(stored_text(cleanup_state), group_id).run();
    tx.commit();
}

// Takes one file out of a group and brings the group's totals and keep into line with what is
// left. A replaced run gives no value here, where record_group_cleanup throws, and nothing is
// changed.
std::optional<RemainingGroup> StoredGroups::record_file_removed(std::int64_t group_id, std::int64_t file_id) const {
    base::Database& db = *db_;
    base::Transaction tx(db, base::Transaction::Mode::Immediate);
    if (!stored_run_is(db, run_)) return std::nullopt;
    StoredGroup group;
    {
        // The inner scope ends this statement before rows are changed. If the group is not found,
        // both root fields stay empty.
        auto root = db.prepare(
            "SELECT r.root_path AS root_path, r.root_provider AS root_provider FROM duplicate_finder_group g "
            "JOIN duplicate_finder_run r ON r.id = g.run_id WHERE g.id = ?");
        root.bind(1, group_id);
        if (root.step()) {
            group.root_path = root.text_of("root_path");
            group.root_provider = root.text_of("root_provider");
        }
    }
    // The files are read with their keep flags before anything is deleted, then the removed one is
    // dropped from the list, so the choice below sees just the files that remain.
    group.files = read_files(db, group_id, group.root_path, GroupFileOrder::newest_first);
    std::erase_if(group.files, [&](const StoredGroupFile& m) { return m.file_id == file_id; });
    // The membership row goes before the file row it refers to, so at no step does it point at a
    // missing file.
    db.prepare("DELETE FROM duplicate_finder_group_file WHERE group_id = ? AND file_id = ?").bind_all(group_id, file_id).run();
    db.prepare("DELETE FROM duplicate_finder_file WHERE id = ?").bind(1, file_id).run();

    RemainingGroup remaining;
    // One file is no longer a duplicate: a group of two that loses one is removed whole, while a
    // group of three goes on with two.
    if (group.files.size() <= 1) {
        db.prepare("DELETE FROM duplicate_finder_group_file WHERE group_id = ?").bind(1, group_id).run();
        db.prepare("DELETE FROM duplicate_finder_group WHERE id = ?").bind(1, group_id).run();
        remaining.removed = true;
    } else {
        const StoredGroupFile* keep = keep_of(group);
        // Count and reclaimable bytes are worked out again from the remaining files. The new byte
        // total can also move the group in the order group_ids returns.
        db.prepare("UPDATE duplicate_finder_group SET duplicate_count = ?, reclaimable_bytes = ?, recommended_keep_file_id = ? "
                   "WHERE id = ?")
            .bind_all(static_cast<std::int64_t>(group.files.size()), group.reclaimable_bytes(), keep->file_id, group_id)
            .run();
        // A single update sets the flag on the keep and clears it on the others, so the flags
        // agree with recommended_keep_file_id above.
        db.prepare("UPDATE duplicate_finder_group_file SET is_recommended_keep = CASE WHEN file_id = ? THEN 1 ELSE 0 END "
                   "WHERE group_id = ?")
            .bind_all(keep->file_id, group_id)
            .run();
        remaining.keep_path = keep->path;
        remaining.keep_file_id = keep->file_id;
    }
    tx.commit();
    return remaining;
}

} // namespace quillmere::duplicate_finder
