/*
 * Keeps an archive run, its files and the progress of removing items from Photos in a SQLite state
 * file, and renders the run as a text report. Starting a run wipes the earlier ones; files are
 * then recorded, moved from state to state, and finally read back to decide which items may leave
 * Photos. Methods reach the database through open(), which hands out a connection of their own or,
 * while a Hold exists, the shared held one. A held connection in WAL mode commits without waiting
 * for the disk, and DurableWrites restores the wait for the writes that later steps rely on.
 */
#include "photo_archive/engine/run_store.h"

#include "base/number_format.h"
#include "base/paths.h"
#include "photo_archive/engine/archive_layout.h"

#include <QRegularExpression>
#include <QUuid>

#include <map>

namespace quillmere::photo_archive {

namespace fs = std::filesystem;
using base::Database;
using base::Statement;
using base::Transaction;

namespace {

// IF NOT EXISTS leaves a table from an older file as it is, so a new column must be added here and
// in kAdditions. The CHECK lists must contain each text the enums are stored as, or the write
// fails; a NULL archive_state passes its CHECK. The resource key allows one row per run, item and
// type, which is why repeated files have a table of their own.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS photo_archive_run (
  id INTEGER PRIMARY KEY,
  run_token TEXT NOT NULL UNIQUE,
  cutoff TEXT NOT NULL,
  destination TEXT NOT NULL,
  volume_identity TEXT NOT NULL DEFAULT '',
  raw_policy TEXT NOT NULL,
  edit_policy TEXT NOT NULL DEFAULT 'include_current_edits',
  live_photo_policy TEXT NOT NULL DEFAULT 'both',
  media_policy TEXT NOT NULL DEFAULT 'photos_and_videos'
    CHECK (media_policy IN ('photos_and_videos', 'photos_only', 'videos_only')),
  archive_mode TEXT NOT NULL DEFAULT 'copy_only' CHECK (archive_mode IN ('copy_only', 'archive_and_reclaim')),
  reclaim_pending INTEGER NOT NULL DEFAULT 0,
  reclaim_authorized INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  completed_at TEXT,
  status TEXT NOT NULL CHECK (status IN ('preview_running', 'preview_completed', 'preview_canceled',
    'preview_failed', 'archive_running', 'archive_completed', 'archive_canceled', 'archive_failed'))
);
CREATE TABLE IF NOT EXISTS photo_archive_resource (
  run_id INTEGER NOT NULL,
  asset_id TEXT NOT NULL,
  photo_kit_resource_type INTEGER NOT NULL,
  filename TEXT NOT NULL DEFAULT '',
  archive_relative_path TEXT,
  expected_bytes INTEGER,
  media_type TEXT NOT NULL DEFAULT 'photo' CHECK (media_type IN ('photo', 'video')),
  is_raw INTEGER NOT NULL DEFAULT 0,
  is_live_photo_companion INTEGER NOT NULL DEFAULT 0,
  is_live_photo_image INTEGER NOT NULL DEFAULT 0,
  is_current_edit INTEGER NOT NULL DEFAULT 0,
  is_selected INTEGER NOT NULL DEFAULT 1,
  resource_role TEXT NOT NULL DEFAULT '',
  source_sha256 TEXT NOT NULL DEFAULT '',
  verified_at TEXT,
  archive_state TEXT CHECK (archive_state IN ('pending', 'staging', 'verified', 'unavailable', 'failed')),
  issue_stage TEXT NOT NULL DEFAULT '',
  issue_reason TEXT NOT NULL DEFAULT '',
  created_at REAL,
  modified_at REAL,
  PRIMARY KEY (run_id, asset_id, photo_kit_resource_type)
);
CREATE TABLE IF NOT EXISTS photo_archive_reclaim (
  run_id INTEGER NOT NULL,
  asset_id TEXT NOT NULL,
  state TEXT NOT NULL,
  PRIMARY KEY (run_id, asset_id)
);
)sql";

// SQLite can add a NOT NULL column only with a non-null default, and cannot add a UNIQUE one. So
// run_token and the times are added as plain nullable columns, and rows from an older file can
// hold NULL there, which current_run and run_token() check for.
constexpr base::AddedColumn kAdditions[] = {
    {"photo_archive_run", "run_token", "ALTER TABLE photo_archive_run ADD COLUMN run_token TEXT"},
    {"photo_archive_run", "created_at", "ALTER TABLE photo_archive_run ADD COLUMN created_at TEXT"},
    {"photo_archive_run", "updated_at", "ALTER TABLE photo_archive_run ADD COLUMN updated_at TEXT"},
    {"photo_archive_run", "completed_at", "ALTER TABLE photo_archive_run ADD COLUMN completed_at TEXT"},
    {"photo_archive_run", "archive_mode",
     "ALTER TABLE photo_archive_run ADD COLUMN archive_mode TEXT NOT NULL DEFAULT 'copy_only'"},
    {"photo_archive_run", "reclaim_pending",
     "ALTER TABLE photo_archive_run ADD COLUMN reclaim_pending INTEGER NOT NULL DEFAULT 0"},
    {"photo_archive_run", "reclaim_authorized",
     "ALTER TABLE photo_archive_run ADD COLUMN reclaim_authorized INTEGER NOT NULL DEFAULT 0"},
    {"photo_archive_resource", "resource_role",
     "ALTER TABLE photo_archive_resource ADD COLUMN resource_role TEXT NOT NULL DEFAULT ''"},
    {"photo_archive_resource", "source_sha256",
     "ALTER TABLE photo_archive_resource ADD COLUMN source_sha256 TEXT NOT NULL DEFAULT ''"},
    {"photo_archive_resource", "is_live_photo_image",
     "ALTER TABLE photo_archive_resource ADD COLUMN is_live_photo_image INTEGER NOT NULL DEFAULT 0"},
    {"photo_archive_resource", "verified_at", "ALTER TABLE photo_archive_resource ADD COLUMN verified_at TEXT"},
    {"photo_archive_resource", "issue_stage",
     "ALTER TABLE photo_archive_resource ADD COLUMN issue_stage TEXT NOT NULL DEFAULT ''"},
    {"photo_archive_resource", "issue_reason",
     "ALTER TABLE photo_archive_resource ADD COLUMN issue_reason TEXT NOT NULL DEFAULT ''"},
};

