#include "duplicate_finder/app/repository.h"
#include "duplicate_finder/engine/duplicate_cleanup.h"

#include "base/paths.h"
#include "base/sqlite.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace fs = std::filesystem;

namespace quillmere::duplicate_finder {
namespace {

using base::Database;
using base::Statement;
using base::Transaction;

// A run's root, read once for all the paths a read resolves (several for each row of a page). Stored paths are
// read as the bytes the store holds, so that no path goes through text and back.
class RunRoot {
public:
    RunRoot() = default;
    RunRoot(const QString& path, const QString& provider) : path_(base::path_bytes(path)), local_(is_local(provider)) {}

    std::optional<fs::path> resolve(std::string stored) const {
        if (stored.empty()) return std::nullopt;
        return local_ ? read_back_path(std::move(stored), path_) : fs::path(std::move(stored));
    }
    // The path in `column`, absent when it is null or empty.
    std::optional<fs::path> resolve(const Statement& stmt, int column) const {
        return stmt.is_null(column) ? std::nullopt : resolve(stmt.column_text(column));
    }
    std::optional<fs::path> resolve(const Statement& stmt, std::string_view column) const {
        return resolve(stmt, stmt.column_index(column));
    }
    // The same as bytes, without making a path of them.
    std::optional<base::PackedPath> resolve_packed(std::string stored) const {
        if (stored.empty()) return std::nullopt;
        return base::PackedPath(local_ ? read_back_bytes(std::move(stored), path_) : std::move(stored));
    }

private:
    static bool is_local(const QString& provider) {
        const QString key = provider.trimmed();
        return key.isEmpty() || key == QLatin1String("local");
    }

