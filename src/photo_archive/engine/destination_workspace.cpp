/*
 * Keeps the state of an archive run inside its destination folder: a SQLite index of planned and
 * verified files, a lock file and a staging folder. A run's token and policy fingerprint form its
 * identity; owns_workspace compares it with the one stored in the index before a resume, clean-up
 * or start over goes ahead. Lock nests by a depth counter, and while it is held one index
 * connection is shared, which is what lets Batch spread a transaction over several record calls.
 * Removal goes from the outside in, with copies and staging first and the index last, so a stopped
 * clean-up can be recognised and finished later. The free functions at the end build a workspace
 * from a stored run or request and turn its errors into results the caller can show.
 */
#include "photo_archive/engine/destination_workspace.h"

#include "base/sha256.h"
#include "base/sqlite.h"
#include "base/system_error.h"
#include "photo_archive/engine/archive_layout.h"
#include "photo_archive/engine/checkpoint.h"
#include "photo_archive/engine/destination_files.h"
#include "photo_archive/engine/destination_failure.h"
#include "photo_archive/engine/run_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <stdexcept>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quillmere::photo_archive {

namespace fs = std::filesystem;
using base::Database;
using base::Transaction;

namespace {

// Earlier runs are found on a disk by this name, so changing it would hide their index and lock
// from resume and clean-up.
constexpr const char* kStateFolderName = ".quillmere-photo-archive";

// The statements have no IF NOT EXISTS and so need an index without tables; initialize_new removes
// an older index before it runs them. A row is keyed by asset token and role, while UNIQUE on
// relative_path keeps two resources from claiming one file. index_metadata gets one row, which
// holds the run's identity.
constexpr const char* kIndexSchema = R"sql(
CREATE TABLE index_metadata (
  schema_version INTEGER NOT NULL,
  run_token TEXT NOT NULL,
  policy_fingerprint TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE archive_resource (
  asset_token TEXT NOT NULL,
  resource_role TEXT NOT NULL,
  relative_path TEXT NOT NULL UNIQUE,
  source_sha256 TEXT NOT NULL,
  byte_count INTEGER NOT NULL,
  capture_timestamp REAL,
  state TEXT NOT NULL CHECK (state IN ('planned', 'verified')),
  verified_at TEXT,
  PRIMARY KEY (asset_token, resource_role)
);
)sql";

// Whether anything was archived is asked of a destination on the GUI thread (is it empty, may the run resume):
// answered from the verified rows alone, not by reading a large preview's every planned row.
constexpr const char* kVerifiedRowsIndex =
    "CREATE INDEX IF NOT EXISTS archive_resource_verified ON archive_resource(state) WHERE state = 'verified'";

// A failed statvfs answers false, so a disk that cannot be asked is not reported as read-only.
bool destination_read_only(const fs::path& destination) {
    struct statvfs disk {};
    return ::statvfs(destination.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0;
}

[[noreturn]] void refuse(const char* message) { throw DestinationWorkspaceError(QString::fromUtf8(message)); }

// Creating leaves the verified-rows index to initialize_new, since the table it covers does not
// exist yet. For an existing file a failure to add it is swallowed: queries give the same rows
// without it, just more slowly.
Database open_index(const fs::path& path, bool create) {
    auto db = Database::open(path, base::OpenOptions{.create = create, .write_ahead_log = false});
    db.exec("PRAGMA journal_mode=DELETE");
    if (!create) {
        // An index written before that index existed gains it here; one that cannot be written yet (a disk
        // that can only be read, a run stopped before its tables) at a later open.
        try {
            db.exec(kVerifiedRowsIndex);
        } catch (const base::SqliteError&) {
        }
    }
    return db;
}

// Digits are compared directly, so the locale has no say: "2024" passes, "24" and "202a" do not.
bool is_year_name(const std::string& name) {
    return name.size() == 4 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Matches the full English names with their capital letter, whatever the system language; "july"
// or "07" counts as somebody else's folder.
bool is_month_name(const std::string& name) {
    static const std::set<std::string> months = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
    return months.count(name) > 0;
}

// A real folder that holds nothing but .DS_Store and, at `depth` 0, empty month folders.
bool is_empty_layout_folder(const fs::path& folder, int depth) {
    // Starting at depth 0 with 2024, an empty 2024/July passes and so does one with just
    // .DS_Store. 2024/July/June fails, because month folders are accepted at depth 0 alone, and so
    // does a photo at either level.
    if (!base::is_directory_no_follow(folder)) return false;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name == kIgnoredEntryName) continue;
        if (depth == 0 && is_month_name(name) && is_empty_layout_folder(entry.path(), 1)) continue;
        return false;
    }
    return true;
}

// A journal left by a stop in the middle of a write needs a connection that may write: its first read rolls
// the journal back. Opened read-only, the index would look like nobody's.
Database open_index_to_check(const fs::path& index) {
    fs::path journal = index;
    journal += "-journal";
    const bool journal_left = base::is_regular_file_no_follow(journal);
    return Database::open(index,
                          base::OpenOptions{.create = false, .read_only = !journal_left, .write_ahead_log = false});
}

// An index that records an archived file proves that a run got that far: its folder is not to be reused.
bool index_records_archived_files(const fs::path& state) {
    const fs::path index = state / "index.sqlite";
    struct stat status {};
    // A missing index is the one lookup failure that means nothing was archived. Any other error,
    // and below it a link or folder under this name, answers true, so that doubt keeps the folder
    // from being reused.
    if (::lstat(index.c_str(), &status) != 0) return errno != ENOENT;
    if (!S_ISREG(status.st_mode)) return true;
    try {
        auto db = open_index_to_check(index);
        // A run stopped before the commit that made the index left it without tables: it records nothing.
        if (!db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'archive_resource'").step()) {
            return false;
        }
        // One verified row settles the question, so the query stops there; planned rows do not
        // count, since a preview alone writes them.
        auto row = db.prepare("SELECT 1 FROM archive_resource WHERE state = 'verified' LIMIT 1");
        return row.step();
    } catch (const std::exception&) {
        return true;  // unreadable: it may
    }
}

// What a run of ours leaves when it is stopped or discarded before anything was archived: its staging, its
// state without an archived file, the year and month folders it made and left empty.
bool is_run_leftover(const fs::path& entry) {
    const std::string name = entry.filename().string();
    if (name == kIgnoredEntryName) return true;
    if (name == kStagingFolderName) return base::is_directory_no_follow(entry);
    // The index is opened and read here, so this entry costs more than a name check, and a state
    // folder whose index cannot be read is not a leftover.
    if (name == kStateFolderName) return base::is_directory_no_follow(entry) && !index_records_archived_files(entry);
    return is_year_name(name) && is_empty_layout_folder(entry, 0);
}

// An empty folder gives true. One unknown entry is enough for false, and a folder that cannot be
// listed throws.
bool only_leftovers(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!is_run_leftover(entry.path())) return false;
    }
    return true;
}

