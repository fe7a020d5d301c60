/*
 * Plays Dropbox's sign-in, account, file and upload endpoints on two HTTPS servers, api_ and
 * content_, over one in-memory State. A sign-in runs from the authorize page, which stores a code,
 * to the token endpoint, which trades it for tokens, to the API routes, which check the access
 * token before they act. Handlers and the public setters lock the same State mutex, so a test can
 * change the account, files or consent between requests. State's own methods take no lock and rely
 * on their caller holding it. File changes go through one list of items, which listings, downloads
 * and deletions then read.
 */
#include "fake_dropbox.h"

#include "base/json_writer.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <algorithm>
#include <memory>

namespace quillmere::testing {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Block length of the content hash: files are hashed in pieces of 4,194,304 bytes, the last one
// possibly shorter.
constexpr std::size_t HASH_BLOCK_SIZE = 4 * 1024 * 1024;
// A fixed time keeps metadata the same from run to run. It also stands in for a client_modified
// that an upload leaves out.
constexpr const char* SERVER_TIME = "2024-02-01T00:00:00Z";

// Goes through QString so that letters outside ASCII are lowered too; lowering UTF-8 byte by byte
// would miss them.
std::string lower(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

// "/a/b" gives "/a", while "/a" gives an empty string, which is how list_folder names the top.
// That match is what makes top-level items show up in a listing of the top.
std::string parent_of(const std::string& lower_path) {
    const auto slash = lower_path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : lower_path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Bodies are ordered_json, so fields go out in the order they were set.
FakeHttpReply json_reply(int status, const ordered_json& body) {
    return FakeHttpReply::json(status, base::write_json(body, {.ensure_ascii = true}));
}

// The error shape of the API and content routes: a summary text and a tagged object. The token
// endpoint uses oauth_error instead, where "error" is a plain string.
FakeHttpReply api_error(int status, const std::string& summary, const ordered_json& error) {
    ordered_json body;
    body["error_summary"] = summary;
    body["error"] = error;
    return json_reply(status, body);
}

// Nests the inner tag under a key named like the outer one. For "path/not_found", "path" and
// "not_found" the summary is "path/not_found/.." and the error is {".tag": "path", "path":
// {".tag": "not_found"}}.
FakeHttpReply path_error(const std::string& summary_head, const char* outer_tag, const char* inner_tag) {
    ordered_json inner;
    inner[".tag"] = inner_tag;
    ordered_json error;
    error[".tag"] = outer_tag;
    error[outer_tag] = inner;
    return api_error(409, summary_head + "/..", error);
}

FakeHttpReply oauth_error(const std::string& error, const std::string& description) {
    ordered_json body;
    body["error"] = error;
    body["error_description"] = description;
    return json_reply(400, body);
}

// Plain text rather than JSON, so a client that parses every error body as JSON fails on it.
FakeHttpReply bad_request(const std::string& text) {
    return FakeHttpReply::text(400, "Error in call to API function: " + text);
}

// The S256 method of PKCE: SHA-256 of the verifier in URL-safe base64 without padding. The 32-byte
// digest becomes 43 characters; with the "=" kept it would not match what a client sends.
std::string pkce_challenge_of(const std::string& verifier) {
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256);
    return digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

} // namespace

// Everything the handlers share. The mutex is not recursive, so code that already holds it must
// call these methods and not FakeDropbox's locking ones.
struct FakeDropbox::State {
    struct Code {
        // The challenge and redirect URI are kept from the authorize request so that the token
        // request can be checked against them.
        std::string challenge;
        std::string redirect_uri;
        std::string scope;
        bool used = false;
    };
    // Like the service's, a cursor names one place in one listing and stays valid: each page hands out
    // a new cursor for the place after it.
    struct Cursor {
        // A snapshot shared by all cursors of one listing. Files added or deleted after the first
        // page do not change the later pages.
        std::shared_ptr<const std::vector<ordered_json>> entries;
        std::size_t position = 0;
    };

    // The page at `cursor` and the cursor of the place after it.
    ordered_json page_at(const Cursor& cursor) {
        // With five entries and a page size of 2, the pages end at 2, 4 and 5, and has_more is
        // true, true and false. As end is capped at the size, a stored position cannot pass it.
        const std::size_t end = std::min(cursor.entries->size(), cursor.position + page_size);
        ordered_json reply;
        reply["entries"] = ordered_json::array();
        for (std::size_t i = cursor.position; i < end; ++i) reply["entries"].push_back((*cursor.entries)[i]);
        // The last page hands out a cursor as well; continuing from it gives an empty page with
        // has_more false.
        const std::string next_cursor = next("fake-cursor-");
        cursors[next_cursor] = {.entries = cursor.entries, .position = end};
        reply["cursor"] = next_cursor;
        reply["has_more"] = end < cursor.entries->size();
        return reply;
    }

    mutable std::mutex mutex;
    std::string client_id;
    FakeDropboxConsent consent = FakeDropboxConsent::Approve;
    // Held as JSON so that a test can send a value of any type; none leaves the field out of the
    // token replies. The default is four hours in seconds.
    std::optional<json> expires_in = json(14400);
    // Affects the refresh grant only; the exchange of a code still returns an access token.
    bool omit_access_token = false;
    std::map<std::string, Code> codes;
    std::set<std::string> refresh_tokens;
    // Keeps expired tokens too, which is how a 401 tells an expired token from one that was never
    // issued.
    std::vector<std::string> access_tokens;  // issued, in order
    std::set<std::string> live_access_tokens;
    std::string account_id = "dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc";
    std::string email = "franz@example.test";
    std::string display_name = "Franz Ferdinand";
    // Listings follow this order. Adding or erasing items can invalidate references and indexes
    // into the vector.
    std::vector<FakeDropboxItem> items;  // in the order created
    // Must stay at least 1: at 0 a page would not advance and has_more would stay true for any
    // folder with entries.
    std::size_t page_size = 1000;
    std::map<std::string, Cursor> cursors;
    std::map<std::string, std::string> sessions;
    // One counter serves all prefixes, so numbers within one prefix can have gaps: "fake-code-1"
    // may be followed by "fake-refresh-2".
    int serial = 0;

    std::string next(const char* prefix) { return prefix + std::to_string(++serial); }

    // Index of the item at a lower-case path or id; none for the top or a missing item.
    std::optional<std::size_t> find(const std::string& path) const {
        // A path that starts with "id:" is compared exactly with the ids. Other paths are lowered
        // on both sides, so callers may pass them in any case.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (path.rfind("id:", 0) == 0 ? items[i].id == path : lower(items[i].path_display) == lower(path)) return i;
        }
        return std::nullopt;
    }

    // Makes the parents first, so a folder stands before its contents in items. For "/a/b" it
    // recurses to "/a", then to the empty path, which ends it. A folder that exists in another
    // case keeps its first spelling.
    void ensure_folder(const std::string& path) {
        if (path.empty() || path == "/") return;
        const auto slash = path.rfind('/');
        ensure_folder(slash == std::string::npos ? std::string() : path.substr(0, slash));
        if (find(path)) return;
        items.push_back({.id = next("id:folder"), .path_display = path, .is_folder = true});
    }

    // Creates or overwrites the file at `path`. Overwriting keeps the id and the displayed path
    // but gives a new rev. The returned reference points into items, so use it before anything
    // else is added or erased.
    FakeDropboxItem& put_file(const std::string& path, std::string content, std::string client_modified) {
        const auto slash = path.rfind('/');
        // Comes before the lookup below, because adding folders can move the vector's elements.
        ensure_folder(slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash));
        const std::string rev = next("015f0000000");
        if (const auto found = find(path)) {
            auto& item = items[*found];
            item.content = std::move(content);
            item.rev = rev;
            item.client_modified = std::move(client_modified);
            item.server_modified = SERVER_TIME;
            return item;
        }
        items.push_back({.id = next("id:file"),
                         .path_display = path,
                         .content = std::move(content),
                         .rev = rev,
                         .client_modified = std::move(client_modified),
                         .server_modified = SERVER_TIME});
        return items.back();
    }

