/*
 * Builds storage clients and sync adapters for pretend Dropbox and Google accounts, with hosts,
 * secret store, browser, clock and sleep all replaced. Each account constructor fills in the user
 * and names a client file through the environment. A test then either calls store_sign_in() to put
 * a refresh token in the secret store, or lets the client sign in through SignInBrowser, which
 * requests the page and follows its redirect. Clients of one account share its store, browser and
 * clock, so a sleep in one moves the time for the others.
 */
#include "support/cloud_fakes.h"

#include "base/time_format.h"
#include "storage/dropbox/adapter.h"
#include "storage/dropbox/client_config.h"
#include "storage/dropbox/keychain.h"
#include "storage/google_drive/adapter.h"
#include "storage/google_drive/keychain.h"
#include "storage/net/curl_http_transport.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdexcept>

namespace quillmere::testing {

namespace dropbox = storage::dropbox;
namespace google_drive = storage::google_drive;

bool SignInBrowser::open_url(const QString& url) {
    {
        // Held only for the copy: follow_page() makes network requests and must not run under the
        // lock.
        std::lock_guard lock(mutex_);
        last_url_ = url;
    }
    // Counted before the page is followed, so a page whose request throws still counts as opened.
    ++opened_;
    if (follow) follow_page(url);
    return true;
}

// For tests that leave follow off and finish the sign-in at a moment of their choosing. It uses
// the last address opened and throws when there is none.
void SignInBrowser::come_back() {
    QString url;
    {
        std::lock_guard lock(mutex_);
        url = last_url_;
    }
    if (url.isEmpty()) throw std::logic_error("no sign-in page was opened");
    follow_page(url);
}

void SignInBrowser::follow_page(const QString& url) const {
    storage::net::CurlHttpTransport http;
    // Relies on the transport returning the 302 and not following it. The first request needs the
    // fake's certificate bundle; the second goes to the redirect address without one. Any other
    // reply ends here, and this browser sends no callback.
    const auto page = http.send({.url = url.toStdString(), .ca_bundle = ca_bundle_,
                                 .connect_timeout = std::chrono::seconds(5)});
    const auto location = page.headers.get("Location");
    if (page.status == 302 && location) http.send({.url = *location, .connect_timeout = std::chrono::seconds(5)});
}

void RecordingSecretStore::note_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    // Without a Qt application there is no main thread to compare with, so nothing is counted.
    if (app != nullptr && QThread::currentThread() == app->thread()) ++main_thread_calls_;
}

std::optional<QString> RecordingSecretStore::load(const QString& service, const QString& account) {
    // Noted before the call is passed on, so a load that throws is counted too.
    note_thread();
    return inner_.load(service, account);
}

void RecordingSecretStore::save(const QString& service, const QString& account, const QString& secret) {
    note_thread();
    inner_.save(service, account, secret);
}

bool RecordingSecretStore::remove(const QString& service, const QString& account) {
    note_thread();
    return inner_.remove(service, account);
}

DropboxCallbackPortLock::DropboxCallbackPortLock() {
    const auto path = std::filesystem::temp_directory_path() / "quillmere-dropbox-callback-port.lock";
    fd_ = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    // Waits until another holder lets go, in this process or another, so tests that need the
    // callback port take turns.
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path.string());
}

DropboxCallbackPortLock::~DropboxCallbackPortLock() {
    // Closing the descriptor drops the lock, and the kernel does the same when a process dies, so
    // a crash leaves nothing locked. The file itself stays.
    if (fd_ >= 0) ::close(fd_);
}

// --- Dropbox

FakeDropboxAccount::FakeDropboxAccount() : browser(std::make_shared<SignInBrowser>(fake.ca_bundle())) {
    fake.set_account(ACCOUNT_ID, EMAIL, DISPLAY_NAME);
    fake.set_expires_in(3600);
    const auto client_file =
        dir_.write("dropbox-client.json", std::string(R"({"client_id": ")") + FakeDropbox::CLIENT_ID + "\"}");
    // Set through env_ because settings() carries no client id of its own.
    env_.set(dropbox::CLIENT_JSON_ENV, client_file.string());
}

void FakeDropboxAccount::store_sign_in() {
    // Each call issues a new token and keeps the earlier ones, so secrets() still reports them.
    refresh_tokens_.push_back(fake.issue_refresh_token());
    secret_store->save(dropbox::keychain_service(), QString::fromLatin1(dropbox::KEYCHAIN_ACCOUNT),
                       QString::fromStdString(dropbox::encode_keychain_payload(
                           {.client_id = QString::fromLatin1(FakeDropbox::CLIENT_ID),
                            .refresh_token = QString::fromStdString(refresh_tokens_.back())})));
}

bool FakeDropboxAccount::has_stored_sign_in() const {
    return secret_store->load(dropbox::keychain_service(), QString::fromLatin1(dropbox::KEYCHAIN_ACCOUNT)).has_value();
}

dropbox::DropboxSettings FakeDropboxAccount::settings() const {
    // The lambdas capture this copy and not the account object.
    auto clock = clock_;
    // Sleeping takes no real time: with the clock at 1000, a sleep of 30 seconds stores 1030,
    // which the next clock reading returns. The fixed random fraction makes delays repeat exactly,
    // and the 8 KiB chunk size lets a small file need several chunks.
    return {.hosts = {.api = QString::fromStdString(fake.api_base()),
                      .content = QString::fromStdString(fake.content_base()),
                      .web = QString::fromStdString(fake.web_base())},
            .ca_bundle = fake.ca_bundle(),
            .secret_store = secret_store,
            .browser = browser,
            .clock = [clock] { return base::from_epoch_seconds(clock->load()); },
            .sleep = [clock](double seconds) { clock->store(clock->load() + seconds); },
            .random_fraction = [] { return 0.0; },
            .sign_in_timeout = sign_in_timeout,
            .upload_chunk_bytes = 8 * 1024};
}

