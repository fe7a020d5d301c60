#include "photo_archive/engine/destination_workspace.h"

#include "base/sha256.h"
#include "base/sqlite.h"
#include "base/system_error.h"
#include "photo_archive/engine/archive_layout.h"
#include "photo_archive/engine/destination_files.h"
#include "photo_archive/engine/destination_failure.h"
#include "photo_archive/engine/run_store.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::photo_archive {

namespace fs = std::filesystem;
using base::Database;
using base::Transaction;

namespace {

constexpr const char* kStateFolderName = ".quillmere-photo-archive";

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

[[noreturn]] void refuse(const char* message) { throw DestinationWorkspaceError(QString::fromUtf8(message)); }

Database open_index(const fs::path& path, bool create) {
    auto db = Database::open(path, base::OpenOptions{.create = create, .write_ahead_log = false});
    db.exec("PRAGMA journal_mode=DELETE");
    return db;
}

bool only_ignored_entries(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != kIgnoredEntryName) return false;
    }
    return true;
}

// Removes a real folder with everything in it; never through a link, never a plain file.
void remove_real_folder(const fs::path& path) {
    if (!base::is_directory_no_follow(path)) return;
    fs::remove_all(path);  // remove_all does not follow links inside the tree
}

} // namespace

QString policy_fingerprint(const QString& cutoff, const QString& raw_policy, const QString& edit_policy,
                           const QString& live_photo_policy, const QString& media_policy) {
    const QString joined = QStringList{cutoff, raw_policy, edit_policy, live_photo_policy, media_policy}.join(QChar(0x1f));
    return QString::fromLatin1(base::sha256_hex(joined.toStdString()));
}

QString asset_token(const QString& asset_id) { return QString::fromLatin1(base::sha256_hex(asset_id.toStdString())); }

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
    : destination_(validate_destination(destination)), identity_(std::move(identity)) {}

DestinationWorkspace::~DestinationWorkspace() = default;

fs::path DestinationWorkspace::state_directory() const { return destination_ / kStateFolderName; }
fs::path DestinationWorkspace::index_path() const { return state_directory() / "index.sqlite"; }
fs::path DestinationWorkspace::lock_path() const { return state_directory() / "lock"; }
fs::path DestinationWorkspace::staging_root() const { return destination_ / kStagingFolderName; }

DestinationWorkspace::Lock::Lock(DestinationWorkspace& workspace) : workspace_(workspace) { workspace_.acquire(); }
DestinationWorkspace::Lock::~Lock() { workspace_.release(); }

void DestinationWorkspace::acquire() {
    if (depth_ > 0) {
        ++depth_;
        return;
    }
    base::UniqueFd fd = writing_destination(destination_, [&] {
        if (::mkdir(state_directory().c_str(), 0700) != 0 && errno != EEXIST) {
            base::throw_errno(errno, state_directory());
        }
        base::UniqueFd opened(::open(lock_path().c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!opened) base::throw_errno(errno, lock_path());
        return opened;
    });
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) refuse("Another Quillmere archive is using this destination.");
        base::throw_errno(errno, lock_path());
    }
    lock_fd_ = std::move(fd);
    depth_ = 1;
}

void DestinationWorkspace::release() {
    if (depth_ == 0) return;
    if (--depth_ > 0) return;
    end_batch();
    held_index_.reset();
    ::flock(lock_fd_.get(), LOCK_UN);
    lock_fd_ = base::UniqueFd();
}

ConnectionLease DestinationWorkspace::index() {
    // One connection for as long as the lock is held; the index keeps its rollback journal, since a
    // destination may be a volume where WAL's shared memory does not work.
    if (depth_ == 0) return ConnectionLease(open_index(index_path(), false));
    if (!held_index_) held_index_.emplace(open_index(index_path(), false));
    return ConnectionLease(&*held_index_);
}

void DestinationWorkspace::initialize_new() {
    if (!only_ignored_entries(destination_)) {
        refuse("This folder isn\u2019t empty. Choose an empty folder for a new preview.");
    }
    auto lock = locked();
    if (destination_entry_exists(index_path())) refuse("A resumable Quillmere archive already exists in this folder.");
    writing_destination(destination_, [&] {
        auto db = open_index(index_path(), true);
        Transaction transaction(db, Transaction::Mode::Immediate);
        db.exec(kIndexSchema);
        const QString now = format_stored_time(base::utc_now());
        db.prepare("INSERT INTO index_metadata VALUES (1, ?, ?, ?, ?)")
            .bind_all(identity_.run_token, identity_.policy_fingerprint, now, now)
            .run();
        transaction.commit();
    });
}