    // Records the token in both lists; expire_access_tokens later empties just the live one.
    std::string issue_access_token() {
        const std::string token = next("sl.fake-access-");
        access_tokens.push_back(token);
        live_access_tokens.insert(token);
        return token;
    }
};

FakeDropbox::FakeDropbox(std::string client_id) : state_(std::make_unique<State>()) {
    // The client id must be set before the routes are installed, since install_routes copies it
    // into the sign-in handlers.
    state_->client_id = std::move(client_id);
    install_routes();
}

FakeDropbox::~FakeDropbox() {
    // Both servers stop before the members are destroyed, because their handlers hold a plain
    // pointer to the State.
    api_.stop();
    content_.stop();
}

void FakeDropbox::set_consent(FakeDropboxConsent consent) {
    std::lock_guard lock(state_->mutex);
    state_->consent = consent;
}

void FakeDropbox::set_expires_in(std::optional<nlohmann::json> value) {
    std::lock_guard lock(state_->mutex);
    state_->expires_in = std::move(value);
}

void FakeDropbox::set_omit_access_token(bool omit) {
    std::lock_guard lock(state_->mutex);
    state_->omit_access_token = omit;
}

// Gives a grant without going through the sign-in page. The token endpoint accepts it until
// revoke_refresh_tokens is called.
std::string FakeDropbox::issue_refresh_token() {
    std::lock_guard lock(state_->mutex);
    const std::string token = state_->next("fake-refresh-");
    state_->refresh_tokens.insert(token);
    return token;
}

