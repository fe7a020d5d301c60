/*
 * Checks how a tool window saves its activity log and archive report as text files, from the
 * proposed name to the message in the status bar. The plain functions come first: the
 * destination's extension, writing without replacing anything, and the default names. One fixture
 * then runs the downloads with a scripted save dialog and fixed clocks, so names, log lines and
 * messages can be compared exactly. A derived fixture builds the report on a worker and therefore
 * waits with the event loop running until the download is over. The last test drives the worker
 * alone to cancel it at a known point.
 */
#include "base/paths.h"
#include "shell/core/interruptible_worker.h"
#include "shell/ui/activity_log.h"
#include "shell/ui/text_downloads.h"
#include "support/error_capture.h"
#include "support/temp_env.h"
#include "ui_test_helpers.h"

#include <QHBoxLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <filesystem>
#include <optional>
#include <semaphore>
#include <system_error>

namespace quillmere::shell {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;

TEST(TextDestinationTest, KeepsTxtReplacesTextLikeExtensionsAndAppendsOtherwise) {
    // An extension of txt is kept in whatever case it was typed, while log and MD are replaced.
    // The endings .2 and .gz are not taken for text extensions, so .txt is added behind them. For
    // std::filesystem a name such as .hidden has no extension at all, so it gets one appended too.
    const std::pair<const char*, const char*> cases[] = {
        {"/d/report.log", "/d/report.txt"},
        {"/d/notes.TXT", "/d/notes.TXT"},
        {"/d/notes.txt", "/d/notes.txt"},
        {"/d/backup", "/d/backup.txt"},
        {"/d/Notes v1.2", "/d/Notes v1.2.txt"},
        {"/d/summary.MD", "/d/summary.txt"},
        {"/d/archive.tar.gz", "/d/archive.tar.gz.txt"},
        {"/d/.hidden", "/d/.hidden.txt"},
    };
    for (const auto& [chosen, expected] : cases) {
        EXPECT_EQ(text_destination(chosen), fs::path(expected)) << chosen;
    }
}

TEST(WriteNewTextTest, WritesUtf8WithoutBomAndRefusesAnythingInTheWay) {
    TempDir dir;
    const fs::path target = dir.path() / "log.txt";
    write_new_text(target, QString::fromUtf8("eins\nzwei ü\n"));
    // The ü becomes the two bytes c3 bc, and the content starts directly with the first letter, so
    // a byte order mark would make the comparison fail.
    EXPECT_EQ(read_file(target), "eins\nzwei \xc3\xbc\n");

    const auto refusal = quillmere::testing::expect_error<std::system_error>(
        [&] { write_new_text(target, QStringLiteral("replaced")); });
    // The error code matters as well as the exception, since an existing file and other write
    // failures lead to different messages in the status bar.
    EXPECT_EQ(refusal.code(), std::errc::file_exists) << "an existing file must not be replaced";
    EXPECT_EQ(read_file(target), "eins\nzwei \xc3\xbc\n");

    const fs::path elsewhere = dir.path() / "elsewhere.txt";
    const fs::path link = dir.path() / "link.txt";
    // The link points to a file that does not exist. A check that follows links would find nothing
    // in the way, and a plain create would then write to elsewhere.txt through the link.
    fs::create_symlink(elsewhere, link);
    EXPECT_THROW(write_new_text(link, QStringLiteral("through the link")), std::system_error);
    EXPECT_FALSE(fs::exists(elsewhere));
    // The refusal must also leave the link itself in place, neither removed nor turned into a
    // regular file.
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST(DefaultFileNameTest, NamesToolKindDateAndTime) {
    const QDateTime time(QDate(2024, 5, 1), QTime(14, 30, 5));
    EXPECT_EQ(default_activity_log_file_name(QStringLiteral("Folder Sync"), time),
              QStringLiteral("Quillmere Folder Sync Activity Log 2024-05-01 143005.txt"));
    // Single digits show the padding: 9:05:07 on the 9th becomes 090507 and 09, so the parts keep
    // a fixed width.
    EXPECT_EQ(default_archive_report_file_name(QStringLiteral("Duplicate Finder"), QDateTime(QDate(2024, 12, 9), QTime(9, 5, 7))),
              QStringLiteral("Quillmere Duplicate Finder Archive Report 2024-12-09 090507.txt"));
}

// A tool window with an activity log, a status bar and a save dialog that answers as told.
class DownloadsTest : public ::testing::Test {
protected:
    DownloadsTest() {
        // Owned by the window as its parent, so the fixture never deletes it. The clock always
        // gives 10:00:00, which makes each log line predictable.
        log_ = new ActivityLog(&window_, [] { return QTime(10, 0, 0); });
        window_.setCentralWidget(log_);
        downloads_.emplace(
            WorkflowDownloadsHost{.window = &window_,
                                  .activity_log = log_,
                                  .status_bar = window_.statusBar(),
                                  .archive_report_content = [this] { return report_; }},
            options_for(QStringLiteral("Folder Sync")));
    }

    // The recording save dialog and a fixed clock.
    WorkflowDownloadsOptions options_for(const QString& report_name) {
        return {.workflow_report_name = report_name,
                .save_dialog = [this](QWidget*, const QString& title, const QString& name, const QString& filter) {
                    // Each opening is recorded, so an empty list proves that a download ended
                    // before asking for a name.
                    dialogs_.push_back({title, name, filter});
                    // The path a test chose beforehand; an empty string stands for a canceled
                    // dialog.
                    return answer_;
                },
                .now = [] { return QDateTime(QDate(2024, 5, 1), QTime(14, 30, 5)); }};
    }

    QString status() const { return window_.statusBar()->currentMessage(); }
    // The error state is read from the colour in the status bar's style sheet, so a change of that
    // colour must be made here too.
    bool status_is_error() const { return window_.statusBar()->styleSheet().contains(QLatin1String("#b42318")); }
    void choose(const fs::path& path) { answer_ = base::to_qstring(path); }

    struct Dialog {
        QString title, name, filter;
    };
    TempDir dir_;
    QMainWindow window_;
    ActivityLog* log_;
    // Declared after the window, so it is destroyed first, while the log and status bar it was
    // given still exist.
    std::optional<WorkflowDownloads> downloads_;
    std::vector<Dialog> dialogs_;
    QString answer_;
    std::optional<QString> report_;
};

TEST_F(DownloadsTest, AnEmptyActivityLogOpensNoDialog) {
    downloads_->download_activity_log();
    EXPECT_EQ(status(), QStringLiteral("There is no activity to download yet."));
    EXPECT_FALSE(status_is_error());
    EXPECT_TRUE(dialogs_.empty());
}

TEST_F(DownloadsTest, SavesTheShownLinesAndReportsIt) {
    // Two entries show that the lines are written in order, each ending in a line break, with the
    // time in front as the log shows it.
    log_->add_entry(QStringLiteral("Preview started"));
    log_->add_entry(QStringLiteral("Preview complete"));
    choose(dir_.path() / "activity.log");
    downloads_->download_activity_log();

    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].title, QStringLiteral("Download activity log"));
    EXPECT_EQ(dialogs_[0].name, QStringLiteral("Quillmere Folder Sync Activity Log 2024-05-01 143005.txt"));
    EXPECT_EQ(dialogs_[0].filter, QStringLiteral("Text files (*.txt)"));
    // The chosen activity.log turns into activity.txt, and the status message must name the file
    // really written, not the one chosen.
    const fs::path saved = dir_.path() / "activity.txt";
    // The line about the finished download is missing here although the log ends with it, because
    // it is added after the text was taken.
    EXPECT_EQ(read_file(saved), "10:00:00 AM  Preview started\n10:00:00 AM  Preview complete\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "activity.log"));
    EXPECT_EQ(log_->entries().last(), QStringLiteral("10:00:00 AM  Activity log downloaded."));
    EXPECT_EQ(status(), QStringLiteral("Activity log downloaded to ") + base::to_qstring(saved) +
                            QStringLiteral("."));
    EXPECT_FALSE(status_is_error());
}

TEST_F(DownloadsTest, AnExistingNameIsRefusedAndLeftByteIdentical) {
    // The length is given because the content holds a zero byte. Without it the string would end
    // after the 9 bytes before that one, and the rest would go untested.
    const std::string original("keep me\r\n\x00\xff bytes", 17);
    const fs::path existing = dir_.write("report.txt", original);
    log_->add_entry(QStringLiteral("Preview started"));
    const int lines_before = log_->entries().size();

    // All three choices lead to report.txt: the first as it is, the second by replacing .log, the
    // third by appending. The check for an existing file therefore has to use the final name, not
    // the chosen one.
    for (const fs::path& chosen : {existing, dir_.path() / "report.log", dir_.path() / "report"}) {
        choose(chosen);
        downloads_->download_activity_log();
        EXPECT_EQ(status(), QStringLiteral("A file with that name already exists. Choose another name."));
        EXPECT_TRUE(status_is_error());
        EXPECT_EQ(read_file(existing), original);
    }
    // A refused download adds no line to the log, not even after three attempts.
    EXPECT_EQ(log_->entries().size(), lines_before);
}

TEST_F(DownloadsTest, ACanceledDialogChangesNothing) {
    log_->add_entry(QStringLiteral("Preview started"));
    // A message set beforehand shows that canceling leaves the status bar alone; an empty bar
    // could not tell this from a message that was cleared.
    window_.statusBar()->showMessage(QStringLiteral("before"));
    answer_.clear();
    downloads_->download_activity_log();
    EXPECT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(status(), QStringLiteral("before"));
    EXPECT_EQ(log_->entries().size(), 1);
}

TEST_F(DownloadsTest, ArchiveReportNoneEmptyAndWriteFailure) {
    downloads_->download_archive_report();
    EXPECT_EQ(status(), QStringLiteral("There is no archive report available yet."));
    EXPECT_FALSE(status_is_error());
    EXPECT_TRUE(dialogs_.empty());
    EXPECT_TRUE(log_->entries().isEmpty());

    // A null QString inside a filled optional still counts as a report. It opens the dialog and
    // gives a file of zero bytes instead of the message that no report is available.
    report_ = QString();
    choose(dir_.path() / "empty report");
    downloads_->download_archive_report();
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].title, QStringLiteral("Download archive report"));
    EXPECT_EQ(dialogs_[0].name, QStringLiteral("Quillmere Folder Sync Archive Report 2024-05-01 143005.txt"));
    EXPECT_EQ(read_file(dir_.path() / "empty report.txt"), "");
    EXPECT_EQ(log_->entries().last(), QStringLiteral("10:00:00 AM  Archive report downloaded."));

    report_ = QStringLiteral("line\n");
    // The folder was never created, so the write fails for a reason other than a name in use, and
    // the message asks for another location instead of another name.
    choose(dir_.path() / "vanished" / "report.txt");
    downloads_->download_archive_report();
    EXPECT_EQ(status(), QStringLiteral("Couldn't download the archive report. Choose another location."));
    EXPECT_TRUE(status_is_error());
}

