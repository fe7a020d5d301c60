// The Photos framework behind the helper's PhotoLibrary interface (macOS 12 or later, built with ARC).
// Every call waits for the framework's callbacks, which arrive on the framework's own queues.

#include "photos_helper/library/photo_library.h"

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#import <Photos/Photos.h>

#include <dispatch/dispatch.h>

#include <stdexcept>

namespace quillmere::photos_helper {

namespace {

std::string text_of(NSString* text) {
    const char* utf8 = text.UTF8String;
    return utf8 ? std::string(utf8) : std::string();
}

NSString* ns_text(const std::string& text) {
    NSString* value = [[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding];
    return value ?: @"";
}

class PhotoKitAsset : public Asset {
public:
    explicit PhotoKitAsset(PHAsset* asset) : asset_(asset) {}
    std::string local_identifier() const override { return text_of(asset_.localIdentifier); }
    std::int64_t media_type() const override { return static_cast<std::int64_t>(asset_.mediaType); }
    std::optional<double> creation_date() const override {
        NSDate* date = asset_.creationDate;
        if (!date) return std::nullopt;
        return date.timeIntervalSince1970;
    }
    std::optional<double> modification_date() const override {
        NSDate* date = asset_.modificationDate;
        if (!date) return std::nullopt;
        return date.timeIntervalSince1970;
    }
    PHAsset* asset() const { return asset_; }

private:
    PHAsset* asset_;
};

// Wraps a PHFetchResult; assets are made on demand, as the walk of a page reaches them, and live as long as
// the fetch result.
class PhotoKitFetchResult : public AssetFetchResult {
public:
    explicit PhotoKitFetchResult(PHFetchResult<PHAsset*>* result)
        : result_(result), assets_(static_cast<std::size_t>(result.count)) {}
    std::size_t count() const override { return assets_.size(); }
    const Asset& at(std::size_t index) const override {
        auto& slot = assets_.at(index);
        if (!slot) {
            @autoreleasepool {
                slot = std::make_unique<PhotoKitAsset>([result_ objectAtIndex:index]);
            }
        }
        return *slot;
    }
    PHFetchResult<PHAsset*>* result() const { return result_; }

private:
    PHFetchResult<PHAsset*>* result_;
    mutable std::vector<std::unique_ptr<PhotoKitAsset>> assets_;
};

class PhotoKitResource : public AssetResource {
public:
    explicit PhotoKitResource(PHAssetResource* resource) : resource_(resource) {}
    std::int64_t type() const override { return static_cast<std::int64_t>(resource_.type); }
    std::string original_filename() const override { return text_of(resource_.originalFilename); }
    PHAssetResource* resource() const { return resource_; }

private:
    PHAssetResource* resource_;
};

class PhotoKitLibrary : public PhotoLibrary {
public:
    AuthorizationStatus authorization_status() override {
        return static_cast<AuthorizationStatus>([PHPhotoLibrary authorizationStatusForAccessLevel:PHAccessLevelReadWrite]);
    }

    AuthorizationStatus request_authorization() override {
        dispatch_semaphore_t done = dispatch_semaphore_create(0);
        __block PHAuthorizationStatus answer = PHAuthorizationStatusNotDetermined;
        [PHPhotoLibrary requestAuthorizationForAccessLevel:PHAccessLevelReadWrite
                                                   handler:^(PHAuthorizationStatus status) {
                                                       answer = status;
                                                       dispatch_semaphore_signal(done);
                                                   }];
        dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
        return static_cast<AuthorizationStatus>(answer);
    }

    std::unique_ptr<AssetFetchResult> fetch_assets(std::optional<double> created_before) override {
        PHFetchOptions* options = [[PHFetchOptions alloc] init];
        if (created_before) {
            NSDate* cutoff = [NSDate dateWithTimeIntervalSince1970:*created_before];
            options.predicate = [NSPredicate predicateWithFormat:@"creationDate < %@", cutoff];
        }
        options.sortDescriptors = @[ [[NSSortDescriptor alloc] initWithKey:@"creationDate" ascending:YES] ];
        return std::make_unique<PhotoKitFetchResult>([PHAsset fetchAssetsWithOptions:options]);
    }

    std::unique_ptr<AssetFetchResult> fetch_assets_with_local_identifiers(
        const std::vector<std::string>& identifiers) override {
        NSMutableArray<NSString*>* list = [NSMutableArray arrayWithCapacity:identifiers.size()];
        for (const auto& identifier : identifiers) [list addObject:ns_text(identifier)];
        return std::make_unique<PhotoKitFetchResult>([PHAsset fetchAssetsWithLocalIdentifiers:list options:nil]);
    }

    std::vector<std::unique_ptr<AssetResource>> resources_for_asset(const Asset& asset) override {
        const auto& own = dynamic_cast<const PhotoKitAsset&>(asset);
        std::vector<std::unique_ptr<AssetResource>> resources;
        // The request loop runs long on one pool thread: drain what each call autoreleases.
        @autoreleasepool {
            for (PHAssetResource* resource in [PHAssetResource assetResourcesForAsset:own.asset()]) {
                resources.push_back(std::make_unique<PhotoKitResource>(resource));
            }
        }
        return resources;
    }

    std::optional<std::string> request_data(const AssetResource& resource,
                                            const DataReceivedHandler& on_data) override {
        const auto& own = dynamic_cast<const PhotoKitResource&>(resource);
        PHAssetResourceRequestOptions* options = [[PHAssetResourceRequestOptions alloc] init];
        options.networkAccessAllowed = YES;
        dispatch_semaphore_t done = dispatch_semaphore_create(0);
        __block NSError* failure = nil;
        const DataReceivedHandler* handler = &on_data;
        [[PHAssetResourceManager defaultManager] requestDataForAssetResource:own.resource()
            options:options
            dataReceivedHandler:^(NSData* data) {
                // Chunks arrive one at a time, all before the completion handler.
                [data enumerateByteRangesUsingBlock:^(const void* bytes, NSRange range, BOOL* stop) {
                    (void)stop;
                    (*handler)(static_cast<const char*>(bytes), range.length);
                }];
            }
            completionHandler:^(NSError* error) {
                failure = error;
                dispatch_semaphore_signal(done);
            }];
        dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
        if (failure) return text_of(failure.localizedDescription);
        return std::nullopt;
    }

    ChangeOutcome delete_assets(const AssetFetchResult& assets) override {
        const auto& own = dynamic_cast<const PhotoKitFetchResult&>(assets);
        PHFetchResult<PHAsset*>* doomed = own.result();
        dispatch_semaphore_t done = dispatch_semaphore_create(0);
        __block BOOL succeeded = NO;
        __block NSError* failure = nil;
        [[PHPhotoLibrary sharedPhotoLibrary]
            performChanges:^{
                [PHAssetChangeRequest deleteAssets:doomed];
            }
            completionHandler:^(BOOL success, NSError* error) {
                succeeded = success;
                failure = error;
                dispatch_semaphore_signal(done);
            }];
        dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
        ChangeOutcome outcome{.success = succeeded == YES};
        if (failure) outcome.error = text_of(failure.localizedDescription);
        return outcome;
    }

    std::optional<std::string> user_library_album_identifier() override {
        PHAssetCollection* album = [PHAssetCollection
            fetchAssetCollectionsWithType:PHAssetCollectionTypeSmartAlbum
                                  subtype:PHAssetCollectionSubtypeSmartAlbumUserLibrary
                                  options:nil].firstObject;
        if (!album) return std::nullopt;
        return text_of(album.localIdentifier);
    }

    OpenAnswer open_link(const std::string& link) override {
        NSURL* url = [NSURL URLWithString:ns_text(link)];
        if (!url) return OpenAnswer::unparsable;
        return [[NSWorkspace sharedWorkspace] openURL:url] ? OpenAnswer::accepted : OpenAnswer::refused;
    }
};

} // namespace

std::unique_ptr<PhotoLibrary> make_system_photo_library() { return std::make_unique<PhotoKitLibrary>(); }

} // namespace quillmere::photos_helper
