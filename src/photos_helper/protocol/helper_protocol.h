#pragma once

// The wire format between the photo archive and QuillmerePhotoKitHelper: one JSON object per line in each
// direction. Shared by the helper and its client; it reads no environment and touches no files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::photos_helper {

// Command words, compared exactly.
namespace command {
inline constexpr std::string_view authorize = "authorize";
inline constexpr std::string_view discover = "discover";
inline constexpr std::string_view export_ = "export";
inline constexpr std::string_view estimate = "estimate";
inline constexpr std::string_view reclaim = "reclaim";
inline constexpr std::string_view open = "open";
} // namespace command

// Status words of the replies. Refusals by the gate are authorization_status_word(n).
namespace status {
inline constexpr std::string_view invalid_request = "invalid_request";
inline constexpr std::string_view authorized = "authorized";
inline constexpr std::string_view discovered = "discovered";
inline constexpr std::string_view missing = "missing";
inline constexpr std::string_view unavailable = "unavailable";
inline constexpr std::string_view exported = "exported";
inline constexpr std::string_view export_failed = "export_failed";
inline constexpr std::string_view estimated = "estimated";
inline constexpr std::string_view estimate_failed = "estimate_failed";
inline constexpr std::string_view moved_to_recently_deleted = "moved_to_recently_deleted";
inline constexpr std::string_view reclaim_failed = "reclaim_failed";
inline constexpr std::string_view open_unavailable = "open_unavailable";
inline constexpr std::string_view opened_in_photos = "opened_in_photos";
} // namespace status

// "authorization_" followed by the status number in decimal.
std::string authorization_status_word(std::int64_t authorization_status);

// What the person reads for a refusal by the authorization gate, given its status word; empty for any other
// word. The refusal itself carries no text on the wire.
std::string authorization_refusal_text(std::string_view status_word);

// Dates on the wire are seconds since 1970-01-01 00:00:00 UTC, fraction allowed.
using WireDate = double;

// One request line. Keys on the wire: command, assetID, photoKitResourceType, assetIDs, destination, cutoff,
// includePhotos, includeVideos, offset, limit.
struct Request {
    std::string command;
    std::optional<std::string> asset_id;
    std::optional<std::int64_t> photo_kit_resource_type;
    std::optional<std::vector<std::string>> asset_ids;
    std::optional<std::string> destination;
    std::optional<WireDate> cutoff;
    std::optional<bool> include_photos;
    std::optional<bool> include_videos;
    std::optional<std::int64_t> offset;
    std::optional<std::int64_t> limit;

    bool operator==(const Request&) const = default;
};

// One listed resource of a discovered asset. Keys on the wire: assetID, filename, createdAt, modifiedAt,
// mediaType, bytes, photoKitResourceType, isRaw, isLivePhotoCompanion, isLivePhotoImage, isCurrentEdit.
struct AssetSummary {
    std::string asset_id;
    std::string filename;
    WireDate created_at = 0;
    std::optional<WireDate> modified_at;
    std::string media_type;  // "photo" or "video"
    std::optional<std::int64_t> bytes;
    std::int64_t photo_kit_resource_type = 0;
    bool is_raw = false;
    bool is_live_photo_companion = false;
    bool is_live_photo_image = false;
    bool is_current_edit = false;

    bool operator==(const AssetSummary&) const = default;
};

// One reply line. Keys on the wire: ok, status, error, sha256, bytes, assets, nextOffset.
struct Response {
    bool ok = false;
    std::string status;
    std::optional<std::string> error;
    std::optional<std::string> sha256;
    std::optional<std::int64_t> bytes;
    std::optional<std::vector<AssetSummary>> assets;
    std::optional<std::int64_t> next_offset;

    bool operator==(const Response&) const = default;
};

// A decoded line, or what made it undecodable (a sentence for people, without the line's content).
struct DecodedRequest {
    std::optional<Request> request;
    std::string problem;
};

// Decodes one request line whose line end is already removed. Invalid UTF-8 is read as U+FFFD. Undecodable:
// anything but exactly one JSON object (a NUL byte included), no text `command`, a known key of the wrong
// type, or a negative `offset`.
DecodedRequest decode_request_line(std::string_view line);
std::optional<Request> decode_request(std::string_view line);

// The request as one line of pure ASCII (non-ASCII escaped as \u sequences), without the line end; absent
// fields are left out.
std::string encode_request(const Request& request);

// The reply as one compact JSON line in UTF-8, without the line end; absent fields are left out.
std::string encode_response(const Response& response);

// The reply to an undecodable line: `ok` false and "invalid_request", no other key, since a peer may compare
// it exactly.
Response invalid_request_response();

// Replaces every ill-formed UTF-8 sequence by U+FFFD (one per maximal ill-formed subpart).
std::string repair_utf8(std::string_view bytes);

} // namespace quillmere::photos_helper
