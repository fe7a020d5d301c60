#include "duplicate_finder/app/repository.h"

#include "base/paths.h"
#include "base/sqlite.h"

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

// A run's root, read once for all the paths a read resolves (several for each row of a page).
class RunRoot {
public:
    RunRoot() = default;
    RunRoot(QString path, const QString& provider) : path_(std::move(path)), local_(is_local(provider)) {}

    std::optional<fs::path> resolve(const QString& stored) const {
        if (stored.isEmpty()) return std::nullopt;
        return local_ ? read_back_path(stored, path_) : base::to_path(stored);
    }

private:
    static bool is_local(const QString& provider) {
        const QString key = provider.trimmed();
        return key.isEmpty() || key == QLatin1String("local");
    }

    QString path_;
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
    const int index = stmt.column_index(column);
    if (stmt.is_null(index)) return std::nullopt;
    QString text = stmt.column_qstring(index);
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QString text_or_empty(const Statement& stmt, std::string_view column) {
    return optional_text(stmt, column).value_or(QString());
}

} // namespace

std::optional<fs::path> resolve_stored_path(const QString& root_path, const QString& root_provider,
                                            const QString& stored_path) {
    return RunRoot(root_path, root_provider).resolve(stored_path);
}

DuplicateFinderRepository::DuplicateFinderRepository(fs::path database_path, std::int64_t run_id,
                                                     RunStoreOptions options)
    : database_path_(std::move(database_path)), run_id_(run_id), options_(std::move(options)) {}

