// Folders and files of DropboxClient: listings and folders on the API host, uploads and downloads on the
// content host, streamed in chunks and blocks.

#include "storage/dropbox/client.h"

#include "base/json_writer.h"
#include "base/safe_file.h"
#include "base/time_format.h"
#include "storage/dropbox/case_folding.h"
#include "storage/dropbox/client_config.h"
#include "storage/dropbox/errors.h"
#include "storage/json_fields.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <unordered_set>

namespace quillmere::storage::dropbox {
namespace fs = std::filesystem;
namespace {

// One 8 MiB chunk can take minutes on a slow line, so a session renews its token well before the end.
constexpr double UPLOAD_TOKEN_MARGIN_SECONDS = 300.0;
constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{60};

// An error of 0 would give the exception a code that means success, so it becomes EIO; stream
// failures do not have to set errno.
fs::filesystem_error file_error(const char* what, const fs::path& path, int error) {
    return fs::filesystem_error(what, path, std::error_code(error != 0 ? error : EIO, std::generic_category()));
}

// Writes a successful reply into the destination in whole blocks, with a cancel check before each write.
// The destination is only touched once the reply's status is known to be a success.
class DownloadSink final : public net::HttpResponseSink {
public:
    DownloadSink(fs::path destination, ShouldCancel should_cancel)
        : destination_(std::move(destination)), should_cancel_(std::move(should_cancel)) {}

    // Declines a reply outside 200 to 299 before anything is opened, so an error body never lands
    // in the file.
    bool on_head(const net::HttpResponseHead& head) override {
        if (head.status < 200 || head.status >= 300) return false;
        // O_TRUNC drops the content of an existing file at once, which is why the status check has
        // to come first.
        const int fd = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) throw file_error("Could not create the download destination", destination_, errno);
        file_ = base::UniqueFd(fd);
        return true;
    }

    // Pieces arrive in whatever size the transport hands over and collect in block_ until a whole
    // block is there. A piece of two and a half blocks writes two and leaves the half for the next
    // call or for finish().
    void on_body(std::string_view data) override {
        block_.append(data);
        while (block_.size() >= static_cast<std::size_t>(DOWNLOAD_BLOCK_SIZE)) {
            write_block(std::string_view(block_).substr(0, DOWNLOAD_BLOCK_SIZE));
            block_.erase(0, DOWNLOAD_BLOCK_SIZE);
        }
    }

    // Writes the tail that never filled a block. For an empty remote file nothing is pending, and
    // the file that on_head created stays at zero bytes.
    void finish() {
        if (!block_.empty()) write_block(block_);
        block_.clear();
        if (file_) file_.close();
    }

private:
    void write_block(std::string_view block) {
        check_canceled(should_cancel_);
        base::write_all(file_.get(), block);
    }

    fs::path destination_;
    ShouldCancel should_cancel_;
    base::UniqueFd file_;
    std::string block_;
};

// The offset is the number of bytes sent before the request that carries this cursor, so it marks
// where that request's body begins.
nlohmann::ordered_json cursor(const QString& session_id, std::int64_t offset) {
    nlohmann::ordered_json value;
    value["session_id"] = session_id.toStdString();
    value["offset"] = offset;
    return value;
}

} // namespace

std::vector<RemoteEntry> DropboxClient::list_roots() { return {dropbox_root_entry().to_remote_entry()}; }

