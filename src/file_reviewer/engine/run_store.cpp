// Runs and results of the file reviewer run store.
#include "file_reviewer/engine/run_store.h"

#include "base/paths.h"

#include <QUuid>

#include <optional>

namespace quillmere::file_reviewer {

namespace fs = std::filesystem;

namespace {

// The stored texts of a run's status column.
constexpr const char* RUN_STATUS_RUNNING = "running";
// Written in the same transaction as the run's file rows and counts, so a row with this status has
// its results stored beside it.
constexpr const char* RUN_STATUS_COMPLETED = "completed";
constexpr const char* RUN_STATUS_CANCELED = "canceled";
constexpr const char* RUN_STATUS_FAILED = "failed";

// The 18 placeholders are filled by position at two calls in complete_run, one for files and one
// for issues, so a change to the column order must be made in both. A new row starts with action
// 'none'; apply_outcomes fills that in later.
constexpr const char* INSERT_ROW = R"sql(
INSERT INTO file_reviewer_file (
    run_id, path, relative_path, display_path, parent_path, provider, item_id, web_view_link,
    size_bytes, modified_time, access_time, age_timestamp, age_basis, category, scan_status,
    issue_code, issue_detail, action_status, action_note, content_hash, inode, change_time_ns)
VALUES (?, ?, '', ?, '', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'none', '', ?, ?, ?)
)sql";

// A file or issue without a location counts as local, which keeps the NOT NULL provider column
// filled.
template <class Location>  // std::optional or BoxedOptional
QString provider_of(const Location& location) {
    return location ? location->provider() : QString::fromLatin1(storage::LOCAL_PROVIDER_KEY);
}

// Lets callers compare a run's provider with the local key alone, without a separate test for
// empty text.
QString provider_or_local(const QString& provider) {
    return provider.isEmpty() ? QString::fromLatin1(storage::LOCAL_PROVIDER_KEY) : provider;
}

struct RunRoot {
    QString root_path;
    QString provider;
};

// Nullopt means that no run has this id; complete_run then treats the run as local, while
// apply_outcomes throws.
std::optional<RunRoot> read_run_root(base::Database& db, std::int64_t run_id) {
    auto stmt = db.prepare("SELECT root_path, root_provider FROM file_reviewer_run WHERE id = ?");
    stmt.bind(1, run_id);
    if (!stmt.step()) return std::nullopt;
    return RunRoot{stmt.text_of("root_path"), provider_or_local(stmt.text_of("root_provider"))};
}

// 0 (not known) is stored as NULL; an inode keeps its 64 bits in the signed column.
std::optional<std::int64_t> known(std::uint64_t value) {
    if (value == 0) return std::nullopt;
    // The cast keeps the bit pattern: 2^64 - 1 is stored as -1, and casting that back to unsigned
    // gives 2^64 - 1 again.
    return static_cast<std::int64_t>(value);
}

} // namespace

// Takes the caller's connection so that the check can run inside the transaction that then writes,
// as apply_action_result needs.
bool stored_run_is(base::Database& db, const FileReviewerRunRef& run) {
    // A reference without a token names no particular run, so it is refused before the query,
    // whatever the row under its id holds.
    if (run.token.isEmpty()) return false;
    auto stmt = db.prepare("SELECT run_token FROM file_reviewer_run WHERE id = ?");
    stmt.bind(1, run.id);
    return stmt.step() && stmt.text_of("run_token") == run.token;
}

FileReviewerRunReplaced::FileReviewerRunReplaced()
    : TracedError("The scan these files were listed by is no longer the stored one. Run the scan again before acting "
                  "on its files.") {}

std::int64_t FileReviewerRunStore::start_run(const FileReviewerScanConfig& config) { return begin_run(config).id; }

