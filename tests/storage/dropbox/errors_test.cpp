/*
 * Tests how an HTTP error reply from Dropbox is turned into an error code, a message, a retry flag
 * and a delay before the next try. A table of replies feeds one parameterised test that checks all
 * four results together. A separate test covers the action word in the message and the conversion
 * to a storage error.
 */
#include "storage/dropbox/errors.h"

#include <gtest/gtest.h>

#include <ostream>

namespace quillmere::storage::dropbox {
namespace {

// The members from status to fraction are input, and those from code on are expected results. The
// attempt counts from zero, and fraction is the random share of the backoff. The name becomes part
// of the test's name, so it must be unique and consist of letters, digits and underscores.
struct TranslationCase {
    const char* name;
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int attempt;
    double fraction;
    const char* code;
    QString detail;
    bool retryable;
    double delay;
};

// Lets the test framework print a case by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const TranslationCase& c) { return out << c.name; }

// The detail in the message is the error_summary if it is not empty, then the error member, as
// text or as compact JSON, and last "HTTP" with the status, as for an HTML body.
class TranslateErrorReplyTest : public ::testing::TestWithParam<TranslationCase> {};

// "not_found" in the summary decides the code even on a 503, where the retry flag still stays
// true. The rate limit code needs "too_many_requests" in the body; a bare 429 gets the general
// retryable code. Too many write operations make a 409 retryable, whatever the case of the
// letters.
TEST_P(TranslateErrorReplyTest, GivesCodeDetailRetryAndDelay) {
    const auto& c = GetParam();
    net::HttpResponse reply{.status = c.status, .body = c.body};
    for (const auto& [name, value] : c.headers) reply.headers.add(name, value);
    const auto translated = translate_error_reply(reply, QStringLiteral("request"), c.attempt, c.fraction);
    EXPECT_EQ(translated.code, QString::fromLatin1(c.code));
    EXPECT_EQ(translated.message, QStringLiteral("Dropbox request failed: ") + c.detail);
    EXPECT_EQ(translated.retryable, c.retryable);
    // A delay is filled in for final errors too, so the retry flag has to be checked before it is
    // used.
    EXPECT_DOUBLE_EQ(translated.delay_seconds, c.delay);
}

// Longer than the 300 characters a message keeps, so the cut shows.
const std::string LONG_SUMMARY(400, 'x');

INSTANTIATE_TEST_SUITE_P(
    Replies, TranslateErrorReplyTest,
    ::testing::Values(
        TranslationCase{"missing_path", 409,
                        R"({"error_summary": "path/not_found/..", "error": {".tag": "path"}})", {}, 0, 0.0,
                        "dropbox_item_missing", "path/not_found/..", false, 1.0},
        TranslationCase{"missing_lookup_even_when_retryable", 503, R"({"error_summary": "path_lookup/not_found/"})", {},
                        0, 0.0, "dropbox_item_missing", "path_lookup/not_found/", true, 1.0},
        TranslationCase{"rate_limit_with_header", 429,
                        R"({"error_summary": "too_many_requests/..", "error": {"reason": {".tag": "too_many_requests"}}})",
                        {{"Retry-After", "10"}}, 0, 0.3, "dropbox_rate_limited", "too_many_requests/..", true, 10.0},
        TranslationCase{"status_only_429", 429, "", {{"Retry-After", "10"}}, 2, 0.0, "dropbox_http_retryable",
                        "HTTP 429", true, 10.0},
        TranslationCase{"write_contention_in_payload_only", 409,
                        R"({"error_summary": "path/conflict/..", "error": {"reason": "Too_Many_Write_Operations"}})", {},
                        1, 0.0, "dropbox_http_retryable", "path/conflict/..", true, 2.0},
        TranslationCase{"server_error_html", 503, "<html>down</html>", {}, 3, 0.5, "dropbox_http_retryable",
                        "HTTP 503", true, 8.25},
        TranslationCase{"backoff_capped", 500, "oops", {}, 6, 0.0, "dropbox_http_retryable", "HTTP 500", true, 32.0},
        TranslationCase{"error_member_when_no_summary", 400, R"({"error_summary": "", "error": "bad input"})", {}, 0,
                        0.0, "dropbox_http_error", "bad input", false, 1.0},
        TranslationCase{"error_object_as_json_text", 409, R"({"error": {".tag": "other"}})", {}, 0, 0.0,
                        "dropbox_http_error", R"({".tag":"other"})", false, 1.0},
        TranslationCase{"unauthorised", 401, R"({"error_summary": "expired_access_token/"})", {}, 0, 0.0,
                        "dropbox_http_error", "expired_access_token/", false, 1.0},
        TranslationCase{"summary_cut_to_300", 400, R"({"error_summary": ")" + LONG_SUMMARY + R"("})", {}, 0, 0.0,
                        "dropbox_http_error", QString(300, QLatin1Char('x')), false, 1.0},
        TranslationCase{"payload_hint_beats_smaller_header", 429, R"({"retry_after": 7})", {{"Retry-After", "2"}}, 0,
                        0.0, "dropbox_http_retryable", "HTTP 429", true, 7.0},
        TranslationCase{"hint_inside_error_object", 503, R"({"error": {"retry_after": 5}})", {}, 0, 0.0,
                        "dropbox_http_retryable", R"({"retry_after":5})", true, 5.0},
        TranslationCase{"unreadable_and_negative_hints_ignored", 429, R"({"retry_after": -4})",
                        {{"Retry-After", "soon"}}, 1, 0.0, "dropbox_http_retryable", "HTTP 429", true, 2.0},
        TranslationCase{"non_finite_hint_ignored", 503, "", {{"Retry-After", "inf"}}, 0, 0.0,
                        "dropbox_http_retryable", "HTTP 503", true, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TranslateErrorReply, NamesTheAction) {
    const net::HttpResponse reply{.status = 409, .body = R"({"error_summary": "path/conflict/folder/.."})"};
    EXPECT_EQ(translate_error_reply(reply, QStringLiteral("upload"), 0, 0).message,
              QStringLiteral("Dropbox upload failed: path/conflict/folder/.."));
    // The converted error keeps the code and the finished message, including the action.
    const auto error = translate_error_reply(reply, QStringLiteral("download"), 0, 0).error();
    EXPECT_EQ(error.message(), QStringLiteral("Dropbox download failed: path/conflict/folder/.."));
    EXPECT_EQ(error.code(), QStringLiteral("dropbox_http_error"));
}

} // namespace
} // namespace quillmere::storage::dropbox
