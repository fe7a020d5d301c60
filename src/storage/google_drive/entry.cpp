/*
 * Turns the JSON of a Drive item into a GoogleDriveEntry and converts that to and from the
 * provider-neutral RemoteEntry. Only a missing or non-text id makes an item fail; the size and the
 * capability flags fall back to none or false when they are absent or of the wrong type. What kind
 * of item it is gets worked out from the MIME type on demand rather than stored, so the answers
 * follow mime_type if it changes. The number and time readers report bad input as none instead of
 * throwing.
 */
#include "storage/google_drive/entry.h"

#include "base/time_format.h"
#include "storage/google_drive/settings.h"
#include "storage/json_fields.h"

#include <algorithm>
#include <charconv>

namespace quillmere::storage::google_drive {
namespace {

using nlohmann::json;

// Only a JSON true counts: an absent key, the text "true" and the number 1 all give false, so a
// permission that is not clearly granted reads as refused.
bool flag(const json& object, const char* key) {
    if (!object.is_object()) return false;
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

} // namespace

bool GoogleDriveEntry::is_folder() const { return mime_type == FOLDER_MIME_TYPE; }

bool GoogleDriveEntry::is_shortcut() const { return mime_type == SHORTCUT_MIME_TYPE; }

bool GoogleDriveEntry::is_google_workspace() const {
    return mime_type.startsWith(WORKSPACE_MIME_PREFIX) && !is_folder();
}

bool GoogleDriveEntry::is_downloadable_binary() const {
    return !is_folder() && !is_shortcut() && !is_google_workspace();
}

std::optional<std::int64_t> GoogleDriveEntry::modified_epoch() const {
    if (!modified_time) return std::nullopt;
    return rfc3339_epoch(*modified_time);
}

// is_folder and modified_epoch are computed at this moment and stored in the result; later changes
// to this entry's mime_type or modified_time do not reach it.
RemoteEntry GoogleDriveEntry::to_remote_entry() const {
    return RemoteEntry{.item_id = item_id,
                       .name = name,
                       .is_folder = is_folder(),
                       .mime_type = mime_type,
                       .drive_id = drive_id,
                       .size = size,
                       .modified_time = modified_time,
                       .modified_epoch = modified_epoch(),
                       .version = version,
                       .web_view_link = web_view_link,
                       .shortcut_target_id = shortcut_target_id,
                       .capabilities = capabilities};
}

// The folder flag and the epoch of the neutral form are not read back, because this type derives
// both from mime_type and modified_time. A RemoteEntry whose flag disagrees with its MIME type
// therefore loses the flag.
GoogleDriveEntry GoogleDriveEntry::from_remote_entry(const RemoteEntry& entry) {
    return GoogleDriveEntry{.item_id = entry.item_id,
                            .name = entry.name,
                            .mime_type = entry.mime_type,
                            .size = entry.size,
                            .modified_time = entry.modified_time,
                            .version = entry.version,
                            .drive_id = entry.drive_id,
                            .web_view_link = entry.web_view_link,
                            .capabilities = entry.capabilities,
                            .shortcut_target_id = entry.shortcut_target_id};
}

std::optional<std::int64_t> GoogleDriveStorageQuota::available_bytes() const {
    // An unknown limit or usage must stay none: 0 would tell the caller that the drive is full.
    // Usage can exceed the limit, so a limit of 15 with a usage of 17 gives 0, not -2.
    if (!limit_bytes || !usage_bytes) return std::nullopt;
    return std::max<std::int64_t>(0, *limit_bytes - *usage_bytes);
}

std::optional<std::int64_t> whole_number(const json& value) {
    // A JSON number with a fraction part, even 5.0, is not an integer here and ends as none.
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    std::int64_t number = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars refuses a leading plus sign, so it is stepped over first: "+12" gives 12.
    if (begin != end && *begin == '+') ++begin;
    const auto [stop, error] = std::from_chars(begin, end, number);
    // Each test catches a different input: an empty text or a lone "+" leaves nothing to read, a
    // value beyond 64 bits sets the error, and "12a" stops before the end. from_chars skips no
    // spaces, so " 12" fails as well.
    if (begin == end || error != std::errc() || stop != end) return std::nullopt;
    return number;
}

std::optional<std::int64_t> rfc3339_epoch(const QString& text) {
    const auto parsed = base::parse_iso_datetime(text);
    if (!parsed) return std::nullopt;
    // duration_cast cuts toward zero: 1.9 s after the epoch gives 1, and 1.9 s before it gives -1.
    return std::chrono::duration_cast<std::chrono::seconds>(parsed->time_since_epoch()).count();
}

GoogleDriveEntry entry_from_payload(const json& payload) {
    if (!payload.is_object()) throw MalformedReplyError("Google Drive sent an item that is not an object.");
    const auto id = payload.find("id");
    if (id == payload.end() || !id->is_string())
        throw MalformedReplyError("Google Drive sent an item without an id.");
    GoogleDriveEntry entry;
    entry.item_id = QString::fromStdString(id->get<std::string>());
    // The id stands in when no name can be read, so the entry still has something to show.
    entry.name = json_optional_string(payload, "name").value_or(entry.item_id);
    entry.mime_type = json_optional_string(payload, "mimeType").value_or(QString());
    // The size may come as text or as a number. One that cannot be read leaves the field empty and
    // the item stays usable.
    if (const auto size = payload.find("size"); size != payload.end()) entry.size = whole_number(*size);
    entry.modified_time = json_optional_string(payload, "modifiedTime");
    entry.version = json_optional_string(payload, "version");
    entry.drive_id = json_optional_string(payload, "driveId");
    entry.web_view_link = json_optional_string(payload, "webViewLink");
    if (const auto shortcut = payload.find("shortcutDetails"); shortcut != payload.end() && shortcut->is_object())
        entry.shortcut_target_id = json_optional_string(*shortcut, "targetId");

    // value() supplies the empty object only when the key is absent; a null or other wrong type
    // comes through as it is, and flag() then answers false for it.
    const json capabilities = payload.value("capabilities", json::object());
    const bool folder = entry.is_folder();
    const bool can_download = flag(capabilities, "canDownload");
    const bool can_edit = flag(capabilities, "canEdit");
    // can_list depends on the MIME type alone, and canDownload feeds both can_read and
    // can_download. A folder without any capability flags thus ends with can_list and can_upload
    // true and the other four false.
    entry.capabilities = StorageItemCapabilities{.can_list = folder,
                                                 .can_read = can_download,
                                                 .can_write = can_edit,
                                                 .can_trash = flag(capabilities, "canTrash"),
                                                 .can_download = can_download,
                                                 .can_upload = can_edit || folder};
    return entry;
}

} // namespace quillmere::storage::google_drive
