/*
 * Exercises LoopbackListener over real sockets on 127.0.0.1. Where requests must be answered
 * during a wait, a case starts a listener, runs wait() on a std::async thread and plays the
 * browser from the test thread, then collects the result through the future. The listener is
 * declared before that future because the lambda captures it by reference: the future's destructor
 * blocks until wait() returns, so the listener outlives it even when an assertion leaves the test
 * early. Raw sockets create what an HTTP client cannot, such as a half-sent request or a port
 * already taken.
 */
#include "storage/net/loopback_listener.h"

#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <atomic>
#include <future>
#include <string>
#include <thread>

namespace quillmere::storage::net {
namespace {

using namespace std::chrono_literals;

// The queries below repeat this value literally, so a change here must be made in them too. Its
// characters need no percent-encoding.
const QString STATE = QStringLiteral("s7A-state_value");
const std::string PAGE = "<html><body><h1>Quillmere</h1><p>You can return to the app now.</p></body></html>";

// The port stays unset, so tests read the real one from port(). Cases that need other settings
// change their own copy. Designated initializers must follow the declaration order of the struct's
// members.
LoopbackListenerOptions options(LoopbackCompletion completion = LoopbackCompletion::CodeOrError) {
    return {.redirect_path = "/oauth2/callback",
            .completion = completion,
            .page_body = PAGE,
            .read_timeout = 200ms,
            .poll_interval = 10ms};
}

// Each call uses a new client and so a new connection. The result converts to false when no
// response came, which the cancel and timeout cases take as the sign that the port is closed.
httplib::Result get(std::uint16_t port, const std::string& target, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", port);
    // Generous: a loaded machine may take a while to answer; a refused connection fails at once anyway.
    client.set_connection_timeout(30);
    client.set_read_timeout(30);
    return client.Get(target.c_str(), headers);
}

// A plain socket bound to 127.0.0.1 (port 0: any), optionally listening.
class RawSocket {
public:
    explicit RawSocket(bool share_port = false) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        // Must be set before bind(). The kernel lets sockets share a port only if each of them has
        // set SO_REUSEPORT.
        if (share_port) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
    }
    ~RawSocket() { ::close(fd_); }
    bool listen_on(std::uint16_t port) {
        sockaddr_in address = loopback(port);
        return ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd_, 4) == 0;
    }
    bool connect_to(std::uint16_t port) {
        sockaddr_in address = loopback(port);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    // Asks the kernel, so it also gives the port chosen when listen_on(0) was called.
    std::uint16_t port() const {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default SIGPIPE
    // would end the whole test program.
    void send_text(const std::string& text) { (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
    // Blocks until the peer closes (true) or thirty seconds pass (false).
    bool closed_by_peer() {
        timeval limit{.tv_sec = 30, .tv_usec = 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        char buffer[256];
        // Reply bytes are read and dropped, so an answer sent before the close does not hide the
        // close itself.
        while (true) {
            const auto n = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (n == 0) return true;
            // A reset is also a close: TCP may send one when the peer closes with unread data. An
            // expired receive limit sets a different errno and gives false.
            if (n < 0) return errno == ECONNRESET;
        }
    }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    int fd_;
};

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. The query is sent as written, with any percent-encoding already in place. PrintTo
// makes GoogleTest show the name instead of raw bytes.
struct RedirectCase {
    const char* name;
    std::string query;
    LoopbackResult expected;
    friend void PrintTo(const RedirectCase& c, std::ostream* out) { *out << c.name; }
};

class LoopbackRedirectTest : public ::testing::TestWithParam<RedirectCase> {};

// The browser gets the same page with status 200 whether the login worked or not; only the result
// of wait() tells the outcomes apart.
TEST_P(LoopbackRedirectTest, TheRedirectDecidesByCodeStateAndError) {
    auto listener = LoopbackListener::start(STATE, options());
    auto waited = std::async(std::launch::async, [&] { return listener->wait(5s); });

    const auto reply = get(listener->port(), "/oauth2/callback?" + GetParam().query);

    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply->body, PAGE);
    // Compares the whole result, so fields a case leaves out must hold their defaults. A
    // StateMismatch therefore must not carry the code it received.
    EXPECT_EQ(waited.get(), GetParam().expected);
}

// MatchingState also covers decoding: c0de%2Fx must arrive as c0de/x. In FirstNonEmptyValuesCount
// the empty code is passed over for abc, and the later state=other does not displace the matching
// one. A missing state counts the same as a wrong one.
INSTANTIATE_TEST_SUITE_P(
    Redirects, LoopbackRedirectTest,
    ::testing::Values(
        RedirectCase{"MatchingState", "code=c0de%2Fx&state=s7A-state_value",
                     {.outcome = LoopbackOutcome::Authorized, .code = QStringLiteral("c0de/x")}},
        RedirectCase{"FirstNonEmptyValuesCount", "code=&code=abc&state=s7A-state_value&state=other",
                     {.outcome = LoopbackOutcome::Authorized, .code = QStringLiteral("abc")}},
        RedirectCase{"WrongState", "code=abc&state=forged", {.outcome = LoopbackOutcome::StateMismatch}},
        RedirectCase{"MissingState", "code=abc", {.outcome = LoopbackOutcome::StateMismatch}},
        RedirectCase{"ProviderError", "error=access_denied&state=s7A-state_value",
                     {.outcome = LoopbackOutcome::ProviderError, .error = QStringLiteral("access_denied")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoopbackListenerTest, RedirectUriNamesTheLoopbackPortAndPath) {
    auto with_path = LoopbackListener::start(STATE, options());
    auto without_path = LoopbackListener::start(STATE, {.page_body = PAGE});
    EXPECT_EQ(with_path->redirect_uri(), QStringLiteral("http://127.0.0.1:%1/oauth2/callback").arg(with_path->port()));
    // Without a redirect path the URI ends at the port, with no trailing slash.
    EXPECT_EQ(without_path->redirect_uri(), QStringLiteral("http://127.0.0.1:%1").arg(without_path->port()));
    EXPECT_NE(with_path->port(), 0);
}

// A 200 reply does not mean the wait is over: the second request hits the right path and gets 200,
// but has neither code nor error.
TEST(LoopbackListenerTest, CodeOrErrorKeepsWaitingThroughRequestsWithoutEither) {
    auto listener = LoopbackListener::start(STATE, options());
    auto waited = std::async(std::launch::async, [&] { return listener->wait(5s); });

    EXPECT_EQ(get(listener->port(), "/favicon.ico")->status, 404);
    EXPECT_EQ(get(listener->port(), "/oauth2/callback?state=s7A-state_value")->status, 200);
    EXPECT_EQ(get(listener->port(), "/oauth2/callback?code=abc&state=s7A-state_value")->status, 200);

    // A wait ended by one of the first two requests would not carry the code of the third.
    const auto result = waited.get();
    EXPECT_EQ(result.outcome, LoopbackOutcome::Authorized);
    EXPECT_EQ(result.code, QStringLiteral("abc"));
}

TEST(LoopbackListenerTest, RequiredStateTurnsAwayStrayAndForgedRequestsUntilTheRealRedirect) {
    auto opts = options();
    opts.require_state = true;
    auto listener = LoopbackListener::start(STATE, opts);
    auto waited = std::async(std::launch::async, [&] { return listener->wait(5s); });

    // Each target lacks the right state, the right path or both. The last has the right state on a
    // wrong path, so the state alone is not enough; an error without the state must not end the
    // wait either.
    for (const char* target : {"/favicon.ico", "/oauth2/callback", "/oauth2/callback?code=forged",
                               "/oauth2/callback?code=forged&state=guessed", "/oauth2/callback?error=access_denied",
                               "/elsewhere?code=forged&state=s7A-state_value"}) {
        const auto reply = get(listener->port(), target);
        ASSERT_TRUE(reply) << target;
        EXPECT_EQ(reply->status, 404) << target;
        EXPECT_NE(reply->body, PAGE) << target;
    }
    EXPECT_EQ(get(listener->port(), "/oauth2/callback?code=real&state=s7A-state_value")->status, 200);

    EXPECT_EQ(waited.get(), (LoopbackResult{.outcome = LoopbackOutcome::Authorized, .code = QStringLiteral("real")}));
}

// With any_path set, even /favicon.ico gets the page, where the earlier CodeOrError case answers
// 404. Having neither code nor error, it ends the wait as Incomplete.
TEST(LoopbackListenerTest, FirstRequestModeEndsOnARequestWithoutCode) {
    auto opts = options(LoopbackCompletion::FirstRequest);
    opts.any_path = true;
    auto listener = LoopbackListener::start(STATE, opts);
    auto waited = std::async(std::launch::async, [&] { return listener->wait(5s); });

    EXPECT_EQ(get(listener->port(), "/favicon.ico")->body, PAGE);

    EXPECT_EQ(waited.get().outcome, LoopbackOutcome::Incomplete);
}

TEST(LoopbackListenerTest, OversizeRequestsAreRefusedAndDoNotCount) {
    auto listener = LoopbackListener::start(STATE, options());
    auto waited = std::async(std::launch::async, [&] { return listener->wait(5s); });
    // Both oversize requests carry this valid code and state. Had either counted, the wait would
    // return abc instead of small.
    const std::string good = "/oauth2/callback?code=abc&state=s7A-state_value";
    const std::string padding(6000, 'p');

    // Three headers of 6000 characters make about 18000 in total; the target below is 47 + 5 +
    // 9000 = 9052 characters long. Only the header case fixes the exact status.
    const auto many_headers = get(listener->port(), good, {{"X-A", padding}, {"X-B", padding}, {"X-C", padding}});
    const auto long_target = get(listener->port(), good + "&pad=" + std::string(9000, 'p'));

    ASSERT_TRUE(many_headers);
    EXPECT_EQ(many_headers->status, 431);
    ASSERT_TRUE(long_target);
    EXPECT_GE(long_target->status, 400);
    EXPECT_EQ(get(listener->port(), "/oauth2/callback?code=small&state=s7A-state_value")->status, 200);
    EXPECT_EQ(waited.get().code, QStringLiteral("small"));
}

TEST(LoopbackListenerTest, AStalledConnectionIsClosedAfterTheReadTimeout) {
    auto listener = LoopbackListener::start(STATE, options());
    RawSocket stalled;
    ASSERT_TRUE(stalled.connect_to(listener->port()));
    // The request line stops inside a parameter name and never ends, so the server can only wait
    // for more until its 200 ms read timeout. No wait() is running yet, so connections must be
    // handled from start() on.
    stalled.send_text("GET /oauth2/callback?code=abc&sta");

    EXPECT_TRUE(stalled.closed_by_peer());  // within the socket's receive limit

    auto waited = std::async(std::launch::async, [&] { return listener->wait(5s); });
    EXPECT_EQ(get(listener->port(), "/oauth2/callback?code=abc&state=s7A-state_value")->status, 200);
    EXPECT_EQ(waited.get().outcome, LoopbackOutcome::Authorized);
}

TEST(LoopbackListenerTest, CancelEndsTheWaitAndFreesTheFixedPort) {
    // The system chooses the port and the listener holds it from the start: no probe closes it first for
    // another test to take. The only moment it is free is the one under test.
    auto listener = LoopbackListener::start(STATE, options());
    const std::uint16_t port = listener->port();
    auto opts = options();
    opts.port = port;
    const auto started = std::chrono::steady_clock::now();

    // Runs on the test thread; the predicate turns true once more than 50 ms have passed.
    const auto result = listener->wait(60s, [&] { return std::chrono::steady_clock::now() - started > 50ms; });

    // Only the cancel ends a 60 s wait with this outcome.
    EXPECT_EQ(result.outcome, LoopbackOutcome::Canceled);
    EXPECT_FALSE(get(port, "/oauth2/callback?code=abc&state=s7A-state_value"));  // nobody listens any more
    // The first listener still exists here, so the end of wait() must have released the port, not
    // the destructor.
    auto next = LoopbackListener::start(STATE, opts);
    EXPECT_EQ(next->port(), port);
}

// A listener that set SO_REUSEPORT itself could bind next to this holder and split the incoming
// connections with it. start() must throw instead.
TEST(LoopbackListenerTest, ABusyFixedPortIsReportedEvenWhenItsHolderSharesPorts) {
    RawSocket holder(/*share_port=*/true);
    ASSERT_TRUE(holder.listen_on(0));
    auto opts = options();
    opts.port = holder.port();

    try {
        LoopbackListener::start(STATE, opts);
        FAIL() << "the busy port was bound";
    } catch (const LoopbackPortUnavailable& error) {
        EXPECT_EQ(error.code(), LOOPBACK_PORT_UNAVAILABLE_CODE);
    }
}

TEST(LoopbackListenerTest, TimesOutOnItsClock) {
    auto opts = options();
    // The clock captures these locals by reference, so they are declared before the listener that
    // calls it.
    auto now = std::chrono::steady_clock::now();
    std::atomic<int> looks{0};
    opts.clock = [&] {  // every look at the clock is 100 s later
        ++looks;
        return now += 100s;
    };
    auto listener = LoopbackListener::start(STATE, opts);

    EXPECT_EQ(listener->wait(300s).outcome, LoopbackOutcome::TimedOut);
    // The 300 s ran out on the given clock, not on the real one.
    EXPECT_GE(looks.load(), 2);
    // The listener object is still alive, so a timeout, like a cancel, must itself stop the
    // serving.
    EXPECT_FALSE(get(listener->port(), "/oauth2/callback"));
}

} // namespace
} // namespace quillmere::storage::net
