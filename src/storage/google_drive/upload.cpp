// Uploads of GoogleDriveClient: one multipart request up to 5 MiB, resumable chunks above.
#include "storage/google_drive/client.h"

#include "base/json_writer.h"
#include "base/paths.h"

#include <QUrl>

#include <fstream>
#include <iterator>

namespace quillmere::storage::google_drive {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The short limit is for requests without file content, which open a session or ask for its
// offset; the long one is for those that carry the file or a chunk.
constexpr auto SESSION_TIMEOUT = 60s;
constexpr auto TRANSFER_TIMEOUT = 300s;

std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::filesystem::filesystem_error("Could not read the upload source", path,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file sets eof but not bad, so this catches only a real read error
    // and keeps a partly read file from being uploaded as whole.
    if (in.bad())
        throw std::filesystem::filesystem_error("Could not read the upload source", path,
                                                std::make_error_code(std::errc::io_error));
    return content;
}

// Text that is not JSON reaches entry_from_payload as a discarded value instead of raising a parse
// error here.
GoogleDriveEntry entry_of_reply(const std::string& body) {
    return entry_from_payload(json::parse(body, nullptr, false));
}

// Compares the parsed times, not the text, so two spellings of one instant can match. A missing
// time matches nothing, not even another missing one.
bool same_time(const std::optional<QString>& a, const std::optional<QString>& b) {
    if (!a || !b) return false;
    return rfc3339_epoch(*a) == rfc3339_epoch(*b);
}

// Thrown by a request factory when a look-up found the file a lost reply had already created.
struct AlreadyUploaded {
    GoogleDriveEntry entry;
};

QString origin_of(const QUrl& url) {
    return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80));
}

} // namespace

// Settles the options into one UploadRequest, picks the upload mode by size and runs it once, or a
// second time without the modified time if the first run may have failed because of it.
GoogleDriveEntry GoogleDriveClient::upload_file(const QString& parent_id, const QString& name,
                                                const std::filesystem::path& source, const UploadFileOptions& options) {
    const auto file_size = static_cast<std::int64_t>(std::filesystem::file_size(source));
    UploadRequest request{.parent_id = parent_id,
                          .name = name,
                          .source_path = source,
                          .drive_id = options.drive_id,
                          .existing_file_id = options.existing_file_id,
                          .modified_time = options.modified_time ? options.modified_time
                                                                 : format_modified_time(options.source_modified_epoch),
                          .should_cancel = options.should_cancel};
    // An empty id means a new file, the same as no id.
    if (request.existing_file_id && request.existing_file_id->isEmpty()) request.existing_file_id.reset();
    log(QStringLiteral("upload_file start name=%1 source=%2 size_bytes=%3 drive_id=%4 existing_file_id=%5")
            .arg(name, base::to_qstring(source))
            .arg(file_size)
            .arg(request.drive_id.value_or(QStringLiteral("(none)")),
                 request.existing_file_id.value_or(QStringLiteral("(new)"))));
    const std::int64_t threshold = environment_->resumable_threshold_bytes > 0
                                       ? environment_->resumable_threshold_bytes
                                       : RESUMABLE_UPLOAD_THRESHOLD_BYTES;
    // A file of exactly the threshold still goes as multipart: with the default, 5242880 bytes are
    // sent in one request and 5242881 in chunks.
    const bool resumable = file_size > threshold;
    log(QStringLiteral("upload_file selecting %1 mode threshold_bytes=%2 size_bytes=%3")
            .arg(resumable ? QStringLiteral("resumable") : QStringLiteral("multipart"))
            .arg(threshold)
            .arg(file_size));
    auto run = [&](const UploadRequest& attempt) {
        return resumable ? upload_file_resumable(attempt) : upload_file_multipart(attempt);
    };
    try {
        return run(request);
    } catch (const StorageError& error) {
        // HTTP_ERROR does not say that the time was the cause, so the second run is only an
        // attempt; if it fails too, its error reaches the caller. Cancellation and errors with
        // other codes are passed on at once.
        const bool time_refused = error.code() == QLatin1String(codes::HTTP_ERROR) ||
                                  error.code() == QLatin1String(codes::MODIFIED_TIME_NOT_WRITABLE);
        if (!request.modified_time || !time_refused) throw;
        log(QStringLiteral("upload_file retrying without modifiedTime after Google Drive rejected the preserved "
                           "timestamp metadata"));
    }
    // The mode chosen above is kept; only the time is dropped, so the file's modified time is no
    // longer the source's.
    request.modified_time.reset();
    return run(request);
}

