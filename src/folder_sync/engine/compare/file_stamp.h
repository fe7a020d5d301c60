#pragma once

// The size-and-time test of the comparison: size and modification time in whole seconds, links followed.

#include "base/folder_cursor.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::folder_sync {

// A target that is no regular file differs; a source that cannot be read throws a file-system error.
bool files_differ(const std::filesystem::path& source_file, const std::filesystem::path& target_file);

namespace detail {
// The status a comparison needs, links followed.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t whole_seconds = 0;
};
FileStamp stamp_of(const struct ::stat& st);
// Any kind of file; throws a file-system error when the status cannot be read.
FileStamp stat_stamp(const std::string& path);
// None when the path is missing or no regular file; throws for other failures (no permission, ...).
std::optional<FileStamp> regular_file_stamp(const std::string& path);
bool stamps_differ(const FileStamp& a, const FileStamp& b);

// The same tests for many files below one root in path order: folders are opened by descriptor and kept
// between nearby files, so each test resolves one name instead of the whole path, and depth is no limit.
// Links on the way are followed, as a lookup of the whole path would. One cursor per thread.
class StatCursor {
public:
    explicit StatCursor(std::string root) : folders_(std::move(root), base::FolderCursor::Links::follow) {}

    FileStamp stat_stamp(std::string_view relative);
    std::optional<FileStamp> regular_file_stamp(std::string_view relative);

private:
    // 0 and the status, or the errno of the failed lookup.
    int lookup(std::string_view relative, struct ::stat& out);

    base::FolderCursor folders_;
    std::string name_;
    // The last folder found missing: the files after it in the same folder need no open of their own (into a
    // new target every file's folder is missing).
    std::optional<std::string> missing_folder_;
    int missing_error_ = 0;
};
} // namespace detail

} // namespace quillmere::folder_sync
