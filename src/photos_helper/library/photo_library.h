#pragma once

// The helper's only way into a photo library. On macOS it is the Photos framework; elsewhere the stand-in
// library of our tests. Each call blocks until the library has answered, callbacks included, and none
// may be called from two threads at once: the helper serves one request at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::photos_helper {

// PHAuthorizationStatus for read-write access: 0 not determined, 1 restricted, 2 denied, 3 authorized,
// 4 limited.
using AuthorizationStatus = std::int64_t;

// PHAssetMediaType: 0 unknown, 1 image, 2 video, 3 audio.
inline constexpr std::int64_t kMediaTypeImage = 1;
inline constexpr std::int64_t kMediaTypeVideo = 2;

// One asset of a fetch result; lives as long as its fetch result.
class Asset {
public:
    virtual ~Asset() = default;
    virtual std::string local_identifier() const = 0;
    virtual std::int64_t media_type() const = 0;
    // Seconds since 1970 UTC.
    virtual std::optional<double> creation_date() const = 0;
    virtual std::optional<double> modification_date() const = 0;
};

// One file of an asset (PHAssetResource).
class AssetResource {
public:
    virtual ~AssetResource() = default;
    virtual std::int64_t type() const = 0;  // PHAssetResourceType raw value
    virtual std::string original_filename() const = 0;
};

class AssetFetchResult {
public:
    virtual ~AssetFetchResult() = default;
    virtual std::size_t count() const = 0;
    virtual const Asset& at(std::size_t index) const = 0;
    const Asset* first_object() const { return count() ? &at(0) : nullptr; }
};

// Receives the chunks of a data request in order; the buffer is valid only during the call.
using DataReceivedHandler = std::function<void(const char* data, std::size_t size)>;

struct ChangeOutcome {
    bool success = false;
    std::optional<std::string> error;  // the library's description, when it gave one
    bool operator==(const ChangeOutcome&) const = default;
};

enum class OpenAnswer {
    accepted,    // handed to the system, which accepted it
    refused,     // handed to the system, which refused it
    unparsable,  // the text is not a valid address; nothing was handed over
};

class PhotoLibrary {
public:
    virtual ~PhotoLibrary() = default;

    // The current status; never prompts.
    virtual AuthorizationStatus authorization_status() = 0;
    // Asks for access (the system may prompt) and returns the status then; waits without a time limit.
    virtual AuthorizationStatus request_authorization() = 0;

    // Every asset of the library, created strictly before `created_before` when given, ascending by
    // creation date.
    virtual std::unique_ptr<AssetFetchResult> fetch_assets(std::optional<double> created_before) = 0;
    // The assets with these local identifiers, each at most once.
    virtual std::unique_ptr<AssetFetchResult> fetch_assets_with_local_identifiers(
        const std::vector<std::string>& identifiers) = 0;
    // The asset's resources in the library's order.
    virtual std::vector<std::unique_ptr<AssetResource>> resources_for_asset(const Asset& asset) = 0;

    // Reads all data of a resource, network access allowed, handing each chunk to `on_data`; returns
    // when the request has completed: absent on success, else the library's description of the failure.
    virtual std::optional<std::string> request_data(const AssetResource& resource,
                                                    const DataReceivedHandler& on_data) = 0;

    // One library change that moves all assets of `assets` to Recently Deleted; waits for its completion.
    virtual ChangeOutcome delete_assets(const AssetFetchResult& assets) = 0;

    // The local identifier of the library's main album (smart album, user library), when there is one.
    virtual std::optional<std::string> user_library_album_identifier() = 0;

    // Parses `link` as an address and hands it to the system to open.
    virtual OpenAnswer open_link(const std::string& link) = 0;
};

// The library of this system: the Photos framework on macOS; elsewhere the stand-in library named by
// QUILLMERE_PHOTOS_STANDIN_LIBRARY, or, without it, a library that refuses access (status 1).
std::unique_ptr<PhotoLibrary> make_system_photo_library();

} // namespace quillmere::photos_helper
