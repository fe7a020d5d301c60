/*
 * Builds and compares locations, each a root plus a normalised relative path. The public
 * constructor cleans and checks every required field, while `with_relative_path` copies an
 * existing location and normalises only the new path. Text and parsed paths enter through separate
 * functions but meet in `normalise_posix_relative`, which refuses absolute paths and "..". Invalid
 * input leaves through `refuse` as a `StorageError` with a code. Local roots are made absolute by
 * `absolute_local_path`, so that later comparisons see one form.
 */
#include "storage/storage_location.h"

#include "base/paths.h"
#include "errors/storage_error.h"

#include <QDir>
#include <QStringList>

namespace quillmere::storage {

namespace {

[[noreturn]] void refuse(const char* code, const QString& message) {
    throw StorageError(message, {.code = QString::fromLatin1(code)});
}

// Steps 2 to 4 of the normalisation: POSIX reading, then the two refusals.
QString normalise_posix_relative(const QString& text) {
    if (text.startsWith(QLatin1Char('/'))) {
        refuse(STORAGE_INVALID_RELATIVE_PATH, QStringLiteral("Storage relative paths must not be absolute."));
    }
    QStringList parts;
    // Skipping empty and "." parts turns "./a//b/" into "a/b".
    for (const QString& part : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        // Refused wherever it stands, even in "a/../b", which would end up below the root again.
        if (part == QLatin1String("..")) {
            refuse(STORAGE_INVALID_RELATIVE_PATH,
                   QStringLiteral("Storage relative paths must not escape their root."));
        }
        parts.append(part);
    }
    // A path with no parts left, such as "./", names the root itself.
    return parts.isEmpty() ? QStringLiteral(".") : parts.join(QLatin1Char('/'));
}

QString normalise_relative_text(const QString& text) {
    QString cleaned = text.trimmed();
    // Must precede the check for absolute paths, so that "\a" is read as "/a" and refused. "
    // docs\a " becomes "docs/a".
    cleaned.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (cleaned.isEmpty()) cleaned = QStringLiteral(".");
    return normalise_posix_relative(cleaned);
}

QString normalise_relative_parsed(const std::filesystem::path& path) {
    // The root name is tested as well because a Windows path such as "C:a" has a drive but no root
    // directory.
    if (path.has_root_directory() || path.has_root_name()) {
        refuse(STORAGE_INVALID_RELATIVE_PATH, QStringLiteral("Storage relative paths must not be absolute."));
    }
    return normalise_posix_relative(base::path_qstring(path.generic_string()));
}

} // namespace

QString normalize_provider_key(const QString& provider_key) {
    return provider_key.trimmed().toLower();
}

std::filesystem::path absolute_local_path(const std::filesystem::path& path) {
    std::filesystem::path expanded = path;
    auto first = path.begin();
    // Only a whole first component counts: "~/a" is expanded, "~a" is taken as an ordinary name.
    if (first != path.end() && *first == "~") {
        expanded = base::to_path(QDir::homePath());
        for (auto it = std::next(first); it != path.end(); ++it) expanded /= *it;
    }
    // An empty path is relative too and ends up as the working folder.
    if (expanded.is_relative()) expanded = std::filesystem::current_path() / expanded;
    // Rebuilt from its elements: drops repeated and trailing separators, keeps every named component.
    std::filesystem::path result = expanded.root_path();
    for (const auto& element : expanded.relative_path()) {
        // A trailing separator shows up as an empty element, and appending that would put the
        // separator back.
        if (!element.empty()) result /= element;
    }
    return result;
}

StorageLocation::StorageLocation(const QString& provider, const QString& root_id, const QString& display_name,
                                 StorageLocationOptions options)
    : provider_(normalize_provider_key(provider)),
      root_id_(root_id.trimmed()),
      display_name_(display_name.trimmed()),
      account_id_(std::move(options.account_id)),
      container_id_(std::move(options.container_id)),
      item_id_(std::move(options.item_id)) {
    // The checks run in a fixed order, so with several invalid fields the first one here decides
    // the error code. They look at the trimmed values, which makes a field of blanks count as
    // missing.
    if (provider_.isEmpty()) refuse(STORAGE_MISSING_PROVIDER, QStringLiteral("Storage provider is required."));
    if (root_id_.isEmpty()) refuse(STORAGE_MISSING_ROOT, QStringLiteral("Storage root ID is required."));
    if (display_name_.isEmpty()) {
        refuse(STORAGE_MISSING_DISPLAY_NAME, QStringLiteral("Storage display name is required."));
    }
    relative_path_ = normalise_relative_text(options.relative_path);
    if (is_local()) {
        if (!options.local_path) {
            refuse(STORAGE_MISSING_LOCAL_PATH,
                   QStringLiteral("Local storage locations require a local filesystem path."));
        }
        local_path_ = absolute_local_path(*options.local_path);
    } else {
        // For other providers a local path is optional and stored as given, without being made
        // absolute.
        local_path_ = std::move(options.local_path);
    }
}

// Expects a path that is already normalised and does not check it again; the `Parsed` tag marks
// that promise. The local path is copied unchanged, since it names the root and not the item.
StorageLocation::StorageLocation(const StorageLocation& base, QString normalised_relative_path,
                                 std::optional<QString> item_id, Parsed)
    : StorageLocation(base) {
    relative_path_ = std::move(normalised_relative_path);
    if (item_id) item_id_ = std::move(item_id);
}

std::filesystem::path StorageLocation::relative_path() const {
    return base::to_path(relative_path_);
}

bool StorageLocation::is_local() const {
    return provider_ == QLatin1String(LOCAL_PROVIDER_KEY);
}

const std::filesystem::path& StorageLocation::require_local_path() const {
    // Tests for the path, not the provider, so a remote location that carries a local path passes.
    // The returned reference lives only as long as this location.
    if (!local_path_) {
        refuse(STORAGE_LOCATION_NOT_LOCAL,
               QStringLiteral("Storage location for provider '%1' is not a local path.").arg(provider_));
    }
    return *local_path_;
}

StorageLocation StorageLocation::with_relative_path(const QString& relative_path,
                                                    std::optional<QString> item_id) const {
    return StorageLocation(*this, normalise_relative_text(relative_path), std::move(item_id), Parsed{});
}

// A literal can also convert to a filesystem path; this overload makes sure it is treated as text.
StorageLocation StorageLocation::with_relative_path(const char* relative_path,
                                                    std::optional<QString> item_id) const {
    return with_relative_path(QString::fromUtf8(relative_path), std::move(item_id));
}

StorageLocation StorageLocation::with_relative_path(const std::filesystem::path& relative_path,
                                                    std::optional<QString> item_id) const {
    return StorageLocation(*this, normalise_relative_parsed(relative_path), std::move(item_id), Parsed{});
}

std::size_t qHash(const StorageLocation& location, std::size_t seed) noexcept {
    const auto optional_text = [](const std::optional<QString>& value) {
        // Adding 1 separates a present value whose hash is 0 from a missing one.
        return value ? ::qHash(*value) + 1 : std::size_t{0};
    };
    const std::size_t local = location.local_path() ? std::filesystem::hash_value(*location.local_path()) + 1 : 0;
    // Uses the same fields as `operator==`. A field added to the hash but not to the comparison
    // would let equal locations hash differently.
    return qHashMulti(seed, location.provider(), location.root_id(), location.display_name(),
                      location.provider_path(), optional_text(location.account_id()),
                      optional_text(location.container_id()), optional_text(location.item_id()), local);
}

StorageLocation local_folder_location(const std::filesystem::path& path) {
    const std::filesystem::path absolute = absolute_local_path(path);
    const QString text = base::to_qstring(absolute);
    // "/data/docs" is named "docs". At the file-system root the file name is empty and the
    // constructor would refuse it, so the full path stands in.
    const QString name = absolute.has_relative_path() ? base::to_qstring(absolute.filename()) : text;
    return StorageLocation(QString::fromLatin1(LOCAL_PROVIDER_KEY), text, name,
                           {.item_id = text, .local_path = absolute});
}

bool locations_match(const std::optional<StorageLocation>& source, const std::optional<StorageLocation>& target) {
    // Two missing locations do not match each other either.
    if (!source || !target) return false;
    // Optional ids are compared as they are: two missing account ids are equal, a missing and a
    // present one are not.
    return source->provider() == target->provider() && source->account_id() == target->account_id() &&
           source->container_id() == target->container_id() && source->root_id() == target->root_id() &&
           source->provider_path() == target->provider_path();
}

StorageLocation ensure_local_location(const StorageLocation& location,
                                      const std::optional<std::filesystem::path>& expected_path) {
    if (!location.is_local()) {
        refuse(STORAGE_LOCATION_NOT_LOCAL,
               QStringLiteral("Expected a local storage location, got provider '%1'.").arg(location.provider()));
    }
    // Only the expected path needs converting, as the constructor has already converted the stored
    // one. In the working folder "/data", an expected "docs/" matches "/data/docs"; a link to that
    // folder does not.
    if (expected_path && absolute_local_path(*expected_path) != location.require_local_path()) {
        refuse(STORAGE_LOCAL_PATH_MISMATCH,
               QStringLiteral("Local storage location path does not match the expected filesystem path."));
    }
    return location;
}

} // namespace quillmere::storage
