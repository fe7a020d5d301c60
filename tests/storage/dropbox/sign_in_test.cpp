/*
 * Plays the browser sign-in through from the first client call to the stored refresh token, and
 * the ways it can fail. A call that needs a token listens on the loopback port, opens the browser,
 * takes the code from the redirect, exchanges it and saves the result; a later client refreshes
 * from the store instead. The tests watch this from outside, through the browser's record, the
 * requests the fake received and the stored secret. What the sign-in leaves behind matters as much
 * as its result: after a failure no secret may remain and the port must be free.
 */
#include "fixture.h"

#include "storage/dropbox/client_config.h"
#include "storage/dropbox/errors.h"
#include "storage/dropbox/keychain.h"
#include "storage/dropbox/oauth.h"

#include <QUrl>
#include <QUrlQuery>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmere::storage::dropbox {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::Pair;

const char* const PAGE = "<html><body><h1>Quillmere</h1><p>You can return to the app now.</p></body></html>";

// Every test here listens on the fixed callback port 53682.
class DropboxSignInTest : public ::testing::Test {
protected:
    // Empty when the store holds no item. Text that is not JSON makes the parse throw, which fails
    // the test.
    std::optional<nlohmann::json> stored() const {
        const auto secret = t.stored_secret();
        if (!secret) return std::nullopt;
        return nlohmann::json::parse(secret->toStdString());
    }

    // Declared before the environment, so the lock is taken first and released last, after
    // everything in t is gone.
    CallbackPortLock port_lock;
    DropboxTestEnv t;
};

struct ScopeCase {
    bool write_access;
    const char* scope;
};

class DropboxSignInScopeTest : public DropboxSignInTest, public ::testing::WithParamInterface<ScopeCase> {};

TEST_P(DropboxSignInScopeTest, BrowserSignInExchangesTheCodeAndStoresTheRefreshToken) {
    auto client = t.client(GetParam().write_access);
    // Creating the client opens no browser; this first call, which needs an access token, does.
    EXPECT_EQ(client->account().account_id, QStringLiteral("dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc"));

    // The sign-in page, with its parameters in order.
    ASSERT_EQ(t.browser->opened.size(), 1u);
    const QString opened = t.browser->opened.front();
    const QString endpoint = QString::fromStdString(t.fake.web_base()) + QStringLiteral("/oauth2/authorize?");
    ASSERT_TRUE(opened.startsWith(endpoint)) << opened.toStdString();
    const auto fields = FakeDropbox::parse_form(opened.mid(endpoint.size()).toStdString());
    ASSERT_EQ(fields.size(), 8u);
    // The order of the fields is checked as well as their values. Reading the first five by
    // position relies on the ASSERT on the size above.
    EXPECT_THAT(std::vector(fields.begin(), fields.begin() + 5),
                ElementsAre(Pair("client_id", FakeDropbox::CLIENT_ID), Pair("response_type", "code"),
                            Pair("redirect_uri", "http://127.0.0.1:53682/oauth2/callback"),
                            Pair("scope", GetParam().scope), Pair("token_access_type", "offline")));
    EXPECT_EQ(fields[5].first, "code_challenge");
    // An S256 challenge is a SHA-256 hash in unpadded base64url: 32 bytes are 256 bits, which at 6
    // bits a character take 43.
    EXPECT_EQ(fields[5].second.size(), 43u);
    EXPECT_EQ(fields[6], std::make_pair(std::string("code_challenge_method"), std::string("S256")));
    EXPECT_EQ(fields[7].first, "state");
    EXPECT_EQ(fields[7].second.size(), 32u);
    // Parsing has undone the encoding, so the raw URL is checked too: the redirect address is
    // fully percent-encoded and the spaces between scopes become plus signs.
    EXPECT_TRUE(opened.contains(QStringLiteral("redirect_uri=http%3A%2F%2F127.0.0.1%3A53682%2Foauth2%2Fcallback")));
    EXPECT_TRUE(opened.contains(QStringLiteral("&scope=account_info.read+files.metadata.read+files.content.read")));
    EXPECT_FALSE(opened.contains(QLatin1Char(' ')));

    // What the browser showed after the redirect.
    ASSERT_TRUE(t.browser->callback_reply);
    EXPECT_EQ(t.browser->callback_reply->status, 200);
    EXPECT_EQ(t.browser->callback_reply->headers.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(t.browser->callback_reply->body, PAGE);

    // The code exchange (the fake checks the verifier against the challenge).
    const auto exchanges = t.fake.api().requests_to("POST", "/oauth2/token");
    // One exchange for one sign-in; the index below depends on it.
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].header("Content-Type"), "application/x-www-form-urlencoded");
    const auto form = FakeDropbox::parse_form(exchanges[0].body);
    ASSERT_EQ(form.size(), 5u);
    EXPECT_EQ(form[0].first, "code");
    EXPECT_EQ(form[1], std::make_pair(std::string("client_id"), std::string(FakeDropbox::CLIENT_ID)));
    EXPECT_EQ(form[2], std::make_pair(std::string("grant_type"), std::string("authorization_code")));
    EXPECT_EQ(form[3].first, "code_verifier");
    // PKCE allows 43 to 128 characters; 86 is what 64 bytes take in unpadded base64url.
    EXPECT_EQ(form[3].second.size(), 86u);
    EXPECT_EQ(form[4], std::make_pair(std::string("redirect_uri"), std::string(LOOPBACK_REDIRECT_URI)));

    const auto item = stored();
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)["client_id"], FakeDropbox::CLIENT_ID);
    const std::string refresh_token = (*item)["refresh_token"];
    EXPECT_FALSE(refresh_token.empty());

    // A later client, of either access, refreshes with the stored token instead of signing in again.
    auto later = t.client(!GetParam().write_access);
    // The stored item holds a refresh token but no access token, so a new client has to ask for
    // one before it can list.
    later->list_children(QStringLiteral("root"));
    EXPECT_EQ(t.browser->opened.size(), 1u);
    const auto refreshes = t.fake.api().requests_to("POST", "/oauth2/token");
    // The exchange from the sign-in and now one refresh.
    ASSERT_EQ(refreshes.size(), 2u);
    EXPECT_THAT(FakeDropbox::parse_form(refreshes[1].body),
                ElementsAre(Pair("client_id", FakeDropbox::CLIENT_ID), Pair("refresh_token", refresh_token),
                            Pair("grant_type", "refresh_token")));
}