// Removes a real folder with everything in it; never through a link, never a plain file.
void remove_real_folder(const fs::path& path) {
    if (!base::is_directory_no_follow(path)) return;
    fs::remove_all(path);  // remove_all does not follow links inside the tree
}

// Removes each of the folders (relative to the destination) that is empty, then each emptied folder above
// it; never through a link.
void remove_empty_folders(const fs::path& destination, const std::set<fs::path>& folders) {
    // A path sorts after its own prefix, so in descending order 2024/July comes before 2024. The
    // parent is then already empty when its turn comes, if nothing else was in it.
    std::set<fs::path, std::greater<>> doomed;  // deepest first
    for (const auto& folder : folders) {
        // For 2024/July this adds 2024/July and 2024, then stops because the parent of a single
        // relative name is empty. The destination itself is therefore never in the set.
        for (fs::path up = folder; !up.empty(); up = up.parent_path()) doomed.insert(up);
    }
    for (const auto& folder : doomed) {
        const fs::path absolute = destination / folder;
        if (!base::is_directory_no_follow(absolute)) continue;
        ::rmdir(absolute.c_str());  // only when empty
    }
}
} // namespace

// The unit separator keeps neighbouring values apart: without it, "ab" and "c" would give the same
// hash as "a" and "bc". The order and text of the five values are part of the result, so changing
// either makes existing indexes look like another run's.
QString policy_fingerprint(const QString& cutoff, const QString& raw_policy, const QString& edit_policy,
                           const QString& live_photo_policy, const QString& media_policy) {
    const QString joined = QStringList{cutoff, raw_policy, edit_policy, live_photo_policy, media_policy}.join(QChar(0x1f));
    return QString::fromLatin1(base::sha256_hex(joined.toStdString()));
}

QString asset_token(const QString& asset_id) { return QString::fromLatin1(base::sha256_hex(asset_id.toStdString())); }

// Builds part of the primary key, so the words and their order must stay stable. Type 1 with a
// current edit that is also raw gives "1:edit:raw"; a resource flagged both as companion and as
// Live Photo image gets "motion", since that test comes first.
QString index_resource_role(const PhotoResource& resource) {
    QStringList parts{QString::number(resource.photo_kit_resource_type)};
    if (resource.is_current_edit) parts << QStringLiteral("edit");
    if (resource.is_live_photo_companion) {
        parts << QStringLiteral("motion");
    } else if (resource.is_live_photo_image) {
        parts << QStringLiteral("still");
    }
    if (resource.is_raw) parts << QStringLiteral("raw");
    return parts.join(QLatin1Char(':'));
}

