/*
 * Drives PreviewRowActions on real temporary folders and checks what is opened or revealed, and
 * what the status, the activity log and the dialogs say about it. The fixture's host appends those
 * three kinds of report to vectors, while a recording opener and launcher take the place of the
 * desktop. Actions finish asynchronously, so most tests go through a wrapper that runs the event
 * loop until the action is no longer busy, and read the vectors after that. The last test leaves
 * the wrapper out and blocks the desktop call itself, to look at the state in between.
 */
#include "folder_sync/ui/results_row_actions.h"

#include "base/paths.h"
#include "support/frame_fakes.h"
#include "support/temp_env.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

namespace quillmere::folder_sync {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

using ::quillmere::testing::RecordingOpener;

// One set_status call, kept with its error flag so a test can tell a failure from a success apart
// from the wording.
struct Shown {
    QString status;
    bool error = false;
};

// Runs each action until it has reported, as the window's event loop lets it.
class WaitingActions {
public:
    // The wrapper owns the actions, so a temporary from actions() keeps them alive until its call
    // has waited, and destroys them at the end of the statement.
    explicit WaitingActions(std::unique_ptr<PreviewRowActions> actions) : actions_(std::move(actions)) {}
    void open_rows(const QList<PreviewFileRow>& rows, const PreviewSides& sides) {
        actions_->open_rows(rows, sides);
        wait();
    }
    void reveal_rows(const QList<PreviewFileRow>& rows, const PreviewSides& sides) {
        actions_->reveal_rows(rows, sides);
        wait();
    }

private:
    // busy() is polled while Qt events are processed; without that, the event carrying the report
    // would not be handled on this thread. Ten seconds is only the upper limit, and reaching it
    // fails the test without ending it.
    void wait() { EXPECT_TRUE(QTest::qWaitFor([this] { return !actions_->busy(); }, 10000)) << "the action never reported"; }
    std::unique_ptr<PreviewRowActions> actions_;
};

// Row actions on real folders, with the desktop, the reveal command and the dialogs recorded.
class RowActionsTest : public ::testing::Test {
protected:
    // Both roots exist from the start, so a case about an unavailable file is about that file and
    // not about its root folder.
    RowActionsTest() {
        fs::create_directories(source());
        fs::create_directories(target());
    }

    fs::path source() const { return dir_.path() / "source"; }
    fs::path target() const { return dir_.path() / "target"; }
    // A side with a local_root is a folder on this disk, and one with a provider_key is a cloud
    // folder. Which side a row is looked up on depends on its kind: "extra" rows belong to the
    // target, the others to the source.
    PreviewSides local_sides() const { return {.source = {.local_root = source()}, .target = {.local_root = target()}}; }
    PreviewSides dropbox_to_local() const {
        return {.source = {.provider_key = QStringLiteral("dropbox")}, .target = {.local_root = target()}};
    }

    RowActionHost host() {
        // The callbacks capture the fixture itself, so actions built from this host must not
        // outlive the test.
        return RowActionHost{.set_status = [this](const QString& m, bool e) { statuses_.push_back({m, e}); },
                             .log_activity = [this](const QString& line) { lines_.push_back(line); },
                             .show_message = [this](const shell::MessageDialogOptions& o) { dialogs_.push_back(o); }};
    }
    // The recording launcher and opener run on a pool thread; the test reads what they kept once the
    // action has reported, which the event that carries the report orders after them.
    WaitingActions actions(const QString& platform = QStringLiteral("debian")) {
        // launch_ok_ is copied into the launcher when the actions are made. A test has to set it
        // before it calls actions(); a later change does not reach a launcher that already exists.
        return WaitingActions(std::make_unique<PreviewRowActions>(
            host(), RowActionOptions{.desktop_opener = opener_,
                                     .reveal_launcher =
                                         [this, ok = launch_ok_](const QString& program, const QStringList& arguments) {
                                             // Program and arguments are kept as one list with the
                                             // program first, so a whole command is compared in
                                             // one step.
                                             launched_.push_back(QStringList{program} + arguments);
                                             return ok;
                                         },
                                     .platform = platform}));
    }

