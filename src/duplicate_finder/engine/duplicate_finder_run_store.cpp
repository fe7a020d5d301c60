#include "duplicate_finder/engine/duplicate_finder_run_store.h"

#include "base/paths.h"
#include "base/system_error.h"
#include "base/safe_file.h"
#include "base/sqlite.h"
#include "shell/observability/app_log.h"

#include <QHash>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <numeric>
#include <system_error>

namespace quillmere::duplicate_finder {

namespace fs = std::filesystem;

namespace {

constexpr const char* CREATE_RUN = R"sql(
CREATE TABLE IF NOT EXISTS duplicate_finder_run (
    id INTEGER PRIMARY KEY,
    root_path TEXT NOT NULL,
    root_provider TEXT NOT NULL DEFAULT 'local',
    root_id TEXT,
    root_account_id TEXT,
    root_container_id TEXT,
    hash_algorithm TEXT NOT NULL,
    status TEXT NOT NULL,
    started_at TEXT NOT NULL,
    completed_at TEXT,
    scanned_file_count INTEGER NOT NULL DEFAULT 0,
    hashed_file_count INTEGER NOT NULL DEFAULT 0,
    duplicate_group_count INTEGER NOT NULL DEFAULT 0,
    unprocessed_count INTEGER NOT NULL DEFAULT 0,
    skipped_symlink_count INTEGER NOT NULL DEFAULT 0,
    path_format INTEGER NOT NULL DEFAULT 0,
    run_token TEXT
))sql";

constexpr const char* CREATE_FILE = R"sql(
CREATE TABLE IF NOT EXISTS duplicate_finder_file (
    id INTEGER PRIMARY KEY,
    run_id INTEGER NOT NULL,
    path_key TEXT NOT NULL,
    path TEXT NOT NULL,
    display_path TEXT NOT NULL DEFAULT '',
    provider TEXT NOT NULL DEFAULT 'local',
    item_id TEXT,
    web_view_link TEXT,
    revision TEXT,
    device INTEGER,
    inode INTEGER,
    change_time_ns INTEGER,
    size_bytes INTEGER NOT NULL,
    modified_time REAL NOT NULL,
    scan_status TEXT NOT NULL,
    reason_code TEXT,
    reason_detail TEXT,
    UNIQUE(run_id, path_key)
))sql";

constexpr const char* CREATE_GROUP = R"sql(
CREATE TABLE IF NOT EXISTS duplicate_finder_group (
    id INTEGER PRIMARY KEY,
    run_id INTEGER NOT NULL,
    duplicate_count INTEGER NOT NULL,
    reclaimable_bytes INTEGER NOT NULL,
    scan_recommended_keep_file_id INTEGER,
    recommended_keep_file_id INTEGER,
    cleanup_state TEXT NOT NULL DEFAULT 'not_started'
))sql";

constexpr const char* CREATE_GROUP_FILE = R"sql(
CREATE TABLE IF NOT EXISTS duplicate_finder_group_file (
    id INTEGER PRIMARY KEY,
    group_id INTEGER NOT NULL,
    file_id INTEGER NOT NULL,
    sort_modified_desc REAL NOT NULL,
    is_scan_recommended_keep INTEGER NOT NULL DEFAULT 0,
    is_recommended_keep INTEGER NOT NULL DEFAULT 0,
    last_action TEXT,
    delete_method TEXT,
    delete_error TEXT,
    action_note TEXT,
    UNIQUE(group_id, file_id)
))sql";

constexpr const char* CREATE_INDEXES = R"sql(
CREATE INDEX IF NOT EXISTS idx_duplicate_finder_file_run_status_path
    ON duplicate_finder_file(run_id, scan_status, display_path, path);
CREATE INDEX IF NOT EXISTS idx_duplicate_finder_group_run_reclaimable
    ON duplicate_finder_group(run_id, reclaimable_bytes DESC, id ASC);
CREATE INDEX IF NOT EXISTS idx_duplicate_finder_group_run_cleanup
    ON duplicate_finder_group(run_id, cleanup_state, id ASC);
CREATE INDEX IF NOT EXISTS idx_duplicate_finder_group_file_group_sort
    ON duplicate_finder_group_file(group_id, is_recommended_keep DESC, sort_modified_desc DESC, id ASC);
)sql";

