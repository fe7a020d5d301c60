/*
 * Pins down how a failed Google Drive request turns into a StorageError with a code, a message for
 * the user and a retry flag. A raw reply first goes through http_error_details, which extracts
 * reason, status, message and retryability, and translate_http_error then picks the error from
 * these. Failures without a usable reply take a separate way through translate_url_error. The
 * tests follow that path from parsing over the retry rule to the final texts, mostly with tables,
 * so a new case is usually one more row.
 */
#include "storage/google_drive/errors.h"

#include "fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::storage::google_drive {
namespace {

// Builds an error reply of the API form. The arguments are pasted in without escaping, so they
// must not contain quotes or backslashes. The code in the body is fixed at 400 whatever status a
// test passes along, so the expectations depend on the HTTP status argument. The outer message is
// fixed at "top-level" to show which of the two messages was used.
std::string api_body(const std::string& reason, const std::string& message, const std::string& status = "") {
    std::string body = R"({"error": {"code": 400, "message": "top-level", "errors": [{"reason": ")" + reason +
                       R"(", "message": ")" + message + R"("}])";
    // An empty status leaves the field out altogether, as opposed to sending an empty one.
    if (!status.empty()) body += R"(, "status": ")" + status + "\"";
    // The first brace closes the error object and the second the whole reply.
    return body + "}}";
}

TEST(HttpErrorDetails, ReadsTheApiAndTheTokenHostForms) {
    // The message of the errors entry wins over "top-level" and is trimmed, so " Slow down "
    // becomes "Slow down".
    const auto api = http_error_details(403, api_body("userRateLimitExceeded", " Slow down ", "PERMISSION_DENIED"));
    EXPECT_EQ(api.reason, QStringLiteral("userRateLimitExceeded"));
    EXPECT_EQ(api.status, QStringLiteral("PERMISSION_DENIED"));
    EXPECT_EQ(api.message, QStringLiteral("Slow down"));
    EXPECT_TRUE(api.retryable);

    // The token host sends a plain string as the error. That string becomes the message and the
    // reason stays empty.
    const auto token = http_error_details(400, R"({"error": "invalid_grant", "error_description": "Bad"})");
    EXPECT_EQ(token.message, QStringLiteral("invalid_grant"));
    EXPECT_EQ(token.reason, QString());
    EXPECT_FALSE(token.retryable);

    // With an empty errors list, reason and message are taken from the error object itself.
    const auto top_level = http_error_details(404, R"({"error": {"reason": "notFound", "message": "gone", "errors": []}})");
    EXPECT_EQ(top_level.reason, QStringLiteral("notFound"));
    EXPECT_EQ(top_level.message, QStringLiteral("gone"));

    // An empty body, HTML, a JSON array and an error of the wrong type must all give blank fields
    // and no exception. The retry flag still comes out true, since it can rest on the status 500
    // alone.
    for (const char* body : {"", "<html>oops</html>", "[1]", R"({"error": 5})"}) {
        const auto empty = http_error_details(500, body);
        EXPECT_TRUE(empty.reason.isEmpty() && empty.status.isEmpty() && empty.message.isEmpty()) << body;
        EXPECT_TRUE(empty.retryable);
    }
}

struct RetryCase {
    int http_status;
    const char* reason;
    const char* status;
    bool retryable;
};

TEST(IsRetryableHttpError, GatewaysRateLimitsAndExhaustionOnly) {
    // Some statuses are enough by themselves, but 501 is not among them. A rate limit reason
    // counts with 403 and not with 400, while the status RESOURCE_EXHAUSTED counts even with 400.
    // The remaining rows are permission and sign-in failures, which are final.
    const RetryCase cases[] = {
        {429, "", "", true},
        {500, "", "", true},
        {502, "", "", true},
        {503, "backendError", "", true},
        {504, "", "", true},
        {501, "", "", false},
        {403, "rateLimitExceeded", "", true},
        {403, "userRateLimitExceeded", "", true},
        {403, "sharingRateLimitExceeded", "", true},
        {400, "rateLimitExceeded", "", false},
        {403, "insufficientPermissions", "PERMISSION_DENIED", false},
        {400, "", "RESOURCE_EXHAUSTED", true},
        {401, "authError", "UNAUTHENTICATED", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_retryable_http_error(c.http_status, c.reason, c.status), c.retryable)
            << c.http_status << " " << c.reason << " " << c.status;
    }
}

