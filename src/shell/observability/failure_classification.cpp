/*
 * Classifies the exception that ended an operation by trying a fixed chain of tests, from the most
 * specific knowledge to the least: cancellation, details attached to a sync error, Google Drive
 * codes, system error codes, state database errors, and finally the wording of the message. The
 * first match decides the result, and an error that matches nothing gets a default chosen by the
 * operation. The helpers after the Drive ones return an empty optional for "not mine", which lets
 * the chain go on. The caller's operation, backend and context travel through the chain together
 * in one Caller.
 */
#include "shell/observability/failure_classification.h"

#include "base/sqlite.h"
#include "errors/sync_errors.h"
#include "errors/storage_error.h"

#include <sqlite3.h>

#include <optional>
#include <system_error>

namespace quillmere::observability {

namespace {

using folder_sync::SyncCancelled;
using folder_sync::SyncError;
using storage::StorageError;

// Never and Always settle the answer whatever the error says; AsError hands the decision to the
// error's own retryable().
enum class Retry { Never, Always, AsError };

// Maps one storage code to what is reported. The two codes may differ, because several causes
// share one reported code: google_drive_token_invalid and google_drive_account_missing both become
// google_drive_auth_failed, each with its own message.
struct DriveRow {
    const char* storage_code;
    const char* error_code;
    const char* stage;    // nullptr: "compare" for a preview, else "copy"
    const char* message;  // nullptr: the error's own message
    Retry retry;
};

// Storage codes are matched exactly and none occurs twice, so the order of the rows does not
// matter; a second row for the same code would never be reached. Codes and stages are read as
// Latin-1, messages as UTF-8.
const DriveRow DRIVE_ROWS[] = {
    {"google_drive_auth_failed", "google_drive_auth_failed", "auth",
     "Google Drive sign-in did not finish. Sign in again, then rerun Preview before syncing.", Retry::Never},
    {"google_drive_auth_incomplete", "google_drive_auth_incomplete", "auth",
     "Google Drive sign-in was not completed. Finish signing in, then rerun Preview before syncing.",
     Retry::Never},
    {"google_drive_missing_refresh_token", "google_drive_auth_failed", "auth",
     "Google Drive did not return the sign-in approval Quillmere needs. Sign in again and try once more.",
     Retry::Never},
    {"google_drive_missing_access_token", "google_drive_auth_failed", "auth",
     "Google Drive sign-in could not be completed. Sign in again and retry the operation.", Retry::Never},
    {"google_drive_token_invalid", "google_drive_auth_failed", "auth",
     "Saved Google Drive sign-in details are no longer valid. Reconnect Google Drive and try again.",
     Retry::Never},
    {"google_drive_account_missing", "google_drive_auth_failed", "auth",
     "Google Drive sign-in finished without the account details Quillmere needs. Sign in again and retry.",
     Retry::Never},
    {"google_drive_permission_denied", "google_drive_permission_denied", "permission",
     "Quillmere no longer has permission to use this Google Drive location. Choose a folder you can "
     "access or reconnect the account, then rerun Preview.",
     Retry::Never},
    {"google_drive_item_missing", "google_drive_item_missing", "stale_location",
     "The selected Google Drive folder or file is no longer available. Choose it again, then rerun "
     "Preview before syncing.",
     Retry::Never},
    {"google_drive_quota_exceeded", "google_drive_quota_exceeded", "capacity",
     "Google Drive ran out of storage during the operation. Some files may already have been copied. "
     "Free up Drive space, then run Preview again before syncing.",
     Retry::Never},
    {"google_drive_storage_quota_exceeded", "google_drive_storage_quota_exceeded", "capacity",
     "Google Drive does not have enough storage space for this operation. Free up Drive space, then run "
     "Preview again before syncing.",
     Retry::Never},
    {"google_drive_network_error", "google_drive_network_error", "network",
     "Quillmere could not reach Google Drive. Check the network connection and try again.", Retry::Always},
    {"google_drive_ssl_verification_failed", "google_drive_ssl_verification_failed", "network", nullptr,
     Retry::Never},
    {"google_drive_ca_bundle_missing", "google_drive_ca_bundle_missing", "network", nullptr, Retry::Never},
    {"google_drive_client_json_missing", "google_drive_client_json_missing", "configuration",
     "Google Drive is not configured for this Quillmere build yet. Add the Google OAuth client file and "
     "try again.",
     Retry::Never},
    {"google_drive_client_id_missing", "google_drive_client_json_missing", "configuration",
     "The Google OAuth client file is incomplete. Fix the Google Drive OAuth setup and try again.",
     Retry::Never},
    {"google_drive_keychain_write_failed", "google_drive_keychain_write_failed", "credential_store",
     "Quillmere could not save the Google Drive sign-in in macOS Keychain. Allow Keychain access and try "
     "again.",
     Retry::Never},
    {"google_drive_http_error", "google_drive_http_error", nullptr,
     "Google Drive rejected the request. Try again, and if it keeps failing, reconnect Google Drive and "
     "rerun Preview.",
     Retry::AsError},
};

// What the caller knew about the failed operation, as opposed to what the error itself tells.
struct Caller {
    FailedOperation operation;
    QString backend;
    QString context;
};

// Takes backend and context from the caller, so the tests that use it decide only code, stage,
// retry flag and message. from_details does not go through here, since its error may bring a
// backend and context of its own.
ObservedFailure make(const Caller& caller, const QString& code, const QString& stage, bool retryable,
                     const QString& message) {
    return ObservedFailure{
        .error_code = code,
        .error_stage = stage,
        .backend = caller.backend,
        .is_retryable = retryable,
        .user_action_context = caller.context,
        .safe_message = message,
    };
}

// Details attached where the error arose outrank what the caller knows. Only the text "unknown" is
// filled in: a backend "rsync" stays even if the caller says "auto", while "unknown" becomes
// "auto".
ObservedFailure from_details(const folder_sync::SyncFailureDetails& details, const Caller& caller) {
    ObservedFailure failure{
        .error_code = details.error_code,
        .error_stage = details.error_stage,
        .backend = details.backend,
        .is_retryable = details.is_retryable,
        .user_action_context = details.user_action_context,
        .safe_message = details.safe_message,
    };
    if (failure.backend == QLatin1String("unknown")) failure.backend = caller.backend;
    if (failure.user_action_context == QLatin1String("unknown")) failure.user_action_context = caller.context;
    return failure;
}

ObservedFailure from_google_drive(const StorageError& error, const Caller& caller) {
    // Used when a row names no stage and when no row matches. An issue report gets "copy" here,
    // just as a sync does.
    const QString generic_stage =
        caller.operation == FailedOperation::preview ? QStringLiteral("compare") : QStringLiteral("copy");
    // Stands in where a row has no message and for codes without a row; the replacement keeps the
    // user from seeing a blank text.
    QString pass_through = error.message().trimmed();
    if (pass_through.isEmpty()) pass_through = QStringLiteral("Google Drive reported an error.");

    for (const auto& row : DRIVE_ROWS) {
        if (error.code() != QLatin1String(row.storage_code)) continue;
        // With the rows above, a network error can be retried even if the error says otherwise, an
        // HTTP error only if retryable() is true, and the remaining rows never.
        const bool retryable = row.retry == Retry::Always || (row.retry == Retry::AsError && error.retryable());
        return make(caller, QString::fromLatin1(row.error_code),
                    row.stage ? QString::fromLatin1(row.stage) : generic_stage, retryable,
                    row.message ? QString::fromUtf8(row.message) : pass_through);
    }
    // A Drive code without a row is reported under its own name, with the error's own retry flag
    // and text. A new code therefore needs a row only if it should have another name, stage,
    // message or retry rule.
    return make(caller, error.code(), generic_stage, error.retryable(), pass_through);
}

// Also catches std::filesystem::filesystem_error, which derives from std::system_error.
std::optional<ObservedFailure> from_os_error(const std::exception& error, const Caller& caller) {
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    if (!system) return std::nullopt;
    const std::error_code code = system->code();
    // Only a sync counts as writing; a preview and an issue report both get "read".
    const QString io_stage =
        caller.operation == FailedOperation::sync ? QStringLiteral("write") : QStringLiteral("read");
    // Comparing with std::errc goes by the portable meaning of the code, so on POSIX systems both
    // EACCES and EPERM end up here.
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
        return make(caller, QStringLiteral("sync_local_permission_denied"), io_stage, false,
                    QStringLiteral("Quillmere could not access one of the local files or folders needed "
                                   "for this step. Check local file permissions, then rerun Preview and "
                                   "try again."));
    }
    // The stage is the same for every operation: what matters is that the local state no longer
    // fits, not whether it was being read or written.
    if (code == std::errc::no_such_file_or_directory) {
        return make(caller, QStringLiteral("sync_local_file_missing"), QStringLiteral("stale_local_state"),
                    false,
                    QStringLiteral("A local source or target item changed or disappeared during sync. "
                                   "Run Preview again before trying the sync."));
    }
    // Takes every other system error, a full disk included. A std::system_error therefore never
    // reaches the later tests of failure_from_exception.
    return make(caller, QStringLiteral("sync_local_io_error"), io_stage, false,
                QStringLiteral("Quillmere could not finish a local file transfer. Check available disk "
                               "space and folder access, then try again."));
}

// Recognizes validation errors by their wording alone. The text is lowered first, so the phrases
// below must be in lower case: "Source folder is required." gives validation_missing_source. If
// the wording changes where such an error is thrown, it falls through to the default without
// notice.
std::optional<ObservedFailure> from_message(const QString& message, const Caller& caller) {
    const QString text = message.trimmed().toLower();
    const QString validation = QStringLiteral("validation");
    // The tests run in order, so a text that names both folders as required is reported as the
    // missing source.
    if (text.contains(QLatin1String("source folder is required"))) {
        return make(caller, QStringLiteral("validation_missing_source"), validation, false,
                    QStringLiteral("Choose a source folder before running this step."));
    }
    if (text.contains(QLatin1String("target folder is required"))) {
        return make(caller, QStringLiteral("validation_missing_target"), validation, false,
                    QStringLiteral("Choose a target folder before running this step."));
    }
    if (text.contains(QLatin1String("exclude file"))) {
        return make(caller, QStringLiteral("validation_invalid_exclude_file"), validation, false,
                    QStringLiteral("The exclude file could not be used. Check the file and try again."));
    }
    return std::nullopt;
}

// Borrows both the test and the text from state_database_write_message, so the failure shown here
// and the one shown by direct callers cannot drift apart.
std::optional<ObservedFailure> from_state_database(const std::exception& error, const Caller& caller) {
    const auto message = state_database_write_message(error);
    if (!message) return std::nullopt;
    return make(caller, QStringLiteral("state_database_write_failed"), QStringLiteral("state_database"), false,
                *message);
}

// The end of the chain. A sync takes the last return, as would any operation added later without a
// branch of its own.
ObservedFailure default_for(const Caller& caller) {
    if (caller.operation == FailedOperation::preview) {
        return make(caller, QStringLiteral("preview_compare_failed"), QStringLiteral("compare"), false,
                    QStringLiteral("Preview could not finish comparing the source and target."));
    }
    if (caller.operation == FailedOperation::report_issue) {
        return make(caller, QStringLiteral("report_write_failed"), QStringLiteral("issue_bundle_export"),
                    false, QStringLiteral("The issue report bundle could not be written."));
    }
    return make(caller, QStringLiteral("sync_backend_failed"), QStringLiteral("copy"), false,
                QStringLiteral("Sync could not finish because the backend reported a failure."));
}

} // namespace