constexpr base::AddedColumn ADDED_COLUMNS[] = {
    {"duplicate_finder_run", "root_provider",
     "ALTER TABLE duplicate_finder_run ADD COLUMN root_provider TEXT NOT NULL DEFAULT 'local'"},
    {"duplicate_finder_group", "scan_recommended_keep_file_id",
     "ALTER TABLE duplicate_finder_group ADD COLUMN scan_recommended_keep_file_id INTEGER"},
    {"duplicate_finder_group_file", "is_scan_recommended_keep",
     "ALTER TABLE duplicate_finder_group_file ADD COLUMN is_scan_recommended_keep INTEGER NOT NULL DEFAULT 0"},
    {"duplicate_finder_file", "path_key",
     "ALTER TABLE duplicate_finder_file ADD COLUMN path_key TEXT NOT NULL DEFAULT ''"},
    {"duplicate_finder_file", "display_path",
     "ALTER TABLE duplicate_finder_file ADD COLUMN display_path TEXT NOT NULL DEFAULT ''"},
    {"duplicate_finder_file", "provider",
     "ALTER TABLE duplicate_finder_file ADD COLUMN provider TEXT NOT NULL DEFAULT 'local'"},
    {"duplicate_finder_file", "item_id", "ALTER TABLE duplicate_finder_file ADD COLUMN item_id TEXT"},
    {"duplicate_finder_file", "web_view_link", "ALTER TABLE duplicate_finder_file ADD COLUMN web_view_link TEXT"},
    {"duplicate_finder_file", "revision", "ALTER TABLE duplicate_finder_file ADD COLUMN revision TEXT"},
    {"duplicate_finder_run", "root_id", "ALTER TABLE duplicate_finder_run ADD COLUMN root_id TEXT"},
    {"duplicate_finder_run", "root_account_id", "ALTER TABLE duplicate_finder_run ADD COLUMN root_account_id TEXT"},
    {"duplicate_finder_run", "root_container_id", "ALTER TABLE duplicate_finder_run ADD COLUMN root_container_id TEXT"},
    // 1: names stored as their bytes. Runs of earlier versions (0) stored U+FFFD for bytes that are not UTF-8.
    {"duplicate_finder_run", "path_format", "ALTER TABLE duplicate_finder_run ADD COLUMN path_format INTEGER NOT NULL DEFAULT 0"},
    {"duplicate_finder_run", "run_token", "ALTER TABLE duplicate_finder_run ADD COLUMN run_token TEXT"},
    // Local files: which file the scan saw; NULL where it was not known (cloud files, runs of earlier versions).
    {"duplicate_finder_file", "device", "ALTER TABLE duplicate_finder_file ADD COLUMN device INTEGER"},
    {"duplicate_finder_file", "inode", "ALTER TABLE duplicate_finder_file ADD COLUMN inode INTEGER"},
    {"duplicate_finder_file", "change_time_ns", "ALTER TABLE duplicate_finder_file ADD COLUMN change_time_ns INTEGER"},
};

struct StoredFile {
    QString path_key;
    QString path;
    QString display_path;
    QString provider;
    std::optional<QString> item_id;
    std::optional<QString> web_view_link;
    std::optional<QString> revision;
};

// 0 (not known) is stored as NULL; an inode or device keeps its 64 bits in the signed column.
std::optional<std::int64_t> known(std::uint64_t value) {
    if (value == 0) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

QString record_provider(const std::optional<storage::StorageLocation>& location) {
    return location ? storage::normalize_provider_key(location->provider()) : QString::fromLatin1(storage::LOCAL_PROVIDER_KEY);
}

} // namespace

DuplicateRunReplaced::DuplicateRunReplaced()
    : TracedError("The scan these groups come from is no longer the stored one. Scan for duplicates again before "
                  "deleting anything."),
      DuplicateScanError(std::string()) {}

bool stored_run_is(base::Database& db, const DuplicateRunRef& run) {
    if (run.token.isEmpty()) return true;
    auto stmt = db.prepare("SELECT run_token FROM duplicate_finder_run WHERE id = ?");
    stmt.bind(1, run.id);
    return stmt.step() && !stmt.is_null(0) && stmt.text_of("run_token") == run.token;
}

QString classify_reason(const QString& reason) {
    if (reason == QLatin1String("skipped symlink")) return QStringLiteral("skipped_symlink");
    if (reason.startsWith(QLatin1String("stat failed:"))) return QStringLiteral("stat_failed");
    if (reason.startsWith(QLatin1String("list failed:"))) return QStringLiteral("list_failed");
    if (reason.startsWith(QLatin1String("hash failed:"))) return QStringLiteral("hash_failed");
    if (reason.startsWith(QLatin1String("cmp failed:")) || reason.startsWith(QLatin1String("hash matched but cmp differs"))) {
        return QStringLiteral("compare_failed");
    }
    if (reason.contains(QLatin1String("disappeared")) || reason.contains(QLatin1String("missing"))) {
        return QStringLiteral("path_disappeared");
    }
    return QStringLiteral("unprocessed");
}

