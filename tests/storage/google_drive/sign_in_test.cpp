/*
 * Tests the Google Drive sign-in against fake hosts: when a client opens the browser, when it
 * refreshes silently, what it stores and how it fails. A test prepares the secret store, the fake
 * hosts or the browser, builds a client and makes a call that needs an access token. It then
 * judges the result by the number of opened browser pages, the token grants counted by the fake
 * and the sign-in left in the store. Token expiry and retry delays run on the fixture's fake time,
 * so they cost no real waiting.
 */
#include "storage/google_drive/client.h"

#include "base/paths.h"
#include "fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <chrono>
#include <thread>

namespace quillmere::storage::google_drive {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeGoogleBrowser;
using testing::FakeHttpReply;

// Lists the parameter names in the order they appear, repeats included. A form body has the same
// syntax as a URL query, so this also serves for token requests: "code=x&grant_type=y" gives code,
// then grant_type.
QStringList names_in(const QString& query_text) {
    QStringList names;
    for (const auto& [name, value] : QUrlQuery(query_text).queryItems()) names.append(name);
    return names;
}

class SignInTest : public DriveFixture {};

TEST_F(SignInTest, FirstUseSignsInInTheBrowserAndTheNextClientRefreshesSilently) {
    // Nothing is stored yet, so the first request can only get a token through the browser.
    auto client = make_client();
    const auto roots = client->list_roots();
    // An assertion and not an expectation, because the code below takes the first URL from the
    // list.
    ASSERT_EQ(browser_->opened_urls().size(), 1u);
    EXPECT_EQ(roots.front().name, QStringLiteral("My Drive"));

    const QUrl auth(browser_->opened_urls().front());
    EXPECT_EQ(auth.toString(QUrl::RemoveQuery), QString::fromStdString(google_.auth_endpoint()));
    // The whole list is compared, so an added, missing or moved parameter fails the test.
    EXPECT_EQ(names_in(auth.query()),
              (QStringList{"client_id", "response_type", "redirect_uri", "scope", "access_type", "prompt",
                           "include_granted_scopes", "code_challenge", "code_challenge_method", "state"}));
    const QUrlQuery params(auth);
    EXPECT_EQ(params.queryItemValue("scope", QUrl::FullyDecoded), QStringLiteral("https://www.googleapis.com/auth/drive"));
    EXPECT_EQ(params.queryItemValue("prompt"), QStringLiteral("consent"));
    const QUrl redirect(params.queryItemValue("redirect_uri", QUrl::FullyDecoded));
    EXPECT_EQ(redirect.scheme(), QStringLiteral("http"));
    EXPECT_EQ(redirect.host(), QStringLiteral("127.0.0.1"));
    // QUrl::port gives -1 when a URL names no port, so this proves that the redirect carries an
    // explicit one. Its value is left open.
    EXPECT_GT(redirect.port(), 0);
    EXPECT_TRUE(redirect.path().isEmpty());
    // An S256 challenge is a SHA-256 digest in base64url without padding: 32 bytes are 256 bits,
    // which take 43 characters of 6 bits each.
    EXPECT_EQ(params.queryItemValue("code_challenge").size(), 43);
    EXPECT_EQ(params.queryItemValue("state").size(), 32);

    const auto exchange = google_.accounts().requests_to("POST", "/token");
    // One token request in total also shows that the fresh access token was used without a refresh
    // after the exchange.
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(names_in(QString::fromStdString(exchange[0].body)),
              (QStringList{"code", "client_id", "client_secret", "redirect_uri", "grant_type", "code_verifier"}));

    const auto stored = stored_sign_in();
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["client_id"], testing::FakeGoogle::CLIENT_ID);
    EXPECT_EQ((*stored)["scopes"], nlohmann::json::array({"https://www.googleapis.com/auth/drive"}));
    EXPECT_EQ((*stored)["email"], "person@example.com");
    EXPECT_EQ((*stored)["display_name"], "Pat Example");
    EXPECT_THAT((*stored)["refresh_token"].get<std::string>(), ::testing::StartsWith("1//fake-refresh"));

