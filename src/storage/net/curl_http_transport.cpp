/*
 * Performs one blocking HTTP request per send call with libcurl, driven through a multi handle so
 * that the loop regains control between steps to check cancellation and time limits. The callbacks
 * share one Transfer: the request body is read from memory or a file, the reply head is gathered
 * and offered to the sink, and the reply body goes to the sink or into the response. Exceptions
 * must not pass through libcurl's C frames, so the read, header and write callbacks store them and
 * stop the transfer. After the loop, send rethrows a stored exception or turns a set flag into an
 * HttpTransportError before it looks at libcurl's own result.
 */
#include "storage/net/curl_http_transport.h"

#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace quillmere::storage::net {
namespace {

using Clock = std::chrono::steady_clock;

void ensure_curl_initialised() {
    // curl_global_init has to come before other libcurl use; call_once makes transports built at
    // the same time on several threads wait for the one call.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The deleters below need no null check, because unique_ptr calls them only for a non-null
// pointer.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Host and port only: the path and query of a URL may carry identifiers or tokens.
QString host_of(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    if (!parsed.isValid() || parsed.host().isEmpty()) return QStringLiteral("an invalid address");
    // port() is -1 unless the URL names one, so a default port is left out of messages while an
    // explicit 8443 gives "host:8443".
    return parsed.port() >= 0 ? parsed.host() + QLatin1Char(':') + QString::number(parsed.port()) : parsed.host();
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // Header lines arrive with their line end, so CR and LF are cut here too; a line of nothing
    // else becomes empty, which on_header takes as the end of the head.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Everything the callbacks of one transfer share.
struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponseSink* sink = nullptr;
    // Borrowed from send, which owns the handle; on_header needs it to ask for the status.
    CURL* easy = nullptr;
    HttpResponse response;
    // Set once, by the first head with a status of 200 or more, so the sink's on_head is called at
    // most once.
    bool head_done = false;
    // The sink's answer from on_head. While false, the body is collected under max_body_bytes;
    // once true, neither that limit nor the whole-request deadline applies.
    bool sink_takes_body = false;

    // When this is null, on_read takes the body from body_file instead.
    const std::string* body_bytes = nullptr;
    std::unique_ptr<std::FILE, FileCloser> body_file;
    // Where the body begins in the file. body_position counts from here, not from the start of the
    // file.
    std::uint64_t body_start = 0;
    std::uint64_t body_length = 0;
    std::uint64_t body_position = 0;

    std::function<Clock::time_point()> now;
    // False while connecting, a phase limited by the connect timeout rather than by inactivity.
    bool connected = false;
    Clock::time_point last_activity;
    bool canceled = false;
    bool inactive = false;
    bool overdue = false;     // the whole-request deadline passed
    bool too_large = false;   // the collected body outgrew max_body_bytes
    std::exception_ptr failure;  // thrown by the sink or the body source

    void touch() { last_activity = now(); }
    // The answer sticks: after the first yes should_cancel is not asked again, so a later no
    // cannot undo a cancellation.
    bool cancel_now() {
        if (!canceled && cancel_requested(request->should_cancel)) canceled = true;
        return canceled;
    }
};

std::filesystem::filesystem_error file_error(const char* what, const std::filesystem::path& path, int error) {
    return std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        if (t->cancel_now()) return CURL_READFUNC_ABORT;
        const auto wanted = static_cast<std::uint64_t>(size) * count;
        // body_position stays at or below body_length, here and in on_seek, so the subtraction
        // cannot wrap. At the end n is 0, which tells libcurl that the body is complete.
        const auto n = static_cast<size_t>(std::min(wanted, t->body_length - t->body_position));
        if (n == 0) return 0;
        if (t->body_bytes) {
            std::memcpy(buffer, t->body_bytes->data() + t->body_position, n);
        } else if (std::fread(buffer, 1, n, t->body_file.get()) != n) {
            // body_file is opened only for a file range, so range is not null on this path.
            const auto* range = t->request->body.as_file_range();
            throw file_error(std::ferror(t->body_file.get()) ? "Could not read the upload source"
                                                            : "The upload source is shorter than its range",
                             range->path, std::ferror(t->body_file.get()) ? EIO : ENODATA);
        }
        t->body_position += n;
        t->touch();
        return n;
    } catch (...) {
        t->failure = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

// libcurl calls this to rewind the body when it has to send it again, for example after a reused
// connection turned out to be closed. Offsets count from the start of the body: with body_start
// 1000, offset 0 seeks the file to 1000.
int on_seek(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    // CANTSEEK lets libcurl look for another way to go on, whereas FAIL below ends the transfer.
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t->body_length)
        return CURL_SEEKFUNC_CANTSEEK;
    if (t->body_file && ::fseeko(t->body_file.get(), static_cast<off_t>(t->body_start + offset), SEEK_SET) != 0)
        return CURL_SEEKFUNC_FAIL;
    t->body_position = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// libcurl passes one complete header line per call, status lines and the closing blank line
// included. Returning anything but n ends the transfer.
size_t on_header(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    try {
        t->touch();
        const std::string_view line(buffer, n);
        if (line.rfind("HTTP/", 0) == 0) {
            t->response.headers = {};  // a new status line: an interim reply came before
            return n;
        }
        const auto content = trim(line);
        if (content.empty()) {
            long status = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
            // An interim reply such as 103 also ends in a blank line; its status is below 200, so
            // the wait for the final head goes on.
            if (status >= 200 && !t->head_done) {
                t->head_done = true;
                t->response.status = static_cast<int>(status);
                if (t->sink) t->sink_takes_body = t->sink->on_head({t->response.status, t->response.headers});
            }
            return n;
        }
        // A line that starts with a blank continues the field before it: "a: b" followed by "  c"
        // gives the value "b c". The test needs the untrimmed line, since content has lost the
        // leading blank.
        if ((line.front() == ' ' || line.front() == '\t') && !t->response.headers.fields.empty()) {
            auto& last = t->response.headers.fields.back().second;
            last += ' ';
            last += content;
            return n;
        }
        // Only the first colon separates, so a value may hold more of them; a line without one is
        // dropped.
        const auto colon = content.find(':');
        if (colon != std::string_view::npos)
            t->response.headers.add(std::string(trim(content.substr(0, colon))),
                                    std::string(trim(content.substr(colon + 1))));
        return n;
    } catch (...) {
        t->failure = std::current_exception();
        return 0;
    }
}

// Returning less than n makes libcurl stop with a write error, so the cause is first recorded in
// canceled, too_large or failure for send to report.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    try {
        t->touch();
        if (t->cancel_now()) return 0;
        if (t->sink_takes_body) {
            t->sink->on_body(std::string_view(data, n));
        } else {
            // Compares with the room left instead of adding sizes, so nothing can overflow or
            // wrap. With a limit of 100 and 90 bytes held, 10 more fit and 11 set too_large.
            if (n > t->request->max_body_bytes - std::min(t->request->max_body_bytes, t->response.body.size())) {
                t->too_large = true;
                return 0;
            }
            t->response.body.append(data, n);
        }
        return n;
    } catch (...) {
        t->failure = std::current_exception();
        return 0;
    }
}

// Called once the connection (TLS included) stands: from here on the inactivity limit counts.
int on_connected(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    // Restarts the inactivity clock, so that time spent on connecting does not count against the
    // limit.
    t->touch();
    return CURL_PREREQFUNC_OK;
}

// Only failures about the certificates or their files count; other TLS errors, such as a failed
// handshake, are reported as Network.
bool is_tls_verification_failure(CURLcode code) {
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return true;
    default:
        return false;
    }
}

// curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
// reads: 0L rather than 0, and curl_off_t for a large size.
template <typename T>
void set(CURL* easy, CURLoption option, T value) {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK)
        throw HttpTransportError(HttpFailureKind::Network, QStringLiteral("The HTTP library refused a request setting."));
}

void open_file_body(Transfer& t, const HttpFileRange& range) {
    t.body_file.reset(std::fopen(range.path.c_str(), "rb"));
    if (!t.body_file) throw file_error("Could not open the upload source", range.path, errno);
    // Seeking past the end of a file succeeds, so an offset beyond it shows up only when on_read
    // gets too few bytes.
    if (::fseeko(t.body_file.get(), static_cast<off_t>(range.offset), SEEK_SET) != 0)
        throw file_error("Could not read the upload source", range.path, errno);
    t.body_start = range.offset;
}

} // namespace

CurlHttpTransport::CurlHttpTransport(CurlHttpTransportOptions options) : options_(options) {
    ensure_curl_initialised();
}

HttpResponse CurlHttpTransport::send(const HttpRequest& request, HttpResponseSink* sink) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi)
        throw HttpTransportError(HttpFailureKind::Network, QStringLiteral("The HTTP library could not start a request."));

    Transfer t;
    t.now = options_.clock ? options_.clock : [] { return Clock::now(); };
    t.last_activity = t.now();
    t.request = &request;
    t.sink = sink;
    t.easy = easy.get();
    const QString host = host_of(request.url);
    CURL* h = easy.get();

    // Starts out empty, so an empty text after the transfer means libcurl wrote no detail and
    // curl_easy_strerror is used instead.
    char error_text[CURL_ERROR_SIZE] = {};
    set(h, CURLOPT_ERRORBUFFER, error_text);
    set(h, CURLOPT_URL, request.url.c_str());
    set(h, CURLOPT_PROTOCOLS_STR, "http,https");
    set(h, CURLOPT_FOLLOWLOCATION, 0L);
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // With no bundle chosen, libcurl keeps its default certificate store; verification is on in
    // both cases.
    if (!request.ca_bundle.empty()) {
        // Exactly the chosen bundle: no certificate folder next to it.
        set(h, CURLOPT_CAINFO, request.ca_bundle.c_str());
        set(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    set(h, CURLOPT_PREREQFUNCTION, &on_connected);
    set(h, CURLOPT_PREREQDATA, &t);
    set(h, CURLOPT_HEADERFUNCTION, &on_header);
    set(h, CURLOPT_HEADERDATA, &t);
    set(h, CURLOPT_WRITEFUNCTION, &on_write);
    set(h, CURLOPT_WRITEDATA, &t);

    std::unique_ptr<curl_slist, ListDeleter> header_list;
    auto add_header = [&](const std::string& line) {
        // On failure the old list is untouched and header_list still frees it. On success next is
        // usually the same head pointer, so it must be released before reset, which would
        // otherwise free the list just extended.
        curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
        if (!next) throw std::bad_alloc();
        header_list.release();
        header_list.reset(next);
    };
    for (const auto& [name, value] : request.headers.fields) {
        // libcurl sends these lines as given, so a line break would start another header line, and
        // a colon in the name would move where the name ends.
        if (name.empty() || has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos)
            throw std::invalid_argument("An HTTP header field holds a line break or an invalid name.");
        // To libcurl "Name:" with nothing after it means leaving that header out, as used for
        // Expect below; "Name;" sends it with an empty value.
        add_header(value.empty() ? name + ";" : name + ": " + value);
    }

    // POST, PUT and PATCH take this path even with an empty body, so that a length of 0 is
    // declared; other methods, such as DELETE, take it only when they have a body.
    const bool sends_body = !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                            request.method == "PATCH";
    if (sends_body) {
        if (const auto* range = request.body.as_file_range()) open_file_body(t, *range);
        t.body_bytes = request.body.as_bytes();
        t.body_length = request.body.size();
        set(h, CURLOPT_UPLOAD, 1L);
        set(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.body_length));
        set(h, CURLOPT_READFUNCTION, &on_read);
        set(h, CURLOPT_READDATA, &t);
        set(h, CURLOPT_SEEKFUNCTION, &on_seek);
        set(h, CURLOPT_SEEKDATA, &t);
        // CURLOPT_UPLOAD makes the request a PUT; another method replaces just the word in the
        // request line and keeps the upload handling.
        if (request.method != "PUT") set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        add_header("Expect:");  // no wait for "100 Continue" before the body
    } else if (request.method == "HEAD") {
        set(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET") {
        set(h, CURLOPT_HTTPGET, 1L);
    } else {
        set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (header_list) set(h, CURLOPT_HTTPHEADER, header_list.get());

    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK)
        throw HttpTransportError(HttpFailureKind::Network, QStringLiteral("The HTTP library could not start a request."));
    // Declared after both handles, the header list and the Transfer, so it is destroyed first,
    // also when an exception leaves send: the easy handle is out of the multi handle before any of
    // them is freed.
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi.get(), h};

    // At least 1 ms, since an interval of 0 would turn the loop into a busy wait. The interval
    // also bounds how long an idle transfer takes to notice a cancellation or a limit.
    const int poll_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, options_.poll_interval.count()));
    const auto started = t.now();
    // A total_timeout of zero means no deadline.
    const bool has_deadline = request.total_timeout.count() > 0;
    int running = 1;
    while (true) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (running == 0 || t.failure || t.canceled || t.too_large) break;
        // Asked here as well as in the callbacks, because none of them runs while the transfer is
        // connecting or waiting for a reply.
        if (t.cancel_now()) break;
        // Once the sink takes the body, only inactivity can end the transfer: with a total_timeout
        // of 30 s, a download of ten minutes goes through as long as data keeps moving.
        if (has_deadline && !t.sink_takes_body && t.now() - started > request.total_timeout) {
            t.overdue = true;
            break;
        }
        if (t.connected && t.now() - t.last_activity > request.inactivity_timeout) {
            t.inactive = true;
            break;
        }
        // Returns early when a socket has something to do, so the interval does not slow a moving
        // transfer.
        curl_multi_poll(multi.get(), nullptr, 0, poll_ms, nullptr);
    }

    CURLcode result = CURLE_OK;
    // With no transfer running, its result waits in the message queue, which must be read before
    // Detach removes the handle.
    if (running == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
    } else {
        // The loop was left early. A result other than CURLE_OK makes sure that a stop with no
        // flag set, such as a failed curl_multi_perform, still ends in an exception.
        result = CURLE_ABORTED_BY_CALLBACK;
    }

    // These causes come before result, because libcurl reports a stop by a callback only as a
    // general abort or write error.
    if (t.failure) std::rethrow_exception(t.failure);
    if (t.canceled)
        throw HttpTransportError(HttpFailureKind::Canceled, QStringLiteral("Request to %1 was canceled.").arg(host));
    if (t.too_large)
        throw HttpTransportError(HttpFailureKind::ReplyTooLarge,
                                 QStringLiteral("Reply from %1 was larger than %2 bytes.")
                                     .arg(host)
                                     .arg(static_cast<qulonglong>(request.max_body_bytes)));
    if (t.overdue)
        throw HttpTransportError(HttpFailureKind::TimedOut,
                                 QStringLiteral("Request to %1 timed out: it did not finish within %2 s.")
                                     .arg(host)
                                     .arg(std::chrono::duration<double>(request.total_timeout).count()));
    if (t.inactive)
        throw HttpTransportError(HttpFailureKind::TimedOut,
                                 QStringLiteral("Request to %1 timed out: no data moved for %2 s.")
                                     .arg(host)
                                     .arg(std::chrono::duration<double>(request.inactivity_timeout).count()));
    // A transfer can end without an error and still bring no final head; that counts as a failure
    // too.
    if (result != CURLE_OK || !t.head_done) {
        const QString cause = result == CURLE_OK ? QStringLiteral("the server sent no reply.")
                              : QString::fromUtf8(error_text[0] ? error_text : curl_easy_strerror(result)).trimmed();
        // Only the connect timeout is set on the handle, so this is a connection that took too
        // long; the other limits were handled above.
        if (result == CURLE_OPERATION_TIMEDOUT)
            throw HttpTransportError(HttpFailureKind::TimedOut,
                                     QStringLiteral("Request to %1 timed out: %2").arg(host, cause));
        if (is_tls_verification_failure(result))
            throw HttpTransportError(HttpFailureKind::TlsVerification,
                                     QStringLiteral("Request to %1 failed certificate verification: %2").arg(host, cause));
        throw HttpTransportError(HttpFailureKind::Network, QStringLiteral("Request to %1 failed: %2").arg(host, cause));
    }
    // A status such as 404 or 500 is returned like any other and left to the caller. The explicit
    // move is needed because response is a member of t, which a plain return would copy.
    return std::move(t.response);
}

} // namespace quillmere::storage::net
