#include "folder_sync/engine/copy/failed_list.h"

#include "folder_sync/engine/output/fs_errors.h"
#include "folder_sync/engine/output/text_output.h"

#include "base/text.h"

#include <QFile>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

QString lines_of(const RelativePaths& paths) {
    QString text;
    for (const auto& path : paths) text += posix_qstring(path) + QLatin1Char('\n');
    return text;
}

} // namespace

void append_failed_paths(const fs::path& list_file, const RelativePaths& paths) {
    append_text_output(list_file, lines_of(paths));
}

RelativePaths read_failed_paths(const fs::path& list_file) {
    QFile file(QString::fromStdString(list_file.native()));
    if (!file.exists()) return {};
    if (!file.open(QIODevice::ReadOnly)) throw_errno(errno, list_file);
    // Strict: a list cut off inside a character would name a path that was never listed.
    const std::optional<QString> text = base::decode_utf8_strict(file.readAll(), base::InitialBom::skip);
    if (!text) throw std::runtime_error("Failed-path list is not valid UTF-8 text: " + list_file.string());
    RelativePaths listed;
    for (const QString& line : base::split_lines(*text)) {
        if (line.isEmpty() || line == QLatin1String("---")) continue;
        listed.emplace_back(line.toStdString());
    }
    return unique_paths(listed);
}

void write_failed_paths(const fs::path& list_file, const RelativePaths& paths) {
    const RelativePaths unique = unique_paths(paths);
    if (unique.empty()) {
        if (::unlink(list_file.c_str()) != 0 && errno != ENOENT) throw_errno(errno, list_file);
        return;
    }
    write_text_output(list_file, lines_of(unique));
}

} // namespace quillmere::folder_sync
