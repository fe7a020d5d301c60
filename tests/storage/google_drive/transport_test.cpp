/*
 * Exercises how the Drive client treats failed requests: which replies it tries again, how long it
 * waits in between and which error finally reaches the caller. The tests queue failing replies on
 * a fake Google server, call the client, then compare the recorded requests, sleeps and log lines.
 * A queued reply is used up by one request, after which the fake answers from its own stored
 * files. Replies must therefore be queued before the call that should meet them, and counts start
 * from the log that SetUp cleared.
 */
#include "storage/google_drive/client.h"

#include "fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace quillmere::storage::google_drive {
namespace {

using ::testing::Contains;
using testing::FakeHttpReply;

// The error object stays open until the closing "}}" is added, so an optional status text lands
// inside "error" and not beside it. The number goes both into the body and into the HTTP status.
FakeHttpReply api_failure(int status, const std::string& reason, const std::string& status_text = "") {
    std::string error = R"({"error": {"code": )" + std::to_string(status) +
                        R"(, "message": "Stop here.", "errors": [{"reason": ")" + reason + R"(", "message": "Stop here."}])";
    if (!status_text.empty()) error += R"(, "status": ")" + status_text + "\"";
    return FakeHttpReply::json(status, error + "}}");
}

class TransportTest : public DriveFixture {
protected:
    void SetUp() override {
        client_ = signed_in_client();
        file_id_ = google_.add_file("root", "a.txt", "hello");
        // Signing in and fetching the token come first and the log is cleared last, so the request
        // counts in the tests start from zero.
        client_->ensure_access_token();
        google_.api().clear_requests();
    }
    std::size_t entry_requests() const { return google_.api().requests_to("GET", "/drive/v3/files/" + file_id_).size(); }
    void fail_next(int count, const FakeHttpReply& reply) {
        for (int i = 0; i < count; ++i) google_.api().enqueue("GET", "/drive/v3/files/*", reply);
    }

    std::unique_ptr<GoogleDriveClient> client_;
    std::string file_id_;
};

TEST_F(TransportTest, ServerErrorsAreRetriedAfterGrowingWaits) {
    fail_next(2, FakeHttpReply::text(503, "busy"));
    EXPECT_EQ(client_->get_entry(QString::fromStdString(file_id_)).name, QStringLiteral("a.txt"));
    EXPECT_EQ(entry_requests(), 3u);
    // Two failures and a success make three requests with two waits between them. The exact values
    // 1 and 2 hold because no jitter is added here.
    EXPECT_EQ(time_.sleeps(), (std::vector<double>{1, 2}));
    // The body "busy" is not JSON and names no reason, hence reason=unknown. The attempt number
    // counts retries, so the first failure logs 1/5.
    EXPECT_THAT(log_lines(), Contains(QStringLiteral(
                                 "request retrying after http failure status=503 reason=unknown attempt=1/5 "
                                 "delay_seconds=1.00")));
}

TEST_F(TransportTest, SixServerErrorsFailRetryableAfterWaitsOfOneToSixteenSeconds) {
    // Six is one first try plus five retries. With a sixth failure queued, the last retry fails as
    // well; with five it would succeed.
    fail_next(6, api_failure(503, "backendError"));
    const auto error = storage_error_of([&] { client_->get_entry(QString::fromStdString(file_id_)); });
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_http_error"));
    EXPECT_EQ(error.message(), QStringLiteral("Google Drive request failed: Stop here."));
    EXPECT_TRUE(error.retryable());
    EXPECT_EQ(entry_requests(), 6u);
    EXPECT_EQ(time_.sleeps(), (std::vector<double>{1, 2, 4, 8, 16}));
}

TEST_F(TransportTest, RateLimitForbiddensAreRetriedOtherForbiddensAreNot) {
    // A 403 is normally final, but these three reasons mean "too fast". Every pass costs one
    // refused and one successful request, which gives the 6 counted below.
    for (const char* reason : {"rateLimitExceeded", "userRateLimitExceeded", "sharingRateLimitExceeded"}) {
        fail_next(1, api_failure(403, reason));
        EXPECT_NO_THROW(client_->get_entry(QString::fromStdString(file_id_))) << reason;
    }
    EXPECT_EQ(entry_requests(), 6u);

    // This clears the requests but not the recorded sleeps. The three sleeps from the loop above
    // are still there, so a final count of 3 shows that the two refusals below caused no wait.
    google_.api().clear_requests();
    fail_next(1, api_failure(403, "insufficientFilePermissions", "PERMISSION_DENIED"));
    EXPECT_EQ(storage_error_of([&] { client_->get_entry(QString::fromStdString(file_id_)); }).code(),
              QStringLiteral("google_drive_permission_denied"));
    fail_next(1, api_failure(403, "somethingNew"));
    const auto unknown = storage_error_of([&] { client_->get_entry(QString::fromStdString(file_id_)); });
    EXPECT_EQ(unknown.code(), QStringLiteral("google_drive_http_error"));
    EXPECT_EQ(unknown.message(), QStringLiteral("Google Drive request failed: Stop here."));
    EXPECT_EQ(entry_requests(), 2u);
    EXPECT_EQ(time_.sleeps().size(), 3u);
}

TEST_F(TransportTest, AMissingItemIsReportedAsSuch) {
    const auto error = storage_error_of([&] { client_->get_entry(QStringLiteral("nope")); });
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_item_missing"));
    EXPECT_TRUE(error.is_item_missing());
}

