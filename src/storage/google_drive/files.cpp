// Folder and file operations of GoogleDriveClient.
#include "storage/google_drive/client.h"

#include "base/json_writer.h"
#include "base/paths.h"
#include "base/safe_file.h"
#include "storage/json_fields.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace quillmere::storage::google_drive {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// List replies nest the entries under "files", so the field mask has to be wrapped; get_entry,
// whose reply is the entry itself, passes ENTRY_FIELDS bare.
QString entry_fields_list() { return QStringLiteral("files(") + QString(ENTRY_FIELDS) + QLatin1Char(')'); }

// The two parameters belong together: the drive id names the shared drive, and the corpora value
// confines the search to it. Without a drive id neither is added and the request keeps Drive's
// default scope.
void add_drive_scope(QueryParams& params, const std::optional<QString>& drive_id) {
    if (!drive_id || drive_id->isEmpty()) return;
    params.emplace_back(QStringLiteral("corpora"), QStringLiteral("drive"));
    params.emplace_back(QStringLiteral("driveId"), *drive_id);
}

// A reply that is no object, or has no array under the key, gives an empty list rather than an
// error. Entries keep the order of the reply.
std::vector<GoogleDriveEntry> entries_of(const json& reply, const char* key) {
    std::vector<GoogleDriveEntry> entries;
    if (!reply.is_object()) return entries;
    const auto list = reply.find(key);
    if (list == reply.end() || !list->is_array()) return entries;
    for (const auto& item : *list) entries.push_back(entry_from_payload(item));
    return entries;
}

// An empty result is what ends the page loop in list_children.
QString next_page_token(const json& reply) { return json_string(reply, "nextPageToken"); }

// Assumed rather than read: list_roots asks for the id and name of a drive and nothing about
// rights.
StorageItemCapabilities root_capabilities() {
    return StorageItemCapabilities{.can_list = true, .can_write = true, .can_upload = true};
}

// Writes a download in fixed blocks, calling the cancel check before each; the file is opened only once
// the reply is there, so a download that never starts leaves an existing file alone.
class DownloadSink final : public net::HttpResponseSink {
public:
    // Keeps a reference to the cancel check, so the callable must outlive the sink. In
    // download_file it is the caller's argument, which does.
    DownloadSink(std::filesystem::path destination, const ShouldCancel& should_cancel)
        : destination_(std::move(destination)), should_cancel_(should_cancel) {}

    // Has to run before the first body data, since it supplies the descriptor write_block uses.
    // Truncating drops the previous content of the destination; the mode 0666 is narrowed by the
    // process umask.
    bool on_head(const net::HttpResponseHead&) override {
        const int fd = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            throw std::filesystem::filesystem_error("Could not open the download destination", destination_,
                                                    std::error_code(errno, std::generic_category()));
        file_ = base::UniqueFd(fd);
        return true;
    }

    // Network pieces come in any size, so they are collected until a full block is there. If two
    // and a half blocks are pending, two are written and half a block waits for the next call or
    // for finish.
    void on_body(std::string_view data) override {
        pending_.append(data);
        while (pending_.size() >= static_cast<std::size_t>(DOWNLOAD_BLOCK_BYTES)) {
            // The view points into pending_, so the write must be over before the erase below
            // moves the bytes.
            write_block(std::string_view(pending_).substr(0, DOWNLOAD_BLOCK_BYTES));
            pending_.erase(0, DOWNLOAD_BLOCK_BYTES);
        }
    }

    // Must be called once the transfer has succeeded: the last bytes, fewer than a block, are
    // still in memory and would be missing from the file otherwise. With an empty body there is
    // nothing to write and the file is just closed.
    void finish() {
        if (!pending_.empty()) write_block(pending_);
        pending_.clear();
        if (file_) file_.close();
    }

private:
    // A cancel throws before this block reaches the disk; blocks written earlier stay in the file.
    void write_block(std::string_view block) {
        throw_if_canceled(should_cancel_);
        base::write_all(file_.get(), block);
    }

    std::filesystem::path destination_;
    const ShouldCancel& should_cancel_;
    // Empty until on_head opens the destination, which is why finish tests it before closing.
    base::UniqueFd file_;
    // Holds less than one full block whenever on_body has returned.
    std::string pending_;
};

} // namespace

