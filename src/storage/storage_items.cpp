/*
 * Lists local folders as storage items and resolves local locations to paths on disk. A listing
 * first checks that the location is local, joins its root with its relative path, sorts the
 * children by name and then builds one item for each. Every item keeps the root of the listed
 * location and differs in relative path and item id, so a folder item's location can be passed
 * back to `list_folder` to go one level deeper.
 */
#include "storage/storage_items.h"

#include "base/paths.h"

#include <algorithm>

namespace quillmere::storage {

StorageItemCapabilities StorageItemCapabilities::full_local_access() {
    return {.can_list = true,
            .can_read = true,
            .can_write = true,
            .can_copy = true,
            .can_move = true,
            .can_trash = true,
            .can_download = true,
            .can_upload = true};
}

QString LocalStorageProvider::provider_key() const {
    return QString::fromLatin1(LOCAL_PROVIDER_KEY);
}

StorageLocation LocalStorageProvider::root_location(const std::filesystem::path& path) const {
    return local_folder_location(path);
}

std::vector<StorageItem> LocalStorageProvider::list_folder(const StorageLocation& location) const {
    const StorageLocation local = ensure_local_location(location);
    const std::filesystem::path base_relative = local.relative_path();
    // The root is handled apart so that "." is not joined into the folder path, from which the
    // children's item ids are made.
    const bool at_root = local.provider_path() == QLatin1String(".");
    const std::filesystem::path folder = at_root ? local.require_local_path()
                                                 : local.require_local_path() / base_relative;

    std::vector<std::filesystem::path> children;
    // Collected before sorting because a directory iterator gives no particular order.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) children.push_back(entry.path());
    // UTF-8 byte order is code-point order.
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
        return a.filename().string() < b.filename().string();
    });

    std::vector<StorageItem> items;
    items.reserve(children.size());
    for (const auto& child : children) {
        const auto status = std::filesystem::status(child);  // follows links: a link to a folder is one
        const bool is_folder = std::filesystem::is_directory(status);
        // Stays empty for folders, which tells them apart from a file of size 0.
        std::optional<std::int64_t> size;
        if (!is_folder) {
            // A dangling link fails here, as reading its size must; sockets and pipes have no size to read.
            const bool sized = std::filesystem::is_regular_file(status) || !std::filesystem::exists(status);
            size = sized ? static_cast<std::int64_t>(std::filesystem::file_size(child)) : 0;
        }
        const QString absolute = base::to_qstring(child);
        // Relative to the root, not to the listed folder: with root "/data" and relative path
        // "docs", the child "a.txt" becomes "docs/a.txt". Passing it on as a path rather than text
        // keeps blanks at the ends of a name.
        const std::filesystem::path relative = at_root ? child.filename() : base_relative / child.filename();
        items.push_back(StorageItem{
            .item_id = absolute,
            .name = base::to_qstring(child.filename()),
            .kind = is_folder ? StorageItemKind::Folder : StorageItemKind::File,
            .location = local.with_relative_path(relative, absolute),
            .size = size,
            .version = std::nullopt,
            .capabilities = StorageItemCapabilities::full_local_access(),
        });
    }
    return items;
}

std::filesystem::path LocalStorageProvider::resolve_local_path(const StorageLocation& location) const {
    // Yields the root folder alone, without the relative path joined on. The return by value
    // copies the path before the temporary location that owns it is gone.
    return ensure_local_location(location).require_local_path();
}

} // namespace quillmere::storage