// Sends metadata and content in one request. For a new file, each try after the first begins with
// a look-up, because a lost reply does not tell whether the file was created.
GoogleDriveEntry GoogleDriveClient::upload_file_multipart(const UploadRequest& request) {
    // Kept beside the body built from it, because the look-up compares its size. Both are in
    // memory at once, which the threshold in upload_file bounds.
    const std::string content = read_whole_file(request.source_path);
    const std::string boundary = multipart_boundary().toStdString();
    const std::string body = multipart_body(boundary, upload_metadata(request), content);
    const UploadRequestParts parts =
        upload_request_parts(environment_->endpoints.upload_root, request, QStringLiteral("multipart"));
    // Lives outside the factory, which is called once for each try, so that it can tell the first
    // try from the later ones.
    int tries = 0;
    auto factory = [&]() -> net::HttpRequest {
        // A new file whose reply was lost may exist already: take it rather than make a second copy.
        if (tries++ > 0 && request.is_new_file()) {
            for (auto& found : find_children_by_name(request.parent_id, request.name,
                                                     {.drive_id = request.drive_id,
                                                      .should_cancel = request.should_cancel})) {
                const bool same_size = found.size == static_cast<std::int64_t>(content.size());
                // With no time requested, name, size and type alone decide. With one, a file of
                // the same name and size but another time is not taken for ours, and the upload
                // goes on.
                const bool time_matches = !request.modified_time || same_time(found.modified_time, request.modified_time);
                // The factory can only return a request, so a throw is its way to end the upload
                // without sending; the handler below turns it into a normal result.
                if (found.is_downloadable_binary() && same_size && time_matches) throw AlreadyUploaded{std::move(found)};
            }
        }
        // Built anew for each try, because they are moved into the request.
        net::HttpHeaders headers;
        headers.add("Content-Type", "multipart/related; boundary=" + boundary);
        return authorized_request(parts.url, parts.method, net::HttpBody::bytes(body), std::move(headers),
                                  request.should_cancel);
    };
    GoogleDriveEntry entry;
    try {
        const net::HttpResponse response = urlopen_with_backoff(
            factory, TRANSFER_TIMEOUT, QStringLiteral("multipart upload name=%1").arg(request.name),
            request.should_cancel);
        entry = entry_of_reply(response.body);
    } catch (AlreadyUploaded& existing) {
        log(QStringLiteral("multipart upload found the file after a failed try name=%1").arg(request.name));
        entry = std::move(existing.entry);
    }
    log(QStringLiteral("multipart upload complete name=%1").arg(request.name));
    return entry;
}

void GoogleDriveClient::check_session_uri(const QString& session_uri) const {
    // The session address receives the bearer token and the file: only Google's own upload host may have it.
    const QUrl session(session_uri);
    const QUrl upload_root(environment_->endpoints.upload_root);
    // Scheme, host and port must equal those of the upload root, while the path is free. HTTPS is
    // demanded on its own, so an upload root with plain http cannot pass even when both addresses
    // agree.
    if (!session.isValid() || session.scheme().toLower() != QLatin1String("https") || session.host().isEmpty() ||
        origin_of(session) != origin_of(upload_root))
        throw drive_error(codes::UPLOAD_SESSION_INVALID,
                          QStringLiteral("Google Drive returned a resumable upload session outside its upload host."));
}