// Files that Photos lists after another of the same type on the same item; the resource table keeps one
// row per type, and only the first of a type can be exported.
constexpr const char* kUnexportableSchema = R"sql(
CREATE TABLE IF NOT EXISTS photo_archive_unexportable (
  run_id INTEGER NOT NULL,
  asset_id TEXT NOT NULL,
  photo_kit_resource_type INTEGER NOT NULL,
  position INTEGER NOT NULL,
  filename TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (run_id, asset_id, photo_kit_resource_type, position)
);
)sql";

// An item goes from sent to moved and not back. The moved text is also written out in the SQL of
// write_reclaim, so the two must change together.
constexpr const char* kReclaimSent = "sent";
constexpr const char* kReclaimMoved = "moved_to_recently_deleted";

// Looks for one of its columns as the test for the table. A read-only state file may not have it,
// so queries on the table ask here first.
bool has_unexportable_table(Database& db) { return base::has_column(db, "photo_archive_unexportable", "asset_id"); }

QString now_text() { return format_stored_time(base::utc_now()); }

// Keeps a missing time missing, so it is stored as NULL and not as 1970.
std::optional<double> epoch(const std::optional<base::UtcTime>& time) {
    if (!time) return std::nullopt;
    return base::to_epoch_seconds(*time);
}

[[noreturn]] void refuse(const char* message) { throw ArchiveValueError(QString::fromUtf8(message)); }

// `created_at IS NULL` is 0 for dated files and 1 for undated ones, so dated files come first,
// newest on top, and undated ones last. Item and type close the list because they are unique
// within a run, which makes the order the same on each read. The leading space lets it be appended
// to a query.
constexpr const char* kOrder =
    " ORDER BY created_at IS NULL, created_at DESC, filename ASC, asset_id ASC, photo_kit_resource_type ASC";

std::optional<base::UtcTime> time_column(const Statement& row, std::string_view name) {
    const int column = row.column_index(name);
    if (row.is_null(column)) return std::nullopt;
    return base::from_epoch_seconds(row.column_double(column));
}

} // namespace

// Matches the whole trimmed text, so a message reworded where it is raised falls through to the
// general sentence at the end, as does a missing reason. Unknown error text is thereby kept out of
// the stored reason and the report. For example, "File could not be downloaded from Photos."
// becomes "Photos could not provide this file. Try again later."
QString safe_issue_reason(const std::optional<QString>& reason) {
    const QString trimmed = reason ? reason->trimmed() : QString();
    if (trimmed == QLatin1String("Archive destination already exists.")) {
        return QStringLiteral("A file with the same name is already in the archive.");
    }
    if (trimmed == QLatin1String("SHA-256 or byte count verification failed.")) {
        return QStringLiteral("This file couldn't be copied safely. Try again.");
    }
    if (trimmed == QLatin1String("File could not be downloaded from Photos.")) {
        return QStringLiteral("Photos could not provide this file. Try again later.");
    }
    if (trimmed == QLatin1String(kSameTypeListedTwice)) {
        return QStringLiteral("Photos lists more than one file of this kind for this item. Only the first was copied, "
                              "so the item stays in Photos.");
    }
    if (trimmed == QLatin1String(kArchivedCopyChanged)) {
        return QStringLiteral("The archived copy is missing or changed, so the item stays in Photos.");
    }
    return QStringLiteral("This file could not be safely added to the archive. Try again.");
}

// Joins the type number and the flags that are set, in a fixed order: type 5 with the edit and raw
// flags gives "5:edit:raw", and without flags just "5".
QString store_resource_role(const PhotoResource& resource) {
    QStringList parts{QString::number(resource.photo_kit_resource_type)};
    if (resource.is_current_edit) parts << QStringLiteral("edit");
    if (resource.is_live_photo_companion) parts << QStringLiteral("motion");
    if (resource.is_raw) parts << QStringLiteral("raw");
    return parts.join(QLatin1Char(':'));
}

// The base tables are created outside any try block, so a file that cannot provide them fails
// construction. The two later steps may fail in the ways their handlers accept.
PhotoArchiveRunStore::PhotoArchiveRunStore(fs::path database_path) : path_(std::move(database_path)) {
    auto connection = open();
    auto& db = *connection;
    db.exec(kSchema);
    try {
        // The state file lives in the local data folder, where WAL is safe; it lets a held connection's
        // commits wait for the disk only at durable points, and readers never wait for a writer.
        db.exec("PRAGMA journal_mode=WAL");
    } catch (const base::SqliteError&) {
        // A read-only or busy file keeps its journal; every mode is correct, this one is only faster.
    }
    // When creating the table fails on a read-only file, the missing columns are not added either.
    // Reading code therefore has to cope with both gaps, through has_unexportable_table and the
    // has_column checks in rows().
    try {
        db.exec(kUnexportableSchema);
        base::add_missing_columns(db, kAdditions);
    } catch (const base::SqliteError& error) {
        // A read-only state file is still read with the columns it has.
        if (!QString::fromUtf8(error.what()).contains(QLatin1String("readonly"), Qt::CaseInsensitive)) throw;
    }
}

// During a Hold the lease only points at the held connection; otherwise it owns a new one. Callers
// keep the lease in a local for as long as they use the database reference, and no lease may
// outlive the Hold it was taken under.
ConnectionLease PhotoArchiveRunStore::open() {
    if (held_) return ConnectionLease(&*held_);
    return ConnectionLease(Database::open(path_, base::OpenOptions{.create_parent_folders = true}));
}

