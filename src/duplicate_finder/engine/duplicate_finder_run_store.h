#pragma once

#include "base/time_format.h"
#include "duplicate_finder/engine/duplicate_group_deletion.h"
#include "duplicate_finder/engine/duplicate_scan_model.h"
#include "duplicate_finder/engine/duplicate_states.h"
#include "storage/storage_location.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::base {
class Database;
class Statement;
}

namespace quillmere::duplicate_finder {

inline constexpr const char* CLEANUP_CANCELED_MESSAGE =
    "Duplicate cleanup canceled after a possible system sleep or resume.";

// A run as a window or a worker names it across a person's decision: its row id and a token no other run has, so
// that a run another scan put in its place (in a database made afresh, where ids start over) is never taken for
// it. An empty token names the run by its id alone.
struct DuplicateRunRef {
    std::int64_t id = 0;
    QString token;
    bool operator==(const DuplicateRunRef&) const = default;
};

// The run a window or worker names is no longer the one stored under its id.
class DuplicateRunReplaced : public DuplicateScanError {
public:
    DuplicateRunReplaced();
};

struct DuplicateCleanupSummary {
    std::int64_t group_count = 0;
    std::int64_t completed_group_count = 0;
    std::int64_t completed_with_failures_count = 0;
    std::int64_t deleted_file_count = 0;
    std::int64_t permanently_deleted_file_count = 0; // of deleted_file_count: the trash refused them
    std::int64_t missing_file_count = 0;
    std::int64_t delete_failure_count = 0;
    std::int64_t recommendation_drift_count = 0;
    std::int64_t no_delete_needed_count = 0;
    std::filesystem::path log_file;
    bool operator==(const DuplicateCleanupSummary&) const = default;
};

struct DuplicateSingleDeleteSummary {
    bool group_removed = false;
    std::optional<std::filesystem::path> deleted_path;
    bool deleted_permanently = false; // the trash refused the file, so it was removed for good
    std::optional<std::filesystem::path> missing_path;
    std::optional<QString> failure_reason;
    bool selected_keep_promoted_to_scan_recommended = false;
    std::optional<std::filesystem::path> current_keep_path;
    std::optional<std::int64_t> current_keep_file_id;
    std::filesystem::path log_file;
    bool operator==(const DuplicateSingleDeleteSummary&) const = default;
};

// One file of a stored group: its group row joined to its file row, as GroupFileColumns reads it.
struct StoredGroupFile {
    std::int64_t file_id = 0;
    std::string stored_path;  // the bytes the store holds, relative to the run's root; empty for none
    QString provider = QStringLiteral("local");
    std::optional<QString> item_id;
    std::optional<QString> revision;
    std::int64_t size = 0;
    double modified_time = 0.0;
    bool scan_keep = false;     // the scan's own pick
    bool current_keep = false;  // the keep as the person left it
    // What the window shows of the file and of its cleanup; a cleanup reads none of it.
    std::optional<QString> web_view_link;
    std::optional<QString> display_path;
    std::optional<FileCleanupAction> last_action;
    std::optional<QString> action_note;
    // Which local file the scan saw, as a cleanup checks it; 0: not stored.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t change_time_ns = 0;
    std::filesystem::path path;  // stored_path read back against the root, by the reader that knows the root

    bool is_local() const;
};

// Which columns a statement over a group's files selects besides file_id, path, provider, item_id, size_bytes,
// modified_time, is_scan_keep and is_keep.
enum class GroupFileRead {
    cleanup,  // also revision, device, inode and change_time_ns: what a cleanup checks a file against
    window,   // also web_view_link, display_path, last_action and action_note: what the window shows
};

// The columns of a group's file in a statement over duplicate_finder_group_file joined to duplicate_finder_file,
// by the names the store's statements give them, looked up once for all the statement's rows. The columns of the
// other read stay at their defaults; a null or empty text reads as none.
class GroupFileColumns {
public:
    GroupFileColumns(const base::Statement& stmt, GroupFileRead read);
    // The file of the statement's current row; its `path` is left to the caller, which knows the root.
    StoredGroupFile read(const base::Statement& stmt) const;

private:
    struct Cleanup {
        int revision, device, inode, change_time_ns;
    };
    struct Window {
        int web_view_link, display_path, last_action, action_note;
    };
    int file_id_, path_, provider_, item_id_, size_bytes_, modified_time_, is_scan_keep_, is_keep_;
    std::optional<Cleanup> cleanup_;
    std::optional<Window> window_;
};

// A stored group with its run's root, read in one snapshot: what a cleanup decides from.
struct StoredGroup {
    std::int64_t id = 0;
    QString root_path;
    QString root_provider;
    bool names_as_bytes = true;  // false: a run of an earlier version, which stored U+FFFD for undecodable bytes
    GroupCleanupState cleanup_state = GroupCleanupState::not_started;
    std::optional<QString> keep_path;  // the file the group row names as its keep
    std::optional<QString> keep_item_id;
    std::vector<StoredGroupFile> files;

