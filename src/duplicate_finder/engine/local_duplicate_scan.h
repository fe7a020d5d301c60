#pragma once

#include "duplicate_finder/engine/duplicate_scan.h"  // scan_duplicates, which most callers of the local scan want
#include "duplicate_finder/engine/duplicate_scan_model.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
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

namespace detail {

// A vector that grows by blocks, so that growing never copies what it holds nor needs twice its room at once.
template <class T, std::size_t BLOCK = 4096>
class BlockVector {
public:
    std::size_t size() const noexcept { return size_; }
    T& operator[](std::size_t i) noexcept { return blocks_[i / BLOCK][i % BLOCK]; }
    const T& operator[](std::size_t i) const noexcept { return blocks_[i / BLOCK][i % BLOCK]; }
    void push_back(const T& value) {
        if (size_ % BLOCK == 0) blocks_.push_back(std::make_unique<T[]>(BLOCK));
        (*this)[size_++] = value;
    }

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

// What the walk kept of the files it counted: each file its folder, name and stamp, each folder the one above it
// and its name, the names in blocks of their own. A path is put together only when it is asked for, since most
// files are never read and never shown.
class GatheredTree {
public:
    static constexpr std::uint32_t ROOT = 0;

    explicit GatheredTree(const std::filesystem::path& root);

    std::uint32_t add_folder(std::uint32_t parent, std::string_view name);
    void add_file(std::uint32_t folder, std::string_view name, const FileStamp& stamp);

    std::size_t file_count() const noexcept { return files_.size(); }
    std::size_t folder_count() const noexcept { return folders_.size(); }
    const FileStamp& stamp(std::size_t file) const noexcept { return files_[file].stamp; }
    std::uint32_t folder_of(std::size_t file) const noexcept { return files_[file].folder; }
    std::string_view name(std::size_t file) const noexcept { return {files_[file].name, files_[file].name_size}; }

    // The folder's path relative to the root ("" for the root), after `out`'s text.
    void append_folder(std::string& out, std::uint32_t folder) const;
    std::string relative_path(std::size_t file) const;
    // The file's path below the root's, as bytes and as a path.
    std::string native_path(std::size_t file) const;
    std::filesystem::path path(std::size_t file) const { return std::filesystem::path(native_path(file)); }
    // Path order, component by component, as std::filesystem::path compares.
    bool path_less(std::size_t a, std::size_t b) const;

private:
    struct Folder {
        const char* name = nullptr;
        std::uint32_t name_size = 0;
        std::uint32_t parent = 0;
        std::uint32_t depth = 0;
    };
    struct File {
        const char* name = nullptr;
        std::uint32_t name_size = 0;
        std::uint32_t folder = 0;
        FileStamp stamp;
    };
    const char* keep(std::string_view name);
    std::string_view folder_name(std::uint32_t folder) const noexcept {
        return {folders_[folder].name, folders_[folder].name_size};
    }

    std::string prefix_;  // the root and "/"
    std::filesystem::path root_;
    std::vector<std::unique_ptr<char[]>> name_blocks_;
    std::size_t block_size_ = 0;
    std::size_t block_left_ = 0;
    BlockVector<Folder> folders_;
    BlockVector<File> files_;
};

// The walk of gather_files, kept compact; skipped links and unprocessed items as gather_files gives them.
struct GatheredTreeFiles {
    GatheredTree tree;
    std::vector<UnprocessedFile> unprocessed;
    std::vector<UnprocessedFile> skipped_symlinks;
};
GatheredTreeFiles gather_tree(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress,
                              const ShouldCancel& should_cancel, const FolderLister& list_folder);

// The files of sizes shared by two or more: each size a run of `files`, the runs in the order their size was
// first met, each in path order.
struct SizeRuns {
    struct Run {
        std::int64_t size = 0;
        std::size_t begin = 0;
        std::size_t count = 0;
    };
    std::vector<std::uint32_t> files;  // of the tree
    std::vector<Run> runs;
};
SizeRuns size_runs(const GatheredTree& tree);

} // namespace detail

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