// Collects the pages of one folder, then sorts them with folders first and by case-folded name.
// Pages are followed until a reply no longer says has_more.
std::vector<DropboxEntry> DropboxClient::list_entries(const QString& parent_id, const ShouldCancel& should_cancel) {
    // The Dropbox API names the root folder by an empty path, not by "root".
    const QString path = parent_id == QLatin1String("root") ? QString() : parent_id;
    nlohmann::ordered_json argument;
    argument["path"] = path.toStdString();
    argument["recursive"] = false;
    argument["include_deleted"] = false;

    // A missing or non-boolean has_more counts as false and ends the listing.
    const auto has_more = [](const nlohmann::json& reply) {
        const auto more = reply.find("has_more");
        return more != reply.end() && more->is_boolean() && more->get<bool>();
    };
    std::vector<DropboxEntry> entries;
    std::unordered_set<std::string> cursors;  // of the pages taken so far
    // Counts repeated pages over the whole listing; a page that does advance does not reset it.
    int stalled = 0;
    check_canceled(should_cancel);
    auto reply = api_request(QStringLiteral("files/list_folder"), argument, should_cancel);
    while (true) {
        if (const auto page = reply.find("entries"); page != reply.end() && page->is_array()) {
            for (const auto& metadata : *page) {
                if (metadata.is_object()) entries.push_back(DropboxEntry::from_metadata(metadata));
            }
        }
        if (!has_more(reply)) break;
        const std::string cursor = json_string(reply, "cursor").toStdString();
        // More pages are announced but there is no way to ask for them. Throwing keeps a partial
        // listing from passing as the whole folder.
        if (cursor.empty()) throw dropbox_error(DROPBOX_RESPONSE_INVALID, QStringLiteral("Dropbox returned an invalid response."));
        // Recorded before the next request, so that a reply handing back this same cursor is
        // recognised as a repeat.
        cursors.insert(cursor);
        nlohmann::ordered_json next;
        next["cursor"] = cursor;
        // Sends the same request until a reply brings a new cursor or is the last page; only that
        // reply reaches the outer loop and has its entries taken.
        while (true) {
            check_canceled(should_cancel);
            reply = api_request(QStringLiteral("files/list_folder/continue"), next, should_cancel);
            // A page that hands back a cursor already taken would repeat its entries for ever: it counts
            // as a failed try of the same request and its entries are dropped.
            if (!has_more(reply) || !cursors.contains(json_string(reply, "cursor").toStdString())) break;
            // With a limit of 3, three repeated pages are waited out and the fourth throws.
            if (stalled >= MAX_RETRY_ATTEMPTS) {
                throw dropbox_error(DROPBOX_LISTING_INVALID,
                                    QStringLiteral("Dropbox listing did not advance: it returned the same page again."));
            }
            const double delay = retry_backoff_seconds(stalled++, settings_.random_fraction());
            request_budget()->defer(delay);
            settings_.sleep(delay);
        }
    }

    // Holds the sort key beside the entry, so each name is folded once and not at every
    // comparison. UTF-32 makes the order follow code points, while UTF-16 would put surrogate
    // pairs before U+E000 to U+FFFF.
    struct Keyed {
        bool file;
        std::u32string name;
        DropboxEntry entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (auto& entry : entries) {
        // The name has to be folded before the entry is moved. In the braces below, is_folder() is
        // read before the move as well, since a braced list is evaluated from left to right.
        const auto folded = full_case_fold(entry.name).toStdU32String();
        keyed.push_back({!entry.is_folder(), folded, std::move(entry)});
    }
    // Stable, so names that fold alike keep the order in which Dropbox sent them: files "A" and
    // "a" and a folder "b" come out as "b", "A", "a".
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.file != b.file) return !a.file;
        return a.name < b.name;
    });
    std::vector<DropboxEntry> sorted;
    sorted.reserve(keyed.size());
    for (auto& item : keyed) sorted.push_back(std::move(item.entry));
    return sorted;
}

// Keeps the order of list_entries; of the options only should_cancel is used.
std::vector<RemoteEntry> DropboxClient::list_children(const QString& parent_id, const ListChildrenOptions& options) {
    std::vector<RemoteEntry> children;
    for (const auto& entry : list_entries(parent_id, options.should_cancel)) children.push_back(entry.to_remote_entry());
    return children;
}

// Lists the whole folder and filters it here, so a call costs as much as a full listing. The
// comparison is exact: "report" does not find "Report". No match gives an empty vector.
std::vector<RemoteEntry> DropboxClient::find_children_by_name(const QString& parent_id, const QString& name,
                                                              const FindChildrenOptions& options) {
    std::vector<RemoteEntry> matches;
    for (auto& child : list_children(parent_id, {.should_cancel = options.should_cancel})) {
        if (child.name == name) matches.push_back(std::move(child));
    }
    return matches;
}

RemoteEntry DropboxClient::create_folder(const QString& parent_id, const QString& name, const CreateFolderOptions&) {
    nlohmann::ordered_json argument;
    argument["path"] = dropbox_child_path(parent_id, name).toStdString();
    const auto reply = api_request(QStringLiteral("files/create_folder_v2"), argument);
    // The v2 endpoint wraps the new folder in "metadata"; without that object there is no entry to
    // return.
    const auto metadata = reply.find("metadata");
    if (metadata == reply.end() || !metadata->is_object()) {
        throw dropbox_error(DROPBOX_RESPONSE_INVALID, QStringLiteral("Dropbox returned an invalid response."));
    }
    return DropboxEntry::from_metadata(*metadata).to_remote_entry();
}

// Turns an empty path into "root", the reverse of what list_entries does. A folder "/Docs" gets
// the id "/Docs" and the label "Dropbox: /Docs"; the root gets "root" and "Dropbox: /".
StorageLocation DropboxClient::build_location(const RemoteEntry& entry) {
    const DropboxAccount& signed_in = account();
    // Trimmed for the label only. The stored id keeps its blanks, because they are part of the
    // path.
    const QString shown = entry.path_display.trimmed();
    return StorageLocation(QString::fromLatin1(DROPBOX_PROVIDER_KEY),
                           entry.path_display.isEmpty() ? QStringLiteral("root") : entry.path_display,
                           QStringLiteral("Dropbox: ") + (shown.isEmpty() ? QStringLiteral("/") : shown),
                           {.relative_path = QStringLiteral("."), .account_id = signed_in.account_id,
                            .item_id = entry.item_id});
}

void DropboxClient::trash_file(const QString& item_id, const ShouldCancel& should_cancel) {
    check_canceled(should_cancel);
    nlohmann::ordered_json argument;
    argument["path"] = item_id.toStdString();
    // The reply is not read; a failure shows only as an exception from api_request.
    api_request(QStringLiteral("files/delete_v2"), argument, should_cancel);
}

