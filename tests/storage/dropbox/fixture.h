#pragma once

#include "support/error_capture.h"
#include "support/fake_dropbox.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include "storage/dropbox/client.h"
#include "storage/dropbox/settings.h"
#include "storage/net/browser_opener.h"
#include "storage/net/http_transport.h"
#include "storage/net/secret_store.h"
#include "storage/request_budget.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::storage::dropbox::testing {

using quillmere::testing::FakeDropbox;

// A browser that goes to the sign-in page and follows its redirect to the loopback callback, like a user
// who approves at once. It can send an unrelated request to the callback port first, or do nothing.
class FollowingBrowser final : public net::BrowserOpener {
public:
    explicit FollowingBrowser(std::filesystem::path ca_bundle) : ca_bundle_(std::move(ca_bundle)) {}
    bool open_url(const QString& url) override;

    bool follow = true;
    std::optional<std::string> first_callback_path;  // e.g. "/favicon.ico", requested before the redirect
    std::optional<int> first_callback_status;         // what the callback server answered it
    std::vector<QString> opened;
    std::optional<net::HttpResponse> callback_reply;  // what the callback server answered the redirect

private:
    std::filesystem::path ca_bundle_;
};

// Holds port 53682 for the sign-in tests of this process against those of other test processes that run
// at the same time (ctest -j), through a lock file.
class CallbackPortLock {
public:
    CallbackPortLock();
    ~CallbackPortLock();
    CallbackPortLock(const CallbackPortLock&) = delete;
    CallbackPortLock& operator=(const CallbackPortLock&) = delete;

private:
    int fd_ = -1;
};

// A wall clock the test moves by hand.
class ManualClock {
public:
    base::UtcTime now() const { return base::UtcTime(std::chrono::microseconds(micros_.load())); }
    void advance(double seconds) { micros_ += static_cast<std::int64_t>(seconds * 1e6); }
    double seconds() const { return static_cast<double>(micros_.load()) / 1e6; }

private:
    std::atomic<std::int64_t> micros_{std::int64_t(1'700'000'000) * 1'000'000};
};

// A transport that passes everything to libcurl and lets a test act after each request.
class ObservingTransport final : public net::HttpTransport {
public:
    ObservingTransport();
    net::HttpResponse send(const net::HttpRequest& request, net::HttpResponseSink* sink = nullptr) override;

    std::function<void(const net::HttpRequest&)> after;

private:
    std::shared_ptr<net::HttpTransport> inner_;
};

// A fake Dropbox with a client file naming its app, an in-memory secret store, a clock, a sleeper and a
// private request budget on a fake monotonic clock, so that no test waits for real.
class DropboxTestEnv {
public:
    DropboxTestEnv();

    DropboxSettings settings();
    // A stored refresh token the fake accepts, as after an earlier sign-in.
    void seed_refresh_token();
    // The secret the store holds for the Dropbox item, if any.
    std::optional<QString> stored_secret() const;
    std::unique_ptr<DropboxClient> client(bool write_access = false);

    std::vector<double> sleeps() const;
    double budget_waited() const;  // seconds the budget held requests back
    int token_requests();

    FakeDropbox fake;
    quillmere::testing::TempDir dir;
    quillmere::testing::ScopedEnv env;
    std::shared_ptr<net::InMemorySecretStore> secret_store = std::make_shared<net::InMemorySecretStore>();
    std::shared_ptr<FollowingBrowser> browser;
    std::shared_ptr<ObservingTransport> transport = std::make_shared<ObservingTransport>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<VendorRequestBudget> budget;
    double random_fraction = 0.0;
    // Small chunks, so that chunked uploads move kilobytes.
    std::int64_t upload_chunk_bytes = 8 * 1024;

private:
    struct Shared {
        std::mutex mutex;
        std::vector<double> sleeps;
        double monotonic = 0;
        double waited = 0;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Code and message of the StorageError a call throws; empty when it throws none.
template <typename F>
std::pair<QString, QString> storage_error(F&& call) {
    return quillmere::testing::error_code_and_message<StorageError>(std::forward<F>(call));
}

// The code alone.
template <typename F>
QString error_code(F&& call) {
    return storage_error(std::forward<F>(call)).first;
}

// A file of `size` bytes with a pattern that shows misplaced chunks.
std::string patterned_bytes(std::size_t size);

} // namespace quillmere::storage::dropbox::testing