// The keys must stay on the allow-lists of the event schema, and is_retryable must stay a boolean,
// or sanitize_event refuses the event. The safe message is on none of those lists.
nlohmann::ordered_json ObservedFailure::event_fields() const {
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    fields["error_code"] = error_code.toStdString();
    fields["error_stage"] = error_stage.toStdString();
    fields["backend"] = backend.toStdString();
    fields["is_retryable"] = is_retryable;
    fields["user_action_context"] = user_action_context.toStdString();
    return fields;
}

ObservedFailure failure_from_exception(const std::exception& error, FailedOperation operation,
                                       const QString& backend, const QString& user_action_context) {
    const Caller caller{operation, backend, user_action_context};
    // Comes first, so a cancel is reported as one whatever else the error could match.
    if (dynamic_cast<const SyncCancelled*>(&error)) {
        return make(caller, QStringLiteral("sync_cancelled"), QStringLiteral("cancel"), false,
                    QStringLiteral("The operation was canceled before it finished."));
    }
    // A sync error without details is not settled here; it goes on to the later tests, where its
    // message may still be recognized.
    if (const auto* sync = dynamic_cast<const SyncError*>(&error); sync && sync->failure_details()) {
        return from_details(*sync->failure_details(), caller);
    }
    // Storage errors with other codes pass on down the chain as well.
    if (const auto* stored = dynamic_cast<const StorageError*>(&error);
        stored && stored->code().startsWith(QLatin1String("google_drive_"))) {
        return from_google_drive(*stored, caller);
    }
    // Codes are tried before wording: a system error whose text happens to mention an exclude file
    // is still classified by its code.
    if (auto failure = from_os_error(error, caller)) return *failure;
    if (auto failure = from_state_database(error, caller)) return *failure;
    if (auto failure = from_message(QString::fromUtf8(error.what()), caller)) return *failure;
    return default_for(caller);
}

