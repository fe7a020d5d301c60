#pragma once

#include "fake_https_server.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::testing {

// How the fake sign-in page answers the browser.
enum class FakeDropboxConsent {
    Approve,     // redirects with a code and the state sent
    Deny,        // redirects with error=access_denied
    WrongState,  // redirects with a code and another state
    NoCode,      // redirects with the state only
};

// One file or folder held by the fake.
struct FakeDropboxItem {
    std::string id;            // "id:..."
    std::string path_display;  // "/Photos/a.jpg"
    bool is_folder = false;
    std::string content;
    std::string rev;
    std::string client_modified;  // as written in metadata; empty: none
    std::string server_modified;
};

// An in-process Dropbox: the API host (OAuth token endpoint, account, list, create, delete) and, on the
// same server, the web host (sign-in page); the content host (upload sessions, downloads) on a second
// server. Files live in memory; paths compare without case, as Dropbox's do. Every reply comes from the
// state below unless a test queues a scripted one first (api().enqueue(...)), which is how rate limits
// and server failures are played.
//
// Served:
//   web host  GET  /oauth2/authorize                    sign-in page: 302 to the redirect URI
//   API host  POST /oauth2/token                        authorization_code (PKCE S256 checked), refresh_token
//             POST /2/users/get_current_account
//             POST /2/files/list_folder                 pages of list_page_size entries
//             POST /2/files/list_folder/continue
//             POST /2/files/create_folder_v2            409 path/conflict/... for a taken name (any case)
//             POST /2/files/delete_v2                   409 path_lookup/not_found/... for a missing path
//   content   POST /2/files/upload_session/start
//             POST /2/files/upload_session/append_v2    409 incorrect_offset/... for a wrong offset
//             POST /2/files/upload_session/finish
//             POST /2/files/download                    409 path/not_found/... for a missing path
// API and content calls need "Authorization: Bearer" with a live access token, else 401.
class FakeDropbox {
public:
    static constexpr const char* CLIENT_ID = "fake-dropbox-app-key";
    static constexpr const char* REDIRECT_URI = "http://127.0.0.1:53682/oauth2/callback";

    explicit FakeDropbox(std::string client_id = CLIENT_ID);
    ~FakeDropbox();
    FakeDropbox(const FakeDropbox&) = delete;
    FakeDropbox& operator=(const FakeDropbox&) = delete;

    FakeHttpsServer& api() { return api_; }
    FakeHttpsServer& content() { return content_; }
    std::string api_base() const { return api_.base_url(); }
    std::string content_base() const { return content_.base_url(); }
    std::string web_base() const { return api_.base_url(); }
    std::filesystem::path ca_bundle() const { return api_.ca_bundle(); }

    // Sign-in and tokens.
    void set_consent(FakeDropboxConsent consent);
    // The "expires_in" member of token replies; none leaves it out.
    void set_expires_in(std::optional<nlohmann::json> value);
    // Token replies of a refresh without their "access_token" (a broken server).
    void set_omit_access_token(bool omit);
    // A refresh token as a completed sign-in leaves it (for a client id other than the app's, none works).
    std::string issue_refresh_token();
    void revoke_refresh_tokens();
    // Every access token issued so far stops working (as after its expiry).
    void expire_access_tokens();
    std::vector<std::string> access_tokens() const;  // in the order issued
    void set_account(std::string account_id, std::string email, std::string display_name);

    // Files.
    void add_folder(const std::string& path);  // parents are created
    void add_file(const std::string& path, std::string content,
                  std::string client_modified = "2024-01-31T08:05:09Z");
    // By path (any case) or "id:...".
    std::optional<FakeDropboxItem> item(const std::string& path) const;
    void set_list_page_size(std::size_t size);

    // The fields of an application/x-www-form-urlencoded body, in order, decoded.
    static std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body);
    // Dropbox's content hash: SHA-256 over the SHA-256 digests of each 4 MiB block.
    static std::string content_hash(std::string_view bytes);
    // The metadata object Dropbox writes for an item.
    static nlohmann::ordered_json metadata(const FakeDropboxItem& item);

private:
    struct State;
    void install_routes();

    FakeHttpsServer api_;
    FakeHttpsServer content_;
    std::unique_ptr<State> state_;
};

} // namespace quillmere::testing
