#pragma once

// The one reader of exclude files (one pattern per line) for folder sync, the duplicate finder and the file
// reviewer.

#include "errors/storage_error.h"

#include <QString>
#include <QStringList>

#include <filesystem>

namespace quillmere::storage {

// Code of every ExcludeFileError.
inline constexpr const char* STORAGE_EXCLUDE_FILE_UNREADABLE = "storage_exclude_file_unreadable";

// An exclude file that could not be used. message() is the problem alone, without the path, so that each tool
// words its own report around it: "not a file", the system's text of the errno ("No such file or directory",
// "Permission denied") or "not valid UTF-8 text".
class ExcludeFileError : public StorageError {
public:
    enum class Problem {
        not_a_file,     // a folder, a device, a pipe...
        unreadable,     // opening or reading failed; error_number() holds the errno
        not_utf8,       // invalid UTF-8, a sequence cut off at the end included
    };

    ExcludeFileError(Problem problem, int error_number, std::filesystem::path path);

    Problem problem() const noexcept { return problem_; }
    int error_number() const noexcept { return error_number_; }  // 0 unless unreadable
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    Problem problem_;
    int error_number_;
    std::filesystem::path path_;
};

// The patterns of one exclude file, in file order: the whole file (a link is followed) decoded as strict UTF-8
// (a byte-order mark at the start is dropped), split at every line break (base::split_lines), each line
// trimmed; blank lines and lines beginning with "#" after trimming are skipped. There are no inline comments.
// Throws ExcludeFileError.
QStringList read_exclude_patterns(const std::filesystem::path& path);

} // namespace quillmere::storage