TEST_F(DownloadsTest, AReportThatCannotBeReadIsAnErrorNotAMissingReport) {
    std::vector<std::string> logged;
    // The handler stays installed beyond the call that sets it and refers to a local list, so it
    // has to be taken out again before the test ends.
    set_worker_exception_handler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            logged.emplace_back(e.what());
        }
    });
    WorkflowDownloads failing(
        WorkflowDownloadsHost{.window = &window_,
                              .activity_log = log_,
                              .status_bar = window_.statusBar(),
                              .archive_report_content = []() -> std::optional<QString> {
                                  // Thrown while the content is fetched, before a dialog could
                                  // open. Treating this like an empty optional would tell the user
                                  // that no report exists.
                                  throw std::runtime_error("database disk image is malformed");
                              }},
        WorkflowDownloadsOptions{.save_dialog = [this](QWidget*, const QString& title, const QString& name,
                                                       const QString& filter) {
            dialogs_.push_back({title, name, filter});
            return answer_;
        }});
    failing.download_archive_report();
    set_worker_exception_handler({});

    EXPECT_EQ(status(), QStringLiteral("Couldn't read the archive report. The details are in the error log."));
    EXPECT_TRUE(status_is_error());
    EXPECT_TRUE(dialogs_.empty());
    // The handler gets the original error text, while the status bar shows a general sentence that
    // points to the log.
    EXPECT_THAT(logged, ::testing::ElementsAre("database disk image is malformed"));
}

