/*
 * Wires the fake Google hosts, the in-memory secret store, the test browser and the fake time into
 * one environment, and builds clients on top of it. The constructor fills that environment and
 * creates the request budget once; clients built later share both, so what one client does to them
 * is seen by the next. Sign-ins pass through the secret store as JSON text, and log lines gather
 * in one list that the secret checks read back.
 */
#include "fixture.h"

namespace quillmere::storage::google_drive {

DriveFixture::DriveFixture() {
    const auto client_file = temp_.write(
        "client.json", std::string(R"({"installed": {"client_id": ")") + testing::FakeGoogle::CLIENT_ID +
                           R"(", "client_secret": ")" + testing::FakeGoogle::CLIENT_SECRET + R"("}})");
    env_.set(CLIENT_JSON_ENV.data(), client_file.string());
    env_.set(CA_BUNDLE_ENV.data(), google_.ca_bundle().string());
    // A value left over from the machine running the tests must not take part in the choice of CA
    // bundle.
    env_.unset(SSL_CERT_FILE_ENV.data());

    budget_ = std::make_shared<VendorRequestBudget>(
        VendorRequestBudgetConfig{.provider_key = "google_drive", .max_concurrent_requests = 4,
                                  .max_requests_per_second = 0},
        time_.budget_timing());
    environment_->endpoints = GoogleDriveEndpoints{.auth_endpoint = QString::fromStdString(google_.auth_endpoint()),
                                                   .token_endpoint = QString::fromStdString(google_.token_endpoint()),
                                                   .api_root = QString::fromStdString(google_.api_root()),
                                                   .upload_root = QString::fromStdString(google_.upload_root())};
    environment_->secret_store = secrets_;
    environment_->browser = browser_;
    // These callbacks capture the fixture, so the environment must not be used after the fixture
    // is gone. With jitter fixed at zero, retry delays are exact numbers that a test can compare.
    environment_->wall_clock = [this] { return time_.now(); };
    environment_->sleep = [this](double seconds) { time_.sleep(seconds); };
    environment_->jitter = [] { return 0.0; };
    environment_->authorization_timeout = std::chrono::seconds(5);
    environment_->authorization_poll_interval = std::chrono::milliseconds(5);
}

GoogleDriveClientOptions DriveFixture::client_options(bool write_access) {
    return {.write_access = write_access,
            .diagnostic_logger =
                [this](const QString& line) {
                    // Threads that share a client may log at the same time.
                    std::lock_guard lock(log_mutex_);
                    log_.append(line);
                },
            .request_budget = budget_,
            .environment = environment_};
}

std::unique_ptr<GoogleDriveClient> DriveFixture::make_client(bool write_access) {
    return std::make_unique<GoogleDriveClient>(client_options(write_access));
}

std::unique_ptr<GoogleDriveClient> DriveFixture::signed_in_client(bool write_access) {
    store_sign_in(google_.issue_refresh_token());
    return make_client(write_access);
}

void DriveFixture::store_sign_in(const std::string& refresh_token, const QString& client_id, const QStringList& scopes) {
    nlohmann::json item{{"refresh_token", refresh_token},
                        {"client_id", client_id.toStdString()},
                        {"scopes", nlohmann::json::array()},
                        {"email", "person@example.com"},
                        {"display_name", "Pat Example"}};
    // The list starts as an explicit array, so an empty scope list is stored as [] and the key is
    // still there.
    for (const auto& scope : scopes) item["scopes"].push_back(scope.toStdString());
    secrets_->save(token_service(), QString(TOKEN_ACCOUNT), QString::fromStdString(item.dump()));
}

std::optional<nlohmann::json> DriveFixture::stored_sign_in() const {
    const auto secret = secrets_->load(token_service(), QString(TOKEN_ACCOUNT));
    // Nothing stored gives nullopt, while stored text that is not JSON throws a parse error.
    if (!secret) return std::nullopt;
    return nlohmann::json::parse(secret->toStdString());
}

QStringList DriveFixture::log_lines() const {
    std::lock_guard lock(log_mutex_);
    // The copy is made under the lock, so callers can walk it while other threads still log.
    return log_;
}

void DriveFixture::expect_no_secret_in(const QString& text) const {
    EXPECT_FALSE(text.contains(QLatin1String(testing::FakeGoogle::CLIENT_SECRET))) << text.toStdString();
    // A prefix is enough to find a token, whatever follows it.
    EXPECT_FALSE(text.contains(QLatin1String("ya29."))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("1//fake-refresh"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("4/fake-code"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("Bearer"))) << text.toStdString();
}

void DriveFixture::expect_logs_hold_no_secret() const {
    for (const auto& line : log_lines()) expect_no_secret_in(line);
}

} // namespace quillmere::storage::google_drive
