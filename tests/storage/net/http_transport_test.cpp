/*
 * Exercises the libcurl transport against a local HTTPS server with test certificates: replies,
 * certificate checks, time limits, cancelling, body sources, sinks and error texts. A reply of
 * whatever status is returned, while a request that breaks down throws an HttpTransportError with
 * a kind, a code and a retry hint. The server runs on its own thread, and the inactivity and
 * deadline tests move a manual clock from its callbacks. For that reason the clock and the byte
 * count of the sink are atomic, and callbacks often wait for the client before they move time on.
 */
#include "storage/net/curl_http_transport.h"

#include "support/fake_https_server.h"
#include "support/temp_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::storage::net {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::FakeHttpReply;
using testing::FakeHttpsServer;

// Records what a streamed reply delivered, and in which order.
class RecordingSink : public HttpResponseSink {
public:
    // Passing false makes the sink decline even a good reply, so its body goes into the returned
    // response instead.
    explicit RecordingSink(bool take_body = true) : take_body_(take_body) {}
    // Returning true means the sink takes the body. Replies outside 200-299 are declined, which
    // leaves an error text to the response for the caller to read.
    bool on_head(const HttpResponseHead& head) override {
        events.push_back("head " + std::to_string(head.status));
        head_status = head.status;
        head_headers = head.headers;
        return take_body_ && head.status >= 200 && head.status < 300;
    }
    void on_body(std::string_view data) override {
        // Successive pieces are noted as one "body" event, so the expected list does not depend on
        // how the data was cut up on the way.
        if (events.empty() || events.back() != "body") events.push_back("body");
        body.append(data);
        received += data.size();
    }

    std::vector<std::string> events;
    int head_status = 0;
    HttpHeaders head_headers;
    std::string body;
    // Read from the server's thread while the client's thread adds to it, hence atomic. The string
    // body has no such protection and is read after send() has returned.
    std::atomic<std::size_t> received{0};

private:
    bool take_body_;
};

// The transport's clock in these tests: it moves only when a test moves it, so what the inactivity limit and
// the deadline see does not depend on how fast the machine is.
class ManualClock {
public:
    // The returned function points back to this object, so the clock must outlive every transport
    // that uses it.
    std::function<std::chrono::steady_clock::time_point()> function() {
        return [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms_.load())); };
    }
    void advance(std::chrono::milliseconds by) { now_ms_ += by.count(); }

private:
    std::atomic<std::int64_t> now_ms_{1'000'000};
};

