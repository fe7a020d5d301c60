#pragma once

#include "duplicate_finder/engine/duplicate_scan_model.h"

#include <cstdint>
#include <filesystem>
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

struct GatheredFiles {
    SizeGroups size_groups;
    std::vector<UnprocessedFile> unprocessed;
    std::vector<UnprocessedFile> skipped_symlinks;
    std::int64_t scanned_count = 0;
};

// The entry of every scan: the cloud scan for a remote root location, the local scan otherwise.
DuplicateScanResult scan_duplicates(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress = {},
                                    const ShouldCancel& should_cancel = {}, const DuplicateScanSeams& seams = {});

// The sorted walk; never follows links. A folder whose listing broke off is walked as far as it was
// listed and recorded as unprocessed.
GatheredFiles gather_files(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress = {},
                           const ShouldCancel& should_cancel = {}, const FolderLister& list_folder = {});

// The file system's listing of one folder, unsorted. A folder that denies its listing reads as empty.
FolderEntries list_folder_entries(const std::filesystem::path& folder);

// Every path of a size shared by two or more files, sizes in first-met order, paths in path order.
std::vector<std::filesystem::path> build_hash_tasks(const SizeGroups& size_groups);

// Digests on a pool of `jobs` threads; failures go into `unprocessed`.
HashResults collect_hash_results(const std::vector<std::filesystem::path>& hash_tasks, const QString& algorithm,
                                 int jobs, std::vector<UnprocessedFile>& unprocessed,
                                 const DuplicateProgressCallback& progress = {}, const ShouldCancel& should_cancel = {},
                                 const FileHasher& hasher = {});

HashGroups build_hash_groups(const SizeGroups& size_groups, const HashResults& hash_results);

// Byte confirmation of every candidate set against its first path on a pool of `compare_workers` threads.
std::vector<DuplicateGroup> confirm_duplicate_groups(const HashGroups& hash_groups,
                                                     std::vector<UnprocessedFile>& unprocessed, int compare_workers,
                                                     const DuplicateProgressCallback& progress = {},
                                                     const ShouldCancel& should_cancel = {},
                                                     const FileComparator& comparator = {});

} // namespace quillmere::duplicate_finder
