/*
 * Parses and checks the raw settings of a job: number texts, backend names, folder paths and
 * exclude files. Number texts that fail raise std::invalid_argument, while unsuitable folders,
 * backends and exclude files raise SyncError, in some cases with details for the interface.
 * Overlap of source and target is tested twice, first on resolved path names and then on the
 * opened folders, because one folder can be reached under several names.
 */
#include "folder_sync/engine/config/config_validation.h"

#include "folder_sync/engine/config/config_models.h"
#include "errors/sync_errors.h"

#include "base/held_folder.h"
#include "base/paths.h"
#include "storage/exclude_file.h"
#include "shell/core/app_platform_dirs.h"

#include <QDir>
#include <QRegularExpression>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

QString text(const fs::path& path) { return base::to_qstring(path); }

// The error code overload makes a path that cannot be examined count as no folder instead of
// throwing.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Looks at the link itself, so a link to nothing counts as existing; following it would report the
// path as free.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Resolves links in the part of the path that exists and appends the rest by name, so it also
// works for a target not made yet.
fs::path resolved(const fs::path& path) { return fs::weakly_canonical(fs::absolute(normalize_path(path))); }

// The folder at the path, or the nearest one above it that exists, held; and whether that is the path itself.
std::optional<std::pair<base::HeldFolder, bool>> nearest_folder(const fs::path& given) {
    // Made absolute and freed of ".." first, because the loop climbs with parent_path, which only
    // cuts off the last name: cutting "/a/b/.." would lead to "/a/b" instead of upwards.
    fs::path at = fs::absolute(normalize_path(given)).lexically_normal();
    for (bool itself = true;; itself = false) {
        try {
            return std::make_pair(base::HeldFolder::open_root(at, base::RootLink::follow), itself);
        } catch (const std::system_error& error) {
            // Only a missing folder is a reason to climb; a file in the way or a refused
            // permission ends the search without an answer. Having no relative part means the root
            // was reached, which stops the loop. For "/data/new/sub" with only "/data" present,
            // the result is "/data" and false.
            if (error.code().value() != ENOENT || !at.has_relative_path()) return std::nullopt;
        }
        at = at.parent_path();
    }
}

// Whether the folders are one, or one lies inside the other, by what they are rather than by their names: a
// bind mount or another name of one folder is seen through. A target still to be made is taken where it will
// be made. Folders that cannot be looked at leave the answer to the names.
bool folders_overlap(const fs::path& source, const fs::path& target) {
    std::optional<base::HeldFolder> source_folder;
    try {
        source_folder = base::HeldFolder::open_root(normalize_path(source), base::RootLink::follow);
    } catch (const std::system_error&) {
        return false;
    }
    const auto target_folder = nearest_folder(target);
    if (!target_folder) return false;
    const base::FolderOverlap overlap = base::folder_overlap(*source_folder, target_folder->first);
    // An existing target overlaps in whichever direction the nesting goes. For one still to be
    // made, a source inside the folder found is no overlap: with source "/data/a" and new target
    // "/data/b" that folder is "/data", and the two become siblings.
    if (target_folder->second) return overlap != base::FolderOverlap::none;
    // A new target inside the folder found: inside the source when that folder is the source or lies in it.
    return overlap == base::FolderOverlap::same || overlap == base::FolderOverlap::second_inside_first;
}


} // namespace

// The pattern admits ASCII digits with an optional sign and surrounding space, so " +5 " gives 5.
// Text that does not match leaves ok false and is refused, as is a number too large for int, where
// toInt clears ok; "0" and "-2" parse but fail the range test.
int positive_int(const QString& value) {
    static const QRegularExpression integer(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
    bool ok = false;
    const int number = integer.match(value).hasMatch() ? value.trimmed().toInt(&ok) : 0;
    if (!ok || number < 1) throw std::invalid_argument(QString(QStringLiteral("must be a positive integer: ") + value).toStdString());
    return number;
}

// Empty parts are skipped, so "3, ,2," gives 3 and 2, while "," alone leaves nothing and throws.
// Order and duplicates are kept, and one bad part refuses the whole text.
std::vector<int> positive_int_tuple(const QString& value) {
    std::vector<int> numbers;
    for (const QString& part : value.split(QLatin1Char(','))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty()) numbers.push_back(positive_int(trimmed));
    }
    if (numbers.empty()) {
        throw std::invalid_argument(
            QString(QStringLiteral("must contain at least one positive integer: ") + value).toStdString());
    }
    return numbers;
}