    std::string path_;
    bool local_ = true;
};

Database connect(const fs::path& database_path) {
    // Opening must not create an empty database where the run is expected.
    return Database::open(database_path, base::OpenOptions{.create = false});
}

RunRoot read_root(Database& db, std::int64_t run_id) {
    auto stmt = db.prepare("SELECT root_path, root_provider FROM duplicate_finder_run WHERE id = ?");
    stmt.bind_all(run_id);
    if (!stmt.step()) throw std::runtime_error("The duplicate scan run " + std::to_string(run_id) + " no longer exists.");
    return RunRoot{stmt.text_of("root_path"), stmt.text_of("root_provider")};
}

std::optional<QString> optional_text(const Statement& stmt, std::string_view column) {
    return duplicate_finder::optional_text(stmt, stmt.column_index(column));
}

QString text_or_empty(const Statement& stmt, std::string_view column) {
    return optional_text(stmt, column).value_or(QString());
}

} // namespace

std::optional<fs::path> resolve_stored_path(const QString& root_path, const QString& root_provider,
                                            const QString& stored_path) {
    return RunRoot(root_path, root_provider).resolve(base::path_bytes(stored_path));
}

DuplicateFinderRepository::DuplicateFinderRepository(fs::path database_path, std::int64_t run_id,
                                                     RunStoreOptions options)
    : database_path_(std::move(database_path)), run_id_(run_id), options_(std::move(options)) {}

DuplicateFinderRepository::DuplicateFinderRepository(fs::path database_path, DuplicateRunRef run,
                                                     RunStoreOptions options)
    : database_path_(std::move(database_path)),
      run_id_(run.id),
      run_token_(std::move(run.token)),
      options_(std::move(options)) {}

DuplicateRunSummary DuplicateFinderRepository::load_run_summary() const {
    Database db = connect(database_path_);
    Transaction tx(db);
    if (!stored_run_is(db, {.id = run_id_, .token = run_token_})) throw DuplicateRunReplaced();
    DuplicateRunSummary summary{.run_id = run_id_};
    {
        // The folders that could not be read are among the few unprocessed rows the index finds.
        auto stmt = db.prepare("SELECT scanned_file_count, unprocessed_count, skipped_symlink_count, "
                               "(SELECT COUNT(*) FROM duplicate_finder_file f WHERE f.run_id = r.id AND "
                               "f.scan_status = 'unprocessed' AND f.reason_code = 'list_failed') AS unread "
                               "FROM duplicate_finder_run r WHERE id = ?");
        stmt.bind_all(run_id_);
        if (!stmt.step()) throw std::runtime_error("The duplicate scan run " + std::to_string(run_id_) + " no longer exists.");
        summary.scanned_file_count = stmt.int64_of("scanned_file_count");
        summary.unprocessed_count = stmt.int64_of("unprocessed_count");
        summary.skipped_symlink_count = stmt.int64_of("skipped_symlink_count");
        summary.unread_folder_count = stmt.int64_of("unread");
    }
    {
        auto stmt = db.prepare(
            "SELECT COUNT(*) AS group_count, COALESCE(SUM(reclaimable_bytes), 0) AS reclaimable, "
            "COALESCE(SUM(duplicate_count), 0) AS files FROM duplicate_finder_group WHERE run_id = ?");
        stmt.bind_all(run_id_);
        stmt.step();
        summary.group_count = stmt.int64_of("group_count");
        summary.reclaimable_bytes = stmt.int64_of("reclaimable");
        summary.duplicate_file_count = stmt.int64_of("files");
    }
    {
        auto stmt = db.prepare(
            "SELECT COUNT(*) AS deleted FROM duplicate_finder_group_file m "
            "JOIN duplicate_finder_group g ON g.id = m.group_id "
            "WHERE g.run_id = ? AND m.last_action = ?");
        stmt.bind_all(run_id_, stored_text(FileCleanupAction::delete_succeeded));
        stmt.step();
        summary.deleted_file_count = stmt.int64_of("deleted");
    }
    {
        auto stmt = db.prepare(
            "SELECT COALESCE(SUM(cleanup_state = ?1), 0) AS pending, "
            "COALESCE(SUM(cleanup_state = ?2), 0) AS completed, "
            "COALESCE(SUM(cleanup_state = ?3), 0) AS with_failures, "
            "COALESCE(SUM(CASE WHEN cleanup_state = ?1 THEN reclaimable_bytes ELSE 0 END), 0) AS remaining "
            "FROM duplicate_finder_group WHERE run_id = ?4");
        stmt.bind_all(stored_text(GroupCleanupState::not_started), stored_text(GroupCleanupState::completed),
                      stored_text(GroupCleanupState::completed_with_failures), run_id_);
        stmt.step();
        summary.pending_group_count = stmt.int64_of("pending");
        summary.completed_group_count = stmt.int64_of("completed");
        summary.completed_with_failures_count = stmt.int64_of("with_failures");
        summary.remaining_reclaimable_bytes = stmt.int64_of("remaining");
    }
    tx.commit();
    return summary;
}

namespace {

// A page's groups. Their keep files and the missing-keep flag are taken from the page's members, read next,
// instead of two joins and a lookup per group.
constexpr const char* GROUP_PAGE_COLUMNS =
    "SELECT g.id AS id, g.duplicate_count AS duplicate_count, g.reclaimable_bytes AS reclaimable_bytes, "
    "g.cleanup_state AS cleanup_state, g.recommended_keep_file_id AS keep_file_id, "
    "g.scan_recommended_keep_file_id AS scan_keep_file_id "
    "FROM duplicate_finder_group g ";

const std::string& group_page_sql() {
    static const std::string sql = std::string(GROUP_PAGE_COLUMNS) +
                                   "WHERE g.run_id = ? ORDER BY g.reclaimable_bytes DESC, g.id ASC LIMIT ? OFFSET ?";
    return sql;
}

// The page after a known group is read in two seeks of the order's index: first the rest of the group's size
// (parameters: run, size, group id, limit), then, while the page is short, the smaller sizes (run, size, limit).
// The order's two columns run in opposite directions, so one range cannot start at the group: as an OR the
// planner enters the index at the group's size and steps over every earlier group of that size, which in a run
// of many groups of one size costs what the run does.
const std::string& same_size_after_sql() {
    static const std::string sql = std::string(GROUP_PAGE_COLUMNS) +
                                   "WHERE g.run_id = ? AND g.reclaimable_bytes = ? AND g.id > ? ORDER BY g.id ASC LIMIT ?";
    return sql;
}

const std::string& smaller_sizes_sql() {
    static const std::string sql = std::string(GROUP_PAGE_COLUMNS) +
                                   "WHERE g.run_id = ? AND g.reclaimable_bytes < ? "
                                   "ORDER BY g.reclaimable_bytes DESC, g.id ASC LIMIT ?";
    return sql;
}

constexpr const char* MEMBER_COLUMNS =
    "m.group_id AS group_id, m.file_id AS file_id, f.path AS path, f.size_bytes AS size_bytes, "
    "f.modified_time AS modified_time, f.item_id AS item_id, f.web_view_link AS web_view_link, "
    "f.provider AS provider, f.display_path AS display_path, m.is_recommended_keep AS is_keep, "
    "m.is_scan_recommended_keep AS is_scan_keep, m.last_action AS last_action, m.action_note AS action_note";

// The display order of a group's files: the current keep first, then the scan's proposal, then newest first.
constexpr const char* MEMBER_ORDER =
    "m.is_recommended_keep DESC, m.is_scan_recommended_keep DESC, m.sort_modified_desc DESC, m.id ASC";

// The files of one group of the run, in display order.
const std::string& group_files_sql() {
    static const std::string sql = std::string("SELECT ") + MEMBER_COLUMNS +
                                   " FROM duplicate_finder_group_file m "
                                   "JOIN duplicate_finder_file f ON f.id = m.file_id "
                                   "JOIN duplicate_finder_group g ON g.id = m.group_id "
                                   "WHERE g.run_id = ? AND m.group_id = ? ORDER BY " + MEMBER_ORDER;
    return sql;
}

// Every member of a page's groups, also one whose file row is gone (it counts for the missing-keep flag but is
// not listed). The ids are the run's own, read in the same transaction, and are bound as one JSON array:
// repeating the page's own filter instead makes the planner sort every group after the page's key, so a page
// deep in a large run, or among many groups of one size, costs what the run does. Each group's few members are
// put in display order by the reader (`in_display_order`): a sort of the whole page was a fifth of its read.
const std::string& page_members_sql() {
    static const std::string sql = std::string("SELECT ") + MEMBER_COLUMNS +
                                   ", f.id IS NOT NULL AS has_file, m.sort_modified_desc AS sort_modified_desc, "
                                   "m.id AS member_id "
                                   "FROM duplicate_finder_group_file m "
                                   "LEFT JOIN duplicate_finder_file f ON f.id = m.file_id "
                                   "WHERE m.group_id IN (SELECT value FROM json_each(?))";
    return sql;
}

// A keep file that is not among its group's listed members (a store an earlier version left inconsistent).
constexpr const char* KEEP_FILE_SQL = "SELECT path, display_path, item_id FROM duplicate_finder_file WHERE id = ?";

// The columns of the statements above, looked up once per read.
struct GroupColumns {
    int id, duplicate_count, reclaimable_bytes, cleanup_state, keep_file_id, scan_keep_file_id;
    explicit GroupColumns(const Statement& stmt)
        : id(stmt.column_index("id")),
          duplicate_count(stmt.column_index("duplicate_count")),
          reclaimable_bytes(stmt.column_index("reclaimable_bytes")),
          cleanup_state(stmt.column_index("cleanup_state")),
          keep_file_id(stmt.column_index("keep_file_id")),
          scan_keep_file_id(stmt.column_index("scan_keep_file_id")) {}
};

// A listed member with the keys of MEMBER_ORDER.
struct PageMember {
    double sort_modified_desc = 0.0;
    std::int64_t member_id = 0;
    DuplicateGroupRow row;
};

// A group as its page reads it, with the ids of its two keep files and its members until they fill it in.
struct PageGroup {
    DuplicateGroupPageEntry entry;
    std::optional<std::int64_t> keep_file_id;
    std::optional<std::int64_t> scan_keep_file_id;
    std::vector<PageMember> members;
};

// The files of a group in MEMBER_ORDER, numbered from 1.
std::vector<DuplicateGroupRow> in_display_order(std::vector<PageMember> members) {
    std::sort(members.begin(), members.end(), [](const PageMember& a, const PageMember& b) {
        if (a.row.is_selected_keep != b.row.is_selected_keep) return a.row.is_selected_keep;
        if (a.row.is_scan_recommended_keep != b.row.is_scan_recommended_keep) return a.row.is_scan_recommended_keep;
        if (a.sort_modified_desc != b.sort_modified_desc) return a.sort_modified_desc > b.sort_modified_desc;
        return a.member_id < b.member_id;
    });
    std::vector<DuplicateGroupRow> files;
    files.reserve(members.size());
    for (PageMember& member : members) {
        member.row.duplicate_index = static_cast<std::int64_t>(files.size()) + 1;
        files.push_back(std::move(member.row));
    }
    return files;
}

PageGroup read_page_group(const Statement& stmt, const GroupColumns& c) {
    return PageGroup{
        .entry = {.group = {.group_id = stmt.column_int64(c.id),
                            .duplicate_count = stmt.column_int64(c.duplicate_count),
                            .reclaimable_bytes = stmt.column_int64(c.reclaimable_bytes),
                            .cleanup_state = cleanup_state_of(stmt.column_qstring(c.cleanup_state))}},
        .keep_file_id = stmt.column_optional_int64(c.keep_file_id),
        .scan_keep_file_id = stmt.column_optional_int64(c.scan_keep_file_id),
    };
}

// Leaves a kept statement ready for its next use, also when reading it failed.
struct ResetOnExit {
    Statement& stmt;
    ~ResetOnExit() { stmt.reset(); }
};

// Appends the groups `stmt` (one of the group statements above, bound) yields.
void read_page_groups(Statement& stmt, std::vector<PageGroup>& groups) {
    const ResetOnExit reset{stmt};
    std::optional<GroupColumns> columns;
    while (stmt.step()) {
        if (!columns) columns.emplace(stmt);
        groups.push_back(read_page_group(stmt, *columns));
    }
}

// A group's file as the window lists it.
DuplicateGroupRow row_of(StoredGroupFile file, const RunRoot& root, std::int64_t duplicate_index) {
    return DuplicateGroupRow{
        .file_id = file.file_id,
        .duplicate_index = duplicate_index,
        .path = root.resolve_packed(std::move(file.stored_path)).value_or(base::PackedPath()),
        .size = file.size,
        .modified_time = file.modified_time,
        .item_id = std::move(file.item_id),
        .web_view_link = std::move(file.web_view_link),
        .provider = std::move(file.provider),
        .display_path = std::move(file.display_path),
        .is_selected_keep = file.current_keep,
        .is_scan_recommended_keep = file.scan_keep,
        .last_action = file.last_action,
        .action_note = std::move(file.action_note),
    };
}

// The path, label and item id of a group's keep file.
struct KeepFile {
    std::optional<base::PackedPath> path;
    std::optional<QString> label;
    std::optional<QString> item_id;
};

std::optional<KeepFile> listed_keep(const std::vector<DuplicateGroupRow>& files, std::int64_t file_id) {
    for (const DuplicateGroupRow& file : files) {
        if (file.file_id != file_id) continue;
        return KeepFile{.path = file.path.empty() ? std::nullopt : std::optional<base::PackedPath>(file.path),
                        .label = file.display_path,
                        .item_id = file.item_id};
    }
    return std::nullopt;
}

// A keep file by id, whether or not it is listed: what the group's keep column names.
KeepFile keep_file(Database& db, const RunRoot& root, const std::vector<DuplicateGroupRow>& files,
                   const std::optional<std::int64_t>& file_id) {
    if (!file_id) return {};
    if (std::optional<KeepFile> listed = listed_keep(files, *file_id)) return *listed;
    auto stmt = db.prepare(KEEP_FILE_SQL);
    stmt.bind_all(*file_id);
    if (!stmt.step()) return {};
    return KeepFile{.path = root.resolve_packed(stmt.column_text(stmt.column_index("path"))),
                    .label = optional_text(stmt, "display_path"),
                    .item_id = optional_text(stmt, "item_id")};
}

// Reads the members of the page's groups with `members` (page_members_sql prepared) and completes the groups
// from them.
std::vector<DuplicateGroupPageEntry> complete_page(Database& db, Statement& members, const RunRoot& root,
                                                   std::vector<PageGroup> groups) {
    std::vector<DuplicateGroupPageEntry> entries;
    if (groups.empty()) return entries;
    std::unordered_map<std::int64_t, std::size_t> index_of;
    index_of.reserve(groups.size());
    std::string ids = "[";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::int64_t id = groups[i].entry.group.group_id;
        index_of.emplace(id, i);
        if (i > 0) ids += ',';
        ids += std::to_string(id);
    }
    ids += ']';
    {
        const ResetOnExit reset{members};
        members.bind_all(ids);
        const GroupFileColumns columns(members, GroupFileRead::window);
        const int group_id = members.column_index("group_id");
        const int has_file = members.column_index("has_file");
        const int sort_modified_desc = members.column_index("sort_modified_desc");
        const int member_id = members.column_index("member_id");
        while (members.step()) {
            const auto found = index_of.find(members.column_int64(group_id));
            if (found == index_of.end()) continue;
            PageGroup& group = groups[found->second];
            StoredGroupFile file = columns.read(members);
            if (file.current_keep && file.last_action == FileCleanupAction::missing_at_delete_time) {
                group.entry.group.selected_keep_missing = true;
            }
            if (members.column_int64(has_file) == 0) continue;
            group.members.push_back({.sort_modified_desc = members.column_double(sort_modified_desc),
                                     .member_id = members.column_int64(member_id),
                                     .row = row_of(std::move(file), root, 0)});
        }
    }
    entries.reserve(groups.size());
    for (PageGroup& group : groups) {
        group.entry.files = in_display_order(std::move(group.members));
        DuplicateGroupSummary& summary = group.entry.group;
        KeepFile keep = keep_file(db, root, group.entry.files, group.keep_file_id);
        summary.recommended_keep_path = std::move(keep.path);
        summary.recommended_keep_label = std::move(keep.label);
        summary.recommended_keep_item_id = std::move(keep.item_id);
        KeepFile scan = keep_file(db, root, group.entry.files, group.scan_keep_file_id);
        summary.scan_recommended_keep_path = std::move(scan.path);
        summary.scan_recommended_keep_label = std::move(scan.label);
        summary.scan_recommended_keep_item_id = std::move(scan.item_id);
        entries.push_back(std::move(group.entry));
    }
    return entries;
}

// The statements of a page read, prepared once for a kept connection.
struct PageStatements {
    Statement by_offset;
    Statement same_size;
    Statement smaller_sizes;
    Statement members;

