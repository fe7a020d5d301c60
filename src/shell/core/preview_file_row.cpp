#include "shell/core/preview_file_row.h"

namespace quillmere::shell {

QString PreviewFileRow::posix_path() const {
    return QString::fromStdString(path.generic_string());
}

QString PreviewFileRow::display_text() const {
    return label + QStringLiteral(": ") + posix_path();
}

} // namespace quillmere::shell
