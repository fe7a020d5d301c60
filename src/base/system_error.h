#pragma once

// Errors of system calls: std::system_error in the generic category, so that whoever catches one reads the
// errno from code() (the failure classifier does), with the path in the message.

#include <filesystem>
#include <string_view>

namespace quillmere::base {

// Throws std::system_error(error_number) whose what() is "{path}: {system text}",
// e.g. "/data/a.txt: Permission denied". An error number of 0 (a call that failed without setting errno)
// becomes EIO, so that the error never reads as success.
[[noreturn]] void throw_errno(int error_number, const std::filesystem::path& path);

// The same with the failed step first: "{what} {path}: {system text}",
// e.g. "cannot open /data/a.txt: No such file or directory".
[[noreturn]] void throw_errno(int error_number, std::string_view what, const std::filesystem::path& path);

} // namespace quillmere::base
