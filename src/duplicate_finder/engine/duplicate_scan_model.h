#pragma once

#include "base/cancel.h"
#include "base/error.h"
#include "base/boxed_optional.h"
#include "base/paths.h"
#include "base/progress.h"
#include "storage/request_budget.h"
#include "storage/storage_location.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::storage {
class ProviderRegistry;
}

namespace quillmere::duplicate_finder {

inline constexpr const char* DEFAULT_HASH_ALGORITHM = "sha256";
inline constexpr std::int64_t DEFAULT_MIN_SIZE = 1;
inline constexpr std::size_t CHUNK_SIZE = 1048576;
inline constexpr std::int64_t PROGRESS_EMIT_INTERVAL = 100;
inline constexpr std::array<const char*, 10> DEFAULT_EXCLUDE_PATTERNS = {
    ".DS_Store", "._*", ".Trash/", ".Trashes/", ".Spotlight-V100/", ".fseventsd/", "TemporaryItems/",
    "Thumbs.db", "desktop.ini", "$RECYCLE.BIN/",
};

inline constexpr const char* SCAN_CANCELED_MESSAGE = "Duplicate scan canceled by user.";

// The engine's failure; the window also raises it for invalid form input.
class DuplicateScanError : public virtual TracedError {
public:
    explicit DuplicateScanError(const std::string& message) : TracedError(message) {}
    explicit DuplicateScanError(const QString& message) : TracedError(message.toStdString()) {}
};

// The cancel check stopped the operation.
class DuplicateScanCancelled : public DuplicateScanError, public OperationCanceled {
public:
    explicit DuplicateScanCancelled(const std::string& message = SCAN_CANCELED_MESSAGE)
        : TracedError(message), DuplicateScanError(message) {}
};

// The worker count a configuration takes when none is given: the logical processors this process may run on, 4
// when unknown.
int default_jobs();

struct DuplicateScanConcurrencyConfig {
    std::optional<int> hash_workers;
    std::optional<int> compare_workers;
    std::optional<storage::VendorRequestBudgetConfig> request_budget;
    bool operator==(const DuplicateScanConcurrencyConfig&) const = default;
};

struct ResolvedDuplicateScanConcurrency {
    int hash_workers = 1;
    int compare_workers = 1;
    std::optional<storage::VendorRequestBudgetConfig> request_budget;
    bool operator==(const ResolvedDuplicateScanConcurrency&) const = default;
};

// Named arguments of a scan configuration after its root.
struct DuplicateScanOptions {
    QString hash_algorithm = QString::fromLatin1(DEFAULT_HASH_ALGORITHM);
    std::int64_t min_size = DEFAULT_MIN_SIZE;
    std::optional<int> max_depth;
    int jobs = default_jobs();
    bool default_excludes = true;
    QStringList exclude_patterns;
    std::vector<std::filesystem::path> exclude_files;
    std::optional<storage::StorageLocation> root_location;
    std::optional<DuplicateScanConcurrencyConfig> concurrency;
};

// One scan request. Construction fills in the local root location (or checks a given local one
// against the root, raising storage_local_path_mismatch); afterwards root_location is always set.
struct DuplicateScanConfig {
    explicit DuplicateScanConfig(std::filesystem::path root, DuplicateScanOptions options = {});

    std::filesystem::path root;
    QString hash_algorithm;
    std::int64_t min_size;
    std::optional<int> max_depth;
    int jobs;
    bool default_excludes;
    QStringList exclude_patterns;
    std::vector<std::filesystem::path> exclude_files;
    std::optional<storage::StorageLocation> root_location;
    std::optional<DuplicateScanConcurrencyConfig> concurrency;

    QStringList effective_exclude_patterns() const;
    ResolvedDuplicateScanConcurrency resolve_concurrency() const;
    // The root location's provider, trimmed and lower-cased ("local" without a location).
    QString provider_key() const;

