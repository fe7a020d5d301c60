/*
 * Reads one run's rows from the database and turns them into the lists the window shows. Each read
 * opens a connection and has read_run check the run before any file row is touched. visible_rows
 * is the one source of file rows; folders and categories are sums over its result, so they agree
 * with the files when built from the same vector. The shared load does this work on the results
 * thread and, when the last pointer goes, hands the rows back to it to be freed.
 */
#include "file_reviewer/app/repository.h"

#include "base/paths.h"
#include "base/results_thread.h"
#include "base/sqlite.h"
#include "file_reviewer/engine/service_common.h"

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>
#include <type_traits>

namespace quillmere::file_reviewer {

namespace fs = std::filesystem;

namespace {

// What the row readers need of the run: the root that relative paths are joined to, whether that
// root is local, and the stored counts.
struct RunInfo {
    fs::path root;
    bool local = true;
    FileReviewerRunSummary summary;
};

base::Database open_reading(const fs::path& path) {
    return base::Database::open(path, {.create = false});
}

// Checks the run before reading it. With a token, a different run under the id throws
// FileReviewerRunReplaced; an id without a row throws a plain TracedError.
RunInfo read_run(base::Database& db, const FileReviewerRunRef& ref) {
    const std::int64_t run_id = ref.id;
    // Without a token the id alone names the run (a report asked for by id).
    if (!ref.token.isEmpty() && !stored_run_is(db, ref)) throw FileReviewerRunReplaced();
    auto stmt = db.prepare("SELECT * FROM file_reviewer_run WHERE id = ?");
    stmt.bind(1, run_id);
    if (!stmt.step()) throw TracedError("File reviewer run " + std::to_string(run_id) + " does not exist.");
    RunInfo run;
    run.root = base::to_path(stmt.text_of("root_path"));
    const QString provider = stmt.text_of("root_provider");
    // A run stored without a provider counts as local.
    run.local = provider.isEmpty() || provider == QLatin1String(storage::LOCAL_PROVIDER_KEY);
    run.summary = {.run_id = run_id,
                   .scanned_file_count = stmt.int64_of("scanned_file_count"),
                   .scanned_bytes = stmt.int64_of("scanned_bytes"),
                   .reviewable_file_count = stmt.int64_of("reviewable_file_count"),
                   .issue_count = stmt.int64_of("issue_count")};
    return run;
}

// Rows freed between two merges of the heap: a few thousand blocks, well under a millisecond.
constexpr std::size_t RELEASE_SLICE = 1024;

fs::path row_path(const RunInfo& run, const QString& stored) {
    const fs::path path = base::to_path(stored);
    // A local root /data and the stored path a/b.bin give /data/a/b.bin. A cloud path stays as
    // stored, since there is no folder on disk to join it to, and an absolute path already stands
    // alone.
    if (!run.local || path.is_absolute()) return path;
    return run.root / path;
}

// Turns empty text into no value, so that callers can put a default in its place with value_or.
std::optional<QString> non_empty(const base::Statement& stmt, std::string_view column) {
    const QString value = stmt.text_of(column);
    if (value.isEmpty()) return std::nullopt;
    return value;
}

// A column that databases of older versions may lack.
std::optional<QString> optional_column(const base::Statement& stmt, std::string_view column) {
    // Relies on the statement throwing SqliteError for a column name the result does not have.
    try {
        return non_empty(stmt, column);
    } catch (const base::SqliteError&) {
        return std::nullopt;
    }
}

// A number column that databases of older versions may lack or hold NULL in: 0.
std::int64_t optional_int(const base::Statement& stmt, std::string_view column) {
    try {
        // Two cases end at 0: the lookup throws for a column the table lacks, and value_or covers
        // a NULL in one it has.
        return stmt.column_optional_int64(stmt.column_index(column)).value_or(0);
    } catch (const base::SqliteError&) {
        return 0;
    }
}

// Gives the rows that can still be acted on. Each local row that passes the outcome test costs a
// lookup on disk, so the time grows with the run and with the speed of its drive.
std::vector<FileReviewerFileRow> visible_rows(const fs::path& database_path, const FileReviewerRunRef& ref) {
    base::Database db = open_reading(database_path);
    const RunInfo run = read_run(db, ref);
    const std::int64_t run_id = ref.id;
    // The star matters: naming content_hash, inode or change_time_ns here would make prepare fail
    // on a database without them. The path as second key fixes the order of files of equal size.
    auto stmt = db.prepare(
        "SELECT * FROM file_reviewer_file WHERE run_id = ? AND scan_status = 'reviewable' "
        "ORDER BY size_bytes DESC, path ASC");
    stmt.bind(1, run_id);
    std::vector<FileReviewerFileRow> rows;
    while (stmt.step()) {
        FileReviewerFileRow row;
        const QString stored = stmt.text_of("path");
        row.file_id = stmt.int64_of("id");
        row.path = row_path(run, stored);
        row.relative_path = stored;
        row.size = stmt.int64_of("size_bytes");
        row.modified_time = stmt.column_double(stmt.column_index("modified_time"));
        row.age_basis = stmt.text_of("age_basis");
        row.age_timestamp = stmt.column_double(stmt.column_index("age_timestamp"));
        row.category = stmt.text_of("category");
        row.action_status = outcome_of(non_empty(stmt, "action_status").value_or(QString()));
        row.action_note = stmt.text_of("action_note");
        row.item_id = non_empty(stmt, "item_id");
        row.web_view_link = non_empty(stmt, "web_view_link");
        row.provider = non_empty(stmt, "provider").value_or(QString::fromLatin1(storage::LOCAL_PROVIDER_KEY));
        row.display_path = non_empty(stmt, "display_path");
        row.content_hash = optional_column(stmt, "content_hash");
        // SQLite integers are signed, so the cast gives back the same 64 bits unsigned: a stored
        // -1 reads as 18446744073709551615.
        row.inode = static_cast<std::uint64_t>(optional_int(stmt, "inode"));
        row.change_time_ns = optional_int(stmt, "change_time_ns");
        // Tested before the disk check, so that files already dealt with cost no lookup.
        if (!row.remains_reviewable()) continue;
        if (!row.is_remote()) {
            std::error_code ec;
            // exists follows links and gives false on an error, so a dangling link and a path that
            // cannot be looked up are left out as well.
            if (!fs::exists(row.path, ec)) continue;  // gone from disk since the scan
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Adds up sizes and counts for each distinct key. The groups come out in key order, so callers
// sort them by total afterwards.
template <typename Row, typename Key>
std::vector<Row> group_rows(const std::vector<FileReviewerFileRow>& rows, Key key_of) {
    // Only the type of the call is used; rows.front() is not evaluated, so an empty list is fine
    // and gives no groups.
    std::map<decltype(key_of(rows.front())), Row> groups;
    for (const auto& row : rows) {
        const auto key = key_of(row);
        // A key seen for the first time gets a new Row here, whose totals start at 0.
        Row& group = groups[key];
        group.total_bytes = add_sizes(group.total_bytes, row.size);
        group.file_count += 1;
        // Chosen at compile time, because a folder row has no category field and a category row
        // has no path.
        if constexpr (std::is_same_v<Row, FileReviewerFolderRow>) {
            group.path = key;
        } else {
            group.category = key;
        }
    }
    std::vector<Row> out;
    for (auto& [_, group] : groups) out.push_back(std::move(group));
    return out;
}

std::vector<FileReviewerFolderRow> folders_of(const std::vector<FileReviewerFileRow>& rows) {
    auto folders = group_rows<FileReviewerFolderRow>(rows, [](const FileReviewerFileRow& row) {
        const fs::path parent = row.path.parent_path();
        // A cloud file at the root is stored as just a.bin, whose parent is empty; it is grouped
        // under ".".
        return parent.empty() ? fs::path(".") : parent;
    });
    // Each path occurs once, so it settles every tie between equal totals and the order comes out
    // the same on each load, although std::sort is not stable.
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        if (a.total_bytes != b.total_bytes) return a.total_bytes > b.total_bytes;
        return a.path.native() < b.path.native();
    });
    return folders;
}

std::vector<FileReviewerCategoryRow> categories_of(const std::vector<FileReviewerFileRow>& rows) {
    auto categories =
        group_rows<FileReviewerCategoryRow>(rows, [](const FileReviewerFileRow& row) { return row.category; });
    std::sort(categories.begin(), categories.end(), [](const auto& a, const auto& b) {
        if (a.total_bytes != b.total_bytes) return a.total_bytes > b.total_bytes;
        return a.category < b.category;
    });
    return categories;
}

} // namespace

// The empty token makes read_run go by the id alone.
FileReviewerRepository::FileReviewerRepository(fs::path database_path, std::int64_t run_id)
    : database_path_(std::move(database_path)), run_{.id = run_id, .token = {}} {}

FileReviewerRepository::FileReviewerRepository(fs::path database_path, FileReviewerRunRef run)
    : database_path_(std::move(database_path)), run_(std::move(run)) {}

FileReviewerRepository open_run_store(const fs::path& path, std::int64_t run_id) {
    return FileReviewerRepository(path, run_id);
}

FileReviewerRunSummary FileReviewerRepository::load_run_summary() const {
    base::Database db = open_reading(database_path_);
    return read_run(db, run_).summary;
}

std::vector<FileReviewerFileRow> FileReviewerRepository::load_files() const {
    return visible_rows(database_path_, run_);
}

std::vector<FileReviewerFolderRow> FileReviewerRepository::load_folders() const {
    return folders_of(visible_rows(database_path_, run_));
}

std::vector<FileReviewerCategoryRow> FileReviewerRepository::load_categories() const {
    return categories_of(visible_rows(database_path_, run_));
}

// The counts are the stored ones, read first and not worked out again from the rows that are left.
// The rows are read once and both groupings use that vector; calling the separate loads instead
// would repeat the query and the disk checks.
FileReviewerResults FileReviewerRepository::load_results() const {
    FileReviewerResults results;
    results.summary = load_run_summary();
    results.files = visible_rows(database_path_, run_);
    results.folders = folders_of(results.files);
    results.categories = categories_of(results.files);
    results.accessed_ages = std::any_of(results.files.begin(), results.files.end(), [](const FileReviewerFileRow& row) {
        return row.age_basis == QLatin1String("accessed");
    });
    return results;
}

FileReviewerResultsPtr FileReviewerRepository::load_shared_results() const {
    return base::ResultsThread::instance().make([this] {
        return FileReviewerResultsPtr(new FileReviewerResults(load_results()), [](const FileReviewerResults* done) {
            // A shared_ptr deleter must not throw, and both the new control block and the queueing
            // can, so they stay inside the try. The deleter runs on whichever thread drops the
            // last copy.
            try {
                // The object was created non-const above, so casting the const away is valid. From
                // here this pointer owns the rows, and they are freed however the release ends.
                std::shared_ptr<FileReviewerResults> rows(const_cast<FileReviewerResults*>(done));
                // Each call drops one slice and returns true while it found rows to drop. With
                // 2,500 files and 10 folders the calls free 1,024, 1,024 and 452 files, then the
                // 10 folders, and the next returns false. The categories go with the object
                // itself.
                base::ResultsThread::instance().release([rows = std::move(rows)] {
                    const auto shrink = [](auto& list) {
                        // Cutting from the end moves no other element, and min keeps the start
                        // inside a list shorter than a slice.
                        list.erase(list.end() - static_cast<std::ptrdiff_t>(std::min(RELEASE_SLICE, list.size())),
                                   list.end());
                    };
                    if (!rows->files.empty()) {
                        shrink(rows->files);
                        return true;
                    }
                    if (!rows->folders.empty()) {
                        shrink(rows->folders);
                        return true;
                    }
                    return false;
                });
            } catch (...) {
                // Out of memory to queue the release: the rows were freed here instead, as the stack unwound.
            }
        });
    });
}

// Unlike visible_rows this neither looks at the disk nor at the action status: an issue about a
// file that cannot be found still has to be listed.
std::vector<FileReviewerIssueRow> FileReviewerRepository::load_issues() const {
    base::Database db = open_reading(database_path_);
    const RunInfo run = read_run(db, run_);
    auto stmt = db.prepare(
        "SELECT path, issue_code, issue_detail FROM file_reviewer_file "
        "WHERE run_id = ? AND scan_status = 'issue' ORDER BY path ASC");
    stmt.bind(1, run_.id);
    std::vector<FileReviewerIssueRow> issues;
    while (stmt.step()) {
        issues.push_back({.path = row_path(run, stmt.text_of("path")),
                          .issue_code = stmt.text_of("issue_code"),
                          .issue_detail = stmt.text_of("issue_detail")});
    }
    return issues;
}

} // namespace quillmere::file_reviewer
