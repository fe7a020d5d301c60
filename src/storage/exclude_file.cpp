/*
 * Turns an exclude file into a list of patterns in one pass: the bytes are read whole, decoded as
 * strict UTF-8, split into lines and filtered. Control runs from read_exclude_patterns through
 * read_regular_file, and the failures they detect leave through fail() as an ExcludeFileError, so
 * a caller gets the full list or an exception, not a partial list. The functions keep no state
 * between calls.
 */
#include "storage/exclude_file.h"

#include "base/safe_file.h"
#include "base/text.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::storage {

namespace {

// Only an unreadable file has an errno, never 0: a failure without one reads as an input/output error.
int kept_number(ExcludeFileError::Problem problem, int error_number) {
    if (problem != ExcludeFileError::Problem::unreadable) return 0;
    return error_number != 0 ? error_number : EIO;
}

QString problem_text(ExcludeFileError::Problem problem, int error_number) {
    switch (problem) {
    case ExcludeFileError::Problem::not_a_file: return QStringLiteral("not a file");
    case ExcludeFileError::Problem::unreadable: return QString::fromUtf8(std::strerror(error_number));
    case ExcludeFileError::Problem::not_utf8: return QStringLiteral("not valid UTF-8 text");
    }
    return QStringLiteral("unknown problem");
}

[[noreturn]] void fail(ExcludeFileError::Problem problem, const std::filesystem::path& path, int error_number = 0) {
    throw ExcludeFileError(problem, error_number, path);
}

QByteArray read_regular_file(const std::filesystem::path& path) {
    // Non-blocking, so that a named pipe given as the exclude file is refused instead of waiting for a writer.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) fail(ExcludeFileError::Problem::unreadable, path, errno);
    struct stat st {};
    // The type is checked on the open descriptor and not on the path, so it holds for the very
    // file that is read even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) fail(ExcludeFileError::Problem::unreadable, path, errno);
    if (!S_ISREG(st.st_mode)) fail(ExcludeFileError::Problem::not_a_file, path);
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal arrived before any byte was read; nothing is lost, so the read is repeated.
            if (errno == EINTR) continue;
            fail(ExcludeFileError::Problem::unreadable, path, errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<qsizetype>(n));
    }
    return bytes;
}

} // namespace

// kept_number runs twice because the base class is built before error_number_: with unreadable and
// 0, both the text and the stored number use EIO.
ExcludeFileError::ExcludeFileError(Problem problem, int error_number, std::filesystem::path path)
    : StorageError(problem_text(problem, kept_number(problem, error_number)),
                   {.code = QString::fromLatin1(STORAGE_EXCLUDE_FILE_UNREADABLE)}),
      problem_(problem),
      error_number_(kept_number(problem, error_number)),
      path_(std::move(path)) {}

QStringList read_exclude_patterns(const std::filesystem::path& path) {
    // A byte-order mark left in place would stick to the first pattern, or hide a "#" that begins
    // the first line.
    const auto text = base::decode_utf8_strict(read_regular_file(path), base::InitialBom::skip);
    if (!text) fail(ExcludeFileError::Problem::not_utf8, path);
    QStringList patterns;
    for (const QString& line : base::split_lines(*text)) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) continue;
        patterns.append(trimmed);
    }
    return patterns;
}

} // namespace quillmere::storage
