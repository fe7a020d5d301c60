/*
 * Builds a signed-in client for Dropbox and for Google Drive, each against a fake of the service,
 * so that one suite can run over both. Each constructor writes a client file, points an
 * environment variable at it, stores a refresh token issued by the fake, and gives the adapter a
 * clock, sleep, browser and secret store the harness controls. Tests then lay out items on the
 * fake, act through the client and read the outcome back from the fake. Failures are queued
 * replies or changes to the fake's tokens and consent. Callbacks point into the harness, so it
 * must outlive its clients.
 */
#include "support/provider_harness.h"

#include "base/time_format.h"
#include "storage/dropbox/adapter.h"
#include "storage/dropbox/client.h"
#include "storage/dropbox/client_config.h"
#include "storage/dropbox/keychain.h"
#include "storage/google_drive/adapter.h"
#include "storage/google_drive/keychain.h"
#include "storage/net/curl_http_transport.h"
#include "storage/net/secret_store.h"
#include "storage/request_budget.h"
#include "support/fake_dropbox.h"
#include "support/fake_google.h"
#include "support/temp_env.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace quillmere::testing {
namespace {

namespace dropbox = storage::dropbox;
namespace google_drive = storage::google_drive;

// Given to both adapters as their chunk size and reported by upload_chunk_bytes(), so the two must
// stay equal. It is small so that a test passes it with little data: 8192 bytes is the limit, and
// 8193 is already over.
constexpr std::size_t CHUNK_BYTES = 8 * 1024;

// Time that moves only when something waits or a test moves it, with every wait recorded.
class FakeClock {
public:
    double now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Leaves sleeps_ alone, so time a test moves itself is not mistaken for a wait of the client.
    void advance(double seconds) {
        std::lock_guard lock(mutex_);
        now_ += seconds;
    }
    // Returns at once. The wait is recorded and the time moved under one lock, so a reader sees
    // both or neither: after a first sleep(2), now() is 2 higher and sleeps() is {2}.
    void sleep(double seconds) {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(seconds);
        now_ += seconds;
    }
    std::vector<double> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    // For a private request budget: its waits pass at once.
    storage::BudgetTiming budget_timing() {
        // The budget gets its own time line. Its waits neither appear in sleeps(), where a test
        // expects the client's waits, nor age the access tokens, which are judged by now_.
        return {.now = [this] { return budget_now_.load(); },
                .wait = [this](std::unique_lock<std::mutex>&, std::condition_variable&, double seconds) {
                    // Neither the lock nor the condition variable is touched: moving the time by
                    // the full wait is enough for the budget to find, on its next look, that the
                    // wait is over.
                    budget_now_ = budget_now_.load() + seconds;
                }};
    }

private:
    // Guards now_ and sleeps_. budget_now_ is atomic instead, because the budget's callbacks do
    // not take this mutex.
    mutable std::mutex mutex_;
    double now_ = 1'700'000'000.0;
    std::vector<double> sleeps_;
    std::atomic<double> budget_now_{0.0};
};

// Item ids are Dropbox paths here: what add_folder and add_file return is the path they gave the
// fake, and later calls look items up by it.
class DropboxHarness final : public ProviderHarness {
public:
    DropboxHarness() {
        // Yields {"client_id": "..."}, with the id the fake knows. The stored sign-in below
        // carries the same id.
        const auto client_file =
            dir_.write("dropbox-client.json", std::string(R"({"client_id": ")") + FakeDropbox::CLIENT_ID + "\"}");
        env_.set(dropbox::CLIENT_JSON_ENV, client_file.string());
        budget_ = std::make_shared<storage::VendorRequestBudget>(
            storage::VendorRequestBudgetConfig{.provider_key = "dropbox", .max_concurrent_requests = 2,
                                               .max_requests_per_second = 0.0},
            clock_.budget_timing());
        // The sign-in is in the store before any client exists, so a client can start from the
        // refresh token without opening the browser.
        secrets_->save(dropbox::keychain_service(), QString::fromLatin1(dropbox::KEYCHAIN_ACCOUNT),
                       QString::fromStdString(dropbox::encode_keychain_payload(
                           {.client_id = QString::fromLatin1(FakeDropbox::CLIENT_ID),
                            .refresh_token = QString::fromStdString(fake_.issue_refresh_token())})));
        // The lifetime in seconds of the tokens the fake hands out. expire_access_tokens() moves
        // the clock by the same amount, so change both together.
        fake_.set_expires_in(3600);
        adapter_ = std::make_unique<dropbox::DropboxSyncAdapter>(settings());
    }

