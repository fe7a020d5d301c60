#pragma once

#include "base/cancel.h"
#include "storage/storage_items.h"
#include "storage/storage_location.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace quillmere::storage {

// One remote item as a provider listed it, in the fields both providers fill (each leaves the others empty).
// Callers read item_id, name, is_folder and, for Dropbox, path_display; the collectors and pickers read the rest.
struct RemoteEntry {
    QString item_id;
    QString name;
    bool is_folder = false;
    QString path_display;                     // Dropbox display path
    QString mime_type;                        // Google Drive item type
    std::optional<QString> drive_id;          // Google Drive shared drive holding the item
    std::optional<std::int64_t> size;
    std::optional<QString> modified_time;     // ISO 8601 / RFC 3339 as the provider wrote it
    std::optional<std::int64_t> modified_epoch;  // whole seconds, the fraction dropped
    std::optional<QString> version;           // Dropbox revision, Google Drive version
    std::optional<QString> content_hash;      // Dropbox content hash
    std::optional<QString> web_view_link;
    std::optional<QString> shortcut_target_id;
    StorageItemCapabilities capabilities;

    friend bool operator==(const RemoteEntry&, const RemoteEntry&) = default;
};

// Provider options of the client operations; a provider reads the fields it knows and ignores the others
// (Dropbox reads none of the listing ones).
struct ListChildrenOptions {
    std::optional<QString> drive_id;
    bool folders_only = false;
    ShouldCancel should_cancel;
};

struct FindChildrenOptions {
    std::optional<QString> drive_id;
    std::optional<QString> mime_type;
    ShouldCancel should_cancel;
};

struct CreateFolderOptions {
    std::optional<QString> drive_id;
    ShouldCancel should_cancel;
};

struct UploadOptions {
    ShouldCancel should_cancel;
    std::optional<std::int64_t> source_modified_epoch;
    std::optional<QString> drive_id;          // Google Drive
    std::optional<QString> existing_file_id;  // Google Drive: replace this file's content
    std::optional<QString> modified_time;     // Google Drive: RFC 3339
};

// A client of one cloud provider, built per use and per thread. Every operation blocks its caller and
// raises StorageError (code storage_operation_canceled when a cancel check answers true).
class RemoteProviderClient {
public:
    virtual ~RemoteProviderClient() = default;

    // The top-level folders a user may browse.
    virtual std::vector<RemoteEntry> list_roots() = 0;
    // Every child of a folder, all pages fetched.
    virtual std::vector<RemoteEntry> list_children(const QString& parent_id,
                                                   const ListChildrenOptions& options = {}) = 0;
    // The children whose name equals `name` exactly.
    virtual std::vector<RemoteEntry> find_children_by_name(const QString& parent_id, const QString& name,
                                                           const FindChildrenOptions& options = {}) = 0;
    virtual RemoteEntry create_folder(const QString& parent_id, const QString& name,
                                      const CreateFolderOptions& options = {}) = 0;
    // The location of a chosen folder entry, with the signed-in account.
    virtual StorageLocation build_location(const RemoteEntry& entry) = 0;
    // Streams the remote file into the local file.
    virtual void download_file(const QString& item_id, const std::filesystem::path& destination,
                               const ShouldCancel& should_cancel = {}) = 0;
    // Uploads a local file into a remote folder under `name`.
    virtual void upload_file(const QString& parent_id, const QString& name, const std::filesystem::path& source,
                             const UploadOptions& options = {}) = 0;
    // Moves the remote item to the provider's trash.
    virtual void trash_file(const QString& item_id, const ShouldCancel& should_cancel = {}) = 0;
};

// Further names kept for callers written against the older vocabulary.
using SyncProviderClient = RemoteProviderClient;
using RemoteStorageClient = RemoteProviderClient;

} // namespace quillmere::storage
