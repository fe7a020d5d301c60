#pragma once

// The Photos provider that talks to the QuillmerePhotoKitHelper program over JSON lines: one long-lived
// session for requests with a cancel check, a fresh process for each one-shot request.

#include "photo_archive/engine/model.h"

#include <nlohmann/json.hpp>

#include <QProcess>

#include <chrono>
#include <filesystem>
#include <memory>

namespace quillmere::photo_archive {

// Seconds since 1970 of the local midnight that starts the day after `cutoff`.
double discover_cutoff_instant(const QDate& cutoff);

inline constexpr const char* kInvalidDescriptor = "PhotoKit helper returned an invalid asset descriptor.";

// One asset entry of a discover reply as a resource (not yet passed through the selection rule). A file name
// that cannot be written (NUL or another control character, over 255 bytes) refuses that file only, with
// kInvalidDescriptor; its listed name then shows U+FFFD for each control character.
DiscoveredFile resource_from_payload(const nlohmann::json& entry);

class MacOSPhotosProvider : public PhotosProvider {
public:
    explicit MacOSPhotosProvider(std::filesystem::path helper_path);
    ~MacOSPhotosProvider() override;
    MacOSPhotosProvider(const MacOSPhotosProvider&) = delete;
    MacOSPhotosProvider& operator=(const MacOSPhotosProvider&) = delete;

    void request_authorization(const ShouldCancel& should_cancel);
    void resources_for(const ArchiveRequest& request, const ShouldCancel& should_cancel,
                       const ResourceSink& sink) override;
    QString export_resource(const PhotoResource& resource, const std::filesystem::path& staging_path,
                            const ByteProgress& progress, const ShouldCancel& should_cancel) override;
    std::int64_t estimate_resource_bytes(const PhotoResource& resource, const ShouldCancel& should_cancel) override;
    void move_to_recently_deleted(const std::vector<QString>& asset_ids) override;
    // Throws PhotoKitProviderCanceled when cancelled before the helper answered (the helper is stopped).
    void open_asset(const QString& asset_id, const ShouldCancel& should_cancel = {});
    void close();

    // Whether a session process is running (for tests of its lifecycle).
    bool has_session() const { return session_ != nullptr; }
    // How long a stopped one-shot export gets between terminate and kill.
    void set_stop_grace(std::chrono::milliseconds grace) { stop_grace_ = grace; }
    // A helper that never answers must not hold the one who asked to open an item.
    void set_open_time_limit(std::chrono::milliseconds limit) { open_time_limit_ = limit; }

private:
    nlohmann::json session_request(const std::string& line, const ShouldCancel& should_cancel);
    nlohmann::json one_shot_request(const std::string& line, const ShouldCancel& should_cancel, bool* canceled);
    void close_session(bool terminate);

    std::filesystem::path helper_path_;
    std::unique_ptr<QProcess> session_;
    std::chrono::milliseconds stop_grace_{2000};
    std::chrono::milliseconds open_time_limit_{30000};
};

} // namespace quillmere::photo_archive
