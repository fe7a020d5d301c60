#include "storage/dropbox/entry.h"

#include "base/time_format.h"
#include "storage/json_fields.h"

#include <chrono>

namespace quillmere::storage::dropbox {
namespace {

} // namespace

std::optional<std::int64_t> DropboxEntry::modified_epoch() const {
    if (!modified_time) return std::nullopt;
    const auto parsed = base::parse_iso_datetime(*modified_time);
    if (!parsed) return std::nullopt;
    // Toward zero, like dropping the fraction of the seconds count.
    return std::chrono::duration_cast<std::chrono::seconds>(parsed->time_since_epoch()).count();
}

StorageItemCapabilities DropboxEntry::capabilities() const {
    const bool folder = is_folder();
    return {.can_list = folder,
            .can_read = !folder,
            .can_write = true,
            .can_copy = false,
            .can_move = false,
            .can_trash = true,
            .can_download = !folder,
            .can_upload = false};
}

RemoteEntry DropboxEntry::to_remote_entry() const {
    return {.item_id = item_id,
            .name = name,
            .is_folder = is_folder(),
            .path_display = path_display,
            .size = size,
            .modified_time = modified_time,
            .modified_epoch = modified_epoch(),
            .version = revision,
            .content_hash = content_hash,
            .capabilities = capabilities()};
}

DropboxEntry DropboxEntry::from_metadata(const nlohmann::json& metadata) {
    DropboxEntry entry;
    if (!metadata.is_object()) return entry;
    entry.item_id = json_string(metadata, "id");
    if (entry.item_id.isEmpty()) entry.item_id = json_string(metadata, "path_lower");
    entry.name = json_string(metadata, "name");
    entry.path_display = json_string(metadata, "path_display");
    entry.tag = json_string(metadata, ".tag");
    if (const auto size = metadata.find("size"); size != metadata.end() && size->is_number()) {
        entry.size = size->is_number_float() ? static_cast<std::int64_t>(size->get<double>()) : size->get<std::int64_t>();
    }
    entry.revision = json_optional_string(metadata, "rev");
    entry.modified_time = json_optional_string(metadata, "client_modified");
    if (!entry.modified_time) entry.modified_time = json_optional_string(metadata, "server_modified");
    entry.content_hash = json_optional_string(metadata, "content_hash");
    return entry;
}

DropboxEntry dropbox_root_entry() {
    return {.item_id = QStringLiteral("root"), .name = QStringLiteral("Dropbox"), .tag = QStringLiteral("folder")};
}

} // namespace quillmere::storage::dropbox
