/*
 * Plays Google's account, Drive metadata and upload hosts in process, together with the browser
 * that carries a sign-in from one side to the other. A sign-in leaves a grant under a one-time
 * code, token() trades the code for tokens, and the API and upload handlers ask
 * refuse_unauthorized() for a live access token before anything else. Files live in items_, which
 * the listing, download, patch and upload handlers share, so an upload shows in the next listing.
 * Handlers and test setters run on different threads and meet at mutex_; some helpers lock it
 * themselves and others expect it held, so check which before calling one. Each handler is wrapped
 * by route(), which can drop a reply after the work behind it is done.
 */
#include "fake_google.h"

#include "storage/net/curl_http_transport.h"

#include <QByteArray>
#include <QUrl>
#include <QUrlQuery>

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace quillmere::testing {
namespace {

using nlohmann::json;

// This type starts with GOOGLE_PREFIX as well, so is_google_type() is also true for folders.
constexpr const char* FOLDER = "application/vnd.google-apps.folder";
constexpr const char* GOOGLE_PREFIX = "application/vnd.google-apps.";
// create_file() stamps this on what it makes, and store_upload() falls back to it when the
// metadata has no modifiedTime. Being fixed, it lets a test compare times exactly.
constexpr const char* UPLOADED_TIME = "2024-03-01T12:00:00.000Z";

FakeHttpReply json_reply(int status, const json& body) { return FakeHttpReply::json(status, body.dump()); }

// The API's error form.
FakeHttpReply api_error(int status, const std::string& reason, const std::string& message,
                        const std::string& status_text = "") {
    json error{{"code", status},
               {"message", message},
               {"errors", json::array({json{{"domain", "global"}, {"reason", reason}, {"message", message}}})}};
    // Only some errors carry the status text, such as UNAUTHENTICATED; the reason is found in
    // errors[0] either way.
    if (!status_text.empty()) error["status"] = status_text;
    return json_reply(status, json{{"error", error}});
}

// The token host's error form.
FakeHttpReply oauth_error(int status, const std::string& code, const std::string& description) {
    return json_reply(status, json{{"error", code}, {"error_description", description}});
}

// Gives -1 for a character that is no hex digit, which form_decode() uses to tell a real escape
// from a stray percent sign.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns "a+b%2Fc" into "a b/c": 2 * 16 + 15 is 47, the slash. A percent sign without two hex
// digits after it is copied as it stands, so malformed input never fails.
std::string form_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() + 0 && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Pairs are split before they are decoded, so an escaped "&" or "=" stays inside its value. A name
// without "=" gets an empty value, and of a repeated name the last value wins. The last pair ends
// at body.size(), which puts start one past it and ends the loop; an empty body gives no fields.
std::map<std::string, std::string> parse_form(const std::string& body) {
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start <= body.size()) {
        const auto end = std::min(body.find('&', start), body.size());
        const std::string pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const auto equals = pair.find('=');
            fields[form_decode(pair.substr(0, equals))] =
                equals == std::string::npos ? std::string() : form_decode(pair.substr(equals + 1));
        }
        start = end + 1;
    }
    return fields;
}

