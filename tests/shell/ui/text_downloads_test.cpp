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

#include <filesystem>
#include <optional>
#include <system_error>

namespace quillmere::shell {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;

TEST(TextDestinationTest, KeepsTxtReplacesTextLikeExtensionsAndAppendsOtherwise) {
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
    EXPECT_EQ(read_file(target), "eins\nzwei \xc3\xbc\n");

    const auto refusal = quillmere::testing::expect_error<std::system_error>(
        [&] { write_new_text(target, QStringLiteral("replaced")); });
    EXPECT_EQ(refusal.code(), std::errc::file_exists) << "an existing file must not be replaced";
    EXPECT_EQ(read_file(target), "eins\nzwei \xc3\xbc\n");

    const fs::path elsewhere = dir.path() / "elsewhere.txt";
    const fs::path link = dir.path() / "link.txt";
    fs::create_symlink(elsewhere, link);
    EXPECT_THROW(write_new_text(link, QStringLiteral("through the link")), std::system_error);
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST(DefaultFileNameTest, NamesToolKindDateAndTime) {
    const QDateTime time(QDate(2024, 5, 1), QTime(14, 30, 5));
    EXPECT_EQ(default_activity_log_file_name(QStringLiteral("Folder Sync"), time),
              QStringLiteral("Quillmere Folder Sync Activity Log 2024-05-01 143005.txt"));
    EXPECT_EQ(default_archive_report_file_name(QStringLiteral("Duplicate Finder"), QDateTime(QDate(2024, 12, 9), QTime(9, 5, 7))),
              QStringLiteral("Quillmere Duplicate Finder Archive Report 2024-12-09 090507.txt"));
}

// A tool window with an activity log, a status bar and a save dialog that answers as told.
class DownloadsTest : public ::testing::Test {
protected:
    DownloadsTest() {
        log_ = new ActivityLog(&window_, [] { return QTime(10, 0, 0); });
        window_.setCentralWidget(log_);
        downloads_.emplace(
            WorkflowDownloadsHost{.window = &window_,
                                  .activity_log = log_,
                                  .status_bar = window_.statusBar(),
                                  .archive_report_content = [this] { return report_; }},
            WorkflowDownloadsOptions{
                .workflow_report_name = QStringLiteral("Folder Sync"),
                .save_dialog = [this](QWidget*, const QString& title, const QString& name, const QString& filter) {
                    dialogs_.push_back({title, name, filter});
                    return answer_;
                },
                .now = [] { return QDateTime(QDate(2024, 5, 1), QTime(14, 30, 5)); }});
    }

    QString status() const { return window_.statusBar()->currentMessage(); }
    bool status_is_error() const { return window_.statusBar()->styleSheet().contains(QLatin1String("#b42318")); }
    void choose(const fs::path& path) { answer_ = QString::fromStdString(path.string()); }

    struct Dialog {
        QString title, name, filter;
    };
    TempDir dir_;
    QMainWindow window_;
    ActivityLog* log_;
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
    log_->add_entry(QStringLiteral("Preview started"));
    log_->add_entry(QStringLiteral("Preview complete"));
    choose(dir_.path() / "activity.log");
    downloads_->download_activity_log();

    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].title, QStringLiteral("Download activity log"));
    EXPECT_EQ(dialogs_[0].name, QStringLiteral("Quillmere Folder Sync Activity Log 2024-05-01 143005.txt"));
    EXPECT_EQ(dialogs_[0].filter, QStringLiteral("Text files (*.txt)"));
    const fs::path saved = dir_.path() / "activity.txt";
    EXPECT_EQ(read_file(saved), "10:00:00 AM  Preview started\n10:00:00 AM  Preview complete\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "activity.log"));
    EXPECT_EQ(log_->entries().last(), QStringLiteral("10:00:00 AM  Activity log downloaded."));
    EXPECT_EQ(status(), QStringLiteral("Activity log downloaded to ") + QString::fromStdString(saved.string()) +
                            QStringLiteral("."));
    EXPECT_FALSE(status_is_error());
}

TEST_F(DownloadsTest, AnExistingNameIsRefusedAndLeftByteIdentical) {
    const std::string original("keep me\r\n\x00\xff bytes", 17);
    const fs::path existing = dir_.write("report.txt", original);
    log_->add_entry(QStringLiteral("Preview started"));
    const int lines_before = log_->entries().size();

    for (const fs::path& chosen : {existing, dir_.path() / "report.log", dir_.path() / "report"}) {
        choose(chosen);
        downloads_->download_activity_log();
        EXPECT_EQ(status(), QStringLiteral("A file with that name already exists. Choose another name."));
        EXPECT_TRUE(status_is_error());
        EXPECT_EQ(read_file(existing), original);
    }
    EXPECT_EQ(log_->entries().size(), lines_before);
}

TEST_F(DownloadsTest, ACancelledDialogChangesNothing) {
    log_->add_entry(QStringLiteral("Preview started"));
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

    report_ = QString();
    choose(dir_.path() / "empty report");
    downloads_->download_archive_report();
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].title, QStringLiteral("Download archive report"));
    EXPECT_EQ(dialogs_[0].name, QStringLiteral("Quillmere Folder Sync Archive Report 2024-05-01 143005.txt"));
    EXPECT_EQ(read_file(dir_.path() / "empty report.txt"), "");
    EXPECT_EQ(log_->entries().last(), QStringLiteral("10:00:00 AM  Archive report downloaded."));

    report_ = QStringLiteral("line\n");
    choose(dir_.path() / "vanished" / "report.txt");
    downloads_->download_archive_report();
    EXPECT_EQ(status(), QStringLiteral("Couldn't download the archive report. Choose another location."));
    EXPECT_TRUE(status_is_error());
}

TEST_F(DownloadsTest, AReportThatCannotBeReadIsAnErrorNotAMissingReport) {
    std::vector<std::string> logged;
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
    EXPECT_THAT(logged, ::testing::ElementsAre("database disk image is malformed"));
}

TEST_F(DownloadsTest, ControlsRowHoldsTheTwoButtonsWiredToTheDownloads) {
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

    activity->click();
    EXPECT_EQ(status(), QStringLiteral("There is no activity to download yet."));
    report->click();
    EXPECT_EQ(status(), QStringLiteral("There is no archive report available yet."));
    delete activity;
    delete report;
}

} // namespace
} // namespace quillmere::shell