// Holds nest by counting: the one that raises the depth from 0 to 1 opens the connection, and
// further ones only add to the count.
PhotoArchiveRunStore::Hold::Hold(PhotoArchiveRunStore& store) : store_(store) {
    if (store_.hold_depth_++ > 0) return;
    try {
        // Prepared in a local and moved into held_ as the last step, so a failure on the way
        // leaves open() handing out separate connections as before.
        auto db = Database::open(store_.path_, base::OpenOptions{.create_parent_folders = true});
        // In WAL mode a commit of the held connection waits for no disk; the durable points sync the log.
        // A rollback journal keeps FULL, since NORMAL there could corrupt the file on a power cut.
        {
            // The block ends the statement before the connection it belongs to is moved.
            auto mode = db.prepare("PRAGMA journal_mode");
            store_.wal_ = mode.step() && mode.column_text(0) == "wal";
        }
        if (store_.wal_) db.exec("PRAGMA synchronous=NORMAL");
        store_.held_.emplace(std::move(db));
    } catch (...) {
        // A constructor that throws gets no destructor call, so the count is taken back here;
        // otherwise the next Hold would believe a connection is already open.
        --store_.hold_depth_;
        throw;
    }
}

// Only the last Hold to end closes the connection. Raising the level and running the checkpoint
// first brings the commits made at NORMAL to the disk. SQLite errors are caught because an
// exception must not leave a destructor.
PhotoArchiveRunStore::Hold::~Hold() {
    if (--store_.hold_depth_ > 0) return;
    try {
        store_.held_->exec("PRAGMA synchronous=FULL");
        store_.held_->exec("PRAGMA wal_checkpoint(FULL)");
    } catch (const base::SqliteError&) {
        // The log stays; the next connection that closes it last checkpoints it.
    }
    store_.held_.reset();
    store_.wal_ = false;
}

// Raises the held connection to FULL for the lifetime of this object. The next commit then syncs
// the log, and with it the relaxed commits written there earlier. relaxed_ stays null when nothing
// was changed, which tells the destructor to leave the level alone.
PhotoArchiveRunStore::DurableWrites::DurableWrites(PhotoArchiveRunStore& store, Database& db) {
    if (!store.held_ || &db != &*store.held_ || !store.wal_) return;  // the others sync every commit
    db.exec("PRAGMA synchronous=FULL");
    relaxed_ = &db;
}

PhotoArchiveRunStore::DurableWrites::~DurableWrites() {
    if (!relaxed_) return;
    try {
        relaxed_->exec("PRAGMA synchronous=NORMAL");
    } catch (const base::SqliteError&) {
        // The connection stays at FULL: slower, never less durable.
    }
}

// Leaves exactly one run in the file, in state preview_running. The old runs are deleted in the
// same transaction as the insert, so they are lost only if the new run is stored.
std::int64_t PhotoArchiveRunStore::start_run(const QDate& cutoff, const fs::path& destination, RawPolicy raw_policy,
                                             EditPolicy edit_policy, LivePhotoPolicy live_photo_policy,
                                             MediaPolicy media_policy, ArchiveMode archive_mode) {
    // Read before the transaction starts, so the write lock is not held while the disk is asked,
    // and a failure here leaves the earlier run in place.
    const QString volume = destination_volume_identity(destination);
    auto connection = open();
    auto& db = *connection;
    Transaction transaction(db, Transaction::Mode::Immediate);
    clear_previous_runs(db);
    const QString now = now_text();
    db.prepare(
          "INSERT INTO photo_archive_run (run_token, cutoff, destination, volume_identity, raw_policy, edit_policy,"
          " live_photo_policy, media_policy, archive_mode, created_at, updated_at, status)"
          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'preview_running')")
        .bind_all(QUuid::createUuid().toString(QUuid::WithoutBraces), cutoff.toString(Qt::ISODate),
                  base::to_qstring(destination), volume, text(raw_policy), text(edit_policy),
                  text(live_photo_policy), text(media_policy), text(archive_mode), now, now)
        .run();
    // The table was just emptied and its id has no AUTOINCREMENT, so SQLite gives out 1 again for
    // the new run. Ids therefore do not tell successive runs apart; the random run_token does.
    const auto id = db.last_insert_rowid();
    transaction.commit();
    return id;
}

// Looks at the newest row only. If that row has no token or no destination the answer is nullopt,
// even if an older row would be complete.
std::optional<ArchiveRun> PhotoArchiveRunStore::current_run() {
    auto connection = open();
    auto& db = *connection;
    // Columns are read by name because those added to an older file stand at the end, in another
    // order than in kSchema.
    auto row = db.prepare("SELECT * FROM photo_archive_run ORDER BY id DESC LIMIT 1");
    if (!row.step()) return std::nullopt;
    ArchiveRun run;
    run.run_id = row.int64_of("id");
    run.run_token = row.null_of("run_token") ? QString() : row.text_of("run_token");
    run.destination = base::to_path(row.text_of("destination"));
    if (run.run_token.isEmpty() || run.destination.empty()) return std::nullopt;
    run.cutoff = row.text_of("cutoff");
    run.raw_policy = row.text_of("raw_policy");
    run.edit_policy = row.text_of("edit_policy");
    run.live_photo_policy = row.text_of("live_photo_policy");
    run.media_policy = row.text_of("media_policy");
    run.status = parse_run_state(row.text_of("status"));
    run.archive_mode = parse_archive_mode(row.text_of("archive_mode"));
    run.reclaim_pending = row.int64_of("reclaim_pending") != 0;
    run.reclaim_authorized = row.int64_of("reclaim_authorized") != 0;
    return run;
}