    bool operator==(const DuplicateScanConfig&) const = default;
};

// A scan reports its phase (gather, hash, confirm, compare, complete) and how far it is on one bar with
// each record; the storage collector's own records during a cloud gather have neither.
using DuplicateProgressCallback = base::ProgressCallback;

// What a cloud file's record carries besides its path and stamp.
struct CloudFileDetails {
    std::optional<QString> display_path;
    std::optional<storage::StorageLocation> location;
    std::optional<QString> item_id;
    std::optional<QString> web_view_link;
    std::optional<QString> content_hash;
    std::optional<QString> revision;  // the provider's revision or version when it was listed

    bool operator==(const CloudFileDetails&) const = default;
};

// A scan's result holds one of these for every file in a group, which on a tree of copies is most of its files:
// the path is kept as its bytes and the cloud details, which a local file has none of, on the heap.
struct DuplicateFileRecord {
    base::PackedPath path;  // a cloud file's: its path below the root
    std::int64_t size = 0;
    double modified_time = 0.0;
    base::BoxedOptional<CloudFileDetails> cloud;
    // Local files: which file the scan saw besides its size and time, so that one put back to its old size and
    // time, or another file that took its name, is told apart; and which entries are hard links of one file.
    // 0: not known (cloud files, runs stored without them).
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t change_time_ns = 0;

    const std::optional<QString>& display_path() const { return cloud ? cloud->display_path : none_; }
    const std::optional<storage::StorageLocation>& location() const { return cloud ? cloud->location : no_location_; }
    const std::optional<QString>& item_id() const { return cloud ? cloud->item_id : none_; }
    const std::optional<QString>& web_view_link() const { return cloud ? cloud->web_view_link : none_; }
    const std::optional<QString>& content_hash() const { return cloud ? cloud->content_hash : none_; }
    const std::optional<QString>& revision() const { return cloud ? cloud->revision : none_; }

    bool is_remote() const;
    std::filesystem::path parent() const { return path.path().parent_path(); }
    // The item id when there is one, else the path with forward slashes.
    QString identity_key() const;

    bool operator==(const DuplicateFileRecord&) const = default;

private:
    static inline const std::optional<QString> none_;
    static inline const std::optional<storage::StorageLocation> no_location_;
};

struct DuplicateGroup {
    std::string digest;
    std::int64_t size = 0;
    std::vector<DuplicateFileRecord> files;

    std::size_t duplicate_count() const { return files.size(); }
    // size x (files - 1), where hard links of one file count as one: removing a link frees nothing.
    std::int64_t reclaimable_bytes() const;

    bool operator==(const DuplicateGroup&) const = default;
};

// Of a local scan, one for every link it skipped: the cloud details are kept on the heap as a record's are.
struct UnprocessedFile {
    base::PackedPath path;
    QString reason;
    base::BoxedOptional<QString> display_path;
    base::BoxedOptional<storage::StorageLocation> location;
    base::BoxedOptional<QString> item_id;
    base::BoxedOptional<QString> web_view_link;

    bool operator==(const UnprocessedFile&) const = default;
};

// An unprocessed item for a cloud record, carrying its display path, location, item id and link.
UnprocessedFile unprocessed_for(const DuplicateFileRecord& record, const QString& reason);

struct DuplicateScanResult {
    std::filesystem::path root;
    QString hash_algorithm;
    std::int64_t scanned_files = 0;
    std::int64_t hashed_files = 0;
    std::vector<DuplicateGroup> duplicate_groups;
    std::vector<UnprocessedFile> unprocessed_files;
    std::vector<UnprocessedFile> skipped_symlinks;

    bool operator==(const DuplicateScanResult&) const = default;
};

struct DeleteResult {
    std::optional<std::filesystem::path> kept_file;
    std::vector<std::filesystem::path> trashed_files;
    std::vector<std::filesystem::path> permanently_deleted_files;
    std::vector<UnprocessedFile> missing_files;
    std::vector<UnprocessedFile> failures;
    bool used_permanent_delete_fallback = false;
    // The keep file is missing or no longer matches its record, so nothing was touched; the reason says which.
    bool selected_keep_missing = false;
    std::optional<QString> selected_keep_missing_reason;
    // Cloud groups: the item ids of the trashed records, in the order of trashed_files, because two
    // Google Drive files may share a path.
    std::vector<QString> trashed_item_ids;