    static PreviewFileRow row(const char* path, const char* kind = "new", QString item_id = {},
                              std::optional<QString> link = std::nullopt) {
        // The label follows from the kind: "extra" gives the target-only label and any other kind
        // gives "New file", even "unchanged". Rows made here are therefore told apart by kind, not
        // by label.
        const QString k = QString::fromLatin1(kind);
        const QString label = k == QLatin1String("extra") ? QStringLiteral("Target-only file") : QStringLiteral("New file");
        return {.label = label, .path = path, .kind = k, .item_id = std::move(item_id), .web_view_link = std::move(link)};
    }
    QUrl file_url(const fs::path& path) const { return QUrl::fromLocalFile(base::to_qstring(path)); }
    // With no status yet this gives an empty Shown, so a missing report fails the comparison;
    // back() on an empty vector would be undefined.
    Shown last_status() const { return statuses_.empty() ? Shown{} : statuses_.back(); }

    quillmere::testing::TempDir dir_;
    // Shared with the actions, so the test can still read what was opened after the temporary
    // wrapper is gone.
    std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
    bool launch_ok_ = true;
    std::vector<Shown> statuses_;
    std::vector<QString> lines_;
    std::vector<shell::MessageDialogOptions> dialogs_;
    std::vector<QStringList> launched_;
};

TEST_F(RowActionsTest, OpeningOneLocalRowReportsEachOutcome) {
    struct Case {
        const char* name;
        bool exists;
        bool desktop_opens;
        const char* status;
        bool error;
        const char* line;
        const char* dialog_title;  // none: no dialog
    };
    // The error flag and the dialog go together: success has neither and both failures have both.
    // A failed status does not name the file, so the log line and the dialog summary are where
    // a.txt can be found.
    const Case cases[] = {
        {"opened", true, true, "Opened file: a.txt", false, "Opened file: a.txt", nullptr},
        {"gone", false, true, "Open failed: preview file is no longer available.", true,
         "Open failed: a.txt is no longer available", "The selected preview file is no longer available."},
        {"refused", true, false, "Open failed: file could not be opened automatically.", true,
         "Open failed: a.txt could not be opened automatically",
         "The selected preview file could not be opened automatically."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture. Without this, the exact comparison of lines_ would also see
        // the lines of earlier cases, and the dialog count would grow from case to case.
        statuses_.clear(), lines_.clear(), dialogs_.clear(), opener_->opened.clear(), opener_->refused.clear();
        // Removing the previous case's file lets the exists flag alone decide whether it is there.
        // In the first case there is nothing to remove, and fs::remove then returns false without
        // throwing.
        fs::remove(source() / "sub" / "a.txt");
        if (c.exists) dir_.write("source/sub/a.txt", "x");
        // Refusals are kept as URL text, so this must be spelled exactly like the URL the row
        // leads to.
        if (!c.desktop_opens) opener_->refused.insert(file_url(source() / "sub" / "a.txt").toString());

        actions().open_rows({row("sub/a.txt")}, local_sides());
        EXPECT_EQ(last_status().status, QString::fromLatin1(c.status));
        EXPECT_EQ(last_status().error, c.error);
        EXPECT_THAT(lines_, ElementsAre(QString::fromLatin1(c.line)));
        if (c.dialog_title) {
            // ASSERT leaves the test here when no dialog was shown, because the indexing below
            // needs an element.
            ASSERT_EQ(dialogs_.size(), 1u);
            EXPECT_EQ(dialogs_[0].window_title, QStringLiteral("Open File"));
            EXPECT_EQ(dialogs_[0].title, QString::fromLatin1(c.dialog_title));
            EXPECT_EQ(dialogs_[0].summary, base::to_qstring(source() / "sub" / "a.txt"));
        } else {
            EXPECT_TRUE(dialogs_.empty());
        }
        // A refused file is expected in this list too: the opener records what it was handed,
        // whatever it answers.
        if (c.exists) EXPECT_THAT(opener_->opened, ElementsAre(file_url(source() / "sub" / "a.txt")));
        else EXPECT_TRUE(opener_->opened.empty()) << "a missing file is not handed to the desktop";
    }
}

TEST_F(RowActionsTest, OpeningSeveralLocalRowsCountsIssuesWithoutDialogs) {
    dir_.write("source/a.txt", "a");
    dir_.write("target/old.txt", "t");
    // Of three rows one is missing, so gone.txt gets its own log line and the summary then counts
    // 2 of 3 with 1 failed. One failure is enough to mark the whole status as an error.
    actions().open_rows({row("a.txt"), row("gone.txt"), row("old.txt", "extra")}, local_sides());
    EXPECT_THAT(opener_->opened, ElementsAre(file_url(source() / "a.txt"), file_url(target() / "old.txt")))
        << "target-only rows open from the target folder";
    EXPECT_THAT(lines_, ElementsAre(QStringLiteral("Open failed: gone.txt is no longer available"),
                                    QStringLiteral("Opened 2 of 3 selected preview files; 1 were unavailable or failed.")));
    EXPECT_EQ(last_status().status, QStringLiteral("Opened 2 of 3 selected files. 1 could not be opened."));
    EXPECT_TRUE(last_status().error);
    EXPECT_TRUE(dialogs_.empty());

    // Only lines_ needs emptying: it is compared as a whole, while last_status() looks at the
    // newest entry alone.
    lines_.clear();
    actions().open_rows({row("a.txt"), row("old.txt", "extra")}, local_sides());
    EXPECT_EQ(last_status().status, QStringLiteral("Opened 2 selected files."));
    EXPECT_FALSE(last_status().error);
    EXPECT_THAT(lines_, ElementsAre(QStringLiteral("Opened 2 selected preview files.")));
}

TEST_F(RowActionsTest, CloudRowsOpenOnlyOnTheirProvidersHttpsPages) {
    const QString dropbox_link = QStringLiteral("https://www.dropbox.com/home/photos/a.jpg");
    dir_.write("target/extra.txt", "t");

    // A selection with a cloud row opens only the cloud rows.
    actions().open_rows({row("a.jpg", "new", QStringLiteral("id:abc"), dropbox_link), row("extra.txt", "extra")},
                        dropbox_to_local());
    // extra.txt does exist in the target folder, so it is left out by the choice of rows and not
    // because it could not be found.
    EXPECT_THAT(opener_->opened, ElementsAre(QUrl(dropbox_link)));
    EXPECT_EQ(last_status().status, QStringLiteral("Opened in Dropbox: a.jpg"));

    // The local target-only row of the same preview opens from the target folder.
    opener_->opened.clear();
    actions().open_rows({row("extra.txt", "extra")}, dropbox_to_local());
    EXPECT_THAT(opener_->opened, ElementsAre(file_url(target() / "extra.txt")));

    struct Case {
        const char* name;
        PreviewSides sides;
        PreviewFileRow row;
        const char* opened;  // none: nothing handed to the desktop
    };
    const PreviewSides drive_to_local{.source = {.provider_key = QStringLiteral("google_drive")},
                                      .target = {.local_root = target()}};
    // A Drive row whose link is absent or on a foreign host falls back to a page built from its
    // item id, here 1AbC. A Dropbox row has no such fallback, so a link that is not https, or is
    // on another host, opens nothing. The host that merely begins with dropbox.com shows that
    // matching a prefix is not enough.
    const Case cases[] = {
        {"drive page of the item", drive_to_local, row("r.pdf", "new", QStringLiteral("1AbC")),
         "https://drive.google.com/file/d/1AbC/view"},
        {"drive link on google", drive_to_local,
         row("r.pdf", "new", QStringLiteral("1AbC"), QStringLiteral("https://docs.google.com/d/1AbC")),
         "https://docs.google.com/d/1AbC"},
        {"drive link elsewhere", drive_to_local,
         row("r.pdf", "new", QStringLiteral("1AbC"), QStringLiteral("https://evil.example/1AbC")),
         "https://drive.google.com/file/d/1AbC/view"},
        {"dropbox link over http", dropbox_to_local(),
         row("a.jpg", "new", QStringLiteral("id:abc"), QStringLiteral("http://www.dropbox.com/home/a.jpg")), nullptr},
        {"dropbox link elsewhere", dropbox_to_local(),
         row("a.jpg", "new", QStringLiteral("id:abc"), QStringLiteral("https://dropbox.com.evil.example/a.jpg")), nullptr},
        {"dropbox link as a local file", dropbox_to_local(),
         row("a.jpg", "new", QStringLiteral("id:abc"), QStringLiteral("file:///etc/passwd")), nullptr},
        {"synced row without its item", dropbox_to_local(), row("a.jpg", "unchanged"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // statuses_ and lines_ carry over from case to case, which is harmless because the checks
        // below look only at their last entries.
        opener_->opened.clear(), dialogs_.clear();
        actions().open_rows({c.row}, c.sides);
        if (c.opened) {
            EXPECT_THAT(opener_->opened, ElementsAre(QUrl(QString::fromLatin1(c.opened))));
            EXPECT_TRUE(dialogs_.empty());
        } else {
            EXPECT_TRUE(opener_->opened.empty());
            // The cases that open nothing are all Dropbox rows named a.jpg, which is why the
            // expected texts can be fixed here. A failing row of another provider or name would
            // need its own texts in the table.
            ASSERT_EQ(dialogs_.size(), 1u);
            EXPECT_EQ(dialogs_[0].window_title, QStringLiteral("Open in Dropbox"));
            EXPECT_EQ(dialogs_[0].title, QStringLiteral("The selected Dropbox file could not be opened automatically."));
            EXPECT_EQ(dialogs_[0].summary, QStringLiteral("a.jpg"));
            EXPECT_EQ(last_status().status, QStringLiteral("Open failed: Dropbox file could not be opened automatically."));
            EXPECT_EQ(lines_.back(), QStringLiteral("Open failed: a.jpg could not be opened in Dropbox"));
        }
    }
}

TEST_F(RowActionsTest, SeveralCloudRowsNameTheirProviderOrSayCloud) {
    const PreviewSides drive_to_dropbox{.source = {.provider_key = QStringLiteral("google_drive")},
                                        .target = {.provider_key = QStringLiteral("dropbox")}};
    // Item 2 carries no link, so its page is built from the id and this is the URL the desktop
    // turns down. Item 1 opens, giving 1 of 2, and as both rows come from the source the text can
    // name Google Drive.
    opener_->refused.insert(QStringLiteral("https://drive.google.com/file/d/2/view"));
    actions().open_rows({row("a", "new", QStringLiteral("1")), row("b", "new", QStringLiteral("2"))}, drive_to_dropbox);
    EXPECT_EQ(last_status().status, QStringLiteral("Opened 1 of 2 selected Google Drive files. 1 could not be opened."));
    EXPECT_TRUE(last_status().error);
    EXPECT_EQ(lines_.back(), QStringLiteral("Opened 1 of 2 selected Google Drive files; 1 failed."));

    // The "extra" row belongs to the Dropbox target, so this selection spans two providers and the
    // text says cloud files. The refusal set above stays in force but concerns item 2, which is
    // not selected here.
    actions().open_rows({row("a", "new", QStringLiteral("1")),
                         row("t", "extra", QStringLiteral("id:t"), QStringLiteral("https://www.dropbox.com/home/t"))},
                        drive_to_dropbox);
    EXPECT_EQ(last_status().status, QStringLiteral("Opened 2 selected cloud files."));
    EXPECT_FALSE(last_status().error);
}

TEST_F(RowActionsTest, RevealIsLocalOnlyAndNamesThisSystemsFileManager) {
    dir_.write("source/a.txt", "a");
    dir_.write("source/b.txt", "b");

    // a.txt does exist in the local source folder, but the source of this preview is Dropbox, so
    // the row must not be looked up there. Neither refused request may reach the launcher.
    actions().reveal_rows({row("a.txt"), row("x", "new", QStringLiteral("id:x"))}, dropbox_to_local());
    EXPECT_EQ(last_status().status, QStringLiteral("Reveal is only available for local preview rows."));
    EXPECT_TRUE(last_status().error);
    actions().reveal_rows({row("a.txt", "unchanged")}, dropbox_to_local());
    EXPECT_EQ(last_status().status, QStringLiteral("Reveal is only available for local preview rows."))
        << "a synced row of a cloud source is not on this disk either";
    EXPECT_TRUE(launched_.empty());

    // The launcher gets the folder and not the file: source/a.txt leads to xdg-open with source.
    // xdg-open cannot select a file, and given the file it would open it instead.
    actions().reveal_rows({row("a.txt")}, local_sides());
    EXPECT_THAT(launched_, ElementsAre(QStringList{QStringLiteral("xdg-open"), base::to_qstring(source())}));
    EXPECT_EQ(last_status().status, QStringLiteral("Revealed file in the file manager: a.txt"));

    // The launcher still runs but now answers false. The dialog's summary is the folder it was
    // asked to show, whereas a failed open gives the path of the file.
    launch_ok_ = false;
    actions(QStringLiteral("windows")).reveal_rows({row("a.txt")}, local_sides());
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].window_title, QStringLiteral("Reveal in File Explorer"));
    EXPECT_EQ(dialogs_[0].title, QStringLiteral("The selected preview file could not be revealed automatically."));
    EXPECT_EQ(dialogs_[0].summary, base::to_qstring(source()));
    EXPECT_EQ(last_status().status, QStringLiteral("Reveal failed: file could not be revealed automatically."));

    launch_ok_ = true;
    lines_.clear();
    // The status and the log line differ by the word preview, so a change of wording has to be
    // made in both expectations.
    actions(QStringLiteral("macos")).reveal_rows({row("a.txt"), row("b.txt")}, local_sides());
    EXPECT_EQ(last_status().status, QStringLiteral("Revealed 2 selected files in Finder."));
    EXPECT_THAT(lines_, ElementsAre(QStringLiteral("Revealed 2 selected preview files in Finder.")));

    lines_.clear();
    // The missing file is logged on its own before the summary, in the same order as when several
    // rows are opened.
    actions().reveal_rows({row("a.txt"), row("gone.txt")}, local_sides());
    EXPECT_EQ(last_status().status, QStringLiteral("Revealed 1 of 2 selected files. 1 could not be revealed."));
    EXPECT_THAT(lines_, ElementsAre(QStringLiteral("Reveal failed: gone.txt is no longer available"),
                                    QStringLiteral("Revealed 1 of 2 selected preview files; 1 were unavailable or failed.")));
}

// A desktop or file manager that takes its time: the window answers meanwhile, the outcome is told once the
// program has answered, and actions gone by then tell nothing.
class BlockingDesktop final : public shell::DesktopOpener {
public:
    bool open_url(const QUrl&) override { return hold(); }
    // Serves both as the opener's call and as the body of the reveal launcher. It marks that it
    // was entered and sleeps until release(); the wait gives up the mutex meanwhile, so the test's
    // thread can call entered() and release(). The predicate covers a spurious wake-up as well as
    // a release that came before the wait.
    bool hold() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        wake_.wait(lock, [this] { return released_; });
        return true;
    }
    bool entered() {
        // entered_ is written on the thread that runs the action and read on the test's thread, so
        // both sides take the lock.
        const std::lock_guard lock(mutex_);
        return entered_;
    }
    void release() {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, so the waiting thread cannot find the flag false and fall asleep
        // just after the notification. It stays true, so a later hold() returns at once; each case
        // therefore makes a desktop of its own.
        released_ = true;
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool entered_ = false;
    bool released_ = false;
};

TEST_F(RowActionsTest, AnActionThatWaitsNeverHoldsTheWindow) {
    dir_.write("source/a.txt", "a");
    struct Case {
        const char* name;
        bool reveal;
        bool actions_gone_first;
        const char* status;  // none: nothing is told
    };
    const Case cases[] = {
        {"open", false, false, "Opened file: a.txt"},
        {"reveal", true, false, "Revealed file in the file manager: a.txt"},
        {"reveal of a closed window", true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        statuses_.clear();
        // This pointer keeps the desktop alive to the end of the case, after the pool has
        // finished. A thread still inside hold() would otherwise be left with a destroyed mutex
        // once the actions are gone.
        auto desktop = std::make_shared<BlockingDesktop>();
        auto actions = std::make_unique<PreviewRowActions>(
            host(), RowActionOptions{.desktop_opener = desktop,
                                     .reveal_launcher = [desktop](const QString&, const QStringList&) { return desktop->hold(); },
                                     .platform = QStringLiteral("debian")});
        if (c.reveal) actions->reveal_rows({row("a.txt")}, local_sides());
        else actions->open_rows({row("a.txt")}, local_sides());
        // Waiting for the call to be entered shows that the program is really blocking. Otherwise
        // an empty statuses_ could just mean that the work had not begun.
        ASSERT_TRUE(QTest::qWaitFor([&] { return desktop->entered(); }, 10000));

        bool answered = false;
        // A zero timer fires from this thread's event loop, so answered can become true only if
        // the action has not blocked that thread.
        QTimer::singleShot(0, [&] { answered = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000)) << "the event loop runs while the program waits";
        EXPECT_TRUE(actions->busy());
        EXPECT_TRUE(statuses_.empty()) << "nothing is told before the program answered";

        // Resetting while hold() still sleeps plays a window closed during the call. A destructor
        // that waited for the work would never return here, because release() comes after it.
        if (c.actions_gone_first) actions.reset();
        desktop->release();
        // The worker has ended before anything is checked; in the closed-window case there is no
        // busy() left to ask.
        QThreadPool::globalInstance()->waitForDone();
        if (actions) { ASSERT_TRUE(QTest::qWaitFor([&] { return !actions->busy(); }, 10000)); }
        // Delivers a report that is still queued, so an unwanted status would be caught by the
        // check that statuses_ is empty.
        QCoreApplication::processEvents();
        if (c.status) EXPECT_EQ(last_status().status, QString::fromLatin1(c.status));
        else EXPECT_TRUE(statuses_.empty());
    }
}

} // namespace
} // namespace quillmere::folder_sync
