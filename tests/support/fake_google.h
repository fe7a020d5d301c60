#pragma once

#include "storage/net/browser_opener.h"
#include "support/fake_https_server.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quillmere::testing {

// One Drive item of the fake.
struct FakeDriveItem {
    std::string id;                       // empty: one is made up (distinct in its first 8 characters)
    std::string name;                     // empty: the reply carries no "name"
    std::string mime_type = "application/octet-stream";
    std::vector<std::string> parents;
    std::string content;
    std::optional<std::string> size;      // none: the content's length for files, absent for Google types
    std::optional<std::string> modified_time;
    std::string version = "1";
    std::optional<std::string> drive_id;
    std::optional<std::string> web_view_link;
    std::optional<std::string> shortcut_target_id;
    bool trashed = false;
    bool can_edit = true;
    bool can_trash = true;
    bool can_download = true;
};

// One resumable upload session of the fake.
struct FakeUploadSession {
    std::string id;
    std::optional<std::string> existing_file_id;
    nlohmann::json metadata;
    std::int64_t total_size = 0;
    std::string received;
    std::optional<std::string> file_id;   // set once complete
    std::string fields;                   // the selection of the finished file's reply
};

// Google's three hosts for the Google Drive client on three fake HTTPS servers with the test CA:
//   sign-in and token host: GET /o/oauth2/v2/auth (consent page: 302 to the loopback redirect),
//                           POST /token (authorization_code with PKCE S256, refresh_token);
//   API host:    GET /drive/v3/about (fields=user | storageQuota), GET /drive/v3/drives,
//                GET /drive/v3/files (q with "'id' in parents", "name = '...'", "mimeType = '...'",
//                "trashed = false", joined by " and "; paging; corpora=drive with driveId),
//                POST /drive/v3/files (create), GET /drive/v3/files/{id} (metadata, or alt=media),
//                PATCH /drive/v3/files/{id} (trashed);
//   upload host: POST /upload/drive/v3/files and PATCH /upload/drive/v3/files/{id} with
//                uploadType=multipart or resumable, PUT /upload/drive/v3/files?upload_id=... (chunks with
//                Content-Range "bytes a-b/total", offset queries with "bytes */total": 308 + Range).
// Every API and upload request must carry a bearer token the token host issued. Scripted one-shot
// replies queued on a host (enqueue) come before the fake's own handling of that method and path.
class FakeGoogle {
public:
    enum class Host { Accounts, Api, Uploads };

    static constexpr const char* CLIENT_ID = "fake-client.apps.googleusercontent.example";
    static constexpr const char* CLIENT_SECRET = "fake-client-secret";

    FakeGoogle();
    ~FakeGoogle();
    FakeGoogle(const FakeGoogle&) = delete;
    FakeGoogle& operator=(const FakeGoogle&) = delete;

    FakeHttpsServer& accounts() { return accounts_; }
    FakeHttpsServer& api() { return api_; }
    FakeHttpsServer& uploads() { return uploads_; }
    const FakeHttpsServer& accounts() const { return accounts_; }
    const FakeHttpsServer& api() const { return api_; }
    const FakeHttpsServer& uploads() const { return uploads_; }
    FakeHttpsServer& host(Host host);

    std::string auth_endpoint() const;  // .../o/oauth2/v2/auth
    std::string token_endpoint() const; // .../token
    std::string api_root() const;       // .../drive/v3
    std::string upload_root() const;    // .../upload/drive/v3
    std::filesystem::path ca_bundle() const { return accounts_.ca_bundle(); }

    // --- sign-in
    void set_consent(bool approve);                        // false: the user declines (error=access_denied)
    void set_token_lifetime(std::optional<int> seconds);   // none: replies without "expires_in"
    void set_returns_refresh_token(bool returns);
    std::string issue_refresh_token();                     // a valid one, for a sign-in stored beforehand
    void revoke_refresh_tokens();
    // Every access token issued so far is refused from now on (as after its expiry).
    void expire_access_tokens();
    std::vector<std::string> issued_access_tokens() const;
    // Token requests by grant type ("authorization_code", "refresh_token").
    int token_grants(const std::string& grant_type) const;

    // --- Drive content
    void set_user(const std::string& email, const std::string& display_name);
    void set_storage_quota(nlohmann::json quota);           // the "storageQuota" object
    void add_shared_drive(const std::string& id, const std::string& name);
    std::string add_item(FakeDriveItem item);
    std::string add_folder(const std::string& parent, const std::string& name,
                           std::optional<std::string> drive_id = std::nullopt);
    std::string add_file(const std::string& parent, const std::string& name, const std::string& content,
                         std::optional<std::string> drive_id = std::nullopt);
    std::optional<FakeDriveItem> item(const std::string& id) const;
    // Items not trashed whose parents hold `parent`, in the order the listing gives them.
    std::vector<FakeDriveItem> children(const std::string& parent) const;

