#pragma once

// The one saved photo archive run in the shared state database: its settings and status, every file its
// preview listed, and the items moved to Recently Deleted. Also the user-safe reasons and the report text.

#include "base/sqlite.h"
#include "photo_archive/engine/connection_lease.h"
#include "photo_archive/engine/model.h"

#include <filesystem>
#include <optional>
#include <set>
#include <vector>

namespace quillmere::photo_archive {

struct ArchiveReportEntry {
    PhotoResource resource;
    std::optional<ResourceState> state;
    QString issue_stage;
    QString issue_reason;
    bool operator==(const ArchiveReportEntry&) const = default;
};

struct ReclaimableStorage {
    std::int64_t known_bytes = 0;
    std::int64_t unknown_resource_count = 0;
    bool operator==(const ReclaimableStorage&) const = default;
};

// Internal reasons of the two ways an item is held back from Recently Deleted after its files were found.
inline constexpr const char* kSameTypeListedTwice =
    "Photos lists another file of this type for this item first; only that one can be exported.";
inline constexpr const char* kArchivedCopyChanged = "The archived file is missing or changed since it was verified.";

QString safe_issue_reason(const std::optional<QString>& reason);

// The run store's role text: type, then "edit", "motion", "raw" where they apply.
QString store_resource_role(const PhotoResource& resource);

class PhotoArchiveRunStore {
public:
    explicit PhotoArchiveRunStore(std::filesystem::path database_path);

    const std::filesystem::path& database_path() const { return path_; }

    // While held, the store answers every call on one connection whose writes reach the disk together at
    // the durable points: each change of a run's state, each reclaim record, and the end of the hold.
    // Single-threaded like the operation that holds it.
    class Hold {
    public:
        explicit Hold(PhotoArchiveRunStore& store);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        PhotoArchiveRunStore& store_;
    };
    Hold held() { return Hold(*this); }

    std::int64_t start_run(const QDate& cutoff, const std::filesystem::path& destination, RawPolicy raw_policy,
                           EditPolicy edit_policy = EditPolicy::include_current_edits,
                           LivePhotoPolicy live_photo_policy = LivePhotoPolicy::both,
                           MediaPolicy media_policy = MediaPolicy::photos_and_videos,
                           ArchiveMode archive_mode = ArchiveMode::copy_only);
    std::optional<ArchiveRun> current_run();
    QString run_token(std::int64_t run_id);
    ArchiveRunState run_status(std::int64_t run_id);
    void mark_run(std::int64_t run_id, ArchiveRunState status);
    void mark_reclaim_pending(std::int64_t run_id);
    void authorize_reclaim(std::int64_t run_id);
    void assert_reclaim_authorized(std::int64_t run_id);
    void assert_archive_ready(std::int64_t run_id);
    void validate_resume(std::int64_t run_id, const QDate& cutoff, const std::filesystem::path& destination,
                         RawPolicy raw_policy, EditPolicy edit_policy, LivePhotoPolicy live_photo_policy,
                         MediaPolicy media_policy, ArchiveMode archive_mode);

    void record_candidate(std::int64_t run_id, const PhotoResource& resource);
    void set_resource_state(std::int64_t run_id, const PhotoResource& resource, ResourceState state,
                            const QString& stage = {}, const std::optional<QString>& reason = std::nullopt);
    void set_verified_byte_count(std::int64_t run_id, const PhotoResource& resource, std::int64_t byte_count);
    std::vector<PhotoResource> candidates_for_run(std::int64_t run_id);
    std::vector<PhotoResource> preview_candidates_for_run(std::int64_t run_id);
    std::vector<ArchiveReportEntry> report_entries_for_run(std::int64_t run_id);
    std::set<StorageKey> verified_resource_keys(std::int64_t run_id);
    std::int64_t verified_resource_count(std::int64_t run_id);
    std::int64_t failed_resource_count(std::int64_t run_id);

    // A file listed after another of its type on the same item (`position` 2 for the second): it is never
    // archived, counts as failed, is reported, and keeps its item out of Recently Deleted.
    void record_unexportable(std::int64_t run_id, const PhotoResource& resource, std::int64_t position);

    std::vector<QString> reclaimable_asset_ids(std::int64_t run_id);
    // Items Photos confirmed as moved to Recently Deleted.
    std::set<QString> reclaimed_asset_ids(std::int64_t run_id);
    // Items of batches handed to Photos whose answer never arrived: they may already be in Recently Deleted.
    std::set<QString> unconfirmed_reclaim_asset_ids(std::int64_t run_id);
    // Both of the above: items whose archived files are no longer the only thing that is safe to delete.
    std::set<QString> asset_ids_sent_to_photos(std::int64_t run_id);
    // Written before a batch goes to Photos, so that a lost answer cannot hide that it went.
    void record_reclaim_sent(std::int64_t run_id, const std::vector<QString>& asset_ids);
    void record_reclaim(std::int64_t run_id, const std::vector<QString>& asset_ids);
    ReclaimableStorage reclaimable_storage(std::int64_t run_id);

private:
    // Makes the writes of the held connection durable from here to the end of the scope.
    class DurableWrites {
    public:
        DurableWrites(PhotoArchiveRunStore& store, base::Database& db);
        ~DurableWrites();
        DurableWrites(const DurableWrites&) = delete;
        DurableWrites& operator=(const DurableWrites&) = delete;

    private:
        base::Database* relaxed_ = nullptr;
    };

    ConnectionLease open();
    std::vector<ArchiveReportEntry> rows(std::int64_t run_id, bool selected_only);
    std::vector<QString> qualifying_assets(std::int64_t run_id, bool exclude_reclaimed);
    std::vector<ArchiveReportEntry> unexportable_entries(std::int64_t run_id);
    std::set<QString> reclaim_ids(std::int64_t run_id, std::optional<const char*> state);
    void write_reclaim(std::int64_t run_id, const std::vector<QString>& asset_ids, const char* state);

    std::filesystem::path path_;
    std::optional<base::Database> held_;
    bool wal_ = false;  // the held connection relaxes its commits
    int hold_depth_ = 0;
};

bool discard_run(const std::filesystem::path& database_path, std::int64_t run_id);
void clear_previous_runs(base::Database& connection);

QString render_archive_report(const ArchiveRun& run, const std::vector<ArchiveReportEntry>& entries);

} // namespace quillmere::photo_archive
