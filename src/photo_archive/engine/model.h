#pragma once

// The vocabulary of the photo archive: policies, states, records, the Photos provider port, the
// selection rule and the two file-verification helpers. No SQLite, no helper process, no widgets.

#include "base/cancel.h"
#include "base/progress.h"
#include "base/time_format.h"
#include "photo_archive/engine/errors.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace quillmere::photo_archive {

enum class RawPolicy { raw_and_jpeg, raw_only, jpeg_only };
enum class EditPolicy { originals_only, include_current_edits };
enum class LivePhotoPolicy { both, image_only, motion_only };
enum class MediaPolicy { photos_and_videos, photos_only, videos_only };
enum class MediaType { photo, video };
enum class ArchiveRunState {
    preview_running, preview_completed, preview_canceled, preview_failed,
    archive_running, archive_completed, archive_canceled, archive_failed
};
enum class ArchiveMode { copy_only, archive_and_reclaim };
enum class ResourceState { pending, staging, verified, unavailable, failed };

// The stored text of each value, and back; parsing an unknown text throws ArchiveValueError.
QString text(RawPolicy value);
QString text(EditPolicy value);
QString text(LivePhotoPolicy value);
QString text(MediaPolicy value);
QString text(MediaType value);
QString text(ArchiveRunState value);
QString text(ArchiveMode value);
QString text(ResourceState value);
RawPolicy parse_raw_policy(const QString& value);
EditPolicy parse_edit_policy(const QString& value);
LivePhotoPolicy parse_live_photo_policy(const QString& value);
MediaPolicy parse_media_policy(const QString& value);
ArchiveRunState parse_run_state(const QString& value);
ArchiveMode parse_archive_mode(const QString& value);
ResourceState parse_resource_state(const QString& value);

struct ArchiveRequest {
    QDate cutoff;
    std::optional<std::filesystem::path> destination;
    MediaPolicy media_policy = MediaPolicy::photos_and_videos;
    RawPolicy raw_policy = RawPolicy::raw_and_jpeg;
    EditPolicy edit_policy = EditPolicy::include_current_edits;
    LivePhotoPolicy live_photo_policy = LivePhotoPolicy::both;
    ArchiveMode archive_mode = ArchiveMode::copy_only;
    bool operator==(const ArchiveRequest&) const = default;
};

struct ArchiveRun {
    std::int64_t run_id = 0;
    QString run_token;
    std::filesystem::path destination;
    QString cutoff;
    QString raw_policy;
    QString edit_policy;
    QString live_photo_policy;
    QString media_policy;
    ArchiveRunState status = ArchiveRunState::preview_running;
    ArchiveMode archive_mode = ArchiveMode::copy_only;
    bool reclaim_pending = false;
    bool reclaim_authorized = false;
    bool operator==(const ArchiveRun&) const = default;
};

// One file of one Photos item. Times are points in time; their local rendering comes from the zone.
struct PhotoResource {
    QString asset_id;
    QString resource_id;
    QString filename;
    std::filesystem::path relative_path;
    std::optional<std::int64_t> expected_bytes;
    QString source_sha256;
    MediaType media_type = MediaType::photo;
    std::int64_t photo_kit_resource_type = 5;
    bool is_raw = false;
    bool is_live_photo_companion = false;
    bool is_live_photo_image = false;
    bool is_current_edit = false;
    bool is_selected = true;
    std::optional<base::UtcTime> created_at;
    std::optional<base::UtcTime> modified_at;
    bool operator==(const PhotoResource&) const = default;
};

using StorageKey = std::pair<QString, std::int64_t>;
inline StorageKey storage_key(const PhotoResource& resource) {
    return {resource.asset_id, resource.photo_kit_resource_type};
}

struct VerificationResult {
    std::int64_t byte_count = 0;
    QString sha256;
    bool operator==(const VerificationResult&) const = default;
};

// An archive run reports the shared record: phase archiving or verified, files done of the total and
// the bytes written so far.
using ArchiveProgressCallback = base::ProgressCallback;

struct ArchivePreview {
    std::int64_t run_id = 0;
    std::int64_t resource_count = 0;
    std::int64_t known_bytes = 0;
    std::int64_t unknown_size_count = 0;
    std::int64_t asset_count = 0;
    std::int64_t excluded_edit_count = 0;
    std::int64_t excluded_resource_count = 0;
    std::int64_t live_photo_video_count = 0;
    std::int64_t raw_companion_count = 0;
    bool operator==(const ArchivePreview&) const = default;
};

struct ArchiveOutcome {
    std::int64_t run_id = 0;
    ArchiveMode archive_mode = ArchiveMode::copy_only;
    std::int64_t verified_resource_count = 0;
    std::int64_t reclaimed_asset_count = 0;
    std::int64_t failed_resource_count = 0;
    bool operator==(const ArchiveOutcome&) const = default;
};

// One discovered file. `refusal` is set when the library described the file in a way the archive cannot
// use (an unwritable name); such a file is listed, excluded and reported, never exported.
struct DiscoveredFile {
    PhotoResource resource;
    std::optional<QString> refusal;
    bool operator==(const DiscoveredFile&) const = default;
};

// Receives discovered files one at a time; returning false stops the discovery early.
using ResourceSink = std::function<bool(const DiscoveredFile&)>;
// Bytes of one export written so far, in Progress::bytes.
using ByteProgress = base::ProgressCallback;

// The only way into a Photos library.
class PhotosProvider {
public:
    virtual ~PhotosProvider() = default;
    virtual void resources_for(const ArchiveRequest& request, const ShouldCancel& should_cancel,
                               const ResourceSink& sink) = 0;
    // The SHA-256 of what was written; empty when cancellation was requested and nothing was written.
    virtual QString export_resource(const PhotoResource& resource, const std::filesystem::path& staging_path,
                                    const ByteProgress& progress, const ShouldCancel& should_cancel) = 0;
    virtual std::int64_t estimate_resource_bytes(const PhotoResource& resource,
                                                 const ShouldCancel& should_cancel) = 0;
    // Throws PhotoKitAssetsMissing when some of the items are no longer in the library (nothing moved).
    virtual void move_to_recently_deleted(const std::vector<QString>& asset_ids) = 0;
};

MediaType parse_media_type(const std::optional<QString>& value);
std::int64_t parse_photo_kit_resource_type(std::optional<std::int64_t> value);

// The selection rule for one resource; the RAW and Live Photo policies keep everything.
bool is_selected_by_policy(const PhotoResource& resource, EditPolicy edit_policy, MediaPolicy media_policy);
std::vector<PhotoResource> selected_resources(std::vector<PhotoResource> resources, RawPolicy raw_policy,
                                              EditPolicy edit_policy, MediaPolicy media_policy,
                                              LivePhotoPolicy live_photo_policy = LivePhotoPolicy::both);

inline constexpr std::size_t kVerifyChunkBytes = 1 << 20;

// Hashes the file in 1 MiB reads; throws std::system_error when it cannot be opened or read.
VerificationResult verify_file(const std::filesystem::path& path);
// The same over an open descriptor, read from its current position; a cancellation seen between two reads
// throws ArchiveCancelled.
VerificationResult verify_descriptor(int fd, const std::string& name_for_errors, const ShouldCancel& should_cancel = {});
bool matches_source(const VerificationResult& result, std::optional<std::int64_t> expected_bytes,
                    const QString& source_sha256);

// Stored times: local time with its UTC offset, microseconds unless zero.
QString format_stored_time(base::UtcTime time);

} // namespace quillmere::photo_archive