    // --- behaviour
    void set_list_page_limit(std::size_t limit);            // at most this many entries per page
    void set_reject_modified_time(bool reject);             // uploads carrying "modifiedTime" get a 400
    void set_max_bytes_per_chunk(std::optional<std::size_t> bytes);  // a chunk persists at most this much
    void set_range_header_on_308(bool send);
    void set_session_location(std::optional<std::string> location);  // replaces the session address
    // Replies for the next chunk transfers (offset queries not counted), in order: a reply is sent instead
    // of storing the chunk; none lets the chunk through.
    void script_chunks(std::vector<std::optional<FakeHttpReply>> replies);
    // The next `count` requests of that method and path are handled, then their replies are lost
    // (the connection closes without one).
    void lose_replies(Host host, const std::string& method, const std::string& path, int count = 1);
    std::vector<FakeUploadSession> sessions() const;

private:
    using Handler = std::function<FakeHttpReply(const FakeHttpRequest&)>;
    void route(Host host, const std::string& method, const std::string& path, Handler handler);

    FakeHttpReply sign_in_page(const FakeHttpRequest& request);
    FakeHttpReply token(const FakeHttpRequest& request);
    std::optional<FakeHttpReply> refuse_unauthorized(const FakeHttpRequest& request) const;
    FakeHttpReply about(const FakeHttpRequest& request);
    FakeHttpReply drives(const FakeHttpRequest& request);
    FakeHttpReply list_files(const FakeHttpRequest& request);
    FakeHttpReply create_file(const FakeHttpRequest& request);
    FakeHttpReply get_file(const FakeHttpRequest& request);
    FakeHttpReply patch_file(const FakeHttpRequest& request);
    FakeHttpReply start_upload(const FakeHttpRequest& request, std::optional<std::string> existing_id);
    FakeHttpReply upload_chunk(const FakeHttpRequest& request);

    // Under mutex_.
    std::string new_id(char kind);
    nlohmann::json item_json(const FakeDriveItem& item) const;
    std::vector<const FakeDriveItem*> ordered_children(const std::string& parent) const;
    std::optional<FakeHttpReply> refused_modified_time(const nlohmann::json& metadata) const;
    std::string store_upload(const nlohmann::json& metadata, const std::optional<std::string>& existing_id,
                             std::string content, std::string* error_reason);

    FakeHttpsServer accounts_;
    FakeHttpsServer api_;
    FakeHttpsServer uploads_;

    mutable std::mutex mutex_;
    bool approve_ = true;
    std::optional<int> token_lifetime_ = 3600;
    bool returns_refresh_token_ = true;
    struct Grant {
        std::string client_id;
        std::string redirect_uri;
        std::string challenge;
    };
    std::map<std::string, Grant> grants_;
    std::vector<std::string> refresh_tokens_;
    std::vector<std::string> access_tokens_;
    std::size_t first_live_access_token_ = 0;  // the ones before it are expired
    std::map<std::string, int> grant_counts_;
    int counter_ = 0;

    std::string email_ = "person@example.com";
    std::string display_name_ = "Pat Example";
    nlohmann::json quota_ = nlohmann::json::object();
    std::vector<std::pair<std::string, std::string>> shared_drives_;
    std::vector<FakeDriveItem> items_;
    std::size_t page_limit_ = 1000;
    bool reject_modified_time_ = false;
    std::optional<std::size_t> max_bytes_per_chunk_;
    bool range_on_308_ = true;
    std::optional<std::string> session_location_;
    std::deque<std::optional<FakeHttpReply>> chunk_script_;
    std::map<std::tuple<Host, std::string, std::string>, int> lost_replies_;
    std::vector<FakeUploadSession> sessions_;
};

// A browser for sign-in tests: it loads the fake's sign-in page and follows its redirect to the loopback
// listener, as a person who consents would.
class FakeGoogleBrowser final : public storage::net::BrowserOpener {
public:
    enum class Mode {
        Follow,      // follow the redirect
        WrongState,  // follow with another state
        Ignore,      // never come back
    };

    explicit FakeGoogleBrowser(FakeGoogle& google, Mode mode = Mode::Follow) : google_(google), mode_(mode) {}
    bool open_url(const QString& url) override;

    void set_mode(Mode mode);
    // A request to the loopback port sent before the redirect is followed (a favicon, another tab, a
    // forged redirect), as a path with its query; the listener's status for it is kept.
    void set_stray_request(std::optional<std::string> target);
    std::optional<int> stray_status() const;
    std::vector<QString> opened_urls() const;

private:
    FakeGoogle& google_;
    mutable std::mutex mutex_;
    Mode mode_;
    std::optional<std::string> stray_target_;
    std::optional<int> stray_status_;
    std::vector<QString> opened_;
};

} // namespace quillmere::testing