    const storage::ProviderAdapter& adapter() const override { return *adapter_; }
    std::unique_ptr<storage::RemoteProviderClient> client() override {
        // Every client of this harness shares budget_, so their requests count against one limit
        // of concurrent requests.
        return adapter_->client({.write_access = true, .request_budget = budget_});
    }
    storage::StorageLocation location(const QString& folder_id) const override {
        return storage::StorageLocation(QStringLiteral("dropbox"), folder_id, QStringLiteral("Dropbox: ") + folder_id,
                                        {.account_id = QStringLiteral("dbid:fake"), .item_id = folder_id});
    }

    QString root_id() const override { return QStringLiteral("root"); }
    QString add_folder(const QString& parent_id, const std::string& name) override {
        const std::string path = child_path(parent_id, name);
        fake_.add_folder(path);
        return QString::fromStdString(path);
    }
    QString add_file(const QString& parent_id, const std::string& name, const std::string& content) override {
        const std::string path = child_path(parent_id, name);
        fake_.add_file(path, content);
        return QString::fromStdString(path);
    }
    std::optional<std::string> content_of(const QString& parent_id, const std::string& name) const override {
        const auto item = fake_.item(child_path(parent_id, name));
        // A folder at that path counts as no file, while an empty file gives an empty string
        // rather than none.
        if (!item || item->is_folder) return std::nullopt;
        return item->content;
    }
    int folders_named(const QString& parent_id, const std::string& name) const override {
        const auto item = fake_.item(child_path(parent_id, name));
        return item && item->is_folder ? 1 : 0;  // Dropbox paths are unique
    }
    bool is_live(const QString& item_id) const override { return fake_.item(item_id.toStdString()).has_value(); }
    void set_list_page_size(std::size_t size) override { fake_.set_list_page_size(size); }
    int listing_requests() const override {
        // The first page and the later ones have separate endpoints, so both are added up: a
        // listing in three pages is one list_folder and two continue calls, which gives 3.
        return static_cast<int>(fake_.api().requests_to("POST", "/2/files/list_folder").size() +
                                fake_.api().requests_to("POST", "/2/files/list_folder/continue").size());
    }
    std::size_t upload_chunk_bytes() const override { return CHUNK_BYTES; }

