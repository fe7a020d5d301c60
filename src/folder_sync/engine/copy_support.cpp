/*
 * Holds the cancel check, the slicing and de-duplication of path lists, and the reading and
 * writing of a text file that lists failed paths one per line. Reading and replacing that file
 * both go through unique_paths, while appending writes the paths as given, so repeats may pile up
 * in the file until it is next read or rewritten.
 */
#include "folder_sync/engine/copy_support.h"

#include "folder_sync/engine/fs_errors.h"
#include "errors/sync_errors.h"
#include "folder_sync/engine/text_output.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <stdexcept>
#include <unordered_set>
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

void raise_if_cancelled(const ShouldCancel& should_cancel, Logger& logger) {
    if (!cancel_requested(should_cancel)) return;
    const QString message = QStringLiteral("Sync canceled by user.");
    logger.log(message);
    throw SyncCancelled(message);
}

std::vector<RelativePaths> batched(const RelativePaths& paths, int size) {
    // A size of zero or less is raised to 1, since a step of 0 would keep the loop from ever
    // advancing. Five paths with size 2 give slices of 2, 2 and 1.
    const std::size_t step = static_cast<std::size_t>(std::max(1, size));
    std::vector<RelativePaths> batches;
    for (std::size_t start = 0; start < paths.size(); start += step) {
        const std::size_t end = std::min(paths.size(), start + step);
        batches.emplace_back(paths.begin() + static_cast<std::ptrdiff_t>(start),
                             paths.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return batches;
}

RelativePaths unique_paths(const RelativePaths& paths) {
    RelativePaths out;
    std::unordered_set<std::string> seen;
    for (const auto& path : paths) {
        std::string text = posix_text(path);
        // insert copies the text, which leaves it intact to be moved into the result afterwards.
        if (!seen.insert(text).second) continue;
        out.emplace_back(std::move(text));
    }
    return out;
}

void append_failed_paths(const fs::path& list_file, const RelativePaths& paths) {
    append_text_output(list_file, lines_of(paths));
}

RelativePaths read_failed_paths(const fs::path& list_file) {
    QFile file(QString::fromStdString(list_file.native()));
    if (!file.exists()) return {};
    if (!file.open(QIODevice::ReadOnly)) throw_errno(errno ? errno : EIO, list_file);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    if (decoder.hasError()) throw std::runtime_error("Failed-path list is not valid UTF-8 text: " + list_file.string());
    // The pair \r\n is listed first so that it matches as one break.
    static const QRegularExpression line_break(
        QStringLiteral("\\r\\n|[\\n\\r\\v\\f\\x1c\\x1d\\x1e\\x85\\x{2028}\\x{2029}]"));
    RelativePaths listed;
    for (const QString& line : text.split(line_break)) {
        // The line break after the last path leaves an empty piece at the end of the split, which
        // is dropped here.
        if (line.isEmpty() || line == QLatin1String("---")) continue;
        listed.emplace_back(line.toStdString());
    }
    return unique_paths(listed);
}

void write_failed_paths(const fs::path& list_file, const RelativePaths& paths) {
    const RelativePaths unique = unique_paths(paths);
    if (unique.empty()) {
        // A list that is already absent is the wanted result, so ENOENT is not an error.
        if (::unlink(list_file.c_str()) != 0 && errno != ENOENT) throw_errno(errno, list_file);
        return;
    }
    write_text_output(list_file, lines_of(unique));
}

} // namespace quillmere::folder_sync