DestinationWorkspace::DestinationWorkspace(const fs::path& destination, DestinationRunIdentity identity)
    : destination_(validate_destination(destination)), identity_(std::move(identity)) {
    // The descriptor stays open for the life of the workspace. While it does, the folder's inode
    // number cannot be given to a new folder, so the device and inode pair stays a reliable mark
    // of the one chosen at the start.
    held_destination_ = base::UniqueFd(::open(destination_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held_destination_) base::throw_errno(errno, destination_);
    struct stat status {};
    if (::fstat(held_destination_.get(), &status) != 0) base::throw_errno(errno, destination_);
    held_device_ = status.st_dev;
    held_inode_ = status.st_ino;
}

// Looks the path up again and compares it with the folder held since construction. When a disk is
// unmounted, its mount point may remain as an ordinary folder on another device; the path still
// exists, but the device differs, and this throws before anything is written there.
void DestinationWorkspace::ensure_reachable() const {
    struct stat status {};
    if (::stat(destination_.c_str(), &status) != 0 || status.st_dev != held_device_ || status.st_ino != held_inode_) {
        throw ArchiveDestinationUnavailable(destination_);
    }
}

DestinationWorkspace::~DestinationWorkspace() = default;

fs::path DestinationWorkspace::state_directory() const { return destination_ / kStateFolderName; }
fs::path DestinationWorkspace::index_path() const { return state_directory() / "index.sqlite"; }
fs::path DestinationWorkspace::lock_path() const { return state_directory() / "lock"; }
fs::path DestinationWorkspace::staging_root() const { return destination_ / kStagingFolderName; }

// When acquire throws, the Lock was never constructed and its destructor does not run, so release
// is not called for a lock that was not gained.
DestinationWorkspace::Lock::Lock(DestinationWorkspace& workspace) : workspace_(workspace) { workspace_.acquire(); }
DestinationWorkspace::Lock::~Lock() { workspace_.release(); }

// An inner Lock just raises the counter. The outermost one makes the state folder if needed, opens
// the lock file and takes the flock; depth_ and lock_fd_ change after all of that succeeded, so a
// failure leaves the workspace unlocked.
void DestinationWorkspace::acquire() {
    if (depth_ > 0) {
        ++depth_;
        return;
    }
    ensure_reachable();
    base::UniqueFd fd = writing_destination(destination_, [&] {
        if (::mkdir(state_directory().c_str(), 0700) != 0 && errno != EEXIST) {
            base::throw_errno(errno, state_directory());
        }
        // O_NOFOLLOW makes the open fail if the lock name is a symbolic link, so no file elsewhere
        // is created or locked through it.
        base::UniqueFd opened(::open(lock_path().c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!opened) base::throw_errno(errno, lock_path());
        return opened;
    });
    // LOCK_NB refuses at once instead of waiting for the other run to end. The lock belongs to
    // this open file, so a second workspace object in the same process is turned away too; nesting
    // works through one object alone.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) refuse("Another Quillmere archive is using this destination.");
        base::throw_errno(errno, lock_path());
    }
    lock_fd_ = std::move(fd);
    depth_ = 1;
}

// With two nested locks, the first release brings depth_ from 2 to 1 and stops there. The last one
// ends the batch, then closes the connection, then unlocks, so another run cannot get the lock
// while this one still has index work open.
void DestinationWorkspace::release() {
    if (depth_ == 0) return;
    if (--depth_ > 0) return;
    end_batch();
    held_index_.reset();
    ::flock(lock_fd_.get(), LOCK_UN);
    lock_fd_ = base::UniqueFd();
}

// Without the lock each call opens its own connection, which the lease carries. Under the lock the
// lease refers to held_index_, so it must be gone before release or a removal resets that
// connection.
ConnectionLease DestinationWorkspace::index() {
    // One connection for as long as the lock is held; the index keeps its rollback journal, since a
    // destination may be a volume where WAL's shared memory does not work.
    if (depth_ == 0) return ConnectionLease(open_index(index_path(), false));
    if (!held_index_) held_index_.emplace(open_index(index_path(), false));
    return ConnectionLease(&*held_index_);
}

// The first check runs before the lock, because locking already creates the state folder. The
// index is then looked at again under the lock, in case another run archived something in between.
void DestinationWorkspace::initialize_new() {
    if (!only_leftovers(destination_)) {
        refuse("This folder isn\u2019t empty. Choose an empty folder for a new preview.");
    }
    auto lock = locked();
    if (index_records_archived_files(state_directory())) {
        refuse("A resumable Quillmere archive already exists in this folder.");
    }
    // Under the lock no run is using what an earlier one left, and none of it holds an archived file.
    writing_destination(destination_, [&] { remove_leftovers(); });
    writing_destination(destination_, [&] {
        auto db = open_index(index_path(), true);
        // A stop here leaves an index file without tables. index_records_archived_files reads that
        // as nothing archived, so the folder can be used for a new preview.
        engine_checkpoint("index_file_created");
        // Tables, partial index and identity row are committed together, so an index that has its
        // tables also says which run it belongs to.
        Transaction transaction(db, Transaction::Mode::Immediate);
        db.exec(kIndexSchema);
        db.exec(kVerifiedRowsIndex);
        const QString now = format_stored_time(base::utc_now());
        db.prepare("INSERT INTO index_metadata VALUES (1, ?, ?, ?, ?)")
            .bind_all(identity_.run_token, identity_.policy_fingerprint, now, now)
            .run();
        transaction.commit();
    });
}

// Nests in a lock the caller already holds; otherwise the lock ends with this call, and a caller
// that goes on writing has to take its own.
void DestinationWorkspace::validate_resume() {
    auto lock = locked();
    if (!base::is_regular_file_no_follow(index_path())) refuse("No resumable Quillmere archive was found in this folder.");
    if (!owns_workspace(*this)) refuse("This destination does not match the current Photo Archive run.");
}

// Looks up the path before trusting the computed key. If the same asset already holds the path
// under another role, the stored key is returned, so that write_record updates that row; inserting
// under the computed role would break UNIQUE on relative_path. A path held by a different asset
// throws.
IndexKey DestinationWorkspace::resource_key(const PhotoResource& resource) {
    IndexKey computed{asset_token(resource.asset_id), index_resource_role(resource)};
    auto connection = index();
    auto& db = *connection;
    auto row = db.prepare("SELECT asset_token, resource_role FROM archive_resource WHERE relative_path = ?");
    row.bind_all(relative_text(resource.relative_path));
    if (!row.step()) return computed;
    IndexKey stored{row.column_qstring(0), row.column_qstring(1)};
    if (stored.first != computed.first) {
        throw DestinationWorkspaceError(QStringLiteral("Archive path is already assigned to another Photos item."));
    }
    return stored;
}

void DestinationWorkspace::record(const PhotoResource& resource, const char* state, std::int64_t byte_count) {
    ensure_reachable();
    writing_destination(destination_, [&] { write_record(resource, state, byte_count); });
}

void DestinationWorkspace::write_record(const PhotoResource& resource, const char* state, std::int64_t byte_count) {
    validate_relative_path(resource.relative_path);
    // The hash and size are what cancel later compares the archived file with before deleting it,
    // so a row without them is refused.
    if (resource.source_sha256.isEmpty() || !resource.expected_bytes) {
        refuse("Preview must measure every source file before it can be archived.");
    }
    const IndexKey key = resource_key(resource);
    auto connection = index();
    auto& db = *connection;
    std::optional<Transaction> transaction;
    // Outside a batch each record is its own transaction. Inside one, the first record sends BEGIN
    // and later ones join it: with 100 rows per batch, 250 records commit after the 100th and the
    // 200th, and the last 50 wait for Batch::commit or its destructor.
    if (batch_rows_ == 0) {
        transaction.emplace(db, Transaction::Mode::Immediate);
    } else if (!batch_open_) {
        db.exec("BEGIN IMMEDIATE");
        batch_open_ = true;
    }
    const QString now = format_stored_time(base::utc_now());
    const bool verified = std::string_view(state) == "verified";
    std::optional<double> capture;
    if (resource.created_at) capture = base::to_epoch_seconds(*resource.created_at);
    // A second record for the same key replaces the path, hash, size and state, so going from
    // planned to verified needs no separate update. Recording "planned" binds null for verified_at
    // and so clears an earlier time.
    db.prepare("INSERT INTO archive_resource (asset_token, resource_role, relative_path, source_sha256, byte_count,"
               " capture_timestamp, state, verified_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
               " ON CONFLICT (asset_token, resource_role) DO UPDATE SET relative_path = excluded.relative_path,"
               " source_sha256 = excluded.source_sha256, byte_count = excluded.byte_count,"
               " capture_timestamp = excluded.capture_timestamp, state = excluded.state,"
               " verified_at = excluded.verified_at")
        .bind_all(key.first, key.second, relative_text(resource.relative_path), resource.source_sha256, byte_count,
                  capture, QString::fromLatin1(state), verified ? std::optional<QString>(now) : std::nullopt)
        .run();
    db.prepare("UPDATE index_metadata SET updated_at = ?").bind_all(now).run();
    if (transaction) {
        transaction->commit();
    } else if (++rows_written_ >= batch_rows_) {
        commit_batch();
    }
}

// The flags are cleared after COMMIT succeeded. If it throws, batch_open_ is still true, and the
// caller can roll back or leave the last attempt to end_batch.
void DestinationWorkspace::commit_batch() {
    if (!batch_open_) return;
    ensure_reachable();
    writing_destination(destination_, [&] { held_index_->exec("COMMIT"); });
    batch_open_ = false;
    rows_written_ = 0;
}

// Clears the flags before ROLLBACK, so if that throws, end_batch does not try to commit the
// abandoned rows. Rows from groups committed earlier in the same batch stay.
void DestinationWorkspace::rollback_batch() {
    if (!batch_open_) return;
    batch_open_ = false;
    rows_written_ = 0;
    held_index_->exec("ROLLBACK");
}

void DestinationWorkspace::Batch::commit() { workspace_.commit_batch(); }
void DestinationWorkspace::Batch::rollback() { workspace_.rollback_batch(); }

// A batch needs the one shared connection, because a BEGIN on a connection opened for a single
// call would end with it. Zero rows is raised to 1, since batch_rows_ at 0 means that no batch is
// active.
DestinationWorkspace::Batch::Batch(DestinationWorkspace& workspace, std::size_t rows) : workspace_(workspace) {
    if (!workspace_.holds_lock()) throw std::logic_error("an index batch needs the workspace lock");
    workspace_.batch_rows_ = std::max<std::size_t>(rows, 1);
}

// Leaving the scope commits the rows still waiting, also when an exception is passing through. A
// caller that wants them dropped must call rollback first.
DestinationWorkspace::Batch::~Batch() { workspace_.end_batch(); }

// Runs from destructors, so a failed COMMIT is not reported: the rows are rolled back and lost. A
// caller that must know calls Batch::commit, which throws.
void DestinationWorkspace::end_batch() noexcept {
    batch_rows_ = 0;
    rows_written_ = 0;
    if (!batch_open_) return;
    batch_open_ = false;
    try {
        held_index_->exec("COMMIT");
    } catch (const base::SqliteError&) {
        try {
            held_index_->exec("ROLLBACK");
        } catch (const base::SqliteError&) {
        }
    }
}

void DestinationWorkspace::record_planned(const PhotoResource& resource) {
    record(resource, "planned", resource.expected_bytes.value_or(0));
}

// A count of 0 stands for not given and falls back to the size measured by the preview.
void DestinationWorkspace::record_verified(const PhotoResource& resource, std::int64_t byte_count) {
    record(resource, "verified", byte_count != 0 ? byte_count : resource.expected_bytes.value_or(0));
}

// Gives no value when the key has no row. Within an open batch it also sees rows not yet
// committed, because it reads through the same connection.
std::optional<IndexRow> DestinationWorkspace::index_row(const IndexKey& key) {
    auto connection = index();
    auto& db = *connection;
    auto row = db.prepare("SELECT relative_path, source_sha256, byte_count, state FROM archive_resource"
                          " WHERE asset_token = ? AND resource_role = ?");
    row.bind_all(key.first, key.second);
    if (!row.step()) return std::nullopt;
    return IndexRow{key, fs::path(row.column_text(0)), row.column_qstring(1), row.column_int64(2), row.column_qstring(3)};
}

std::map<IndexKey, std::int64_t> DestinationWorkspace::verified_byte_counts() {
    auto connection = index();
    auto& db = *connection;
    auto row = db.prepare("SELECT asset_token, resource_role, byte_count FROM archive_resource WHERE state = 'verified'");
    std::map<IndexKey, std::int64_t> counts;
    while (row.step()) counts[{row.column_qstring(0), row.column_qstring(1)}] = row.column_int64(2);
    return counts;
}

std::set<IndexKey> DestinationWorkspace::verified_resource_keys() {
    std::set<IndexKey> keys;
    for (const auto& [key, count] : verified_byte_counts()) keys.insert(key);
    return keys;
}

// Deals with temporaries left beside final names when a run stopped while publishing. The rows are
// read into memory first, so no query stays open on the index while files are moved.
void DestinationWorkspace::adopt_interrupted_copies() {
    if (!base::is_regular_file_no_follow(index_path())) return;
    ensure_reachable();
    struct Row {
        fs::path relative;
        bool verified;
    };
    std::vector<Row> rows;
    {
        auto connection = index();
        auto& db = *connection;
        auto row = db.prepare("SELECT relative_path, state FROM archive_resource");
        while (row.step()) rows.push_back({fs::path(row.column_text(0)), row.column_qstring(1) == QLatin1String("verified")});
    }
    for (const auto& [relative, verified] : rows) {
        base::UniqueFd folder;
        try {
            validate_relative_path(relative);
            folder = open_destination_folder(destination_, relative.parent_path(), false);
        } catch (const UnsafeDestinationError&) {
            continue;  // a linked folder is never entered
        } catch (const std::system_error& error) {
            // A folder that is not there holds no temporaries, as is usual for planned rows the
            // run never reached. Other errors stop the whole pass.
            if (error.code() == std::errc::no_such_file_or_directory || error.code() == std::errc::not_a_directory) continue;
            throw;
        }
        const std::string name = relative.filename().string();
        // A copy that was moved beside its final name and not yet given it goes back to staging, where the
        // archive proves it against the preview before it takes it; it is not exported again.
        const fs::path staged = preview_staging_path(destination_, identity_.run_token, relative);
        // A verified file or an already staged copy makes further temporaries useless. With
        // neither and two temporaries, the first that can be moved goes to staging and the other
        // is deleted.
        bool placed = verified || destination_entry_exists(staged);
        for (const auto& temporary : publish_temporaries_of(folder.get(), name)) {
            if (!placed) {
                fs::create_directories(staged.parent_path());
                base::UniqueFd staging(::open(staged.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                // RENAME_NOREPLACE keeps a staged file that appeared meanwhile from being
                // overwritten. If the move fails, the temporary is deleted below, and that copy
                // has to be made again.
                if (staging && ::renameat2(folder.get(), temporary.c_str(), staging.get(), staged.filename().c_str(),
                                           RENAME_NOREPLACE) == 0) {
                    placed = true;
                    continue;
                }
            }
            ::unlinkat(folder.get(), temporary.c_str(), 0);
        }
    }
}

// Groups the recorded names by folder, so 2024/July with two photos is opened once and handed over
// with both names. It reads the names from the index and must therefore run before remove_state;
// without an index it does nothing.
void DestinationWorkspace::remove_interrupted_copies() {
    if (!base::is_regular_file_no_follow(index_path())) return;
    ensure_reachable();
    std::map<fs::path, std::set<std::string>> names_by_folder;
    {
        auto connection = index();
        auto& db = *connection;
        auto row = db.prepare("SELECT relative_path FROM archive_resource");
        while (row.step()) {
            const fs::path relative(row.column_text(0));
            names_by_folder[relative.parent_path()].insert(relative.filename().string());
        }
    }
    for (const auto& [folder, names] : names_by_folder) {
        base::UniqueFd fd;
        try {
            validate_relative_path(folder);
            fd = open_destination_folder(destination_, folder, false);
        } catch (const UnsafeDestinationError&) {
            continue;  // a linked folder is never entered
        } catch (const std::system_error& error) {
            if (error.code() == std::errc::no_such_file_or_directory || error.code() == std::errc::not_a_directory) continue;
            throw;
        }
        remove_publish_temporaries(fd.get(), names);
    }
}

// Leaves the destination untouched unless the index carries this run's identity.
void DestinationWorkspace::cleanup(std::optional<std::int64_t> legacy_run_id) {
    if (!base::is_directory_no_follow(destination_)) return;
    if (!owns_workspace(*this)) return;
    remove_interrupted_copies();
    remove_state(legacy_run_id);
}

// Staging goes before the index, so a stop in between leaves an index by which the same run can
// still prove ownership and try again. The batch and the connection are ended first, since both
// use the file about to be deleted.
void DestinationWorkspace::remove_state(std::optional<std::int64_t> legacy_run_id) {
    ensure_reachable();
    end_batch();
    held_index_.reset();  // closed before its file goes
    remove_real_folder(staging_root() / identity_.run_token.toStdString());
    // Staging may also sit in a folder named after the run's number instead of its token.
    if (legacy_run_id) remove_real_folder(staging_root() / std::to_string(*legacy_run_id));
    if (base::is_directory_no_follow(staging_root())) {
        std::error_code ignored;
        fs::remove(staging_root(), ignored);  // only when empty
    }
    engine_checkpoint("cleanup_staging_removed");
    remove_state_folder();
}

// A stop after the index is removed but before the folder goes leaves a state folder without an
// index, the case finish_cleanup picks up.
void DestinationWorkspace::remove_state_folder() {
    if (!base::is_directory_no_follow(state_directory())) return;
    // The index goes last: while it is there, a later run can prove that this state is its own and finish
    // the clean-up; a state folder without one holds nothing anybody needs.
    for (const auto& entry : fs::directory_iterator(state_directory())) {
        if (entry.path().filename() == "index.sqlite") continue;
        if (base::is_directory_no_follow(entry.path())) {
            fs::remove_all(entry.path());
        } else {
            fs::remove(entry.path());
        }
    }
    fs::remove(index_path());
    engine_checkpoint("cleanup_index_removed");
    ::rmdir(state_directory().c_str());
}

// Deletes staging and state without asking whose they are, so the caller must hold the lock and
// must have made sure that no index here records an archived file.
void DestinationWorkspace::remove_leftovers() {
    ensure_reachable();
    end_batch();
    held_index_.reset();
    remove_real_folder(staging_root());
    if (base::is_directory_no_follow(state_directory())) {
        for (const auto& entry : fs::directory_iterator(state_directory())) {
            // Deleting the lock file now would let another run create a new file under this name
            // and lock that one, while this run still holds the old one.
            if (entry.path().filename() == "lock") continue;  // held
            if (base::is_directory_no_follow(entry.path())) {
                fs::remove_all(entry.path());
            } else {
                fs::remove(entry.path());
            }
        }
    }
    for (const auto& entry : fs::directory_iterator(destination_)) {
        if (is_year_name(entry.path().filename().string()) && is_empty_layout_folder(entry.path(), 0)) {
            fs::remove_all(entry.path());
        }
    }
}

// Handles three cases: an index of this run gets the full removal, a state folder without an index
// is cleared as the rest of an earlier attempt, and with another run's index or no state folder at
// all just an empty staging folder goes.
void DestinationWorkspace::finish_cleanup() {
    if (!base::is_directory_no_follow(destination_)) return;
    if (owns_workspace(*this)) {
        auto lock = locked();
        remove_interrupted_copies();
        remove_state(std::nullopt);
        return;
    }
    // The index already went: what is left of the state and an empty staging folder are a clean-up's rest.
    if (destination_entry_exists(index_path()) || !base::is_directory_no_follow(state_directory())) {
        if (base::is_directory_no_follow(staging_root())) {
            std::error_code ignored;
            fs::remove(staging_root(), ignored);
        }
        return;
    }
    // Taking the lock puts a lock file into the state folder and remove_leftovers keeps it, so
    // remove_state_folder has to follow for the folder to become empty.
    auto lock = locked();
    remove_leftovers();
    remove_state_folder();
}

// Works in two passes: the first compares each verified, unprotected file with its recorded size
// and hash, the second deletes. An early return hands back a default outcome with nothing deleted;
// removed becomes true after the last step.
StartOverOutcome DestinationWorkspace::cancel(std::optional<std::int64_t> legacy_run_id,
                                              const std::set<QString>& protected_tokens,
                                              const ShouldCancel& should_cancel) {
    if (!owns_workspace(*this)) return {};
    auto lock = locked();
    struct Entry {
        fs::path relative_path;
        std::int64_t byte_count;
        QString sha256;
    };
    std::vector<Entry> entries;
    std::set<fs::path> folders;  // of every row, planned ones too: an archive stopped early made them
    StartOverOutcome outcome;
    {
        auto connection = index();
        auto& db = *connection;
        auto row = db.prepare("SELECT relative_path, byte_count, source_sha256, asset_token, state FROM archive_resource"
                              " ORDER BY relative_path");
        while (row.step()) {
            Entry entry{fs::path(row.column_text(0)), row.column_int64(1), row.column_qstring(2)};
            folders.insert(entry.relative_path.parent_path());
            if (row.column_qstring(4) != QLatin1String("verified")) continue;
            // Files of these assets stay on the disk and are listed in kept_files. They are not
            // checked against their hashes, and their folders survive because they are not empty.
            if (protected_tokens.count(row.column_qstring(3))) {
                outcome.kept_files.push_back(entry.relative_path);
            } else {
                entries.push_back(std::move(entry));
            }
        }
    }
    // Check everything before deleting anything: one changed or linked file keeps them all. A file that is
    // gone was removed by an earlier Start over that was stopped part-way, and needs nothing more.
    std::vector<const Entry*> present;
    for (const auto& entry : entries) {
        try {
            validate_relative_path(entry.relative_path);
            auto folder = open_destination_folder(destination_, entry.relative_path.parent_path(), false);
            const std::string name = entry.relative_path.filename().string();
            struct stat status {};
            if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                return {};
            }
            if (!S_ISREG(status.st_mode)) return {};
            auto file = open_file_at(folder.get(), name);
            if (!matches_source(verify_descriptor(file.get(), name, should_cancel), entry.byte_count, entry.sha256)) {
                return {};
            }
            // The pointers stay valid because entries is not changed after the index was read.
            present.push_back(&entry);
        } catch (const UnsafeDestinationError&) {
            return {};
        } catch (const std::system_error& error) {
            if (error.code() == std::errc::no_such_file_or_directory) continue;
            return {};
        }
    }
    // Hashing may have taken long enough for the disk to go away, so the folder is checked once
    // more before the first deletion.
    ensure_reachable();
    for (const Entry* entry : present) {
        // Opened again for each file instead of kept from the first pass, so a folder replaced by
        // a link since then is not entered.
        auto folder = open_destination_folder(destination_, entry->relative_path.parent_path(), false);
        if (::unlinkat(folder.get(), entry->relative_path.filename().c_str(), 0) != 0 && errno != ENOENT) {
            // Throws with the index still in place. A later attempt then finds the deleted files
            // missing, skips them and goes on with the rest.
            base::throw_errno(errno, entry->relative_path);
        }
        engine_checkpoint("start_over_file_removed");
    }
    remove_interrupted_copies();  // before the emptied folders go: a temporary would keep its folder
    remove_empty_folders(destination_, folders);
    remove_state(legacy_run_id);
    outcome.removed = true;
    return outcome;
}

// Both token and fingerprint must match, so the same run with a changed policy is not the owner.
// It opens its own connection and works without the lock; an index without tables makes the query
// fail and counts as not owned.
bool owns_workspace(DestinationWorkspace& workspace) {
    try {
        if (!base::is_regular_file_no_follow(workspace.index_path())) return false;
        auto db = open_index_to_check(workspace.index_path());
        auto row = db.prepare("SELECT run_token, policy_fingerprint FROM index_metadata LIMIT 1");
        if (!row.step()) return false;
        return DestinationRunIdentity{row.column_qstring(0), row.column_qstring(1)} == workspace.identity();
    } catch (const base::SqliteError& error) {
        // A disk that can only be read keeps the index as it is until it can be written again: that is no
        // proof that the run is not ours.
        if (const auto number = destination_write_error(error); number && *number != EIO) {
            // EIO is left out of this case, so a failed read goes on to the checks below instead
            // of being reported as a disk that cannot be written.
            throw ArchiveDestinationError(workspace.destination(), *number);
        }
        // SQLite reports a bare failure to open here, so the mount is asked directly. On a
        // read-only disk the caller gets EROFS; anywhere else the index counts as not this run's.
        if (error.code() == SQLITE_CANTOPEN && destination_read_only(workspace.destination())) {
            throw ArchiveDestinationError(workspace.destination(), EROFS);
        }
        return false;
    }
}

bool holds_only_run_leftovers(const fs::path& folder) { return only_leftovers(folder); }

DestinationRunIdentity identity_for_run(const ArchiveRun& run) {
    return {run.run_token,
            policy_fingerprint(run.cutoff, run.raw_policy, run.edit_policy, run.live_photo_policy, run.media_policy)};
}

ResumeReadiness assess_resume_destination(const ArchiveRun& run) {
    try {
        DestinationWorkspace workspace(run.destination, identity_for_run(run));
        try {
            // The values are can_resume, destination_is_empty and destination_is_available. A
            // folder with just an earlier run's staging gives false, true, true: no resume, but
            // free for a new preview.
            return {owns_workspace(workspace), only_leftovers(workspace.destination()), true};
        } catch (const ArchiveDestinationError&) {
            // Kept as it is until the disk can be written again.
            return {.can_resume = false, .destination_is_empty = false, .destination_is_available = true,
                    .destination_is_writable = false};
        }
    } catch (const UnsafeDestinationError&) {
        struct stat status {};
        // The path was refused as unsafe, not necessarily missing, so lstat tells the two apart
        // without following a link.
        const bool available = ::lstat(run.destination.c_str(), &status) == 0;
        return {false, false, available};
    } catch (const std::system_error&) {
        return {false, false, false};
    }
}

std::unique_ptr<DestinationWorkspace> workspace_for_run(PhotoArchiveRunStore& store, const ArchiveRequest& request,
                                                        std::int64_t run_id) {
    if (!request.destination) throw ArchiveValueError(QStringLiteral("Choose an existing archive destination."));
    // This fingerprint must come out the same as the one identity_for_run computes from the stored
    // run. If the cutoff or a policy were written differently there, owns_workspace would reject
    // the run's own index.
    const DestinationRunIdentity identity{
        store.run_token(run_id),
        policy_fingerprint(request.cutoff.toString(Qt::ISODate), text(request.raw_policy), text(request.edit_policy),
                           text(request.live_photo_policy), text(request.media_policy))};
    return std::make_unique<DestinationWorkspace>(*request.destination, identity);
}

// The workspace is built outside the try, so a destination that cannot be opened still throws;
// failures of the clean-up itself that are caught here leave the state for later.
void cleanup_run_workspace(const ArchiveRun& run) {
    if (!destination_entry_exists(run.destination)) return;
    DestinationWorkspace workspace(run.destination, identity_for_run(run));
    try {
        workspace.cleanup(run.run_id);
    } catch (const std::system_error&) {
    } catch (const ArchiveDestinationError&) {
        // Left for the clean-up of a later run once the disk can be written.
    }
}

// Goes by the two names alone and does not open the index, so true does not say whose state it is
// or whether it can be resumed.
bool holds_run_state(const fs::path& destination) {
    return destination_entry_exists(destination / kStateFolderName) ||
           destination_entry_exists(destination / kStagingFolderName);
}

void finish_run_cleanup(const ArchiveRun& run) {
    // A run in any other state may still need its index to resume or start over.
    if (run.status != ArchiveRunState::archive_completed || !destination_entry_exists(run.destination)) return;
    DestinationWorkspace(run.destination, identity_for_run(run)).finish_cleanup();
}

StartOverOutcome cancel_run_workspace(const ArchiveRun& run, const fs::path& database_path,
                                      const ShouldCancel& should_cancel) {
    std::error_code error;
    // With the destination absent nothing is removed and the run stays in the database, so it can
    // be discarded once the disk is back.
    if (!fs::exists(run.destination, error)) return {};
    DestinationWorkspace workspace(run.destination, identity_for_run(run));
    const bool preview_state = run.status == ArchiveRunState::preview_running ||
                               run.status == ArchiveRunState::preview_completed ||
                               run.status == ArchiveRunState::preview_canceled ||
                               run.status == ArchiveRunState::preview_failed;
    // A preview that left no state folder has nothing to clear on the disk, so dropping its
    // database record is enough.
    if (preview_state && !fs::exists(workspace.state_directory(), error)) {
        return {discard_run(database_path, run.run_id), {}};
    }
    std::set<QString> protected_tokens;
    for (const auto& id : PhotoArchiveRunStore(database_path).asset_ids_sent_to_photos(run.run_id)) {
        // The index stores hashed tokens, not asset ids, so the ids are hashed the same way before
        // they can be compared.
        protected_tokens.insert(asset_token(id));
    }
    StartOverOutcome outcome;
    try {
        outcome = workspace.cancel(run.run_id, protected_tokens, should_cancel);
    } catch (const std::system_error&) {
        return {};
    }
    if (!outcome.removed) return outcome;
    // The database record goes after the files, because it is what a repeated attempt starts from.
    // The result replaces removed, so true means that both the destination and the record were
    // cleared.
    outcome.removed = discard_run(database_path, run.run_id);
    return outcome;
}

} // namespace quillmere::photo_archive