void DestinationWorkspace::validate_resume() {
    auto lock = locked();
    if (!base::is_regular_file_no_follow(index_path())) refuse("No resumable Quillmere archive was found in this folder.");
    if (!owns_workspace(*this)) refuse("This destination does not match the current Photo Archive run.");
}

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
    writing_destination(destination_, [&] { write_record(resource, state, byte_count); });
}

void DestinationWorkspace::write_record(const PhotoResource& resource, const char* state, std::int64_t byte_count) {
    validate_relative_path(resource.relative_path);
    if (resource.source_sha256.isEmpty() || !resource.expected_bytes) {
        refuse("Preview must measure every source file before it can be archived.");
    }
    const IndexKey key = resource_key(resource);
    auto connection = index();
    auto& db = *connection;
    std::optional<Transaction> transaction;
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

void DestinationWorkspace::commit_batch() {
    if (!batch_open_) return;
    writing_destination(destination_, [&] { held_index_->exec("COMMIT"); });
    batch_open_ = false;
    rows_written_ = 0;
}

void DestinationWorkspace::rollback_batch() {
    if (!batch_open_) return;
    batch_open_ = false;
    rows_written_ = 0;
    held_index_->exec("ROLLBACK");
}

void DestinationWorkspace::Batch::commit() { workspace_.commit_batch(); }
void DestinationWorkspace::Batch::rollback() { workspace_.rollback_batch(); }

DestinationWorkspace::Batch::Batch(DestinationWorkspace& workspace, std::size_t rows) : workspace_(workspace) {
    if (!workspace_.holds_lock()) throw std::logic_error("an index batch needs the workspace lock");
    workspace_.batch_rows_ = std::max<std::size_t>(rows, 1);
}

DestinationWorkspace::Batch::~Batch() { workspace_.end_batch(); }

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

void DestinationWorkspace::record_verified(const PhotoResource& resource, std::int64_t byte_count) {
    record(resource, "verified", byte_count != 0 ? byte_count : resource.expected_bytes.value_or(0));
}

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

void DestinationWorkspace::remove_interrupted_copies() {
    if (!base::is_regular_file_no_follow(index_path())) return;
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

void DestinationWorkspace::cleanup(std::optional<std::int64_t> legacy_run_id) {
    if (!base::is_directory_no_follow(destination_)) return;
    if (!owns_workspace(*this)) return;
    remove_interrupted_copies();
    remove_state(legacy_run_id);
}

void DestinationWorkspace::remove_state(std::optional<std::int64_t> legacy_run_id) {
    end_batch();
    held_index_.reset();  // closed before its file goes
    remove_real_folder(staging_root() / identity_.run_token.toStdString());
    if (legacy_run_id) remove_real_folder(staging_root() / std::to_string(*legacy_run_id));
    if (base::is_directory_no_follow(staging_root())) {
        std::error_code ignored;
        fs::remove(staging_root(), ignored);  // only when empty
    }
    remove_real_folder(state_directory());
}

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
    StartOverOutcome outcome;
    {
        auto connection = index();
        auto& db = *connection;
        auto row = db.prepare("SELECT relative_path, byte_count, source_sha256, asset_token FROM archive_resource"
                              " WHERE state = 'verified' ORDER BY relative_path");
        while (row.step()) {
            Entry entry{fs::path(row.column_text(0)), row.column_int64(1), row.column_qstring(2)};
            if (protected_tokens.count(row.column_qstring(3))) {
                outcome.kept_files.push_back(entry.relative_path);
            } else {
                entries.push_back(std::move(entry));
            }
        }
    }
    // Check everything before deleting anything: one changed or linked file keeps them all.
    for (const auto& entry : entries) {
        try {
            validate_relative_path(entry.relative_path);
            auto folder = open_destination_folder(destination_, entry.relative_path.parent_path(), false);
            const std::string name = entry.relative_path.filename().string();
            struct stat status {};
            if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
                return {};
            }
            auto file = open_file_at(folder.get(), name);
            if (!matches_source(verify_descriptor(file.get(), name, should_cancel), entry.byte_count, entry.sha256)) {
                return {};
            }
        } catch (const UnsafeDestinationError&) {
            return {};
        } catch (const std::system_error&) {
            return {};
        }
    }
    for (const auto& entry : entries) {
        auto folder = open_destination_folder(destination_, entry.relative_path.parent_path(), false);
        if (::unlinkat(folder.get(), entry.relative_path.filename().c_str(), 0) != 0 && errno != ENOENT) {
            base::throw_errno(errno, entry.relative_path);
        }
    }
    remove_interrupted_copies();  // before the emptied folders go: a temporary would keep its folder
    for (const auto& entry : entries) {
        for (fs::path folder = entry.relative_path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            const fs::path absolute = destination_ / folder;
            if (!base::is_directory_no_follow(absolute)) break;
            if (::rmdir(absolute.c_str()) != 0) break;
        }
    }
    remove_state(legacy_run_id);
    outcome.removed = true;
    return outcome;
}