DuplicateRunSummary DuplicateFinderRepository::load_run_summary() const {
    Database db = connect(database_path_);
    Transaction tx(db);
    DuplicateRunSummary summary{.run_id = run_id_};
    {
        auto stmt = db.prepare("SELECT scanned_file_count, unprocessed_count, skipped_symlink_count "
                               "FROM duplicate_finder_run WHERE id = ?");
        stmt.bind_all(run_id_);
        if (!stmt.step()) throw std::runtime_error("The duplicate scan run " + std::to_string(run_id_) + " no longer exists.");
        summary.scanned_file_count = stmt.int64_of("scanned_file_count");
        summary.unprocessed_count = stmt.int64_of("unprocessed_count");
        summary.skipped_symlink_count = stmt.int64_of("skipped_symlink_count");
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
            "WHERE g.run_id = ? AND m.last_action = 'delete_succeeded'");
        stmt.bind_all(run_id_);
        stmt.step();
        summary.deleted_file_count = stmt.int64_of("deleted");
    }
    {
        auto stmt = db.prepare(
            "SELECT COALESCE(SUM(cleanup_state = 'not_started'), 0) AS pending, "
            "COALESCE(SUM(cleanup_state = 'completed'), 0) AS completed, "
            "COALESCE(SUM(cleanup_state = 'completed_with_failures'), 0) AS with_failures, "
            "COALESCE(SUM(CASE WHEN cleanup_state = 'not_started' THEN reclaimable_bytes ELSE 0 END), 0) AS remaining "
            "FROM duplicate_finder_group WHERE run_id = ?");
        stmt.bind_all(run_id_);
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

// A page's groups with their keep files; the keep files and the missing-keep flag come from joins, not from a
// query per group.
constexpr const char* GROUP_PAGE_COLUMNS =
    "SELECT g.id AS id, g.duplicate_count AS duplicate_count, g.reclaimable_bytes AS reclaimable_bytes, "
    "g.cleanup_state AS cleanup_state, "
    "k.path AS keep_path, k.display_path AS keep_label, k.item_id AS keep_item_id, "
    "s.path AS scan_path, s.display_path AS scan_label, s.item_id AS scan_item_id, "
    "EXISTS (SELECT 1 FROM duplicate_finder_group_file m WHERE m.group_id = g.id "
    "AND m.is_recommended_keep = 1 AND m.last_action = 'missing_at_delete_time') AS keep_missing "
    "FROM duplicate_finder_group g "
    "LEFT JOIN duplicate_finder_file k ON k.id = g.recommended_keep_file_id "
    "LEFT JOIN duplicate_finder_file s ON s.id = g.scan_recommended_keep_file_id ";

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

// The members of the groups the filter selects, group by group, each group's files in display order.
std::string group_files_sql(const char* group_filter) {
    return std::string(
               "SELECT m.group_id AS group_id, m.file_id AS file_id, f.path AS path, f.size_bytes AS size_bytes, "
               "f.modified_time AS modified_time, f.item_id AS item_id, f.web_view_link AS web_view_link, "
               "f.provider AS provider, f.display_path AS display_path, m.is_recommended_keep AS is_keep, "
               "m.is_scan_recommended_keep AS is_scan_keep, m.last_action AS last_action, m.action_note AS action_note "
               "FROM duplicate_finder_group_file m "
               "JOIN duplicate_finder_file f ON f.id = m.file_id "
               "JOIN duplicate_finder_group g ON g.id = m.group_id "
               // The unary plus keeps the planner off the run's index for this term: without it the read walks
               // every group of the run to find the page's few, and a page of a large run costs what the run does.
               "WHERE +g.run_id = ? AND ") +
           group_filter +
           " ORDER BY m.group_id, m.is_recommended_keep DESC, m.is_scan_recommended_keep DESC, "
           "m.sort_modified_desc DESC, m.id ASC";
}

DuplicateGroupSummary read_group_summary(const Statement& stmt, const RunRoot& root) {
    return DuplicateGroupSummary{
        .group_id = stmt.int64_of("id"),
        .duplicate_count = stmt.int64_of("duplicate_count"),
        .reclaimable_bytes = stmt.int64_of("reclaimable_bytes"),
        .recommended_keep_path = root.resolve(text_or_empty(stmt, "keep_path")),
        .recommended_keep_label = optional_text(stmt, "keep_label"),
        .recommended_keep_item_id = optional_text(stmt, "keep_item_id"),
        .scan_recommended_keep_path = root.resolve(text_or_empty(stmt, "scan_path")),
        .scan_recommended_keep_label = optional_text(stmt, "scan_label"),
        .scan_recommended_keep_item_id = optional_text(stmt, "scan_item_id"),
        .cleanup_state = stmt.text_of("cleanup_state"),
        .selected_keep_missing = stmt.int64_of("keep_missing") != 0,
    };
}

// Leaves a kept statement ready for its next use, also when reading it failed.
struct ResetOnExit {
    Statement& stmt;
    ~ResetOnExit() { stmt.reset(); }
};

// `stmt` is group_page_sql prepared.
std::vector<DuplicateGroupSummary> read_group_page(Statement& stmt, const RunRoot& root, std::int64_t run_id,
                                                   std::int64_t offset, std::int64_t limit) {
    const ResetOnExit reset{stmt};
    stmt.bind_all(run_id, std::max<std::int64_t>(limit, 0), std::max<std::int64_t>(offset, 0));
    std::vector<DuplicateGroupSummary> page;
    while (stmt.step()) page.push_back(read_group_summary(stmt, root));
    return page;
}

std::vector<DuplicateGroupSummary> read_group_page(Database& db, const RunRoot& root, std::int64_t run_id,
                                                   std::int64_t offset, std::int64_t limit) {
    auto stmt = db.prepare(group_page_sql());
    return read_group_page(stmt, root, run_id, offset, limit);
}

std::vector<DuplicateGroupPageEntry> as_entries(std::vector<DuplicateGroupSummary> groups) {
    std::vector<DuplicateGroupPageEntry> entries;
    entries.reserve(groups.size());
    for (DuplicateGroupSummary& group : groups) entries.push_back({.group = std::move(group)});
    return entries;
}

DuplicateGroupRow read_file_row(const Statement& stmt, const RunRoot& root, std::int64_t duplicate_index) {
    const QString provider = text_or_empty(stmt, "provider");
    return DuplicateGroupRow{
        .file_id = stmt.int64_of("file_id"),
        .duplicate_index = duplicate_index,
        .path = root.resolve(stmt.text_of("path")).value_or(fs::path()),
        .size = stmt.int64_of("size_bytes"),
        .modified_time = stmt.column_double(stmt.column_index("modified_time")),
        .item_id = optional_text(stmt, "item_id"),
        .web_view_link = optional_text(stmt, "web_view_link"),
        .provider = provider.isEmpty() ? QStringLiteral("local") : provider,
        .display_path = optional_text(stmt, "display_path"),
        .is_selected_keep = stmt.int64_of("is_keep") != 0,
        .is_scan_recommended_keep = stmt.int64_of("is_scan_keep") != 0,
        .last_action = optional_text(stmt, "last_action"),
        .action_note = optional_text(stmt, "action_note"),
    };
}

// The files of a page's groups in one statement. The page's ids are bound as one JSON array: repeating the
// page's own filter instead makes the planner sort every group after the page's key, so a page deep in a large
// run, or among many groups of one size, costs what the run does.
std::string page_files_sql() { return group_files_sql("m.group_id IN (SELECT value FROM json_each(?))"); }

void read_page_files(Statement& stmt, const RunRoot& root, std::int64_t run_id, std::vector<DuplicateGroupPageEntry>& entries) {
    if (entries.empty()) return;
    std::unordered_map<std::int64_t, std::size_t> index_of;
    index_of.reserve(entries.size());
    std::string ids = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::int64_t id = entries[i].group.group_id;
        index_of.emplace(id, i);
        if (i > 0) ids += ',';
        ids += std::to_string(id);
    }
    ids += ']';
    const ResetOnExit reset{stmt};
    stmt.bind_all(run_id, ids);
    while (stmt.step()) {
        const auto found = index_of.find(stmt.int64_of("group_id"));
        if (found == index_of.end()) continue;
        std::vector<DuplicateGroupRow>& files = entries[found->second].files;
        files.push_back(read_file_row(stmt, root, static_cast<std::int64_t>(files.size()) + 1));
    }
}