    void fail_next_listing(int status) override {
        // Only a 429 has a JSON body with a reason and a delay. Any other status, such as 503,
        // comes as plain text, so the client has to cope with an error body that is not JSON.
        FakeHttpReply reply = status == 429
                                  ? FakeHttpReply::json(429, R"({"error_summary": "too_many_requests/..", "error": {"reason": {".tag": "too_many_requests"}, "retry_after": 1}})")
                                  : FakeHttpReply::text(status, "busy");
        // The header gives the same delay of 1 second as retry_after in the body, so the expected
        // wait does not depend on which of them is read.
        if (status == 429) reply.headers.emplace_back("Retry-After", "1");
        // Queued for the first page only; a request to list_folder/continue does not meet this
        // reply.
        fake_.api().enqueue("POST", "/2/files/list_folder", std::move(reply));
    }
    void fail_next_folder_create_with_conflict() override {
        fake_.api().enqueue("POST", "/2/files/create_folder_v2",
                            FakeHttpReply::json(409, R"({"error_summary": "path/conflict/folder/..", "error": {".tag": "path", "path": {".tag": "conflict", "conflict": {".tag": "folder"}}}})"));
    }
    void expire_access_tokens() override {
        // Both steps belong together: the fake stops accepting the tokens, and the clock reaches
        // the end of their lifetime. A token issued at 1,700,000,000 ends at 1,700,003,600, which
        // is what the clock then shows if nothing else moved it.
        fake_.expire_access_tokens();
        clock_.advance(3600);
    }
    int token_refreshes() const override {
        int refreshes = 0;
        // The token endpoint also serves the code exchange of a browser sign-in, so the form's
        // grant_type decides. Requests are counted whatever their answer, so a refused refresh
        // counts too.
        for (const auto& request : fake_.api().requests_to("POST", "/oauth2/token")) {
            for (const auto& [name, value] : FakeDropbox::parse_form(request.body)) {
                if (name == "grant_type" && value == "refresh_token") ++refreshes;
            }
        }
        return refreshes;
    }
    void revoke_sign_in() override {
        // Revoking makes the next refresh fail, and denying consent makes the sign-in that follows
        // fail as well; with consent left on, that sign-in could store a new token.
        fake_.revoke_refresh_tokens();
        fake_.set_consent(FakeDropboxConsent::Deny);
        // The browser sign-in that follows listens on the one registered port: other test processes
        // that sign in to the fake wait for it through the same lock file.
        const auto lock = std::filesystem::temp_directory_path() / "quillmere-dropbox-callback-port.lock";
        // Close-on-exec keeps a child process from inheriting the descriptor, which would hold the
        // lock after this harness closed its own.
        port_lock_ = ::open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        // Blocks until the other holder closes its descriptor. The lock belongs to this one open
        // of the file, so call revoke_sign_in() once per harness: a second open in the same
        // process would wait for the first.
        if (port_lock_ >= 0) ::flock(port_lock_, LOCK_EX);
    }
    ~DropboxHarness() override {
        // Closing the descriptor releases the lock, and the system does the same if the process
        // dies. The lock file itself stays for the next user.
        if (port_lock_ >= 0) ::close(port_lock_);
    }
    bool has_stored_sign_in() const override {
        return secrets_->load(dropbox::keychain_service(), QString::fromLatin1(dropbox::KEYCHAIN_ACCOUNT)).has_value();
    }
    std::vector<double> sleeps() const override { return clock_.sleeps(); }

    QString conflict_code() const override { return QStringLiteral("dropbox_http_error"); }
    QString revoked_sign_in_code() const override { return QStringLiteral("dropbox_auth_failed"); }

private:
    // The browser of a person at the sign-in page: it follows the fake's redirect to the callback.
    class Browser final : public storage::net::BrowserOpener {
    public:
        explicit Browser(std::filesystem::path ca_bundle) : ca_bundle_(std::move(ca_bundle)) {}
        bool open_url(const QString& url) override {
            storage::net::CurlHttpTransport http;
            // The sign-in page is on the fake, whose certificate needs the fake's own CA bundle.
            // The redirect comes back as a plain 302 for the code below to follow.
            const auto page = http.send({.url = url.toStdString(), .ca_bundle = ca_bundle_});
            const auto location = page.headers.get("Location");
            // Sent from inside open_url, so the callback listener must be up before the browser is
            // opened.
            if (page.status == 302 && location) http.send({.url = *location});
            // Reports that a browser was opened, not that the person agreed; the outcome reaches
            // the client through the callback.
            return true;
        }

    private:
        std::filesystem::path ca_bundle_;
    };

    static std::string child_path(const QString& parent_id, const std::string& name) {
        // Uses the adapter's own path function, so the fake's items and the client's requests
        // agree on how a path is written.
        return dropbox::dropbox_child_path(parent_id, QString::fromStdString(name)).toStdString();
    }

    // Reads fake_ and secrets_, so call it once they are set up. The random fraction is fixed at 0
    // to make the recorded waits repeatable.
    dropbox::DropboxSettings settings() {
        return {.hosts = {.api = QString::fromStdString(fake_.api_base()),
                          .content = QString::fromStdString(fake_.content_base()),
                          .web = QString::fromStdString(fake_.web_base())},
                .ca_bundle = fake_.ca_bundle(),
                .secret_store = secrets_,
                .browser = std::make_shared<Browser>(fake_.ca_bundle()),
                .clock = [this] { return base::from_epoch_seconds(clock_.now()); },
                .sleep = [this](double seconds) { clock_.sleep(seconds); },
                .random_fraction = [] { return 0.0; },
                .sign_in_timeout = std::chrono::seconds(10),
                .upload_chunk_bytes = static_cast<std::int64_t>(CHUNK_BYTES)};
    }

