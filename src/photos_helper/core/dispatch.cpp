/*
 * Routes one decoded request to its command and turns whatever happens into a Response. response
 * wraps dispatch, which handles "authorize" first and lets other commands through only if the
 * current status passes the gate. Exceptions that escape a command become a failure reply that
 * fits that command.
 */
#include "photos_helper/core/dispatch.h"

#include "photos_helper/core/discover.h"
#include "photos_helper/core/export_estimate.h"
#include "photos_helper/core/reclaim_open.h"

namespace quillmere::photos_helper {

namespace {

// A refusal carries its status word alone; the client gives the person the words for it.
Response refusal(AuthorizationStatus status) {
    return Response{.ok = false, .status = authorization_status_word(status)};
}

// A command that throws (the library became unreadable under it) still answers with its own failure.
Response unexpected_failure(std::string_view command, const char* what) {
    // Commands without a branch below, such as "authorize" or an unknown one, keep this status
    // together with the exception's text.
    std::string_view status = status::invalid_request;
    std::optional<std::string> error = std::string(what);
    if (command == command::export_) {
        status = status::export_failed;
    } else if (command == command::estimate) {
        status = status::estimate_failed;
        // Replaces the exception's text with the sentence estimate itself uses when no count comes
        // back, so both failures read the same.
        error = "Photos could not retrieve this original";
    } else if (command == command::reclaim) {
        status = status::reclaim_failed;
    } else if (command == command::open) {
        status = status::open_unavailable;
    } else if (command == command::discover) {
        // Answering an empty page would tell the client the library holds nothing more.
        status = "discover_failed";
    }
    return Response{.ok = false, .status = std::string(status), .error = std::move(error)};
}

Response dispatch(PhotoLibrary& library, const Request& request) {
    // Comes before the gate because this command is what can obtain the access; behind the gate it
    // would be refused for lacking it.
    if (request.command == command::authorize) {
        const auto status = authorize(library);
        if (passes_gate(status)) return Response{.ok = true, .status = std::string(status::authorized)};
        return refusal(status);
    }
    const auto status = library.authorization_status();
    // An unknown command is also refused here when access is lacking, so "Unknown command" is an
    // answer given only after the gate.
    if (!passes_gate(status)) return refusal(status);
    if (request.command == command::export_) return export_(library, request);
    if (request.command == command::estimate) return estimate(library, request);
    if (request.command == command::open) return open_asset(library, request);
    if (request.command == command::reclaim) return reclaim(library, request);
    if (request.command == command::discover) return discover(library, request);
    return Response{.ok = false, .status = std::string(status::invalid_request), .error = "Unknown command"};
}

} // namespace

bool passes_gate(AuthorizationStatus status) { return status == 3 || status == 4; }

AuthorizationStatus authorize(PhotoLibrary& library) { return library.request_authorization(); }

Response response(PhotoLibrary& library, const Request& request) noexcept {
    try {
        return dispatch(library, request);
    } catch (const std::exception& error) {
        // Building the failure reply copies strings and can itself throw, so it has its own try;
        // the fixed reply at the end then takes over.
        try {
            return unexpected_failure(request.command, error.what());
        } catch (...) {
        }
    } catch (...) {
    }
    // Also answers for exceptions not derived from std::exception, which carry no text to pass on.
    return Response{.ok = false, .status = std::string(status::invalid_request),
                    .error = "The helper could not answer this request"};
}

} // namespace quillmere::photos_helper
