/*
 * Builds a preview row's text, with the path's separators turned into forward slashes for display.
 */
#include "shell/core/preview_file_row.h"

#include "base/paths.h"

namespace quillmere::shell {

QString PreviewFileRow::posix_path() const {
    return base::display_path(base::path_qstring(path.generic_string()));
}

QString PreviewFileRow::display_text() const {
    return label + QStringLiteral(": ") + posix_path();
}

} // namespace quillmere::shell
