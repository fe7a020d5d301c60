/*
 * Keeps collected records in insertion order and turns remote names into relative paths. The map
 * pairs a vector of records with an index from item id to position, and both must change together.
 * A checked path and a display path share one join; only the first refuses names that are not a
 * single component.
 */
#include "storage/remote_tree.h"

#include "base/paths.h"
#include "errors/storage_error.h"

namespace quillmere::storage {

std::filesystem::path RemoteFileRecord::path_key() const {
    return base::to_path(relative_path);
}

bool RemoteFileMap::insert_or_assign(RemoteFileRecord record) {
    const auto found = index_.constFind(record.item_id);
    if (found != index_.cend()) {
        records_[*found] = std::move(record);
        return false;
    }
    // Must come before the push: `size()` is still the position the record will take, and its item
    // id has not been moved away yet.
    index_.insert(record.item_id, records_.size());
    records_.push_back(std::move(record));
    return true;
}

const RemoteFileRecord* RemoteFileMap::find(const QString& item_id) const {
    const auto found = index_.constFind(item_id);
    // Points into the vector, so adding a new id later can leave it dangling.
    return found == index_.cend() ? nullptr : &records_[*found];
}

bool is_single_path_component(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

std::optional<QString> child_relative_path(const QString& parent_relative_path, const QString& name) {
    if (!is_single_path_component(name)) return std::nullopt;
    return child_display_path(parent_relative_path, name);
}

QString child_display_path(const QString& parent_display_path, const QString& display_name) {
    // The root adds no prefix: "." and "a" give "a", while "docs" and "a" give "docs/a".
    if (parent_display_path.isEmpty() || parent_display_path == QLatin1String(".")) return display_name;
    return parent_display_path + QLatin1Char('/') + display_name;
}

void require_collector_provider(const StorageLocation& location, const QString& provider_key) {
    if (location.provider() == provider_key) return;
    throw StorageError(QStringLiteral("Unsupported provider: %1").arg(location.provider()),
                       {.code = QString::fromLatin1(STORAGE_UNSUPPORTED_PROVIDER)});
}

} // namespace quillmere::storage
