/*
 * Runs a scripted HTTPS server inside the test process, with certificates made by the openssl
 * command. Tests fill routes_ from their own thread, while httplib workers pass requests through
 * one serve lambda that records them, picks a reply through take_reply and find_route, and sends
 * it whole, in pieces or cut short. mutex_ covers the routes and the recorded requests; a second
 * mutex in Impl covers the stop flag that ends waits. The constructor binds and starts the
 * listening thread before it returns, and stop wakes sleeping workers before it joins that thread.
 */
#include "fake_https_server.h"

#include "base/child_process.h"
#include "base/paths.h"

#include <QStringList>
#include <QTemporaryDir>

#include <httplib.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;
using base::to_path;
using base::to_qstring;

// The size check comes first because this form of std::equal reads b for the full length of a. The
// casts are needed because std::tolower is undefined for negative char values.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open ends up here too, since it leaves the stream in a failed state.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void openssl(const QStringList& arguments) {
    const auto result = base::run_child_process(QStringLiteral("openssl"), arguments, {.timeout = std::chrono::seconds(30)});
    if (!result.succeeded())
        throw std::runtime_error("openssl " + arguments.join(QLatin1Char(' ')).toStdString() +
                                 " failed: " + result.error_text.toStdString() + result.std_err.toStdString());
}

// A self-signed CA with an EC key (fast to make).
void make_ca(const fs::path& dir, const std::string& name, const fs::path& cert, const fs::path& key) {
    const auto config = dir / (name + ".cnf");
    // The server certificate's authorityKeyIdentifier is taken from the subjectKeyIdentifier asked
    // for here, so the two settings belong together.
    write_text(config, "[req]\ndistinguished_name = dn\nprompt = no\nx509_extensions = v3_ca\n"
                       "[dn]\nCN = " + name + "\n"
                       "[v3_ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                       "subjectKeyIdentifier = hash\n");
    // -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase.
    openssl({"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", to_qstring(key), "-out", to_qstring(cert), "-days", "3", "-config", to_qstring(config)});
}

TestCertificates make_certificates(const fs::path& dir) {
    TestCertificates certs{.ca_cert = dir / "ca.pem",
                           .server_cert = dir / "server.pem",
                           .server_key = dir / "server.key",
                           .other_ca_cert = dir / "other-ca.pem"};
    // The CA's private key is not part of the result; it is needed just to sign the server
    // certificate below.
    const auto ca_key = dir / "ca.key";
    make_ca(dir, "Quillmere Test CA", certs.ca_cert, ca_key);
    make_ca(dir, "Unrelated Test CA", certs.other_ca_cert, dir / "other-ca.key");

    const auto config = dir / "server.cnf";
    // One file serves two commands: req reads [req] and [dn], and x509 takes [ext] as its
    // extension file. The IP entry in subjectAltName is what lets clients verify a URL that names
    // 127.0.0.1.
    write_text(config, "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = 127.0.0.1\n"
                       "[ext]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                       "extendedKeyUsage = serverAuth\nsubjectAltName = IP:127.0.0.1,DNS:localhost\n"
                       "authorityKeyIdentifier = keyid\n");
    const auto csr = dir / "server.csr";
    openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             to_qstring(certs.server_key), "-out", to_qstring(csr), "-config", to_qstring(config)});
    // Extensions are passed again at signing because they come from the signer, not from the
    // request. An explicit serial number spares openssl a serial file.
    openssl({"x509", "-req", "-in", to_qstring(csr), "-CA", to_qstring(certs.ca_cert), "-CAkey", to_qstring(ca_key),
             "-set_serial", "4096", "-days", "3", "-out", to_qstring(certs.server_cert), "-extfile", to_qstring(config),
             "-extensions", "ext"});
    return certs;
}

} // namespace

const TestCertificates& test_certificates() {
    // The folder is declared before the certificates so that it exists when they are made; it is
    // removed at process exit. If making them throws, certs stays uninitialized and the next call
    // tries again.
    static QTemporaryDir dir;
    static const TestCertificates certs = make_certificates(to_path(dir.path()));
    return certs;
}

std::optional<std::string> FakeHttpRequest::header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
        if (same_name(field, name)) return value;
    }
    return std::nullopt;
}

std::optional<std::string> FakeHttpRequest::param(const std::string& name) const {
    // With a repeated parameter, find may return any one of its values; read params directly when
    // repeats matter.
    const auto found = params.find(name);
    if (found == params.end()) return std::nullopt;
    return found->second;
}

