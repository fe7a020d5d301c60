// The saved run the Photos Archive window meets at its next opening: resume, Start over, a destination that
// went away, a run that can no longer resume.

#include "photo_archive/ui/window_test_fixture.h"

#include "photo_archive/engine_stops.h"
#include "photo_archive/ui/files_table_widget.h"
#include "photo_archive/ui/overview_widget.h"
#include "support/child_case.h"

#include <QLabel>

#include <sys/mount.h>

namespace quillmere::photo_archive {
namespace {

namespace fs = std::filesystem;
using testing::archived_contents;
using testing::kSelected;
using testing::PhotoArchiveWindowTest;
using testing::wait_until;

TEST_F(PhotoArchiveWindowTest, APausedArchiveIsOfferedAgainAndResumesToTheEnd) {
    ASSERT_NO_FATAL_FAILURE(save_paused_archive());
    EXPECT_EQ(rig.window->cta(), PhotoArchiveCta::start);
    EXPECT_TRUE(rig.activity_has(QStringLiteral("Archive paused. You can resume when ready.")));
    EXPECT_EQ(archived_contents(rig.dest.path()).size(), 1u);

    rig.close();
    rig.open(false);
    rig.dialogs->action_answers = {QStringLiteral("resume")};
    rig.window->show();
    ASSERT_TRUE(wait_until([&] { return !rig.dialogs->actions.empty(); }));
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_EQ(rig.dialogs->actions[0].title, QStringLiteral("Unfinished archive found"));
    EXPECT_TRUE(rig.dialogs->actions[0].summary.startsWith(
        QStringLiteral("This archive didn't finish. Resume from where it stopped or start over.\n\nArchive on or before: 1 Jan 2024")));
    EXPECT_EQ(rig.saved_run()->status, ArchiveRunState::archive_completed);
    EXPECT_EQ(archived_contents(rig.dest.path()).size(), 46u);
    EXPECT_EQ(last_message_title(), QStringLiteral("Archive complete"));
    // The review was read before the archive went on, and the completion shows over it.
    EXPECT_EQ(rig.window->preview_overview()->heading_label()->text(), QStringLiteral("Archive complete"));
}

TEST_F(PhotoArchiveWindowTest, StartOverAfterBackDiscardsTheUnfinishedArchiveAndItsCopies) {
    ASSERT_NO_FATAL_FAILURE(save_paused_archive());
    ASSERT_FALSE(archived_contents(rig.dest.path()).empty());

    rig.close();
    rig.open(false);
    rig.dialogs->action_answers = {QStringLiteral("cancel"), QStringLiteral("back"), QStringLiteral("cancel"),
                                   QStringLiteral("cancel")};
    rig.window->show();
    ASSERT_TRUE(wait_until([&] { return rig.dialogs->actions.size() == 4; }));
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_EQ(rig.dialogs->action_titles(),
              (std::vector<QString>{QStringLiteral("Unfinished archive found"), QStringLiteral("Start over?"),
                                    QStringLiteral("Unfinished archive found"), QStringLiteral("Start over?")}));
    EXPECT_FALSE(rig.saved_run());
    EXPECT_TRUE(archived_contents(rig.dest.path()).empty());
    EXPECT_FALSE(fs::exists(rig.dest.path() / ".quillmere-photo-archive"));
    EXPECT_EQ(rig.window->cta(), PhotoArchiveCta::preview);
    EXPECT_EQ(rig.window->status_label()->text(), QStringLiteral("Unfinished archive discarded. You can start a new preview."));
}

TEST_F(PhotoArchiveWindowTest, ADestinationThatDisappearsKeepsTheRunUntilTryAgainOrCancel) {
    fill();
    rig.open();
    preview();
    rig.close();
    const fs::path away = rig.dest.path().string() + "-away";
    fs::rename(rig.dest.path(), away);

    // Try again while it is still gone asks again; a closed dialog keeps the run waiting.
    rig.open(false);
    rig.dialogs->action_answers = {QStringLiteral("retry"), std::nullopt};
    rig.window->show();
    ASSERT_TRUE(wait_until([&] { return rig.dialogs->actions.size() == 2; }));
    EXPECT_EQ(rig.dialogs->actions[0].title, QStringLiteral("Archive destination unavailable"));
    EXPECT_EQ(rig.dialogs->actions[1].title, QStringLiteral("Archive destination unavailable"));
    EXPECT_TRUE(rig.window->waiting_on_destination());
    EXPECT_TRUE(rig.window->start_button()->isEnabled());
    ASSERT_TRUE(rig.saved_run());

    // Reconnected: Try again restores the preview.
    fs::rename(away, rig.dest.path());
    rig.dialogs->action_answers = {QStringLiteral("retry")};
    rig.window->start_button()->click();
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_FALSE(rig.window->waiting_on_destination());
    EXPECT_EQ(last_message_title(), QStringLiteral("Previous preview restored"));
    EXPECT_EQ(rig.window->cta(), PhotoArchiveCta::start);
    EXPECT_TRUE(rig.activity_has(QStringLiteral("A saved preview was restored.")));
    EXPECT_EQ(rig.window->preview_items()->shown_rows().size(), 6u);
    EXPECT_EQ(rig.window->status_label()->text(),
              QStringLiteral("Preview ready. Review the saved items, then start the archive or cancel the preview."));

    // Gone again at the next opening: Cancel, confirmed, drops the records and touches nothing.
    rig.close();
    fs::rename(rig.dest.path(), away);
    rig.open(false);
    rig.dialogs->action_answers = {QStringLiteral("cancel")};
    rig.dialogs->confirm_answers = {true};
    rig.window->show();
    ASSERT_TRUE(wait_until([&] { return rig.window->centralWidget()->isEnabled(); }));
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_EQ(rig.dialogs->confirmations.back().title, QStringLiteral("Cancel saved preview?"));
    EXPECT_FALSE(rig.saved_run());
    EXPECT_EQ(rig.window->status_label()->text(), QStringLiteral("Saved archive canceled. You can start a new preview."));
    EXPECT_EQ(rig.window->cta(), PhotoArchiveCta::preview);
    EXPECT_TRUE(fs::exists(away / ".quillmere-photo-archive"));
    fs::rename(away, rig.dest.path());
}

TEST_F(PhotoArchiveWindowTest, ARunWhoseDestinationLostItsIndexIsDiscardedAndExplainedOnce) {
    fill();
    rig.open();
    preview();
    rig.close();
    fs::remove_all(rig.dest.path() / ".quillmere-photo-archive");

    rig.open();
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_EQ(rig.dialogs->message_titles(), QStringList{QStringLiteral("Archive can't be resumed")});
    EXPECT_TRUE(last_message_summary().startsWith(
        QStringLiteral("This saved archive can't be resumed, so its saved progress was discarded.")));
    EXPECT_FALSE(rig.saved_run());
    EXPECT_EQ(rig.window->cta(), PhotoArchiveCta::preview);
    EXPECT_TRUE(rig.window->setup_form()->cutoff()->isEnabled());
    EXPECT_TRUE(rig.window->form_group()->isEnabled());
}

// The clean-up after a finished archive stopped part-way (its hidden state left behind): the next opening
// finishes it and leaves only the archive.
TEST_F(PhotoArchiveWindowTest, ACleanupStoppedAfterTheArchiveIsFinishedAtTheNextOpening) {
    fill();
    for (const char* point : {"cleanup_staging_removed", "cleanup_index_removed"}) {
        SCOPED_TRACE(point);
        for (const auto& entry : fs::directory_iterator(rig.dest.path())) fs::remove_all(entry.path());
        rig.open();
        preview();
        {
            const testing::StopAt stop(point, 1);
            start_archive();
        }
        EXPECT_EQ(last_message_title(), QStringLiteral("Archive complete"));
        EXPECT_TRUE(fs::exists(rig.dest.path() / ".quillmere-photo-archive"));
        rig.close();

        rig.open();
        ASSERT_TRUE(wait_until([&] { return !fs::exists(rig.dest.path() / ".quillmere-photo-archive"); }));
        ASSERT_TRUE(rig.wait_idle());
        EXPECT_FALSE(fs::exists(rig.dest.path() / ".quillmere-staging"));
        EXPECT_EQ(archived_contents(rig.dest.path()), kSelected);
        EXPECT_EQ(rig.window->cta(), PhotoArchiveCta::preview);
        EXPECT_TRUE(rig.dialogs->messages.empty());
        rig.close();
    }
}

// The destination's disk stops taking writes in the middle of the archive's index commit (its journal stays
// hot) and can only be read when the person picks Resume archive, and again at the next opening: the run is
// kept each time with a status that says so, never discarded as one that can't be resumed; once the disk can
// be written, Try again and Resume archive finish it.
TEST_F(PhotoArchiveWindowTest, ADestinationThatCanOnlyBeReadKeepsItsRunUntilItCanBeWritten) {
    const auto child = quillmere::testing::run_child_case("PhotoArchiveWindowTest.ReadOnlyDestinationChild",
                                                          {.private_mounts = true});
    if (child.skipped()) GTEST_SKIP() << child.skip_reason;
    EXPECT_TRUE(child.passed()) << child.output;
}

TEST_F(PhotoArchiveWindowTest, ReadOnlyDestinationChild) {
    QM_CHILD_CASE_ONLY();
    namespace t = quillmere::testing;
    const fs::path dest = rig.dest.path();
    // A mount of its own over the folder: made read-only, and writable again by taking it away.
    t::bind_mount(dest, dest);
    const auto writable = [&] {
        t::lazy_unmount(dest);
        t::bind_mount(dest, dest);
    };
    struct Unmounted {
        fs::path point;
        ~Unmounted() { ::umount2(point.c_str(), MNT_DETACH); }
    } const unmounted{dest};
    const fs::path journal = dest / ".quillmere-photo-archive" / "index.sqlite-journal";
    const QString read_only_status =
        QStringLiteral("The archive destination can only be read. Make it writable, then try again or cancel.");

    fill();
    rig.open();
    preview();
    testing::commit_trap::install();
    testing::commit_trap::fail_instead_of_kill = true;
    set_engine_checkpoint_hook([](std::string_view point) {
        if (point == "archive_batch_published") testing::commit_trap::armed = true;
    });
    rig.dialogs->while_open = [&](const shell::ActionDialogOptions& question) {
        if (question.title != QLatin1String("Archive couldn't finish")) return;
        testing::commit_trap::armed = false;
        t::make_read_only(dest);
    };
    rig.dialogs->action_answers = {QStringLiteral("resume")};
    start_archive();
    set_engine_checkpoint_hook({});
    rig.dialogs->while_open = nullptr;
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_EQ(rig.dialogs->action_titles(), std::vector<QString>{QStringLiteral("Archive couldn't finish")});
    // The stop names the destination's disk, not files that could not be archived.
    EXPECT_TRUE(rig.dialogs->actions[0].summary.startsWith(
        QStringLiteral("Quillmere could not write to the archive destination ")))
        << rig.dialogs->actions[0].summary.toStdString();
    EXPECT_TRUE(fs::exists(journal));
    EXPECT_EQ(rig.window->status_label()->text(), read_only_status);
    EXPECT_TRUE(rig.window->waiting_on_destination());
    EXPECT_EQ(rig.dialogs->message_titles(), QStringList{});
    ASSERT_TRUE(rig.saved_run());

    // Met again at the next opening while it still can only be read: kept, and the question closed.
    rig.close();
    rig.open(false);
    rig.dialogs->action_answers = {std::nullopt};
    rig.window->show();
    ASSERT_TRUE(wait_until([&] { return !rig.dialogs->actions.empty(); }));
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_EQ(rig.dialogs->action_titles(), std::vector<QString>{QStringLiteral("Archive destination unavailable")});
    EXPECT_EQ(rig.dialogs->actions[0].summary,
              QStringLiteral("Your saved archive is on a drive or folder that can only be read right now. Make it "
                             "writable, then try again. Your saved work has been kept."));
    EXPECT_EQ(rig.window->status_label()->text(), read_only_status);
    EXPECT_TRUE(rig.window->start_button()->isEnabled());
    EXPECT_EQ(rig.dialogs->message_titles(), QStringList{});
    EXPECT_TRUE(fs::exists(journal));

    writable();
    rig.dialogs->action_answers = {QStringLiteral("retry"), QStringLiteral("resume")};
    rig.window->start_button()->click();
    ASSERT_TRUE(rig.wait_idle());
    EXPECT_EQ(rig.dialogs->action_titles(),
              (std::vector<QString>{QStringLiteral("Archive destination unavailable"),
                                    QStringLiteral("Archive destination unavailable"),
                                    QStringLiteral("Unfinished archive found")}));
    EXPECT_EQ(last_message_title(), QStringLiteral("Archive complete"));
    EXPECT_EQ(archived_contents(dest), kSelected);
    EXPECT_FALSE(fs::exists(dest / ".quillmere-photo-archive"));
}

} // namespace
} // namespace quillmere::photo_archive
