#pragma once

// File-system errors of the engine: std::system_error (so the failure classifier reads their errno), either
// base::throw_errno's ("{path}: {system text}") or one whose text is exactly the one given.

#include "base/system_error.h"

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

using base::throw_errno;

// The text of any error in a log line: the message of a std::exception, else "unknown error".
QString error_text(const std::exception& error);

} // namespace quillmere::folder_sync