// Holds the server's thread until the test lets it go (also when the test ends early).
class Latch {
public:
    ~Latch() { open(); }
    void open() {
        {
            // The flag changes under the mutex, so a waiter can't check it, miss the change and
            // then sleep through the notification.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so a wait() that comes after open() returns at
        // once.
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Waits on the server's thread until the client has taken `bytes` bytes, so that the clock moves only once
// everything sent before has arrived.
void wait_for_client(const std::atomic<std::size_t>& received, std::size_t bytes) {
    // This limit runs on real time, because the manual clock may be standing still. When it
    // passes, the function returns quietly and the test's own checks fail, instead of the server's
    // thread hanging for good.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (received.load() < bytes && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
}

class HttpTransportTest : public ::testing::Test {
protected:
    // Limits far beyond any machine's slowness: the tests of the limits set their own, on the manual clock.
    HttpRequest request(const std::string& method, const std::string& path) const {
        return {.method = method,
                .url = server_.url(path),
                .ca_bundle = server_.ca_bundle(),
                .connect_timeout = 60s,
                .inactivity_timeout = 60s};
    }

    HttpTransportError expect_failure(const HttpRequest& req, HttpResponseSink* sink = nullptr) {
        try {
            transport_.send(req, sink);
        } catch (const HttpTransportError& error) {
            return error;
        }
        ADD_FAILURE() << "the request did not fail";
        return HttpTransportError(HttpFailureKind::Network, {});
    }

    // Members are destroyed in reverse order: first the transport, then the server, and last the
    // clock that both still use. Moving the clock below the transport would break this.
    ManualClock clock_;
    FakeHttpsServer server_;
    CurlHttpTransport transport_{{.poll_interval = 10ms, .clock = clock_.function()}};
};

TEST_F(HttpTransportTest, ReturnsRepliesOfEveryStatusWithHeadersAndBody) {
    server_.enqueue("GET", "/2/files", {.status = 503, .headers = {{"Retry-After", "7"}, {"Content-Type", "application/json"}},
                                        .body = R"({"error": "busy"})"});
    auto req = request("GET", "/2/files?cursor=a%20b");
    req.headers.add("Authorization", "Bearer t0k3n");

    const auto response = transport_.send(req);

    // A 503 is still a complete reply, so it is returned and not thrown; deciding on a retry is
    // left to the caller. The lookup of "retry-after" also shows that header names ignore case.
    EXPECT_EQ(response.status, 503);
    EXPECT_FALSE(response.ok());
    EXPECT_EQ(response.headers.get("retry-after"), "7");
    EXPECT_EQ(response.body, R"({"error": "busy"})");
    const auto seen = server_.requests_to("GET", "/2/files");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer t0k3n");
    EXPECT_EQ(seen[0].param("cursor"), "a b");
}

struct CaCase {
    const char* name;
    bool trusted_bundle;
    bool succeeds;
    // GoogleTest uses this to show the parameter by name; without it a failure would print the raw
    // bytes of the struct.
    friend void PrintTo(const CaCase& c, std::ostream* out) { *out << c.name; }
};

class HttpTransportCaTest : public HttpTransportTest, public ::testing::WithParamInterface<CaCase> {};

TEST_P(HttpTransportCaTest, VerifiesTheServerAgainstExactlyTheChosenBundle) {
    server_.set_reply("GET", "/about", FakeHttpReply::json(200, "{}"));
    auto req = request("GET", "/about");
    req.ca_bundle = GetParam().trusted_bundle ? testing::test_certificates().ca_cert
                                              : testing::test_certificates().other_ca_cert;
    if (GetParam().succeeds) {
        EXPECT_EQ(transport_.send(req).status, 200);
    } else {
        const auto error = expect_failure(req);
        EXPECT_EQ(error.kind(), HttpFailureKind::TlsVerification);
        EXPECT_EQ(error.code(), HTTP_TLS_VERIFICATION_CODE);
        EXPECT_FALSE(error.retryable());
        // The certificate is checked during the handshake, before the request is written, so the
        // token and the path never reach a server that fails the check.
        EXPECT_TRUE(server_.requests().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, HttpTransportCaTest,
                         ::testing::Values(CaCase{"TestCa", true, true}, CaCase{"UnrelatedCa", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpTransportTest, DoesNotFollowRedirects) {
    server_.set_reply("GET", "/start", {.status = 302, .headers = {{"Location", server_.url("/elsewhere")}}});
    server_.set_reply("GET", "/elsewhere", FakeHttpReply::text(200, "followed"));

    const auto response = transport_.send(request("GET", "/start"));

    // The redirect comes back as it is, with its Location, so the caller decides whether to go
    // there. Following it here could carry the request's headers to another address.
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.headers.get("Location"), server_.url("/elsewhere"));
    EXPECT_TRUE(server_.requests_to("GET", "/elsewhere").empty());
}

TEST_F(HttpTransportTest, InactivityEndsASilentRequestButNotASlowSteadyOne) {
    // The silent server lets 300 ms pass as soon as it has the request, and would answer only after an hour.
    server_.set_handler("GET", "/silent", [this](const testing::FakeHttpRequest&) {
        // A step of 300 ms passes the 250 ms limit. The reply's real delay of an hour makes sure
        // that nothing else can end the request.
        clock_.advance(300ms);
        return FakeHttpReply{.status = 200, .body = "late", .delay = 1h};
    });
    // The steady one sends a byte every 200 ms, each once the one before it has arrived: 1.6 s in all.
    RecordingSink sink;
    // Each gap of 200 ms stays below the 250 ms limit although the total of 8 x 200 = 1600 ms is
    // far above it. Before a step the server waits until the earlier bytes have arrived; otherwise
    // two steps could fall into one gap and look like 400 ms of silence.
    server_.enqueue("GET", "/steady", {.status = 200, .body = std::string(8, 'x'), .chunk_size = 1,
                                       .before_chunk = [&](std::size_t offset) {
                                           wait_for_client(sink.received, offset);
                                           clock_.advance(200ms);
                                       }});
    auto silent = request("GET", "/silent");
    silent.inactivity_timeout = 250ms;
    auto steady = request("GET", "/steady");
    steady.inactivity_timeout = 250ms;

    const auto error = expect_failure(silent);
    EXPECT_EQ(error.kind(), HttpFailureKind::TimedOut);
    EXPECT_TRUE(error.retryable());
    EXPECT_THAT(std::string(error.what()), HasSubstr("no data moved for 0.25 s"));

    EXPECT_EQ(transport_.send(steady, &sink).status, 200);
    EXPECT_EQ(sink.body, std::string(8, 'x'));
}

TEST_F(HttpTransportTest, TheDeadlineEndsATrickledReplyButNotABodyASinkTakes) {
    // A byte every 100 ms, 2 s in all.
    RecordingSink sink;
    Latch listing_given_up;
    // The clock moves before each byte, so at offset 5 it has moved six times: 600 ms, beyond the
    // 400 ms deadline. Holding the server there keeps the reply from finishing before the client
    // notices.
    server_.enqueue("GET", "/listing", {.status = 200, .body = std::string(20, 't'), .chunk_size = 1,
                                        .before_chunk = [&](std::size_t offset) {
                                            clock_.advance(100ms);
                                            // Past the deadline the rest waits until the client has given up.
                                            if (offset == 5) listing_given_up.wait();
                                        }});
    server_.enqueue("GET", "/download", {.status = 200, .body = std::string(20, 't'), .chunk_size = 1,
                                         .before_chunk = [&](std::size_t offset) {
                                             wait_for_client(sink.received, offset);
                                             clock_.advance(100ms);
                                         }});
    auto listing = request("GET", "/listing");
    listing.inactivity_timeout = 1h;  // only the deadline can end it
    listing.total_timeout = 400ms;
    // The copy keeps the 400 ms deadline. The download takes 2 s on the manual clock and still
    // succeeds, because the deadline does not apply to a body that a sink takes.
    auto download = listing;
    download.url = server_.url("/download");

    const auto error = expect_failure(listing);
    // The server's thread is still waiting in the callback of the sixth byte and has to be let go.
    listing_given_up.open();
    EXPECT_EQ(error.kind(), HttpFailureKind::TimedOut);
    EXPECT_EQ(error.code(), HTTP_TIMEOUT_CODE);
    EXPECT_THAT(std::string(error.what()), HasSubstr("did not finish within 0.4 s"));

    EXPECT_EQ(transport_.send(download, &sink).status, 200);
    EXPECT_EQ(sink.body, std::string(20, 't'));
}

TEST_F(HttpTransportTest, BodiesHeldInMemoryAreCappedAndTheErrorQuotesNoneOfThem) {
    const std::string secret_body = "SECRET-" + std::string(1993, 'b');  // 2000 bytes
    server_.set_reply("GET", "/page", FakeHttpReply::text(200, secret_body));
    server_.set_reply("GET", "/error", FakeHttpReply::text(409, secret_body));
    auto req = request("GET", "/page");
    req.headers.add("Authorization", "Bearer SECRET-TOKEN");

    // The cap is inclusive: 2000 bytes pass a limit of 2000, and the last check of this test shows
    // that they fail a limit of 1999.
    req.max_body_bytes = 2000;
    EXPECT_EQ(transport_.send(req).body, secret_body);
    RecordingSink taking;
    req.max_body_bytes = 100;
    EXPECT_EQ(transport_.send(req, &taking).status, 200);  // a sink's body is its own business
    EXPECT_EQ(taking.body, secret_body);

    // A page collected whole, and an error reply that a download's sink leaves to the reply.
    auto error_req = req;
    error_req.url = server_.url("/error");
    // This sink turns the body down, so the error text is collected in memory after all and the
    // cap applies to it.
    RecordingSink declining(false);
    for (const auto& error : {expect_failure(req), expect_failure(error_req, &declining)}) {
        EXPECT_EQ(error.kind(), HttpFailureKind::ReplyTooLarge);
        EXPECT_EQ(error.code(), HTTP_REPLY_TOO_LARGE_CODE);
        EXPECT_FALSE(error.retryable());
        EXPECT_THAT(std::string(error.what()), HasSubstr("127.0.0.1"));
        EXPECT_THAT(std::string(error.what()), Not(HasSubstr("SECRET")));
    }
    req.max_body_bytes = 1999;
    EXPECT_EQ(expect_failure(req).kind(), HttpFailureKind::ReplyTooLarge);
}

TEST_F(HttpTransportTest, AServerThatNeverAnswersTheHandshakeHitsTheConnectTimeOut) {
    // The kernel completes the TCP connection on the listening socket; nobody ever speaks TLS.
    const int mute = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero, so the system picks a free one at bind(); getsockname() then reads
    // it back for the address below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(mute, 4), 0);
    socklen_t length = sizeof(address);
    ::getsockname(mute, reinterpret_cast<sockaddr*>(&address), &length);
    auto req = request("GET", "/");
    req.url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    // The connect limit must cover the TLS handshake as well, since the TCP connection itself
    // succeeds. The manual clock stands still in this test, so this limit has to run on real time.
    req.connect_timeout = 200ms;
    // Beyond the test's own time limit: only the connect time-out can end this request.
    req.inactivity_timeout = std::chrono::hours(1);

    const auto error = expect_failure(req);
    ::close(mute);

    EXPECT_EQ(error.kind(), HttpFailureKind::TimedOut);
    EXPECT_EQ(error.code(), HTTP_TIMEOUT_CODE);
}

TEST_F(HttpTransportTest, CancelStopsADownloadMidway) {
    const std::string body(1 << 20, 'd');
    // The body is 1 MiB in 64 chunks of 16 KiB, 5 ms apart. The cancel turns true after 65536
    // bytes, which is four chunks, and leaves plenty of the body unsent when the client stops.
    server_.enqueue("GET", "/big", {.status = 200, .body = body, .chunk_size = 16384, .chunk_delay = 5ms});
    RecordingSink sink;
    auto req = request("GET", "/big");
    req.should_cancel = [&] { return sink.received.load() >= 65536; };

    const auto error = expect_failure(req, &sink);

    EXPECT_EQ(error.kind(), HttpFailureKind::Canceled);
    EXPECT_EQ(error.code(), HTTP_CANCELED_CODE);
    EXPECT_FALSE(error.retryable());
    // A little more than the 65536 bytes may arrive before the callback is asked again, so the
    // count is checked as a range. Staying below the full size is what proves the stop.
    EXPECT_GE(sink.received.load(), 65536u);
    EXPECT_LT(sink.received.load(), body.size());
}

TEST_F(HttpTransportTest, CancelBeforeAnyReplyEndsTheWait) {
    server_.enqueue("GET", "/slow", {.status = 200, .delay = 3s});
    const auto started = std::chrono::steady_clock::now();
    auto req = request("GET", "/slow");
    // Nothing arrives during these 100 ms, so the callback must also be asked while the transport
    // is idle and not just when data comes in.
    req.should_cancel = [&] { return std::chrono::steady_clock::now() - started > 100ms; };

    // Without the cancel the reply would come, after 3 s.
    EXPECT_EQ(expect_failure(req).kind(), HttpFailureKind::Canceled);
}

TEST_F(HttpTransportTest, StreamsRequestBodiesFromMemoryAndFileRanges) {
    testing::TempDir dir;
    std::string content;
    for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 26);
    const auto file = dir.write("source.bin", content);
    server_.set_reply("PUT", "/upload", {.status = 308});
    server_.set_reply("POST", "/upload", {.status = 200});

    auto range = request("PUT", "/upload");
    // Covers bytes 1000 to 250999 of the 300000, with data left out on both sides. A transport
    // that ignored the offset or read on to the end of the file would fail the comparison below.
    range.body = HttpBody::file_range({.path = file, .offset = 1000, .length = 250000});
    EXPECT_EQ(transport_.send(range).status, 308);
    auto bytes = request("POST", "/upload");
    bytes.body = HttpBody::bytes("code=abc&grant_type=authorization_code");
    bytes.headers.add("Content-Type", "application/x-www-form-urlencoded");
    EXPECT_EQ(transport_.send(bytes).status, 200);
    EXPECT_EQ(transport_.send(request("POST", "/upload")).status, 200);

    const auto puts = server_.requests_to("PUT", "/upload");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].body, content.substr(1000, 250000));
    EXPECT_EQ(puts[0].header("Content-Length"), "250000");
    // libcurl can add "Expect: 100-continue" to larger uploads by itself and then hold the body
    // back while it waits for an answer.
    EXPECT_FALSE(puts[0].header("Expect"));
    const auto posts = server_.requests_to("POST", "/upload");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].body, "code=abc&grant_type=authorization_code");
    EXPECT_EQ(posts[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // A POST without a body (a download) says so, and gets no content type of the library's own.
    EXPECT_EQ(posts[1].header("Content-Length"), "0");
    EXPECT_FALSE(posts[1].header("Content-Type"));
}

TEST_F(HttpTransportTest, AFileRangeBeyondTheFileFailsAsAFileError) {
    testing::TempDir dir;
    const auto file = dir.write("short.bin", "12345");
    server_.set_reply("PUT", "/upload", {.status = 200});
    auto req = request("PUT", "/upload");
    // Three of the ten bytes asked for exist after offset 2. The announced length can't be met,
    // and the fault lies with the local file, so it is reported as a file error and not as a
    // network failure that might be retried.
    req.body = HttpBody::file_range({.path = file, .offset = 2, .length = 10});

    EXPECT_THROW(transport_.send(req), std::filesystem::filesystem_error);
}

TEST_F(HttpTransportTest, ASinkSeesTheHeadFirstAndMayLeaveAnErrorBodyToTheReply) {
    // Two replies are queued for the same path and used in order, first the good one, then the
    // 409. The seven bytes of the first arrive in pieces of 3, 3 and 1 but still count as one
    // "body" event.
    server_.enqueue("GET", "/file", {.status = 200, .headers = {{"ETag", "v1"}}, .body = "content", .chunk_size = 3});
    server_.enqueue("GET", "/file", FakeHttpReply::json(409, R"({"error_summary": "path/not_found/"})"));

    RecordingSink ok_sink;
    const auto ok = transport_.send(request("GET", "/file"), &ok_sink);
    EXPECT_EQ(ok_sink.events, (std::vector<std::string>{"head 200", "body"}));
    EXPECT_EQ(ok_sink.head_headers.get("etag"), "v1");
    EXPECT_EQ(ok_sink.body, "content");
    EXPECT_EQ(ok.status, 200);
    // A body goes to one place: what the sink took is not kept in the response as well. For the
    // 409 below it is the other way round.
    EXPECT_TRUE(ok.body.empty());

    RecordingSink error_sink;
    const auto failed = transport_.send(request("GET", "/file"), &error_sink);
    EXPECT_EQ(error_sink.events, (std::vector<std::string>{"head 409"}));
    EXPECT_EQ(failed.status, 409);
    EXPECT_EQ(failed.body, R"({"error_summary": "path/not_found/"})");
}

TEST_F(HttpTransportTest, WhatASinkThrowsReachesTheCaller) {
    server_.set_reply("GET", "/file", FakeHttpReply::text(200, "content"));
    struct FullDisk : HttpResponseSink {
        bool on_head(const HttpResponseHead&) override { return true; }
        // This throws while the transfer is running. libcurl is C code and calls back into the
        // transport, so the exception has to be brought past it and out of send().
        void on_body(std::string_view) override { throw std::runtime_error("disk full"); }
    } sink;

    EXPECT_THROW(transport_.send(request("GET", "/file"), &sink), std::runtime_error);
}

TEST_F(HttpTransportTest, AbruptClosesAreNetworkFailures) {
    server_.enqueue("GET", "/gone", {.status = 200, .close_without_reply = true});
    server_.enqueue("GET", "/cut", {.status = 200, .body = std::string(4096, 'c'), .close_after_bytes = 100});

    const auto no_reply = expect_failure(request("GET", "/gone"));
    EXPECT_EQ(no_reply.kind(), HttpFailureKind::Network);
    EXPECT_EQ(no_reply.code(), HTTP_NETWORK_CODE);
    EXPECT_TRUE(no_reply.retryable());

    RecordingSink sink;
    EXPECT_EQ(expect_failure(request("GET", "/cut"), &sink).kind(), HttpFailureKind::Network);
    EXPECT_EQ(sink.head_status, 200);
    // The sink has already received the head and 100 of 4096 bytes when the failure is thrown. A
    // caller that writes to a file must therefore expect a partial one after an error.
    EXPECT_EQ(sink.body.size(), 100u);
}

TEST_F(HttpTransportTest, ErrorTextsNameTheHostButNoSecret) {
    const std::string host = "127.0.0.1:" + std::to_string(server_.port());
    HttpRequest secretive = request("POST", "/token");
    // The user info, the query, the header and the body each hold a text with SECRET in it, so one
    // search in the message covers all four. The path is looked for separately.
    secretive.url = "https://user:SECRET-USERINFO@" + host + "/token?refresh_token=SECRET-QUERY";
    secretive.headers.add("Authorization", "Bearer SECRET-HEADER");
    secretive.body = HttpBody::bytes("client_secret=SECRET-BODY");
    HttpRequest untrusted = secretive;
    untrusted.ca_bundle = testing::test_certificates().other_ca_cert;
    const auto check = [&](const HttpTransportError& error, HttpFailureKind kind) {
        EXPECT_EQ(error.kind(), kind);
        const std::string text = error.what();
        EXPECT_THAT(text, HasSubstr(host));
        EXPECT_THAT(text, Not(HasSubstr("SECRET")));
        EXPECT_THAT(text, Not(HasSubstr("/token")));
    };

    check(expect_failure(untrusted), HttpFailureKind::TlsVerification);
    // The order matters: the certificate failure needs a running server, and the network failure
    // needs the same port with nobody listening.
    server_.stop();
    check(expect_failure(secretive), HttpFailureKind::Network);
}

TEST_F(HttpTransportTest, RefusesHeaderFieldsWithLineBreaks) {
    auto req = request("GET", "/about");
    // Sent as it is, the line break would end this field and begin a second header. The field is
    // refused before anything goes out, with an exception that marks a caller's mistake and not a
    // failed request.
    req.headers.add("X-Arg", "a\r\nInjected: yes");
    EXPECT_THROW(transport_.send(req), std::invalid_argument);
    EXPECT_TRUE(server_.requests().empty());
}

} // namespace
} // namespace quillmere::storage::net
