#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

namespace quillmere::storage {

inline constexpr const char* LOCAL_PROVIDER_KEY = "local";

// Provider keys are compared trimmed and lower-cased everywhere.
QString normalize_provider_key(const QString& provider_key);

// Named arguments of a StorageLocation after its three required fields.
struct StorageLocationOptions {
    QString relative_path = QStringLiteral(".");  // text: trimmed, "\" read as "/"
    std::optional<QString> account_id;
    std::optional<QString> container_id;
    std::optional<QString> item_id;
    std::optional<std::filesystem::path> local_path;  // required for "local": the root folder on disk
};

// A folder (or a file inside one) on the local disk or at a cloud provider: a root plus a relative path
// below it. Immutable; construction normalises the fields and refuses invalid ones with a StorageError.
// For a local location `local_path` is always the root: the file on disk is local_path / relative_path.
class StorageLocation {
public:
    StorageLocation(const QString& provider, const QString& root_id, const QString& display_name,
                    StorageLocationOptions options = {});

    const QString& provider() const noexcept { return provider_; }
    const QString& root_id() const noexcept { return root_id_; }
    const QString& display_name() const noexcept { return display_name_; }
    // The normalised relative path: POSIX components joined by "/", "." for the root itself.
    std::filesystem::path relative_path() const;
    const std::optional<QString>& account_id() const noexcept { return account_id_; }
    const std::optional<QString>& container_id() const noexcept { return container_id_; }
    const std::optional<QString>& item_id() const noexcept { return item_id_; }
    const std::optional<std::filesystem::path>& local_path() const noexcept { return local_path_; }

    bool is_local() const;
    bool is_remote() const { return !is_local(); }
    // The relative path as POSIX text, "." at the root.
    const QString& provider_path() const noexcept { return relative_path_; }

    // Throws storage_location_not_local when the location has no local path.
    const std::filesystem::path& require_local_path() const;

    // The same location at another relative path. As text the path is trimmed and "\" becomes "/"; a parsed
    // path is taken as given (so names with blanks or backslashes survive). Without an item id the old one
    // is kept: an item id can be replaced this way, never cleared.
    StorageLocation with_relative_path(const QString& relative_path,
                                       std::optional<QString> item_id = std::nullopt) const;
    StorageLocation with_relative_path(const char* relative_path,
                                       std::optional<QString> item_id = std::nullopt) const;
    StorageLocation with_relative_path(const std::filesystem::path& relative_path,
                                       std::optional<QString> item_id = std::nullopt) const;

    friend bool operator==(const StorageLocation&, const StorageLocation&) = default;

private:
    struct Parsed {};
    StorageLocation(const StorageLocation& base, QString normalised_relative_path,
                    std::optional<QString> item_id, Parsed);

    QString provider_;
    QString root_id_;
    QString display_name_;
    QString relative_path_;
    std::optional<QString> account_id_;
    std::optional<QString> container_id_;
    std::optional<QString> item_id_;
    std::optional<std::filesystem::path> local_path_;
};

std::size_t qHash(const StorageLocation& location, std::size_t seed = 0) noexcept;

// The location of a local folder: the path made absolute ("~" expanded, joined to the working folder,
// links not resolved), named after its last component (or the whole path text at the file-system root).
StorageLocation local_folder_location(const std::filesystem::path& path);

// Same place on the same account: provider, account id, container id, root id and relative path equal.
// False when either side is missing. Display name, item id and local path play no part.
bool locations_match(const std::optional<StorageLocation>& source, const std::optional<StorageLocation>& target);

// Returns the location when it is local and, with an expected path, when that path made absolute like a
// local path equals the location's local path. Throws storage_location_not_local or
// storage_local_path_mismatch otherwise.
StorageLocation ensure_local_location(const StorageLocation& location,
                                      const std::optional<std::filesystem::path>& expected_path = std::nullopt);

// A path made absolute the way a local location stores it: a leading "~" expanded to the home folder, a
// relative path joined to the working folder, repeated and trailing separators dropped; links, "." and ".."
// are kept as written.
std::filesystem::path absolute_local_path(const std::filesystem::path& path);

} // namespace quillmere::storage

template <>
struct std::hash<quillmere::storage::StorageLocation> {
    std::size_t operator()(const quillmere::storage::StorageLocation& location) const noexcept {
        return quillmere::storage::qHash(location);
    }
};
