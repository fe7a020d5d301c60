/*
 * Builds the provider's errors and decides, for a failed HTTP reply, which code it gets, whether
 * another try makes sense and how long to wait first. translate_error_reply draws a short detail
 * text from the JSON body, classifies the reply by its status and by words in that text, and takes
 * the longer of the server's wait and the computed back-off. Nothing here sleeps or repeats a
 * request; the caller acts on the returned flag and delay. The jitter fraction is passed in, so
 * equal input gives an equal result.
 */
#include "storage/dropbox/errors.h"

#include "base/json_writer.h"
#include "storage/json_fields.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace quillmere::storage::dropbox {
namespace {

constexpr int DETAIL_LIMIT = 300;
constexpr double MAX_BACKOFF_SECONDS = 32.0;
constexpr double MIN_RETRY_SECONDS = 1.0;
constexpr double MAX_JITTER_SECONDS = 0.5;

bool retryable_status(int status) {
    switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
        return true;
    default:
        return false;
    }
}

// A number of seconds, below 0 counting as 0; none for anything that is not a finite number.
std::optional<double> seconds_of(const nlohmann::json& value) {
    double seconds = 0;
    if (value.is_number()) {
        seconds = value.get<double>();
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        char* end = nullptr;
        seconds = std::strtod(text.c_str(), &end);
        // strtod stops where the number ends. An HTTP date begins with a day name, so nothing is
        // consumed and there is no hint; "5 " gives 5, while "5s" fails on the character left
        // over.
        if (text.empty() || end == text.c_str()) return std::nullopt;
        while (*end == ' ' || *end == '\t') ++end;
        if (*end != '\0') return std::nullopt;
    } else {
        return std::nullopt;
    }
    // strtod also accepts "inf" and "nan" and overflows to infinity; such a value would make an
    // endless or meaningless wait.
    if (!std::isfinite(seconds)) return std::nullopt;
    return std::max(0.0, seconds);
}

// Looks in the Retry-After header, then in the body at the top level, and inside the "error"
// object only when the top level gave no usable number.
std::optional<double> retry_hint(const net::HttpResponse& reply, const std::optional<nlohmann::json>& payload) {
    std::optional<double> header;
    if (const auto value = reply.headers.get("Retry-After")) header = seconds_of(nlohmann::json(*value));
    std::optional<double> body;
    if (payload) {
        if (const auto found = payload->find("retry_after"); found != payload->end()) body = seconds_of(*found);
        if (!body) {
            const auto error = payload->find("error");
            if (error != payload->end() && error->is_object()) {
                if (const auto inner = error->find("retry_after"); inner != error->end()) body = seconds_of(*inner);
            }
        }
    }
    // The longer wait satisfies both sources: a header of 5 and a body of 8 give 8.
    if (header && body) return std::max(*header, *body);
    return header ? header : body;
}

} // namespace

StorageError dropbox_error(const char* code, const QString& message, bool retryable) {
    return StorageError(message, {.code = QString::fromLatin1(code), .retryable = retryable});
}

StorageError dropbox_canceled() {
    return dropbox_error(STORAGE_OPERATION_CANCELED, QString::fromLatin1(DROPBOX_CANCELED_MESSAGE));
}

void check_canceled(const ShouldCancel& should_cancel) {
    if (cancel_requested(should_cancel)) throw dropbox_canceled();
}

StorageError DropboxErrorReply::error() const {
    return StorageError(message, {.code = code, .retryable = retryable});
}

// The cap applies before the jitter, so the result can exceed 32 s. Attempt 3 with the fraction
// 0.5 gives 8 + 0.25 = 8.25 s; attempt 7 gives 32 + 0.25 = 32.25 s, not 128.
double retry_backoff_seconds(int attempt, double random_fraction) {
    const double backoff = std::min(std::pow(2.0, attempt), MAX_BACKOFF_SECONDS) +
                           std::clamp(random_fraction, 0.0, 1.0) * MAX_JITTER_SECONDS;
    return std::max(backoff, MIN_RETRY_SECONDS);
}

DropboxErrorReply translate_error_reply(const net::HttpResponse& reply, const QString& action, int attempt,
                                        double random_fraction) {
    std::optional<nlohmann::json> payload;
    // Parsing without exceptions yields a discarded value for an empty or HTML body. That is no
    // object, so such a reply is judged by its status alone and its detail reads, for example,
    // "HTTP 502".
    if (auto parsed = nlohmann::json::parse(reply.body, nullptr, false); parsed.is_object()) payload = std::move(parsed);

    const QString status_detail = QStringLiteral("HTTP %1").arg(reply.status);
    QString detail;
    if (payload) {
        const auto summary = payload->find("error_summary");
        if (summary != payload->end() && !summary->is_null()) detail = json_value_text(*summary).left(DETAIL_LIMIT);
        if (detail.isEmpty()) {
            const auto error = payload->find("error");
            if (error != payload->end() && !error->is_null()) detail = json_value_text(*error).left(DETAIL_LIMIT);
        }
    }
    if (detail.isEmpty()) detail = status_detail;

    const QString folded = detail.toCaseFolded();
    // These words make a reply retryable whatever its status, for instance a 409 for too many
    // writes.
    const bool rate_words = folded.contains(QLatin1String("too_many_write_operations")) ||
                            folded.contains(QLatin1String("too_many_requests"));
    bool retryable = retryable_status(reply.status) || rate_words;
    // Searches the whole body, because the words may stand in the "error" object while the summary
    // says something else, or lie beyond the 300 characters kept. Such a reply becomes retryable,
    // but its code is the general retryable one, since rate_words stays false.
    if (!retryable && payload) {
        const std::string sorted = base::write_json(*payload, {.sort_keys = true});
        retryable = QString::fromStdString(sorted).toCaseFolded().contains(QLatin1String("too_many_write_operations"));
    }

    const char* code = DROPBOX_HTTP_ERROR;
    // A "not_found" in the detail decides the code before the rate and retry cases, but leaves the
    // retryable flag as it is. A 429 whose detail has neither rate word gets the general retryable
    // code.
    if (folded.contains(QLatin1String("not_found"))) {
        code = DROPBOX_ITEM_MISSING;
    } else if (retryable && rate_words) {
        code = DROPBOX_RATE_LIMITED;
    } else if (retryable) {
        code = DROPBOX_HTTP_RETRYABLE;
    }

    // The server can lengthen the wait but not shorten it: at attempt 2 without jitter a hint of
    // 10 gives 10 s and a hint of 1 gives 4 s. The hint itself has no upper limit.
    const double delay = std::max(retry_hint(reply, payload).value_or(0.0), retry_backoff_seconds(attempt, random_fraction));

    return {.code = QString::fromLatin1(code),
            .message = QStringLiteral("Dropbox %1 failed: %2").arg(action, detail),
            .retryable = retryable,
            .delay_seconds = delay};
}

} // namespace quillmere::storage::dropbox