// Streams the reply through a DownloadSink, which writes to the destination directly, without a
// temporary file.
void DropboxClient::download_file(const QString& item_id, const fs::path& destination,
                                  const ShouldCancel& should_cancel) {
    // The token is checked before bearer_request builds the request that depends on it.
    ensure_access_token(60.0, should_cancel);
    nlohmann::ordered_json argument;
    argument["path"] = item_id.toStdString();
    net::HttpRequest request = bearer_request(settings_.hosts.content, QStringLiteral("files/download"));
    request.headers.add("Dropbox-API-Arg", base::write_json(argument, {.ensure_ascii = true}));
    net::set_time_limits(request, DOWNLOAD_TIMEOUT);

    DownloadSink sink(destination, should_cancel);
    const net::HttpResponse reply = settings_.transport->send(request, &sink);
    if (!reply.ok()) {
        throw translate_error_reply(reply, QStringLiteral("download"), 0, settings_.random_fraction()).error();
    }
    // Needed after a success, since the last partial block is still in memory until then.
    sink.finish();
}

// Uploads through a session: start carries the first chunk, append_v2 the middle ones, finish the
// last one with the commit. With 8 MiB chunks, a 20 MiB file sends 8 MiB at start, 8 MiB at offset
// 8 MiB and the last 4 MiB at offset 16 MiB.
void DropboxClient::upload_file(const QString& parent_id, const QString& name, const fs::path& source,
                                const UploadOptions& options) {
    const QString remote_path = dropbox_child_path(parent_id, name);
    // Cleared so that a failed open cannot report a stale error from an earlier call.
    errno = 0;
    std::ifstream in(source, std::ios::binary);
    if (!in) throw file_error("Could not open the upload source", source, errno);

    const std::int64_t chunk_size = settings_.upload_chunk_bytes > 0 ? settings_.upload_chunk_bytes : CHUNK_SIZE;
    // Returns a full chunk, a shorter one at the end of the file, and an empty one past it.
    const auto read_chunk = [&] {
        check_canceled(options.should_cancel);
        std::string chunk(static_cast<std::size_t>(chunk_size), '\0');
        in.read(chunk.data(), chunk_size);
        // Reaching the end sets only the eof and fail bits, so a short read is normal; the bad bit
        // marks a real read error.
        if (in.bad()) throw file_error("Could not read the upload source", source, errno);
        chunk.resize(static_cast<std::size_t>(in.gcount()));
        return chunk;
    };
    const auto send = [&](const char* endpoint, const nlohmann::ordered_json& argument, const std::string& body) {
        // Renewed between chunks, so a long upload does not run into an expired token.
        ensure_access_token(UPLOAD_TOKEN_MARGIN_SECONDS, options.should_cancel);
        return content_request(QString::fromLatin1(endpoint), argument, body);
    };

    std::string chunk = read_chunk();
    nlohmann::ordered_json start;
    start["close"] = false;
    const auto started = send("files/upload_session/start", start, chunk);
    const QString session_id = json_string(started, "session_id");
    if (session_id.isEmpty()) {
        throw dropbox_error(DROPBOX_RESPONSE_INVALID, QStringLiteral("Dropbox did not start an upload session."));
    }
    std::int64_t offset = static_cast<std::int64_t>(chunk.size());

    std::string last;
    while (true) {
        chunk = read_chunk();
        // Reached when the first chunk already held the whole file. A 3 MiB file is sent by start
        // alone, and finish then has an empty body at offset 3 MiB.
        if (chunk.empty()) break;
        // Peeking finds the end without consuming a byte, so a later chunk that ends exactly at
        // the end of the file still goes out with finish.
        if (in.peek() == std::char_traits<char>::eof()) {
            if (in.bad()) throw file_error("Could not read the upload source", source, errno);
            // The offset is not advanced for this chunk, because the finish cursor must point to
            // where its body starts.
            last = std::move(chunk);
            break;
        }
        nlohmann::ordered_json append;
        append["cursor"] = cursor(session_id, offset);
        append["close"] = false;
        send("files/upload_session/append_v2", append, chunk);
        offset += static_cast<std::int64_t>(chunk.size());
    }

    nlohmann::ordered_json commit;
    commit["path"] = remote_path.toStdString();
    // Replaces a file already at this path instead of failing or choosing another name.
    commit["mode"] = "overwrite";
    commit["autorename"] = false;
    // Left out when the source time is unknown. Whole seconds with a Z are sent, so epoch 0
    // becomes 1970-01-01T00:00:00Z.
    if (options.source_modified_epoch) {
        commit["client_modified"] =
            base::format_utc_iso(base::from_epoch_seconds(static_cast<double>(*options.source_modified_epoch)),
                                 base::ZoneSuffix::Z, base::Fraction::WholeSeconds)
                .toStdString();
    }
    nlohmann::ordered_json finish;
    finish["cursor"] = cursor(session_id, offset);
    finish["commit"] = commit;
    send("files/upload_session/finish", finish, last);
}

} // namespace quillmere::storage::dropbox
