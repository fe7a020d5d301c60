#pragma once

// A photo library made of plain files, so that the helper and the photo archive run end to end on systems
// without the Photos framework. The folder holds `library.json`:
//
//   { "authorization": {"status": 3, "on_request": 3},   status now; status after a request for access
//     "user_library_album": "C3D4/L0/040",                the main album's identifier, or null
//     "open_answer": "accepted",                          or "refused", "unparsable"
//     "reclaim_outcome": {"success": true, "error": null},
//     "assets": [ { "id": "A1B2/L0/001", "media_type": 1, "created": 1700000000.5, "modified": null,
//                   "resources": [ { "type": 1, "filename": "IMG_0001.HEIC", "file": "files/IMG_0001.HEIC",
//                                    "fail_after_bytes": null, "error": null } ] } ] }
//
// Only "authorization.status" and each asset's "id" and "media_type" and each resource's "type" and
// "filename" are required. `file` is relative to the folder and must stay inside it. A resource with
// `fail_after_bytes` or `error` fails its data requests with `error` after that many bytes (0 when absent).
// What changes is kept below `state/` (each file replaced by temporary file and rename), so that it outlives
// the process: `authorization` (the status after the last request for access, in decimal),
// `recently_deleted.json` (a JSON list of the identifiers moved to Recently Deleted, which later fetches
// leave out) and `opened_links.txt` (each accepted link, one per line).
// The manifest is read afresh by every call, so a test may change it between two requests. A folder whose
// manifest or state cannot be read counts as a system without a Photos library: access is restricted (1).

#include "photos_helper/library/photo_library.h"

#include <filesystem>
#include <memory>

namespace quillmere::photos_helper {

inline constexpr const char* kStandinLibraryVariable = "QUILLMERE_PHOTOS_STANDIN_LIBRARY";

// Chunk size of the stand-in's data requests.
inline constexpr std::size_t kStandinChunkBytes = 1 << 20;

class StandinLibrary : public PhotoLibrary {
public:
    explicit StandinLibrary(std::filesystem::path folder);
    ~StandinLibrary() override;

    AuthorizationStatus authorization_status() override;
    AuthorizationStatus request_authorization() override;
    std::unique_ptr<AssetFetchResult> fetch_assets(std::optional<double> created_before) override;
    std::unique_ptr<AssetFetchResult> fetch_assets_with_local_identifiers(
        const std::vector<std::string>& identifiers) override;
    std::vector<std::unique_ptr<AssetResource>> resources_for_asset(const Asset& asset) override;
    std::optional<std::string> request_data(const AssetResource& resource,
                                            const DataReceivedHandler& on_data) override;
    ChangeOutcome delete_assets(const AssetFetchResult& assets) override;
    std::optional<std::string> user_library_album_identifier() override;
    OpenAnswer open_link(const std::string& link) override;

    struct Manifest;

private:
    std::shared_ptr<const Manifest> load() const;

    std::filesystem::path folder_;
};

} // namespace quillmere::photos_helper
