#include "photo_archive/app/preview_failure.h"

#include "base/sqlite.h"
#include "shell/observability/app_log.h"

#include <sqlite3.h>

namespace quillmere::photo_archive {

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

PreviewFailure destination_unavailable_failure() {
    return {QStringLiteral("preview_destination_unavailable"),
            QStringLiteral("Quillmere can't use the archive destination. Check that it is connected, writable, and "
                           "empty, then try the preview again."),
            true};
}

PreviewFailure unexpected_preview_failure() {
    return {QStringLiteral("preview_unexpected_failure"),
            QStringLiteral("Quillmere hit an unexpected problem while preparing the preview. Cancel the preview, then "
                           "try again. If it keeps happening, send an issue report."),
            true};
}

QString archive_failure_message(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const base::SqliteError& sqlite) {
        if ((sqlite.code() & 0xff) == SQLITE_CONSTRAINT) {
            return QStringLiteral("Archive progress could not be saved safely. No Photos items were removed. Choose "
                                  "Resume archive to try again.");
        }
    } catch (...) {
    }
    return QStringLiteral("Some files couldn't be archived. Files already copied remain in the archive destination.");
}

void log_private_failure(const std::filesystem::path& observability_root, const QString& component,
                         std::exception_ptr error, const QString& context) noexcept {
    try {
        observability::append_error_log_exception(observability_root, component, error, context, false);
    } catch (...) {
        // A log that cannot be written loses the report; the outcome is still sent.
    }
}

} // namespace quillmere::photo_archive