INSTANTIATE_TEST_SUITE_P(Access, DropboxSignInScopeTest,
                         ::testing::Values(ScopeCase{false, "account_info.read files.metadata.read files.content.read"},
                                           ScopeCase{true, "account_info.read files.metadata.read files.content.read "
                                                           "files.content.write"}));

struct FailedSignInCase {
    const char* name;
    quillmere::testing::FakeDropboxConsent consent;
    std::optional<std::string> first_request;
    // False leaves the redirect out, so the sign-in runs into its time limit.
    bool browser_follows;
    const char* code;
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const FailedSignInCase& c) { return out << c.name; }

class DropboxFailedSignInTest : public DropboxSignInTest, public ::testing::WithParamInterface<FailedSignInCase> {};

// Each case must stop before the code exchange: no token request, no listing and no stored item,
// besides the expected code and message.
TEST_P(DropboxFailedSignInTest, FailsWithoutStoringAnything) {
    const auto& c = GetParam();
    t.fake.set_consent(c.consent);
    t.browser->first_callback_path = c.first_request;
    t.browser->follow = c.browser_follows;
    auto settings = t.settings();
    // settings() allows 10 seconds, which the timed_out case would have to sit through. A redirect
    // with a wrong state is turned away like a stray request, so that case waits for the limit as
    // well. The change touches this copy alone, which is why the client is built here and not by
    // t.client().
    settings.sign_in_timeout = std::chrono::milliseconds(50);
    DropboxClient client({.request_budget = t.budget}, settings);

    EXPECT_EQ(storage_error([&] { client.list_children(QStringLiteral("root")); }),
              std::make_pair(QString::fromLatin1(c.code), QString::fromLatin1(c.message)));
    EXPECT_EQ(t.stored_secret(), std::nullopt);
    EXPECT_TRUE(t.fake.api().requests_to("POST", "/oauth2/token").empty());
    EXPECT_TRUE(t.fake.api().requests_to("POST", "/2/files/list_folder").empty());
}

using Consent = quillmere::testing::FakeDropboxConsent;