// Each figure is looked up separately, so one that is absent comes back as none, distinct from a
// real 0, without affecting the other three.
GoogleDriveStorageQuota GoogleDriveClient::describe_storage_quota(const ShouldCancel& should_cancel) {
    const json reply = request_json(QStringLiteral("GET"), QStringLiteral("/about"),
                                    {{QStringLiteral("fields"), QStringLiteral("storageQuota")}}, std::nullopt,
                                    should_cancel);
    // The default covers a missing key. A key that is present but null still gets through, so the
    // lambda checks for an object again.
    const json quota = reply.is_object() ? reply.value("storageQuota", json::object()) : json::object();
    auto number = [&quota](const char* key) -> std::optional<std::int64_t> {
        if (!quota.is_object()) return std::nullopt;
        const auto found = quota.find(key);
        return found == quota.end() ? std::nullopt : whole_number(*found);
    };
    return GoogleDriveStorageQuota{.limit_bytes = number("limit"),
                                   .usage_bytes = number("usage"),
                                   .drive_usage_bytes = number("usageInDrive"),
                                   .trash_usage_bytes = number("usageInDriveTrash")};
}

std::vector<GoogleDriveEntry> GoogleDriveClient::list_roots() {
    const json reply = request_json(QStringLiteral("GET"), QStringLiteral("/drives"),
                                    {{QStringLiteral("pageSize"), QStringLiteral("100")},
                                     {QStringLiteral("fields"), QStringLiteral("drives(id,name),nextPageToken")}});
    // "root" is Drive's alias for the top folder of My Drive. This entry has no drive_id, so
    // listing below it adds no drive scope.
    std::vector<GoogleDriveEntry> roots{GoogleDriveEntry{.item_id = QStringLiteral("root"),
                                                         .name = QStringLiteral("My Drive"),
                                                         .mime_type = QString(FOLDER_MIME_TYPE),
                                                         .capabilities = root_capabilities()}};
    // Both arms give an iterator of the same reply, so a reply that is no object simply compares
    // equal to end() and leaves My Drive as the sole root.
    const auto drives = reply.is_object() ? reply.find("drives") : reply.end();
    if (drives != reply.end() && drives->is_array()) {
        for (const auto& drive : *drives) {
            const auto id = drive.is_object() ? drive.find("id") : drive.end();
            // A drive can't be listed without its id, so this fails the whole call; a missing name
            // is milder and falls back to the id.
            if (id == drive.end() || !id->is_string())
                throw MalformedReplyError("Google Drive sent a shared drive without an id.");
            const QString drive_id = QString::fromStdString(id->get<std::string>());
            const auto name = drive.find("name");
            // The id of a shared drive is also the id of its top folder, so it serves as item_id,
            // usable as a parent in list_children, and as drive_id, which sets the scope.
            roots.push_back(GoogleDriveEntry{
                .item_id = drive_id,
                .name = name != drive.end() && name->is_string() ? QString::fromStdString(name->get<std::string>())
                                                                 : drive_id,
                .mime_type = QString(FOLDER_MIME_TYPE),
                .drive_id = drive_id,
                .capabilities = root_capabilities()});
        }
    }
    return roots;
}

