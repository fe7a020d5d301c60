/*
 * Exports one resource of an asset to a destination, or counts its bytes. Both commands check
 * their fields, look up the asset by identifier, pick the first resource of the requested type and
 * hand it to the streaming functions. Each step that finds nothing returns a failure with its own
 * status at once.
 */
#include "photos_helper/core/export_estimate.h"

#include "photos_helper/core/resource_streaming.h"

namespace quillmere::photos_helper {

namespace {

constexpr std::string_view kAssetGone = "The Photos asset no longer exists";

Response failure(std::string_view status, std::optional<std::string> error = std::nullopt) {
    return Response{.ok = false, .status = std::string(status), .error = std::move(error)};
}

// The first of the asset's resources whose type is `type`; when several have it, only the first is used.
std::unique_ptr<AssetResource> first_resource_of_type(PhotoLibrary& library, const Asset& asset,
                                                      std::optional<std::int64_t> type) {
    // An absent type matches nothing. export_ relies on this, as it does not check the type
    // itself; estimate has already refused such a request.
    if (!type) return nullptr;
    for (auto& resource : library.resources_for_asset(asset)) {
        // Moves ownership out of the list, which is destroyed on return, so the resource outlives
        // it.
        if (resource->type() == *type) return std::move(resource);
    }
    return nullptr;
}

} // namespace

Response export_(PhotoLibrary& library, const Request& request) {
    // Only presence is required: empty texts go on and fail where they fail.
    if (!request.asset_id || !request.destination) {
        return failure(status::invalid_request, "assetID and destination are required");
    }
    const auto fetched = library.fetch_assets_with_local_identifiers({*request.asset_id});
    const Asset* asset = fetched->first_object();
    if (!asset) return failure(status::missing, std::string(kAssetGone));
    // A missing type and a type the asset lacks both end as unavailable here, whereas estimate
    // answers invalid_request and missing.
    const auto resource = first_resource_of_type(library, *asset, request.photo_kit_resource_type);
    if (!resource) return failure(status::unavailable, "The Photos asset has no resource of this type");
    // Covers the streaming alone. An exception from the lookups above leaves the function, and the
    // dispatcher turns it into the same export_failed status.
    try {
        const auto streamed = stream_resource(library, *resource, *request.destination);
        return Response{.ok = true,
                        .status = std::string(status::exported),
                        .sha256 = streamed.sha256,
                        .bytes = streamed.byte_count};
    } catch (const std::exception& error) {
        return failure(status::export_failed, error.what());
    }
}

Response estimate(PhotoLibrary& library, const Request& request) {
    // Unlike export_, this requires the type to be present as well.
    if (!request.asset_id || !request.photo_kit_resource_type) {
        return failure(status::invalid_request, "assetID and photoKitResourceType are required");
    }
    const auto fetched = library.fetch_assets_with_local_identifiers({*request.asset_id});
    const Asset* asset = fetched->first_object();
    if (!asset) return failure(status::missing, std::string(kAssetGone));
    const auto resource = first_resource_of_type(library, *asset, request.photo_kit_resource_type);
    if (!resource) return failure(status::missing, "The Photos resource no longer exists");
    const auto count = resource_byte_count(library, *resource);
    // Tests whether there is a count, not its value, so a resource of 0 bytes is still a
    // successful estimate.
    if (!count) return failure(status::estimate_failed, "Photos could not retrieve this original");
    return Response{.ok = true, .status = std::string(status::estimated), .bytes = *count};
}

} // namespace quillmere::photos_helper