    // The second client shares no tokens with the first and has only the stored item to start
    // from. Its listing must cost one refresh grant and no further browser page.
    auto second = make_client();
    EXPECT_EQ(second->account(), (GoogleDriveAccount{"person@example.com", "Pat Example"}));
    second->list_roots();
    EXPECT_EQ(browser_->opened_urls().size(), 1u);
    EXPECT_EQ(google_.token_grants("refresh_token"), 1);
    // The account came from the stored item: no second /about.
    EXPECT_EQ(google_.api().requests_to("GET", "/drive/v3/about").size(), 1u);
    expect_logs_hold_no_secret();
}

TEST_F(SignInTest, AStoredSignInOfAnotherClientIsIgnoredKeptAndThenReplaced) {
    // The refresh token itself is one the fake has issued; only the client ID differs, so that
    // alone must make the client ignore the item.
    store_sign_in(google_.issue_refresh_token(), QStringLiteral("another-build"));
    auto client = make_client();
    EXPECT_FALSE(client->has_refresh_token());
    // Looking at a foreign sign-in must not delete it. It is overwritten only when the new sign-in
    // has succeeded.
    EXPECT_EQ((*stored_sign_in())["client_id"], "another-build");
    client->list_roots();
    EXPECT_EQ(browser_->opened_urls().size(), 1u);
    EXPECT_EQ((*stored_sign_in())["client_id"], testing::FakeGoogle::CLIENT_ID);
}

TEST_F(SignInTest, WriteAccessNeedsTheFullDriveScopeInTheStoredSignIn) {
    store_sign_in(google_.issue_refresh_token(), FakeGoogle_client_id(),
                  {QStringLiteral("https://www.googleapis.com/auth/drive.readonly")});
    // The same stored item is judged twice: the read-only scope is enough for a reading client but
    // not for a writing one.
    EXPECT_TRUE(make_client(false)->has_refresh_token());
    EXPECT_FALSE(make_client(true)->has_refresh_token());
}

TEST_F(SignInTest, ARejectedRefreshTokenIsForgottenAndTheBrowserSignInFollowsInTheSameCall) {
    // The fake has not issued this token, so the refresh is rejected and not merely delayed.
    store_sign_in("1//revoked");
    auto client = make_client();
    ASSERT_TRUE(client->has_refresh_token());
    client->list_roots();
    // The rejected attempt is counted too: one refresh, then one code exchange, all within the
    // single list_roots call.
    EXPECT_EQ(google_.token_grants("refresh_token"), 1);
    EXPECT_EQ(google_.token_grants("authorization_code"), 1);
    EXPECT_EQ(browser_->opened_urls().size(), 1u);
    EXPECT_NE((*stored_sign_in())["refresh_token"], "1//revoked");
}

TEST_F(SignInTest, ServerErrorsDuringARefreshFailTheRequestAndKeepTheSignIn) {
    auto client = signed_in_client();
    // Six replies cover the first attempt and five retries. With fewer, a retry would succeed;
    // with more, the leftover ones would disturb the last listing of this test.
    for (int i = 0; i < 6; ++i) google_.accounts().enqueue("POST", "/token", FakeHttpReply::text(503, "busy"));
    const auto error = storage_error_of([&] { client->list_roots(); });
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_http_error"));
    EXPECT_TRUE(error.retryable());
    // The delay doubles from one second, and with jitter at zero the values are exact. No delay
    // follows the sixth failure, which ends the call.
    EXPECT_EQ(time_.sleeps(), (std::vector<double>{1, 2, 4, 8, 16}));
    EXPECT_TRUE(browser_->opened_urls().empty());
    // A busy server says nothing about the refresh token, so the sign-in must stay both in the
    // store and in the client.
    EXPECT_TRUE(stored_sign_in());
    EXPECT_TRUE(client->has_refresh_token());
    client->list_roots();  // the token host is back: the kept sign-in works
    EXPECT_TRUE(browser_->opened_urls().empty());
}