// Collects all pages before returning; an exception on a later page discards the earlier ones.
// Both the parent id and the MIME type go through q_literal, because they are placed inside a
// query expression.
std::vector<GoogleDriveEntry> GoogleDriveClient::list_children(const QString& parent_id,
                                                               const ListChildrenOptions& options) {
    QString query = q_literal(parent_id) + QStringLiteral(" in parents and trashed = false");
    if (options.folders_only) query += QStringLiteral(" and mimeType = ") + q_literal(QString(FOLDER_MIME_TYPE));
    // The field mask must name nextPageToken: Drive returns just the fields asked for, and without
    // the token the loop would stop after the first page. The two AllDrives switches let items of
    // shared drives appear.
    QueryParams base{{QStringLiteral("q"), query},
                     {QStringLiteral("pageSize"), QStringLiteral("1000")},
                     {QStringLiteral("orderBy"), QStringLiteral("folder,name_natural")},
                     {QStringLiteral("supportsAllDrives"), QStringLiteral("true")},
                     {QStringLiteral("includeItemsFromAllDrives"), QStringLiteral("true")},
                     {QStringLiteral("fields"), QStringLiteral("nextPageToken,") + entry_fields_list()}};
    add_drive_scope(base, options.drive_id);

    std::vector<GoogleDriveEntry> entries;
    QString page_token;
    // The first request always goes out, without a token. Each following page repeats the same
    // query with the token of the page before it.
    do {
        throw_if_canceled(options.should_cancel);
        // A fresh copy for each page, so that tokens don't pile up in the parameters.
        QueryParams params = base;
        if (!page_token.isEmpty()) params.emplace_back(QStringLiteral("pageToken"), page_token);
        const json reply =
            request_json(QStringLiteral("GET"), QStringLiteral("/files"), params, std::nullopt, options.should_cancel);
        for (auto& entry : entries_of(reply, "files")) entries.push_back(std::move(entry));
        page_token = next_page_token(reply);
    } while (!page_token.isEmpty());
    return entries;
}

// The id is encoded because it becomes part of the path, where a slash or question mark would
// change which address is asked.
GoogleDriveEntry GoogleDriveClient::get_entry(const QString& item_id) {
    const json reply = request_json(QStringLiteral("GET"), QStringLiteral("/files/") + encode_path_segment(item_id),
                                    {{QStringLiteral("supportsAllDrives"), QStringLiteral("true")},
                                     {QStringLiteral("fields"), QString(ENTRY_FIELDS)}});
    return entry_from_payload(reply);
}

// Returns a list because Drive allows several siblings of the same name. One page of up to 100
// matches is read; create_folder uses this to look for a folder left by a failed try.
std::vector<GoogleDriveEntry> GoogleDriveClient::find_children_by_name(const QString& parent_id, const QString& name,
                                                                       const FindChildrenOptions& options) {
    QString query = q_literal(parent_id) + QStringLiteral(" in parents and name = ") + q_literal(name) +
                    QStringLiteral(" and trashed = false");
    if (options.mime_type) query += QStringLiteral(" and mimeType = ") + q_literal(*options.mime_type);
    QueryParams params{{QStringLiteral("q"), query},
                       {QStringLiteral("pageSize"), QStringLiteral("100")},
                       {QStringLiteral("supportsAllDrives"), QStringLiteral("true")},
                       {QStringLiteral("includeItemsFromAllDrives"), QStringLiteral("true")},
                       {QStringLiteral("fields"), entry_fields_list()}};
    add_drive_scope(params, options.drive_id);
    const json reply =
        request_json(QStringLiteral("GET"), QStringLiteral("/files"), params, std::nullopt, options.should_cancel);
    return entries_of(reply, "files");
}

namespace {
// Thrown by a request factory when a look-up found what a lost reply had already created.
struct AlreadyCreated {
    // Moved out by the handler in create_folder, which returns it in place of a parsed reply.
    GoogleDriveEntry entry;
};
} // namespace