    bool is_local() const;
    // Local runs: the folder that every file must still lie in.
    std::optional<std::filesystem::path> scanned_root() const;
    DuplicateFileRecord record_of(const StoredGroupFile& file) const;
    std::vector<DuplicateFileRecord> records() const;
    const StoredGroupFile* current_keep() const;
    // A name stored by an earlier version without its bytes may read back as another file.
    bool holds_unreadable_name() const;
    // What the files of the group can still free: hard links of one file count once.
    std::int64_t reclaimable_bytes() const;
};

// The file a group keeps: the person's keep, else the scan's pick, else the newest (index_of_newest).
const StoredGroupFile* keep_of(const StoredGroup& group);
// The newest of the group's files by the scan's rule; none for a group without files.
std::optional<std::filesystem::path> newest_path(const StoredGroup& group);

// In which order a group's files are read.
enum class GroupFileOrder {
    keep_first,  // the keep, then newest first
    newest_first,
};

// The cloud folder of a stored run, when the run is a cloud one; `location` is none when the run was
// stored without it.
struct StoredRoot {
    bool cloud = false;
    std::optional<storage::StorageLocation> location;
};

// What a cleanup records for one file of a group; a none leaves the column empty.
struct StoredFileOutcome {
    std::int64_t file_id = 0;
    std::optional<FileCleanupAction> action;
    std::optional<DeleteMethod> method;
    std::optional<QString> error;
    std::optional<QString> note;
};

// A group after one of its files was removed from it.
struct RemainingGroup {
    bool removed = false;  // one file or none was left, so the group is gone
    std::optional<std::filesystem::path> keep_path;
    std::optional<std::int64_t> keep_file_id;
};

// The group rows of one stored run, as a cleanup reads and records them, through one connection held while this
// lives: a connection closed after every group would checkpoint the shared database's log each time, which made a
// cleanup of thousands of groups many times slower. Each call is its own transaction and throws
// DuplicateRunReplaced once the run stored under the reference's id is another: nothing of another run is read or
// written. One thread at a time.
class StoredGroups {
public:
    StoredGroups(StoredGroups&&) noexcept;
    StoredGroups& operator=(StoredGroups&&) noexcept;
    ~StoredGroups();

    // The run's groups, largest first.
    std::vector<std::int64_t> group_ids() const;
    StoredRoot stored_root() const;
    // None when the group is not the run's (any more).
    std::optional<StoredGroup> read_group(std::int64_t group_id, GroupFileOrder order) const;
    void record_group_cleanup(std::int64_t group_id, const std::vector<StoredFileOutcome>& files,
                              GroupCleanupState cleanup_state) const;
    // Takes a deleted file out of its group, reading the group as it is now (another writer may have changed it
    // while the file was deleted): a group of one file left is removed, else it keeps keep_of(). None when the
    // run was replaced meanwhile: nothing is written then.
    std::optional<RemainingGroup> record_file_removed(std::int64_t group_id, std::int64_t file_id) const;

private:
    friend class DuplicateFinderRunStore;
    StoredGroups(base::Database db, DuplicateRunRef run);

    std::unique_ptr<base::Database> db_;
    DuplicateRunRef run_;
};

// What the store and a DuplicateCleanup made from it reach outside the database; every member empty means the
// real thing.
struct RunStoreOptions {
    base::UtcClock clock;                               // none: the system clock
    const storage::ProviderRegistry* registry = nullptr;  // none: the process-wide registry
    trash::TrashService* trash = nullptr;                // none: the system trash
};

// The latest duplicate scan in app_state.sqlite: it reads and records, and deletes no file (DuplicateCleanup in
// duplicate_cleanup.h does, from the StoredGroup snapshots it reads here). Holds nothing but the path: every
// operation opens its own connection, so one store may be used from any thread.
class DuplicateFinderRunStore {
public:
    explicit DuplicateFinderRunStore(std::filesystem::path db_path, RunStoreOptions options = {});

    const std::filesystem::path& db_path() const { return db_path_; }

    void ensure_schema() const;
    // Forgets every earlier run, then inserts a "running" run with a fresh token.
    DuplicateRunRef begin_run(const DuplicateScanConfig& config) const;
    // begin_run's id.
    std::int64_t start_run(const DuplicateScanConfig& config) const;
    // Whether the run stored under the reference's id is that very run.
    bool holds_run(const DuplicateRunRef& run) const;
    void mark_run_canceled(std::int64_t run_id) const;
    void mark_run_failed(std::int64_t run_id) const;
    void complete_run(std::int64_t run_id, const DuplicateScanResult& result) const;

    // The group rows of the run, through one connection held for as long as the result lives.
    StoredGroups groups_of(const DuplicateRunRef& run) const;

    // Time text of the store: UTC to the second with "+00:00".
    QString now_text() const;
    const RunStoreOptions& options() const { return options_; }
    // The columns of later versions, added to tables that exist; nothing is created.
    void add_later_columns() const;

private:
    base::Database open() const;
    void set_status(std::int64_t run_id, DuplicateRunStatus status) const;

    std::filesystem::path db_path_;
    RunStoreOptions options_;
};

// Whether the run row under the reference's id carries its token (any run, for an empty token), read through
// the caller's connection.
bool stored_run_is(base::Database& db, const DuplicateRunRef& run);

// A text column of the store's rows: none when it is null or empty.
std::optional<QString> optional_text(const base::Statement& stmt, int column);

// Reason code of an unprocessed item's reason text.
QString classify_reason(const QString& reason);

// A stored path read back against the run's root: absolute ones as they are, relative ones joined to it.
std::filesystem::path read_back_path(const QString& stored_path, const QString& root_path);
// The same for the bytes of both, as the store holds them.
std::filesystem::path read_back_path(std::string stored_path, std::string_view root_path);
std::string read_back_bytes(std::string stored_path, std::string_view root_path);

// Text of a path in a log line: native separators, control characters escaped.
QString log_path_text(const std::filesystem::path& path);

// Appends text to a file in one write, creating it (and its folder) when missing.
void append_log_text(const std::filesystem::path& log_file, const QString& text);

} // namespace quillmere::duplicate_finder