TEST_F(DownloadsTest, ControlsRowHoldsTheTwoButtonsWiredToTheDownloads) {
    // The caller owns the returned row, and the tooltip of the report button is the text passed
    // in.
    std::unique_ptr<QHBoxLayout> row(
        build_activity_download_controls(*downloads_, QStringLiteral("Save a file-level report for the current Folder Sync run.")));
    QPushButton* activity = downloads_->download_activity_log_button();
    QPushButton* report = downloads_->download_archive_report_button();
    ASSERT_NE(activity, nullptr);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(row->count(), 3);  // stretch and the two buttons
    EXPECT_EQ(row->indexOf(activity), 1);
    EXPECT_EQ(row->indexOf(report), 2);
    EXPECT_EQ(activity->text(), QStringLiteral("Download activity log"));
    EXPECT_EQ(activity->toolTip(), QStringLiteral("Save the visible Activity log as a text file."));
    EXPECT_EQ(report->text(), QStringLiteral("Download archive report"));
    EXPECT_EQ(report->toolTip(), QStringLiteral("Save a file-level report for the current Folder Sync run."));

    // With no entry and no report, each button answers with its own message, which shows that the
    // two are not swapped.
    activity->click();
    EXPECT_EQ(status(), QStringLiteral("There is no activity to download yet."));
    report->click();
    EXPECT_EQ(status(), QStringLiteral("There is no archive report available yet."));
    // A layout does not own the widgets placed in it, so deleting the row would leave the buttons
    // behind.
    delete activity;
    delete report;
}

