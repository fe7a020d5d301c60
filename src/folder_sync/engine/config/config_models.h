#pragma once

// The record of one folder sync job and its worker-count policy.

#include "storage/request_budget.h"
#include "storage/storage_location.h"

#include <QString>
#include <QStringList>

#include <array>
#include <filesystem>
#include <optional>
#include <vector>

namespace quillmere::folder_sync {

inline constexpr int DEFAULT_BATCH_SIZE = 5;
inline constexpr int DEFAULT_MAX_RETRIES = 3;
inline const std::vector<int> DEFAULT_RETRY_BATCH_SIZES = {3, 2, 1};
inline const QString DEFAULT_SYNC_BACKEND = QStringLiteral("auto");
inline const QStringList SUPPORTED_SYNC_BACKENDS = {QStringLiteral("auto"), QStringLiteral("rsync"),
                                                    QStringLiteral("builtin")};

// Batch sizes as one text, e.g. "3,2,1": the form of the environment setting and of the run store.
QString join_sizes(const std::vector<int>& sizes, const QString& separator = QStringLiteral(","));

// The output folder of callers that name none: the folder sync folder of the per-user data folder.
std::filesystem::path default_output_dir();

// Overrides of the worker counts; every field unset by default.
struct SyncConcurrencyConfig {
    std::optional<int> scan_workers{};
    std::optional<int> compare_workers{};
    std::optional<int> transfer_workers{};
    std::optional<int> delete_workers{};
    std::optional<storage::VendorRequestBudgetConfig> request_budget{};

    bool operator==(const SyncConcurrencyConfig&) const = default;
};

// The worker counts of one job, each at least 1.
struct ResolvedSyncConcurrency {
    int scan_workers = 1;
    int compare_workers = 1;
    int transfer_workers = 1;
    int delete_workers = 1;
    std::optional<storage::VendorRequestBudgetConfig> request_budget{};  // none for two local folders

    bool operator==(const ResolvedSyncConcurrency&) const = default;
};

// The values a SyncConfig is made from.
struct SyncConfigFields {
    std::filesystem::path source;
    std::filesystem::path target;
    std::filesystem::path output_dir;
    int batch_size = DEFAULT_BATCH_SIZE;
    int max_retries = DEFAULT_MAX_RETRIES;
    std::vector<int> retry_batch_sizes = DEFAULT_RETRY_BATCH_SIZES;
    QString rsync_bin = QStringLiteral("rsync");
    QString sync_backend = QStringLiteral("rsync");
    bool dry_run = false;
    bool default_excludes = true;
    QStringList exclude_patterns{};  // the form's lines followed by the exclude files' lines
    bool delete_extra_target_files = false;
    std::optional<storage::StorageLocation> source_location{};
    std::optional<storage::StorageLocation> target_location{};
    std::optional<SyncConcurrencyConfig> concurrency{};

    bool operator==(const SyncConfigFields&) const = default;
};

// One folder sync job; immutable. Construction settles both locations: a missing one becomes the local folder
// location of its side's path, a local one must name that path (StorageError storage_local_path_mismatch
// otherwise), a cloud one stays as given.
class SyncConfig {
public:
    explicit SyncConfig(SyncConfigFields fields);

    const std::filesystem::path& source() const noexcept { return f_.source; }
    const std::filesystem::path& target() const noexcept { return f_.target; }
    const std::filesystem::path& output_dir() const noexcept { return f_.output_dir; }
    int batch_size() const noexcept { return f_.batch_size; }
    int max_retries() const noexcept { return f_.max_retries; }
    const std::vector<int>& retry_batch_sizes() const noexcept { return f_.retry_batch_sizes; }
    const QString& rsync_bin() const noexcept { return f_.rsync_bin; }
    const QString& sync_backend() const noexcept { return f_.sync_backend; }
    bool dry_run() const noexcept { return f_.dry_run; }
    bool default_excludes() const noexcept { return f_.default_excludes; }
    const QStringList& exclude_patterns() const noexcept { return f_.exclude_patterns; }
    bool delete_extra_target_files() const noexcept { return f_.delete_extra_target_files; }
    const storage::StorageLocation& source_location() const { return *f_.source_location; }
    const storage::StorageLocation& target_location() const { return *f_.target_location; }
    const std::optional<SyncConcurrencyConfig>& concurrency() const noexcept { return f_.concurrency; }
    const SyncConfigFields& fields() const noexcept { return f_; }

    std::filesystem::path log_file() const { return f_.output_dir / "folder_sync.log"; }
    std::filesystem::path diff_report() const { return f_.output_dir / "diff_files.txt"; }
    std::filesystem::path failed_list() const { return f_.output_dir / "failed_files.txt"; }
    // The built-in excludes (unless switched off) followed by the custom patterns.
    QStringList effective_exclude_patterns() const;
    // A local side: its path text; a cloud side: provider::account::container::root::path.
    QString source_reference() const;
    QString target_reference() const;
    // A local side: its path text; a cloud side: its display name and " / path" below the root.
    QString source_display_name() const;
    QString target_display_name() const;
    bool uses_remote_locations() const;
    // cpu_count: the processors to plan for; unset means this machine's.
    ResolvedSyncConcurrency resolve_concurrency(std::optional<int> cpu_count = std::nullopt) const;

    bool operator==(const SyncConfig&) const = default;

private:
    SyncConfigFields f_;
};

} // namespace quillmere::folder_sync
