#pragma once

// File-system errors of the engine: std::system_error (so the failure classifier reads their errno) whose
// text is exactly the one given, without the library's decorations.

#include <QString>

#include <filesystem>
#include <string>
#include <system_error>

namespace quillmere::folder_sync {

class LocalFileError : public std::system_error {
public:
    LocalFileError(int error_number, std::string text)
        : std::system_error(error_number, std::generic_category()), text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// "{system description}: {path}", e.g. "Permission denied: /data/a.txt".
[[noreturn]] void throw_errno(int error_number, const std::filesystem::path& path);

// The text of any error in a log line: the message of a std::exception, else "unknown error".
QString error_text(const std::exception& error);

} // namespace quillmere::folder_sync
