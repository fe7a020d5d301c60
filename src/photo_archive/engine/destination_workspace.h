#pragma once

// A run's private state inside its destination: the lock, the destination index (the only authority for
// deleting archived media), staging, cleanup and Start over.

#include "base/safe_file.h"
#include "photo_archive/engine/connection_lease.h"
#include "photo_archive/engine/model.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>

namespace quillmere::photo_archive {

class PhotoArchiveRunStore;

struct DestinationRunIdentity {
    QString run_token;
    QString policy_fingerprint;
    bool operator==(const DestinationRunIdentity&) const = default;
};

struct ResumeReadiness {
    bool can_resume = false;
    bool destination_is_empty = false;
    bool destination_is_available = true;
    // False while the destination can only be read and its index cannot be checked: the run is kept.
    bool destination_is_writable = true;
    bool operator==(const ResumeReadiness&) const = default;
};

// What Start over did: whether it removed the run, and the archived files it kept because their items were
// handed to Photos for Recently Deleted (those copies may be the only ones left outside it).
struct StartOverOutcome {
    bool removed = false;
    std::vector<std::filesystem::path> kept_files;
    bool operator==(const StartOverOutcome&) const = default;
};

QString policy_fingerprint(const QString& cutoff, const QString& raw_policy, const QString& edit_policy,
                           const QString& live_photo_policy, const QString& media_policy);
QString asset_token(const QString& asset_id);
QString index_resource_role(const PhotoResource& resource);

using IndexKey = std::pair<QString, QString>;  // (asset token, role)

struct IndexRow {
    IndexKey key;
    std::filesystem::path relative_path;
    QString source_sha256;
    std::int64_t byte_count = 0;
    QString state;
};

// Index rows per commit while a batch is open.
inline constexpr std::size_t kIndexBatchRows = 100;

class DestinationWorkspace {
public:
    DestinationWorkspace(const std::filesystem::path& destination, DestinationRunIdentity identity);
    ~DestinationWorkspace();
    DestinationWorkspace(const DestinationWorkspace&) = delete;
    DestinationWorkspace& operator=(const DestinationWorkspace&) = delete;

    const std::filesystem::path& destination() const { return destination_; }
    const DestinationRunIdentity& identity() const { return identity_; }
    // Throws ArchiveDestinationUnavailable unless the destination's path still reaches the folder that was
    // there when this workspace was made; every step that writes into the destination asks first.
    void ensure_reachable() const;
    std::filesystem::path state_directory() const;
    std::filesystem::path index_path() const;
    std::filesystem::path lock_path() const;
    std::filesystem::path staging_root() const;

    class Lock {
    public:
        explicit Lock(DestinationWorkspace& workspace);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        DestinationWorkspace& workspace_;
    };
    Lock locked() { return Lock(*this); }
    bool holds_lock() const { return depth_ > 0; }

    // While a batch is open (under the lock), index rows reach the disk in one commit per `rows` rows and
    // when it closes, also on the way out of an error: each row still follows the file it records.
    class Batch {
    public:
        Batch(DestinationWorkspace& workspace, std::size_t rows);
        ~Batch();
        void commit();    // what was written so far, now
        void rollback();  // what was written since the last commit, never
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        DestinationWorkspace& workspace_;
    };
    Batch batched(std::size_t rows) { return Batch(*this, rows); }

    void initialize_new();
    void validate_resume();
    void record_planned(const PhotoResource& resource);
    void record_verified(const PhotoResource& resource, std::int64_t byte_count);
    IndexKey resource_key(const PhotoResource& resource);
    std::optional<IndexRow> index_row(const IndexKey& key);
    std::map<IndexKey, std::int64_t> verified_byte_counts();
    std::set<IndexKey> verified_resource_keys();
    // Removes the temporaries that a copy killed part-way left beside this index's final paths.
    void remove_interrupted_copies();
    // On a resumed archive: a killed copy's temporary beside a final path that is not yet archived goes back
    // to the file's staging place, to be proven and taken instead of exported again; the others go.
    void adopt_interrupted_copies();
    void cleanup(std::optional<std::int64_t> legacy_run_id);
    // Finishes the clean-up of a completed run that was stopped part-way (even once its index is gone).
    void finish_cleanup();
    // Start over; items whose asset token is protected keep their archived files. A cancellation is seen only
    // while the files are checked, before anything is deleted, and throws ArchiveCancelled.
    StartOverOutcome cancel(std::optional<std::int64_t> legacy_run_id, const std::set<QString>& protected_tokens = {},
                            const ShouldCancel& should_cancel = {});

private:
    void acquire();
    void release();
    ConnectionLease index();
    void commit_batch();
    void rollback_batch();
    void end_batch() noexcept;
    void record(const PhotoResource& resource, const char* state, std::int64_t byte_count);
    void write_record(const PhotoResource& resource, const char* state, std::int64_t byte_count);
    void remove_state(std::optional<std::int64_t> legacy_run_id);
    void remove_state_folder();
    // Staging, state other than the held lock, and empty year and month folders: all that an earlier run left
    // before it archived anything.
    void remove_leftovers();

    std::filesystem::path destination_;
    DestinationRunIdentity identity_;
    base::UniqueFd held_destination_;  // keeps the folder's identity from being reused while the run lasts
    dev_t held_device_ = 0;
    ino_t held_inode_ = 0;
    base::UniqueFd lock_fd_;
    int depth_ = 0;
    std::optional<base::Database> held_index_;
    std::size_t batch_rows_ = 0;     // 0: every row commits on its own
    std::size_t rows_written_ = 0;   // in the open batch transaction
    bool batch_open_ = false;
};

bool owns_workspace(DestinationWorkspace& workspace);
// Whether the folder holds nothing but what a run of ours leaves before it archives anything (its staging,
// its state, the year and month folders it made and left empty) and .DS_Store: it counts as empty.
bool holds_only_run_leftovers(const std::filesystem::path& folder);
ResumeReadiness assess_resume_destination(const ArchiveRun& run);
DestinationRunIdentity identity_for_run(const ArchiveRun& run);
std::unique_ptr<DestinationWorkspace> workspace_for_run(PhotoArchiveRunStore& store, const ArchiveRequest& request,
                                                        std::int64_t run_id);
void cleanup_run_workspace(const ArchiveRun& run);
// Whether the folder still holds a run's hidden state or staging (two lstat calls).
bool holds_run_state(const std::filesystem::path& destination);
// A completed run whose clean-up was stopped part-way: finishes it. Throws what the file system throws.
void finish_run_cleanup(const ArchiveRun& run);
// Throws ArchiveCancelled when cancelled while the archived files are checked; nothing was removed then.
StartOverOutcome cancel_run_workspace(const ArchiveRun& run, const std::filesystem::path& database_path,
                                      const ShouldCancel& should_cancel = {});

} // namespace quillmere::photo_archive
