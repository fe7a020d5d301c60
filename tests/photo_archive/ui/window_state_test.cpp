/*
 * Table-driven checks of the functions that turn a window state, the last operation and a saved
 * run's status into what the window shows: its main button, Cancel, the setup lock and the status
 * wording. No window is opened; each check passes plain values in and compares the values that
 * come back. The tables lean on one another: one test fixes the controls for given states, the
 * next compares controls before and after a plan is dropped, and the last takes the main button
 * from the controls to decide when a reason is due.
 */
#include "photo_archive/ui/window_state.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace quillmere::photo_archive {
namespace {

using State = PhotoArchiveWindowState;
using Operation = PhotoArchiveOperation;

const QString kPreviewLock =
    QStringLiteral("Settings are locked for this preview. Start the archive or cancel the preview to change them.");
// With a plan held, the operation chooses between the two notices: plan_ready gives the preview's
// text after a preview and this one after an archive.
const QString kArchiveLock =
    QStringLiteral("Settings are locked while this archive is active. Cancel safely to resume later.");

// State and operation are separate inputs because the operation outlives its work. Idle after an
// archive must still say "Cancel", while plan_ready after an archive must say "Cancel archive".
TEST(PhotoArchiveWindowStateTest, EachSituationSetsTheSetupControls) {
    struct Case {
        const char* name;
        State state;
        Operation operation;
        // Fields a row leaves out take the defaults of PhotoArchiveControls, so changing a default
        // there also changes what these rows expect.
        PhotoArchiveControls expected;
    };
    // The lock, Cancel and the main button vary independently. After a preview, plan_ready and
    // plan_stale both lock the setup and enable Cancel, but the first offers start and the second
    // preview; saved_preview is locked with Cancel left off.
    const Case cases[] = {
        {.name = "built, before the saved run is read: nothing to press",
         .state = State::resolving,
         .operation = Operation::none,
         .expected = {.cta = PhotoArchiveCta::resolving, .content_enabled = false, .cancel_label = QStringLiteral("Cancel")}},
        {.name = "no plan",
         .state = State::idle,
         .operation = Operation::none,
         .expected = {.cta = PhotoArchiveCta::preview, .cancel_label = QStringLiteral("Cancel")}},
        {.name = "no plan after an archive: the label no longer speaks of it",
         .state = State::idle,
         .operation = Operation::archive,
         .expected = {.cta = PhotoArchiveCta::preview, .cancel_label = QStringLiteral("Cancel")}},
        {.name = "saved unfinished preview: locked, but Cancel is not offered",
         .state = State::saved_preview,
         .operation = Operation::none,
         .expected = {.cta = PhotoArchiveCta::preview,
                      .setup_locked = true,
                      .lock_notice = kPreviewLock,
                      .cancel_label = QStringLiteral("Cancel preview")}},
        {.name = "saved run past its preview, met after an archive ran",
         .state = State::saved_plan,
         .operation = Operation::archive,
         .expected = {.cta = PhotoArchiveCta::start,
                      .setup_locked = true,
                      .lock_notice = kArchiveLock,
                      .cancel_label = QStringLiteral("Cancel archive")}},
        {.name = "preview running",
         .state = State::working,
         .operation = Operation::preview,
         .expected = {.cta = PhotoArchiveCta::resolving,
                      .cancel_enabled = true,
                      .setup_locked = true,
                      .lock_notice = kPreviewLock,
                      .cancel_label = QStringLiteral("Cancel preview")}},
        {.name = "archive running",
         .state = State::working,
         .operation = Operation::archive,
         .expected = {.cta = PhotoArchiveCta::resolving,
                      .cancel_enabled = true,
                      .setup_locked = true,
                      .lock_notice = kArchiveLock,
                      .cancel_label = QStringLiteral("Cancel archive")}},
        {.name = "preview completed",
         .state = State::plan_ready,
         .operation = Operation::preview,
         .expected = {.cta = PhotoArchiveCta::start,
                      .cancel_enabled = true,
                      .setup_locked = true,
                      .lock_notice = kPreviewLock,
                      .cancel_label = QStringLiteral("Cancel preview")}},
        {.name = "archive paused or failed",
         .state = State::plan_ready,
         .operation = Operation::archive,
         .expected = {.cta = PhotoArchiveCta::start,
                      .cancel_enabled = true,
                      .setup_locked = true,
                      .lock_notice = kArchiveLock,
                      .cancel_label = QStringLiteral("Cancel archive")}},
        {.name = "failed preview that must be discarded",
         .state = State::plan_stale,
         .operation = Operation::preview,
         .expected = {.cta = PhotoArchiveCta::preview,
                      .cancel_enabled = true,
                      .setup_locked = true,
                      .lock_notice = kPreviewLock,
                      .cancel_label = QStringLiteral("Cancel preview")}},
        {.name = "leftovers of a dropped plan being removed",
         .state = State::tidying,
         .operation = Operation::preview,
         .expected = {.cta = PhotoArchiveCta::resolving, .cancel_label = QStringLiteral("Cancel")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PhotoArchiveControls actual = photo_archive_controls(c.state, c.operation);
        // Compared field by field so that a failure names the control that differs. A field added
        // to PhotoArchiveControls goes unchecked until it gets a line here.
        EXPECT_EQ(actual.cta, c.expected.cta);
        EXPECT_EQ(actual.cancel_enabled, c.expected.cancel_enabled);
        EXPECT_EQ(actual.setup_locked, c.expected.setup_locked);
        EXPECT_EQ(actual.content_enabled, c.expected.content_enabled);
        EXPECT_EQ(actual.lock_notice, c.expected.lock_notice);
        EXPECT_EQ(actual.cancel_label, c.expected.cancel_label);
    }
}

// Changed settings drop the plan but neither the lock nor Cancel: a plan that holds the setup can only be
// discarded then.
TEST(PhotoArchiveWindowStateTest, DroppingAPlanKeepsTheLockAndCancelAsTheyWere) {
    struct Case {
        State before;
        State after;
    };
    // A plan held by this window turns stale, and a saved one falls back to saved_preview, which
    // keeps Cancel unavailable as it was. States that already have no usable plan map to
    // themselves, so dropping twice gives the same result as dropping once. The resolving and
    // working states are not covered.
    const Case cases[] = {
        {.before = State::idle, .after = State::idle},
        {.before = State::tidying, .after = State::idle},
        {.before = State::plan_ready, .after = State::plan_stale},
        {.before = State::plan_stale, .after = State::plan_stale},
        {.before = State::saved_plan, .after = State::saved_preview},
        {.before = State::saved_preview, .after = State::saved_preview},
    };
    for (const Case& c : cases) {
        // The trace shows the enumerator's numeric value, not the row's position in the table.
        SCOPED_TRACE(static_cast<int>(c.before));
        const State after = with_plan_dropped(c.before);
        EXPECT_EQ(after, c.after);
        // The state after a drop does not depend on the operation, but the controls take both, so
        // each pair is tried. For plan_ready after a preview, the button goes from start to
        // preview while the lock and Cancel stay on.
        for (const Operation operation : {Operation::none, Operation::preview, Operation::archive}) {
            const PhotoArchiveControls was = photo_archive_controls(c.before, operation);
            const PhotoArchiveControls now = photo_archive_controls(after, operation);
            EXPECT_EQ(now.cta, PhotoArchiveCta::preview);
            EXPECT_EQ(now.setup_locked, was.setup_locked);
            if (c.before != State::tidying) { EXPECT_EQ(now.cancel_enabled, was.cancel_enabled); }
        }
    }
}

// The dividing line is preview_completed: from there on the saved run has a plan to archive, even
// if its archive was canceled or failed. Before it, a run that was still going, canceled or failed
// is treated alike.
TEST(PhotoArchiveWindowStateTest, ASavedRunOffersPreviewUntilItsPreviewCompleted) {
    struct Case {
        ArchiveRunState status;
        State expected;
    };
    const Case cases[] = {
        {.status = ArchiveRunState::preview_running, .expected = State::saved_preview},
        {.status = ArchiveRunState::preview_canceled, .expected = State::saved_preview},
        {.status = ArchiveRunState::preview_failed, .expected = State::saved_preview},
        {.status = ArchiveRunState::preview_completed, .expected = State::saved_plan},
        {.status = ArchiveRunState::archive_running, .expected = State::saved_plan},
        {.status = ArchiveRunState::archive_canceled, .expected = State::saved_plan},
        {.status = ArchiveRunState::archive_failed, .expected = State::saved_plan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text(c.status).toStdString());
        // Only the status is set, so the expected state must follow from it with the rest of the
        // run at its defaults.
        EXPECT_EQ(saved_run_state(ArchiveRun{.status = c.status}), c.expected);
    }
}

// Start archive says why it does nothing wherever it cannot be pressed, and names what stands in its way;
// where it can be pressed it says nothing more.
TEST(PhotoArchiveWindowStateTest, StartArchiveSaysWhyItCannotBePressed) {
    // The states are listed by hand, so a new one is checked only once it is added here.
    for (const State state : {State::resolving, State::idle, State::saved_preview, State::saved_plan, State::working,
                              State::plan_ready, State::plan_stale, State::tidying}) {
        SCOPED_TRACE(static_cast<int>(state));
        // Taken from the controls rather than from a second table, so the button and its
        // explanation cannot disagree. For a preview, plan_ready offers start and needs an empty
        // reason; working does not and needs some text.
        const bool pressable = photo_archive_controls(state, Operation::preview).cta == PhotoArchiveCta::start;
        EXPECT_EQ(start_unavailable_reason(state, Operation::preview).isEmpty(), pressable);
    }
    // After a preview that failed (Photos library missing, say), the reason names the failed preview.
    EXPECT_EQ(start_unavailable_reason(State::plan_stale, Operation::preview),
              QStringLiteral("This preview can't be archived. Cancel the preview, then run a new one."));
    EXPECT_EQ(unfinished_run_status(ArchiveRunState::preview_failed),
              QStringLiteral("Unfinished preview found. Choose Resume preview to continue or Start new preview."));
    // Compares two functions instead of spelling out the text, so the wording may change as long
    // as a canceled archive gets the shared unfinished-archive status.
    EXPECT_EQ(unfinished_run_status(ArchiveRunState::archive_canceled), unfinished_archive_status());
}

} // namespace
} // namespace quillmere::photo_archive