void read_page_files(Database& db, const RunRoot& root, std::int64_t run_id, std::vector<DuplicateGroupPageEntry>& entries) {
    if (entries.empty()) return;
    auto stmt = db.prepare(page_files_sql());
    read_page_files(stmt, root, run_id, entries);
}

struct AfterStatements {
    Statement same_size;
    Statement smaller_sizes;

    explicit AfterStatements(Database& db)
        : same_size(db.prepare(same_size_after_sql())), smaller_sizes(db.prepare(smaller_sizes_sql())) {}
};

std::vector<DuplicateGroupPageEntry> read_groups_after(AfterStatements& stmts, const RunRoot& root, std::int64_t run_id,
                                                       const DuplicateGroupPageKey& after, std::int64_t limit) {
    std::vector<DuplicateGroupPageEntry> entries;
    const std::int64_t wanted = std::max<std::int64_t>(limit, 0);
    const auto read = [&](Statement& stmt) {
        const ResetOnExit reset{stmt};
        while (stmt.step()) entries.push_back({.group = read_group_summary(stmt, root)});
    };
    if (wanted == 0) return entries;
    stmts.same_size.bind_all(run_id, after.reclaimable_bytes, after.group_id, wanted);
    read(stmts.same_size);
    const auto rest = wanted - static_cast<std::int64_t>(entries.size());
    if (rest > 0) {
        stmts.smaller_sizes.bind_all(run_id, after.reclaimable_bytes, rest);
        read(stmts.smaller_sizes);
    }
    return entries;
}

} // namespace

std::vector<DuplicateGroupSummary> DuplicateFinderRepository::load_group_page(std::int64_t offset,
                                                                              std::int64_t limit) const {
    Database db = connect(database_path_);
    Transaction tx(db);
    const RunRoot root = read_root(db, run_id_);
    std::vector<DuplicateGroupSummary> page = read_group_page(db, root, run_id_, offset, limit);
    tx.commit();
    return page;
}

std::vector<DuplicateGroupPageEntry> DuplicateFinderRepository::load_group_page_with_files(std::int64_t offset,
                                                                                          std::int64_t limit) const {
    Database db = connect(database_path_);
    Transaction tx(db);
    const RunRoot root = read_root(db, run_id_);
    std::vector<DuplicateGroupPageEntry> entries = as_entries(read_group_page(db, root, run_id_, offset, limit));
    read_page_files(db, root, run_id_, entries);
    tx.commit();
    return entries;
}