    explicit PageStatements(Database& db)
        : by_offset(db.prepare(group_page_sql())),
          same_size(db.prepare(same_size_after_sql())),
          smaller_sizes(db.prepare(smaller_sizes_sql())),
          members(db.prepare(page_members_sql())) {}
};

std::vector<DuplicateGroupPageEntry> read_page_at(Database& db, PageStatements& stmts, const RunRoot& root,
                                                  std::int64_t run_id, std::int64_t offset, std::int64_t limit) {
    std::vector<PageGroup> groups;
    stmts.by_offset.bind_all(run_id, std::max<std::int64_t>(limit, 0), std::max<std::int64_t>(offset, 0));
    read_page_groups(stmts.by_offset, groups);
    return complete_page(db, stmts.members, root, std::move(groups));
}

std::vector<DuplicateGroupPageEntry> read_page_after(Database& db, PageStatements& stmts, const RunRoot& root,
                                                     std::int64_t run_id, const DuplicateGroupPageKey& after,
                                                     std::int64_t limit) {
    std::vector<PageGroup> groups;
    const std::int64_t wanted = std::max<std::int64_t>(limit, 0);
    if (wanted == 0) return {};
    stmts.same_size.bind_all(run_id, after.reclaimable_bytes, after.group_id, wanted);
    read_page_groups(stmts.same_size, groups);
    const auto rest = wanted - static_cast<std::int64_t>(groups.size());
    if (rest > 0) {
        stmts.smaller_sizes.bind_all(run_id, after.reclaimable_bytes, rest);
        read_page_groups(stmts.smaller_sizes, groups);
    }
    return complete_page(db, stmts.members, root, std::move(groups));
}

} // namespace

