/*
 * Lists photo library assets one page at a time, with one entry for each listed resource of an
 * asset. discover fetches by cutoff, filters with is_eligible, skips up to the offset and passes
 * the assets of the page to list_asset, which appends the entries and sets their flags. Offset and
 * limit count eligible assets, not entries, so a page can hold more entries than its limit. A
 * client has to repeat the same cutoff and media choices from page to page for the offsets to line
 * up.
 */
#include "photos_helper/core/discover.h"

#include <algorithm>
#include <array>
#include <limits>

namespace quillmere::photos_helper {

namespace {

constexpr std::int64_t kTypeAlternatePhoto = 4;
constexpr std::int64_t kTypePairedVideo = 9;
constexpr std::int64_t kTypeFullSizePairedVideo = 10;

// Lower case and without the dot, because is_raw_resource compares a lower-cased extension that
// has none.
constexpr std::array<std::string_view, 8> kRawExtensions = {"arw", "cr2", "cr3", "dng", "nef", "orf", "raf", "rw2"};

// Bit n of the mask stands for type n. The range test has to come first, since shifting by a
// negative or too large amount is undefined.
bool in_mask(std::int64_t type, unsigned mask) { return type >= 0 && type <= 10 && ((mask >> type) & 1u); }

// 0x460 has bits 5, 6 and 10 set.
bool is_current_edit_type(std::int64_t type) { return in_mask(type, 0x460); }

bool is_live_photo_companion_type(std::int64_t type) {
    return type == kTypePairedVideo || type == kTypeFullSizePairedVideo;
}

// The text after the last dot of the last path component, as a file URL made from the name gives it.
std::string_view path_extension(std::string_view filename) {
    while (!filename.empty() && filename.back() == '/') filename.remove_suffix(1);
    // Cutting down to the last component first keeps a dot in a folder name from counting: "a.b/c"
    // has no extension, while "a.b/IMG.CR2" gives "CR2".
    const auto slash = filename.rfind('/');
    if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
    const auto dot = filename.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : filename.substr(dot + 1);
}

bool is_eligible(const Asset& asset, bool include_photos, bool include_videos) {
    const auto type = asset.media_type();
    if (!(type == kMediaTypeImage && include_photos) && !(type == kMediaTypeVideo && include_videos)) return false;
    // list_asset dereferences the creation date without a test, so an asset without one must be
    // turned away here.
    return asset.creation_date().has_value();
}

void list_asset(PhotoLibrary& library, const Asset& asset, std::vector<AssetSummary>& entries) {
    const auto resources = library.resources_for_asset(asset);
    // Settled over all resources before any entry is made, because the video may come after the
    // still image. With types 1 and 9, the first is marked as the Live Photo image and the second
    // as the companion.
    const bool live_photo = std::any_of(resources.begin(), resources.end(), [](const auto& resource) {
        return is_live_photo_companion_type(resource->type());
    });
    const std::string asset_id = asset.local_identifier();
    const double created = *asset.creation_date();
    const auto modified = asset.modification_date();
    const std::string media_type = asset.media_type() == kMediaTypeVideo ? "video" : "photo";
    for (const auto& resource : resources) {
        const auto type = resource->type();
        if (!is_listed_resource_type(type)) continue;
        AssetSummary summary;
        summary.asset_id = asset_id;
        summary.filename = resource->original_filename();
        summary.created_at = created;
        summary.modified_at = modified;
        summary.media_type = media_type;
        summary.photo_kit_resource_type = type;
        summary.is_raw = is_raw_resource(type, summary.filename);
        summary.is_live_photo_companion = is_live_photo_companion_type(type);
        summary.is_live_photo_image = live_photo && !summary.is_live_photo_companion;
        summary.is_current_edit = is_current_edit_type(type);
        entries.push_back(std::move(summary));
    }
}

} // namespace

// 0x676 has bits 1, 2, 4, 5, 6, 9 and 10 set, so 0, 3, 7, 8 and anything above 10 are left out.
bool is_listed_resource_type(std::int64_t type) { return in_mask(type, 0x676); }

bool is_raw_resource(std::int64_t type, std::string_view filename) {
    if (type == kTypeAlternatePhoto) return true;
    std::string extension(path_extension(filename));
    for (char& c : extension) {
        // Changes ASCII letters alone, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return std::find(kRawExtensions.begin(), kRawExtensions.end(), extension) != kRawExtensions.end();
}

Response discover(PhotoLibrary& library, const Request& request) {
    const auto fetched = library.fetch_assets(request.cutoff);
    const std::int64_t offset = request.offset.value_or(0);
    // A limit of 0 or less becomes 1, and one above 500 becomes 500.
    const std::int64_t limit = std::clamp<std::int64_t>(request.limit.value_or(kDefaultPageLimit), 1, kMaximumPageLimit);
    // An end past the largest integer is never reached: `seen` cannot pass such an offset.
    const std::int64_t end =
        offset > std::numeric_limits<std::int64_t>::max() - limit ? std::numeric_limits<std::int64_t>::max() : offset + limit;
    const bool include_photos = request.include_photos.value_or(true);
    const bool include_videos = request.include_videos.value_or(true);

    Response response{.ok = true, .status = std::string(status::discovered), .assets = std::vector<AssetSummary>{}};
    std::int64_t seen = 0;
    const std::size_t count = fetched->count();
    for (std::size_t index = 0; index < count; ++index) {
        const Asset& asset = fetched->at(index);
        if (!is_eligible(asset, include_photos, include_videos)) continue;
        if (seen < offset) {
            ++seen;
            continue;
        }
        // Reaching this point proves that another eligible asset exists. With offset 100 and limit
        // 100, the 201st one sets next_offset to 200; if there are exactly 200, the loop ends and
        // next_offset stays unset.
        if (seen >= end) {
            response.next_offset = end;
            return response;
        }
        ++seen;
        list_asset(library, asset, *response.assets);
    }
    return response;
}

} // namespace quillmere::photos_helper
