// The parts of a Google Drive upload that need no client: request metadata, addresses, the multipart
// body and the server's resumable offsets.
#include "storage/google_drive/upload_request.h"

#include "base/json_writer.h"
#include "base/time_format.h"
#include "storage/google_drive/errors.h"
#include "storage/google_drive/settings.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace quillmere::storage::google_drive {

bool UploadRequest::is_new_file() const { return !existing_file_id || existing_file_id->isEmpty(); }

std::optional<QString> format_modified_time(std::optional<std::int64_t> epoch_seconds) {
    if (!epoch_seconds) return std::nullopt;
    // The input counts whole seconds, so the fraction is zero and the text ends at the seconds: 0
    // gives 1970-01-01T00:00:00Z.
    return base::format_utc_iso(base::UtcTime(std::chrono::seconds(*epoch_seconds)), base::ZoneSuffix::Z,
                                base::Fraction::MicrosUnlessZero);
}

nlohmann::ordered_json upload_metadata(const UploadRequest& request) {
    nlohmann::ordered_json metadata{{"name", request.name.toStdString()}};
    // Drive does not accept parents in the metadata of an update, so parent_id and drive_id go
    // unused when a file is replaced.
    if (request.is_new_file()) {
        metadata["parents"] = nlohmann::ordered_json::array({request.parent_id.toStdString()});
        if (request.drive_id && !request.drive_id->isEmpty()) metadata["driveId"] = request.drive_id->toStdString();
    }
    if (request.modified_time) metadata["modifiedTime"] = request.modified_time->toStdString();
    return metadata;
}

UploadRequestParts upload_request_parts(const QString& upload_root, const UploadRequest& request,
                                        const QString& upload_type) {
    // Without supportsAllDrives Drive treats items in shared drives as not found, so it is sent
    // for uploads to My Drive as well.
    const QString query = form_encode({{QStringLiteral("uploadType"), upload_type},
                                       {QStringLiteral("supportsAllDrives"), QStringLiteral("true")},
                                       {QStringLiteral("fields"), QString(UPLOAD_FIELDS)}});
    if (request.is_new_file())
        return {QStringLiteral("POST"), upload_root + QStringLiteral("/files?") + query};
    // is_new_file() was false, so existing_file_id holds a value and can be dereferenced.
    return {QStringLiteral("PATCH"),
            upload_root + QStringLiteral("/files/") + encode_path_segment(*request.existing_file_id) +
                QLatin1Char('?') + query};
}

QString multipart_boundary() {
    // The boundary must not occur in the content, and multipart_body does not search for it; 128
    // random bits make a match practically impossible.
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QString hex;
    // Padding keeps a small word at eight digits, 0x1f as 0000001f, so the length is fixed.
    for (const quint32 word : words) hex += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    return QStringLiteral("quillmere-") + hex;
}

std::string multipart_body(const std::string& boundary, const nlohmann::ordered_json& metadata,
                           const std::string& content) {
    std::string body;
    body.reserve(content.size() + 512);
    body += "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
    body += base::write_json(metadata);
    // The line break before a delimiter belongs to the delimiter, not to the part before it, so
    // the content's own bytes stay unchanged.
    body += "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += content;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

std::optional<std::int64_t> offset_from_range(const std::optional<std::string>& range) {
    if (!range) return std::nullopt;
    const auto equals = range->find('=');
    if (equals == std::string::npos) return std::nullopt;
    std::string_view bounds = std::string_view(*range).substr(equals + 1);
    while (!bounds.empty() && (bounds.front() == ' ' || bounds.front() == '\t')) bounds.remove_prefix(1);
    while (!bounds.empty() && (bounds.back() == ' ' || bounds.back() == '\t')) bounds.remove_suffix(1);
    const auto dash = bounds.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    // Both bounds as unsigned digits only; a bound past what an offset can hold says the server holds
    // more than any file has, which the caller refuses.
    const auto read_bound = [](std::string_view digits) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        // from_chars takes no sign for an unsigned type, so "0--5" is refused. For too large a
        // number it still moves stop past the digits, so the stop check can come first and refuse
        // trailing text before an overflow becomes the maximum.
        const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || stop != digits.data() + digits.size()) return std::nullopt;
        if (error == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
        if (error != std::errc()) return std::nullopt;
        return value;
    };
    const auto first = read_bound(bounds.substr(0, dash));
    const auto last = read_bound(bounds.substr(dash + 1));
    if (!first || !last || *first > *last) return std::nullopt;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Capping at largest - 1 before adding 1 keeps the sum and the cast in range: a last bound of
    // 262143 gives 262144, and the saturated maximum gives the largest offset.
    return static_cast<std::int64_t>(std::min(*last, largest - 1) + 1);
}

std::optional<std::int64_t> held_upload_offset(const std::optional<std::string>& range, std::int64_t total_size) {
    const auto offset = offset_from_range(range);
    // An offset equal to total_size passes, since the server may hold the whole file: for 1000
    // bytes, "bytes=0-999" gives 1000, while "bytes=0-1000" gives 1001 and throws. An unreadable
    // range is returned as none.
    if (offset && *offset > total_size)
        throw drive_error(codes::UPLOAD_RANGE_INVALID,
                          QStringLiteral("Google Drive reported more bytes of the upload than the file holds."));
    return offset;
}

} // namespace quillmere::storage::google_drive