// Refuses for an unknown run as well as for one whose token is NULL or empty, so a caller that
// gets a value back has a usable token.
QString PhotoArchiveRunStore::run_token(std::int64_t run_id) {
    auto connection = open();
    auto& db = *connection;
    auto row = db.prepare("SELECT run_token FROM photo_archive_run WHERE id = ?");
    row.bind_all(run_id);
    if (!row.step() || row.is_null(0) || row.column_text(0).empty()) refuse("Photo Archive run cannot be resumed.");
    return row.column_qstring(0);
}

ArchiveRunState PhotoArchiveRunStore::run_status(std::int64_t run_id) {
    auto connection = open();
    auto& db = *connection;
    auto row = db.prepare("SELECT status FROM photo_archive_run WHERE id = ?");
    row.bind_all(run_id);
    if (!row.step()) refuse("Unknown Photo Archive run.");
    return parse_run_state(row.column_qstring(0));
}

// Completion also clears reclaim_pending and stamps completed_at; other states leave both columns
// as they are. An unknown run id updates no row and raises nothing.
void PhotoArchiveRunStore::mark_run(std::int64_t run_id, ArchiveRunState status) {
    auto connection = open();
    auto& db = *connection;
    // Must be declared before the transaction: SQLite does not allow the synchronous level to
    // change inside one. Destruction runs in reverse, so the transaction has ended before the
    // level drops again.
    DurableWrites durable(*this, db);
    Transaction transaction(db, Transaction::Mode::Immediate);
    const QString now = now_text();
    if (status == ArchiveRunState::archive_completed) {
        db.prepare("UPDATE photo_archive_run SET status = ?, updated_at = ?, reclaim_pending = 0, completed_at = ?"
                   " WHERE id = ?")
            .bind_all(text(status), now, now, run_id)
            .run();
    } else {
        db.prepare("UPDATE photo_archive_run SET status = ?, updated_at = ? WHERE id = ?")
            .bind_all(text(status), now, run_id)
            .run();
    }
    transaction.commit();
}

// Durable, so that after a power cut the run still shows that moving items out of Photos was due.
// The flag stays until mark_run records archive_completed.
void PhotoArchiveRunStore::mark_reclaim_pending(std::int64_t run_id) {
    auto connection = open();
    auto& db = *connection;
    DurableWrites durable(*this, db);
    db.prepare("UPDATE photo_archive_run SET reclaim_pending = 1, updated_at = ? WHERE id = ?")
        .bind_all(now_text(), run_id)
        .run();
}

// Written without DurableWrites: if a power cut loses it during a Hold, assert_reclaim_authorized
// refuses and the user has to confirm again.
void PhotoArchiveRunStore::authorize_reclaim(std::int64_t run_id) {
    auto connection = open();
    auto& db = *connection;
    db.prepare("UPDATE photo_archive_run SET reclaim_authorized = 1, updated_at = ? WHERE id = ?")
        .bind_all(now_text(), run_id)
        .run();
}

// A run that does not exist is refused in the same way as one that was not confirmed.
void PhotoArchiveRunStore::assert_reclaim_authorized(std::int64_t run_id) {
    auto connection = open();
    auto& db = *connection;
    auto row = db.prepare("SELECT reclaim_authorized FROM photo_archive_run WHERE id = ?");
    row.bind_all(run_id);
    if (!row.step() || row.column_int64(0) != 1) refuse("Confirm archive and reclaim storage before starting.");
}

// Accepts a finished preview and the archive states that can be continued. archive_running is
// among them because a run that stopped without another mark_run still shows it. A completed
// archive, an unfinished preview and an unknown run are all refused.
void PhotoArchiveRunStore::assert_archive_ready(std::int64_t run_id) {
    auto connection = open();
    auto& db = *connection;
    auto row = db.prepare("SELECT status FROM photo_archive_run WHERE id = ?");
    row.bind_all(run_id);
    if (row.step()) {
        const auto status = row.column_text(0);
        if (status == "preview_completed" || status == "archive_running" || status == "archive_canceled" ||
            status == "archive_failed") {
            return;
        }
    }
    refuse("A successful preview is required before archiving.");
}

// Lets a run go on only with the settings it was previewed with: the same cutoff, policies and
// mode, and the same folder on the same volume. Each difference is refused, since the stored file
// list was selected under the old settings.
void PhotoArchiveRunStore::validate_resume(std::int64_t run_id, const QDate& cutoff, const fs::path& destination,
                                           RawPolicy raw_policy, EditPolicy edit_policy,
                                           LivePhotoPolicy live_photo_policy, MediaPolicy media_policy,
                                           ArchiveMode archive_mode) {
    auto connection = open();
    auto& db = *connection;
    // Immediate, so no other writer can change the row between the comparison and the update that
    // fills in a destination.
    Transaction transaction(db, Transaction::Mode::Immediate);
    auto row = db.prepare("SELECT * FROM photo_archive_run WHERE id = ?");
    row.bind_all(run_id);
    if (!row.step()) refuse("Unknown Photo Archive run.");
    if (row.text_of("cutoff") != cutoff.toString(Qt::ISODate) || row.text_of("raw_policy") != text(raw_policy) ||
        row.text_of("edit_policy") != text(edit_policy) ||
        row.text_of("live_photo_policy") != text(live_photo_policy) ||
        row.text_of("media_policy") != text(media_policy)) {
        refuse("Archive policy changed; resume needs a new preview.");
    }
    if (row.text_of("archive_mode") != text(archive_mode)) refuse("Archive outcome changed; resume needs a new preview.");
    const QString stored = row.text_of("destination");
    const QString stored_volume = row.text_of("volume_identity");
    // Ends the SELECT before the update and commit below. The values needed later were copied out
    // just before, since the row cannot be read after this.
    row.reset();
    // A run stored without a destination takes the one offered now, together with its volume, so
    // the next resume is compared against it.
    if (stored.isEmpty()) {
        const QString volume = destination_volume_identity(destination);
        db.prepare("UPDATE photo_archive_run SET destination = ?, volume_identity = ? WHERE id = ? AND destination = ''")
            .bind_all(base::to_qstring(destination), volume, run_id)
            .run();
        transaction.commit();
        return;
    }
    fs::path stored_resolved;
    // Both paths go through validate_destination, so the results are compared and not the
    // spelling. A stored folder that no longer passes counts as changed, while an unsafe new one
    // raises its own error to the caller.
    try {
        stored_resolved = validate_destination(base::to_path(stored));
    } catch (const UnsafeDestinationError&) {
        refuse("Archive destination changed; resume needs review.");
    }
    if (stored_resolved != validate_destination(destination)) refuse("Archive destination changed; resume needs review.");
    // The same path can lead to another disk mounted in its place, which the path comparison
    // cannot notice.
    if (destination_volume_identity(destination) != stored_volume) {
        refuse("Archive destination volume changed; resume needs review.");
    }
    transaction.commit();
}

