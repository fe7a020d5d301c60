/*
 * Turns failed HTTP replies and transport failures into StorageErrors that carry a code, a message
 * for the user and a retry flag. For a reply, http_error_details first pulls reason, status and
 * message out of the body and judges whether a retry makes sense; translate_http_error then tries
 * the OAuth errors and walks an ordered list of cases in which the first match wins. A failure
 * without a reply goes through translate_url_error instead. The functions share no state, so the
 * order of the checks is what decides the result.
 */
#include "storage/google_drive/errors.h"
#include "storage/json_fields.h"

#include <nlohmann/json.hpp>


namespace quillmere::storage::google_drive {
namespace {

using nlohmann::json;

QString text_of(const json& object, const char* key) { return json_string(object, key).trimmed(); }

std::optional<json> parse_object(const std::string& body) {
    // With exceptions switched off, a body that is not JSON, such as an HTML page from a proxy,
    // comes back as discarded. That keeps a parse failure from replacing the HTTP error being
    // described.
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

bool is_rate_reason(const QString& reason) {
    return reason == QLatin1String("rateLimitExceeded") || reason == QLatin1String("userRateLimitExceeded") ||
           reason == QLatin1String("sharingRateLimitExceeded");
}

bool one_of(const QString& value, std::initializer_list<const char*> options) {
    for (const char* option : options) {
        if (value == QLatin1String(option)) return true;
    }
    return false;
}

} // namespace

StorageError drive_error(const char* code, const QString& message, bool retryable) {
    return StorageError(message, {.code = QString::fromLatin1(code), .retryable = retryable});
}

StorageError canceled_error() {
    return StorageError(QStringLiteral("Google Drive operation canceled by user."),
                        {.code = QString::fromLatin1(STORAGE_OPERATION_CANCELED)});
}

void throw_if_canceled(const ShouldCancel& should_cancel) {
    // Throws the same error that translate_url_error gives for a canceled transfer, so callers
    // handle one cancel code whether the check or the transport noticed it.
    if (cancel_requested(should_cancel)) throw canceled_error();
}

HttpErrorDetails http_error_details(int http_status, const std::string& body) {
    // The raw body is kept because oauth_error later reads error_description from it, which has no
    // field of its own here. When the body is not a JSON object, the texts stay empty and the HTTP
    // status alone decides on a retry.
    HttpErrorDetails details{.http_status = http_status, .raw_body = body};
    if (const auto parsed = parse_object(body)) {
        json error = json::object();
        // Two shapes arrive under "error": the Drive API sends an object, the OAuth token endpoint
        // a plain text.
        if (const auto found = parsed->find("error"); found != parsed->end()) {
            if (found->is_object()) {
                error = *found;
            } else if (found->is_string()) {
                // Wrapping the text as a message lets the code below read both shapes alike:
                // {"error": "invalid_grant"} ends with the message "invalid_grant", which is what
                // oauth_error compares.
                error = json{{"message", *found}};
            }
        }
        json first = json::object();
        // Only the first element of "errors" is used. If it is missing or not an object, first
        // stays empty and the lookups below fall back to the outer object.
        if (const auto errors = error.find("errors");
            errors != error.end() && errors->is_array() && !errors->empty() && errors->front().is_object()) {
            first = errors->front();
        }
        // The inner reason is preferred. With {"errors": [{"reason": "notFound"}], "status":
        // "NOT_FOUND"} inside "error", the reason comes from the list and the status from the
        // outer object.
        details.reason = text_of(first, "reason");
        if (details.reason.isEmpty()) details.reason = text_of(error, "reason");
        details.status = text_of(error, "status");
        details.message = text_of(first, "message");
        if (details.message.isEmpty()) details.message = text_of(error, "message");
    }
    // Must follow the parsing above: with an empty reason, a 403 caused by a rate limit would be
    // judged final.
    details.retryable = is_retryable_http_error(http_status, details.reason, details.status);
    return details;
}

bool is_retryable_http_error(int http_status, const QString& reason, const QString& status) {
    if (http_status == 429 || http_status == 500 || http_status == 502 || http_status == 503 || http_status == 504)
        return true;
    // A 403 also stands for refused permission, which waiting does not cure, so it needs a rate
    // reason to be retried: userRateLimitExceeded gives true, storageQuotaExceeded alone does not.
    if (http_status == 403 && is_rate_reason(reason)) return true;
    // This status allows a retry under any HTTP status, even one the tests above do not accept.
    return status == QLatin1String("RESOURCE_EXHAUSTED");
}

// Compares the whole message, not a part of it, so a Drive API sentence that merely mentions
// invalid_grant is not taken for an OAuth failure. None tells translate_http_error to go on with
// the Drive cases.
std::optional<StorageError> oauth_error(const HttpErrorDetails& details) {
    const QString& message = details.message;
    if (message == QLatin1String("invalid_request")) {
        QString text = QStringLiteral(
            "Google rejected the OAuth token request. Confirm this build uses a Desktop app client ID, then "
            "authorize again.");
        if (const auto parsed = parse_object(details.raw_body)) {
            const QString description = text_of(*parsed, "error_description");
            // The remote text is capped at 200 characters to keep the message short, and trimmed
            // again because the cut can fall right after a space.
            if (!description.isEmpty()) text += QStringLiteral(" Google: ") + description.left(200).trimmed();
        }
        return drive_error(codes::INVALID_REQUEST, text);
    }
    if (message == QLatin1String("invalid_client"))
        return drive_error(codes::INVALID_CLIENT,
                           QStringLiteral("Google OAuth client configuration was rejected. Check the desktop client "
                                          "ID for this build."));
    if (message == QLatin1String("invalid_grant"))
        return drive_error(codes::INVALID_GRANT, QStringLiteral("Google OAuth authorization expired or was rejected. "
                                                                "Disconnect and authorize again."));
    if (message == QLatin1String("unauthorized_client"))
        return drive_error(codes::UNAUTHORIZED_CLIENT,
                           QStringLiteral("This Google OAuth client is not allowed to use the current desktop "
                                          "authorization flow."));
    if (message == QLatin1String("redirect_uri_mismatch"))
        return drive_error(codes::REDIRECT_URI_MISMATCH,
                           QStringLiteral("The Google OAuth client redirect configuration does not match this desktop "
                                          "app flow."));
    return std::nullopt;
}

StorageError translate_http_error(const HttpErrorDetails& details) {
    // Has to come first: an invalid_grant carries no reason or status, so the cases below would
    // reduce it to the general request failure and lose the advice to authorize again.
    if (auto oauth = oauth_error(details)) return *oauth;
    const QString& reason = details.reason;
    const QString& status = details.status;
    const QString& message = details.message;

    // Passes true itself instead of details.retryable, so a rate reason is retryable even under a
    // status such as 400.
    if (is_rate_reason(reason))
        return drive_error(codes::RATE_LIMITED, QStringLiteral("Google Drive rate limits were exceeded."), true);
    if (reason == QLatin1String("storageQuotaExceeded"))
        return drive_error(codes::STORAGE_QUOTA_EXCEEDED,
                           QStringLiteral("The Google Drive account is out of storage space."));
    // The specific limits are tested before RESOURCE_EXHAUSTED. A reply with both
    // dailyLimitExceeded and that status is reported as the daily limit and does not take over the
    // retry flag, which http_error_details had set to true.
    if (reason == QLatin1String("dailyLimitExceeded"))
        return drive_error(codes::DAILY_LIMIT_EXCEEDED,
                           QStringLiteral("The Google Drive API daily project limit was exceeded."));
    if (status == QLatin1String("RESOURCE_EXHAUSTED"))
        return drive_error(codes::QUOTA_EXCEEDED, QStringLiteral("Google Drive quota or rate limits were exceeded."),
                           true);
    // These limits and the depth limit below show Google's own message when there is one, and the
    // built-in text otherwise.
    if (one_of(reason, {"teamDriveFileLimitExceeded", "activeItemCreationLimitExceeded",
                        "numChildrenInNonRootLimitExceeded"}))
        return drive_error(codes::ITEM_LIMIT_EXCEEDED,
                           message.isEmpty() ? QStringLiteral("Google Drive item limits were exceeded.") : message);
    if (reason == QLatin1String("teamDriveHierarchyTooDeep"))
        return drive_error(codes::FOLDER_DEPTH_EXCEEDED,
                           message.isEmpty() ? QStringLiteral("The shared drive folder hierarchy is too deep.")
                                             : message);
    if (reason == QLatin1String("notFound") || status == QLatin1String("NOT_FOUND"))
        return drive_error(codes::ITEM_MISSING, QStringLiteral("Google Drive item was not found."));
    if (reason == QLatin1String("fileNotDownloadable"))
        return drive_error(codes::FILE_NOT_DOWNLOADABLE,
                           QStringLiteral("The selected Google Drive item cannot be downloaded as a binary file."));
    // PERMISSION_DENIED is a broad status, so it stands after the precise reasons: a reply with
    // storageQuotaExceeded and this status is still reported as lack of space.
    if (reason == QLatin1String("cannotModifyInheritedTeamDrivePermission") ||
        status == QLatin1String("PERMISSION_DENIED"))
        return drive_error(codes::PERMISSION_DENIED, QStringLiteral("Google Drive permission was denied."));

    // Ignoring case catches the field name as the API spells it, modifiedTime, in either text.
    const bool names_modified_time = message.contains(QLatin1String("modifiedtime"), Qt::CaseInsensitive) ||
                                     reason.contains(QLatin1String("modifiedtime"), Qt::CaseInsensitive);
    const bool argument_refused = details.http_status == 400 || status == QLatin1String("INVALID_ARGUMENT") ||
                                  one_of(reason, {"invalid", "fieldNotWritable", "invalidParameter"});
    // Both conditions are needed. A 400 whose message names modifiedTime gets the code that sets
    // this refusal apart from other bad requests. A 503 with the same message and no refusing
    // reason or status is a server failure and goes on to the general error below, still
    // retryable.
    if (names_modified_time && argument_refused)
        return drive_error(codes::MODIFIED_TIME_NOT_WRITABLE,
                           QStringLiteral("Google Drive rejected the preserved modified time metadata."),
                           details.retryable);
    // From here on the judgement of http_error_details is passed through: a 503 with the message
    // "Backend Error" becomes a retryable "Google Drive request failed: Backend Error".
    if (!message.isEmpty())
        return drive_error(codes::HTTP_ERROR, QStringLiteral("Google Drive request failed: ") + message,
                           details.retryable);
    return drive_error(codes::HTTP_ERROR, QStringLiteral("Google Drive request failed."), details.retryable);
}

// A transport failure has no reply to examine, so its kind alone picks the error.
StorageError translate_url_error(const net::HttpTransportError& error) {
    switch (error.kind()) {
    case net::HttpFailureKind::Canceled:
        return canceled_error();
    case net::HttpFailureKind::TlsVerification:
        return drive_error(codes::SSL_VERIFICATION_FAILED,
                           QStringLiteral("Quillmere could not verify Google's HTTPS certificate. If you are on a "
                                          "managed network, set QUILLMERE_CA_BUNDLE or SSL_CERT_FILE to your company "
                                          "CA bundle and try again."));
    case net::HttpFailureKind::ReplyTooLarge:
        return drive_error(codes::REPLY_TOO_LARGE, QStringLiteral("Google Drive sent a reply larger than Quillmere accepts."));
    case net::HttpFailureKind::TimedOut:
    // Timeouts and broken connections leave the switch and share the network error at the end, the
    // one result here that is explicitly marked retryable.
    case net::HttpFailureKind::Network:
        break;
    }
    return drive_error(codes::NETWORK_ERROR,
                       QStringLiteral("Google Drive request could not be completed because the network connection "
                                      "failed."),
                       true);
}

} // namespace quillmere::storage::google_drive
