/*
 * Checks how a caught exception becomes the state of the run, the text for the window and the
 * entry in the log. Preview errors go through preview_stop_for together with the cancel flag, and
 * archive errors through archive_failure_message, each against a table of exception pointers. Both
 * give certain error types a text of their own and fall back to a general one for the rest. The
 * last tests write a failure with log_private_failure into a temporary folder and look at which
 * log received it.
 */
#include "photo_archive/app/preview_failure.h"

#include "base/sqlite.h"
#include "photo_archive/engine/destination_failure.h"
#include "photo_archive/engine/errors.h"
#include "photo_archive/engine/helper_location.h"
#include "shell/observability/app_log.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

namespace quillmere::photo_archive {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::TempDir;

TEST(PreviewStopTest, EachFailureKindEndsTheRunItsOwnWay) {
    // Shared by two rows that differ just in the cancel flag. While a cancel is pending, a
    // vanished file is taken as a side effect of the cleanup and ends as a cancellation; otherwise
    // the same error is an unexpected failure.
    const auto missing_file = std::make_exception_ptr(std::filesystem::filesystem_error(
        "gone", std::make_error_code(std::errc::no_such_file_or_directory)));
    const QString unexpected = QStringLiteral("Photo archive preview failed.");
    // One row: the error and cancel flag that go in, then the parts of the stop that must come
    // out.
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool cancel_requested;
        ArchiveRunState status;
        // Empty for an ordinary cancellation. The race with the cleanup is a cancellation too, but
        // it does carry a log text.
        QString log_context;
        // Holds a message when the run counts as canceled and is empty when it failed, so it also
        // decides whether `failure` is compared.
        std::optional<QString> canceled;
        // Rows that end as canceled fill this in only because the struct needs a value; the loop
        // does not look at it.
        PreviewFailure failure;
    };
    // Some neighbouring rows fix a boundary between similar errors. DestinationWorkspaceError gets
    // the destination text while a plain UnsafeDestinationError stays unexpected, and a general
    // PhotoKitProviderError fails the run even with the cancel flag set. A system "permission
    // denied" is not mistaken for a refused Photos permission. In the full-disk row the byte 0xff,
    // which is not valid UTF-8, has to appear in the message as the four characters \xff.
    const Case cases[] = {
        {"canceled by the worker", std::make_exception_ptr(ArchiveCancelled(QStringLiteral("Preview canceled by user."))),
         true, ArchiveRunState::preview_canceled, {}, QStringLiteral("Preview canceled by user."),
         unexpected_preview_failure()},
        {"canceled in a helper request",
         std::make_exception_ptr(PhotoKitProviderCanceled(QStringLiteral("PhotoKit request canceled by user."))), true,
         ArchiveRunState::preview_canceled, {}, QStringLiteral("PhotoKit request canceled by user."),
         unexpected_preview_failure()},
        {"missing file while canceling", missing_file, true, ArchiveRunState::preview_canceled,
         QStringLiteral("Preview cancellation raced with temporary-file cleanup."),
         QStringLiteral("Preview canceled. Quillmere cleaned up its temporary files safely."),
         unexpected_preview_failure()},
        {"missing file otherwise", missing_file, false, ArchiveRunState::preview_failed, unexpected, std::nullopt,
         unexpected_preview_failure()},
        {"helper missing", std::make_exception_ptr(PhotoArchiveHelperUnavailable(QStringLiteral("Reinstall."))), false,
         ArchiveRunState::preview_failed, QStringLiteral("Photo Archive helper unavailable."), std::nullopt,
         helper_unavailable_failure(QStringLiteral("Reinstall."))},
        {"workspace refused", std::make_exception_ptr(DestinationWorkspaceError(QStringLiteral("lock held"))), false,
         ArchiveRunState::preview_failed, QStringLiteral("Photo Archive destination validation failed."), std::nullopt,
         destination_unavailable_failure()},
        {"plain unsafe destination", std::make_exception_ptr(UnsafeDestinationError(QStringLiteral("link"))), false,
         ArchiveRunState::preview_failed, unexpected, std::nullopt, unexpected_preview_failure()},
        {"permission denied", std::make_exception_ptr(PhotoKitAuthorizationError(QStringLiteral("denied"))), false,
         ArchiveRunState::preview_failed, QStringLiteral("Photos permission was not granted."), std::nullopt,
         photos_permission_failure()},
        {"other helper failure", std::make_exception_ptr(PhotoKitProviderError(QStringLiteral("bad reply"))), true,
         ArchiveRunState::preview_failed, unexpected, std::nullopt, unexpected_preview_failure()},
        {"destination disk full", std::make_exception_ptr(ArchiveDestinationError("/media/Archive\xff", ENOSPC)),
         false, ArchiveRunState::preview_failed, QStringLiteral("Photo Archive destination could not be written."),
         std::nullopt,
         destination_write_failure(QStringLiteral("The disk of the archive destination /media/Archive\\xff is full. "
                                                  "Free some space on it or choose another destination, then try "
                                                  "again."))},
        {"state database full", std::make_exception_ptr(base::SqliteError(SQLITE_FULL, "database or disk is full")),
         false, ArchiveRunState::preview_failed, QStringLiteral("Photo Archive state database could not be written."),
         std::nullopt,
         {QStringLiteral("preview_state_database_write_failed"),
          QStringLiteral("Quillmere could not write its state database: the disk that holds its data folder is full. "
                         "Free some space on that disk, then try again."),
          true}},
        {"access denied by the system",
         std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::permission_denied))), false,
         ArchiveRunState::preview_failed, unexpected, std::nullopt, unexpected_preview_failure()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stop = preview_stop_for(c.error, c.cancel_requested);
        EXPECT_EQ(stop.status, c.status);
        EXPECT_EQ(stop.log_context, c.log_context);
        EXPECT_EQ(stop.canceled_message, c.canceled);
        // A canceled stop is shown through its message, so its failure member is not part of what
        // is checked.
        if (!c.canceled) {
            EXPECT_EQ(stop.failure, c.failure);
        }
    }
}