std::vector<DuplicateGroupSummary> DuplicateFinderRepository::load_group_page(std::int64_t offset,
                                                                              std::int64_t limit) const {
    std::vector<DuplicateGroupSummary> page;
    for (DuplicateGroupPageEntry& entry : load_group_page_with_files(offset, limit)) page.push_back(std::move(entry.group));
    return page;
}

std::vector<DuplicateGroupPageEntry> DuplicateFinderRepository::load_group_page_with_files(std::int64_t offset,
                                                                                          std::int64_t limit) const {
    Database db = connect(database_path_);
    Transaction tx(db);
    const RunRoot root = read_root(db, run_id_);
    PageStatements stmts(db);
    std::vector<DuplicateGroupPageEntry> entries = read_page_at(db, stmts, root, run_id_, offset, limit);
    tx.commit();
    return entries;
}

std::vector<DuplicateGroupPageEntry> DuplicateFinderRepository::load_group_page_after(
    const std::optional<DuplicateGroupPageKey>& after, std::int64_t limit) const {
    if (!after) return load_group_page_with_files(0, limit);
    Database db = connect(database_path_);
    Transaction tx(db);
    const RunRoot root = read_root(db, run_id_);
    PageStatements stmts(db);
    std::vector<DuplicateGroupPageEntry> entries = read_page_after(db, stmts, root, run_id_, *after, limit);
    tx.commit();
    return entries;
}