// Only a refusal passes on the reason given by the server; the other three share one code and
// message, so the caller cannot tell a timeout from a redirect that did not fit.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, DropboxFailedSignInTest,
    ::testing::Values(
        FailedSignInCase{"refused", Consent::Deny, std::nullopt, true, "dropbox_auth_failed",
                         "Dropbox authorization failed: access_denied"},
        FailedSignInCase{"wrong_state", Consent::WrongState, std::nullopt, true, "dropbox_auth_incomplete",
                         "Dropbox authorization did not complete."},
        FailedSignInCase{"no_code", Consent::NoCode, std::nullopt, true, "dropbox_auth_incomplete",
                         "Dropbox authorization did not complete."},
        FailedSignInCase{"timed_out", Consent::Approve, std::nullopt, false, "dropbox_auth_incomplete",
                         "Dropbox authorization did not complete."}),
    [](const auto& info) { return std::string(info.param.name); });

class DropboxStrayCallbackTest : public DropboxSignInTest, public ::testing::WithParamInterface<const char*> {};

// The browser sends the stray request first and the real redirect after it. The stray one must get
// a 404 without ending the wait, or the redirect would find no listener and the sign-in would
// fail.
TEST_P(DropboxStrayCallbackTest, IsTurnedAwayAndTheRealRedirectStillSignsIn) {
    t.browser->first_callback_path = GetParam();
    auto client = t.client();
    EXPECT_EQ(client->account().email, QStringLiteral("franz@example.test"));
    EXPECT_EQ(t.browser->first_callback_status, 404);
    ASSERT_TRUE(t.browser->callback_reply);
    EXPECT_EQ(t.browser->callback_reply->status, 200);
    EXPECT_TRUE(t.stored_secret());
}

// The right path is not enough, nor is a code with a guessed state. An error without a state is
// turned away too, so a stray request cannot cancel a sign-in in progress.
INSTANTIATE_TEST_SUITE_P(Requests, DropboxStrayCallbackTest,
                         ::testing::Values("/favicon.ico", "/oauth2/callback", "/oauth2/callback?code=forged",
                                           "/oauth2/callback?code=forged&state=guessed",
                                           "/oauth2/callback?error=access_denied"));

TEST_F(DropboxSignInTest, UnreadableStoredItemIsRemovedSoThatTheNextUseSignsIn) {
    for (const char* secret : {"{broken", R"(["a list"])"}) {
        SCOPED_TRACE(secret);
        // In the second round this overwrites the item that the first round's sign-in stored.
        t.secret_store->save(keychain_service(), QString::fromLatin1(KEYCHAIN_ACCOUNT), QString::fromLatin1(secret));
        auto client = t.client();
        // Gone before any call is made: creating the client already reads the item and removes it
        // when it is unreadable.
        EXPECT_EQ(t.stored_secret(), std::nullopt);
        EXPECT_EQ(client->account().email, QStringLiteral("franz@example.test"));
        EXPECT_TRUE(stored());
    }
    // One sign-in per round, since neither secret could be used.
    EXPECT_EQ(t.browser->opened.size(), 2u);
}

TEST_F(DropboxSignInTest, BusyCallbackPortFailsBeforeTheBrowserOpens) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;  // earlier sign-ins may leave the port in TIME_WAIT
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(LOOPBACK_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // With SO_REUSEADDR on both sides, Linux can let two sockets bind the same port as long as
    // neither listens. Listening is what makes the port busy for the client.
    ASSERT_EQ(::listen(fd, 1), 0);

    auto client = t.client();
    EXPECT_EQ(storage_error([&] { client->account(); }),
              std::make_pair(QStringLiteral("dropbox_loopback_port_unavailable"),
                             QStringLiteral("Dropbox sign-in callback port 53682 is unavailable. Close the conflicting "
                                            "app and try again.")));
    // The port is taken before the browser opens; otherwise the user would approve a sign-in whose
    // redirect has nowhere to go.
    EXPECT_TRUE(t.browser->opened.empty());
    ::close(fd);
}

