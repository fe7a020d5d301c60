/*
 * Tells failures of an archive destination's disk from those of a single file, and words the
 * disk's failures for a person. An exception is judged by type and number in
 * destination_write_error, whose result writing_destination turns into an ArchiveDestinationError.
 * A failure known only as text goes to helper_write_error, which compares the text and then asks
 * the disk itself. Both answer with an errno, from which destination_write_message picks its
 * wording.
 */
#include "photo_archive/engine/destination_failure.h"

#include "base/paths.h"
#include "base/sqlite.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <locale.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace quillmere::photo_archive {

namespace fs = std::filesystem;

namespace {

// A full or read-only disk takes no later file either. An I/O error may be one file's: it stays that file's
// failure, except in the destination index, without which nothing can be recorded.
bool is_write_error(int number) { return number == ENOSPC || number == EDQUOT || number == EROFS; }

// The helper reports strerror in the C locale (it sets none); the application may run in another.
QString c_locale_text(int number) {
    // Made on the first call and kept for the life of the process; if it cannot be made, strerror
    // in the current locale stands in.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    return QString::fromUtf8(c_locale ? ::strerror_l(number, c_locale) : std::strerror(number));
}

// The text lands in parentheses inside a sentence, so "Input/output error" becomes "input/output
// error".
QString reason_text(int number) {
    const QString text = c_locale_text(number);
    return text.isEmpty() ? text : text.left(1).toLower() + text.mid(1);
}

} // namespace

ArchiveDestinationError::ArchiveDestinationError(const fs::path& destination, int error_number)
    : ArchiveRuntimeError(destination_write_message(destination, error_number)), destination_(destination),
      error_number_(error_number) {}

ArchiveDestinationUnavailable::ArchiveDestinationUnavailable(const fs::path& destination)
    : ArchiveRuntimeError(QStringLiteral("The archive destination %1 isn\u2019t available any more. Connect it, then "
                                         "try again.")
                              .arg(base::display_path(destination))),
      destination_(destination) {}

QString destination_write_message(const fs::path& destination, int error_number) {
    const QString folder = base::display_path(destination);
    if (error_number == ENOSPC || error_number == EDQUOT) {
        return QStringLiteral("The disk of the archive destination %1 is full. Free some space on it or choose "
                              "another destination, then try again.")
            .arg(folder);
    }
    if (error_number == EROFS) {
        return QStringLiteral("The disk of the archive destination %1 can only be read. Choose a destination "
                              "Quillmere can write to, then try again.")
            .arg(folder);
    }
    // Both values go into one arg call: chained calls would also replace a "%2" that happens to
    // stand in the folder's name.
    return QStringLiteral("Quillmere could not write to the archive destination %1 (%2). Check that disk, then "
                          "try again.")
        .arg(folder, reason_text(error_number));
}

std::optional<int> destination_write_error(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const std::error_category& category = system->code().category();
        // A number is an errno only in these two categories; in another one the same value means
        // something else. A system EIO gives none here, though SQLITE_IOERR below gives EIO.
        if ((category == std::generic_category() || category == std::system_category()) &&
            is_write_error(system->code().value())) {
            return system->code().value();
        }
        return std::nullopt;
    }
    if (const auto* sqlite = dynamic_cast<const base::SqliteError*>(&error)) {
        switch (sqlite->code()) {
        case SQLITE_FULL: return ENOSPC;
        case SQLITE_READONLY: return EROFS;
        case SQLITE_IOERR: return EIO;
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<int> helper_write_error(const QString& failure_text, const fs::path& written_path) {
    const QString text = failure_text.trimmed();
    // Not EIO: the helper's reading of the Photos library can fail with it too.
    for (const int number : {ENOSPC, EDQUOT, EROFS}) {
        if (text.compare(c_locale_text(number), Qt::CaseInsensitive) == 0) return number;
    }
    // A text of another system: the folder's disk tells.
    struct statvfs disk {};
    // The parent is asked because the file itself may never have been created. If statvfs fails as
    // well, the answer is none.
    if (::statvfs(written_path.parent_path().c_str(), &disk) == 0) {
        if ((disk.f_flag & ST_RDONLY) != 0) return EROFS;
        // f_bfree counts the blocks reserved for root, f_bavail leaves them out. With 5000 blocks
        // free and all of them reserved, root gets none here while another user gets ENOSPC.
        const auto free_blocks = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
        if (free_blocks == 0) return ENOSPC;
    }
    return std::nullopt;
}

bool is_name_error(const std::exception& error) {
    const auto name_errno = [](int number) { return number == ENAMETOOLONG || number == EILSEQ; };
    // A system error is settled by its number and returns here; a PhotoKitProviderError is matched
    // by its text instead.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const std::error_category& category = system->code().category();
        return (category == std::generic_category() || category == std::system_category()) &&
               name_errno(system->code().value());
    }
    if (const auto* provider = dynamic_cast<const PhotoKitProviderError*>(&error)) {
        const QString text = provider->message();
        for (const int number : {ENAMETOOLONG, EILSEQ}) {
            if (text == QString::fromLocal8Bit(std::strerror(number))) return true;
        }
    }
    return false;
}

} // namespace quillmere::photo_archive
