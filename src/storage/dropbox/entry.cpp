/*
 * Turns the metadata objects of Dropbox replies into typed entries and those into the
 * provider-neutral form. Raw JSON enters through from_metadata, which settles the fallbacks
 * between members and refuses an impossible size; to_remote_entry then copies the fields and adds
 * the values derived from them, the epoch time and the capabilities. The derived values are
 * computed on each call and not stored, so they follow later changes to the entry's fields.
 */
#include "storage/dropbox/entry.h"

#include "base/time_format.h"
#include "storage/dropbox/errors.h"
#include "storage/json_fields.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quillmere::storage::dropbox {
namespace {

// A size is a whole number of bytes that std::int64_t holds; JSON may carry anything a double can.
std::optional<std::int64_t> whole_byte_count(const nlohmann::json& value) {
    // The parser stores a literal without a minus sign as unsigned, so ordinary sizes arrive here.
    // The bound is tested before the cast, because 9223372036854775808 would turn negative in
    // std::int64_t.
    if (value.is_number_unsigned()) {
        const auto count = value.get<std::uint64_t>();
        if (count <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(count);
    } else if (value.is_number_integer()) {
        const auto count = value.get<std::int64_t>();
        if (count >= 0) return count;
    } else if (value.is_number_float()) {
        // A size written as 1024.0 gives 1024, while 10.5 gives none.
        const double count = value.get<double>();
        // 2^63 is the first double beyond the range; NaN fails every comparison.
        if (count >= 0 && count < 9223372036854775808.0 && std::floor(count) == count)
            return static_cast<std::int64_t>(count);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::int64_t> DropboxEntry::modified_epoch() const {
    if (!modified_time) return std::nullopt;
    const auto parsed = base::parse_iso_datetime(*modified_time);
    if (!parsed) return std::nullopt;
    // Toward zero, like dropping the fraction of the seconds count.
    return std::chrono::duration_cast<std::chrono::seconds>(parsed->time_since_epoch()).count();
}

// Only the folder test separates the two sets of flags, so an entry whose tag is empty or anything
// other than "folder" gets those of a file.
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
    // A value that is not an object gives an entry with empty fields and no error, so a caller
    // that needs an item has to check the id.
    if (!metadata.is_object()) return entry;
    entry.item_id = json_string(metadata, "id");
    if (entry.item_id.isEmpty()) entry.item_id = json_string(metadata, "path_lower");
    entry.name = json_string(metadata, "name");
    entry.path_display = json_string(metadata, "path_display");
    entry.tag = json_string(metadata, ".tag");
    // A missing, null or text size just leaves the field empty, as for folders. Only a number that
    // is no valid byte count, such as -1, throws.
    if (const auto size = metadata.find("size"); size != metadata.end() && size->is_number()) {
        entry.size = whole_byte_count(*size);
        if (!entry.size) throw dropbox_error(DROPBOX_RESPONSE_INVALID, QStringLiteral("Dropbox returned an invalid response."));
    }
    entry.revision = json_optional_string(metadata, "rev");
    entry.modified_time = json_optional_string(metadata, "client_modified");
    // The server's time replaces a client time that is absent, not one that is present but
    // unreadable; for the latter modified_epoch() gives none.
    if (!entry.modified_time) entry.modified_time = json_optional_string(metadata, "server_modified");
    entry.content_hash = json_optional_string(metadata, "content_hash");
    return entry;
}

// "root" is a marker and not a Dropbox path: code that takes folder ids has to recognise it, as
// the tree walk does when it turns it into the empty path.
DropboxEntry dropbox_root_entry() {
    return {.item_id = QStringLiteral("root"), .name = QStringLiteral("Dropbox"), .tag = QStringLiteral("folder")};
}

} // namespace quillmere::storage::dropbox