std::vector<DuplicateGroupRow> DuplicateFinderRepository::load_group_files(std::int64_t group_id) const {
    Database db = connect(database_path_);
    Transaction tx(db);
    const RunRoot root = read_root(db, run_id_);
    auto stmt = db.prepare(group_files_sql());
    stmt.bind_all(run_id_, group_id);
    std::vector<DuplicateGroupRow> rows;
    const GroupFileColumns columns(stmt, GroupFileRead::window);
    while (stmt.step()) rows.push_back(row_of(columns.read(stmt), root, static_cast<std::int64_t>(rows.size()) + 1));
    tx.commit();
    return rows;
}

bool DuplicateFinderRepository::set_recommended_keep(std::int64_t group_id, std::int64_t file_id) const {
    Database db = connect(database_path_);
    // Immediate: the checks and the two updates must see the same group a cleanup cannot change meanwhile.
    Transaction tx(db, Transaction::Mode::Immediate);
    if (!stored_run_is(db, {.id = run_id_, .token = run_token_})) return false;
    {
        auto stmt = db.prepare("SELECT cleanup_state FROM duplicate_finder_group WHERE id = ? AND run_id = ?");
        stmt.bind_all(group_id, run_id_);
        if (!stmt.step() || cleanup_state_of(stmt.text_of("cleanup_state")) != GroupCleanupState::not_started) return false;
    }
    {
        auto stmt = db.prepare("SELECT 1 FROM duplicate_finder_group_file WHERE group_id = ? AND file_id = ?");
        stmt.bind_all(group_id, file_id);
        if (!stmt.step()) return false;
    }
    db.prepare("UPDATE duplicate_finder_group SET recommended_keep_file_id = ? WHERE id = ?")
        .bind_all(file_id, group_id)
        .run();
    db.prepare("UPDATE duplicate_finder_group_file SET is_recommended_keep = CASE WHEN file_id = ? THEN 1 ELSE 0 END "
               "WHERE group_id = ?")
        .bind_all(file_id, group_id)
        .run();
    tx.commit();
    return true;
}

