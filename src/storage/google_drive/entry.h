#pragma once

#include "base/error.h"
#include "storage/remote_client.h"
#include "storage/storage_items.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace quillmere::storage::google_drive {

// One Drive item as the API described it.
struct GoogleDriveEntry {
    QString item_id;
    QString name;
    QString mime_type;
    std::optional<std::int64_t> size;
    std::optional<QString> modified_time;  // RFC 3339
    std::optional<QString> version;
    std::optional<QString> drive_id;       // the shared drive holding the item
    std::optional<QString> web_view_link;
    StorageItemCapabilities capabilities;
    std::optional<QString> shortcut_target_id;

    bool is_folder() const;
    bool is_shortcut() const;
    // Docs, Sheets, ... and shortcuts; not folders.
    bool is_google_workspace() const;
    // Neither folder, shortcut nor Workspace item: bytes that can be downloaded.
    bool is_downloadable_binary() const;
    // The modified time in whole seconds since the epoch, the fraction dropped.
    std::optional<std::int64_t> modified_epoch() const;

    // The provider-neutral form, and back.
    RemoteEntry to_remote_entry() const;
    static GoogleDriveEntry from_remote_entry(const RemoteEntry& entry);

    friend bool operator==(const GoogleDriveEntry&, const GoogleDriveEntry&) = default;
};

struct GoogleDriveStorageQuota {
    std::optional<std::int64_t> limit_bytes;
    std::optional<std::int64_t> usage_bytes;
    std::optional<std::int64_t> drive_usage_bytes;
    std::optional<std::int64_t> trash_usage_bytes;

    // None for an account without a limit; never below 0.
    std::optional<std::int64_t> available_bytes() const;

    friend bool operator==(const GoogleDriveStorageQuota&, const GoogleDriveStorageQuota&) = default;
};

struct GoogleDriveAccount {
    QString email;
    QString display_name;

    friend bool operator==(const GoogleDriveAccount&, const GoogleDriveAccount&) = default;
};

// A reply object that lacks "id" where an entry is expected.
class MalformedReplyError : public TracedError {
public:
    using TracedError::TracedError;
};

// The entry of a reply object ("id" required: MalformedReplyError otherwise).
GoogleDriveEntry entry_from_payload(const nlohmann::json& payload);

// Whole-number text (or a whole JSON number) as a number; none when absent, empty or anything else.
std::optional<std::int64_t> whole_number(const nlohmann::json& value);

// Whole seconds of an RFC 3339 time ("Z" read as UTC), the fraction dropped; none when it does not parse.
std::optional<std::int64_t> rfc3339_epoch(const QString& text);

} // namespace quillmere::storage::google_drive