TEST_F(SignInTest, ANetworkFailureDuringARefreshKeepsTheSignIn) {
    auto client = signed_in_client();
    QString closed_endpoint;
    {
        // The server lives only inside this block. What remains is a well-formed URL whose port no
        // longer has this server behind it, so connecting fails.
        testing::FakeHttpsServer gone;
        closed_endpoint = QString::fromStdString(gone.url("/token"));
    }
    // The client already exists, but it looks up the endpoint in the shared environment when it
    // needs a token, so the change still reaches it.
    environment()->endpoints.token_endpoint = closed_endpoint;
    const auto error = storage_error_of([&] { client->list_roots(); });
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_network_error"));
    // Five delays mean six attempts, the same pattern as for server errors.
    EXPECT_EQ(time_.sleeps().size(), 5u);
    EXPECT_TRUE(stored_sign_in());
    EXPECT_TRUE(browser_->opened_urls().empty());
}

TEST_F(SignInTest, AnUnreadableStoredSignInIsRemovedAndANewSignInRuns) {
    secrets_->save(token_service(), QString(TOKEN_ACCOUNT), QStringLiteral("not json"));
    auto client = make_client();
    EXPECT_FALSE(client->has_refresh_token());
    // The item must be gone by now. If it were still there, stored_sign_in would throw a parse
    // error instead of returning an empty value.
    EXPECT_FALSE(stored_sign_in());
    client->list_roots();
    EXPECT_EQ(browser_->opened_urls().size(), 1u);
    EXPECT_TRUE(stored_sign_in());
}

// One way for the browser step to end: mode says what the browser does with the redirect, consent
// what the person answers. The message is compared only when a code is given.
struct RedirectCase {
    const char* name;
    FakeGoogleBrowser::Mode mode;
    bool consent;
    const char* code;  // nullptr: signed in
    const char* message;
};

class RedirectTest : public SignInTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectTest, EndsTheWaitAsTheRedirectSays) {
    const auto& c = GetParam();
    browser_->set_mode(c.mode);
    google_.set_consent(c.consent);
    // Rows in which no valid redirect arrives run until the timeout, so it is cut from the
    // fixture's five seconds.
    environment()->authorization_timeout = 300ms;
    auto client = make_client();
    if (!c.code) {
        EXPECT_NO_THROW(client->ensure_access_token());
        return;
    }
    const auto error = storage_error_of([&] { client->ensure_access_token(); });
    EXPECT_EQ(error.code(), QString::fromLatin1(c.code));
    EXPECT_EQ(error.message(), QString::fromLatin1(c.message));
    // A failed sign-in leaves nothing in the store, and with no accepted code the token host is
    // not asked for an exchange.
    EXPECT_FALSE(stored_sign_in());
    EXPECT_EQ(google_.token_grants("authorization_code"), 0);
}