// True when port 53682 can be bound right now, as the next sign-in's listener will try.
bool callback_port_is_free() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(LOOPBACK_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With SO_REUSEADDR, connections in TIME_WAIT do not count as busy, but a listener still open
    // does. The socket here does not listen and is closed at once, so the check leaves the port as
    // it was.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

struct CanceledSignInCase {
    const char* name;
    bool canceled_before;  // else the cancel comes while the redirect is awaited
};

std::ostream& operator<<(std::ostream& out, const CanceledSignInCase& c) { return out << c.name; }

class DropboxCanceledSignInTest : public DropboxSignInTest, public ::testing::WithParamInterface<CanceledSignInCase> {};

// A picker closed during the sign-in cancels it: the callback port is free at once for the next picker,
// not held until the wait for the browser ran out.
TEST_P(DropboxCanceledSignInTest, EndsAsCanceledAndFreesTheCallbackPortAtOnce) {
    t.browser->follow = false;  // the person never finishes in the browser
    auto settings = t.settings();
    settings.sign_in_timeout = std::chrono::seconds(30);  // longer than any test waits for the cancel
    DropboxClient client({.request_budget = t.budget}, settings);
    const bool before = GetParam().canceled_before;
    // Either true from the first check or true once the browser has recorded a URL. In the second
    // case the cancel can therefore only come after the browser was opened, when the wait for the
    // redirect is what remains.
    const ShouldCancel cancel = [&] { return before || !t.browser->opened.empty(); };

    EXPECT_EQ(storage_error([&] { client.account(cancel); }),
              std::make_pair(QStringLiteral("storage_operation_canceled"),
                             QStringLiteral("Dropbox operation canceled by user.")));
    EXPECT_EQ(t.browser->opened.size(), before ? 0u : 1u);
    // The client still exists here, so the listener must have been closed by the canceled call
    // itself and not by the client's destructor.
    EXPECT_TRUE(callback_port_is_free());
    EXPECT_EQ(t.stored_secret(), std::nullopt);

    t.browser->follow = true;
    // A new client signs in on the same port right away, which shows that the canceled attempt
    // left nothing in its way.
    EXPECT_EQ(t.client()->account().email, QStringLiteral("franz@example.test"));
}

INSTANTIATE_TEST_SUITE_P(Moments, DropboxCanceledSignInTest,
                         ::testing::Values(CanceledSignInCase{"before_the_browser_opens", true},
                                           CanceledSignInCase{"while_the_redirect_is_awaited", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DropboxSignInTest, ItemOfAnotherClientIdIsIgnoredThenOverwritten) {
    // Same service and account as the client's own item; only the client id inside differs.
    t.secret_store->save(keychain_service(), QString::fromLatin1(KEYCHAIN_ACCOUNT),
                         QStringLiteral(R"({"client_id":"another-build","refresh_token":"theirs"})"));
    auto client = t.client();
    client->list_children(QStringLiteral("root"));
    // The foreign item causes no error, but its token is not used either: the client signs in as
    // if nothing were stored.
    EXPECT_EQ(t.browser->opened.size(), 1u);
    const auto item = stored();
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)["client_id"], FakeDropbox::CLIENT_ID);
    // There is one place for the item, so the new sign-in replaces the other build's token.
    EXPECT_NE((*item)["refresh_token"], "theirs");
}

TEST_F(DropboxSignInTest, RejectedRefreshTokenIsForgottenSoTheNextUseSignsIn) {
    t.seed_refresh_token();
    // Revoked after seeding, so the token in the store is one the fake issued but no longer
    // accepts.
    t.fake.revoke_refresh_tokens();
    auto client = t.client();
    EXPECT_EQ(storage_error([&] { client->account(); }),
              std::make_pair(QStringLiteral("dropbox_auth_failed"),
                             QStringLiteral("Dropbox token request failed: refresh token is invalid or revoked")));
    EXPECT_TRUE(t.browser->opened.empty());  // no sign-in in the failed operation
    // The rejected token is dropped along with the failure. If it stayed, the next client would
    // send it again and fail in the same way.
    EXPECT_EQ(t.stored_secret(), std::nullopt);

    auto next = t.client();
    EXPECT_EQ(next->account().email, QStringLiteral("franz@example.test"));
    EXPECT_EQ(t.browser->opened.size(), 1u);
    EXPECT_TRUE(t.stored_secret());
}

TEST_F(DropboxSignInTest, CodeExchangeWithoutRefreshTokenFails) {
    // The queued reply takes the place of the fake's own answer to the exchange: a usable access
    // token, but no refresh token.
    t.fake.api().enqueue("POST", "/oauth2/token",
                         quillmere::testing::FakeHttpReply::json(200, R"({"access_token": "a", "expires_in": 3600})"));
    auto client = t.client();
    // The access token would serve for now, yet the call fails: without a refresh token there is
    // nothing to store, and the next client would have to sign in again.
    EXPECT_EQ(storage_error([&] { client->account(); }),
              std::make_pair(QStringLiteral("dropbox_missing_refresh_token"),
                             QStringLiteral("Dropbox did not return the required refresh token.")));
    EXPECT_EQ(t.stored_secret(), std::nullopt);
}

} // namespace
} // namespace quillmere::storage::dropbox