// Inserts a file, or refreshes its row when the same item and type is recorded again, for example
// with the hash and size found by measuring. The conflict branch leaves archive_state, verified_at
// and the issue columns alone, so recording a file twice does not undo progress already made.
void PhotoArchiveRunStore::record_candidate(std::int64_t run_id, const PhotoResource& r) {
    auto connection = open();
    auto& db = *connection;
    Transaction transaction(db, Transaction::Mode::Immediate);
    auto statement = db.prepare(
        "INSERT INTO photo_archive_resource (run_id, asset_id, photo_kit_resource_type, filename, archive_relative_path,"
        " expected_bytes, media_type, is_raw, is_live_photo_companion, is_live_photo_image, is_current_edit,"
        " is_selected, resource_role, source_sha256, archive_state, created_at, modified_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT (run_id, asset_id, photo_kit_resource_type) DO UPDATE SET filename = excluded.filename,"
        " archive_relative_path = excluded.archive_relative_path, expected_bytes = excluded.expected_bytes,"
        " media_type = excluded.media_type, is_raw = excluded.is_raw,"
        " is_live_photo_companion = excluded.is_live_photo_companion,"
        " is_live_photo_image = excluded.is_live_photo_image, is_current_edit = excluded.is_current_edit,"
        " is_selected = excluded.is_selected, resource_role = excluded.resource_role,"
        " source_sha256 = excluded.source_sha256, created_at = excluded.created_at, modified_at = excluded.modified_at");
    // The state is given for the first insert only: 'pending' for a selected file and NULL for an
    // excluded one. A row first stored as selected therefore keeps 'pending' when it is later
    // recorded as excluded, and is_selected is what tells the two apart.
    statement.bind_all(run_id, r.asset_id, r.photo_kit_resource_type, r.filename, archive_path_override(r),
                       r.expected_bytes, text(r.media_type), r.is_raw, r.is_live_photo_companion, r.is_live_photo_image,
                       r.is_current_edit, r.is_selected, store_resource_role(r), r.source_sha256,
                       r.is_selected ? std::optional<QString>(QStringLiteral("pending")) : std::nullopt,
                       epoch(r.created_at), epoch(r.modified_at));
    statement.run();
    transaction.commit();
}

// Writes all four columns each time, so nothing is left over from the previous state: a file that
// failed and is then verified loses its stage and reason, and one that leaves verified loses its
// time. Callers pass the raw reason, which is mapped by safe_issue_reason here.
void PhotoArchiveRunStore::set_resource_state(std::int64_t run_id, const PhotoResource& resource, ResourceState state,
                                              const QString& stage, const std::optional<QString>& reason) {
    const bool issue = state == ResourceState::failed || state == ResourceState::unavailable;
    auto connection = open();
    auto& db = *connection;
    db.prepare("UPDATE photo_archive_resource SET archive_state = ?, verified_at = ?, issue_stage = ?, issue_reason = ?"
               " WHERE run_id = ? AND asset_id = ? AND photo_kit_resource_type = ?")
        .bind_all(text(state),
                  state == ResourceState::verified ? std::optional<QString>(now_text()) : std::nullopt,
                  issue ? stage : QString(), issue ? safe_issue_reason(reason) : QString(), run_id, resource.asset_id,
                  resource.photo_kit_resource_type)
        .run();
}

// Overwrites the listed or measured size, so reclaimable_storage later adds up this count.
void PhotoArchiveRunStore::set_verified_byte_count(std::int64_t run_id, const PhotoResource& resource,
                                                   std::int64_t byte_count) {
    auto connection = open();
    auto& db = *connection;
    db.prepare("UPDATE photo_archive_resource SET expected_bytes = ?"
               " WHERE run_id = ? AND asset_id = ? AND photo_kit_resource_type = ?")
        .bind_all(byte_count, run_id, resource.asset_id, resource.photo_kit_resource_type)
        .run();
}

