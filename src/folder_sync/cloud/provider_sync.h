#pragma once

// The sync of a folder pair with at least one cloud side: the preview repeated and checked against the
// authorized one, then file by file uploads, downloads or both, and in mirror mode the target-only files
// trashed or deleted. It stops at the first failure and keeps no list of failed files.

#include "folder_sync/cloud/provider_preview.h"
#include "folder_sync/engine/output/run_log.h"
#include "folder_sync/engine/run/sync_flow.h"
#include "folder_sync/engine/scan/own_temporaries.h"

#include "storage/provider_registry.h"
#include "storage/request_budget.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace quillmere::folder_sync::cloud {

// One remote folder being looked up or created by one thread while others wait for it.
struct RemoteParentResolution {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    QString folder_id;
    std::exception_ptr error;
};

// The state of one cloud sync run, shared by its threads: the log, the run's own request budget, both
// locations with their adapters, one read and one write client per thread, and the remote folder cache.
class ProviderSyncRuntime {
public:
    ProviderSyncRuntime(Logger& logger, std::shared_ptr<storage::VendorRequestBudget> request_budget,
                        storage::StorageLocation source_location, storage::StorageLocation target_location,
                        const storage::ProviderRegistry& registry = storage::default_provider_registry());
    ProviderSyncRuntime(const ProviderSyncRuntime&) = delete;
    ProviderSyncRuntime& operator=(const ProviderSyncRuntime&) = delete;
    ~ProviderSyncRuntime();

    Logger& logger() const noexcept { return logger_; }
    // The temporaries of downloads into a local target (none: a token recorded nowhere).
    const std::shared_ptr<OwnTemporaries>& temporaries() const noexcept { return temporaries_; }
    void set_temporaries(std::shared_ptr<OwnTemporaries> temporaries) { temporaries_ = std::move(temporaries); }
    // A local target as the run holds it (none: reached through its path).
    const std::shared_ptr<const TargetRoot>& target_root() const noexcept { return target_root_; }
    void set_target_root(std::shared_ptr<const TargetRoot> root) { target_root_ = std::move(root); }
    const storage::StorageLocation& source_location() const noexcept { return source_; }
    const storage::StorageLocation& target_location() const noexcept { return target_; }

    // The calling thread's client of the source (read-only) or of the target (write access), made on first use.
    storage::RemoteProviderClient& read_client();
    storage::RemoteProviderClient& write_client();

    // The remote id of the folder `relative_parent` below the target root, each missing folder created once
    // per run however many threads ask at once. A failed creation fails every later ask for that folder.
    QString ensure_remote_parent_folder(const storage::StorageLocation& target_location,
                                        const std::string& relative_parent, const ShouldCancel& should_cancel = {});

private:
    struct ThreadClients {
        std::unique_ptr<storage::RemoteProviderClient> read;
        std::unique_ptr<storage::RemoteProviderClient> write;
    };
    ThreadClients& thread_clients();
    // The calling thread's client of the target (write access) or of the source.
    storage::RemoteProviderClient& side_client(bool write_access);

    Logger& logger_;
    std::shared_ptr<OwnTemporaries> temporaries_;
    std::shared_ptr<const TargetRoot> target_root_;
    const storage::ProviderRegistry& registry_;
    std::shared_ptr<storage::VendorRequestBudget> budget_;
    storage::StorageLocation source_;
    storage::StorageLocation target_;
    std::shared_ptr<const storage::ProviderAdapter> source_adapter_;
    std::shared_ptr<const storage::ProviderAdapter> target_adapter_;

    std::mutex clients_mutex_;
    std::map<std::thread::id, ThreadClients> clients_;

    std::mutex folders_mutex_;
    std::map<QString, std::variant<QString, std::shared_ptr<RemoteParentResolution>>> folders_;
};

// Turns a local file-system error into a SyncError with failure details for the given action and stage.
[[noreturn]] void raise_local_sync_error(const std::system_error& error, const QString& action, const QString& stage);

// Transfers one file; target_record is the target's record of the path, if it has one.
void sync_one_path(const SyncConfig& config, const std::string& relative_path, const EntryRecord& source_record,
                   const EntryRecord* target_record, const ShouldCancel& should_cancel, ProviderSyncRuntime& runtime);

// Transfers the files in order, serially or on `transfer_workers` threads, stopping at the first failure.
void sync_paths_parallel(const SyncConfig& config, const std::vector<std::string>& sync_paths,
                         const EntryRecords& source_entries, const EntryRecords& target_entries,
                         const ShouldCancel& should_cancel, const ProgressCallback& progress, int transfer_workers,
                         ProviderSyncRuntime& runtime);

// Removes one target-only file: trashed at a cloud target, deleted (with the folders it leaves empty) locally.
void delete_target_only_path(const SyncConfig& config, const std::string& relative_path,
                             const EntryRecord* target_record, const ShouldCancel& should_cancel,
                             ProviderSyncRuntime& runtime);

void delete_target_only_paths_parallel(const SyncConfig& config, const std::vector<std::string>& target_only_paths,
                                       const EntryRecords& target_entries, const ShouldCancel& should_cancel,
                                       const ProgressCallback& progress, int delete_workers,
                                       ProviderSyncRuntime& runtime);

struct ProviderSyncOptions {
    TextSink stream = standard_output_sink();  // every log line and the difference report
    std::filesystem::path db_path{};          // the state database holding the authorized preview
    FolderSyncRunRef authorized_preview{};
    ShouldCancel should_cancel{};
    ProgressCallback progress{};
    ActivityCallback activity{};
    RunLogFile log_file = RunLogFile::config_default();
    bool reset_log_file = true;
    ProviderAccess providers{};
};

// One authorized sync; returns 0 or throws (SyncError, SyncCancelled, StorageError, a file-system error).
int run_provider_sync(const SyncConfig& config, const ProviderSyncOptions& options);

} // namespace quillmere::folder_sync::cloud