    mutable FakeDropbox fake_;  // its request records are read from const members
    // Members are destroyed in reverse order, and that order matters: adapter_ goes before the
    // clock its callbacks use, and env_ restores the variables before dir_ removes the file they
    // name.
    TempDir dir_;
    ScopedEnv env_;
    FakeClock clock_;
    std::shared_ptr<storage::net::InMemorySecretStore> secrets_ = std::make_shared<storage::net::InMemorySecretStore>();
    std::shared_ptr<storage::VendorRequestBudget> budget_;
    std::unique_ptr<dropbox::DropboxSyncAdapter> adapter_;
    int port_lock_ = -1;
};

// Item ids come from the fake and say nothing of the name, so a folder can hold several items of
// one name and lookups go through its children.
class GoogleDriveHarness final : public ProviderHarness {
public:
    GoogleDriveHarness() {
        const auto client_file = dir_.write(
            "client.json", std::string(R"({"installed": {"client_id": ")") + FakeGoogle::CLIENT_ID +
                               R"(", "client_secret": ")" + FakeGoogle::CLIENT_SECRET + R"("}})");
        env_.set(google_drive::CLIENT_JSON_ENV.data(), client_file.string());
        env_.set(google_drive::CA_BUNDLE_ENV.data(), google_.ca_bundle().string());
        // A value set on the developer's machine would otherwise reach the code under test; this
        // leaves the fake's bundle as the one named.
        env_.unset(google_drive::SSL_CERT_FILE_ENV.data());
        budget_ = std::make_shared<storage::VendorRequestBudget>(
            storage::VendorRequestBudgetConfig{.provider_key = "google_drive", .max_concurrent_requests = 4,
                                               .max_requests_per_second = 0},
            clock_.budget_timing());
        auto environment = std::make_shared<google_drive::GoogleDriveEnvironment>();
        environment->endpoints = {.auth_endpoint = QString::fromStdString(google_.auth_endpoint()),
                                  .token_endpoint = QString::fromStdString(google_.token_endpoint()),
                                  .api_root = QString::fromStdString(google_.api_root()),
                                  .upload_root = QString::fromStdString(google_.upload_root())};
        environment->secret_store = secrets_;
        environment->browser = browser_;
        environment->wall_clock = [this] { return clock_.now(); };
        environment->sleep = [this](double seconds) { clock_.sleep(seconds); };
        environment->jitter = [] { return 0.0; };
        environment->authorization_timeout = std::chrono::seconds(5);
        environment->authorization_poll_interval = std::chrono::milliseconds(5);
        // Threshold and chunk size are equal, so an upload that outgrows one chunk is also one
        // that goes the resumable way.
        environment->resumable_threshold_bytes = static_cast<std::int64_t>(CHUNK_BYTES);
        environment->resumable_chunk_bytes = static_cast<std::int64_t>(CHUNK_BYTES);
        adapter_ = std::make_unique<google_drive::GoogleDriveSyncAdapter>(environment);

