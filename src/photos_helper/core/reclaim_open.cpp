/*
 * Moves assets to Recently Deleted and opens a single asset in Photos through a link. reclaim
 * works on a whole list and goes on to the deletion only when the fetch returns as many assets as
 * were named. open_asset joins the main album's identifier and the asset's into a link with
 * identifier_part and photos_link, then maps the library's answer to a reply.
 */
#include "photos_helper/core/reclaim_open.h"

namespace quillmere::photos_helper {

namespace {

Response failure(std::string_view status, std::optional<std::string> error = std::nullopt) {
    return Response{.ok = false, .status = std::string(status), .error = std::move(error)};
}

} // namespace

// Returns the first non-empty piece between slashes: "AB12/L0/001" gives "AB12". Empty pieces are
// passed over, so "/AB12" gives the same, while "" and "//" give nothing.
std::optional<std::string> identifier_part(std::string_view local_identifier) {
    std::size_t start = 0;
    while (start < local_identifier.size()) {
        const auto slash = local_identifier.find('/', start);
        const auto stop = slash == std::string_view::npos ? local_identifier.size() : slash;
        if (stop > start) return std::string(local_identifier.substr(start, stop - start));
        // Steps past the slash; when none was found, stop is the full length and this ends the
        // loop.
        start = stop + 1;
    }
    return std::nullopt;
}

std::string photos_link(std::string_view album_part, std::string_view asset_part) {
    std::string link = "photos:albums?albumUuid=";
    link += album_part;
    link += "&assetUuid=";
    link += asset_part;
    return link;
}

Response reclaim(PhotoLibrary& library, const Request& request) {
    // An absent list becomes an empty one, so both get the same refusal.
    const std::vector<std::string> identifiers = request.asset_ids.value_or(std::vector<std::string>{});
    if (identifiers.empty()) return failure(status::invalid_request, "assetIDs are required");
    const auto fetched = library.fetch_assets_with_local_identifiers(identifiers);
    // A repeated identifier counts each time, so a list naming one asset twice never matches.
    if (fetched->count() != identifiers.size()) {
        return failure(status::missing, "One or more assets no longer exist");
    }
    // Reached only when the counts agree, so one missing asset means that none of the others is
    // moved.
    const auto outcome = library.delete_assets(*fetched);
    if (outcome.success) {
        // Any error text in the outcome is passed along even on success, so a reply with ok set
        // may still carry one.
        return Response{.ok = true, .status = std::string(status::moved_to_recently_deleted), .error = outcome.error};
    }
    return failure(status::reclaim_failed, outcome.error.value_or("Photos did not move the assets to Recently Deleted"));
}

Response open_asset(PhotoLibrary& library, const Request& request) {
    if (!request.asset_id) return failure(status::invalid_request, "assetID is required");
    const auto fetched = library.fetch_assets_with_local_identifiers({*request.asset_id});
    const Asset* asset = fetched->first_object();
    if (!asset) return failure(status::missing, "The Photos asset no longer exists");
    const auto album = library.user_library_album_identifier();
    if (!album) return failure(status::open_unavailable, "The Photos library has no main album to show the item in");
    const auto album_part = identifier_part(*album);
    const auto asset_part = identifier_part(asset->local_identifier());
    // The link needs both parts; an identifier that is empty or made of slashes alone stops here.
    if (!album_part || !asset_part) {
        return failure(status::open_unavailable, "The Photos item has no identifier that a link can name");
    }
    switch (library.open_link(photos_link(*album_part, *asset_part))) {
    case OpenAnswer::unparsable:
        return failure(status::open_unavailable, "No valid link to the Photos item could be made");
    case OpenAnswer::refused:
        // The status alone reads like success to a person; say what happened.
        return failure(status::opened_in_photos, "Photos refused to open this item");
    case OpenAnswer::accepted:
        break;
    }
    return Response{.ok = true, .status = std::string(status::opened_in_photos)};
}

} // namespace quillmere::photos_helper