// Expands "~" and "~/docs" only; "~name" and an empty path come back unchanged. The slash is
// dropped with the tilde because appending an absolute path would replace the home folder.
fs::path normalize_path(const fs::path& path) {
    const std::string& raw = path.native();
    if (raw == "~") return base::to_path(QDir::homePath());
    if (raw.rfind("~/", 0) == 0) return base::to_path(QDir::homePath()) / raw.substr(2);
    return path;
}

// Tested both ways round, since either folder may be the outer one.
bool paths_overlap(const fs::path& source, const fs::path& target) {
    const fs::path a = resolved(source);
    const fs::path b = resolved(target);
    return base::is_within(a, b) || base::is_within(b, a);
}

void validate_source_target_paths(const fs::path& source, const fs::path& target, bool dry_run) {
    // The folders are opened only when the names show no overlap. Either test alone is enough to
    // refuse the pair; dry_run changes just the action named in the details.
    if (!paths_overlap(source, target) && !folders_overlap(source, target)) return;
    throw SyncError(
        QStringLiteral("Source and target folders must not be the same or nested inside each other: %1 / %2")
            .arg(text(source), text(target)),
        SyncFailureDetails{
            .error_code = QStringLiteral("validation_overlapping_roots"),
            .error_stage = QStringLiteral("validation"),
            .user_action_context = dry_run ? QStringLiteral("preview_submit") : QStringLiteral("sync_submit"),
            .safe_message = QStringLiteral("Choose separate source and target folders."),
        });
}

// Only "win32" selects the built-in backend; every other platform name selects rsync.
QString default_sync_backend(const std::optional<QString>& platform) {
    return platform.value_or(shell::current_platform_name()) == QLatin1String("win32") ? QStringLiteral("builtin")
                                                                                        : QStringLiteral("rsync");
}

// Trimming and lower-casing come before the lookup, so " RSync " is accepted. "auto" is resolved
// last, which means callers receive a concrete backend and never "auto" itself.
QString normalize_sync_backend(const std::optional<QString>& value, const std::optional<QString>& platform) {
    QString backend = value.value_or(QString()).trimmed().toLower();
    if (backend.isEmpty()) backend = QStringLiteral("auto");
    if (!SUPPORTED_SYNC_BACKENDS.contains(backend)) {
        throw SyncError(QStringLiteral("FOLDER_SYNC_BACKEND must be one of: ") +
                        SUPPORTED_SYNC_BACKENDS.join(QStringLiteral(", ")));
    }
    return backend == QLatin1String("auto") ? default_sync_backend(platform) : backend;
}

void validate_directory(const fs::path& path, const QString& label) {
    if (is_folder(path)) return;
    std::optional<SyncFailureDetails> details;
    // The label also acts as a switch: the details are attached only for this exact text, so it
    // must stay the same as the one build_config passes.
    if (label == QLatin1String("Source folder")) {
        details = SyncFailureDetails{
            .error_code = QStringLiteral("validation_missing_source"),
            .error_stage = QStringLiteral("validation"),
            .user_action_context = QStringLiteral("preview_submit"),
            .safe_message = QStringLiteral("Choose a source folder before running this step."),
        };
    }
    throw SyncError(QStringLiteral("%1 does not exist or is not a directory: %2").arg(label, text(path)), details);
}

// A path where nothing exists passes. A link to nothing is refused, because it exists by
// path_exists yet is no folder.
void refuse_non_directory(const fs::path& path, const QString& label) {
    if (path_exists(path) && !is_folder(path)) {
        throw SyncError(QStringLiteral("%1 exists but is not a directory: %2").arg(label, text(path)));
    }
}

void ensure_output_directory(const fs::path& path) {
    // Checked first so that a file at this path gives a SyncError naming it rather than a bare
    // file-system error from the creation, which also makes missing parents.
    refuse_non_directory(path, QStringLiteral("Output directory"));
    fs::create_directories(path);
}

QStringList read_exclude_patterns(const fs::path& given) {
    const fs::path path = normalize_path(given);
    std::error_code ec;
    // A status that cannot be read ends in the same SyncError as a missing file, thanks to the
    // error code overload.
    if (!fs::is_regular_file(path, ec)) {
        throw SyncError(QStringLiteral("Exclude file does not exist or is not a file: ") + text(path),
                        SyncFailureDetails{
                            .error_code = QStringLiteral("validation_invalid_exclude_file"),
                            .error_stage = QStringLiteral("validation"),
                            .user_action_context = QStringLiteral("preview_submit"),
                            .safe_message =
                                QStringLiteral("The exclude file could not be used. Check the file and try again."),
                        });
    }
    // The qualifier matters: without it the call would come back to this function and recurse.
    return storage::read_exclude_patterns(path);
}

} // namespace quillmere::folder_sync
