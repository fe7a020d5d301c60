#pragma once

// The preview of a folder sync with at least one cloud side: both sides listed (a local folder walked, a cloud
// folder collected through its provider), compared by size and whole-second time, and a cloud target's
// free-space verdict; and the check that a sync's fresh preview still matches the one the user authorized.

#include "folder_sync/engine/config/config_models.h"
#include "errors/sync_errors.h"
#include "folder_sync/engine/preview/preview_result.h"
#include "folder_sync/engine/run/run_store.h"
#include "folder_sync/engine/scan/path_order.h"
#include "folder_sync/engine/scan/walk.h"
#include "folder_sync/engine/output/sync_events.h"

#include "storage/provider_registry.h"
#include "storage/remote_client.h"
#include "errors/storage_error.h"
#include "storage/request_budget.h"
#include "storage/storage_location.h"

#include "base/cancel.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::folder_sync::cloud {

// Where the cloud half reaches its providers and local folders; every empty member means the real thing.
struct ProviderAccess {
    const storage::ProviderRegistry* registry = nullptr;  // none: the process-wide registry
    // What the listings of cloud sides claim; none: each provider's process-wide budget.
    std::shared_ptr<storage::VendorRequestBudget> listing_budget{};
    OpenFolder open_local_folder{};  // how the preview's walk of a local side opens its folders

    const storage::ProviderRegistry& providers() const {
        return registry ? *registry : storage::default_provider_registry();
    }
};

// One file of one side.
struct EntryRecord {
    std::string relative_path;  // POSIX, below the side's root
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> modified_epoch;
    // The side's root location, shared by all its records; location() gives the file's own.
    std::shared_ptr<const storage::StorageLocation> side_location;
    QString item_id;  // cloud: the provider's id; local: the absolute path text
    // The provider's listing entry; none for a local file. Shared, since a tree of a million local files would
    // otherwise carry as many empty entries.
    std::shared_ptr<const storage::RemoteEntry> entry;
    std::optional<QString> web_view_link;

    // The side's location at this relative path and item id. Made on demand: a stored location per file
    // would more than double the memory of a large listing.
    storage::StorageLocation location() const;

    bool operator==(const EntryRecord& other) const;
};

// Records by relative POSIX path, iterated in path order. Paths compare case-sensitively, as this platform's do.
using EntryRecords = std::map<std::string, EntryRecord, PathOrderLess>;

struct CollectionResult {
    EntryRecords records;
    QStringList skipped;  // the provider's left-out items, sorted; empty for a local folder and for Dropbox
    QStringList notes;    // the provider's lines for the activity log (RemoteTreeResult::notes)

    bool operator==(const CollectionResult&) const = default;
};

// SyncCancelled "Sync canceled by user." when a check is given and answers true.
inline void raise_if_cancelled(const ShouldCancel& should_cancel) {
    base::raise_if_cancelled<SyncCancelled>(should_cancel);
}

// A storage_operation_canceled error becomes SyncCancelled (the error kept as its cause); any other storage
// error returns, for the caller to pass on.
void raise_if_storage_cancelled(const storage::StorageError& error);

// A provider key in display form: underscores as blanks, each word capitalised ("Google Drive").
QString provider_display_name(const QString& provider_key);

// SyncError validation_overlapping_roots when two cloud folders are the same or one lies inside the other
// (same provider, account and container, one path a whole-component prefix of the other).
void refuse_nested_remote_locations(const SyncConfig& config);

// One side's files: a local location walked (with `local_walk`), a cloud one collected with `scan_workers`
// listing threads.
CollectionResult collect_entries(const std::optional<storage::StorageLocation>& location,
                                 const QStringList& exclude_patterns, const ShouldCancel& should_cancel = {},
                                 const ProgressCallback& progress = {}, const QString& label = {},
                                 int scan_workers = 1, const ProviderAccess& access = {},
                                 const WalkOptions& local_walk = {});

// The comparison of two record maps, without a capacity verdict. At a target whose paths ignore case
// (Dropbox; the target location, else the target records' side, tells) a source file pairs with the target
// file of the same path in another case, and two source files that differ only in case are refused with
// "{provider}_duplicate_name_ambiguity".
PreviewResult preview_from_records(const EntryRecords& source_records, const EntryRecords& target_records,
                                   const std::optional<storage::StorageLocation>& target_location = std::nullopt);

// The cloud target's verdict on the bytes the preview would copy, or none.
std::optional<storage::PreviewCapacityCheck> provider_capacity_check(const SyncConfig& config,
                                                                     const EntryRecords& source_records,
                                                                     const PreviewResult& preview,
                                                                     const ShouldCancel& should_cancel = {},
                                                                     const ProviderAccess& access = {});

// SyncError provider_preview_stale when the fresh preview's source-only, changed or target-only paths differ
// from those stored for the authorized preview run; sync_preview_replaced when that run is no longer stored.
void assert_preview_matches_authorized(const PreviewResult& preview, const std::filesystem::path& db_path,
                                       const FolderSyncRunRef& authorized);

// The preview of a configuration with at least one cloud side, on the calling thread. A local source folder
// that cannot be listed fails a mirror's preview (SyncError source_folder_unreadable) and is otherwise passed
// over with a warning through `activity`.
PreviewResult run_provider_preview(const SyncConfig& config, const ShouldCancel& should_cancel = {},
                                   const ProgressCallback& progress = {}, const ActivityCallback& activity = {},
                                   const ProviderAccess& access = {});

} // namespace quillmere::folder_sync::cloud