// The report built and written on a worker: the same texts as before, one outcome, no file left behind.
class ReportWorkerTest : public DownloadsTest {
protected:
    ReportWorkerTest() {
        // A log of its own keeps the worker's lines apart from those of the base fixture, so its
        // entries can be compared as a whole.
        report_log_ = new ActivityLog(&window_, [] { return QTime(10, 0, 0); });
        worker_downloads_.emplace(
            WorkflowDownloadsHost{.window = &window_,
                                  .activity_log = report_log_,
                                  .status_bar = window_.statusBar(),
                                  .archive_report_builder = [this] { return builder_; }},
            options_for(QStringLiteral("File Reviewer")));
        button_ = new QPushButton(&window_);
        // There is no activity button here, so null is passed for it; the report button is the one
        // whose enabled state is watched.
        worker_downloads_->set_buttons(nullptr, button_);
    }
    bool download_and_wait() {
        worker_downloads_->download_archive_report();
        // Outcomes decided before a worker starts leave nothing running, so the wait ends at once.
        // Otherwise events are handled for up to 20 seconds, and false means that the download did
        // not finish.
        return QTest::qWaitFor([&] { return !worker_downloads_->archive_report_running(); }, 20000);
    }
    std::vector<fs::path> folder_entries() const {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename());
        // The order in which a directory is listed is unspecified, so the names are sorted before
        // they are compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    ActivityLog* report_log_;
    QPushButton* button_;
    std::optional<TextBuilder> builder_;
    // Being a member of the derived fixture, it is destroyed before the window and dialog list of
    // the base that it uses.
    std::optional<WorkflowDownloads> worker_downloads_;
};

TEST_F(ReportWorkerTest, EachOutcomeIsReportedOnceAndOnlyAWholeReportLeavesAFile) {
    std::vector<std::string> logged;
    set_worker_exception_handler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            logged.emplace_back(e.what());
        }
    });
    // Present before the first case, so it appears in each expected listing and its content is
    // compared once more at the end.
    const fs::path taken = dir_.write("taken.txt", "keep me");
    struct Case {
        const char* name;
        TextBuilder build;
        fs::path chosen;
        QString status;
        bool error;
        std::vector<fs::path> files_after;  // in the folder, sorted
    };
    // The cases share one folder, so report.txt from the first stays in the listings of all later
    // ones. An extra name in a listing would reveal a partial or temporary file. The builder for
    // the name in use throws, so running it at all would change both the status and the logged
    // errors.
    const Case cases[] = {
        {"a report is written whole", [] { return std::optional<QString>(QStringLiteral("row 1\nrow 2\n")); },
         dir_.path() / "report.log", QStringLiteral("Archive report downloaded to ") +
                                         base::to_qstring(dir_.path() / "report.txt") + QLatin1Char('.'),
         false, {"report.txt", "taken.txt"}},
        {"a run gone meanwhile has no report", [] { return std::optional<QString>(); }, dir_.path() / "gone.txt",
         QStringLiteral("There is no archive report available yet."), false, {"report.txt", "taken.txt"}},
        {"a report that cannot be read", []() -> std::optional<QString> { throw std::runtime_error("malformed"); },
         dir_.path() / "unreadable.txt", QStringLiteral("Couldn't read the archive report. The details are in the error log."),
         true, {"report.txt", "taken.txt"}},
        {"a name in use is refused before building",
         []() -> std::optional<QString> { throw std::logic_error("built for a name in use"); }, taken,
         QStringLiteral("A file with that name already exists. Choose another name."), true, {"report.txt", "taken.txt"}},
        {"a folder that is not there", [] { return std::optional<QString>(QStringLiteral("x")); },
         dir_.path() / "missing" / "r.txt", QStringLiteral("Couldn't download the archive report. Choose another location."),
         true, {"report.txt", "taken.txt"}},
    };
    for (const Case& c : cases) {
        builder_ = c.build;
        choose(c.chosen);
        ASSERT_TRUE(download_and_wait()) << c.name;
        EXPECT_EQ(status(), c.status) << c.name;
        EXPECT_EQ(status_is_error(), c.error) << c.name;
        EXPECT_EQ(folder_entries(), c.files_after) << c.name;
    }
    set_worker_exception_handler({});
    EXPECT_EQ(read_file(dir_.path() / "report.txt"), "row 1\nrow 2\n");
    EXPECT_EQ(read_file(taken), "keep me");
    // One error for five cases: a name in use and a missing folder are told to the user but not
    // passed to the handler.
    EXPECT_THAT(logged, ::testing::ElementsAre("malformed"));
    // Only the case that wrote its file adds a line to the log.
    EXPECT_EQ(report_log_->entries(), QStringList{QStringLiteral("10:00:00 AM  Archive report downloaded.")});
    // Each case asks for a name exactly once, including those that fail afterwards.
    EXPECT_EQ(dialogs_.size(), std::size(cases));
    EXPECT_EQ(dialogs_[0].name, QStringLiteral("Quillmere File Reviewer Archive Report 2024-05-01 143005.txt"));
}