// Opens a session with the metadata, then sends the file in chunks to the address it returns.
// After a failed chunk it waits, asks the server how much it holds and goes on from there, so a
// fault costs at most a part of the file.
GoogleDriveEntry GoogleDriveClient::upload_file_resumable(const UploadRequest& request) {
    const nlohmann::ordered_json metadata = upload_metadata(request);
    // Measured once and used in each Content-Range, so the total stays the same for the whole
    // session.
    const auto total_size = static_cast<std::int64_t>(std::filesystem::file_size(request.source_path));
    const UploadRequestParts parts =
        upload_request_parts(environment_->endpoints.upload_root, request, QStringLiteral("resumable"));
    const std::string metadata_text = base::write_json(metadata);
    auto session_factory = [&]() -> net::HttpRequest {
        net::HttpHeaders headers;
        headers.add("Content-Type", "application/json; charset=UTF-8");
        headers.add("X-Upload-Content-Type", "application/octet-stream");
        headers.add("X-Upload-Content-Length", std::to_string(total_size));
        return authorized_request(parts.url, parts.method, net::HttpBody::bytes(metadata_text), std::move(headers),
                                  request.should_cancel);
    };
    const net::HttpResponse opened =
        urlopen_with_backoff(session_factory, SESSION_TIMEOUT,
                             QStringLiteral("resumable session create name=%1").arg(request.name),
                             request.should_cancel);
    // A missing header and a blank one both end as an empty string and the same error.
    const QString session_uri = QString::fromStdString(opened.headers.get("Location").value_or(std::string())).trimmed();
    if (session_uri.isEmpty())
        throw drive_error(codes::UPLOAD_SESSION_MISSING,
                          QStringLiteral("Google Drive did not return a resumable upload session."));
    // Must come before the first chunk, since authorized_request is given this address.
    check_session_uri(session_uri);

    const std::int64_t chunk_size =
        environment_->resumable_chunk_bytes > 0 ? environment_->resumable_chunk_bytes : RESUMABLE_UPLOAD_CHUNK_BYTES;
    log(QStringLiteral("resumable upload initiating name=%1 total_size=%2 chunk_bytes=%3")
            .arg(request.name)
            .arg(total_size)
            .arg(chunk_size));
    // offset is the first byte still to be sent. retries returns to 0 only when the reply to a
    // chunk shows progress; an offset moved by query_upload_offset does not reset it.
    std::int64_t offset = 0;
    int retries = 0;
    // upload_file sends a file here only when it is larger than a threshold of at least 1, so
    // there is normally at least one chunk.
    while (offset < total_size) {
        throw_if_canceled(request.should_cancel);
        // chunk_end is one past the last byte, while Content-Range names the last byte itself,
        // hence the "- 1" below. With 20000000 bytes and chunks of 8388608, the ranges are
        // 0-8388607, 8388608-16777215 and 16777216-19999999, the last one 3222784 bytes long.
        const UploadChunk chunk{.session_uri = session_uri,
                                .chunk_bytes = std::min(chunk_size, total_size - offset),
                                .upload_offset = offset,
                                .chunk_end = std::min(offset + chunk_size, total_size),
                                .total_size = total_size};
        net::HttpHeaders headers;
        headers.add("Content-Range", "bytes " + std::to_string(chunk.upload_offset) + "-" +
                                         std::to_string(chunk.chunk_end - 1) + "/" + std::to_string(total_size));
        // Read from the file as it is sent: one chunk is never held in memory twice.
        net::HttpBody body = net::HttpBody::file_range({.path = request.source_path,
                                                        .offset = static_cast<std::uint64_t>(chunk.upload_offset),
                                                        .length = static_cast<std::uint64_t>(chunk.chunk_bytes)});

        try {
            // Sent without urlopen_with_backoff: repeating the same chunk blindly could be wrong
            // once the server holds a part of it, so this loop does its own retries and asks for
            // the offset in between.
            const net::HttpResponse reply = send_direct(
                authorized_request(session_uri, QStringLiteral("PUT"), std::move(body), std::move(headers),
                                   request.should_cancel),
                TRANSFER_TIMEOUT, request.should_cancel);
            // A success status means that the file is finished, so the reply describes it. An
            // unfinished upload answers 308.
            if (reply.ok()) return entry_of_reply(reply.body);
            if (reply.status == 308) {
                const std::int64_t held =
                    held_upload_offset(reply.headers.get("Range"), total_size).value_or(chunk.chunk_end);
                // The server may keep less than was sent: if it holds 4194304 bytes of a first
                // chunk of 8388608, the next chunk starts at 4194304.
                if (held > offset) {
                    offset = held;
                    retries = 0;
                    continue;
                }
                // A session that keeps taking the chunk without holding more would otherwise never end.
                if (retries >= MAX_RETRY_ATTEMPTS)
                    throw drive_error(codes::UPLOAD_INCOMPLETE,
                                      QStringLiteral("Google Drive resumable upload did not complete."), true);
                log(QStringLiteral("resumable upload made no progress offset=%1 attempt=%2/%3")
                        .arg(offset)
                        .arg(retries + 1)
                        .arg(MAX_RETRY_ATTEMPTS));
            } else {
                const HttpErrorDetails details = http_error_details(reply.status, reply.body);
                // Thrown inside the try block, but the handler below takes only transport errors,
                // so this goes straight to the caller.
                if (!details.retryable || retries >= MAX_RETRY_ATTEMPTS) throw translate_http_error(details);
                log(QStringLiteral("resumable upload retryable http failure status=%1 reason=%2 attempt=%3/%4")
                        .arg(details.http_status)
                        .arg(!details.reason.isEmpty()   ? details.reason
                             : !details.status.isEmpty() ? details.status
                                                         : QStringLiteral("unknown"))
                        .arg(retries + 1)
                        .arg(MAX_RETRY_ATTEMPTS));
            }
        } catch (const net::HttpTransportError& error) {
            StorageError mapped = translate_url_error(error);
            // A cancel can also arrive as a transport error; it must end the upload instead of
            // being retried.
            if (mapped.is_operation_canceled() || retries >= MAX_RETRY_ATTEMPTS) throw mapped;
            log(QStringLiteral("resumable upload retryable network failure attempt=%1/%2 error=%3")
                    .arg(retries + 1)
                    .arg(MAX_RETRY_ATTEMPTS)
                    .arg(error.message()));
        }
        // Reached by all three kinds of failure: a 308 without progress, a retryable status and a
        // network error. The delay is taken before the count goes up, so the first one is
        // retry_delay(0).
        sleep_before_retry(retry_delay(retries), request.should_cancel);
        ++retries;
        // The reply may have been lost after the bytes arrived, so the old offset cannot be relied
        // on; the new one may lie before or after it. This call is outside the try block, so an
        // error in it ends the upload.
        const UploadOffset held = query_upload_offset(session_uri, total_size, request.should_cancel);
        // The server had the last chunk and only its reply was lost.
        if (held.completed) return *held.completed;
        offset = held.offset;
    }
    // Reached when the offset arrives at the total although no reply delivered the finished file.
    throw drive_error(codes::UPLOAD_INCOMPLETE, QStringLiteral("Google Drive resumable upload did not complete."), true);
}

