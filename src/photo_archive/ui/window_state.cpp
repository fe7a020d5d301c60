/*
 * Derives what the setup pane offers from the window's state and last operation, without keeping
 * anything of its own. photo_archive_controls is the central table; the tooltip for Start archive
 * is built on its answer, so button and explanation agree. The other two functions choose the next
 * state, one after a plan is dropped and one when a saved run is offered, and that state is then
 * fed back into the table.
 */
#include "photo_archive/ui/window_state.h"

namespace quillmere::photo_archive {

PhotoArchiveControls photo_archive_controls(PhotoArchiveWindowState state, PhotoArchiveOperation operation) {
    using enum PhotoArchiveWindowState;
    // Starts from the member defaults, so each case sets just what differs: a saved run locks the
    // setup but leaves Cancel disabled.
    PhotoArchiveControls controls;
    switch (state) {
    case resolving:
        controls.content_enabled = false;
        break;
    case idle:
    case tidying:
        controls.cta = state == idle ? PhotoArchiveCta::preview : PhotoArchiveCta::resolving;
        break;
    case saved_preview:
    case saved_plan:
        controls.cta = state == saved_preview ? PhotoArchiveCta::preview : PhotoArchiveCta::start;
        controls.setup_locked = true;
        break;
    case working:
    case plan_ready:
    case plan_stale:
        controls.cta = state == working      ? PhotoArchiveCta::resolving
                       : state == plan_ready ? PhotoArchiveCta::start
                                             : PhotoArchiveCta::preview;
        controls.cancel_enabled = true;
        controls.setup_locked = true;
        break;
    }
    // The operation matters only while the setup is locked. An idle window gets the plain label
    // even if the last operation was an archive.
    if (!controls.setup_locked) {
        controls.cancel_label = QStringLiteral("Cancel");
    } else if (operation == PhotoArchiveOperation::archive) {
        controls.lock_notice =
            QStringLiteral("Settings are locked while this archive is active. Cancel safely to resume later.");
        controls.cancel_label = QStringLiteral("Cancel archive");
    } else {
        controls.lock_notice = QStringLiteral(
            "Settings are locked for this preview. Start the archive or cancel the preview to change them.");
        controls.cancel_label = QStringLiteral("Cancel preview");
    }
    return controls;
}

QString start_unavailable_reason(PhotoArchiveWindowState state, PhotoArchiveOperation operation) {
    using enum PhotoArchiveWindowState;
    if (photo_archive_controls(state, operation).cta == PhotoArchiveCta::start) return {};
    switch (state) {
    case resolving: return QStringLiteral("Quillmere is still looking for a saved archive.");
    case idle: return QStringLiteral("Run Preview archive first. Review the preview, then start the archive.");
    case saved_preview: return QStringLiteral("Resume the unfinished preview or start a new one first.");
    case saved_plan: return QStringLiteral("Resume the saved archive or start over first.");
    case working: return QStringLiteral("Wait for the current work to finish, or cancel it.");
    case plan_stale:
        return QStringLiteral("This preview can't be archived. Cancel the preview, then run a new one.");
    case tidying: return QStringLiteral("Wait until the temporary files are removed.");
    case plan_ready: break;
    }
    return {};
}

// A plan that was working, ready or stale becomes stale, and a saved run goes back to offering
// Preview archive. The remaining states hold no plan and end in idle.
PhotoArchiveWindowState with_plan_dropped(PhotoArchiveWindowState state) {
    using enum PhotoArchiveWindowState;
    switch (state) {
    case working:
    case plan_ready:
    case plan_stale:
        return plan_stale;
    case saved_preview:
    case saved_plan:
        return saved_preview;
    case resolving:
    case idle:
    case tidying:
        break;
    }
    return idle;
}

PhotoArchiveWindowState saved_run_state(const ArchiveRun& run) {
    // Uses the same choice of button as cta_for_run, so the state can't offer Start archive for a
    // run that still needs its preview.
    return cta_for_run(run) == PhotoArchiveCta::preview ? PhotoArchiveWindowState::saved_preview
                                                        : PhotoArchiveWindowState::saved_plan;
}

} // namespace quillmere::photo_archive