TEST_F(TransportTest, ARefusedConnectionIsRetriedFiveTimesThenReportedAsANetworkFailure) {
    {
        // The server lives only inside this block. Its address stays in the endpoint setting after
        // it is gone, so connections to it are refused. The client already exists at this point,
        // so the test also relies on it reading the endpoint when it sends.
        testing::FakeHttpsServer gone;
        environment()->endpoints.api_root = QString::fromStdString(gone.url("/drive/v3"));
    }
    const auto error = storage_error_of([&] { client_->get_entry(QString::fromStdString(file_id_)); });
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_network_error"));
    EXPECT_TRUE(error.retryable());
    EXPECT_EQ(time_.sleeps(), (std::vector<double>{1, 2, 4, 8, 16}));
    const auto lines = log_lines();
    // The error text comes from the network library and can vary, so only the fixed start of the
    // line and the host are compared.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QLatin1String("request retrying after network failure attempt=5/5 delay_seconds=16.00 "
                                             "error=")) &&
               line.contains(QLatin1String("127.0.0.1"));
    })) << lines.join('\n').toStdString();
}

TEST_F(TransportTest, RetryDelaysAddTheJitterAndStopAt32Seconds) {
    environment()->jitter = [] { return 0.75; };
    // The delay is 2^attempt plus the jitter, capped at 32 after the sum: attempt 4 gives 16 +
    // 0.75 = 16.75, while attempt 5 would give 32.75 and is cut to 32.
    const double expected[] = {1.75, 2.75, 4.75, 8.75, 16.75, 32, 32};
    for (int attempt = 0; attempt < 7; ++attempt) EXPECT_DOUBLE_EQ(client_->retry_delay(attempt), expected[attempt]);
}

TEST_F(TransportTest, ACancelBeforeATrySendsNothingAndACancelDuringAWaitEndsItWithinASlice) {
    const auto before = storage_error_of(
        [&] { client_->request_json("GET", "/about", {{"fields", "user"}}, std::nullopt, [] { return true; }); });
    EXPECT_EQ(before.code(), QStringLiteral("storage_operation_canceled"));
    EXPECT_EQ(before.message(), QStringLiteral("Google Drive operation canceled by user."));
    EXPECT_TRUE(google_.api().requests().empty());

    fail_next(5, FakeHttpReply::text(503, "busy"));
    const double start = time_.now();
    // Cancelled half a second into the 16 s wait after the fifth try.
    auto cancel = [&] { return time_.now() >= start + 1 + 2 + 4 + 8 + 0.5; };
    const auto during = storage_error_of([&] {
        client_->download_file(QString::fromStdString(file_id_), temp_.path() / "out.bin", cancel);
    });
    EXPECT_EQ(during.code(), QStringLiteral("storage_operation_canceled"));
    EXPECT_EQ(entry_requests(), 5u);
    // The cancel becomes true 15.5 s after the start. It is noticed at the end of the current
    // slice at the latest, hence a tolerance of one 0.1 s slice and a little for rounding.
    EXPECT_NEAR(time_.now() - start, 15.5, 0.11);
    // With a cancel callback the long waits are split into slices so it can be asked in between.
    // Without one, as in the tests above, a wait is recorded as a single sleep.
    for (const double slice : time_.sleeps()) EXPECT_LE(slice, 0.1 + 1e-9);
}

TEST_F(TransportTest, AJsonRequestKeepsItsTokenAcrossRetriesWhileADownloadTakesAFreshOne) {
    // Tokens that are due for renewal one second after they were issued.
    google_.set_token_lifetime(61);
    // The client from SetUp got its token before the lifetime was shortened, so this test needs
    // one that signs in afterwards.
    auto client = signed_in_client();
    const QString id = QString::fromStdString(file_id_);
    auto bearers = [&] {
        std::vector<std::string> seen;
        for (const auto& request : google_.api().requests_to("GET", "/drive/v3/files/" + file_id_))
            seen.push_back(request.header("Authorization").value_or(""));
        return seen;
    };

    // The wait after the 503 lasts 1 s, just long enough for the token to come due. A JSON request
    // still repeats the same bearer, while the download below has to show a different one on its
    // second try.
    fail_next(1, FakeHttpReply::text(503, "busy"));
    client->get_entry(id);
    auto json_bearers = bearers();
    ASSERT_EQ(json_bearers.size(), 2u);
    EXPECT_EQ(json_bearers[0], json_bearers[1]);

    google_.api().clear_requests();
    fail_next(1, FakeHttpReply::text(503, "busy"));
    client->download_file(id, temp_.path() / "a.txt");
    auto download_bearers = bearers();
    ASSERT_EQ(download_bearers.size(), 2u);
    EXPECT_NE(download_bearers[0], download_bearers[1]);
    EXPECT_EQ(testing::read_file(temp_.path() / "a.txt"), "hello");
}

TEST_F(TransportTest, ABodyThatBreaksOffIsNotRetried) {
    // The reply starts as a good 200 and the connection closes after 200000 of 300000 bytes. Once
    // a body has begun, the failure goes straight to the caller: one request and no sleep.
    FakeHttpReply broken{.status = 200, .body = std::string(300000, 'x'), .close_after_bytes = 200000};
    fail_next(1, broken);
    const auto destination = temp_.path() / "part.bin";
    const auto error = storage_error_of([&] { client_->download_file(QString::fromStdString(file_id_), destination); });
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_network_error"));
    EXPECT_EQ(entry_requests(), 1u);
    EXPECT_TRUE(time_.sleeps().empty());
}

} // namespace
} // namespace quillmere::storage::google_drive
