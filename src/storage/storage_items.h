#pragma once

#include "storage/storage_location.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace quillmere::storage {

// What may be done with a listed item; everything false unless a provider says otherwise.
struct StorageItemCapabilities {
    bool can_list = false;
    bool can_read = false;
    bool can_write = false;
    bool can_copy = false;
    bool can_move = false;
    bool can_trash = false;
    bool can_download = false;
    bool can_upload = false;

    static StorageItemCapabilities full_local_access();

    friend bool operator==(const StorageItemCapabilities&, const StorageItemCapabilities&) = default;
};

enum class StorageItemKind { File, Folder };

// One item of a folder listing.
struct StorageItem {
    QString item_id;
    QString name;
    StorageItemKind kind;
    StorageLocation location;
    std::optional<std::int64_t> size;
    std::optional<QString> version;
    StorageItemCapabilities capabilities;

    bool is_file() const { return kind == StorageItemKind::File; }
    bool is_folder() const { return kind == StorageItemKind::Folder; }

    friend bool operator==(const StorageItem&, const StorageItem&) = default;
};

// A provider of listable folders.
class StorageProvider {
public:
    virtual ~StorageProvider() = default;
    virtual QString provider_key() const = 0;
    virtual StorageLocation root_location(const std::filesystem::path& path) const = 0;
    virtual std::vector<StorageItem> list_folder(const StorageLocation& location) const = 0;
    virtual std::filesystem::path resolve_local_path(const StorageLocation& location) const = 0;
};

// Folders on the local disk.
class LocalStorageProvider final : public StorageProvider {
public:
    QString provider_key() const override;
    StorageLocation root_location(const std::filesystem::path& path) const override;
    // The children of the folder the location names (local path joined with its relative path), in
    // code-point order of their names; file-system errors reach the caller.
    std::vector<StorageItem> list_folder(const StorageLocation& location) const override;
    std::filesystem::path resolve_local_path(const StorageLocation& location) const override;
};

} // namespace quillmere::storage