TEST_F(ReportWorkerTest, NoRunOpensNoDialog) {
    // No builder was set, so the download ends before the dialog.
    ASSERT_TRUE(download_and_wait());
    EXPECT_EQ(status(), QStringLiteral("There is no archive report available yet."));
    EXPECT_TRUE(dialogs_.empty());
}

TEST_F(ReportWorkerTest, WhileTheReportIsBuiltTheButtonIsBusyAndASecondClickStartsNothing) {
    // Starts at zero, so the builder blocks until the test releases it, and the state in between
    // can be checked without timing.
    std::binary_semaphore release(0);
    std::atomic<int> builds = 0;
    builder_ = [&] {
        // Counted before the builder blocks, so a count of one means that the worker is inside it
        // and the download cannot end yet.
        ++builds;
        release.acquire();
        return std::optional<QString>(QStringLiteral("late\n"));
    };
    choose(dir_.path() / "late.txt");
    std::vector<bool> running_changes;
    QObject::connect(&*worker_downloads_, &WorkflowDownloads::archive_report_running_changed,
                     [&](bool running) { running_changes.push_back(running); });
    worker_downloads_->download_archive_report();
    ASSERT_TRUE(QTest::qWaitFor([&] { return builds.load() == 1; }, 20000));
    EXPECT_TRUE(worker_downloads_->archive_report_running());
    EXPECT_FALSE(button_->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("Preparing the archive report..."));
    // Called directly, since the disabled button would swallow a click. The second call must open
    // no dialog while the first report is being built.
    worker_downloads_->download_archive_report();
    EXPECT_EQ(dialogs_.size(), 1u);

    release.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !worker_downloads_->archive_report_running(); }, 20000));
    EXPECT_EQ(builds.load(), 1);
    EXPECT_TRUE(button_->isEnabled());
    // One change to running and one back: the second call must not add a pair of its own.
    EXPECT_EQ(running_changes, (std::vector<bool>{true, false}));
    EXPECT_EQ(read_file(dir_.path() / "late.txt"), "late\n");
}

TEST(TextDownloadWorkerTest, ACancelBeforeWritingLeavesNoFile) {
    TempDir dir;
    std::binary_semaphore release(0);
    std::atomic<bool> building = false;
    TextDownloadWorker worker(
        [&] {
            building = true;
            release.acquire();
            return std::optional<QString>(QStringLiteral("never written"));
        },
        dir.path() / "canceled.txt");
    std::vector<TextDownloadOutcome> outcomes;
    // Connected before the start, so the outcome cannot be sent before someone listens.
    QObject::connect(&worker, &TextDownloadWorker::finished_download,
                     [&](TextDownloadOutcome outcome) { outcomes.push_back(outcome); });
    worker.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return building.load(); }, 20000));
    // The cancel has to come before the release. The builder still returns its text, but by then
    // the worker can see the cancel and must not write. In the other order the file might already
    // be written.
    worker.cancel();
    release.release();
    ASSERT_TRUE(worker.wait(20000));
    // wait() returns when the thread has ended, which does not mean that the outcome has been
    // received. This lets the event loop run in case it is still queued.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outcomes.empty(); }, 20000));
    // A canceled download reports exactly one outcome, and it is neither a success nor a failure.
    EXPECT_EQ(outcomes, std::vector<TextDownloadOutcome>{TextDownloadOutcome::canceled});
    EXPECT_FALSE(fs::exists(dir.path() / "canceled.txt"));
}

} // namespace
} // namespace quillmere::shell
