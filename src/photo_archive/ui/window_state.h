#pragma once

// What the Photos Archive window is doing, and the controls of its setup pane in each situation. No widgets:
// the window keeps one state and sets its controls from it wherever the state changes.

#include "photo_archive/ui/window_texts.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace quillmere::photo_archive {

enum class PhotoArchiveWindowState {
    resolving,      // built; the saved run has not been looked at yet, so nothing can be pressed
    idle,           // no plan: the setup is editable and Preview archive is offered
    saved_preview,  // a saved run whose preview did not finish, offered again or waiting on its destination
    saved_plan,     // a saved run past its preview, offered again or waiting on its destination
    working,        // a preview or an archive runs: Cancel only
    plan_ready,     // a completed preview, or a paused or failed archive: Start archive or Cancel
    plan_stale,     // a plan that can only be discarded: a failed preview that kept its state, or changed settings
    tidying,        // the leftovers of a dropped plan are being removed
};

// The work the plan was last locked for; the lock notice and the Cancel label speak of it.
enum class PhotoArchiveOperation { none, preview, archive };

// The plan: the request it was previewed with and, once the preview has saved it, its run.
struct PhotoArchivePlan {
    ArchiveRequest request;
    std::optional<std::int64_t> run_id;
};

struct PhotoArchiveControls {
    PhotoArchiveCta cta = PhotoArchiveCta::resolving;  // which of Preview archive and Start archive is offered
    bool cancel_enabled = false;
    bool setup_locked = false;
    bool content_enabled = true;
    QString lock_notice;  // empty while unlocked
    QString cancel_label;

    bool operator==(const PhotoArchiveControls&) const = default;
};

PhotoArchiveControls photo_archive_controls(PhotoArchiveWindowState state, PhotoArchiveOperation operation);

// Why Start archive cannot be pressed in this state (its tooltip); empty where it can.
QString start_unavailable_reason(PhotoArchiveWindowState state, PhotoArchiveOperation operation);

// Where a plan dropped because its settings changed leaves the window: a plan that still holds the setup can
// only be discarded now; otherwise Preview archive is offered again.
PhotoArchiveWindowState with_plan_dropped(PhotoArchiveWindowState state);

// The state a saved run puts the window in when it is offered again: Preview archive resumes an unfinished
// preview, Start archive anything later.
PhotoArchiveWindowState saved_run_state(const ArchiveRun& run);

} // namespace quillmere::photo_archive