bool DuplicateFinderRepository::holds_its_run() const {
    return DuplicateFinderRunStore(database_path_, options_).holds_run({.id = run_id_, .token = run_token_});
}

DuplicateSingleDeleteSummary DuplicateFinderRepository::delete_selected_file(std::int64_t group_id, std::int64_t file_id,
                                                                             const fs::path& log_file,
                                                                             const ShouldCancel& should_cancel) const {
    return DuplicateCleanup(DuplicateFinderRunStore(database_path_, options_))
        .delete_selected_file(DuplicateRunRef{.id = run_id_, .token = run_token_}, group_id, file_id, log_file,
                              should_cancel);
}

std::vector<UnprocessedItem> DuplicateFinderRepository::load_unprocessed_page(std::int64_t offset,
                                                                             std::int64_t limit) const {
    Database db = connect(database_path_);
    Transaction tx(db);
    const RunRoot root = read_root(db, run_id_);
    auto stmt = db.prepare(
        "SELECT path, reason_code, reason_detail FROM duplicate_finder_file "
        "WHERE run_id = ? AND scan_status IN ('unprocessed', 'skipped_symlink') "
        "ORDER BY scan_status, path LIMIT ? OFFSET ?");
    stmt.bind_all(run_id_, std::max<std::int64_t>(limit, 0), std::max<std::int64_t>(offset, 0));
    std::vector<UnprocessedItem> items;
    while (stmt.step()) {
        items.push_back(UnprocessedItem{
            .path = root.resolve(stmt, "path").value_or(fs::path()),
            .reason_code = text_or_empty(stmt, "reason_code"),
            .reason_detail = text_or_empty(stmt, "reason_detail"),
        });
    }
    tx.commit();
    return items;
}

