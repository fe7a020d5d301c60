#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::testing {

// A test CA and a server certificate for 127.0.0.1 and localhost, made by the openssl command
// once per process into a temporary folder, plus a second CA that signed nothing.
struct TestCertificates {
    std::filesystem::path ca_cert;        // PEM bundle that trusts the server certificate
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
    std::filesystem::path other_ca_cert;  // PEM bundle that does not
};
const TestCertificates& test_certificates();

// One request as the fake server received it.
struct FakeHttpRequest {
    std::string method;
    std::string path;                                       // without the query
    std::string query;                                      // the raw text after "?", or empty
    std::multimap<std::string, std::string> params;         // the decoded query parameters
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // First header of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> param(const std::string& name) const;
};

// A scripted reply.
struct FakeHttpReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // "Content-Type" sets the type
    std::string body;
    std::chrono::milliseconds delay{0};         // before the status line is sent
    // Sends the body in pieces of chunk_size bytes with chunk_delay before each one (0: at once).
    std::size_t chunk_size = 0;
    std::chrono::milliseconds chunk_delay{0};
    // Called on the server's thread before each piece goes out, with the offset it starts at: a test's
    // clock can move with the body, or the body wait for the client.
    std::function<void(std::size_t offset)> before_chunk{};
    // Closes the connection without replying at all (after the delay).
    bool close_without_reply = false;
    // Closes the connection after this many body bytes, short of the announced length.
    std::optional<std::size_t> close_after_bytes;

    static FakeHttpReply json(int status, std::string body);
    static FakeHttpReply text(int status, std::string body);
};

using FakeHttpHandler = std::function<FakeHttpReply(const FakeHttpRequest&)>;

// An HTTPS server on 127.0.0.1 (a port chosen by the system) with the certificates above.
// Replies come, for a method and path, first from queued one-shot replies in order, then from a
// handler; a path ending in "*" is a prefix route (the longest matching prefix wins, an exact
// route beats every prefix). Unrouted requests get 404. Every request is recorded.
// Handlers run on the server's threads: guard any state they share with the test.
class FakeHttpsServer {
public:
    FakeHttpsServer();
    ~FakeHttpsServer();
    FakeHttpsServer(const FakeHttpsServer&) = delete;
    FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const;                    // "https://127.0.0.1:{port}"
    std::string url(std::string_view path) const;    // base_url() + path
    std::filesystem::path ca_bundle() const { return test_certificates().ca_cert; }

    void enqueue(const std::string& method, const std::string& path, FakeHttpReply reply);
    void set_handler(const std::string& method, const std::string& path, FakeHttpHandler handler);
    void set_reply(const std::string& method, const std::string& path, FakeHttpReply reply);

    std::vector<FakeHttpRequest> requests() const;
    std::vector<FakeHttpRequest> requests_to(const std::string& method, const std::string& path) const;
    void clear_requests();

    // Stops serving; pending delays end at once. The destructor calls it.
    void stop();

private:
    struct Route {
        std::deque<FakeHttpReply> queued;
        FakeHttpHandler handler;
    };
    struct Impl;

    std::optional<FakeHttpReply> take_reply(const FakeHttpRequest& request);
    Route* find_route(const std::string& method, const std::string& path);

    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Route> routes_;
    std::vector<FakeHttpRequest> requests_;
};

} // namespace quillmere::testing
