// The system library where the Photos framework does not exist: the stand-in library when the environment
// names one, else a library that has no assets and refuses access.

#include "photos_helper/library/photo_library.h"
#include "photos_helper/library/standin_library.h"

#include <cstdlib>
#include <stdexcept>

namespace quillmere::photos_helper {

namespace {

class EmptyFetchResult : public AssetFetchResult {
public:
    std::size_t count() const override { return 0; }
    const Asset& at(std::size_t) const override { throw std::out_of_range("empty fetch result"); }
};

// No Photos library on this system: access is restricted.
class UnavailableLibrary : public PhotoLibrary {
public:
    AuthorizationStatus authorization_status() override { return 1; }
    AuthorizationStatus request_authorization() override { return 1; }
    std::unique_ptr<AssetFetchResult> fetch_assets(std::optional<double>) override {
        return std::make_unique<EmptyFetchResult>();
    }
    std::unique_ptr<AssetFetchResult> fetch_assets_with_local_identifiers(const std::vector<std::string>&) override {
        return std::make_unique<EmptyFetchResult>();
    }
    std::vector<std::unique_ptr<AssetResource>> resources_for_asset(const Asset&) override { return {}; }
    std::optional<std::string> request_data(const AssetResource&, const DataReceivedHandler&) override {
        return "No Photos library on this system";
    }
    ChangeOutcome delete_assets(const AssetFetchResult&) override {
        return {.success = false, .error = "No Photos library on this system"};
    }
    std::optional<std::string> user_library_album_identifier() override { return std::nullopt; }
    OpenAnswer open_link(const std::string&) override { return OpenAnswer::refused; }
};

} // namespace

std::unique_ptr<PhotoLibrary> make_system_photo_library() {
    const char* folder = std::getenv(kStandinLibraryVariable);
    if (folder && *folder) return std::make_unique<StandinLibrary>(folder);
    return std::make_unique<UnavailableLibrary>();
}

} // namespace quillmere::photos_helper