bool owns_workspace(DestinationWorkspace& workspace) {
    try {
        if (!base::is_regular_file_no_follow(workspace.index_path())) return false;
        auto db = Database::open(workspace.index_path(), base::OpenOptions{.create = false, .read_only = true});
        auto row = db.prepare("SELECT run_token, policy_fingerprint FROM index_metadata LIMIT 1");
        if (!row.step()) return false;
        return DestinationRunIdentity{row.column_qstring(0), row.column_qstring(1)} == workspace.identity();
    } catch (const base::SqliteError&) {
        return false;
    }
}

DestinationRunIdentity identity_for_run(const ArchiveRun& run) {
    return {run.run_token,
            policy_fingerprint(run.cutoff, run.raw_policy, run.edit_policy, run.live_photo_policy, run.media_policy)};
}

ResumeReadiness assess_resume_destination(const ArchiveRun& run) {
    try {
        DestinationWorkspace workspace(run.destination, identity_for_run(run));
        return {owns_workspace(workspace), only_ignored_entries(workspace.destination()), true};
    } catch (const UnsafeDestinationError&) {
        struct stat status {};
        const bool available = ::lstat(run.destination.c_str(), &status) == 0;
        return {false, false, available};
    } catch (const std::system_error&) {
        return {false, false, false};
    }
}

std::unique_ptr<DestinationWorkspace> workspace_for_run(PhotoArchiveRunStore& store, const ArchiveRequest& request,
                                                        std::int64_t run_id) {
    if (!request.destination) throw ArchiveValueError(QStringLiteral("Choose an existing archive destination."));
    const DestinationRunIdentity identity{
        store.run_token(run_id),
        policy_fingerprint(request.cutoff.toString(Qt::ISODate), text(request.raw_policy), text(request.edit_policy),
                           text(request.live_photo_policy), text(request.media_policy))};
    return std::make_unique<DestinationWorkspace>(*request.destination, identity);
}

void cleanup_run_workspace(const ArchiveRun& run) {
    if (!destination_entry_exists(run.destination)) return;
    DestinationWorkspace workspace(run.destination, identity_for_run(run));
    try {
        workspace.cleanup(run.run_id);
    } catch (const std::system_error&) {
    }
}

StartOverOutcome cancel_run_workspace(const ArchiveRun& run, const fs::path& database_path,
                                      const ShouldCancel& should_cancel) {
    std::error_code error;
    if (!fs::exists(run.destination, error)) return {};
    DestinationWorkspace workspace(run.destination, identity_for_run(run));
    const bool preview_state = run.status == ArchiveRunState::preview_running ||
                               run.status == ArchiveRunState::preview_completed ||
                               run.status == ArchiveRunState::preview_canceled ||
                               run.status == ArchiveRunState::preview_failed;
    if (preview_state && !fs::exists(workspace.state_directory(), error)) {
        return {discard_run(database_path, run.run_id), {}};
    }
    std::set<QString> protected_tokens;
    for (const auto& id : PhotoArchiveRunStore(database_path).asset_ids_sent_to_photos(run.run_id)) {
        protected_tokens.insert(asset_token(id));
    }
    StartOverOutcome outcome;
    try {
        outcome = workspace.cancel(run.run_id, protected_tokens, should_cancel);
    } catch (const std::system_error&) {
        return {};
    }
    if (!outcome.removed) return outcome;
    outcome.removed = discard_run(database_path, run.run_id);
    return outcome;
}

} // namespace quillmere::photo_archive
