/*
 * Decides where files go below an archive folder and refuses folders and paths that could lead
 * elsewhere. plan_collision_safe_paths takes the relative paths its caller proposes, renames edits
 * after their originals and settles clashes with the other files and with what is already on disk.
 * The staging functions place temporary copies under a folder named by the run token, after both
 * path and token have been checked. Refusals are thrown as UnsafeDestinationError, which only
 * check_new_preview_destination turns into an error code. Nothing here creates or changes anything
 * on disk.
 */
#include "photo_archive/engine/archive_layout.h"
#include "photo_archive/engine/destination_workspace.h"

#include "base/paths.h"
#include "base/safe_file.h"
#include "base/sha256.h"
#include "base/system_error.h"

#include <array>
#include <ctime>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>

namespace quillmere::photo_archive {

namespace fs = std::filesystem;

namespace {

// Indexed by tm_mon, which counts from 0. The names are folder names, so they stay English
// whatever the system language is.
constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};

[[noreturn]] void unsafe(const char* message) { throw UnsafeDestinationError(QString::fromUtf8(message)); }


} // namespace

QString relative_text(const fs::path& relative_path) { return base::path_qstring(relative_path.generic_string()); }

fs::path validate_destination(const fs::path& destination, const std::optional<fs::path>& photos_library) {
    const fs::path expanded = base::absolute_path(base::to_qstring(destination));
    // The link test has to come before fs::canonical, which would replace the link by its target.
    // Links in parent folders are accepted and resolved.
    if (base::path_is_symlink(expanded)) unsafe("Archive destination cannot be a symbolic link.");
    std::error_code error;
    const fs::path resolved = fs::canonical(expanded, error);
    if (error || !fs::is_directory(resolved, error) || error) unsafe("Archive destination must be an existing folder.");
    if (photos_library) {
        std::error_code library_error;
        // Both sides are resolved before they are compared, so a library reached through a link is
        // still recognised as a parent.
        fs::path library = fs::weakly_canonical(base::absolute_path(base::to_qstring(*photos_library)), library_error);
        if (!library_error && base::is_within(resolved, library)) unsafe("Archive destination cannot be inside the Photos library.");
    }
    return resolved;
}

void validate_relative_path(const fs::path& relative_path) {
    if (relative_path.is_absolute() || relative_path.has_root_directory()) {
        unsafe("Archive resource path must remain inside the destination.");
    }
    // Compares whole components without touching the disk: "a/../b" is refused although it would
    // stay inside, while "a..b" passes.
    for (const auto& part : relative_path) {
        if (part == "..") unsafe("Archive resource path must remain inside the destination.");
    }
}

void validate_run_token(const QString& run_token) {
    // The token becomes exactly one folder level in staging_path, so separators and the two dot
    // names would move staged files to another level.
    if (run_token.isEmpty() || run_token == QLatin1String(".") || run_token == QLatin1String("..") ||
        run_token.contains(QLatin1Char('/')) || run_token.contains(QChar(0))) {
        unsafe("Archive run identity is invalid.");
    }
}

std::string staging_file_name(const std::string& name) {
    constexpr std::string_view kPart = ".part";
    // Sizes are in bytes, not characters. With a limit of 255 and 5 bytes for ".part", names of up
    // to 250 bytes are kept whole.
    if (name.size() + kPart.size() <= kLongestName) return name + std::string(kPart);
    // Cut at a character boundary; the digest keeps two long names that share their start apart.
    const std::string tag = "~" + base::sha256_hex(name).substr(0, 16);
    // Leaves 255 - 5 - 17 = 233 bytes of the name. name[end] is the first byte dropped; while it
    // is a UTF-8 continuation byte the cut moves back, so the result may be a little shorter but
    // never longer than 255.
    std::size_t end = kLongestName - kPart.size() - tag.size();
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80) --end;
    return name.substr(0, end) + tag + std::string(kPart);
}

