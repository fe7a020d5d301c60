#pragma once

#include "storage/remote_client.h"
#include "storage/storage_items.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace quillmere::storage::dropbox {

struct DropboxAccount {
    QString account_id;
    QString email;
    QString display_name;

    friend bool operator==(const DropboxAccount&, const DropboxAccount&) = default;
};

// One Dropbox item as a metadata object of a reply describes it.
struct DropboxEntry {
    QString item_id;       // "id", else "path_lower"
    QString name;
    QString path_display;
    QString tag;           // ".tag": "folder", "file", ...
    std::optional<std::int64_t> size;
    std::optional<QString> revision;
    std::optional<QString> modified_time;  // "client_modified", else "server_modified"
    std::optional<QString> content_hash;

    bool is_folder() const { return tag == QLatin1String("folder"); }
    // Whole seconds since the epoch, the fraction dropped; none without a readable time.
    std::optional<std::int64_t> modified_epoch() const;
    StorageItemCapabilities capabilities() const;
    // The provider-neutral form the tools see.
    RemoteEntry to_remote_entry() const;

    // A "size" that is not a whole byte count below 2^63 fails with dropbox_response_invalid.
    static DropboxEntry from_metadata(const nlohmann::json& metadata);

    friend bool operator==(const DropboxEntry&, const DropboxEntry&) = default;
};

// The top of the user's Dropbox: item id "root", name "Dropbox", an empty display path.
DropboxEntry dropbox_root_entry();

} // namespace quillmere::storage::dropbox