// Declining ends the wait with the reason from the redirect in the message. A redirect with the
// wrong state gets no error of its own: it does not count as an answer, so the result is the same
// as when no redirect arrives.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RedirectTest,
    ::testing::Values(
        RedirectCase{"Declined", FakeGoogleBrowser::Mode::Follow, false, "google_drive_auth_failed",
                     "Google Drive authorization failed: access_denied"},
        RedirectCase{"WrongState", FakeGoogleBrowser::Mode::WrongState, true, "google_drive_auth_incomplete",
                     "Google Drive authorization did not complete."},
        RedirectCase{"NoRedirectInTime", FakeGoogleBrowser::Mode::Ignore, true, "google_drive_auth_incomplete",
                     "Google Drive authorization did not complete."}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameter is the path and query of an extra request that reaches the loopback listener
// besides the real redirect.
class StrayRequestTest : public SignInTest, public ::testing::WithParamInterface<const char*> {};

// Anything on the machine can reach the loopback port; only the redirect with the state that was sent
// may end the wait.
TEST_P(StrayRequestTest, IsTurnedAwayAndTheRealRedirectStillSignsIn) {
    browser_->set_stray_request(GetParam());
    auto client = make_client();
    EXPECT_NO_THROW(client->ensure_access_token());
    // The 404 shows that the listener answered the stray request instead of dropping it, and the
    // single exchange below shows that a forged code was not tried.
    EXPECT_EQ(browser_->stray_status(), 404);
    EXPECT_EQ(google_.token_grants("authorization_code"), 1);
    EXPECT_TRUE(stored_sign_in());
}

// The rows come closer and closer to a real redirect: no query, a code without a state, a code
// with a wrong state. The two error rows check that a stray access_denied cannot pass for the
// person declining, with the state absent or empty.
INSTANTIATE_TEST_SUITE_P(Requests, StrayRequestTest,
                         ::testing::Values("/favicon.ico", "/", "/?code=forged", "/?code=forged&state=guessed",
                                           "/?error=access_denied", "/elsewhere?error=access_denied&state="));

TEST_F(SignInTest, CancellingTheWaitEndsItPromptly) {
    // No redirect will come, so only the cancel check or the timeout can end the wait.
    browser_->set_mode(FakeGoogleBrowser::Mode::Ignore);
    environment()->authorization_timeout = 30s;
    auto client = make_client();
    // The person cancels once the browser is open, that is while the sign-in waits for the redirect; a
    // wait that ignored the cancel would end after 30 s as incomplete.
    const auto error = storage_error_of(
        [&] { client->ensure_access_token([&] { return !browser_->opened_urls().empty(); }); });
    // The cancel check answers false until a page has been opened, so one opened page proves that
    // the cancel took effect during the wait and not before it.
    EXPECT_EQ(browser_->opened_urls().size(), 1u);
    EXPECT_EQ(error.code(), QStringLiteral("storage_operation_canceled"));
    EXPECT_EQ(error.message(), QStringLiteral("Google Drive authorization was canceled."));
}

TEST_F(SignInTest, ATokenReplyWithoutARefreshTokenOrAnAccountFailsTheSignIn) {
    google_.set_returns_refresh_token(false);
    // Each half uses a new client, so nothing the first attempt left in a client can affect the
    // second.
    EXPECT_EQ(storage_error_of([&] { make_client()->ensure_access_token(); }).code(),
              QStringLiteral("google_drive_missing_refresh_token"));

    google_.set_returns_refresh_token(true);
    // An email of blanks counts as missing, and the display name does not make up for it.
    google_.set_user("  ", "Nobody");
    const auto error = storage_error_of([&] { make_client()->ensure_access_token(); });
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_account_missing"));
    EXPECT_EQ(error.message(), QStringLiteral("Google Drive account email could not be determined."));
}

TEST_F(SignInTest, AnAccessTokenWithoutExpiresInLastsAnHourAndIsRenewedInItsLastMinute) {
    google_.set_token_lifetime(std::nullopt);
    auto client = signed_in_client();
    client->list_roots();
    EXPECT_EQ(google_.token_grants("refresh_token"), 1);
    // The token is now 3539 seconds old and has 61 seconds left, so it is still used. The two
    // seconds added below leave 59, which is inside the last minute, and the next request must
    // refresh first.
    time_.advance(3600 - 61);
    client->list_roots();
    EXPECT_EQ(google_.token_grants("refresh_token"), 1);
    time_.advance(2);
    client->list_roots();
    EXPECT_EQ(google_.token_grants("refresh_token"), 2);
}

TEST_F(SignInTest, AFailedSecretStoreWriteFailsTheSignInButTheClientKeepsItsTokens) {
    // The browser step and the code exchange still work; only saving the result fails.
    secrets_->set_fail_saves(true);
    auto client = make_client();
    const auto error = storage_error_of([&] { client->list_roots(); });
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_keychain_write_failed"));
    // The tokens stayed in the client's memory, so the second call succeeds without another
    // browser page.
    EXPECT_NO_THROW(client->list_roots());
    EXPECT_EQ(browser_->opened_urls().size(), 1u);
    // A new client has nothing stored to start from.
    secrets_->set_fail_saves(false);
    make_client()->list_roots();
    EXPECT_EQ(browser_->opened_urls().size(), 2u);
}

TEST_F(SignInTest, ThreadsSharingAClientWaitForOneSignIn) {
    auto client = make_client();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            // An exception that leaves a thread function ends the whole process, so failures are
            // counted here and checked after the join.
            try {
                client->list_roots();
            } catch (...) {
                ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // One page and one exchange for four successful threads show that three of them waited and
    // used the result of the fourth.
    EXPECT_EQ(browser_->opened_urls().size(), 1u);
    EXPECT_EQ(google_.token_grants("authorization_code"), 1);
}

// A sign-in that ends without an answer the client can use. The code is expected from each of the
// four threads and again from a later call.
struct UnansweredSignInCase {
    const char* name;
    bool consent;
    bool canceled;  // the cancel check answers true from the start
    const char* code;
};

// GoogleTest prints parameters through this operator; without it, a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const UnansweredSignInCase& c) { return out << c.name; }

class UnansweredSignInTest : public SignInTest, public ::testing::WithParamInterface<UnansweredSignInCase> {};

// The listing threads of a tree share one client: a person who declines is asked once, not once per thread,
// and a cancelled operation opens no browser at all, then or later.
TEST_P(UnansweredSignInTest, ThreadsSharingAClientAreAskedOnceAndNeverAgain) {
    const auto& c = GetParam();
    google_.set_consent(c.consent);
    auto client = make_client();
    const ShouldCancel cancel = [canceled = c.canceled] { return canceled; };
    std::vector<std::thread> threads;
    std::mutex mutex;
    QStringList codes;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            try {
                client->ensure_access_token(cancel);
            } catch (const StorageError& error) {
                std::lock_guard lock(mutex);
                codes.append(error.code());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The list must hold four equal codes. A thread that succeeded would make it too short and a
    // different error would break the match, while the order of arrival has no effect.
    EXPECT_EQ(codes, QStringList(4, QString::fromLatin1(c.code)));
    // Declining takes one page; a cancel that is true from the start must come before the first
    // page opens.
    const std::size_t opened = c.canceled ? 0u : 1u;
    EXPECT_EQ(browser_->opened_urls().size(), opened);

    // A later need of the same client, with nothing cancelled, ends the same way without asking.
    EXPECT_EQ(storage_error_of([&] { client->list_roots(); }).code(), QString::fromLatin1(c.code));
    // The listing passes no cancel check of its own, so its error can only come from the outcome
    // the client has kept. The page count must not move in either row.
    EXPECT_EQ(browser_->opened_urls().size(), opened);
    EXPECT_FALSE(stored_sign_in());
}

// In the cancelled row the person would consent, so the cancel check alone explains the failure.
INSTANTIATE_TEST_SUITE_P(
    Answers, UnansweredSignInTest,
    ::testing::Values(UnansweredSignInCase{"Declined", false, false, "google_drive_auth_failed"},
                      UnansweredSignInCase{"CanceledBeforeTheBrowserOpens", true, true, "storage_operation_canceled"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignInTest, AnUnknownCertificateAuthorityIsRefusedWithoutRetriesUntilTheRightOneIsSaved) {
    auto client = signed_in_client();
    // The other CA did not sign the fake's certificate, so the TLS check fails. The variable is
    // changed after the client was built and still takes effect.
    env_.set(CA_BUNDLE_ENV.data(), testing::test_certificates().other_ca_cert.string());
    const auto error = storage_error_of([&] { client->list_roots(); });
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_ssl_verification_failed"));
    // Repeating the request cannot change a certificate failure, so it is marked as not retryable
    // and no retry delay may be recorded.
    EXPECT_FALSE(error.retryable());
    EXPECT_TRUE(time_.sleeps().empty());

    // Saved in the managed network settings: the same client's next request uses it.
    save_google_drive_ca_bundle_override(base::to_qstring(google_.ca_bundle()));
    // The environment variable still names the wrong CA at this point. The request succeeds
    // because a saved override ranks above it.
    EXPECT_NO_THROW(client->list_roots());
}

} // namespace
} // namespace quillmere::storage::google_drive
