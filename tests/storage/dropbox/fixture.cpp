#include "fixture.h"

#include "storage/dropbox/client_config.h"
#include "storage/dropbox/keychain.h"
#include "storage/net/curl_http_transport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdexcept>

namespace quillmere::storage::dropbox::testing {

// The URL is recorded even when the browser does not follow it, so tests can tell that it was
// opened. Otherwise the whole visit happens before this returns, which means the callback listener
// must already be answering by then.
bool FollowingBrowser::open_url(const QString& url) {
    opened.push_back(url);
    if (!follow) return true;
    net::CurlHttpTransport http;
    const auto get = [](std::string target, std::filesystem::path ca) {
        return net::HttpRequest{.method = "GET", .url = std::move(target), .ca_bundle = std::move(ca),
                                .connect_timeout = std::chrono::seconds(5),
                                .inactivity_timeout = std::chrono::seconds(5)};
    };
    // Sent before the sign-in page is fetched, so the listener meets this request ahead of the
    // real redirect. Loopback is plain HTTP and needs no CA bundle.
    if (first_callback_path) first_callback_status = http.send(get("http://127.0.0.1:53682" + *first_callback_path, {})).status;
    const auto page = http.send(get(url.toStdString(), ca_bundle_));
    const auto location = page.headers.get("Location");
    // The redirect is followed by hand, so the transport has to hand back the 302 itself. Any
    // other answer ends the visit, yet the browser still counts as opened.
    if (page.status != 302 || !location) return true;
    callback_reply = http.send(get(*location, {}));
    return true;
}

CallbackPortLock::CallbackPortLock() {
    const auto path = std::filesystem::temp_directory_path() / "quillmere-dropbox-callback-port.lock";
    // The lock belongs to this open file, so flock blocks until another holder closes its own,
    // even one in the same process: two of these in one thread would wait forever. O_CLOEXEC keeps
    // a started program from inheriting the lock.
    fd_ = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path.string());
}

CallbackPortLock::~CallbackPortLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

ObservingTransport::ObservingTransport() : inner_(std::make_shared<net::CurlHttpTransport>()) {}

net::HttpResponse ObservingTransport::send(const net::HttpRequest& request, net::HttpResponseSink* sink) {
    auto reply = inner_->send(request, sink);
    // Runs once the reply is in; if the inner send throws, it is not called.
    if (after) after(request);
    return reply;
}

DropboxTestEnv::DropboxTestEnv() : browser(std::make_shared<FollowingBrowser>(fake.ca_bundle())) {
    const auto client_file = dir.write("dropbox-client.json", std::string(R"({"client_id": ")") + FakeDropbox::CLIENT_ID + "\"}");
    env.set(CLIENT_JSON_ENV, client_file.string());
    // The lambdas hold the shared state itself, not this object, so a budget that outlives the
    // environment still has its clock.
    auto shared = shared_;
    budget = std::make_shared<VendorRequestBudget>(
        VendorRequestBudgetConfig{.provider_key = "dropbox", .max_concurrent_requests = 2, .max_requests_per_second = 0.0},
        BudgetTiming{.now = [shared] { return shared->monotonic; },
                     .wait = [shared](std::unique_lock<std::mutex>&, std::condition_variable&, double seconds) {
                         // Called with the budget's lock held: the fake time moves on at once.
                         shared->monotonic += seconds;
                         shared->waited += seconds;
                     }});
}

// Most values are copied now, so a changed upload_chunk_bytes reaches later settings only. The
// random fraction is read through this at call time: it can change under a live client, and the
// environment must outlive that client.
DropboxSettings DropboxTestEnv::settings() {
    auto shared = shared_;
    auto clock_ref = clock;
    return {.hosts = {.api = QString::fromStdString(fake.api_base()),
                      .content = QString::fromStdString(fake.content_base()),
                      .web = QString::fromStdString(fake.web_base())},
            .ca_bundle = fake.ca_bundle(),
            .transport = transport,
            .secret_store = secret_store,
            .browser = browser,
            .clock = [clock_ref] { return clock_ref->now(); },
            .sleep = [shared, clock_ref](double seconds) {
                std::lock_guard lock(shared->mutex);
                shared->sleeps.push_back(seconds);
                clock_ref->advance(seconds);
            },
            .random_fraction = [this] { return random_fraction; },
            .sign_in_timeout = std::chrono::seconds(10),
            .upload_chunk_bytes = upload_chunk_bytes};
}

void DropboxTestEnv::seed_refresh_token() {
    // The item has to carry the client id from the client file, because an item of another id is
    // ignored.
    secret_store->save(keychain_service(), QString::fromLatin1(KEYCHAIN_ACCOUNT),
                       QString::fromStdString(encode_keychain_payload(
                           {.client_id = QString::fromLatin1(FakeDropbox::CLIENT_ID),
                            .refresh_token = QString::fromStdString(fake.issue_refresh_token())})));
}

std::optional<QString> DropboxTestEnv::stored_secret() const {
    return secret_store->load(keychain_service(), QString::fromLatin1(KEYCHAIN_ACCOUNT));
}

// Clients of one environment share its budget, but each gets fresh settings.
std::unique_ptr<DropboxClient> DropboxTestEnv::client(bool write_access) {
    return std::make_unique<DropboxClient>(DropboxClientOptions{.write_access = write_access, .request_budget = budget},
                                           settings());
}

std::vector<double> DropboxTestEnv::sleeps() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->sleeps;
}

double DropboxTestEnv::budget_waited() const { return shared_->waited; }

int DropboxTestEnv::token_requests() {
    return static_cast<int>(fake.api().requests_to("POST", "/oauth2/token").size());
}

std::string patterned_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    // The step of 31 repeats every 256 bytes, so i / 4096 shifts each 4 KiB block by one: byte 0
    // is 0, byte 1 is 31, byte 4096 is 1 and byte 8192 is 2. Swapped chunks therefore differ, up
    // to 1 MiB, where the pattern starts over.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 4096) & 0xFF);
    return bytes;
}

} // namespace quillmere::storage::dropbox::testing
