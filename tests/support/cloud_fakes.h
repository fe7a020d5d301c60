#pragma once

// A fake Dropbox and a fake Google Drive as a signed-in user has them: the client files, a stored sign-in
// in an in-memory secret store, time that moves only when a client waits, and a browser that either plays a
// person who approves or never comes back. For tests above the providers: workers, pickers, windows.

#include "storage/dropbox/client.h"
#include "storage/dropbox/settings.h"
#include "storage/google_drive/client.h"
#include "storage/google_drive/settings.h"
#include "storage/net/browser_opener.h"
#include "storage/net/secret_store.h"
#include "storage/provider_registry.h"
#include "support/fake_dropbox.h"
#include "support/fake_google.h"
#include "support/temp_env.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillmere::testing {

// A browser that follows the sign-in page's redirect to the loopback callback, or does not come back until
// the test says so.
class SignInBrowser final : public storage::net::BrowserOpener {
public:
    explicit SignInBrowser(std::filesystem::path ca_bundle) : ca_bundle_(std::move(ca_bundle)) {}
    bool open_url(const QString& url) override;
    // Follows the page opened last, as a person who comes back to it would.
    void come_back();

    std::atomic<bool> follow{true};
    int opened() const { return opened_.load(); }

private:
    void follow_page(const QString& url) const;

    std::filesystem::path ca_bundle_;
    std::atomic<int> opened_{0};
    std::mutex mutex_;
    QString last_url_;
};

// The in-memory store, counting the calls made on the application's main thread (the GUI thread in the
// pickers), where the platform's store may block on the user unlocking it.
class RecordingSecretStore final : public storage::net::SecretStore {
public:
    std::optional<QString> load(const QString& service, const QString& account) override;
    void save(const QString& service, const QString& account, const QString& secret) override;
    bool remove(const QString& service, const QString& account) override;

    int calls_on_main_thread() const { return main_thread_calls_.load(); }

private:
    void note_thread();
    storage::net::InMemorySecretStore inner_;
    std::atomic<int> main_thread_calls_{0};
};

// Holds Dropbox's one loopback port against the sign-in tests of other test processes, through a lock file.
class DropboxCallbackPortLock {
public:
    DropboxCallbackPortLock();
    ~DropboxCallbackPortLock();
    DropboxCallbackPortLock(const DropboxCallbackPortLock&) = delete;
    DropboxCallbackPortLock& operator=(const DropboxCallbackPortLock&) = delete;

private:
    int fd_ = -1;
};

class FakeDropboxAccount {
public:
    static constexpr const char* ACCOUNT_ID = "dbid:fake-account";
    static constexpr const char* EMAIL = "pat@example.com";
    static constexpr const char* DISPLAY_NAME = "Pat Example";

    FakeDropboxAccount();

    // A refresh token in the secret store, as after an earlier sign-in.
    void store_sign_in();
    bool has_stored_sign_in() const;
    storage::dropbox::DropboxSettings settings() const;
    std::unique_ptr<storage::dropbox::DropboxClient> client(bool write_access) const;
    std::shared_ptr<const storage::ProviderAdapter> adapter() const;
    // Every token the fake issued and the stored refresh token's text: none may leak into logs.
    std::vector<std::string> secrets() const;

    FakeDropbox fake;
    std::shared_ptr<RecordingSecretStore> secret_store = std::make_shared<RecordingSecretStore>();
    std::shared_ptr<SignInBrowser> browser;
    std::chrono::milliseconds sign_in_timeout{5000};

private:
    TempDir dir_;
    ScopedEnv env_;
    std::shared_ptr<std::atomic<double>> clock_ = std::make_shared<std::atomic<double>>(1'700'000'000.0);
    std::vector<std::string> refresh_tokens_;
};

class FakeGoogleAccount {
public:
    static constexpr const char* EMAIL = "person@example.com";
    static constexpr const char* DISPLAY_NAME = "Pat Example";

    FakeGoogleAccount();

    void store_sign_in();
    bool has_stored_sign_in() const;
    std::shared_ptr<const storage::google_drive::GoogleDriveEnvironment> environment() const;
    std::unique_ptr<storage::google_drive::GoogleDriveClient> client(bool write_access) const;
    std::shared_ptr<const storage::ProviderAdapter> adapter() const;
    std::vector<std::string> secrets() const;

    FakeGoogle fake;
    std::shared_ptr<RecordingSecretStore> secret_store = std::make_shared<RecordingSecretStore>();
    std::shared_ptr<SignInBrowser> browser;
    std::chrono::milliseconds sign_in_timeout{5000};

private:
    TempDir dir_;
    ScopedEnv env_;
    std::shared_ptr<std::atomic<double>> clock_ = std::make_shared<std::atomic<double>>(1'700'000'000.0);
    std::vector<std::string> refresh_tokens_;
};

} // namespace quillmere::testing