FileReviewerRunRef FileReviewerRunStore::begin_run(const FileReviewerScanConfig& config) {
    base::Database db = connect();
    // Held in an optional so that the first transaction can be committed halfway and a second one
    // begun in its place.
    std::optional<base::Transaction> tx;
    tx.emplace(db, base::Transaction::Mode::Immediate);
    // File rows go first because their run_id refers to the run table.
    db.exec("DELETE FROM file_reviewer_file");
    db.exec("DELETE FROM file_reviewer_run");
    // The deletes are committed before the freed pages are handed back, and the insert then gets a
    // transaction of its own. Between the two the database holds no run at all, so a failure there
    // leaves the store empty rather than with the old run.
    if (base::has_free_pages_to_release(db)) {
        tx->commit();
        db.exec("PRAGMA incremental_vacuum");
        tx.emplace(db, base::Transaction::Mode::Immediate);
    }
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto insert = db.prepare(
        "INSERT INTO file_reviewer_run (root_path, root_provider, min_size_bytes, status, run_token) "
        "VALUES (?, ?, ?, ?, ?)");
    // The four count columns are left out and start at their default of 0 until complete_run sets
    // them.
    insert.bind_all(base::to_qstring(config.root), config.root_location.provider(), config.min_size,
                    RUN_STATUS_RUNNING, token);
    insert.run();
    // Read on the connection that did the insert, before another insert could change the value.
    const std::int64_t run_id = db.last_insert_rowid();
    tx->commit();
    return {.id = run_id, .token = token};
}

// The answer holds for the moment of the call, since another scan may replace the run right
// afterwards. To write on the strength of it, use the apply_action_result overload that takes a
// reference, which checks and writes under one lock.
bool FileReviewerRunStore::holds_run(const FileReviewerRunRef& run) const {
    base::Database db = connect();
    return stored_run_is(db, run);
}

// Rows, counts and status are committed together, so a reader sees either the running run or the
// complete one, and a failure partway leaves it running.
void FileReviewerRunStore::complete_run(std::int64_t run_id, const FileReviewerScanResult& result) {
    base::Database db = connect();
    base::Transaction tx(db, base::Transaction::Mode::Immediate);
    const std::optional<RunRoot> run = read_run_root(db, run_id);
    // Issue paths of a cloud scan are relative to the scanned folder already; the display-name root
    // is no folder they could begin with.
    const bool cloud_run = run && run->provider != QLatin1String(storage::LOCAL_PROVIDER_KEY);

    // Rows from an earlier call for the same run are removed first, so a repeated call replaces
    // the results instead of doubling them.
    auto clear = db.prepare("DELETE FROM file_reviewer_file WHERE run_id = ?");
    clear.bind(1, run_id);
    clear.run();

    auto insert = db.prepare(INSERT_ROW);
    for (const FileReviewFileRecord& file : result.reviewable_files) {
        // The path below the root is what lands in the path column, and apply_outcomes must arrive
        // at the same text to find the row again. It also serves as display path when the record
        // has none.
        const QString path = base::posix_qstring(file.relative_path());
        insert.bind_all(run_id, path, file.display_path.value_or(path), provider_of(file.location),
                        file.item_id.as_optional(), file.web_view_link.as_optional(), file.size, file.modified_time,
                        file.access_time, file.age_timestamp, file.age_basis, file.category, "reviewable", nullptr,
                        nullptr, file.content_hash.as_optional(), known(file.inode),
                        known(static_cast<std::uint64_t>(file.change_time_ns)));
        insert.run();
        insert.reset();
    }
    for (const ScanIssue& issue : result.issues) {
        // For a local root /data, an issue at /data/a/b is stored as "a/b".
        const QString path = cloud_run ? base::posix_qstring(issue.path) : stored_path_text(issue.path, result.root);
        // An issue has no size, times or category, so the NOT NULL columns get 0 or empty text and
        // the nullable ones NULL. The scan status "issue" keeps these rows out of reach of action
        // outcomes.
        insert.bind_all(run_id, path, issue.display_path.value_or(path), provider_of(issue.location), nullptr,
                        nullptr, std::int64_t{0}, 0.0, nullptr, 0.0, "", "", "issue", issue.code, issue.reason,
                        nullptr, nullptr, nullptr);
        insert.run();
        insert.reset();
    }

    auto update = db.prepare(
        "UPDATE file_reviewer_run SET status = ?, scanned_file_count = ?, scanned_bytes = ?, "
        "reviewable_file_count = ?, issue_count = ? WHERE id = ?");
    update.bind_all(RUN_STATUS_COMPLETED, result.scanned_file_count, result.scanned_bytes,
                    static_cast<std::int64_t>(result.reviewable_files.size()),
                    static_cast<std::int64_t>(result.issues.size()), run_id);
    update.run();
    tx.commit();
}