struct TranslationCase {
    // Becomes part of the test name, so it has to be unique and may hold only characters
    // GoogleTest accepts there.
    const char* name;
    int http_status;
    // A std::string and not a literal, because api_body builds many of the bodies at run time.
    std::string body;
    const char* code;
    // The full text, compared exactly, so any change of wording has to be made here as well.
    const char* message;
    bool retryable;
};

class TranslateHttpErrorTest : public ::testing::TestWithParam<TranslationCase> {};

// One reply can fit several rules, and the order decides. An invalid_grant sent with status 503
// gets the OAuth error and is final, although a 503 alone would be retryable. A 404 without a body
// gives the general HTTP error: a missing item is reported only when the reply says so by its
// reason or status.
TEST_P(TranslateHttpErrorTest, MapsTheFirstStageThatApplies) {
    const auto& c = GetParam();
    const StorageError error = translate_http_error(http_error_details(c.http_status, c.body));
    EXPECT_EQ(error.code(), QString::fromLatin1(c.code));
    EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
    EXPECT_EQ(error.retryable(), c.retryable);
}

// Some rows mark the edges of a rule. An item limit with an empty message falls back to
// "top-level". A mention of modifiedTime is recognised in any letter case with 400 or 403, but
// with 500 it stays a general, retryable HTTP error. Of the two quota-like limits,
// userRateLimitExceeded may be retried and dailyLimitExceeded may not. An unknown reason keeps the
// provider's message behind a fixed opening.
INSTANTIATE_TEST_SUITE_P(
    Table, TranslateHttpErrorTest,
    ::testing::Values(
        TranslationCase{"OAuthInvalidRequestWithDescription", 400,
                        R"({"error": "invalid_request", "error_description": "  Missing code verifier.  "})",
                        "google_drive_invalid_request",
                        "Google rejected the OAuth token request. Confirm this build uses a Desktop app client ID, "
                        "then authorize again. Google: Missing code verifier.",
                        false},
        TranslationCase{"OAuthInvalidRequestWithoutDescription", 400, R"({"error": "invalid_request"})",
                        "google_drive_invalid_request",
                        "Google rejected the OAuth token request. Confirm this build uses a Desktop app client ID, "
                        "then authorize again.",
                        false},
        TranslationCase{"OAuthInvalidClient", 401, R"({"error": "invalid_client"})", "google_drive_invalid_client",
                        "Google OAuth client configuration was rejected. Check the desktop client ID for this build.",
                        false},
        TranslationCase{"OAuthInvalidGrantEvenOn503", 503, R"({"error": "invalid_grant"})",
                        "google_drive_invalid_grant",
                        "Google OAuth authorization expired or was rejected. Disconnect and authorize again.", false},
        TranslationCase{"OAuthUnauthorizedClient", 400, R"({"error": "unauthorized_client"})",
                        "google_drive_unauthorized_client",
                        "This Google OAuth client is not allowed to use the current desktop authorization flow.", false},
        TranslationCase{"OAuthRedirectMismatch", 400, R"({"error": "redirect_uri_mismatch"})",
                        "google_drive_redirect_uri_mismatch",
                        "The Google OAuth client redirect configuration does not match this desktop app flow.", false},
        TranslationCase{"RateLimit", 403, api_body("userRateLimitExceeded", "x"), "google_drive_rate_limited",
                        "Google Drive rate limits were exceeded.", true},
        TranslationCase{"StorageQuota", 403, api_body("storageQuotaExceeded", "x"),
                        "google_drive_storage_quota_exceeded", "The Google Drive account is out of storage space.",
                        false},
        TranslationCase{"DailyLimit", 403, api_body("dailyLimitExceeded", "x"), "google_drive_daily_limit_exceeded",
                        "The Google Drive API daily project limit was exceeded.", false},
        TranslationCase{"Exhausted", 429, api_body("other", "x", "RESOURCE_EXHAUSTED"), "google_drive_quota_exceeded",
                        "Google Drive quota or rate limits were exceeded.", true},
        TranslationCase{"ItemLimitWithMessage", 403, api_body("numChildrenInNonRootLimitExceeded", "Too many children."),
                        "google_drive_item_limit_exceeded", "Too many children.", false},
        TranslationCase{"ItemLimitWithoutMessage", 403, api_body("teamDriveFileLimitExceeded", ""),
                        "google_drive_item_limit_exceeded", "top-level", false},
        TranslationCase{"FolderDepth", 403, R"({"error": {"errors": [{"reason": "teamDriveHierarchyTooDeep"}]}})",
                        "google_drive_folder_depth_exceeded", "The shared drive folder hierarchy is too deep.", false},
        TranslationCase{"NotFoundReason", 404, api_body("notFound", "File not found: x."), "google_drive_item_missing",
                        "Google Drive item was not found.", false},
        TranslationCase{"NotFoundStatus", 400, api_body("", "", "NOT_FOUND"), "google_drive_item_missing",
                        "Google Drive item was not found.", false},
        TranslationCase{"NotDownloadable", 403, api_body("fileNotDownloadable", "x"),
                        "google_drive_file_not_downloadable",
                        "The selected Google Drive item cannot be downloaded as a binary file.", false},
        TranslationCase{"PermissionStatus", 403, api_body("insufficientFilePermissions", "x", "PERMISSION_DENIED"),
                        "google_drive_permission_denied", "Google Drive permission was denied.", false},
        TranslationCase{"ModifiedTime400", 400, api_body("badRequest", "Invalid value for modifiedTime"),
                        "google_drive_modified_time_not_writable",
                        "Google Drive rejected the preserved modified time metadata.", false},
        TranslationCase{"ModifiedTimeFieldNotWritable", 403, api_body("fieldNotWritable", "MODIFIEDTIME is read-only"),
                        "google_drive_modified_time_not_writable",
                        "Google Drive rejected the preserved modified time metadata.", false},
        TranslationCase{"ModifiedTimeMentionOn500IsAnHttpError", 500, api_body("backendError", "modifiedTime lost"),
                        "google_drive_http_error", "Google Drive request failed: modifiedTime lost", true},
        TranslationCase{"UnknownForbiddenWithMessage", 403, api_body("somethingNew", "Not today."),
                        "google_drive_http_error", "Google Drive request failed: Not today.", false},
        TranslationCase{"EmptyNotFoundBody", 404, "", "google_drive_http_error", "Google Drive request failed.", false},
        TranslationCase{"UnauthorizedWithoutKnownReason", 401, api_body("authError", "Invalid Credentials"),
                        "google_drive_http_error", "Google Drive request failed: Invalid Credentials", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OAuthError, DescriptionIsCutAt200Characters) {
    // Longer than the limit by 100 characters, so the cut is certain to happen.
    const std::string description(300, 'd');
    const auto error = oauth_error(http_error_details(
        400, R"({"error": "invalid_request", "error_description": ")" + description + "\"}"));
    ASSERT_TRUE(error);
    // The label has to stand directly before the 200 letters. Checking only for 200 letters at the
    // end would also pass with all 300 kept.
    EXPECT_TRUE(error->message().endsWith(QStringLiteral(" Google: ") + QString(200, QLatin1Char('d'))));
    // An OAuth error outside the known ones gives no result, which leaves the choice of error to
    // the caller.
    EXPECT_FALSE(oauth_error(http_error_details(400, R"({"error": "access_denied"})")));
}

TEST(TranslateUrlError, CertificateFailuresAreFinalOtherNetworkFailuresRetryable) {
    // A failed certificate check has a code of its own and is final, unlike the network failures
    // below.
    const auto tls = translate_url_error(net::HttpTransportError(net::HttpFailureKind::TlsVerification, "x"));
    EXPECT_EQ(tls.code(), QStringLiteral("google_drive_ssl_verification_failed"));
    EXPECT_FALSE(tls.retryable());
    // The message must name the two environment variables, as they are what the user can act on.
    EXPECT_TRUE(tls.message().contains(QLatin1String("QUILLMERE_CA_BUNDLE or SSL_CERT_FILE")));
    // A timeout is treated just like a lost connection: same code, same text, retryable.
    for (const auto kind : {net::HttpFailureKind::Network, net::HttpFailureKind::TimedOut}) {
        const auto network = translate_url_error(net::HttpTransportError(kind, "x"));
        EXPECT_EQ(network.code(), QStringLiteral("google_drive_network_error"));
        EXPECT_EQ(network.message(),
                  QStringLiteral("Google Drive request could not be completed because the network connection failed."));
        EXPECT_TRUE(network.retryable());
    }
    // A cancelled transfer must stay recognisable as cancelled and not be reported as a network
    // failure.
    EXPECT_TRUE(translate_url_error(net::HttpTransportError(net::HttpFailureKind::Canceled, "x")).is_operation_canceled());
    // A reply over the size limit also arrives as a transport error, but it gets its own code and
    // is not retried.
    const auto oversized = translate_url_error(net::HttpTransportError(net::HttpFailureKind::ReplyTooLarge, "x"));
    EXPECT_EQ(oversized.code(), QStringLiteral("google_drive_reply_too_large"));
    EXPECT_FALSE(oversized.retryable());
}

} // namespace
} // namespace quillmere::storage::google_drive