std::unique_ptr<dropbox::DropboxClient> FakeDropboxAccount::client(bool write_access) const {
    // Each call makes a separate client, but all of them see the same stored sign-in.
    return std::make_unique<dropbox::DropboxClient>(
        dropbox::DropboxClientOptions{
            .write_access = write_access,
            .request_budget_config = storage::VendorRequestBudgetConfig{
                .provider_key = QStringLiteral("dropbox"), .max_concurrent_requests = 4, .max_requests_per_second = 0}},
        settings());
}

std::shared_ptr<const storage::ProviderAdapter> FakeDropboxAccount::adapter() const {
    return std::make_shared<dropbox::DropboxSyncAdapter>(settings());
}

std::vector<std::string> FakeDropboxAccount::secrets() const {
    // The fake's list grows as clients obtain tokens, so read this after the work under test.
    std::vector<std::string> all = fake.access_tokens();
    all.insert(all.end(), refresh_tokens_.begin(), refresh_tokens_.end());
    return all;
}

// --- Google Drive

FakeGoogleAccount::FakeGoogleAccount() : browser(std::make_shared<SignInBrowser>(fake.ca_bundle())) {
    fake.set_user(EMAIL, DISPLAY_NAME);
    // Google's client file nests its fields under "installed" and carries a client secret; the
    // Dropbox one is flat and has only an id.
    const auto client_file = dir_.write(
        "google-client.json", std::string(R"({"installed": {"client_id": ")") + FakeGoogle::CLIENT_ID +
                                  R"(", "client_secret": ")" + FakeGoogle::CLIENT_SECRET + R"("}})");
    env_.set(google_drive::CLIENT_JSON_ENV.data(), client_file.string());
    // environment() has no certificate setting, so the bundle is passed by variable here, while
    // Dropbox takes it in its settings.
    env_.set(google_drive::CA_BUNDLE_ENV.data(), fake.ca_bundle().string());
    // Cleared so that a value from the machine running the tests cannot take part.
    env_.unset(google_drive::SSL_CERT_FILE_ENV.data());
}

void FakeGoogleAccount::store_sign_in() {
    refresh_tokens_.push_back(fake.issue_refresh_token());
    // Written out by hand, with no encoder as for Dropbox, so these keys must stay in step with
    // what the Google Drive code reads from its stored item.
    const nlohmann::json item{{"refresh_token", refresh_tokens_.back()},
                              {"client_id", FakeGoogle::CLIENT_ID},
                              {"scopes", nlohmann::json::array({std::string(google_drive::DRIVE_SCOPE.data())})},
                              {"email", EMAIL},
                              {"display_name", DISPLAY_NAME}};
    secret_store->save(google_drive::token_service(), QString(google_drive::TOKEN_ACCOUNT),
                       QString::fromStdString(item.dump()));
}

bool FakeGoogleAccount::has_stored_sign_in() const {
    return secret_store->load(google_drive::token_service(), QString(google_drive::TOKEN_ACCOUNT)).has_value();
}

std::shared_ptr<const google_drive::GoogleDriveEnvironment> FakeGoogleAccount::environment() const {
    // Filled in while still mutable, then returned as a pointer to const, so clients cannot alter
    // it.
    auto environment = std::make_shared<google_drive::GoogleDriveEnvironment>();
    environment->endpoints = {.auth_endpoint = QString::fromStdString(fake.auth_endpoint()),
                              .token_endpoint = QString::fromStdString(fake.token_endpoint()),
                              .api_root = QString::fromStdString(fake.api_root()),
                              .upload_root = QString::fromStdString(fake.upload_root())};
    environment->secret_store = secret_store;
    environment->browser = browser;
    auto clock = clock_;
    // Hands over the clock's plain number of seconds, where Dropbox is given a converted time
    // point.
    environment->wall_clock = [clock] { return clock->load(); };
    environment->sleep = [clock](double seconds) { clock->store(clock->load() + seconds); };
    environment->jitter = [] { return 0.0; };
    environment->authorization_timeout = sign_in_timeout;
    // A short interval, so a sign-in that has been answered is noticed quickly.
    environment->authorization_poll_interval = std::chrono::milliseconds(5);
    return environment;
}

std::unique_ptr<google_drive::GoogleDriveClient> FakeGoogleAccount::client(bool write_access) const {
    return std::make_unique<google_drive::GoogleDriveClient>(google_drive::GoogleDriveClientOptions{
        .write_access = write_access,
        .request_budget_config = storage::VendorRequestBudgetConfig{
            .provider_key = QStringLiteral("google_drive"), .max_concurrent_requests = 4, .max_requests_per_second = 0},
        .environment = environment()});
}

std::shared_ptr<const storage::ProviderAdapter> FakeGoogleAccount::adapter() const {
    return std::make_shared<google_drive::GoogleDriveSyncAdapter>(environment());
}

std::vector<std::string> FakeGoogleAccount::secrets() const {
    std::vector<std::string> all = fake.issued_access_tokens();
    all.insert(all.end(), refresh_tokens_.begin(), refresh_tokens_.end());
    // Added because the Google client file holds this secret as well; the Dropbox list has no
    // counterpart.
    all.emplace_back(FakeGoogle::CLIENT_SECRET);
    return all;
}

} // namespace quillmere::testing