// Goes by id alone: a run that exists under this id is accepted whatever its token.
void FileReviewerRunStore::apply_action_result(std::int64_t run_id, const FileActionBatchResult& result) {
    base::Database db = connect();
    base::Transaction tx(db, base::Transaction::Mode::Immediate);
    apply_outcomes(db, run_id, result);
    tx.commit();
}

void FileReviewerRunStore::apply_action_result(const FileReviewerRunRef& ref, const FileActionBatchResult& result) {
    base::Database db = connect();
    base::Transaction tx(db, base::Transaction::Mode::Immediate);
    // Checked after the immediate transaction has taken the write lock, so no other scan can
    // replace the run between this check and the updates.
    if (!stored_run_is(db, ref)) throw FileReviewerRunReplaced();
    apply_outcomes(db, ref.id, result);
    tx.commit();
}

// Neither opens nor commits a transaction; both callers wrap it in theirs, so a throw from here
// leaves no outcome half recorded.
void FileReviewerRunStore::apply_outcomes(base::Database& db, std::int64_t run_id, const FileActionBatchResult& result) {
    const std::optional<RunRoot> run = read_run_root(db, run_id);
    if (!run) throw TracedError("File reviewer run " + std::to_string(run_id) + " does not exist.");
    const bool local = run->provider == QLatin1String(storage::LOCAL_PROVIDER_KEY);
    const fs::path root = base::to_path(run->root_path);
    // A local row is found by its stored path, a cloud row by its item id. A record that matches
    // no row changes nothing and raises no error.
    auto update = db.prepare(
        local ? "UPDATE file_reviewer_file SET action_status = ?, action_note = ? "
                "WHERE run_id = ? AND scan_status = 'reviewable' AND path = ?"
              : "UPDATE file_reviewer_file SET action_status = ?, action_note = ? "
                "WHERE run_id = ? AND scan_status = 'reviewable' AND item_id = ?");
    for (const FileActionRecord& record : result.records) {
        if (local) {
            // Reduces the full source path to the form complete_run stored: with root /data,
            // /data/a/b.txt becomes "a/b.txt".
            update.bind_all(stored_text(record.outcome), record.note, run_id, stored_path_text(record.source_path, root));
        } else {
            if (!record.source_item_id) continue;  // matches no row
            update.bind_all(stored_text(record.outcome), record.note, run_id, *record.source_item_id);
        }
        update.run();
        update.reset();
    }
}

// Touches the status alone, so counts and file rows stay as they were; an id without a row changes
// nothing.
void FileReviewerRunStore::set_status(std::int64_t run_id, const char* status) {
    base::Database db = connect();
    base::Transaction tx(db, base::Transaction::Mode::Immediate);
    auto update = db.prepare("UPDATE file_reviewer_run SET status = ? WHERE id = ?");
    update.bind_all(status, run_id);
    update.run();
    tx.commit();
}

void FileReviewerRunStore::mark_run_canceled(std::int64_t run_id) { set_status(run_id, RUN_STATUS_CANCELED); }

void FileReviewerRunStore::mark_run_failed(std::int64_t run_id) { set_status(run_id, RUN_STATUS_FAILED); }

} // namespace quillmere::file_reviewer