// The one reader of the resource table that rebuilds full resources; the candidate lists, the
// report and the reclaim decision all build on it.
std::vector<ArchiveReportEntry> PhotoArchiveRunStore::rows(std::int64_t run_id, bool selected_only) {
    auto connection = open();
    auto& db = *connection;
    // A read-only file from an older version may lack the issue columns.
    const bool has_issue_columns = base::has_column(db, "photo_archive_resource", "issue_stage") &&
                                   base::has_column(db, "photo_archive_resource", "issue_reason");
    std::string sql = "SELECT * FROM photo_archive_resource WHERE run_id = ?";
    if (selected_only) sql += " AND is_selected = 1";
    sql += kOrder;
    auto row = db.prepare(sql);
    row.bind_all(run_id);
    std::vector<ArchiveReportEntry> entries;
    while (row.step()) {
        ArchiveReportEntry entry;
        PhotoResource& r = entry.resource;
        r.asset_id = row.text_of("asset_id");
        r.photo_kit_resource_type = row.int64_of("photo_kit_resource_type");
        // The id is not stored but put together from the key: item "ABC" with type 1 becomes
        // "ABC:1".
        r.resource_id = r.asset_id + QLatin1Char(':') + QString::number(r.photo_kit_resource_type);
        r.filename = row.null_of("filename") ? QString() : row.text_of("filename");
        r.created_at = time_column(row, "created_at");
        r.modified_at = time_column(row, "modified_at");
        const QString override_path = row.null_of("archive_relative_path") ? QString() : row.text_of("archive_relative_path");
        // A path is stored only where it departs from the usual one. NULL or empty means it is
        // derived again from the file name and creation time, so a change to derived_relative_path
        // also moves the files of runs already stored.
        r.relative_path = override_path.isEmpty() ? derived_relative_path(r.filename, r.created_at)
                                                  : base::to_path(override_path);
        // NULL leaves the size unset instead of 0, which keeps an unknown size distinct from an
        // empty file in the storage totals.
        if (!row.null_of("expected_bytes")) r.expected_bytes = row.int64_of("expected_bytes");
        r.source_sha256 = row.null_of("source_sha256") ? QString() : row.text_of("source_sha256");
        const QString media = row.text_of("media_type");
        r.media_type = media.isEmpty() ? MediaType::photo : parse_media_type(media);
        r.is_raw = row.int64_of("is_raw") != 0;
        r.is_live_photo_companion = row.int64_of("is_live_photo_companion") != 0;
        r.is_live_photo_image = row.int64_of("is_live_photo_image") != 0;
        r.is_current_edit = row.int64_of("is_current_edit") != 0;
        r.is_selected = row.int64_of("is_selected") != 0;
        // Excluded files are first stored with a NULL state, which leaves entry.state at its
        // default.
        if (!row.null_of("archive_state")) entry.state = parse_resource_state(row.text_of("archive_state"));
        if (has_issue_columns) {
            entry.issue_stage = row.text_of("issue_stage");
            entry.issue_reason = row.text_of("issue_reason");
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<PhotoResource> PhotoArchiveRunStore::candidates_for_run(std::int64_t run_id) {
    std::vector<PhotoResource> out;
    for (auto& entry : rows(run_id, true)) out.push_back(std::move(entry.resource));
    return out;
}

// Returns the excluded files too, while candidates_for_run gives only the selected ones to be
// copied.
std::vector<PhotoResource> PhotoArchiveRunStore::preview_candidates_for_run(std::int64_t run_id) {
    std::vector<PhotoResource> out;
    for (auto& entry : rows(run_id, false)) out.push_back(std::move(entry.resource));
    return out;
}

// The repeated files follow after the ordered rows, sorted among themselves by item, type and
// position and not by date.
std::vector<ArchiveReportEntry> PhotoArchiveRunStore::report_entries_for_run(std::int64_t run_id) {
    auto entries = rows(run_id, false);
    for (auto& entry : unexportable_entries(run_id)) entries.push_back(std::move(entry));
    return entries;
}

std::set<StorageKey> PhotoArchiveRunStore::verified_resource_keys(std::int64_t run_id) {
    auto connection = open();
    auto& db = *connection;
    auto row = db.prepare("SELECT asset_id, photo_kit_resource_type FROM photo_archive_resource"
                          " WHERE run_id = ? AND archive_state = 'verified'");
    row.bind_all(run_id);
    std::set<StorageKey> keys;
    while (row.step()) keys.insert({row.column_qstring(0), row.column_int64(1)});
    return keys;
}

std::int64_t PhotoArchiveRunStore::verified_resource_count(std::int64_t run_id) {
    auto connection = open();
    auto& db = *connection;
    auto row = db.prepare("SELECT COUNT(*) FROM photo_archive_resource WHERE run_id = ? AND archive_state = 'verified'");
    row.bind_all(run_id);
    // COUNT(*) without grouping yields exactly one row, even for an unknown run, so the result of
    // the step needs no check.
    row.step();
    return row.column_int64(0);
}

// Repeated files count as failures along with failed and unavailable ones, in line with the
// report, where unexportable_entries gives them the failed state.
std::int64_t PhotoArchiveRunStore::failed_resource_count(std::int64_t run_id) {
    auto connection = open();
    auto& db = *connection;
    auto row = db.prepare("SELECT COUNT(*) FROM photo_archive_resource WHERE run_id = ?"
                          " AND archive_state IN ('failed', 'unavailable')");
    row.bind_all(run_id);
    row.step();
    std::int64_t count = row.column_int64(0);
    if (has_unexportable_table(db)) {
        auto more = db.prepare("SELECT COUNT(*) FROM photo_archive_unexportable WHERE run_id = ?");
        more.bind_all(run_id);
        more.step();
        count += more.column_int64(0);
    }
    return count;
}

// The position is part of the key, so the second and third file of one type on an item are stored
// side by side as 2 and 3. Recording the same position again only refreshes the name.
void PhotoArchiveRunStore::record_unexportable(std::int64_t run_id, const PhotoResource& resource,
                                               std::int64_t position) {
    auto connection = open();
    auto& db = *connection;
    db.prepare("INSERT INTO photo_archive_unexportable (run_id, asset_id, photo_kit_resource_type, position, filename)"
               " VALUES (?, ?, ?, ?, ?) ON CONFLICT (run_id, asset_id, photo_kit_resource_type, position)"
               " DO UPDATE SET filename = excluded.filename")
        .bind_all(run_id, resource.asset_id, resource.photo_kit_resource_type, position, resource.filename)
        .run();
}

// Presents the stored repeats as failed preview entries, so the report and the reclaim decision
// can treat them like other files. Without the table the list is empty.
std::vector<ArchiveReportEntry> PhotoArchiveRunStore::unexportable_entries(std::int64_t run_id) {
    auto connection = open();
    auto& db = *connection;
    std::vector<ArchiveReportEntry> entries;
    if (!has_unexportable_table(db)) return entries;
    auto row = db.prepare("SELECT asset_id, photo_kit_resource_type, filename FROM photo_archive_unexportable"
                          " WHERE run_id = ? ORDER BY asset_id, photo_kit_resource_type, position");
    row.bind_all(run_id);
    while (row.step()) {
        // Only the item, type, id and name are known here, so the archive path stays empty in the
        // report. The entry is unselected and failed at once; outcome_text checks the failure
        // first and prints "Not archived".
        ArchiveReportEntry entry;
        entry.resource.asset_id = row.column_qstring(0);
        entry.resource.photo_kit_resource_type = row.column_int64(1);
        entry.resource.resource_id =
            entry.resource.asset_id + QLatin1Char(':') + QString::number(entry.resource.photo_kit_resource_type);
        entry.resource.filename = row.column_qstring(2);
        entry.resource.is_selected = false;
        entry.state = ResourceState::failed;
        entry.issue_stage = QStringLiteral("preview");
        entry.issue_reason = safe_issue_reason(QString::fromLatin1(kSameTypeListedTwice));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Picks the items whose removal from Photos would lose nothing the user asked to keep. An item
// needs at least one selected file, each selected file verified, and no excluded file, except a
// current edit under originals_only. With a verified original and an excluded edit, the item
// qualifies under originals_only and is held back under any other edit policy.
std::vector<QString> PhotoArchiveRunStore::qualifying_assets(std::int64_t run_id, bool exclude_reclaimed) {
    QString edit_policy;
    {
        auto connection = open();
    auto& db = *connection;
        auto run = db.prepare("SELECT edit_policy FROM photo_archive_run WHERE id = ?");
        run.bind_all(run_id);
        // An unknown run leaves the policy empty, under which no excluded file is forgiven.
        if (run.step()) edit_policy = run.column_qstring(0);
    }
    // Sent but unconfirmed batches stay reclaimable, so that a resumed archive sends them again.
    const std::set<QString> reclaimed = exclude_reclaimed ? reclaimed_asset_ids(run_id) : std::set<QString>{};
    struct Tally {
        bool has_selected = false;
        bool blocked = false;
    };
    std::map<QString, Tally> items;
    // An item with a file that could not be exported is never reclaimed: that file exists only in Photos.
    for (const auto& entry : unexportable_entries(run_id)) items[entry.resource.asset_id].blocked = true;
    for (const auto& entry : rows(run_id, false)) {
        Tally& tally = items[entry.resource.asset_id];
        if (entry.resource.is_selected) {
            tally.has_selected = true;
            // Anything short of verified blocks the item, pending and interrupted files included,
            // not only failed ones.
            if (entry.state != ResourceState::verified) tally.blocked = true;
        } else if (!(entry.resource.is_current_edit && edit_policy == QLatin1String("originals_only"))) {
            // An excluded file, such as a raw one the policy leaves out, has no copy in the
            // archive, so its item has to stay.
            tally.blocked = true;
        }
    }
    std::vector<QString> ids;
    for (const auto& [id, tally] : items) {
        // An item known only through a repeated file has nothing selected and drops out here. The
        // map hands the ids over in sorted order, so the same data gives the same sequence.
        if (!tally.has_selected || tally.blocked) continue;
        if (exclude_reclaimed && reclaimed.count(id)) continue;
        ids.push_back(id);
    }
    return ids;
}

// nullopt asks for both states. The two queries differ in their number of placeholders, so the
// binding has to follow the same test as the text.
std::set<QString> PhotoArchiveRunStore::reclaim_ids(std::int64_t run_id, std::optional<const char*> state) {
    auto connection = open();
    auto& db = *connection;
    auto row = db.prepare(state ? "SELECT asset_id FROM photo_archive_reclaim WHERE run_id = ? AND state = ?"
                                : "SELECT asset_id FROM photo_archive_reclaim WHERE run_id = ?");
    if (state) {
        row.bind_all(run_id, QString::fromLatin1(*state));
    } else {
        row.bind_all(run_id);
    }
    std::set<QString> ids;
    while (row.step()) ids.insert(row.column_qstring(0));
    return ids;
}

std::set<QString> PhotoArchiveRunStore::reclaimed_asset_ids(std::int64_t run_id) { return reclaim_ids(run_id, kReclaimMoved); }

// Items whose move was asked for but not recorded as done, as happens when the program stops
// between record_reclaim_sent and record_reclaim.
std::set<QString> PhotoArchiveRunStore::unconfirmed_reclaim_asset_ids(std::int64_t run_id) {
    return reclaim_ids(run_id, kReclaimSent);
}

// Includes the unconfirmed ones, since Photos may already have moved an item that is still marked
// sent.
std::set<QString> PhotoArchiveRunStore::asset_ids_sent_to_photos(std::int64_t run_id) {
    return reclaim_ids(run_id, std::nullopt);
}

// To be called before Photos is asked to move the batch, with record_reclaim after it has done so.
// In the other order, a stop in between would leave moved items without a trace here.
void PhotoArchiveRunStore::record_reclaim_sent(std::int64_t run_id, const std::vector<QString>& asset_ids) {
    write_reclaim(run_id, asset_ids, kReclaimSent);
}

std::vector<QString> PhotoArchiveRunStore::reclaimable_asset_ids(std::int64_t run_id) {
    return qualifying_assets(run_id, true);
}

void PhotoArchiveRunStore::record_reclaim(std::int64_t run_id, const std::vector<QString>& asset_ids) {
    write_reclaim(run_id, asset_ids, kReclaimMoved);
}

// Stores the whole batch or nothing, in one transaction. A sent item becomes moved, a new one is
// inserted, and writing sent over a moved one changes nothing because the WHERE of the conflict
// branch skips that row.
void PhotoArchiveRunStore::write_reclaim(std::int64_t run_id, const std::vector<QString>& asset_ids, const char* state) {
    auto connection = open();
    auto& db = *connection;
    // Sent: on disk before Photos is asked; moved: on disk before the next batch goes.
    DurableWrites durable(*this, db);
    Transaction transaction(db, Transaction::Mode::Immediate);
    // A confirmed move is never taken back to merely sent.
    auto statement = db.prepare("INSERT INTO photo_archive_reclaim (run_id, asset_id, state) VALUES (?, ?, ?)"
                                " ON CONFLICT (run_id, asset_id) DO UPDATE SET state = excluded.state"
                                " WHERE state <> 'moved_to_recently_deleted'");
    for (const auto& id : asset_ids) {
        statement.bind_all(run_id, id, QString::fromLatin1(state));
        statement.run();
        // A stepped statement has to be reset before SQLite accepts new values for it, so the one
        // prepared statement can serve every id.
        statement.reset();
    }
    transaction.commit();
}

// Counts items already moved as well, so the total does not shrink while batches are processed.
// Only selected files add to it: sizes of 100 and 50 and one unknown give 150 known bytes and 1
// unknown file.
ReclaimableStorage PhotoArchiveRunStore::reclaimable_storage(std::int64_t run_id) {
    const auto ids = qualifying_assets(run_id, false);
    const std::set<QString> qualifying(ids.begin(), ids.end());
    ReclaimableStorage storage;
    for (const auto& entry : rows(run_id, true)) {
        if (!qualifying.count(entry.resource.asset_id)) continue;
        if (entry.resource.expected_bytes) {
            storage.known_bytes += *entry.resource.expected_bytes;
        } else {
            ++storage.unknown_resource_count;
        }
    }
    return storage;
}

// Removes one run with all its rows, or nothing. Returns true when there is no database or no such
// run, since nothing is left to discard, and false when SQLite reports an error such as a locked
// file.
bool discard_run(const fs::path& database_path, std::int64_t run_id) {
    std::error_code error;
    if (!fs::exists(database_path, error)) return true;
    try {
        // Opened without creating, so a file that disappears after the check above is not replaced
        // by an empty one.
        auto db = Database::open(database_path, base::OpenOptions{.create = false});
        Transaction transaction(db, Transaction::Mode::Immediate);
        // The tables declare no foreign keys, so deleting the run would not take its rows along;
        // each table has to be cleared by name, and a new table with a run_id needs its own line
        // here and in clear_previous_runs.
        db.prepare("DELETE FROM photo_archive_reclaim WHERE run_id = ?").bind_all(run_id).run();
        if (has_unexportable_table(db)) {
            db.prepare("DELETE FROM photo_archive_unexportable WHERE run_id = ?").bind_all(run_id).run();
        }
        db.prepare("DELETE FROM photo_archive_resource WHERE run_id = ?").bind_all(run_id).run();
        db.prepare("DELETE FROM photo_archive_run WHERE id = ?").bind_all(run_id).run();
        transaction.commit();
        return true;
    } catch (const base::SqliteError&) {
        return false;
    }
}

// Empties the tables for all runs, whatever their state. It opens no transaction itself, so the
// caller must have one, as start_run does, or a failure halfway leaves part of the rows behind.
void clear_previous_runs(Database& connection) {
    connection.exec("DELETE FROM photo_archive_reclaim");
    if (has_unexportable_table(connection)) connection.exec("DELETE FROM photo_archive_unexportable");
    connection.exec("DELETE FROM photo_archive_resource");
    connection.exec("DELETE FROM photo_archive_run");
}

namespace {

// Keeps each entry on one line with five columns: a tab or line break inside a file name would
// otherwise shift or split the row.
QString report_field(const QString& value) {
    QString flat = value;
    flat.replace(QLatin1Char('\t'), QLatin1Char(' '));
    // "\r\n" comes first so that the pair counts as one break: "a\r\nb" becomes "a b" with a
    // single space.
    static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\r\v\f\x1c\x1d\x1e\u0085\u2028\u2029]"));
    return flat.split(breaks).join(QLatin1Char(' '));
}

// The state is looked at before the selection, so an excluded file that also failed is reported as
// not archived and not merely as excluded. A selected file that is pending or has no state falls
// through to planned.
QString outcome_text(const ArchiveReportEntry& entry) {
    if (entry.state == ResourceState::verified) return QStringLiteral("Copied successfully");
    if (entry.state == ResourceState::failed || entry.state == ResourceState::unavailable) {
        return QStringLiteral("Not archived");
    }
    if (entry.state == ResourceState::staging) return QStringLiteral("Archive interrupted");
    if (!entry.resource.is_selected) return QStringLiteral("Excluded from archive");
    return QStringLiteral("Planned for archive");
}

} // namespace

// Builds a heading block, an empty line, the column titles and one tab-separated line per entry,
// and ends with a line break. "Files found" is the number of entries given, so with
// report_entries_for_run it includes excluded and repeated files.
QString render_archive_report(const ArchiveRun& run, const std::vector<ArchiveReportEntry>& entries) {
    QStringList lines{
        QStringLiteral("Quillmere Photos Archive Report"),
        QStringLiteral("Archive destination: ") + base::display_path(run.destination),
        QStringLiteral("Archive cutoff: ") + run.cutoff,
        QStringLiteral("Archive mode: ") + text(run.archive_mode),
        QStringLiteral("Media scope: ") + run.media_policy,
        QStringLiteral("Archive content: ") + run.edit_policy,
        QStringLiteral("Archive status: ") + text(run.status),
        QStringLiteral("Files found: ") + base::group_digits(static_cast<std::int64_t>(entries.size())),
        QString(),
        QStringLiteral("Outcome\tStep\tSource file\tArchive path\tReason"),
    };
    for (const auto& entry : entries) {
        // The five fields must stay in the order of the column titles above. Each passes through
        // report_field, so the only tabs in the line are those added by the join.
        lines << QStringList{report_field(outcome_text(entry)), report_field(entry.issue_stage),
                             report_field(entry.resource.filename), report_field(relative_text(entry.resource.relative_path)),
                             report_field(entry.issue_reason)}
                     .join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace quillmere::photo_archive