std::vector<DuplicateGroupPageEntry> DuplicateFinderRepository::load_group_page_after(
    const std::optional<DuplicateGroupPageKey>& after, std::int64_t limit) const {
    if (!after) return load_group_page_with_files(0, limit);
    Database db = connect(database_path_);
    Transaction tx(db);
    const RunRoot root = read_root(db, run_id_);
    AfterStatements stmts(db);
    std::vector<DuplicateGroupPageEntry> entries = read_groups_after(stmts, root, run_id_, *after, limit);
    read_page_files(db, root, run_id_, entries);
    tx.commit();
    return entries;
}

std::vector<DuplicateGroupRow> DuplicateFinderRepository::load_group_files(std::int64_t group_id) const {
    Database db = connect(database_path_);
    Transaction tx(db);
    const RunRoot root = read_root(db, run_id_);
    auto stmt = db.prepare(group_files_sql("m.group_id = ?"));
    stmt.bind_all(run_id_, group_id);
    std::vector<DuplicateGroupRow> rows;
    while (stmt.step()) rows.push_back(read_file_row(stmt, root, static_cast<std::int64_t>(rows.size()) + 1));
    tx.commit();
    return rows;
}

bool DuplicateFinderRepository::set_recommended_keep(std::int64_t group_id, std::int64_t file_id) const {
    Database db = connect(database_path_);
    // Immediate: the checks and the two updates must see the same group a cleanup cannot change meanwhile.
    Transaction tx(db, Transaction::Mode::Immediate);
    {
        auto stmt = db.prepare("SELECT cleanup_state FROM duplicate_finder_group WHERE id = ? AND run_id = ?");
        stmt.bind_all(group_id, run_id_);
        if (!stmt.step() || stmt.text_of("cleanup_state") != QLatin1String("not_started")) return false;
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

DuplicateSingleDeleteSummary DuplicateFinderRepository::delete_selected_file(std::int64_t group_id, std::int64_t file_id,
                                                                             const fs::path& log_file,
                                                                             const ShouldCancel& should_cancel) const {
    return DuplicateFinderRunStore(database_path_, options_)
        .delete_selected_file(run_id_, group_id, file_id, log_file, should_cancel);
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
            .path = root.resolve(stmt.text_of("path")).value_or(fs::path()),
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
    Statement first_page;
    AfterStatements after;
    Statement files;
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
        Statement first_page = db.prepare(group_page_sql());
        AfterStatements after_page(db);
        Statement files = db.prepare(page_files_sql());
        open_.reset(new Open{std::move(db), std::move(root), std::move(first_page), std::move(after_page), std::move(files)});
    }
    Open& open = *open_;
    // One read transaction per page, so that writers and the log's copy-back are never held between pages.
    Transaction tx(open.db);
    std::vector<DuplicateGroupPageEntry> entries =
        after ? read_groups_after(open.after, open.root, run_id_, *after, limit)
              : as_entries(read_group_page(open.first_page, open.root, run_id_, 0, limit));
    read_page_files(open.files, open.root, run_id_, entries);
    tx.commit();
    return entries;
}

DuplicateFinderRepository open_run_store(const fs::path& path, std::int64_t run_id) {
    return DuplicateFinderRepository(path, run_id);
}

std::optional<QString> render_duplicate_finder_report(const fs::path& database_path, std::int64_t run_id) {
    Database db = connect(database_path);
    Transaction tx(db);
    QString text;
    {
        auto stmt = db.prepare(
            "SELECT root_path, hash_algorithm, status, scanned_file_count, hashed_file_count, duplicate_group_count, "
            "unprocessed_count, skipped_symlink_count FROM duplicate_finder_run WHERE id = ?");
        stmt.bind_all(run_id);
        if (!stmt.step()) return std::nullopt;
        const auto number = [&](std::string_view column) { return QString::number(stmt.int64_of(column)); };
        text += QStringLiteral("Quillmere Duplicate Finder Archive Report\n");
        text += QStringLiteral("Root: %1\n").arg(stmt.text_of("root_path"));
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
        text += outcome + QStringLiteral(": ") + stmt.text_of("path");
        if (detail) text += QStringLiteral(" \u2014 ") + *detail;
        text += QLatin1Char('\n');
    }
    tx.commit();
    return base::display_path(text);  // names that are not UTF-8 shown by their bytes
}

} // namespace quillmere::duplicate_finder
