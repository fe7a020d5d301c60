/*
 * Checks how the Dropbox client gets, reuses and renews access tokens, and how it reports a token
 * request that fails. A test builds a client from the shared environment, triggers token work by
 * listing the root folder, and then counts the token requests the fake received. Two parameterized
 * suites run a table of token replies through one test body each: one for accepted lifetimes, one
 * for failures. Expiry is reached by advancing the test clock, so no test waits for a token to
 * age.
 */
#include "fixture.h"

#include "storage/dropbox/client_config.h"
#include "storage/dropbox/errors.h"
#include "storage/dropbox/keychain.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>

namespace quillmere::storage::dropbox {
namespace {

using namespace testing;
using quillmere::testing::FakeHttpReply;

// These tests start from a stored refresh token, so no browser sign-in (and no callback port) is involved.
class DropboxTokenTest : public ::testing::Test {
protected:
    void SetUp() override { t.seed_refresh_token(); }
    // The listing itself does not matter here: it needs a bearer token, so it makes the client
    // request, reuse or renew one.
    void list_root(DropboxClient& client) { client.list_children(QStringLiteral("root")); }

    DropboxTestEnv t;
};

struct LifetimeCase {
    const char* name;
    // Raw JSON value for the token reply, so a case can send a number, a text or, with nullopt, no
    // field.
    std::optional<nlohmann::json> expires_in;
    // Seconds the client is expected to count with, which differ from expires_in when that value
    // is unusable.
    double lifetime;
};

// GoogleTest prints a failing parameter through this operator, so the case shows up by name.
std::ostream& operator<<(std::ostream& out, const LifetimeCase& c) { return out << c.name; }

class DropboxTokenLifetimeTest : public DropboxTokenTest, public ::testing::WithParamInterface<LifetimeCase> {};

TEST_P(DropboxTokenLifetimeTest, TokenIsReusedUntilSixtySecondsBeforeExpiry) {
    t.fake.set_expires_in(GetParam().expires_in);
    auto client = t.client();
    list_root(*client);
    list_root(*client);
    EXPECT_EQ(t.token_requests(), 1);

    // With a lifetime of 14400 the clock moves to 14339 here and to 14341 in the next step, one
    // second to either side of the renewal point at 14340.
    t.clock->advance(GetParam().lifetime - 61);  // 61 s left: still good
    list_root(*client);
    EXPECT_EQ(t.token_requests(), 1);

    t.clock->advance(2);  // 59 s left: renewed first
    list_root(*client);
    EXPECT_EQ(t.token_requests(), 2);
    // Four listings ran, so index 2 is the last one with the old token and index 3 the first with
    // the renewed one. The size check must be an ASSERT because the lines below index into the
    // list.
    const auto lists = t.fake.api().requests_to("POST", "/2/files/list_folder");
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_EQ(lists[3].header("Authorization"), "Bearer " + t.fake.access_tokens().back());
    EXPECT_NE(lists[2].header("Authorization"), lists[3].header("Authorization"));
}

// Zero, a missing field and an empty text fall back to 3600 seconds, while a number sent as text
// is still honored. The case names become part of the test names, so they may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(ExpiresIn, DropboxTokenLifetimeTest,
                         ::testing::Values(LifetimeCase{"given", nlohmann::json(14400), 14400},
                                           LifetimeCase{"zero", nlohmann::json(0), 3600},
                                           LifetimeCase{"absent", std::nullopt, 3600},
                                           LifetimeCase{"empty_text", nlohmann::json(""), 3600},
                                           LifetimeCase{"text", nlohmann::json("7200"), 7200}),
                         [](const auto& info) { return std::string(info.param.name); });

// The access token lives in the client object, so a second client makes its own token request,
// again without opening the browser.
TEST_F(DropboxTokenTest, EachClientStartsFromTheStoredToken) {
    auto first = t.client();
    list_root(*first);
    auto second = t.client();
    list_root(*second);
    EXPECT_EQ(t.token_requests(), 2);
    EXPECT_TRUE(t.browser->opened.empty());
}

struct TokenFailureCase {
    const char* name;
    FakeHttpReply reply;
    const char* code;
    QString message;
};

std::ostream& operator<<(std::ostream& out, const TokenFailureCase& c) { return out << c.name; }

class DropboxTokenFailureTest : public DropboxTokenTest, public ::testing::WithParamInterface<TokenFailureCase> {};

TEST_P(DropboxTokenFailureTest, RefreshFailsOnceAndKeepsTheStoredItem) {
    const auto& c = GetParam();
    // Snapshot of the keychain item, compared after the failure to show that a failed refresh
    // neither erases nor rewrites it.
    const auto before = t.stored_secret();
    t.fake.api().enqueue("POST", "/oauth2/token", c.reply);
    auto client = t.client();
    EXPECT_EQ(storage_error([&] { list_root(*client); }), std::make_pair(QString::fromLatin1(c.code), c.message));
    EXPECT_EQ(t.token_requests(), 1);  // never retried
    EXPECT_TRUE(t.sleeps().empty());
    EXPECT_EQ(t.stored_secret(), before);
    EXPECT_TRUE(t.browser->opened.empty());
    EXPECT_TRUE(t.fake.api().requests_to("POST", "/2/files/list_folder").empty());
}

const QString FAILED = QStringLiteral("Dropbox token request failed: ");

// The message takes error_description first, then error, then the HTTP status; a long description
// is cut, here from 320 to 300 characters. A 200 reply that is not JSON gets a fixed text that
// does not quote the body, since the body may hold a token. Valid JSON without a usable token has
// its own code, and a token of blanks counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Replies, DropboxTokenFailureTest,
    ::testing::Values(
        TokenFailureCase{"description", FakeHttpReply::json(400, R"({"error": "invalid_request", "error_description": "bad thing"})"),
                         "dropbox_auth_failed", FAILED + "bad thing"},
        TokenFailureCase{"error_only", FakeHttpReply::json(400, R"({"error": "temporarily_unavailable"})"),
                         "dropbox_auth_failed", FAILED + "temporarily_unavailable"},
        TokenFailureCase{"long_description",
                         FakeHttpReply::json(400, R"({"error": "x", "error_description": ")" + std::string(320, 'd') + R"("})"),
                         "dropbox_auth_failed", FAILED + QString(300, QLatin1Char('d'))},
        TokenFailureCase{"server_error_page", FakeHttpReply::text(503, "<html>busy</html>"), "dropbox_auth_failed",
                         FAILED + "HTTP 503"},
        TokenFailureCase{"not_json", FakeHttpReply::text(200, "access_token=sl.leaked&token_type=bearer"),
                         "dropbox_auth_failed", FAILED + "the reply is not valid JSON."},
        TokenFailureCase{"not_an_object", FakeHttpReply::json(200, R"(["sl.token"])"), "dropbox_missing_access_token",
                         QStringLiteral("Dropbox did not return an access token.")},
        TokenFailureCase{"blank_access_token", FakeHttpReply::json(200, R"({"access_token": "  "})"),
                         "dropbox_missing_access_token", QStringLiteral("Dropbox did not return an access token.")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DropboxTokenTest, NetworkFailureOfTheTokenRequestIsAnAuthFailure) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed sin_port lets the kernel choose a free port, which getsockname reads back before
    // the socket is closed.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);  // nothing listens there now

    // The token request goes to the API host, so pointing that host at the closed port makes the
    // refresh itself fail to connect.
    auto settings = t.settings();
    settings.hosts.api = QStringLiteral("https://127.0.0.1:%1").arg(ntohs(address.sin_port));
    DropboxClient client({.request_budget = t.budget}, settings);
    const auto [code, message] = storage_error([&] { list_root(client); });
    EXPECT_EQ(code, QStringLiteral("dropbox_auth_failed"));
    // Only the start is compared, because the port number changes from run to run.
    EXPECT_TRUE(message.startsWith(FAILED + QStringLiteral("Request to 127.0.0.1:"))) << message.toStdString();
}

TEST_F(DropboxTokenTest, RefusedKeychainWriteFailsTheOperationButKeepsTheTokensInMemory) {
    auto client = t.client();
    t.secret_store->set_fail_saves(true);
    EXPECT_EQ(storage_error([&] { list_root(*client); }),
              std::make_pair(QStringLiteral("dropbox_keychain_write_failed"),
                             QStringLiteral("Could not store Dropbox refresh token in Keychain.")));
    // Saves still fail at this point, yet the listing succeeds without another token request: the
    // token from the failed operation was kept and is used.
    list_root(*client);
    EXPECT_EQ(t.token_requests(), 1);
}

TEST_F(DropboxTokenTest, ClientFileIsReadAgainForEachClient) {
    EXPECT_EQ(t.client()->client_id(), QString::fromLatin1(FakeDropbox::CLIENT_ID));
    const auto other = t.dir.write("other.json", R"({"client_id": "other-app"})");
    // The variable changes between two clients of one environment, so the new id appears only if
    // the file is looked up again for the second client.
    t.env.set(CLIENT_JSON_ENV, other.string());
    EXPECT_EQ(t.client()->client_id(), QStringLiteral("other-app"));
}

} // namespace
} // namespace quillmere::storage::dropbox