// The PKCE S256 transform: the 32 digest bytes become 43 base64url characters once the padding is
// dropped. The padding must go, because token() compares the result with the challenge as plain
// text.
std::string s256(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return QByteArray(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

// rfind() with position 0 can match only at the start, which makes it a prefix test; the same
// idiom is used for headers and URLs below.
bool is_google_type(const std::string& mime) { return mime.rfind(GOOGLE_PREFIX, 0) == 0; }

// The terms of a Drive "q" query as the client writes them; anything else is refused, so that a badly
// escaped literal shows as an error instead of a silent mismatch.
struct Query {
    // An empty member means that the query had no such term. list_files() then does not filter by
    // it, except that a missing parent is refused.
    std::optional<std::string> parent;
    std::optional<std::string> name;
    std::optional<std::string> mime_type;
    bool not_trashed = false;
};

// Reads terms joined by " and ", in any order, with the exact spacing shown in the calls to
// consume(). For example, 'root' in parents and name = 'It\'s' and trashed = false gives the
// parent root and the name It's. A term given twice keeps its last value.
class QueryParser {
public:
    explicit QueryParser(const std::string& text) : text_(text) {}

    // Each round takes one term, then needs either the end of the text or " and ". Empty text and
    // a trailing " and " both fail, since no term matches at the end.
    std::optional<Query> parse() {
        Query query;
        while (true) {
            if (peek() == '\'') {
                auto literal = read_literal();
                if (!literal || !consume(" in parents")) return std::nullopt;
                query.parent = *literal;
            } else if (consume("name = ")) {
                auto literal = read_literal();
                if (!literal) return std::nullopt;
                query.name = *literal;
            } else if (consume("mimeType = ")) {
                auto literal = read_literal();
                if (!literal) return std::nullopt;
                query.mime_type = *literal;
            } else if (consume("trashed = false")) {
                query.not_trashed = true;
            } else {
                return std::nullopt;
            }
            if (at_end()) return query;
            if (!consume(" and ")) return std::nullopt;
        }
    }

private:
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    bool at_end() const { return pos_ >= text_.size(); }
    // Moves on only after a full match, so the branches of parse() can be tried one after another
    // from the same place. pos_ never passes the end of the text, which compare() needs in order
    // not to throw; at the end it simply finds no match.
    bool consume(const std::string& word) {
        if (text_.compare(pos_, word.size(), word) != 0) return false;
        pos_ += word.size();
        return true;
    }
    std::optional<std::string> read_literal() {
        if (peek() != '\'') return std::nullopt;
        ++pos_;
        std::string value;
        while (!at_end()) {
            const char c = text_[pos_++];
            if (c == '\\') {
                if (at_end()) return std::nullopt;
                const char next = text_[pos_++];
                if (next != '\\' && next != '\'') return std::nullopt;
                value += next;
            } else if (c == '\'') {
                return value;
            } else {
                value += c;
            }
        }
        return std::nullopt;
    }

    // Held by reference, so the string must outlive the parser. The temporary that list_files()
    // passes does, because parse() is called within the same full expression.
    const std::string& text_;
    std::size_t pos_ = 0;
};

// The whole text must be one number: "", "12a", " 5", "+5" and values beyond 64 bits give nothing.
// Negative numbers are accepted.
std::optional<std::int64_t> to_int(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An empty result covers both a missing header and another scheme; refuse_unauthorized() refuses
// it without looking among the tokens.
std::string bearer_of(const FakeHttpRequest& request) {
    const auto header = request.header("Authorization");
    if (!header || header->rfind("Bearer ", 0) != 0) return {};
    return header->substr(7);
}

// The top-level members a "fields" selection names ("capabilities/canEdit" keeps "capabilities").
json select_fields(const json& item, const std::string& fields) {
    // No selection keeps the whole item. Names that the item lacks are skipped, so a file without
    // a modifiedTime just has no such member in the reply.
    if (fields.empty()) return item;
    json selected = json::object();
    std::size_t start = 0;
    while (start <= fields.size()) {
        const auto end = std::min(fields.find(',', start), fields.size());
        std::string name = fields.substr(start, end - start);
        name = name.substr(0, name.find('/'));
        if (item.contains(name)) selected[name] = item[name];
        start = end + 1;
    }
    return selected;
}

// The selection inside "files(...)" of a listing's fields.
std::string inner_fields(const std::string& fields) {
    // For "nextPageToken,files(id,name)" the match is at 14 and the closing bracket at 27, so 27 -
    // 14 - 6 = 7 characters are taken from 20: "id,name". Without "files(" the result is empty,
    // and select_fields() then keeps whole items.
    const auto open = fields.find("files(");
    if (open == std::string::npos) return {};
    const auto close = fields.find(')', open);
    return fields.substr(open + 6, close == std::string::npos ? std::string::npos : close - open - 6);
}

// Also takes the discarded value of a failed parse, which is no object, so handlers can ask for a
// member before they know that the body was JSON. A member that is not a string counts as absent.
std::optional<std::string> json_text(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

} // namespace

// The handlers capture this, so the object must stay in place while its servers run. For the paths
// ending in "*", the handler cuts the file id off the request path itself.
FakeGoogle::FakeGoogle() {
    route(Host::Accounts, "GET", "/o/oauth2/v2/auth", [this](const auto& r) { return sign_in_page(r); });
    route(Host::Accounts, "POST", "/token", [this](const auto& r) { return token(r); });
    route(Host::Api, "GET", "/drive/v3/about", [this](const auto& r) { return about(r); });
    route(Host::Api, "GET", "/drive/v3/drives", [this](const auto& r) { return drives(r); });
    route(Host::Api, "GET", "/drive/v3/files", [this](const auto& r) { return list_files(r); });
    route(Host::Api, "POST", "/drive/v3/files", [this](const auto& r) { return create_file(r); });
    route(Host::Api, "GET", "/drive/v3/files/*", [this](const auto& r) { return get_file(r); });
    route(Host::Api, "PATCH", "/drive/v3/files/*", [this](const auto& r) { return patch_file(r); });
    // The same handler opens both kinds of upload: without an id it makes a new file, and with the
    // id from the PATCH path below it replaces that file's content.
    route(Host::Uploads, "POST", "/upload/drive/v3/files", [this](const auto& r) { return start_upload(r, std::nullopt); });
    route(Host::Uploads, "PATCH", "/upload/drive/v3/files/*", [this](const auto& r) {
        return start_upload(r, r.path.substr(std::string("/upload/drive/v3/files/").size()));
    });
    // Chunks for new and for replaced files both come here; the upload_id in the query, not the
    // path, says which session they belong to.
    route(Host::Uploads, "PUT", "/upload/drive/v3/files", [this](const auto& r) { return upload_chunk(r); });
}

FakeGoogle::~FakeGoogle() {
    // The handlers read the state below: no request may be in flight once it goes.
    accounts_.stop();
    api_.stop();
    uploads_.stop();
}

FakeHttpsServer& FakeGoogle::host(Host host) {
    switch (host) {
    case Host::Accounts: return accounts_;
    case Host::Api: return api_;
    case Host::Uploads: break;
    }
    // Uploads leaves the switch to end here, so each path through the function returns a server.
    return uploads_;
}

// The handler runs first and its reply may be dropped afterwards. A lost reply therefore leaves
// its effect behind: a file can exist although the client saw the connection close, which is the
// case a retry has to cope with.
void FakeGoogle::route(Host which, const std::string& method, const std::string& path, Handler handler) {
    host(which).set_handler(method, path, [this, which, method, path, handler = std::move(handler)](const auto& request) {
        FakeHttpReply reply = handler(request);
        // Locked only now, because the handlers take mutex_ themselves.
        std::lock_guard lock(mutex_);
        auto lost = lost_replies_.find({which, method, path});
        if (lost == lost_replies_.end()) lost = lost_replies_.find({which, method, request.path});
        if (lost != lost_replies_.end() && lost->second > 0) {
            --lost->second;
            return FakeHttpReply{.close_without_reply = true};
        }
        return reply;
    });
}

std::string FakeGoogle::auth_endpoint() const { return accounts_.url("/o/oauth2/v2/auth"); }
std::string FakeGoogle::token_endpoint() const { return accounts_.url("/token"); }
std::string FakeGoogle::api_root() const { return api_.url("/drive/v3"); }
std::string FakeGoogle::upload_root() const { return uploads_.url("/upload/drive/v3"); }

void FakeGoogle::set_consent(bool approve) {
    std::lock_guard lock(mutex_);
    approve_ = approve;
}

// No value leaves "expires_in" out of token replies. It changes only what is reported: access
// tokens stop working through expire_access_tokens(), not with time.
void FakeGoogle::set_token_lifetime(std::optional<int> seconds) {
    std::lock_guard lock(mutex_);
    token_lifetime_ = seconds;
}

// Concerns the authorization_code grant only; a refresh never returns a new refresh token.
void FakeGoogle::set_returns_refresh_token(bool returns) {
    std::lock_guard lock(mutex_);
    returns_refresh_token_ = returns;
}

// Gives a token that token() accepts without a sign-in before it. counter_ is shared with codes,
// access tokens, file ids and sessions, so numbers do not repeat between them but may skip within
// one kind.
std::string FakeGoogle::issue_refresh_token() {
    std::lock_guard lock(mutex_);
    refresh_tokens_.push_back("1//fake-refresh-" + std::to_string(++counter_));
    return refresh_tokens_.back();
}

// Stops later refreshes only; access tokens already issued keep working until
// expire_access_tokens().
void FakeGoogle::revoke_refresh_tokens() {
    std::lock_guard lock(mutex_);
    refresh_tokens_.clear();
}

// Tokens are kept in the order issued, and those from this index on are live. After three tokens
// the mark becomes 3, so all three are refused while the next one, at index 3, works. Nothing is
// removed, so issued_access_tokens() still lists them all.
void FakeGoogle::expire_access_tokens() {
    std::lock_guard lock(mutex_);
    first_live_access_token_ = access_tokens_.size();
}

std::vector<std::string> FakeGoogle::issued_access_tokens() const {
    std::lock_guard lock(mutex_);
    return access_tokens_;
}

// token() counts a request before it checks the client, code or refresh token, so refused attempts
// are included; only one with the wrong content type is not counted.
int FakeGoogle::token_grants(const std::string& grant_type) const {
    std::lock_guard lock(mutex_);
    const auto found = grant_counts_.find(grant_type);
    return found == grant_counts_.end() ? 0 : found->second;
}

void FakeGoogle::set_user(const std::string& email, const std::string& display_name) {
    std::lock_guard lock(mutex_);
    email_ = email;
    display_name_ = display_name;
}

void FakeGoogle::set_storage_quota(json quota) {
    std::lock_guard lock(mutex_);
    quota_ = std::move(quota);
}

void FakeGoogle::add_shared_drive(const std::string& id, const std::string& name) {
    std::lock_guard lock(mutex_);
    shared_drives_.emplace_back(id, name);
}

// The caller must hold mutex_, since counter_ changes here.
std::string FakeGoogle::new_id(char kind) {
    // Distinct within the first 8 characters, which the collector shows for same-named siblings.
    char buffer[16];
    // Kind 'f' with counter 12 gives "f0000012", and the whole id is "f0000012Xq9Zk2". The padding
    // keeps the changing part within 8 characters up to 9999999.
    std::snprintf(buffer, sizeof buffer, "%c%07d", kind, ++counter_);
    return std::string(buffer) + "Xq9Zk2";
}

// A given id is kept and must be unique, because lookups by id stop at the first match. With no
// id, one is made whose first letter tells folders from files.
std::string FakeGoogle::add_item(FakeDriveItem item) {
    std::lock_guard lock(mutex_);
    if (item.id.empty()) item.id = new_id(item.mime_type == FOLDER ? 'd' : 'f');
    items_.push_back(item);
    return item.id;
}

// Does not lock, as add_item() does. The parent is not looked up, so children can be added before
// or without it.
std::string FakeGoogle::add_folder(const std::string& parent, const std::string& name,
                                   std::optional<std::string> drive_id) {
    return add_item({.name = name, .mime_type = FOLDER, .parents = {parent}, .drive_id = std::move(drive_id)});
}

// The time differs from UPLOADED_TIME, so a test can tell a file it placed here from one that was
// later uploaded over without a time.
std::string FakeGoogle::add_file(const std::string& parent, const std::string& name, const std::string& content,
                                 std::optional<std::string> drive_id) {
    return add_item({.name = name,
                     .parents = {parent},
                     .content = content,
                     .modified_time = "2024-01-02T03:04:05.678Z",
                     .drive_id = std::move(drive_id)});
}

// Returns a copy, which stays valid after the lock is gone. Trashed items are found too, so a test
// can check that a file was trashed rather than lost.
std::optional<FakeDriveItem> FakeGoogle::item(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const auto& candidate : items_) {
        if (candidate.id == id) return candidate;
    }
    return std::nullopt;
}

// The caller must hold mutex_ and keep holding it while using the pointers: they point into
// items_, where an added item may move the others.
std::vector<const FakeDriveItem*> FakeGoogle::ordered_children(const std::string& parent) const {
    std::vector<const FakeDriveItem*> found;
    for (const auto& candidate : items_) {
        if (!candidate.trashed && std::find(candidate.parents.begin(), candidate.parents.end(), parent) !=
                                      candidate.parents.end())
            found.push_back(&candidate);
    }
    // Folders come first, then names by byte value, so "B" sorts before "a". The sort is stable,
    // which keeps same-named siblings in the order they were added; list_files() needs a steady
    // order because its page tokens are positions in it.
    std::stable_sort(found.begin(), found.end(), [](const FakeDriveItem* a, const FakeDriveItem* b) {
        const bool a_folder = a->mime_type == FOLDER;
        const bool b_folder = b->mime_type == FOLDER;
        if (a_folder != b_folder) return a_folder;
        return a->name < b->name;
    });
    return found;
}

std::vector<FakeDriveItem> FakeGoogle::children(const std::string& parent) const {
    std::lock_guard lock(mutex_);
    std::vector<FakeDriveItem> copies;
    for (const auto* child : ordered_children(parent)) copies.push_back(*child);
    return copies;
}

// At least 1: with a limit of 0 a page would be empty and its token would point back to the same
// place, so a client would page forever.
void FakeGoogle::set_list_page_limit(std::size_t limit) {
    std::lock_guard lock(mutex_);
    page_limit_ = std::max<std::size_t>(1, limit);
}

void FakeGoogle::set_reject_modified_time(bool reject) {
    std::lock_guard lock(mutex_);
    reject_modified_time_ = reject;
}

void FakeGoogle::set_max_bytes_per_chunk(std::optional<std::size_t> bytes) {
    std::lock_guard lock(mutex_);
    max_bytes_per_chunk_ = bytes;
}

void FakeGoogle::set_range_header_on_308(bool send) {
    std::lock_guard lock(mutex_);
    range_on_308_ = send;
}

// With a value, start_upload() still opens a session but sends this as its Location instead of the
// real session URL.
void FakeGoogle::set_session_location(std::optional<std::string> location) {
    std::lock_guard lock(mutex_);
    session_location_ = std::move(location);
}

// Replaces the script that was set before. Each entry answers one PUT that carries a span of
// bytes, and an empty entry lets that chunk through: an empty entry followed by a 503 stores the
// first chunk and fails the second without storing it. Offset queries use up no entry.
void FakeGoogle::script_chunks(std::vector<std::optional<FakeHttpReply>> replies) {
    std::lock_guard lock(mutex_);
    chunk_script_.assign(replies.begin(), replies.end());
}

// Counts add up over calls for the same key, and each lost reply takes one off. The path is
// matched as route() describes.
void FakeGoogle::lose_replies(Host which, const std::string& method, const std::string& path, int count) {
    std::lock_guard lock(mutex_);
    lost_replies_[{which, method, path}] += count;
}

std::vector<FakeUploadSession> FakeGoogle::sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
}

json FakeGoogle::item_json(const FakeDriveItem& item) const {
    json out{{"id", item.id}};
    if (!item.name.empty()) out["name"] = item.name;
    out["mimeType"] = item.mime_type;
    // An explicit size wins over the content, so a test can report a large file without holding
    // its bytes. Otherwise the length is used, written as a string ("3" for "abc"), and folders
    // and Google's own types get no size at all.
    if (item.size) {
        out["size"] = *item.size;
    } else if (item.mime_type != FOLDER && !is_google_type(item.mime_type)) {
        out["size"] = std::to_string(item.content.size());
    }
    if (item.modified_time) out["modifiedTime"] = *item.modified_time;
    out["version"] = item.version;
    if (item.drive_id) out["driveId"] = *item.drive_id;
    if (item.web_view_link) out["webViewLink"] = *item.web_view_link;
    out["capabilities"] = {{"canEdit", item.can_edit}, {"canTrash", item.can_trash}, {"canDownload", item.can_download}};
    if (item.shortcut_target_id) out["shortcutDetails"] = {{"targetId", *item.shortcut_target_id}};
    return out;
}

// --- sign-in and token host

FakeHttpReply FakeGoogle::sign_in_page(const FakeHttpRequest& request) {
    // A missing parameter reads as empty and so fails the checks below like a wrong one.
    const auto param = [&request](const char* name) { return request.param(name).value_or(""); };
    if (param("client_id") != CLIENT_ID || param("response_type") != "code" ||
        param("code_challenge_method") != "S256" || param("code_challenge").empty() ||
        param("access_type") != "offline" || param("redirect_uri").rfind("http://127.0.0.1:", 0) != 0)
        return FakeHttpReply::text(400, "invalid sign-in request");
    std::lock_guard lock(mutex_);
    QUrl redirect(QString::fromStdString(param("redirect_uri")));
    QUrlQuery query;
    if (approve_) {
        const std::string code = "4/fake-code-" + std::to_string(++counter_);
        // Keeps what the token request has to repeat or prove: the same redirect URI, and a
        // verifier that hashes to this challenge.
        grants_[code] = Grant{param("client_id"), param("redirect_uri"), param("code_challenge")};
        query.addQueryItem("code", QString::fromStdString(code));
        query.addQueryItem("scope", QString::fromStdString(param("scope")));
    } else {
        query.addQueryItem("error", "access_denied");
    }
    // The state goes back on refusal as well as approval, so the client can match either answer to
    // its request.
    query.addQueryItem("state", QString::fromStdString(param("state")));
    // Replaces any query that the redirect URI already had.
    redirect.setQuery(query);
    return {.status = 302, .headers = {{"Location", redirect.toString(QUrl::FullyEncoded).toStdString()}}};
}

FakeHttpReply FakeGoogle::token(const FakeHttpRequest& request) {
    if (request.header("Content-Type").value_or("") != "application/x-www-form-urlencoded")
        return oauth_error(400, "invalid_request", "Wrong content type.");
    // Not const, because [] below adds an empty value for a field that was not sent; a missing
    // field is then refused by the same comparisons as a wrong one.
    auto fields = parse_form(request.body);
    std::lock_guard lock(mutex_);
    ++grant_counts_[fields["grant_type"]];
    if (fields["client_id"] != CLIENT_ID || fields["client_secret"] != CLIENT_SECRET)
        return oauth_error(401, "invalid_client", "The OAuth client was not found.");

    std::optional<std::string> new_refresh;
    if (fields["grant_type"] == "authorization_code") {
        const auto grant = grants_.find(fields["code"]);
        if (grant == grants_.end() || grant->second.redirect_uri != fields["redirect_uri"] ||
            grant->second.challenge != s256(fields["code_verifier"]))
            return oauth_error(400, "invalid_grant", "Malformed auth code.");
        // A code works once. It is erased only after the checks pass, so an attempt with a wrong
        // verifier leaves it usable.
        grants_.erase(grant);
        if (returns_refresh_token_) {
            refresh_tokens_.push_back("1//fake-refresh-" + std::to_string(++counter_));
            new_refresh = refresh_tokens_.back();
        }
    } else if (fields["grant_type"] == "refresh_token") {
        // The refresh token stays in the list, so it can be used again until
        // revoke_refresh_tokens().
        if (std::find(refresh_tokens_.begin(), refresh_tokens_.end(), fields["refresh_token"]) == refresh_tokens_.end())
            return oauth_error(400, "invalid_grant", "Token has been expired or revoked.");
    } else {
        return oauth_error(400, "unsupported_grant_type", "Invalid grant_type.");
    }
    // Added at the end and so past the mark of expire_access_tokens(), which makes a new token
    // live at once.
    access_tokens_.push_back("ya29.fake-access-" + std::to_string(++counter_));
    json reply{{"access_token", access_tokens_.back()}, {"token_type", "Bearer"},
               {"scope", "https://www.googleapis.com/auth/drive"}};
    if (token_lifetime_) reply["expires_in"] = *token_lifetime_;
    if (new_refresh) reply["refresh_token"] = *new_refresh;
    return json_reply(200, reply);
}

// --- API host

std::optional<FakeHttpReply> FakeGoogle::refuse_unauthorized(const FakeHttpRequest& request) const {
    // Takes mutex_ itself, so handlers call it before they lock. An empty result means that the
    // request may go on; otherwise the 401 is to be sent as it is.
    const std::string token = bearer_of(request);
    std::lock_guard lock(mutex_);
    const auto live = access_tokens_.begin() + static_cast<std::ptrdiff_t>(first_live_access_token_);
    if (!token.empty() && std::find(live, access_tokens_.end(), token) != access_tokens_.end()) return std::nullopt;
    return api_error(401, "authError", "Invalid Credentials", "UNAUTHENTICATED");
}

FakeHttpReply FakeGoogle::about(const FakeHttpRequest& request) {
    if (auto refused = refuse_unauthorized(request)) return *refused;
    const std::string fields = request.param("fields").value_or("");
    std::lock_guard lock(mutex_);
    // Only these two exact selections are served, one per request; "user,storageQuota" gets the
    // 400 below.
    if (fields == "user")
        return json_reply(200, json{{"user", {{"emailAddress", email_}, {"displayName", display_name_}, {"kind", "drive#user"}}}});
    if (fields == "storageQuota") return json_reply(200, json{{"storageQuota", quota_}});
    return api_error(400, "invalidParameter", "Invalid field selection " + fields);
}

FakeHttpReply FakeGoogle::drives(const FakeHttpRequest& request) {
    if (auto refused = refuse_unauthorized(request)) return *refused;
    const auto page_size = to_int(request.param("pageSize").value_or("10")).value_or(10);
    std::lock_guard lock(mutex_);
    json list = json::array();
    for (std::size_t i = 0; i < shared_drives_.size() && static_cast<std::int64_t>(i) < page_size; ++i)
        list.push_back({{"id", shared_drives_[i].first}, {"name", shared_drives_[i].second}});
    json reply{{"drives", list}};
    // Tells the client that the list was cut: with three drives and a pageSize of 2, two entries
    // and a token are sent.
    if (static_cast<std::int64_t>(shared_drives_.size()) > page_size) reply["nextPageToken"] = "drives-page-2";
    return json_reply(200, reply);
}

FakeHttpReply FakeGoogle::list_files(const FakeHttpRequest& request) {
    if (auto refused = refuse_unauthorized(request)) return *refused;
    // Both flags are required on each listing, so a client that forgets them fails even in tests
    // without shared drives.
    if (request.param("supportsAllDrives") != "true" || request.param("includeItemsFromAllDrives") != "true")
        return api_error(400, "invalid", "All drives must be included.");
    const auto query = QueryParser(request.param("q").value_or("")).parse();
    if (!query || !query->parent) return api_error(400, "invalid", "Invalid Value", "INVALID_ARGUMENT");
    const auto corpora = request.param("corpora");
    const auto drive_id = request.param("driveId");
    // The two parameters must come together or not at all, and "drive" is the only corpora value
    // accepted.
    if (corpora.has_value() != drive_id.has_value() || (corpora && *corpora != "drive"))
        return api_error(400, "invalid", "corpora=drive goes with driveId");
    const auto page_size = to_int(request.param("pageSize").value_or("100")).value_or(100);
    // A page token is the index of the next match. Five matches at two per page give the tokens
    // "2" and "4", then a last page with one file and no token. Items added or trashed between
    // pages shift these positions.
    const auto start = to_int(request.param("pageToken").value_or("0")).value_or(0);

    std::lock_guard lock(mutex_);
    std::vector<const FakeDriveItem*> matches;
    for (const auto* child : ordered_children(*query->parent)) {
        if (query->name && child->name != *query->name) continue;
        if (query->mime_type && child->mime_type != *query->mime_type) continue;
        // Once a drive is named, items that belong to no drive are dropped along with those of
        // other drives.
        if (drive_id && child->drive_id != drive_id) continue;
        matches.push_back(child);
    }
    // The smaller limit counts, so set_list_page_limit() can make pages shorter than the client
    // asked for and force it to follow tokens.
    const auto limit = std::min<std::int64_t>(page_size, static_cast<std::int64_t>(page_limit_));
    json files = json::array();
    std::int64_t index = start;
    for (; index < static_cast<std::int64_t>(matches.size()) && index < start + limit; ++index)
        files.push_back(select_fields(item_json(*matches[index]), inner_fields(request.param("fields").value_or(""))));
    json reply{{"files", files}};
    if (index < static_cast<std::int64_t>(matches.size())) reply["nextPageToken"] = std::to_string(index);
    return json_reply(200, reply);
}

FakeHttpReply FakeGoogle::create_file(const FakeHttpRequest& request) {
    if (auto refused = refuse_unauthorized(request)) return *refused;
    // With exceptions off, a bad body gives a discarded value; json_text() then finds no name, and
    // the client gets a 400.
    const json body = json::parse(request.body, nullptr, false);
    const auto name = json_text(body, "name");
    if (!name || !body.contains("parents") || !body["parents"].is_array() || body["parents"].size() != 1)
        return api_error(400, "required", "A name and one parent are required.");
    FakeDriveItem created{.name = *name,
                          .mime_type = json_text(body, "mimeType").value_or("application/octet-stream"),
                          .parents = {body["parents"][0].get<std::string>()},
                          .modified_time = UPLOADED_TIME,
                          .drive_id = json_text(body, "driveId")};
    std::lock_guard lock(mutex_);
    // Siblings are not checked for the name, so creating the same folder twice gives two items
    // with different ids. After a lost reply, a client that retries blindly shows up as a
    // duplicate in children().
    created.id = new_id(created.mime_type == FOLDER ? 'd' : 'f');
    items_.push_back(created);
    return json_reply(200, select_fields(item_json(created), request.param("fields").value_or("")));
}

FakeHttpReply FakeGoogle::get_file(const FakeHttpRequest& request) {
    if (auto refused = refuse_unauthorized(request)) return *refused;
    const std::string id = request.path.substr(std::string("/drive/v3/files/").size());
    // item() locks and returns a copy, so the lock is not held while the reply is built.
    const auto found = item(id);
    if (!found) return api_error(404, "notFound", "File not found: " + id + ".");
    // alt=media asks for the bytes instead of the metadata. Types without bytes of their own, and
    // files with can_download off, are refused with the same 403.
    if (request.param("alt") == std::optional<std::string>("media")) {
        if (found->mime_type == FOLDER || is_google_type(found->mime_type) || !found->can_download)
            return api_error(403, "fileNotDownloadable", "Only files with binary content can be downloaded.");
        return {.status = 200, .headers = {{"Content-Type", "application/octet-stream"}}, .body = found->content};
    }
    return json_reply(200, select_fields(item_json(*found), request.param("fields").value_or("")));
}

FakeHttpReply FakeGoogle::patch_file(const FakeHttpRequest& request) {
    if (auto refused = refuse_unauthorized(request)) return *refused;
    const std::string id = request.path.substr(std::string("/drive/v3/files/").size());
    const json body = json::parse(request.body, nullptr, false);
    std::lock_guard lock(mutex_);
    for (auto& candidate : items_) {
        if (candidate.id != id) continue;
        // Trashing only sets a flag: the item leaves the listings, but get_file() and item() still
        // find it, and a second request succeeds too. Items inside a trashed folder are not
        // touched. Other members of the body are ignored.
        if (body.is_object() && body.value("trashed", false)) candidate.trashed = true;
        return json_reply(200, json{{"id", id}});
    }
    return api_error(404, "notFound", "File not found: " + id + ".");
}

// --- upload host

std::optional<FakeHttpReply> FakeGoogle::refused_modified_time(const json& metadata) const {
    // Reads the flag without locking, as start_upload() already holds mutex_. Metadata without
    // modifiedTime still passes, so a client can recover by sending the upload again without it.
    if (reject_modified_time_ && metadata.is_object() && metadata.contains("modifiedTime"))
        return api_error(400, "invalid", "Invalid value for modifiedTime", "INVALID_ARGUMENT");
    return std::nullopt;
}

// The caller must hold mutex_. Returns the id of the stored file, or an empty string with
// *error_reason set when the file to replace does not exist. A replaced file keeps its id and
// parents.
std::string FakeGoogle::store_upload(const json& metadata, const std::optional<std::string>& existing_id,
                                     std::string content, std::string* error_reason) {
    if (existing_id) {
        for (auto& candidate : items_) {
            if (candidate.id != *existing_id) continue;
            candidate.content = std::move(content);
            // Drops a size set by a test, so that item_json() reports the length of the new
            // content.
            candidate.size.reset();
            if (auto name = json_text(metadata, "name")) candidate.name = *name;
            // The old time is not kept: an update without modifiedTime gets UPLOADED_TIME.
            candidate.modified_time = json_text(metadata, "modifiedTime").value_or(UPLOADED_TIME);
            // "7" becomes "8"; a version that is not a number counts as 1 and becomes "2".
            candidate.version = std::to_string(to_int(candidate.version).value_or(1) + 1);
            return candidate.id;
        }
        *error_reason = "notFound";
        return {};
    }
    FakeDriveItem created{.name = json_text(metadata, "name").value_or("Untitled"),
                          .content = std::move(content),
                          .modified_time = json_text(metadata, "modifiedTime").value_or(UPLOADED_TIME),
                          .drive_id = json_text(metadata, "driveId")};
    // Only the first parent is used. Without one the file is stored but appears in no listing.
    if (metadata.contains("parents") && metadata["parents"].is_array() && !metadata["parents"].empty())
        created.parents = {metadata["parents"][0].get<std::string>()};
    created.id = new_id('f');
    items_.push_back(created);
    return created.id;
}

FakeHttpReply FakeGoogle::start_upload(const FakeHttpRequest& request, std::optional<std::string> existing_id) {
    if (auto refused = refuse_unauthorized(request)) return *refused;
    if (request.param("supportsAllDrives") != "true") return api_error(400, "invalid", "supportsAllDrives missing");
    const std::string type = request.param("uploadType").value_or("");
    const std::string content_type = request.header("Content-Type").value_or("");

    json metadata;
    std::string content;
    if (type == "multipart") {
        // The multipart form is compared byte for byte with one fixed layout: a JSON part, then an
        // octet-stream part, with these exact headers and line ends.
        const std::string marker = "multipart/related; boundary=";
        if (content_type.rfind(marker, 0) != 0) return api_error(400, "badContent", "Expected multipart/related.");
        const std::string boundary = content_type.substr(marker.size());
        const std::string head = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
        const std::string middle = "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n";
        const std::string tail = "\r\n--" + boundary + "--\r\n";
        const std::string& body = request.body;
        // The first separator divides the parts, so file bytes that happen to look like one
        // further on stay part of the content.
        const auto split = body.find(middle);
        // The size check comes before compare() because it keeps body.size() - tail.size() from
        // wrapping below zero. It also ensures that the separator and the closing line do not
        // share bytes, so the content length below is zero or more.
        if (body.rfind(head, 0) != 0 || split == std::string::npos || body.size() < split + middle.size() + tail.size() ||
            body.compare(body.size() - tail.size(), tail.size(), tail) != 0)
            return api_error(400, "badContent", "Malformed multipart body.");
        metadata = json::parse(body.substr(head.size(), split - head.size()), nullptr, false);
        // With the separator at 100 and 50 bytes long, a closing line of 10 and a body of 165, the
        // content is the 165 - 10 - 100 - 50 = 5 bytes from 150.
        content = body.substr(split + middle.size(), body.size() - tail.size() - split - middle.size());
    } else if (type == "resumable") {
        if (content_type != "application/json; charset=UTF-8") return api_error(400, "badContent", "Expected JSON.");
        metadata = json::parse(request.body, nullptr, false);
    } else {
        return api_error(400, "invalid", "Unknown uploadType.");
    }
    // Catches a failed parse from either branch too, since a discarded value is no object.
    if (!metadata.is_object()) return api_error(400, "parseError", "Metadata is not JSON.");
    if (existing_id && metadata.contains("parents"))
        return api_error(403, "fieldNotWritable", "The parents field is not directly writable in update requests.");

    std::lock_guard lock(mutex_);
    // Checked before anything is stored or a session is opened, so a refusal leaves no trace in
    // items_ or sessions_.
    if (auto refused = refused_modified_time(metadata)) return *refused;
    if (type == "multipart") {
        std::string reason;
        const std::string id = store_upload(metadata, existing_id, std::move(content), &reason);
        if (id.empty()) return api_error(404, reason, "File not found.");
        // The item was stored under this same lock, so the loop finds it and a multipart upload
        // ends here. What follows is for resumable uploads only.
        for (const auto& candidate : items_) {
            if (candidate.id == id)
                return json_reply(200, select_fields(item_json(candidate), request.param("fields").value_or("")));
        }
    }
    // The total size must be declared when the session opens, as upload_chunk() holds each
    // Content-Range against it and finishes the file once that many bytes are in.
    const auto length = to_int(request.header("X-Upload-Content-Length").value_or(""));
    if (!length || request.header("X-Upload-Content-Type").value_or("") != "application/octet-stream")
        return api_error(400, "badContent", "Missing upload headers.");
    // The fields selection is kept because the file's metadata is sent only with the last chunk,
    // whose request goes to the session URL and does not repeat it.
    FakeUploadSession session{.id = "session-" + std::to_string(++counter_),
                              .existing_file_id = std::move(existing_id),
                              .metadata = metadata,
                              .total_size = *length,
                              .fields = request.param("fields").value_or("")};
    sessions_.push_back(session);
    const std::string location =
        session_location_.value_or(uploads_.url("/upload/drive/v3/files?uploadType=resumable&upload_id=" + session.id));
    return {.status = 200, .headers = {{"Location", location}}};
}

FakeHttpReply FakeGoogle::upload_chunk(const FakeHttpRequest& request) {
    if (auto refused = refuse_unauthorized(request)) return *refused;
    const std::string session_id = request.param("upload_id").value_or("");
    const std::string range = request.header("Content-Range").value_or("");
    std::lock_guard lock(mutex_);
    // The iterator, which the two lambdas below share, stays valid because the lock is held to the
    // end and nothing here adds a session.
    auto session = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.id == session_id; });
    if (session == sessions_.end()) return api_error(404, "notFound", "No such upload session.");

    // Call only when file_id is set. The item is looked up anew on each call, so the reply shows
    // its present state.
    auto finished = [&]() -> FakeHttpReply {
        for (const auto& candidate : items_) {
            if (candidate.id == *session->file_id)
                return json_reply(200, select_fields(item_json(candidate), session->fields));
        }
        return api_error(404, "notFound", "The uploaded file is gone.");
    };
    auto incomplete = [&]() -> FakeHttpReply {
        FakeHttpReply reply{.status = 308};
        // The range is inclusive: 262144 bytes received give "bytes=0-262143". With nothing
        // received there is no range to name, so the header is left out, and it is also left out
        // when set_range_header_on_308() has turned it off.
        if (range_on_308_ && !session->received.empty())
            reply.headers.emplace_back("Range", "bytes=0-" + std::to_string(session->received.size() - 1));
        return reply;
    };

    // For "bytes 0-262143/524288" this is "/524288", and removing it and the 6 characters of
    // "bytes " leaves the span "0-262143". A total other than the declared one is refused, as is
    // an unknown total written "*".
    const std::string total_text = "/" + std::to_string(session->total_size);
    if (range.rfind("bytes ", 0) != 0 || range.size() < total_text.size() ||
        range.compare(range.size() - total_text.size(), total_text.size(), total_text) != 0)
        return api_error(400, "badRange", "Malformed Content-Range.");
    const std::string span = range.substr(6, range.size() - 6 - total_text.size());
    if (span == "*") {
        if (!request.body.empty()) return api_error(400, "badRange", "An offset query has no body.");
        return session->file_id ? finished() : incomplete();
    }
    if (!chunk_script_.empty()) {
        auto scripted = std::move(chunk_script_.front());
        chunk_script_.pop_front();
        // A scripted reply returns before any byte is stored, so the session's offset stays where
        // it was.
        if (scripted) return *scripted;
    }
    // Covers a last chunk that is sent again after its reply was lost: the client gets the same
    // file, and no second one is stored.
    if (session->file_id) return finished();
    const auto dash = span.find('-');
    const auto first = to_int(span.substr(0, dash));
    const auto last = dash == std::string::npos ? std::nullopt : to_int(span.substr(dash + 1));
    // Both ends count, so "0-4" needs a body of 4 - 0 + 1 = 5 bytes, and the last index must lie
    // below the total.
    if (!first || !last || *last < *first || *last >= session->total_size ||
        static_cast<std::int64_t>(request.body.size()) != *last - *first + 1)
        return api_error(400, "badRange", "Content-Range does not match the body.");
    // A gap is refused, but a chunk that starts earlier than the received end is allowed and
    // overwrites from there.
    if (*first > static_cast<std::int64_t>(session->received.size()))
        return api_error(400, "badRange", "The chunk starts past the bytes received.");

    std::string accepted = request.body;
    // Keeps only the front of the chunk, as a server may. The client has to read the 308's Range
    // and go on from there, not from the end of what it sent.
    if (max_bytes_per_chunk_ && accepted.size() > *max_bytes_per_chunk_) accepted.resize(*max_bytes_per_chunk_);
    // Cut back to the chunk's start before appending, so resent bytes are not stored twice: with
    // 10 bytes received, a chunk "6-13" leaves 6, then adds 8, for 14.
    session->received.resize(static_cast<std::size_t>(*first));
    session->received += accepted;
    if (static_cast<std::int64_t>(session->received.size()) < session->total_size) return incomplete();

    std::string reason;
    // Only now does the file appear in, or change within, items_; an unfinished session leaves no
    // partial file. If the file to replace is gone, file_id is set but empty, and later chunks end
    // in the 404 of finished().
    session->file_id = store_upload(session->metadata, session->existing_file_id, session->received, &reason);
    if (session->file_id->empty()) return api_error(404, reason, "File not found.");
    return finished();
}

