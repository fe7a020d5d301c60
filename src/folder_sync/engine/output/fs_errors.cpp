#include "folder_sync/engine/output/fs_errors.h"

#include <cstring>

namespace quillmere::folder_sync {

void throw_errno(int error_number, const std::filesystem::path& path) {
    throw LocalFileError(error_number, std::string(std::strerror(error_number)) + ": " + path.string());
}

QString error_text(const std::exception& error) {
    const char* text = error.what();
    return text && *text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
}

} // namespace quillmere::folder_sync