// Access tokens already issued stay live, so a client notices the revocation at its next refresh.
void FakeDropbox::revoke_refresh_tokens() {
    std::lock_guard lock(state_->mutex);
    state_->refresh_tokens.clear();
}

void FakeDropbox::expire_access_tokens() {
    std::lock_guard lock(state_->mutex);
    // access_tokens is left as it is, so these tokens are then refused as expired rather than
    // invalid, and a refresh can still replace them.
    state_->live_access_tokens.clear();
}

std::vector<std::string> FakeDropbox::access_tokens() const {
    std::lock_guard lock(state_->mutex);
    return state_->access_tokens;
}

void FakeDropbox::set_account(std::string account_id, std::string email, std::string display_name) {
    std::lock_guard lock(state_->mutex);
    state_->account_id = std::move(account_id);
    state_->email = std::move(email);
    state_->display_name = std::move(display_name);
}

void FakeDropbox::add_folder(const std::string& path) {
    std::lock_guard lock(state_->mutex);
    state_->ensure_folder(path);
}

void FakeDropbox::add_file(const std::string& path, std::string content, std::string client_modified) {
    std::lock_guard lock(state_->mutex);
    state_->put_file(path, std::move(content), std::move(client_modified));
}

// Returns a copy taken under the lock, so it stays valid while requests go on changing the items.
std::optional<FakeDropboxItem> FakeDropbox::item(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->find(path);
    if (!found) return std::nullopt;
    return state_->items[*found];
}

void FakeDropbox::set_list_page_size(std::size_t size) {
    std::lock_guard lock(state_->mutex);
    state_->page_size = std::max<std::size_t>(1, size);
}

// Keeps the order and any repeated names. "a=1&b&c=x+y" gives (a, 1), (b, empty) and (c, "x y").
std::vector<std::pair<std::string, std::string>> FakeDropbox::parse_form(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> fields;
    const auto decode = [](std::string_view text) {
        QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
        // Plus signs become spaces before the percent decoding. The other way round, an encoded
        // plus such as "x%2By" would end up as "x y".
        bytes.replace('+', ' ');
        return QByteArray::fromPercentEncoding(bytes).toStdString();
    };
    while (!body.empty()) {
        const auto amp = body.find('&');
        const std::string_view field = body.substr(0, amp);
        const auto eq = field.find('=');
        fields.emplace_back(decode(field.substr(0, eq)), eq == std::string_view::npos ? "" : decode(field.substr(eq + 1)));
        // Without this the last field would repeat forever: npos + 1 wraps to 0, so nothing would
        // be removed from the body.
        if (amp == std::string_view::npos) break;
        body.remove_prefix(amp + 1);
    }
    return fields;
}

// SHA-256 over the joined digests of the blocks. A 5 MiB file has blocks of 4 MiB and 1 MiB, so
// the outer hash reads 64 bytes. Even a one-block file is hashed twice and differs from its plain
// SHA-256; an empty one has no blocks and gives the SHA-256 of no data.
std::string FakeDropbox::content_hash(std::string_view bytes) {
    QCryptographicHash overall(QCryptographicHash::Sha256);
    for (std::size_t offset = 0; offset < bytes.size(); offset += HASH_BLOCK_SIZE) {
        const auto block = bytes.substr(offset, HASH_BLOCK_SIZE);
        // Adds the raw 32-byte digest; only the final result is turned into hex.
        overall.addData(QCryptographicHash::hash(QByteArrayView(block.data(), static_cast<qsizetype>(block.size())),
                                                 QCryptographicHash::Sha256));
    }
    return overall.result().toHex().toStdString();
}

