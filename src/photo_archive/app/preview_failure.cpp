/*
 * Translates the exceptions that stop a preview or an archive into a status, a text for the user
 * and a context for the log. Both translators rethrow the captured exception and let the catch
 * clauses choose by type; the first match wins, so a type must stand before any base class of it.
 * The small factory functions pair a fixed failure code with its text and its discard flag. Error
 * details that have no clause of their own are replaced by a general text.
 */
#include "photo_archive/app/preview_failure.h"

#include "base/sqlite.h"
#include "photo_archive/engine/destination_failure.h"
#include "photo_archive/engine/helper_location.h"
#include "shell/observability/app_log.h"
#include "shell/observability/failure_classification.h"

#include <sqlite3.h>

#include <system_error>

namespace quillmere::photo_archive {

// The only failure here with requires_discard false, so the settings can change without a discard
// first.
PreviewFailure destination_start_failure(const QString& message) {
    return {QStringLiteral("preview_destination_invalid"), message, false};
}

PreviewFailure helper_unavailable_failure(const QString& message) {
    return {QStringLiteral("preview_helper_unavailable"), message, true};
}

PreviewFailure photos_permission_failure() {
    return {QStringLiteral("preview_photos_permission_denied"),
            QStringLiteral("Photos access is required. In System Settings > Privacy & Security > Photos, enable "
                           "Quillmere, then try the preview again."),
            true};
}

// Takes no message because two different exceptions end here, and both get the same advice instead
// of their own details.
PreviewFailure destination_unavailable_failure() {
    return {QStringLiteral("preview_destination_unavailable"),
            QStringLiteral("Quillmere can't use the archive destination. Check that it is connected, writable, and "
                           "empty, then try the preview again."),
            true};
}

PreviewFailure destination_write_failure(const QString& message) {
    return {QStringLiteral("preview_destination_write_failed"), message, true};
}

PreviewFailure unexpected_preview_failure() {
    return {QStringLiteral("preview_unexpected_failure"),
            QStringLiteral("Quillmere hit an unexpected problem while preparing the preview. Cancel the preview, then "
                           "try again. If it keeps happening, send an issue report."),
            true};
}

namespace {

// Comparing with std::errc tests the portable condition, so a system-specific code that maps to it
// matches too. Filesystem errors arrive here as well, since std::filesystem::filesystem_error
// derives from std::system_error.
bool is_missing_file(const std::system_error& error) {
    return error.code() == std::errc::no_such_file_or_directory;
}

} // namespace

// The error must hold an exception: rethrowing a null pointer is undefined, and unlike
// archive_failure_message this function does not test for it.
PreviewStop preview_stop_for(std::exception_ptr error, bool cancel_requested) {
    const QString unexpected_context = QStringLiteral("Photo archive preview failed.");
    try {
        std::rethrow_exception(error);
    } catch (const ArchiveCancelled& canceled) {
        // The failure is left out here and keeps its default, the unexpected one, so a reader must
        // look at the status or canceled_message before using it.
        return {ArchiveRunState::preview_canceled, {}, canceled.message()};
    } catch (const PhotoKitProviderCanceled& canceled) {
        return {ArchiveRunState::preview_canceled, {}, canceled.message()};
    } catch (const PhotoArchiveHelperUnavailable& missing) {
        // The log context is a fixed phrase, while the text for the user travels separately in the
        // failure.
        return {ArchiveRunState::preview_failed, QStringLiteral("Photo Archive helper unavailable."), std::nullopt,
                helper_unavailable_failure(missing.user_message())};
    } catch (const ArchiveDestinationError& destination) {
        return {ArchiveRunState::preview_failed, QStringLiteral("Photo Archive destination could not be written."),
                std::nullopt, destination_write_failure(destination.message())};
    } catch (const ArchiveDestinationUnavailable&) {
        return {ArchiveRunState::preview_failed, QStringLiteral("Photo Archive destination is no longer available."),
                std::nullopt, destination_unavailable_failure()};
    } catch (const DestinationWorkspaceError&) {
        return {ArchiveRunState::preview_failed, QStringLiteral("Photo Archive destination validation failed."),
                std::nullopt, destination_unavailable_failure()};
    } catch (const PhotoKitAuthorizationError&) {
        return {ArchiveRunState::preview_failed, QStringLiteral("Photos permission was not granted."), std::nullopt,
                photos_permission_failure()};
    } catch (const base::SqliteError& sqlite) {
        // The destination index's errors came as the destination's; this one is the state database's.
        if (const auto message = observability::state_database_write_message(sqlite)) {
            return {ArchiveRunState::preview_failed, QStringLiteral("Photo Archive state database could not be written."),
                    std::nullopt, {QStringLiteral("preview_state_database_write_failed"), *message, true}};
        }
        // Leaving out the last two fields gives no canceled text and the default unexpected
        // failure; the other general returns below rely on the same defaults.
        return {ArchiveRunState::preview_failed, unexpected_context};
    } catch (const std::system_error& system) {
        // Both conditions are needed. A missing file without a cancel request is a real failure,
        // and so is any other system error during a cancel. Unlike the two cancellations above,
        // this one carries a log context.
        if (is_missing_file(system) && cancel_requested) {
            return {ArchiveRunState::preview_canceled,
                    QStringLiteral("Preview cancellation raced with temporary-file cleanup."),
                    QStringLiteral("Preview canceled. Quillmere cleaned up its temporary files safely.")};
        }
        return {ArchiveRunState::preview_failed, unexpected_context};
    } catch (...) {
        return {ArchiveRunState::preview_failed, unexpected_context};
    }
}

QString archive_failure_message(std::exception_ptr error) {
    try {
        // A null error skips the rethrow and gets the general text at the end.
        if (error) std::rethrow_exception(error);
    } catch (const ArchiveDestinationError& destination) {
        return destination.message() +
               QStringLiteral(" Files already copied remain there; choose Resume archive to go on.");
    } catch (const ArchiveDestinationUnavailable&) {
        return QStringLiteral("The archive destination isn\u2019t available. Connect it, then choose Resume archive "
                              "to go on. Files already copied remain there.");
    } catch (const base::SqliteError& sqlite) {
        // SQLite keeps the primary result code in the low byte of an extended one.
        // SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT; without the
        // mask the extended codes would miss this text.
        if ((sqlite.code() & 0xff) == SQLITE_CONSTRAINT) {
            return QStringLiteral("Archive progress could not be saved safely. No Photos items were removed. Choose "
                                  "Resume archive to try again.");
        }
        // Without a message, control leaves the try block and reaches the general text, as it does
        // for unknown exceptions.
        if (const auto message = observability::state_database_write_message(sqlite)) return *message;
    } catch (...) {
    }
    return QStringLiteral("Some files couldn't be archived. Files already copied remain in the archive destination.");
}

void log_private_failure(const std::filesystem::path& observability_root, const QString& component,
                         std::exception_ptr error, const QString& context) noexcept {
    // The function is noexcept, so an exception that escaped from the logging would end the
    // program.
    try {
        observability::append_error_log_exception(observability_root, component, error, context, false);
    } catch (...) {
        // A log that cannot be written loses the report; the outcome is still sent.
    }
}

} // namespace quillmere::photo_archive