FakeHttpReply FakeHttpReply::json(int status, std::string body) {
    return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

FakeHttpReply FakeHttpReply::text(int status, std::string body) {
    return {.status = status, .headers = {{"Content-Type", "text/plain"}}, .body = std::move(body)};
}

struct FakeHttpsServer::Impl {
    explicit Impl(const TestCertificates& certs)
        : server(certs.server_cert.c_str(), certs.server_key.c_str()) {}

    // Sleeps unless the server stops first; false when it stopped.
    bool pause(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex);
        // The predicate is tested before the first wait, so a pause that starts after stop returns
        // false at once. A 500 ms pause returns true after 500 ms, or false at 100 ms if stop
        // comes then.
        return !stopping_changed.wait_for(lock, duration, [this] { return stopping; });
    }

    httplib::SSLServer server;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable stopping_changed;
    // Guarded by the mutex above and not set back to false, so a stopped server cannot be started
    // again.
    bool stopping = false;
};

FakeHttpsServer::FakeHttpsServer() : impl_(std::make_unique<Impl>(test_certificates())) {
    auto& server = impl_->server;
    if (!server.is_valid()) throw std::runtime_error("the fake HTTPS server could not load its certificate");
    // Up to eight connections are served at once. A reply waiting in pause keeps its worker busy
    // for that time.
    server.new_task_queue = [] { return new httplib::ThreadPool(8); };
    // Replies go out as separate TLS records; without this each request waits out a delayed ACK (~40 ms).
    server.set_tcp_nodelay(true);

    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
        FakeHttpRequest request{.method = req.method, .path = req.path, .body = req.body};
        // Splits at the first question mark, so "/a?x=1?y" gives the query "x=1?y".
        if (const auto mark = req.target.find('?'); mark != std::string::npos) request.query = req.target.substr(mark + 1);
        for (const auto& [name, value] : req.params) request.params.emplace(name, value);
        for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
        {
            // Recording comes before the reply is chosen, so unrouted, delayed and failing
            // requests are kept too, and a handler can find its own request in the list.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }

        std::optional<FakeHttpReply> scripted;
        // An exception from a handler is turned into a test failure here, on the worker thread,
        // and the client still gets an answer instead of waiting.
        try {
            scripted = take_reply(request);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "fake server handler for " << request.method << " " << request.path
                          << " threw: " << error.what();
            scripted = FakeHttpReply::text(500, "handler failed");
        }
        if (!scripted) {
            res.status = 404;
            res.set_content("no route for " + request.method + " " + request.path, "text/plain");
            return;
        }
        // Shared ownership, because the content provider below runs after this lambda has returned
        // and still reads the body.
        auto reply = std::make_shared<FakeHttpReply>(std::move(*scripted));
        if (reply->delay.count() > 0 && !impl_->pause(reply->delay)) return;
        if (reply->close_without_reply) {
            ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
            return;
        }
        res.status = reply->status;
        // An empty type means that no content is set for an empty body, unless the reply's headers
        // name a type.
        std::string content_type = reply->body.empty() ? "" : "application/octet-stream";
        for (const auto& [name, value] : reply->headers) {
            // Kept out of set_header because the calls below take the type as an argument.
            if (same_name(name, "Content-Type")) {
                content_type = value;
            } else {
                res.set_header(name.c_str(), value);
            }
        }
        // The streamed path is taken just when one of these two is set, so chunk_delay and
        // before_chunk have no effect without them.
        if (reply->chunk_size == 0 && !reply->close_after_bytes) {
            if (!content_type.empty()) res.set_content(reply->body, content_type.c_str());
            return;
        }
        Impl* impl = impl_.get();
        // The full body size is announced even when close_after_bytes will cut the body short,
        // which is how the client can notice the loss.
        res.set_content_provider(
            reply->body.size(), content_type.empty() ? "application/octet-stream" : content_type.c_str(),
            [reply, impl](size_t offset, size_t length, httplib::DataSink& sink) {
                // Returning false drops the connection. With a 10-byte body, chunk_size 4 and
                // close_after_bytes 6, the pieces are 4 bytes at offset 0 and 2 at offset 4, and
                // offset 6 ends here. This test must stay ahead of the unsigned subtraction below,
                // which would wrap.
                if (reply->close_after_bytes && offset >= *reply->close_after_bytes) return false;
                if (reply->chunk_delay.count() > 0 && !impl->pause(reply->chunk_delay)) return false;
                if (reply->before_chunk) reply->before_chunk(offset);
                size_t n = reply->chunk_size > 0 ? std::min(reply->chunk_size, length) : length;
                if (reply->close_after_bytes) n = std::min(n, *reply->close_after_bytes - offset);
                return n == 0 || sink.write(reply->body.data() + offset, n);
            });
    };
    // The pattern matches any path, so routing is left to find_route.
    server.Get(".*", serve);
    server.Post(".*", serve);
    server.Put(".*", serve);
    server.Patch(".*", serve);
    server.Delete(".*", serve);
    server.Options(".*", serve);

    // Binding happens on this thread so that port_ is known before the constructor returns.
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake HTTPS server could not bind 127.0.0.1");
    // The wait below lasts until the loop runs, so a stop right after construction has a running
    // server to act on.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpsServer::~FakeHttpsServer() { stop(); }

void FakeHttpsServer::stop() {
    {
        // Setting the flag under the lock keeps a worker from missing the wake-up between its test
        // and its wait. The wake-up must come before the join, which waits for sleeping workers. A
        // second call finds the thread no longer joinable and skips the rest.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stopping_changed.notify_all();
    if (impl_->thread.joinable()) {
        impl_->server.stop();
        impl_->thread.join();
    }
}

std::string FakeHttpsServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string FakeHttpsServer::url(std::string_view path) const { return base_url() + std::string(path); }

void FakeHttpsServer::enqueue(const std::string& method, const std::string& path, FakeHttpReply reply) {
    std::lock_guard lock(mutex_);
    // Creates the route if needed, and it stays after its queue runs dry: an exact path without a
    // handler then answers 404 rather than falling back to a prefix route.
    routes_[{method, path}].queued.push_back(std::move(reply));
}

void FakeHttpsServer::set_handler(const std::string& method, const std::string& path, FakeHttpHandler handler) {
    std::lock_guard lock(mutex_);
    routes_[{method, path}].handler = std::move(handler);
}

void FakeHttpsServer::set_reply(const std::string& method, const std::string& path, FakeHttpReply reply) {
    // The lambda owns the reply and returns a copy on each call, so it does not run out as queued
    // replies do.
    set_handler(method, path, [reply = std::move(reply)](const FakeHttpRequest&) { return reply; });
}

// The caller must hold mutex_, for the search and for as long as it uses the returned pointer.
FakeHttpsServer::Route* FakeHttpsServer::find_route(const std::string& method, const std::string& path) {
    if (const auto exact = routes_.find({method, path}); exact != routes_.end()) return &exact->second;
    Route* best = nullptr;
    std::size_t best_length = 0;
    for (auto& [key, route] : routes_) {
        const auto& [route_method, pattern] = key;
        if (route_method != method || pattern.empty() || pattern.back() != '*') continue;
        const std::string_view prefix(pattern.data(), pattern.size() - 1);
        if (path.compare(0, prefix.size(), prefix) == 0 && (!best || prefix.size() > best_length)) {
            best = &route;
            best_length = prefix.size();
        }
    }
    return best;
}

std::optional<FakeHttpReply> FakeHttpsServer::take_reply(const FakeHttpRequest& request) {
    FakeHttpHandler handler;
    {
        std::lock_guard lock(mutex_);
        Route* route = find_route(request.method, request.path);
        if (!route) return std::nullopt;
        // Taking the reply off the queue under the lock gives each one-shot reply to a single
        // request, even when requests arrive in parallel.
        if (!route->queued.empty()) {
            FakeHttpReply reply = std::move(route->queued.front());
            route->queued.pop_front();
            return reply;
        }
        if (!route->handler) return std::nullopt;
        // Copied so that a test can replace the handler while this call is still running it.
        handler = route->handler;
    }
    return handler(request);  // outside the lock: handlers may look at the recorded requests
}

std::vector<FakeHttpRequest> FakeHttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<FakeHttpRequest> FakeHttpsServer::requests_to(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<FakeHttpRequest> matching;
    for (const auto& request : requests_) {
        if (request.method == method && request.path == path) matching.push_back(request);
    }
    return matching;
}

void FakeHttpsServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

} // namespace quillmere::testing
