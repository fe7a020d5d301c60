#pragma once

#include "base/cancel.h"
#include "storage/google_drive/entry.h"
#include "storage/google_drive/query.h"
#include "storage/remote_client.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::storage::google_drive {

// drive_id, existing_file_id, source_modified_epoch, should_cancel and modified_time (set by upload_file
// from source_modified_epoch; callers leave it empty).
using UploadFileOptions = UploadOptions;

// One upload as the strategies see it.
struct UploadRequest {
    QString parent_id;
    QString name;
    std::filesystem::path source_path;
    std::optional<QString> drive_id;
    std::optional<QString> existing_file_id;  // non-empty when given: the upload replaces that file's content
    std::optional<QString> modified_time;     // formatted; none: Google sets the time
    ShouldCancel should_cancel;

    // No existing file given (or an empty id): the upload makes a new file.
    bool is_new_file() const;
};

// One chunk of a resumable upload.
struct UploadChunk {
    QString session_uri;
    std::int64_t chunk_bytes = 0;
    std::int64_t upload_offset = 0;  // first byte
    std::int64_t chunk_end = 0;      // one past the last byte
    std::int64_t total_size = 0;

    friend bool operator==(const UploadChunk&, const UploadChunk&) = default;
};

// What the server holds of a resumable upload: the offset to go on from, or the finished file.
struct UploadOffset {
    std::int64_t offset = 0;
    std::optional<GoogleDriveEntry> completed;

    friend bool operator==(const UploadOffset&, const UploadOffset&) = default;
};

// UTC "YYYY-MM-DDTHH:MM:SSZ"; epoch 0 is a time, not none.
std::optional<QString> format_modified_time(std::optional<std::int64_t> epoch_seconds);

// "name", then for a new file "parents" and "driveId", then "modifiedTime".
nlohmann::ordered_json upload_metadata(const UploadRequest& request);

// Method, URL and query of an upload of the given type ("multipart" or "resumable").
struct UploadRequestParts {
    QString method;
    QString url;

    friend bool operator==(const UploadRequestParts&, const UploadRequestParts&) = default;
};
UploadRequestParts upload_request_parts(const QString& upload_root, const UploadRequest& request,
                                        const QString& upload_type);

// "quillmere-" and 32 lowercase hex digits from 16 secure random bytes.
QString multipart_boundary();
// The multipart/related body: the metadata part, then the file's bytes.
std::string multipart_body(const std::string& boundary, const nlohmann::ordered_json& metadata,
                           const std::string& content);

// The next offset from a 308's "Range" ("bytes=0-N" gives N + 1); none when it does not read so. A
// range ending beyond what an offset can hold gives the largest offset, which no file reaches.
std::optional<std::int64_t> offset_from_range(const std::optional<std::string>& range);

// offset_from_range checked against the file: an offset beyond total_size fails with
// google_drive_upload_range_invalid, since the server cannot hold more than was sent.
std::optional<std::int64_t> held_upload_offset(const std::optional<std::string>& range, std::int64_t total_size);

} // namespace quillmere::storage::google_drive