bool name_fits_destination(const fs::path& destination, const std::string& name) {
    const long longest = ::pathconf(destination.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 both on error and where there is no limit; either way the name counts as
    // fitting, and the later write decides.
    return longest <= 0 || name.size() <= static_cast<std::size_t>(longest);
}

fs::path staging_path(const fs::path& destination, const QString& run_token, const fs::path& relative_path) {
    // Checked before joining, because the path operator / discards its left side when the right
    // side is absolute.
    validate_relative_path(relative_path);
    validate_run_token(run_token);
    return destination / kStagingFolderName / run_token.toStdString() / relative_path.parent_path() /
           staging_file_name(relative_path.filename().string());
}

fs::path preview_staging_path(const fs::path& destination, const QString& run_token, const fs::path& relative_path) {
    // The extra folder keeps a preview copy apart from the archive copy of the same file in the
    // same run. An absolute path stays absolute after this join, so staging_path still refuses it.
    return staging_path(destination, run_token, fs::path(kPreviewFolderName) / relative_path);
}

QString destination_volume_identity(const fs::path& destination) {
    const fs::path resolved = validate_destination(destination);
    struct stat status {};
    if (::stat(resolved.c_str(), &status) != 0) base::throw_errno(errno, resolved);
    // This is the device number of the mounted file system, so two folders on one volume give the
    // same text.
    return QString::number(static_cast<qulonglong>(status.st_dev));
}

fs::path derived_relative_path(const QString& filename, const std::optional<base::UtcTime>& created_at) {
    if (!created_at) return base::to_path(filename);
    // Floor rather than truncation puts a fractional time before 1970 in the second it belongs to,
    // not the one after.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(*created_at);
    const std::time_t t = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm local{};
    // Year and month follow the computer's time zone: a photo taken near midnight at a month's end
    // can land in either month. For tm_year 124 and tm_mon 0 the folder is "2024/January".
    localtime_r(&t, &local);
    const QString year = QStringLiteral("%1").arg(local.tm_year + 1900, 4, 10, QLatin1Char('0'));
    return fs::path(year.toStdString()) / kMonths.at(static_cast<std::size_t>(local.tm_mon)) / base::to_path(filename);
}

std::optional<QString> archive_path_override(const PhotoResource& resource) {
    // Gives a path only when it differs from the derived one, for instance after a collision
    // rename; nullopt means that name and date are enough to rebuild it.
    if (resource.relative_path == derived_relative_path(resource.filename, resource.created_at)) return std::nullopt;
    return relative_text(resource.relative_path);
}

bool destination_entry_exists(const fs::path& path) {
    struct stat status {};
    // lstat does not follow links, so a link whose target is gone still counts as occupying the
    // name.
    return ::lstat(path.c_str(), &status) == 0;
}

QString file_suffix(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // ".jpg" and "name." have no suffix, while "a.tar.gz" gives ".gz". file_stem relies on this,
    // so stem plus suffix is always the full name.
    if (dot <= 0 || dot == name.size() - 1) return {};
    return name.mid(dot);
}

QString file_stem(const QString& name) { return name.left(name.size() - file_suffix(name).size()); }

std::vector<PhotoResource> plan_collision_safe_paths(const std::vector<PhotoResource>& resources,
                                                     const fs::path& destination) {
    std::vector<PhotoResource> named = resources;
    // Current edits are named after their original so the two sort and read together.
    std::map<QString, std::vector<std::size_t>> by_asset;
    for (std::size_t i = 0; i < named.size(); ++i) by_asset[named[i].asset_id].push_back(i);
    for (auto& resource : named) {
        if (!resource.is_current_edit) continue;
        const PhotoResource* original = nullptr;
        for (std::size_t index : by_asset[resource.asset_id]) {
            const PhotoResource& candidate = resources[index];
            // An edit is matched only with an original of the same kind, so the edited video of a
            // Live Photo is not named after the still image.
            if (candidate.is_current_edit || candidate.is_raw != resource.is_raw ||
                candidate.is_live_photo_companion != resource.is_live_photo_companion) {
                continue;
            }
            // The smallest resource_id wins, which keeps the name independent of the order in
            // which files were listed.
            if (!original || candidate.resource_id < original->resource_id) original = &candidate;
        }
        if (!original) continue;
        const QString edit_stem = file_stem(resource.filename);
        const QString original_stem = file_stem(original->filename);
        if (original_stem == edit_stem) continue;
        // An edit "Edit.jpg" of "IMG_1.HEIC" becomes "Edit_IMG_1.jpg": the edit keeps its own
        // suffix, since its format can differ from the original's.
        const QString name = edit_stem + QLatin1Char('_') + original_stem + file_suffix(resource.filename);
        resource.filename = name;
        resource.relative_path = resource.relative_path.parent_path() / base::to_path(name);
    }

    std::vector<std::size_t> order(named.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Names are given out in resource_id order, so which of two clashing files keeps the plain
    // name does not depend on the input order. Only indexes are sorted; the result keeps the
    // caller's order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return named[a].resource_id < named[b].resource_id; });
    std::set<std::string> reserved;
    for (std::size_t index : order) {
        PhotoResource& resource = named[index];
        validate_relative_path(resource.relative_path);
        auto taken = [&](const fs::path& path) {
            return reserved.count(path.generic_string()) > 0 || destination_entry_exists(destination / path);
        };
        if (taken(resource.relative_path)) {
            const QString name = base::to_qstring(resource.relative_path.filename());
            // The tag comes from the resource id, so a file gets the same new name on every
            // planning: "IMG.jpg" becomes "IMG--" plus eight hex digits plus ".jpg".
            const QString hash = QString::fromLatin1(base::sha256_hex(resource.resource_id.toStdString()).substr(0, 8));
            const QString renamed = file_stem(name) + QStringLiteral("--") + hash + file_suffix(name);
            resource.relative_path = resource.relative_path.parent_path() / base::to_path(renamed);
            // There is one alternative name and no counter. Three entries sharing both path and
            // resource id would give the plain name, the tagged name and then this error, which
            // abandons the whole plan.
            if (taken(resource.relative_path)) {
                throw ArchiveNameCollisionError(
                    QStringLiteral("Archive destination already contains the collision-safe filename."));
            }
        }
        // Reserved only after the final name is known, so that later files in the loop see it; the
        // disk check alone cannot, as nothing has been written yet.
        reserved.insert(resource.relative_path.generic_string());
    }
    return named;
}

NewPreviewDestinationCheck check_new_preview_destination(const fs::path& destination) {
    try {
        const fs::path resolved = validate_destination(destination);
        if (!holds_only_run_leftovers(resolved)) return {QStringLiteral("destination_not_empty")};
        return {};
    } catch (const UnsafeDestinationError&) {
        return {QStringLiteral("invalid_destination")};
    } catch (const std::system_error&) {
        return {QStringLiteral("destination_unavailable")};
    }
}

QString new_preview_destination_message(const NewPreviewDestinationCheck& check) {
    // Any other code gets the general text, and so does a check that is ready, so ask for a
    // message only after is_ready() is false.
    if (check.error_code == QLatin1String("destination_not_empty")) {
        return QStringLiteral("This folder isn\u2019t empty. Choose an empty folder for a new preview.");
    }
    return QStringLiteral("This folder can\u2019t be used for a new preview. Choose another folder.");
}

} // namespace quillmere::photo_archive