// --- browser

bool FakeGoogleBrowser::open_url(const QString& url) {
    Mode mode;
    std::optional<std::string> stray_target;
    {
        // The lock covers only the bookkeeping and is released before the requests, so other
        // threads can read or change the settings while those run. The URL is recorded first, so
        // opened_urls() includes ignored ones.
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
        mode = mode_;
        stray_target = stray_target_;
    }
    // Reports success but sends nothing, like a user who never finishes the sign-in; the client
    // waits for a redirect that does not come.
    if (mode == Mode::Ignore) return true;
    storage::net::CurlHttpTransport transport;
    const auto page = transport.send({.url = url.toStdString(), .ca_bundle = google_.ca_bundle()});
    const auto location = page.headers.get("Location");
    // Relies on the transport handing back the 302 instead of following it, because the redirect
    // may still be changed below. A sign-in request that the fake refuses with a 400 also ends
    // here.
    if (page.status != 302 || !location) throw std::runtime_error("the fake sign-in page did not redirect");
    QUrl redirect(QString::fromStdString(*location));
    // Sent to the port of the client's own listener, ahead of the real redirect, so a test can see
    // whether the listener still takes the right answer after an unrelated request.
    if (stray_target) {
        const auto stray = transport.send(
            {.url = "http://127.0.0.1:" + std::to_string(redirect.port()) + *stray_target});
        std::lock_guard lock(mutex_);
        stray_status_ = stray.status;
    }
    // Only the state is swapped and the code stays valid, so the client must refuse because of the
    // state alone.
    if (mode == Mode::WrongState) {
        QUrlQuery query(redirect);
        query.removeAllQueryItems("state");
        query.addQueryItem("state", "not-the-state-that-was-sent");
        redirect.setQuery(query);
    }
    // Sent within this call, so the client's listener must already be up when it opens the
    // browser. The reply to it is not looked at.
    transport.send({.url = redirect.toString(QUrl::FullyEncoded).toStdString()});
    return true;
}

void FakeGoogleBrowser::set_mode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

// The target is appended right after the port, so it must begin with "/".
void FakeGoogleBrowser::set_stray_request(std::optional<std::string> target) {
    std::lock_guard lock(mutex_);
    stray_target_ = std::move(target);
}

// Empty until a stray request has been answered.
std::optional<int> FakeGoogleBrowser::stray_status() const {
    std::lock_guard lock(mutex_);
    return stray_status_;
}

std::vector<QString> FakeGoogleBrowser::opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

} // namespace quillmere::testing
