#pragma once

// What a comparison of two folders produces, and the rules it is made of: exclude patterns, the sorted walk,
// path order and the size-and-time test.

#include "base/cancel.h"
#include "storage/capacity_check.h"
#include "storage/exclude_rules.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace quillmere::folder_sync {

using storage::clean_exclude_pattern;
using storage::DEFAULT_EXCLUDE_PATTERNS;
using storage::is_excluded_path;
using storage::path_matches_pattern;
using storage::PreviewCapacityCheck;

// The scan and the comparison report the 1st file, every 100th and the last.
inline constexpr int PROGRESS_EMIT_INTERVAL = 100;

// Paths inside results are relative to the side's root.
using RelativePaths = std::vector<std::filesystem::path>;

// Item id and link of one file of a cloud side.
struct PreviewRemoteItem {
    std::filesystem::path path;
    QString item_id;
    std::optional<QString> web_view_link{};

    bool operator==(const PreviewRemoteItem&) const = default;
};

// The diff of a copy-and-update sync.
struct DifferenceResult {
    std::int64_t total_files = 0;
    RelativePaths missing;  // target path is not a regular file
    RelativePaths changed;

    RelativePaths sync_paths() const;
    bool operator==(const DifferenceResult&) const = default;
};

// The two-sided preview. Every list is in path order.
struct PreviewResult {
    std::int64_t total_source_files = 0;
    std::int64_t total_target_files = 0;
    RelativePaths source_only;
    RelativePaths changed;
    RelativePaths target_only;
    std::int64_t unchanged_count = 0;
    RelativePaths unchanged{};
    std::optional<PreviewCapacityCheck> capacity_check{};
    std::vector<PreviewRemoteItem> source_remote_items{};
    std::vector<PreviewRemoteItem> target_remote_items{};

    RelativePaths sync_paths() const;  // source_only followed by changed
    bool operator==(const PreviewResult&) const = default;
};

// POSIX text of a path: components joined by "/", empty and "." components dropped ("." when none is left; a
// leading "/" stays).
std::string posix_text(const std::filesystem::path& path);
QString posix_qstring(const std::filesystem::path& path);

// Path order on POSIX texts: component by component, each by code point ("/" sorts before every other
// character, so a/b comes before a-b).
bool path_order_less(std::string_view a, std::string_view b);
void sort_path_order(std::vector<std::string>& posix_paths);
RelativePaths to_relative_paths(const std::vector<std::string>& posix_paths);

// The regular files below a root that no pattern excludes, as POSIX texts relative to it, in walk order: a
// folder's files in name order, then its subfolders in name order. Links are neither listed nor entered,
// excluded folders are not entered, a folder that cannot be listed is passed over. The visitor may throw to
// stop the walk.
void iter_source_files(const std::filesystem::path& root, const QStringList& patterns,
                       const std::function<void(const std::string& relative)>& visit);

// Size and modification time in whole seconds, links followed. A target that is no regular file differs; a
// source that cannot be read throws a file-system error.
bool files_differ(const std::filesystem::path& source_file, const std::filesystem::path& target_file);

// SyncCancelled "Operation canceled by user." when the check answers true.
void raise_if_cancelled(const ShouldCancel& should_cancel);

// The files found below one root: the root and the relative POSIX paths in path order.
class RelativeFileMap {
public:
    RelativeFileMap() = default;
    RelativeFileMap(std::filesystem::path root, std::vector<std::string> sorted_paths)
        : root_(std::move(root)), paths_(std::move(sorted_paths)) {}

    const std::filesystem::path& root() const noexcept { return root_; }
    const std::vector<std::string>& paths() const noexcept { return paths_; }
    std::size_t size() const noexcept { return paths_.size(); }
    bool contains(std::string_view relative) const;
    std::filesystem::path full_path(std::string_view relative) const { return root_ / std::string(relative); }

private:
    std::filesystem::path root_;
    std::vector<std::string> paths_;
};

namespace detail {
// The status a comparison needs, links followed.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t whole_seconds = 0;
};
// Any kind of file; throws a file-system error when the status cannot be read.
FileStamp stat_stamp(const std::string& path);
// None when the path is missing or no regular file; throws for other failures (no permission, ...).
std::optional<FileStamp> regular_file_stamp(const std::string& path);
bool stamps_differ(const FileStamp& a, const FileStamp& b);
std::string join_path(const std::string& root, std::string_view relative);

// The same tests for many files below one root in path order: the folder's descriptor is kept between files
// of one folder, so each test resolves one name instead of the whole path. One cursor per thread.
class StatCursor {
public:
    explicit StatCursor(std::string root) : root_(std::move(root)) {}
    StatCursor(const StatCursor&) = delete;
    StatCursor& operator=(const StatCursor&) = delete;
    ~StatCursor();

    FileStamp stat_stamp(std::string_view relative);
    std::optional<FileStamp> regular_file_stamp(std::string_view relative);

private:
    // 0 and the status, or the errno of the failed lookup.
    int lookup(std::string_view relative, struct ::stat& out);

    std::string root_;
    std::string folder_;
    int folder_fd_ = -1;
    bool folder_open_ = false;
};
} // namespace detail

} // namespace quillmere::folder_sync