DuplicateGroupPageReader::DuplicateGroupPageReader(fs::path database_path, std::int64_t run_id)
    : database_path_(std::move(database_path)), run_id_(run_id) {}

DuplicateGroupPageReader::~DuplicateGroupPageReader() = default;

struct DuplicateGroupPageReader::Open {
    Database db;
    RunRoot root;
    PageStatements statements;
};

std::vector<DuplicateGroupPageEntry> DuplicateGroupPageReader::read_after(
    const std::optional<DuplicateGroupPageKey>& after, std::int64_t limit) {
    if (!open_) {
        Database db = connect(database_path_);
        // Pages come in size order, not in the order the rows were stored: with the default 2 MiB cache a scroll
        // through a large run read the same database pages again and again, three times as often as with 16 MiB.
        db.exec("PRAGMA cache_size = -16384");
        RunRoot root;
        {
            Transaction tx(db);
            root = read_root(db, run_id_);
            tx.commit();
        }
        PageStatements statements(db);
        open_.reset(new Open{std::move(db), std::move(root), std::move(statements)});
    }
    Open& open = *open_;
    // One read transaction per page, so that writers and the log's copy-back are never held between pages.
    Transaction tx(open.db);
    std::vector<DuplicateGroupPageEntry> entries =
        after ? read_page_after(open.db, open.statements, open.root, run_id_, *after, limit)
              : read_page_at(open.db, open.statements, open.root, run_id_, 0, limit);
    tx.commit();
    return entries;
}

DuplicateFinderRepository open_run_store(const fs::path& path, std::int64_t run_id) {
    return DuplicateFinderRepository(path, run_id);
}

std::optional<QString> render_duplicate_finder_report(const fs::path& database_path, std::int64_t run_id,
                                                      const QString& run_token) {
    Database db = connect(database_path);
    Transaction tx(db);
    if (!stored_run_is(db, {.id = run_id, .token = run_token})) return std::nullopt;
    QString text;
    {
        auto stmt = db.prepare(
            "SELECT root_path, hash_algorithm, status, scanned_file_count, hashed_file_count, duplicate_group_count, "
            "unprocessed_count, skipped_symlink_count FROM duplicate_finder_run WHERE id = ?");
        stmt.bind_all(run_id);
        if (!stmt.step()) return std::nullopt;
        const auto number = [&](std::string_view column) { return QString::number(stmt.int64_of(column)); };
        text += QStringLiteral("Quillmere Duplicate Finder Archive Report\n");
        text += QStringLiteral("Root: %1\n").arg(base::display_line(stmt.text_of("root_path")));
        text += QStringLiteral("Algorithm: %1\n").arg(stmt.text_of("hash_algorithm"));
        text += QStringLiteral("Status: %1\n").arg(stmt.text_of("status"));
        text += QStringLiteral("Files scanned: %1\n").arg(number("scanned_file_count"));
        text += QStringLiteral("Files hashed: %1\n").arg(number("hashed_file_count"));
        text += QStringLiteral("Duplicate groups: %1\n").arg(number("duplicate_group_count"));
        text += QStringLiteral("Unprocessed files: %1\n").arg(number("unprocessed_count"));
        text += QStringLiteral("Skipped symlinks: %1\n").arg(number("skipped_symlink_count"));
        text += QStringLiteral("\nItems:\n");
    }
    auto stmt = db.prepare(
        "SELECT f.path AS path, f.scan_status AS scan_status, m.last_action AS last_action, "
        "m.action_note AS action_note, m.delete_error AS delete_error "
        "FROM duplicate_finder_file f LEFT JOIN duplicate_finder_group_file m ON m.file_id = f.id "
        "WHERE f.run_id = ? ORDER BY f.scan_status, f.path");
    stmt.bind_all(run_id);
    while (stmt.step()) {
        const QString outcome = optional_text(stmt, "last_action").value_or(stmt.text_of("scan_status"));
        const std::optional<QString> detail = optional_text(stmt, "action_note") ? optional_text(stmt, "action_note")
                                                                                 : optional_text(stmt, "delete_error");
        text += outcome + QStringLiteral(": ") + base::display_line(stmt.text_of("path"));
        if (detail) text += QStringLiteral(" \u2014 ") + base::display_line(*detail);
        text += QLatin1Char('\n');
    }
    tx.commit();
    return text;
}

} // namespace quillmere::duplicate_finder