    bool operator==(const DeleteResult&) const = default;
};

// Digest of a file: (path, lower-case hex). The seam lets tests make hashing fail.
using FileHasher = std::function<std::pair<std::filesystem::path, std::string>(
    const std::filesystem::path& path, const QString& algorithm, const ShouldCancel& should_cancel)>;
// Byte comparison of two files; errors propagate.
using FileComparator = std::function<bool(const std::filesystem::path& a, const std::filesystem::path& b)>;

// One local folder as the walk lists it, unsorted. A listing that a read error broke off keeps what it had
// listed and the error; a folder that could not be read at all is `opened` false with the error.
struct FolderEntries {
    std::vector<std::string> files;    // names of everything that is not a folder (links included)
    std::vector<std::string> folders;  // names of subfolders, never links to folders
    bool opened = true;
    int error = 0;  // errno of the read that ended the listing early; 0: listed to its end

    bool operator==(const FolderEntries&) const = default;
};
// Lists the open folder at `relative` ("" for the root) below the scan root.
using FolderLister = std::function<FolderEntries(const std::string& relative, int folder_fd)>;

// What a scan reaches outside its configuration; everything empty means the real thing.
struct DuplicateScanSeams {
    const storage::ProviderRegistry* registry = nullptr;  // none: the process-wide registry
    FileHasher hash_file;                                 // none: hash_file below
    FileComparator compare_files;                         // none: cmp_files below
    FolderLister list_folder;                             // none: list_folder_entries of the local scan
    std::optional<std::filesystem::path> temp_dir;        // parent of the cloud spool folder
};

// The exclude list of a scan; exclude files that cannot be read add an item to `unprocessed`.
QStringList compose_exclude_patterns(const DuplicateScanConfig& config, std::vector<UnprocessedFile>* unprocessed);

// True when any pattern excludes the path relative to the scan root (the storage subsystem's rule).
bool is_excluded_path(const QString& relative_path, const QStringList& patterns);

// Digest in 1 MiB reads; checks the cancel check before each read. Throws std::invalid_argument
// for a digest name other than "sha256", and the system's error for I/O failures.
std::pair<std::filesystem::path, std::string> hash_file(const std::filesystem::path& path,
                                                        const QString& algorithm = QString::fromLatin1(DEFAULT_HASH_ALGORITHM),
                                                        const ShouldCancel& should_cancel = {});

// True when both files hold identical bytes; compared block by block; errors propagate.
bool cmp_files(const std::filesystem::path& a, const std::filesystem::path& b);

namespace detail {
// Fills `size` bytes unless the file ends first, so that a short read never looks like a difference.
std::size_t read_block(int fd, char* data, std::size_t size, const std::filesystem::path& path);
// cmp_files of two open files, named for messages.
bool compare_open_files(int fa, int fb, const std::filesystem::path& a, const std::filesystem::path& b);
// The SHA-256 of an open file in 1 MiB reads, checking the cancel check before each.
std::string hash_open_file(int fd, const std::filesystem::path& path, const ShouldCancel& should_cancel);
} // namespace detail

// The newest file: greatest (modification time, path text).
std::filesystem::path choose_keep_newest(const DuplicateGroup& group);
// The index of that file in the sequence (the first of two equal ones); -1 when empty.
int index_of_newest(const std::vector<DuplicateFileRecord>& files);

bool should_emit_incremental_progress(std::int64_t current, std::optional<std::int64_t> total);

// The message of an exception for reason texts.
QString error_message(const std::exception& error);
// The same for the reason of an item at `path`: the item names its path, so the reason does not again.
QString error_message(const std::exception& error, const std::filesystem::path& path);

} // namespace quillmere::duplicate_finder
