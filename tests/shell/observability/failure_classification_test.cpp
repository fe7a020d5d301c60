/*
 * Feeds thrown exceptions to failure_from_exception and compares the whole ObservedFailure it
 * returns: code, stage, backend, retry flag, context and user text. Small helpers throw and catch
 * the exceptions for real, since the table hands the classifier a std::exception_ptr. The table
 * then crosses exception type, storage code and message text with the operation that failed, which
 * picks the stage in some rules and the fallback when no rule fits. Separate tests cover the
 * overload that takes a reference, the result of a sync with unresolved files, the JSON for
 * events, and the defaults that sync and storage errors are built with.
 */
#include "shell/observability/failure_classification.h"

#include "shell/observability/test_helpers.h"

#include "base/sqlite.h"
#include "errors/sync_errors.h"
#include "errors/storage_error.h"
#include "support/error_capture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <system_error>

namespace quillmere::observability {
namespace {

using folder_sync::SyncCancelled;
using folder_sync::SyncError;
using folder_sync::SyncFailureDetails;
using storage::StorageError;

// Shared by the three permission cases, which differ in stage but must show the user the same
// words. The text is written out here in full, so a change of wording in the classifier fails
// these cases until this copy follows.
const QString PERMISSION_TEXT =
    "Quillmere could not access one of the local files or folders needed for this step. Check local file "
    "permissions, then rerun Preview and try again.";
// Expected in two places: as the safe message of a classified cancellation, and inside the details
// a SyncCancelled carries from its construction.
const QString CANCEL_TEXT = "The operation was canceled before it finished.";

// Turns a throwing callable into the exception pointer that the classifier takes; the helpers
// below all go through here. The callable has to throw, since without an exception a case has
// nothing to classify.
std::exception_ptr raised(const std::function<void()>& thrower) {
    return quillmere::testing::thrown_by(thrower).pointer();
}

// E has to be named by the caller because no argument reveals it, as in
// error<std::runtime_error>("boom"). The arguments are captured by value, so the lambda holds its
// own copies; a string literal arrives as a const char*, which the exception's constructor
// accepts.
template <typename E, typename... Args>
std::exception_ptr error(Args... args) {
    return raised([=] { throw E(args...); });
}

// In the table the code selects the rule, while the message counts only where it is passed on or
// searched. The flag is false unless a case sets it, so a case that passes true shows whether the
// classifier keeps or overrules it.
std::exception_ptr storage_error(const QString& message, const QString& code, bool retryable = false) {
    return raised([=] { throw StorageError(message, {.code = code, .retryable = retryable}); });
}

// sqlite3_errstr gives SQLite's own text for a result code without an open database, so full-disk
// and I/O errors can be raised here without a real disk failing.
std::exception_ptr sqlite_error(int code) {
    return raised([=] { throw base::SqliteError(code, sqlite3_errstr(code)); });
}

// Belongs to SQLITE_FULL alone. SQLITE_IOERR has the same code and stage but its own text, which
// asks the user to check the disk instead of freeing space.
const QString FULL_DATABASE_TEXT =
    "Quillmere could not write its state database: the disk that holds its data folder is full. Free some space "
    "on that disk, then try again.";

// make_error_code(std::errc) yields a code of the generic category, whereas the export case in the
// table throws a plain system_error with EACCES in the system category. Both must be recognised as
// a denied permission. The path is only text for the exception; no file is touched.
std::exception_ptr fs_error(std::errc code) {
    return raised([=] {
        throw std::filesystem::filesystem_error("copy", "/data/a.txt", std::make_error_code(code));
    });
}

// Several rows come in pairs that differ in the operation. A Drive HTTP error has the stage copy
// in a sync but compare in a preview; a denied permission has write in a sync but read in a
// preview or an export. The retry flag depends on the code: an invalid token given true comes out
// false, a network error given false comes out true, and an HTTP error keeps what it was given. A
// Dropbox code has no rule of its own and ends in the sync's default, where its true flag is lost.
TEST(FailureClassification, Table) {
    // Backend and context are left out, so the caller's "builtin" and "sync_running" have to fill
    // in. The rest of the details is taken over as it stands, the retry flag included.
    const SyncFailureDetails unknown_details{.error_code = "sync_rsync_failed", .error_stage = "copy",
                                             .is_retryable = true, .safe_message = "rsync stopped."};
    // With rsync and preview_submit set, the caller's builtin and sync_running must lose: what the
    // error recorded itself outranks what the caller passes.
    SyncFailureDetails rsync_details = unknown_details;
    rsync_details.backend = "rsync";
    rsync_details.user_action_context = "preview_submit";

    // Rows are positional, so the order of these members matters, as does that of ObservedFailure:
    // code, stage, backend, retry flag, context, safe text. Some rows pin the order of the rules.
    // "Target folder is required; exclude file ignored" fits two validation rules and must give
    // validation_missing_target. A storage error with the generic code storage_error goes on to
    // the message test, as does a SyncError without details. SQLITE_BUSY is not blamed on the disk
    // and falls to preview_compare_failed. Even a thrown int, which has no message to read, gets
    // the sync's default.
    const struct {
        const char* what;
        std::exception_ptr error;
        FailedOperation operation;
        QString backend;
        QString context;
        ObservedFailure expected;
    } cases[] = {
        {"cancellation wins over its details", raised([] { throw SyncCancelled(); }), FailedOperation::preview, "builtin",
         "preview_running",
         {"sync_cancelled", "cancel", "builtin", false, "preview_running", CANCEL_TEXT}},
        {"details with unknowns take the caller's", raised([=] { throw SyncError("x", unknown_details); }), FailedOperation::sync,
         "builtin", "sync_running",
         {"sync_rsync_failed", "copy", "builtin", true, "sync_running", "rsync stopped."}},
        {"details' own backend and context stand", raised([=] { throw SyncError("x", rsync_details); }), FailedOperation::sync,
         "builtin", "sync_running",
         {"sync_rsync_failed", "copy", "rsync", true, "preview_submit", "rsync stopped."}},
        {"token invalid, never retryable", storage_error("token gone", "google_drive_token_invalid", true),
         FailedOperation::preview, "auto", "preview_running",
         {"google_drive_auth_failed", "auth", "auto", false, "preview_running",
          "Saved Google Drive sign-in details are no longer valid. Reconnect Google Drive and try again."}},
        {"http error during a sync keeps the flag", storage_error("500", "google_drive_http_error", true), FailedOperation::sync,
         "rsync", "sync_running",
         {"google_drive_http_error", "copy", "rsync", true, "sync_running",
          "Google Drive rejected the request. Try again, and if it keeps failing, reconnect Google Drive and "
          "rerun Preview."}},
        {"http error during a preview compares", storage_error("500", "google_drive_http_error"), FailedOperation::preview,
         "rsync", "preview_running",
         {"google_drive_http_error", "compare", "rsync", false, "preview_running",
          "Google Drive rejected the request. Try again, and if it keeps failing, reconnect Google Drive and "
          "rerun Preview."}},
        {"network error is always retryable", storage_error("offline", "google_drive_network_error"), FailedOperation::sync,
         "unknown", "unknown",
         {"google_drive_network_error", "network", "unknown", true, "unknown",
          "Quillmere could not reach Google Drive. Check the network connection and try again."}},
        {"client id folds into client json", storage_error("", "google_drive_client_id_missing"), FailedOperation::preview,
         "unknown", "preview_submit",
         {"google_drive_client_json_missing", "configuration", "unknown", false, "preview_submit",
          "The Google OAuth client file is incomplete. Fix the Google Drive OAuth setup and try again."}},
        {"TLS failure passes its own text", storage_error("  Certificate not trusted.\n", "google_drive_ssl_verification_failed", true),
         FailedOperation::sync, "unknown", "sync_running",
         {"google_drive_ssl_verification_failed", "network", "unknown", false, "sync_running",
          "Certificate not trusted."}},
        {"unlisted drive code with empty text", storage_error("  ", "google_drive_weird_thing", true), FailedOperation::sync,
         "unknown", "sync_running",
         {"google_drive_weird_thing", "copy", "unknown", true, "sync_running", "Google Drive reported an error."}},
        {"dropbox code falls through to the default", storage_error("Dropbox said no.", "dropbox_http_error", true),
         FailedOperation::sync, "rsync", "sync_running",
         {"sync_backend_failed", "copy", "rsync", false, "sync_running",
          "Sync could not finish because the backend reported a failure."}},
        {"generic storage code reaches the message test",
         storage_error("Source folder is required.", "storage_error"), FailedOperation::sync, "unknown", "sync_submit",
         {"validation_missing_source", "validation", "unknown", false, "sync_submit",
          "Choose a source folder before running this step."}},
        {"permission denied in a sync writes", fs_error(std::errc::permission_denied), FailedOperation::sync, "builtin",
         "sync_running",
         {"sync_local_permission_denied", "write", "builtin", false, "sync_running", PERMISSION_TEXT}},
        {"permission denied in a preview reads", fs_error(std::errc::operation_not_permitted), FailedOperation::preview,
         "builtin", "preview_running",
         {"sync_local_permission_denied", "read", "builtin", false, "preview_running", PERMISSION_TEXT}},
        {"permission denied in an export reads",
         raised([] { throw std::system_error(EACCES, std::system_category(), "open"); }),
         FailedOperation::report_issue,
         "unknown", "report_issue",
         {"sync_local_permission_denied", "read", "unknown", false, "report_issue", PERMISSION_TEXT}},
        {"missing file", fs_error(std::errc::no_such_file_or_directory), FailedOperation::sync, "rsync", "sync_running",
         {"sync_local_file_missing", "stale_local_state", "rsync", false, "sync_running",
          "A local source or target item changed or disappeared during sync. Run Preview again before trying "
          "the sync."}},
        {"other file-system error", fs_error(std::errc::no_space_on_device), FailedOperation::sync, "rsync", "sync_running",
         {"sync_local_io_error", "write", "rsync", false, "sync_running",
          "Quillmere could not finish a local file transfer. Check available disk space and folder access, then "
          "try again."}},
        {"validation text ignores case", error<std::runtime_error>("  The Source folder is required. "),
         FailedOperation::preview, "unknown", "preview_submit",
         {"validation_missing_source", "validation", "unknown", false, "preview_submit",
          "Choose a source folder before running this step."}},
        {"target is tested before exclude file",
         error<std::runtime_error>("Target folder is required; exclude file ignored"), FailedOperation::sync, "unknown",
         "sync_submit",
         {"validation_missing_target", "validation", "unknown", false, "sync_submit",
          "Choose a target folder before running this step."}},
        {"exclude file", raised([] { throw SyncError("Exclude file does not exist or is not a file: x"); }),
         FailedOperation::preview, "unknown", "preview_submit",
         {"validation_invalid_exclude_file", "validation", "unknown", false, "preview_submit",
          "The exclude file could not be used. Check the file and try again."}},
        {"state database on a full disk", sqlite_error(SQLITE_FULL), FailedOperation::preview, "builtin", "preview_running",
         {"state_database_write_failed", "state_database", "builtin", false, "preview_running", FULL_DATABASE_TEXT}},
        {"state database on a failing disk", sqlite_error(SQLITE_IOERR), FailedOperation::sync, "builtin", "sync_running",
         {"state_database_write_failed", "state_database", "builtin", false, "sync_running",
          "Quillmere could not write its state database: the disk that holds its data folder reported an error. "
          "Check that disk, then try again."}},
        {"a busy state database is no disk's fault", sqlite_error(SQLITE_BUSY), FailedOperation::preview, "builtin",
         "preview_running",
         {"preview_compare_failed", "compare", "builtin", false, "preview_running",
          "Preview could not finish comparing the source and target."}},
        {"default of a preview", error<std::runtime_error>("boom"), FailedOperation::preview, "rsync", "preview_running",
         {"preview_compare_failed", "compare", "rsync", false, "preview_running",
          "Preview could not finish comparing the source and target."}},
        {"default of an export", error<std::logic_error>("boom"), FailedOperation::report_issue, "unknown", "report_issue",
         {"report_write_failed", "issue_bundle_export", "unknown", false, "report_issue",
          "The issue report bundle could not be written."}},
        {"default of a sync, also for what is no std::exception", raised([] { throw 42; }), FailedOperation::sync,
         "unknown", "unknown",
         {"sync_backend_failed", "copy", "unknown", false, "unknown",
          "Sync could not finish because the backend reported a failure."}},
    };
    // EXPECT_EQ does not end the loop, so one run reports each failing row; c.what names it, since
    // the values alone do not say which rule broke.
    for (const auto& c : cases) {
        EXPECT_EQ(failure_from_exception(c.error, c.operation, c.backend, c.context), c.expected) << c.what;
    }
}

// Covers the overload that takes the exception itself, with backend and context left to their
// defaults. Both must be "unknown", the word the table passes where a caller knows neither.
TEST(FailureClassification, ReferenceOverloadMatchesAndDefaultsAreUnknown) {
    const StorageError error("gone", {.code = "google_drive_item_missing"});
    const ObservedFailure failure = failure_from_exception(error, FailedOperation::sync);
    EXPECT_EQ(failure.error_code, "google_drive_item_missing");
    // A missing Drive item has the stage stale_location, while a missing local file in the table
    // has stale_local_state; the two stages stay apart.
    EXPECT_EQ(failure.error_stage, "stale_location");
    EXPECT_EQ(failure.backend, "unknown");
    EXPECT_EQ(failure.user_action_context, "unknown");
}

// No exception is involved: the sync finished but left files unresolved. The caller gives only the
// backend and the rest is fixed, with a retry flag of false to go with the code
// sync_retry_exhausted.
TEST(FailureClassification, UnresolvedSyncResult) {
    EXPECT_EQ(failure_from_sync_result("rsync"),
              (ObservedFailure{"sync_retry_exhausted", "retry", "rsync", false, "sync_running",
                               "Sync finished with unresolved file failures."}));
}

TEST(FailureClassification, EventFieldsHoldFiveMembersAndNoSafeMessage) {
    // Backend, context and safe message are not set, so the checks below pin their defaults as
    // well.
    const ObservedFailure failure{.error_code = "c", .error_stage = "s", .is_retryable = true};
    // The exact text pins the order of the members and the absence of safe_message, which can hold
    // a path when an error's own text is passed through. dump() without an argument adds no blanks
    // or line breaks.
    EXPECT_EQ(failure.event_fields().dump(),
              R"({"error_code":"c","error_stage":"s","backend":"unknown","is_retryable":true,)"
              R"("user_action_context":"unknown"})");
    EXPECT_EQ(failure.safe_message, "The operation failed.");
}

// Backend and context are "unknown" in these details. The first row of the table shows the
// caller's builtin and preview_running taking their place.
TEST(SyncErrors, CancellationCarriesFixedDetails) {
    const SyncCancelled canceled;
    EXPECT_STREQ(canceled.what(), "Sync canceled by user.");
    // ASSERT ends the test here if there are no details, because the next check dereferences them.
    ASSERT_TRUE(canceled.failure_details());
    EXPECT_EQ(*canceled.failure_details(),
              (SyncFailureDetails{"sync_cancelled", "cancel", "unknown", false, "unknown", CANCEL_TEXT}));
    EXPECT_STREQ(SyncCancelled("Preview canceled by user.").what(), "Preview canceled by user.");
    // An error made from a message alone has no details, which is why the exclude-file case of the
    // table is classified by its text.
    EXPECT_FALSE(SyncError("plain").failure_details());
    // The default code storage_error is the one the classifier treats as saying nothing, so such
    // an error is judged by its message.
    const StorageError plain("x");
    EXPECT_EQ(plain.code(), "storage_error");
    EXPECT_FALSE(plain.retryable());
}

} // namespace
} // namespace quillmere::observability