// Asks how much of the file the session holds, by an empty PUT whose range is "*" in place of byte
// numbers. Transport errors are translated here, because the caller handles them only for chunks.
UploadOffset GoogleDriveClient::query_upload_offset(const QString& session_uri, std::int64_t total_size,
                                                    const ShouldCancel& should_cancel) {
    log(QStringLiteral("resumable upload offset query total_size=%1").arg(total_size));
    throw_if_canceled(should_cancel);
    net::HttpHeaders headers;
    headers.add("Content-Range", "bytes */" + std::to_string(total_size));
    net::HttpResponse reply;
    try {
        reply = send_direct(authorized_request(session_uri, QStringLiteral("PUT"), net::HttpBody::bytes({}),
                                               std::move(headers), should_cancel),
                            SESSION_TIMEOUT, should_cancel);
    } catch (const net::HttpTransportError& error) {
        throw translate_url_error(error);
    }
    // The server holds the whole file: its reply is the finished file.
    if (reply.status == 200 || reply.status == 201) return {.offset = total_size, .completed = entry_of_reply(reply.body)};
    // Another success status tells neither a file nor an offset, so the upload starts again from
    // the first byte.
    if (reply.ok()) return {.offset = 0};
    // Without a usable Range header, nothing counts as held.
    if (reply.status == 308) return {.offset = held_upload_offset(reply.headers.get("Range"), total_size).value_or(0)};
    throw translate_http_error(http_error_details(reply.status, reply.body));
}

} // namespace quillmere::storage::google_drive