        nlohmann::json item{{"refresh_token", google_.issue_refresh_token()},
                            {"client_id", FakeGoogle::CLIENT_ID},
                            {"scopes", {"https://www.googleapis.com/auth/drive"}},
                            {"email", "person@example.com"},
                            {"display_name", "Pat Example"}};
        // The environment shares this store, so the item is found by any later load although the
        // adapter was built first.
        secrets_->save(google_drive::token_service(), QString(google_drive::TOKEN_ACCOUNT),
                       QString::fromStdString(item.dump()));
    }

    const storage::ProviderAdapter& adapter() const override { return *adapter_; }
    std::unique_ptr<storage::RemoteProviderClient> client() override {
        return adapter_->client({.write_access = true, .request_budget = budget_});
    }
    storage::StorageLocation location(const QString& folder_id) const override {
        return storage::StorageLocation(QStringLiteral("google_drive"), folder_id, QStringLiteral("Google Drive: ") + folder_id,
                                        {.account_id = QStringLiteral("person@example.com"), .item_id = folder_id});
    }

    QString root_id() const override { return QStringLiteral("root"); }
    QString add_folder(const QString& parent_id, const std::string& name) override {
        return QString::fromStdString(google_.add_folder(parent_id.toStdString(), name));
    }
    QString add_file(const QString& parent_id, const std::string& name, const std::string& content) override {
        return QString::fromStdString(google_.add_file(parent_id.toStdString(), name, content));
    }
    std::optional<std::string> content_of(const QString& parent_id, const std::string& name) const override {
        for (const auto& child : google_.children(parent_id.toStdString())) {
            // The first match wins if several files share the name; a folder of that name is
            // passed over.
            if (child.name == name && child.mime_type != FOLDER) return child.content;
        }
        return std::nullopt;
    }
    int folders_named(const QString& parent_id, const std::string& name) const override {
        int count = 0;
        for (const auto& child : google_.children(parent_id.toStdString())) {
            // Can exceed 1, which lets a test notice that a folder was created twice.
            if (child.name == name && child.mime_type == FOLDER) ++count;
        }
        return count;
    }
    bool is_live(const QString& item_id) const override {
        const auto item = google_.item(item_id.toStdString());
        // An item in the trash still exists on the fake, so finding it is not enough.
        return item && !item->trashed;
    }
    void set_list_page_size(std::size_t size) override { google_.set_list_page_limit(size); }
    int listing_requests() const override {
        // Drive takes later pages at the same path, so each page counts as one request.
        return static_cast<int>(google_.api().requests_to("GET", "/drive/v3/files").size());
    }
    std::size_t upload_chunk_bytes() const override { return CHUNK_BYTES; }

    void fail_next_listing(int status) override {
        const std::string reason = status == 429 ? "rateLimitExceeded" : "backendError";
        // The innermost braces make an object and the next pair an array around it. For 429 the
        // body is {"error": {"code": 429, "message": "busy", "errors": [{"reason":
        // "rateLimitExceeded"}]}}. No Retry-After is added, so the length of the wait is left to
        // the client.
        const nlohmann::json body{{"error", {{"code", status}, {"message", "busy"}, {"errors", {{{"reason", reason}}}}}}};
        google_.api().enqueue("GET", "/drive/v3/files", FakeHttpReply::json(status, body.dump()));
    }
    void fail_next_folder_create_with_conflict() override {
        const nlohmann::json body{
            {"error", {{"code", 409}, {"message", "conflict"}, {"errors", {{{"reason", "conflict"}}}}, {"status", "ABORTED"}}}};
        google_.api().enqueue("POST", "/drive/v3/files", FakeHttpReply::json(409, body.dump()));
    }
    void expire_access_tokens() override {
        google_.expire_access_tokens();
        clock_.advance(3600);
    }
    int token_refreshes() const override { return google_.token_grants("refresh_token"); }
    void revoke_sign_in() override {
        google_.revoke_refresh_tokens();
        google_.set_consent(false);
    }
    bool has_stored_sign_in() const override {
        return secrets_->load(google_drive::token_service(), QString(google_drive::TOKEN_ACCOUNT)).has_value();
    }
    std::vector<double> sleeps() const override { return clock_.sleeps(); }

    QString conflict_code() const override { return QStringLiteral("google_drive_http_error"); }
    QString revoked_sign_in_code() const override { return QStringLiteral("google_drive_auth_failed"); }

private:
    // Drive marks a folder by this MIME type alone, so it is what separates files from folders in
    // the lookups above.
    static constexpr const char* FOLDER = "application/vnd.google-apps.folder";

    TempDataHome data_home_;
    TempDir dir_;
    ScopedEnv env_;
    FakeGoogle google_;
    FakeClock clock_;
    std::shared_ptr<storage::net::InMemorySecretStore> secrets_ = std::make_shared<storage::net::InMemorySecretStore>();
    // Built from google_, which must therefore stay declared above it.
    std::shared_ptr<FakeGoogleBrowser> browser_ = std::make_shared<FakeGoogleBrowser>(google_);
    std::shared_ptr<storage::VendorRequestBudget> budget_;
    std::unique_ptr<google_drive::GoogleDriveSyncAdapter> adapter_;
};

} // namespace

std::vector<ProviderHarnessFactory> provider_harnesses() {
    // Nothing is built until make runs, and each call gives a fresh harness, so no items or tokens
    // pass from one test to another.
    return {{"Dropbox", [] { return std::unique_ptr<ProviderHarness>(std::make_unique<DropboxHarness>()); }},
            {"GoogleDrive", [] { return std::unique_ptr<ProviderHarness>(std::make_unique<GoogleDriveHarness>()); }}};
}

} // namespace quillmere::testing
