/*
 * Turns an exception into log text, with a fixed phrase when its message is null or empty.
 */
#include "folder_sync/engine/output/fs_errors.h"

namespace quillmere::folder_sync {

QString error_text(const std::exception& error) {
    const char* text = error.what();
    return text && *text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
}

} // namespace quillmere::folder_sync