fs::path read_back_path(const QString& stored_path, const QString& root_path) {
    return read_back_path(base::path_bytes(stored_path), base::path_bytes(root_path));
}

fs::path read_back_path(std::string stored, std::string_view root_path) {
    return fs::path(read_back_bytes(std::move(stored), root_path));
}

std::string read_back_bytes(std::string stored, std::string_view root_path) {
    if (stored.starts_with('/') || root_path.empty()) return stored;
    // `root / stored` built as one string: a page of rows reads back several paths a row, and parsing the root,
    // the stored path and then the joined path again was most of what reading a path cost.
    std::string joined;
    joined.reserve(root_path.size() + 1 + stored.size());
    joined += root_path;
    if (!joined.ends_with('/')) joined += '/';
    joined += stored;
    return joined;
}

QString log_path_text(const fs::path& path) {
    return observability::escape_log_text(base::to_qstring(fs::path(path).make_preferred()));
}

void append_log_text(const fs::path& log_file, const QString& text) {
    if (log_file.has_parent_path()) fs::create_directories(log_file.parent_path());
    const QByteArray bytes = text.toUtf8();
    base::UniqueFd fd(::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) base::throw_errno(errno, log_file);
    // One write on an O_APPEND descriptor, so the lines land whole beside other writers' lines.
    base::write_all(fd.get(), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    fd.close();
}

DuplicateFinderRunStore::DuplicateFinderRunStore(fs::path db_path, RunStoreOptions options)
    : db_path_(std::move(db_path)), options_(std::move(options)) {}

QString DuplicateFinderRunStore::now_text() const {
    const auto now = options_.clock ? options_.clock() : base::utc_now();
    return base::format_utc_iso(now, base::ZoneSuffix::PlusZero, base::Fraction::WholeSeconds);
}

base::Database DuplicateFinderRunStore::open() const {
    return base::Database::open(db_path_, {.busy_timeout_ms = 5000, .create_parent_folders = true});
}

void DuplicateFinderRunStore::add_later_columns() const {
    auto db = open();
    base::Transaction tx(db, base::Transaction::Mode::Immediate);
    if (db.table_exists("duplicate_finder_run") && db.table_exists("duplicate_finder_file") &&
        db.table_exists("duplicate_finder_group") && db.table_exists("duplicate_finder_group_file")) {
        base::add_missing_columns(db, ADDED_COLUMNS);
    }
    tx.commit();
}

void DuplicateFinderRunStore::ensure_schema() const {
    auto db = open();
    {
        base::Transaction tx(db, base::Transaction::Mode::Immediate);
        if (db.table_exists("duplicate_finder_file") &&
            (!base::has_column(db, "duplicate_finder_file", "path_key") ||
             !base::has_column(db, "duplicate_finder_file", "display_path"))) {
            db.exec("DROP TABLE IF EXISTS duplicate_finder_group_file");
            db.exec("DROP TABLE IF EXISTS duplicate_finder_group");
            db.exec("DROP TABLE IF EXISTS duplicate_finder_file");
            db.exec("DROP TABLE IF EXISTS duplicate_finder_run");
        }
        db.exec(CREATE_RUN);
        db.exec(CREATE_FILE);
        db.exec(CREATE_GROUP);
        db.exec(CREATE_GROUP_FILE);
        db.exec(CREATE_INDEXES);
        base::add_missing_columns(db, ADDED_COLUMNS);
        tx.commit();
    }
    base::ensure_incremental_auto_vacuum(db);
}

std::int64_t DuplicateFinderRunStore::start_run(const DuplicateScanConfig& config) const {
    return begin_run(config).id;
}

bool DuplicateFinderRunStore::holds_run(const DuplicateRunRef& run) const {
    auto db = open();
    return stored_run_is(db, run);
}

DuplicateRunRef DuplicateFinderRunStore::begin_run(const DuplicateScanConfig& config) const {
    ensure_schema();
    auto db = open();
    {
        base::Transaction tx(db, base::Transaction::Mode::Immediate);
        db.exec("DELETE FROM duplicate_finder_group_file");
        db.exec("DELETE FROM duplicate_finder_group");
        db.exec("DELETE FROM duplicate_finder_file");
        db.exec("DELETE FROM duplicate_finder_run");
        tx.commit();
    }
    if (base::has_free_pages_to_release(db)) {
        db.exec("PRAGMA incremental_vacuum");
    }
    base::Transaction tx(db, base::Transaction::Mode::Immediate);
    // A cloud root is kept whole, so that a cleanup can list the folder again before it deletes anything.
    std::optional<QString> root_id, account_id, container_id;
    if (config.root_location && config.root_location->is_remote()) {
        root_id = config.root_location->root_id();
        account_id = config.root_location->account_id();
        container_id = config.root_location->container_id();
    }
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    db.prepare(
          "INSERT INTO duplicate_finder_run (root_path, root_provider, root_id, root_account_id, root_container_id, "
          "hash_algorithm, status, started_at, path_format, run_token) VALUES (?, ?, ?, ?, ?, ?, 'running', ?, 1, ?)")
        .bind_all(base::to_qstring(config.root), config.provider_key(), root_id, account_id, container_id,
                  config.hash_algorithm, now_text(), token)
        .run();
    const auto id = db.last_insert_rowid();
    tx.commit();
    return {.id = id, .token = token};
}

void DuplicateFinderRunStore::set_status(std::int64_t run_id, DuplicateRunStatus status) const {
    auto db = open();
    base::Transaction tx(db, base::Transaction::Mode::Immediate);
    db.prepare("UPDATE duplicate_finder_run SET status = ?, completed_at = ? WHERE id = ?")
        .bind_all(stored_text(status), now_text(), run_id)
        .run();
    tx.commit();
}

void DuplicateFinderRunStore::mark_run_canceled(std::int64_t run_id) const { set_status(run_id, DuplicateRunStatus::canceled); }

void DuplicateFinderRunStore::mark_run_failed(std::int64_t run_id) const { set_status(run_id, DuplicateRunStatus::failed); }

void DuplicateFinderRunStore::complete_run(std::int64_t run_id, const DuplicateScanResult& result) const {
    auto db = open();
    base::Transaction tx(db, base::Transaction::Mode::Immediate);

    QString root_text = base::to_qstring(result.root);
    bool local_run = true;
    {
        auto run = db.prepare("SELECT root_path, root_provider FROM duplicate_finder_run WHERE id = ?");
        run.bind(1, run_id);
        if (run.step()) {
            root_text = run.text_of("root_path");
            local_run = run.text_of("root_provider") == QLatin1String(storage::LOCAL_PROVIDER_KEY);
        }
    }
    const fs::path root = base::to_path(root_text);
    // Cloud paths are relative to the cloud root already; only local paths are made relative here, so that a
    // cloud folder whose name equals the root's display name keeps its place.
    auto stored_path = [&](const fs::path& path) {
        if (local_run && !root.empty() && base::is_within(path, root)) {
            const fs::path relative = path.lexically_relative(root);
            return base::path_qstring(relative.empty() ? std::string(".") : relative.generic_string());
        }
        return base::posix_qstring(path);
    };
    auto stored_file = [&](const fs::path& path, const std::optional<QString>& display,
                           const std::optional<storage::StorageLocation>& location,
                           const std::optional<QString>& item_id, const std::optional<QString>& link,
                           const std::optional<QString>& revision = std::nullopt) {
        StoredFile f;
        f.revision = revision;
        f.path = stored_path(path);
        f.provider = record_provider(location);
        f.item_id = item_id;
        f.web_view_link = link;
        f.path_key = (f.provider == QLatin1String("google_drive") && item_id) ? *item_id : f.path;
        f.display_path = display ? *display : f.path;
        return f;
    };

    QHash<QString, std::int64_t> file_ids;  // by identity
    auto insert = db.prepare(
        "INSERT INTO duplicate_finder_file (run_id, path_key, path, display_path, provider, item_id, web_view_link, "
        "revision, size_bytes, modified_time, scan_status, reason_code, reason_detail, device, inode, change_time_ns) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    auto insert_row = [&](const QString& identity, const StoredFile& f, std::int64_t size, double mtime,
                          const char* status, const std::optional<QString>& code, const std::optional<QString>& detail,
                          const DuplicateFileRecord* record = nullptr) {
        if (file_ids.contains(identity)) return;
        const DuplicateFileRecord none;
        const DuplicateFileRecord& seen = record ? *record : none;
        insert.bind_all(run_id, f.path_key, f.path, f.display_path, f.provider, f.item_id, f.web_view_link, f.revision,
                        size, mtime, status, code, detail, known(seen.device), known(seen.inode),
                        known(static_cast<std::uint64_t>(seen.change_time_ns)));
        insert.run();
        insert.reset();
        file_ids.insert(identity, db.last_insert_rowid());
    };
    auto identity_of = [](const fs::path& path, const std::optional<QString>& item_id) {
        return item_id ? *item_id : base::posix_qstring(path);
    };

    for (const auto& group : result.duplicate_groups) {
        for (const auto& file : group.files) {
            insert_row(file.identity_key(),
                       stored_file(file.path, file.display_path(), file.location(), file.item_id(), file.web_view_link(),
                                   file.revision()),
                       file.size, file.modified_time, "duplicate", std::nullopt, std::nullopt, &file);
        }
    }
    for (const auto& item : result.unprocessed_files) {
        insert_row(identity_of(item.path, item.item_id),
                   stored_file(item.path, item.display_path, item.location, item.item_id, item.web_view_link), 0, 0.0,
                   "unprocessed", classify_reason(item.reason), item.reason);
    }
    for (const auto& item : result.skipped_symlinks) {
        insert_row(identity_of(item.path, item.item_id),
                   stored_file(item.path, item.display_path, item.location, item.item_id, item.web_view_link), 0, 0.0,
                   "skipped_symlink", QStringLiteral("skipped_symlink"), item.reason);
    }

    struct Ordered {
        const DuplicateGroup* group;
        double newest;
        std::string_view first_path;
    };
    std::vector<Ordered> ordered;
    for (const auto& group : result.duplicate_groups) {
        double newest = 0.0;
        for (const auto& f : group.files) newest = std::max(newest, f.modified_time);
        ordered.push_back({&group, newest, group.files.empty() ? std::string_view() : std::string_view(group.files.front().path.bytes())});
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const Ordered& a, const Ordered& b) {
        const auto ra = a.group->reclaimable_bytes();
        const auto rb = b.group->reclaimable_bytes();
        if (ra != rb) return ra > rb;
        if (a.newest != b.newest) return a.newest > b.newest;
        return a.first_path < b.first_path;
    });

    auto insert_group = db.prepare(
        "INSERT INTO duplicate_finder_group (run_id, duplicate_count, reclaimable_bytes, scan_recommended_keep_file_id, "
        "recommended_keep_file_id, cleanup_state) VALUES (?, ?, ?, ?, ?, 'not_started')");
    auto insert_member = db.prepare(
        "INSERT INTO duplicate_finder_group_file (group_id, file_id, sort_modified_desc, is_scan_recommended_keep, "
        "is_recommended_keep) VALUES (?, ?, ?, ?, ?)");
    for (const auto& entry : ordered) {
        const auto& files = entry.group->files;
        if (files.empty()) continue;
        const auto keep = files[static_cast<std::size_t>(index_of_newest(files))].identity_key();
        const std::int64_t keep_id = file_ids.value(keep);
        insert_group.bind_all(run_id, static_cast<std::int64_t>(files.size()), entry.group->reclaimable_bytes(), keep_id,
                              keep_id);
        insert_group.run();
        insert_group.reset();
        const std::int64_t group_id = db.last_insert_rowid();
        std::vector<const DuplicateFileRecord*> members;
        for (const auto& f : files) members.push_back(&f);
        std::stable_sort(members.begin(), members.end(), [](const DuplicateFileRecord* a, const DuplicateFileRecord* b) {
            if (a->modified_time != b->modified_time) return a->modified_time > b->modified_time;
            return a->path.bytes() < b->path.bytes();
        });
        for (const auto* member : members) {
            const bool is_keep = member->identity_key() == keep;
            insert_member.bind_all(group_id, file_ids.value(member->identity_key()), member->modified_time, is_keep, is_keep);
            insert_member.run();
            insert_member.reset();
        }
    }

    db.prepare("UPDATE duplicate_finder_run SET status = 'completed', completed_at = ?, scanned_file_count = ?, "
               "hashed_file_count = ?, duplicate_group_count = ?, unprocessed_count = ?, skipped_symlink_count = ? "
               "WHERE id = ?")
        .bind_all(now_text(), result.scanned_files, result.hashed_files,
                  static_cast<std::int64_t>(result.duplicate_groups.size()),
                  static_cast<std::int64_t>(result.unprocessed_files.size()),
                  static_cast<std::int64_t>(result.skipped_symlinks.size()), run_id)
        .run();
    tx.commit();
}

} // namespace quillmere::duplicate_finder