ObservedFailure failure_from_exception(std::exception_ptr error, FailedOperation operation,
                                       const QString& backend, const QString& user_action_context) {
    try {
        // Rethrowing is the way to get at the object behind an exception_ptr. The test matters
        // because rethrowing a null pointer is undefined behavior.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return failure_from_exception(e, operation, backend, user_action_context);
    } catch (...) {
    }
    // Reached for a null pointer and for a thrown object that is no std::exception, such as an
    // int; neither offers anything to classify.
    return default_for(Caller{operation, backend, user_action_context});
}

std::optional<QString> state_database_write_message(const std::exception& error) {
    const auto* sqlite = dynamic_cast<const base::SqliteError*>(&error);
    if (!sqlite) return std::nullopt;
    // A full disk has its own text because the user can free space; an I/O error and a read-only
    // database share one. Other codes, such as SQLITE_BUSY, give no text, and
    // failure_from_exception then goes on to the wording of the message.
    switch (sqlite->code()) {
    case SQLITE_FULL:
        return QStringLiteral("Quillmere could not write its state database: the disk that holds its data folder "
                              "is full. Free some space on that disk, then try again.");
    case SQLITE_IOERR:
    case SQLITE_READONLY:
        return QStringLiteral("Quillmere could not write its state database: the disk that holds its data folder "
                              "reported an error. Check that disk, then try again.");
    default: return std::nullopt;
    }
}

std::optional<QString> state_database_write_message(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return state_database_write_message(e);
    } catch (...) {
    }
    // A null pointer and an object that is no std::exception both count as "not a state database
    // error".
    return std::nullopt;
}

// For a sync that ended without an exception, so there is nothing to classify: code, stage and
// text are fixed, and only backend and context come from the caller.
ObservedFailure failure_from_sync_result(const QString& backend, const QString& user_action_context) {
    return ObservedFailure{
        .error_code = QStringLiteral("sync_retry_exhausted"),
        .error_stage = QStringLiteral("retry"),
        .backend = backend,
        .is_retryable = false,
        .user_action_context = user_action_context,
        .safe_message = QStringLiteral("Sync finished with unresolved file failures."),
    };
}

} // namespace quillmere::observability
