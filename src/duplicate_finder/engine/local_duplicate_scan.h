#pragma once

#include "duplicate_finder/engine/duplicate_scan.h"  // scan_duplicates, which most callers of the local scan want
#include "duplicate_finder/engine/duplicate_scan_model.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::duplicate_finder {

// Paths by size, each size in the order first met.
using SizeGroups = std::vector<std::pair<std::int64_t, std::vector<std::filesystem::path>>>;
using HashResults = std::map<std::filesystem::path, std::string>;
// Candidate sets before confirmation, ordered by size, then digest text.
using HashGroups = std::map<std::pair<std::int64_t, std::string>, std::vector<std::filesystem::path>>;

// What the walk saw of a file, its own status (links not followed), taken before any of its bytes are read: a
// file that changes after it leaves its change time behind.
struct FileStamp {
    std::int64_t size = 0;
    double modified_time = 0.0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t change_time_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

struct GatheredFiles {
    SizeGroups size_groups;
    std::vector<std::vector<FileStamp>> stamps;  // beside size_groups: stamps[i][k] is size_groups[i].second[k]'s
    std::vector<UnprocessedFile> unprocessed;
    std::vector<UnprocessedFile> skipped_symlinks;
    std::int64_t scanned_count = 0;
};

// The scan of a local root; reached through scan_duplicates.
DuplicateScanResult scan_local_duplicates(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress,
                                          const ShouldCancel& should_cancel, const DuplicateScanSeams& seams = {});

// The sorted walk; never follows links, and reaches every folder from the one above it, so depth is no limit.
// A folder that cannot be read is an unprocessed item ("list failed: ..."); one whose listing broke off is
// walked as far as it was listed and recorded so too. An entry reached by a second path (a folder mounted
// twice below the root: the same folder, by device and inode, and the same name) is taken once.
GatheredFiles gather_files(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress = {},
                           const ShouldCancel& should_cancel = {}, const FolderLister& list_folder = {});

// The file system's listing of one open folder, unsorted.
FolderEntries list_folder_entries(int folder_fd);

// Every path of a size shared by two or more files, sizes in first-met order, paths in path order.
std::vector<std::filesystem::path> build_hash_tasks(const SizeGroups& size_groups);

// Digests on a pool of `jobs` threads; failures go into `unprocessed`.
HashResults collect_hash_results(const std::vector<std::filesystem::path>& hash_tasks, const QString& algorithm,
                                 int jobs, std::vector<UnprocessedFile>& unprocessed,
                                 const DuplicateProgressCallback& progress = {}, const ShouldCancel& should_cancel = {},
                                 const FileHasher& hasher = {});

HashGroups build_hash_groups(const SizeGroups& size_groups, const HashResults& hash_results);

// The record of a confirmed file.
using RecordMaker = std::function<DuplicateFileRecord(const std::filesystem::path& path)>;

// Byte confirmation of every candidate set against its first path on a pool of `compare_workers` threads.
// Without a record maker, each confirmed file's status is read now (links followed).
std::vector<DuplicateGroup> confirm_duplicate_groups(const HashGroups& hash_groups,
                                                     std::vector<UnprocessedFile>& unprocessed, int compare_workers,
                                                     const DuplicateProgressCallback& progress = {},
                                                     const ShouldCancel& should_cancel = {},
                                                     const FileComparator& comparator = {},
                                                     const RecordMaker& record_of = {});

} // namespace quillmere::duplicate_finder