nlohmann::ordered_json FakeDropbox::metadata(const FakeDropboxItem& item) {
    ordered_json meta;
    meta[".tag"] = item.is_folder ? "folder" : "file";
    meta["name"] = name_of(item.path_display);
    meta["path_lower"] = lower(item.path_display);
    meta["path_display"] = item.path_display;
    meta["id"] = item.id;
    // Folders end here: times, rev, size and hash are fields of files.
    if (!item.is_folder) {
        if (!item.client_modified.empty()) meta["client_modified"] = item.client_modified;
        meta["server_modified"] = item.server_modified.empty() ? SERVER_TIME : item.server_modified;
        meta["rev"] = item.rev;
        meta["size"] = item.content.size();
        meta["is_downloadable"] = true;
        meta["content_hash"] = content_hash(item.content);
    }
    return meta;
}

void FakeDropbox::install_routes() {
    // The handlers outlive this call, so they capture this pointer and the helper lambdas below by
    // value. A capture of these locals by reference would dangle.
    State* state = state_.get();
    const std::string client_id = state->client_id;

    // The argument of an API call (its body) or a content call (its Dropbox-API-Arg header).
    const auto argument_of = [](const FakeHttpRequest& request, bool content_host) -> std::optional<json> {
        // A content call's body carries file bytes, so its JSON argument travels in a header.
        const std::string text = content_host ? request.header("Dropbox-API-Arg").value_or("") : request.body;
        // With exceptions off, malformed text parses to a discarded value, which is not an object.
        // It takes the same way out as valid JSON of another type.
        auto parsed = json::parse(text, nullptr, false);
        if (!parsed.is_object()) return std::nullopt;
        return parsed;
    };
    // 401 unless the request carries a live access token. Call with the state locked.
    const auto refused = [state](const FakeHttpRequest& request) -> std::optional<FakeHttpReply> {
        const std::string header = request.header("Authorization").value_or("");
        const std::string prefix = "Bearer ";
        // A missing header or another scheme leaves the token empty, which ends in the
        // invalid_access_token reply.
        const std::string token = header.rfind(prefix, 0) == 0 ? header.substr(prefix.size()) : std::string();
        if (state->live_access_tokens.count(token)) return std::nullopt;
        const bool known = std::find(state->access_tokens.begin(), state->access_tokens.end(), token) !=
                           state->access_tokens.end();
        ordered_json error;
        error[".tag"] = known ? "expired_access_token" : "invalid_access_token";
        return api_error(401, std::string(known ? "expired_access_token" : "invalid_access_token") + "/", error);
    };
    // One API or content endpoint: authorised, with an object argument, under the state's lock.
    const auto route = [state, refused, argument_of](FakeHttpsServer& server, const std::string& path, bool content_host,
                                                     std::function<FakeHttpReply(const FakeHttpRequest&, const json&)> body) {
        server.set_handler("POST", path, [state, refused, argument_of, content_host, body](const FakeHttpRequest& request) {
            // Held until the reply is built. Endpoint bodies can therefore use State directly, but
            // would deadlock on a FakeDropbox method that locks.
            std::lock_guard lock(state->mutex);
            // The token is checked first, so a request with both a dead token and a bad body gets
            // the 401.
            if (auto refusal = refused(request)) return *refusal;
            // An exact comparison: "application/json; charset=utf-8" is refused too.
            if (!content_host && request.header("Content-Type").value_or("") != "application/json") {
                return bad_request("Bad HTTP \"Content-Type\" header, expected \"application/json\".");
            }
            const auto argument = argument_of(request, content_host);
            if (!argument) return bad_request("could not decode input as JSON");
            return body(request, *argument);
        });
    };

    // Sign-in page: approves at once and sends the browser back to the redirect URI.
    api_.set_handler("GET", "/oauth2/authorize", [state, client_id](const FakeHttpRequest& request) {
        std::lock_guard lock(state->mutex);
        const auto param = [&](const char* name) { return request.param(name).value_or(""); };
        if (param("client_id") != client_id) return FakeHttpReply::text(400, "Invalid client_id");
        // These failures answer with a 400 page and no redirect, so the client's callback hears
        // nothing. PKCE with S256 and a state are required.
        if (param("response_type") != "code" || param("redirect_uri") != REDIRECT_URI ||
            param("code_challenge_method") != "S256" || param("code_challenge").empty() || param("state").empty()) {
            return FakeHttpReply::text(400, "Invalid authorization request");
        }
        // Encoded so that a state holding "&" or "=" comes back as one value: "a&b" travels as
        // "a%26b".
        const std::string state_sent = QString::fromStdString(param("state")).toUtf8().toPercentEncoding().toStdString();
        std::string query;
        switch (state->consent) {
        case FakeDropboxConsent::Deny:
            query = "error=access_denied&error_description=The+user+chose+not+to+give+your+app+access&state=" + state_sent;
            break;
        case FakeDropboxConsent::NoCode:
            query = "state=" + state_sent;
            break;
        case FakeDropboxConsent::Approve:
        // WrongState also issues a code that would work, so the client's own check of the state is
        // all that can stop that sign-in.
        case FakeDropboxConsent::WrongState: {
            const std::string code = state->next("fake-code-");
            state->codes[code] = {.challenge = param("code_challenge"), .redirect_uri = param("redirect_uri"),
                                  .scope = param("scope")};
            query = "code=" + code + "&state=" +
                    (state->consent == FakeDropboxConsent::WrongState ? std::string("not-the-state-sent") : state_sent);
            break;
        }
        }
        return FakeHttpReply{.status = 302, .headers = {{"Location", param("redirect_uri") + "?" + query}}};
    });

    api_.set_handler("POST", "/oauth2/token", [state, client_id](const FakeHttpRequest& request) {
        std::lock_guard lock(state->mutex);
        if (request.header("Content-Type").value_or("") != "application/x-www-form-urlencoded") {
            return oauth_error("invalid_request", "Content-Type must be application/x-www-form-urlencoded");
        }
        std::map<std::string, std::string> form;
        // emplace keeps the first value when a name is repeated.
        for (auto& [name, value] : parse_form(request.body)) form.emplace(name, value);
        if (form["client_id"] != client_id) return oauth_error("invalid_client", "Invalid client_id or client_secret");
        ordered_json reply;
        if (form["grant_type"] == "authorization_code") {
            const auto code = state->codes.find(form["code"]);
            if (code == state->codes.end() || code->second.used) {
                return oauth_error("invalid_grant", "code doesn't exist or has expired");
            }
            // Marked before the checks below, so an exchange with a wrong redirect URI or verifier
            // spends the code and the client must sign in again.
            code->second.used = true;
            if (form["redirect_uri"] != code->second.redirect_uri) return oauth_error("invalid_grant", "redirect_uri mismatch");
            if (pkce_challenge_of(form["code_verifier"]) != code->second.challenge) {
                return oauth_error("invalid_grant", "invalid code verifier");
            }
            const std::string refresh_token = state->next("fake-refresh-");
            state->refresh_tokens.insert(refresh_token);
            reply["access_token"] = state->issue_access_token();
            reply["token_type"] = "bearer";
            if (state->expires_in) reply["expires_in"] = *state->expires_in;
            reply["refresh_token"] = refresh_token;
            reply["scope"] = code->second.scope;
            reply["uid"] = "12345";
            reply["account_id"] = state->account_id;
            return json_reply(200, reply);
        }
        if (form["grant_type"] == "refresh_token") {
            // The refresh token is not replaced or used up: the reply carries no new one, and the
            // same token works for the next refresh.
            if (!state->refresh_tokens.count(form["refresh_token"])) {
                return oauth_error("invalid_grant", "refresh token is invalid or revoked");
            }
            if (!state->omit_access_token) reply["access_token"] = state->issue_access_token();
            reply["token_type"] = "bearer";
            if (state->expires_in) reply["expires_in"] = *state->expires_in;
            return json_reply(200, reply);
        }
        return oauth_error("unsupported_grant_type", "grant_type is not supported");
    });

    route(api_, "/2/users/get_current_account", false, [state](const FakeHttpRequest&, const json&) {
        ordered_json name;
        // The given name is fixed; set_account changes the display name, email and account id.
        name["given_name"] = "Franz";
        name["display_name"] = state->display_name;
        ordered_json reply;
        reply["account_id"] = state->account_id;
        reply["name"] = name;
        reply["email"] = state->email;
        reply["email_verified"] = true;
        return json_reply(200, reply);
    });

    const auto first_page = [state](std::vector<ordered_json> entries) {
        return state->page_at({.entries = std::make_shared<const std::vector<ordered_json>>(std::move(entries))});
    };

    route(api_, "/2/files/list_folder", false, [state, first_page](const FakeHttpRequest&, const json& argument) {
        if (!argument.contains("path") || !argument["path"].is_string()) return bad_request("missing path");
        const std::string path = argument["path"].get<std::string>();
        std::string folder;
        if (!path.empty()) {
            if (path.front() != '/' && path.rfind("id:", 0) != 0) return bad_request("path did not match pattern");
            const auto found = state->find(path);
            if (!found) return path_error("path/not_found", "path", "not_found");
            if (!state->items[*found].is_folder) return path_error("path/not_folder", "path", "not_folder");
            // An id is turned into its path here, since the children are matched by path. For the
            // top, folder stays empty.
            folder = lower(state->items[*found].path_display);
        }
        std::vector<ordered_json> entries;
        for (const auto& item : state->items) {
            // Direct children only: in "/docs", "/Docs/a.txt" has the parent "/docs" and is
            // listed, while "/Docs/Old/b.txt" has "/docs/old" and is not.
            if (parent_of(lower(item.path_display)) == folder) entries.push_back(metadata(item));
        }
        return json_reply(200, first_page(std::move(entries)));
    });

    route(api_, "/2/files/list_folder/continue", false, [state](const FakeHttpRequest&, const json& argument) {
        // A missing or non-string cursor becomes an empty string and is answered with "reset",
        // like an unknown one.
        const std::string cursor = argument.value("cursor", json()).is_string() ? argument["cursor"].get<std::string>() : "";
        const auto found = state->cursors.find(cursor);
        if (found == state->cursors.end()) {
            ordered_json error;
            error[".tag"] = "reset";
            return api_error(409, "reset/..", error);
        }
        const State::Cursor at = found->second;  // page_at adds to the map
        return json_reply(200, state->page_at(at));
    });

    route(api_, "/2/files/create_folder_v2", false, [state](const FakeHttpRequest&, const json& argument) {
        const std::string path = argument.value("path", json()).is_string() ? argument["path"].get<std::string>() : "";
        // Refuses the empty path, "/" and a trailing slash.
        if (path.size() < 2 || path.front() != '/' || path.back() == '/') return bad_request("path did not match pattern");
        // An existing item of either kind is a conflict whose tag tells folder from file, so a
        // client can treat an existing folder as success.
        if (const auto found = state->find(path)) {
            const bool folder = state->items[*found].is_folder;
            ordered_json conflict;
            conflict[".tag"] = folder ? "folder" : "file";
            ordered_json inner;
            inner[".tag"] = "conflict";
            inner["conflict"] = conflict;
            ordered_json error;
            error[".tag"] = "path";
            error["path"] = inner;
            return api_error(409, std::string("path/conflict/") + (folder ? "folder/" : "file/") + "..", error);
        }
        // Makes missing parents as well. The lookup below then finds the new folder, so its result
        // can be used unchecked.
        state->ensure_folder(path);
        ordered_json reply;
        reply["metadata"] = metadata(state->items[*state->find(path)]);
        return json_reply(200, reply);
    });

    route(api_, "/2/files/delete_v2", false, [state](const FakeHttpRequest&, const json& argument) {
        const std::string path = argument.value("path", json()).is_string() ? argument["path"].get<std::string>() : "";
        const auto found = path.empty() ? std::nullopt : state->find(path);
        if (!found) return path_error("path_lookup/not_found", "path_lookup", "not_found");
        // A copy, because the erasure below destroys the item while its path is still being
        // compared, and the reply needs its metadata afterwards.
        const FakeDropboxItem removed = state->items[*found];
        // The slash keeps siblings apart: deleting "/doc" removes "/doc/a" but not "/docs/a".
        const std::string prefix = lower(removed.path_display) + "/";
        std::erase_if(state->items, [&](const FakeDropboxItem& item) {
            const std::string key = lower(item.path_display);
            return key == lower(removed.path_display) || key.rfind(prefix, 0) == 0;
        });
        ordered_json reply;
        reply["metadata"] = metadata(removed);
        return json_reply(200, reply);
    });

    // The request body is the session's first piece. The argument's content is not used, but the
    // route still demands a JSON object in the header.
    route(content_, "/2/files/upload_session/start", true, [state](const FakeHttpRequest& request, const json&) {
        const std::string session = state->next("fake-session-");
        state->sessions[session] = request.body;
        ordered_json reply;
        reply["session_id"] = session;
        return json_reply(200, reply);
    });

    // Finds the session of a cursor and checks its offset; a reply when that fails.
    const auto session_of = [state](const json& argument, std::string*& content) -> std::optional<FakeHttpReply> {
        const json cursor = argument.value("cursor", json::object());
        const std::string id = cursor.value("session_id", json()).is_string() ? cursor["session_id"].get<std::string>() : "";
        const auto found = state->sessions.find(id);
        if (found == state->sessions.end()) {
            ordered_json error;
            error[".tag"] = "not_found";
            return api_error(409, "not_found/..", error);
        }
        // A missing, negative or non-integer offset becomes the largest 64-bit value, so it fails
        // the comparison below.
        const auto offset = cursor.value("offset", json()).is_number_unsigned() ? cursor["offset"].get<std::uint64_t>()
                                                                                : std::uint64_t(-1);
        // The offset must equal the bytes received so far. With 10 bytes stored, 10 is accepted
        // and 8 is refused with correct_offset 10, from which a client can resume.
        if (offset != found->second.size()) {
            ordered_json error;
            error[".tag"] = "incorrect_offset";
            error["correct_offset"] = found->second.size();
            return api_error(409, "incorrect_offset/..", error);
        }
        content = &found->second;
        return std::nullopt;
    };

    route(content_, "/2/files/upload_session/append_v2", true,
          [session_of](const FakeHttpRequest& request, const json& argument) {
              std::string* content = nullptr;
              if (auto refusal = session_of(argument, content)) return *refusal;
              content->append(request.body);
              return FakeHttpReply::json(200, "null");
          });

    route(content_, "/2/files/upload_session/finish", true,
          [state, session_of](const FakeHttpRequest& request, const json& argument) {
              std::string* content = nullptr;
              if (auto refusal = session_of(argument, content)) return *refusal;
              const json commit = argument.value("commit", json::object());
              const std::string path = commit.value("path", json()).is_string() ? commit["path"].get<std::string>() : "";
              if (path.size() < 2 || path.front() != '/') return bad_request("commit.path did not match pattern");
              // Only a folder at the path is a conflict; an existing file is overwritten by
              // put_file.
              if (const auto found = state->find(path); found && state->items[*found].is_folder) {
                  ordered_json error;
                  error[".tag"] = "path";
                  return api_error(409, "path/conflict/folder/..", error);
              }
              const std::string modified = commit.value("client_modified", json()).is_string()
                                               ? commit["client_modified"].get<std::string>()
                                               : SERVER_TIME;
              // The request's body is the last piece, possibly empty, and is not counted in the
              // cursor's offset. Missing parent folders are made along the way.
              const FakeDropboxItem& stored = state->put_file(path, *content + request.body, modified);
              return json_reply(200, metadata(stored));
          });

    route(content_, "/2/files/download", true, [state](const FakeHttpRequest&, const json& argument) {
        const std::string path = argument.value("path", json()).is_string() ? argument["path"].get<std::string>() : "";
        const auto found = path.empty() ? std::nullopt : state->find(path);
        if (!found) return path_error("path/not_found", "path", "not_found");
        const FakeDropboxItem& item = state->items[*found];
        if (item.is_folder) return path_error("path/not_file", "path", "not_file");
        // The body is the file's bytes alone, so the metadata goes in a header. ASCII-only JSON
        // keeps names with other characters fit for it.
        return FakeHttpReply{.status = 200,
                             .headers = {{"Content-Type", "application/octet-stream"},
                                         {"Dropbox-API-Result", base::write_json(metadata(item), {.ensure_ascii = true})}},
                             .body = item.content};
    });
}

} // namespace quillmere::testing