// Creating is not repeatable in Drive: sending the same request twice makes two folders of one
// name. The retries therefore go through a factory that looks for the folder before every try but
// the first.
GoogleDriveEntry GoogleDriveClient::create_folder(const QString& parent_id, const QString& name,
                                                  const CreateFolderOptions& options) {
    nlohmann::ordered_json body{{"name", name.toStdString()},
                                {"mimeType", QString(FOLDER_MIME_TYPE).toStdString()},
                                {"parents", nlohmann::ordered_json::array({parent_id.toStdString()})}};
    // Left out of the body entirely for a folder in My Drive, rather than sent as null.
    if (options.drive_id) body["driveId"] = options.drive_id->toStdString();
    const QString url = environment_->endpoints.api_root + QStringLiteral("/files?") +
                        form_encode({{QStringLiteral("supportsAllDrives"), QStringLiteral("true")},
                                     {QStringLiteral("fields"), QStringLiteral("id,name,mimeType,driveId,version")}});
    net::HttpHeaders headers;
    headers.add("Content-Type", "application/json");
    // Built once and handed out again for every try, unlike download_file, which authorizes a new
    // request each time.
    const net::HttpRequest prepared = authorized_request(url, QStringLiteral("POST"),
                                                         net::HttpBody::bytes(base::write_json(body)), headers,
                                                         options.should_cancel);
    // Counts factory calls. The first call skips the look-up, so an ordinary creation costs no
    // extra request.
    int tries = 0;
    auto factory = [&]() -> net::HttpRequest {
        // A try that failed may still have created the folder: look before creating a second one.
        if (tries++ > 0) {
            for (auto& found : find_children_by_name(parent_id, name,
                                                     {.drive_id = options.drive_id,
                                                      .mime_type = QString(FOLDER_MIME_TYPE),
                                                      .should_cancel = options.should_cancel})) {
                // A factory can only return a request, so an exception is the way to end the retry
                // loop early. It must pass through urlopen_with_backoff unchanged to reach the
                // handler below.
                if (found.is_folder()) throw AlreadyCreated{std::move(found)};
            }
        }
        return prepared;
    };
    try {
        const net::HttpResponse response =
            urlopen_with_backoff(factory, 60s, QStringLiteral("request"), options.should_cancel);
        // Parsing with exceptions off turns a broken body into a discarded JSON value, which
        // leaves entry_from_payload to judge it. The entry is built from the five fields named in
        // the address.
        return entry_from_payload(json::parse(response.body, nullptr, false));
    } catch (AlreadyCreated& existing) {
        // Caught by non-const reference so that the entry can be moved out instead of copied.
        log(QStringLiteral("create_folder found the folder after a failed try name=%1").arg(name));
        return std::move(existing.entry);
    }
}

// Sets a flag instead of deleting, so the item can still be restored from the trash. list_children
// and find_children_by_name filter on trashed = false and so no longer return it.
void GoogleDriveClient::trash_file(const QString& item_id, const ShouldCancel& should_cancel) {
    request_json(QStringLiteral("PATCH"), QStringLiteral("/files/") + encode_path_segment(item_id),
                 {{QStringLiteral("supportsAllDrives"), QStringLiteral("true")},
                  {QStringLiteral("fields"), QStringLiteral("id")}},
                 nlohmann::ordered_json{{"trashed", true}}, should_cancel);
}

void GoogleDriveClient::download_file(const QString& item_id, const std::filesystem::path& destination,
                                      const ShouldCancel& should_cancel) {
    // A bare file name has no parent path, and there is nothing to create. The folders are made
    // before the request and remain if it fails, while the file itself waits for on_head.
    if (destination.has_parent_path()) std::filesystem::create_directories(destination.parent_path());
    const QString destination_text = base::to_qstring(destination);
    log(QStringLiteral("download_file start item_id=%1 destination=%2").arg(item_id, destination_text));
    const QString url = environment_->endpoints.api_root + QStringLiteral("/files/") + encode_path_segment(item_id) +
                        QStringLiteral("?alt=media&supportsAllDrives=true");
    DownloadSink sink(destination, should_cancel);
    // The request is built inside the factory, so each try is authorized anew. The body goes to
    // the sink block by block instead of being held in memory as a whole.
    urlopen_with_backoff([&] { return authorized_request(url, QStringLiteral("GET"), {}, {}, should_cancel); }, 60s,
                         QStringLiteral("download item_id=%1").arg(item_id), should_cancel, &sink);
    sink.finish();
    log(QStringLiteral("download_file complete item_id=%1 destination=%2").arg(item_id, destination_text));
}

// The result can be handed to collect_google_drive_files, which starts at the root id and takes
// the container id as its drive scope. For an entry in My Drive the container stays empty. The
// account is read first, so a failure there means no location is built.
StorageLocation GoogleDriveClient::build_location(const GoogleDriveEntry& entry) {
    const GoogleDriveAccount signed_in = account();
    return StorageLocation(QString(GOOGLE_DRIVE_PROVIDER_KEY), entry.item_id,
                           QStringLiteral("Google Drive: ") + entry.name,
                           {.account_id = signed_in.email, .container_id = entry.drive_id, .item_id = entry.item_id});
}

} // namespace quillmere::storage::google_drive