// Takes constraint errors, other database errors, destination errors and unrelated ones through
// the same function, to show that the progress text does not spread to the others.
TEST(ArchiveFailureMessageTest, OnlyAConstraintViolationGetsTheProgressText) {
    const QString progress_text = QStringLiteral(
        "Archive progress could not be saved safely. No Photos items were removed. Choose Resume archive to try again.");
    const QString general_text =
        QStringLiteral("Some files couldn't be archived. Files already copied remain in the archive destination.");
    struct Case {
        const char* name;
        std::exception_ptr error;
        QString expected;
    };
    // SQLite keeps the primary code in the low byte of an extended one: SQLITE_CONSTRAINT_UNIQUE
    // is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT. Comparing the whole number would miss the
    // second row. The read-only destination adds a sentence on resuming that the preview's
    // destination message does not have, and the thrown int shows that values outside
    // std::exception need handling too.
    const Case cases[] = {
        {"constraint", std::make_exception_ptr(base::SqliteError(SQLITE_CONSTRAINT, "UNIQUE failed")), progress_text},
        {"extended constraint", std::make_exception_ptr(base::SqliteError(SQLITE_CONSTRAINT_UNIQUE, "UNIQUE failed")),
         progress_text},
        {"busy database", std::make_exception_ptr(base::SqliteError(SQLITE_BUSY, "locked")), general_text},
        {"full state database", std::make_exception_ptr(base::SqliteError(SQLITE_FULL, "database or disk is full")),
         QStringLiteral("Quillmere could not write its state database: the disk that holds its data folder is full. "
                        "Free some space on that disk, then try again.")},
        {"full destination", std::make_exception_ptr(ArchiveDestinationError("/media/Archive", EROFS)),
         QStringLiteral("The disk of the archive destination /media/Archive can only be read. Choose a destination "
                        "Quillmere can write to, then try again. Files already copied remain there; choose Resume "
                        "archive to go on.")},
        {"engine error", std::make_exception_ptr(ArchiveRuntimeError(QStringLiteral("boom"))), general_text},
        {"not an exception class", std::make_exception_ptr(42), general_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(archive_failure_message(c.error), c.expected);
    }
}

// The exception text can name items of the person's library, here an asset id, so it may reach the
// error log but not the general one.
TEST(PrivateFailureLogTest, DetailsGoToTheErrorLogOnly) {
    TempDir root;
    // Not created here, so logging has to make the folder itself before it can write.
    const auto observability = root.path() / "observability";
    log_private_failure(observability, QStringLiteral("photo_archive.preview"),
                        std::make_exception_ptr(ArchiveRuntimeError(QStringLiteral("asset ABC-123 failed"))),
                        QStringLiteral("Photo archive preview failed."));
    const auto errors = read_file(observability::error_log_file_path(observability));
    EXPECT_NE(errors.find("Photo archive preview failed."), std::string::npos);
    EXPECT_NE(errors.find("asset ABC-123 failed"), std::string::npos);
    // Checking for the file is stricter than searching its text: the general log must not even be
    // started by this call.
    EXPECT_FALSE(std::filesystem::exists(observability::app_log_file_path(observability)));
}

TEST(PrivateFailureLogTest, AnUnwritableLogDoesNotThrow) {
    TempDir root;
    // A plain file stands where a parent folder is needed, so creating the log folder fails
    // whatever rights the test runs with.
    const auto blocker = root.write("file");
    // The function is called while another failure is being reported, so an error of its own has
    // to be swallowed.
    EXPECT_NO_THROW(log_private_failure(blocker / "observability", QStringLiteral("c"),
                                        std::make_exception_ptr(std::runtime_error("x")), QStringLiteral("ctx")));
}

} // namespace
} // namespace quillmere::photo_archive
