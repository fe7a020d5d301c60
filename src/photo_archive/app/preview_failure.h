#pragma once

// What a stopped preview hands to the window, the archive failure text, and the private failure log that keeps
// details (asset ids, paths) out of anything the user sees.

#include "photo_archive/engine/model.h"

#include <QMetaType>
#include <QString>

#include <exception>
#include <filesystem>
#include <optional>

namespace quillmere::photo_archive {

struct PreviewFailure {
    QString code;
    QString message;
    // The stopped preview left saved state that should be discarded before the settings change.
    bool requires_discard = true;
    bool operator==(const PreviewFailure&) const = default;
};

PreviewFailure destination_start_failure(const QString& message);
PreviewFailure helper_unavailable_failure(const QString& message);
PreviewFailure photos_permission_failure();
PreviewFailure destination_unavailable_failure();
// The destination's disk could not take the preview's files (full, read-only, failing); the message names it.
PreviewFailure destination_write_failure(const QString& message);
PreviewFailure unexpected_preview_failure();

// How a preview that stopped on an error ends: the run's status, the error log's context (empty: nothing
// logged), and either the canceled text or the failure.
struct PreviewStop {
    ArchiveRunState status = ArchiveRunState::preview_failed;
    QString log_context;
    std::optional<QString> canceled_message;
    PreviewFailure failure = unexpected_preview_failure();
};

// A missing file while cancellation is requested is the cancel racing the temporary-file cleanup.
PreviewStop preview_stop_for(std::exception_ptr error, bool cancel_requested);

// One text for a state database constraint violation (progress could not be saved), another for the rest.
QString archive_failure_message(std::exception_ptr error);

// The failure, with its traceback, into error.log only: no summary line in app.log. Never throws.
void log_private_failure(const std::filesystem::path& observability_root, const QString& component,
                         std::exception_ptr error, const QString& context) noexcept;

} // namespace quillmere::photo_archive

Q_DECLARE_METATYPE(quillmere::photo_archive::PreviewFailure)
