#pragma once

#include "storage/google_drive/client.h"
#include "storage/net/secret_store.h"
#include "support/error_capture.h"
#include "support/fake_google.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <source_location>
#include <string>
#include <vector>

namespace quillmere::storage::google_drive {

// Time that moves only when something waits: the wall clock, the retry sleeps and the budget's cooldowns.
class FakeTime {
public:
    double now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep(double seconds) {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(seconds);
        now_ += seconds;
    }
    void advance(double seconds) {
        std::lock_guard lock(mutex_);
        now_ += seconds;
    }
    std::vector<double> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    BudgetTiming budget_timing() {
        return {.now = [this] { return now(); },
                .wait = [this](std::unique_lock<std::mutex>& lock, std::condition_variable& wake, double seconds) {
                    advance(seconds);
                    wake.wait_for(lock, std::chrono::milliseconds(1));
                }};
    }

private:
    mutable std::mutex mutex_;
    double now_ = 1'700'000'000.0;
    std::vector<double> sleeps_;
};

// The fake Google hosts, a temporary data folder with the client file, an in-memory secret store, a test
// browser and fake time, wired into the clients it builds.
class DriveFixture : public ::testing::Test {
protected:
    DriveFixture();
    // Whatever a test did, no line it logged holds a token, a code, the client secret or a header.
    void TearDown() override { expect_logs_hold_no_secret(); }

    // The environment of every client built here; change members before building a client.
    std::shared_ptr<GoogleDriveEnvironment> environment() { return environment_; }

    GoogleDriveClientOptions client_options(bool write_access = false);
    std::unique_ptr<GoogleDriveClient> make_client(bool write_access = false);
    // A client that is already signed in (stored refresh token, refreshed on first use).
    std::unique_ptr<GoogleDriveClient> signed_in_client(bool write_access = true);
    void store_sign_in(const std::string& refresh_token, const QString& client_id = FakeGoogle_client_id(),
                       const QStringList& scopes = {QString(DRIVE_SCOPE)});
    std::optional<nlohmann::json> stored_sign_in() const;

    QStringList log_lines() const;
    // True when no log line, stored text or error text holds one of the fake's secrets.
    void expect_no_secret_in(const QString& text) const;
    void expect_logs_hold_no_secret() const;

    static QString FakeGoogle_client_id() { return QString::fromLatin1(testing::FakeGoogle::CLIENT_ID); }

    testing::TempDataHome data_home_;
    testing::TempDir temp_;
    testing::ScopedEnv env_;
    testing::FakeGoogle google_;
    std::shared_ptr<net::InMemorySecretStore> secrets_ = std::make_shared<net::InMemorySecretStore>();
    std::shared_ptr<testing::FakeGoogleBrowser> browser_ = std::make_shared<testing::FakeGoogleBrowser>(google_);
    FakeTime time_;
    std::shared_ptr<VendorRequestBudget> budget_;
    std::shared_ptr<GoogleDriveEnvironment> environment_ = std::make_shared<GoogleDriveEnvironment>();
    mutable std::mutex log_mutex_;
    QStringList log_;
};

// Runs the expression and returns the StorageError it throws (the test ends when it throws none).
template <typename Fn>
StorageError storage_error_of(Fn&& fn, std::source_location where = std::source_location::current()) {
    return quillmere::testing::expect_error<StorageError>(std::forward<Fn>(fn), where);
}

} // namespace quillmere::storage::google_drive
