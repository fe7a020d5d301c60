/*
 * Drives the issue report flow from the offer after a failed sync to the compose page, on a real
 * observability session in a temporary folder. Fake dialogs and a fake opener stand in for the
 * user and the browser: a test presets their answers, calls offer() or report_issue_from_menu(),
 * then reads what the fakes captured. The outcome is also checked through the session's events,
 * the activity and status lines and the files on disk. A fixed clock makes the bundle name
 * predictable, and whether the home folder has a Desktop decides if a zip is made.
 */
#include "folder_sync/ui/help_menu.h"

#include "base/paths.h"
#include "folder_sync/ui/help_fakes.h"
#include "shell/core/interruptible_worker.h"
#include "shell/observability/observability_session.h"
#include "support/temp_env.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace quillmere::folder_sync::ui {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::TempDir;

const base::UtcTime NOW = base::UtcTime(std::chrono::seconds(1735732800)); // 2025-01-01T12:00:00Z
// Follows from NOW: 12:00:00 UTC on 1 January 2025 becomes the prefix 20250101T120000Z. Change the
// two together, or the paths built from this name point at nothing.
const char* const BUNDLE_NAME = "20250101T120000Z-issue-bundle";

observability::ObservedFailure sync_failure() {
    return {.error_code = QStringLiteral("sync_copy_failed"),
            .error_stage = QStringLiteral("sync"),
            .backend = QStringLiteral("builtin"),
            .safe_message = QStringLiteral("Some files could not be copied.")};
}

QString body_of(const QUrl& url) {
    // A plus has to become a space while the query is still encoded, since QUrlQuery leaves it as
    // it is. A real plus is %2B at this point and survives: a+b%2Bc turns into a b%2Bc and decodes
    // to a b+c.
    QString encoded = url.query(QUrl::FullyEncoded);
    encoded.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrlQuery(encoded).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
}

class IssueReportFlowTest : public ::testing::Test {
protected:
    // The session's folder is derived from dir_, so dir_ must stay declared before session_:
    // members are built in declaration order and destroyed in reverse.
    IssueReportFlowTest()
        : session_(dir_.path() / "observability",
                   {.app_version = QStringLiteral("1.1.1"), .clock = [] { return NOW; }}) {
        // host_ borrows the session by address and its callbacks capture this, so a copy of it
        // must not outlive the fixture.
        host_.observability = &session_;
        host_.dialogs = dialogs_;
        host_.desktop_opener = opener_;
        host_.log_activity = [this](const QString& line) { activity_.append(line); };
        host_.show_status = [this](const QString& line) { status_.append(line); };
        host_.related_artifacts = [this] { return std::vector<fs::path>{session_.app_log_file()}; };
        // Home starts without a Desktop folder. A test that wants the zip step creates one before
        // calling offer().
        host_.home = dir_.mkdir("home");
    }

    void offer() {
        offer_issue_report(host_, QStringLiteral("sync"), sync_failure(), QStringLiteral("mirror"),
                           QStringLiteral("builtin"));
    }

    // The issue events of this launch as "name has_user_note" (the note flag only where recorded).
    QStringList issue_events() const {
        QStringList names;
        // Keeps the order in which the session lists the events, so a test can compare whole
        // sequences.
        for (const observability::Event& event : session_.current_session_events()) {
            const std::string name = event.at("event_name").get<std::string>();
            // rfind with position 0 can only match at the start, so this is a prefix test that
            // skips the session's other events.
            if (name.rfind("issue_report_", 0) != 0) continue;
            QString line = QString::fromStdString(name);
            if (event.contains("has_user_note")) line += event.at("has_user_note").get<bool>() ? " note" : " no-note";
            EXPECT_EQ(event.at("sync_mode"), "mirror");
            EXPECT_EQ(event.at("workflow"), "folder_sync");
            names.append(line);
        }
        return names;
    }

    fs::path bundle_folder() const { return session_.reports_dir() / BUNDLE_NAME; }
    fs::path desktop_zip() const { return *host_.home / "Desktop" / (std::string(BUNDLE_NAME) + ".zip"); }

    TempDir dir_;
    observability::ObservabilitySession session_;
    std::shared_ptr<testing::FakeDialogs> dialogs_ = std::make_shared<testing::FakeDialogs>();
    std::shared_ptr<testing::FakeOpener> opener_ = std::make_shared<testing::FakeOpener>();
    QStringList activity_;
    QStringList status_;
    FolderSyncHelpHost host_;
};

TEST_F(IssueReportFlowTest, WithoutASessionNothingIsOffered) {
    host_.observability = nullptr;
    offer();
    EXPECT_TRUE(dialogs_->prompted_ids.isEmpty());
}

TEST_F(IssueReportFlowTest, ClosingThePromptEndsTheOfferWithoutAnEvent) {
    // Declining the prompt stops the flow before issue_report_opened, which is recorded only once
    // the offer is accepted.
    dialogs_->prompt_answer = false;
    offer();
    ASSERT_EQ(dialogs_->prompted_ids.size(), 1);
    EXPECT_EQ(dialogs_->prompted_ids[0].size(), 12);
    EXPECT_TRUE(dialogs_->report_operations.isEmpty());
    EXPECT_TRUE(issue_events().isEmpty());
}

TEST_F(IssueReportFlowTest, CancellingTheReportRecordsOpenedThenAbandonedWithTheNoteFlag) {
    // Both rounds run in one session, so their events add up to four: an empty note is recorded as
    // false, a written one as true.
    for (const QString& note : {QString(), QStringLiteral("It broke")}) {
        dialogs_->report_answer = {.action = QStringLiteral("cancel"), .user_note = note};
        offer();
    }
    EXPECT_EQ(issue_events(), (QStringList{"issue_report_opened", "issue_report_abandoned no-note",
                                           "issue_report_opened", "issue_report_abandoned note"}));
    EXPECT_EQ(dialogs_->report_operations, (QStringList{"sync", "sync"}));
    // The report dialog must show the ID the user already saw in the prompt, in both rounds.
    EXPECT_EQ(dialogs_->report_ids, dialogs_->prompted_ids);
    EXPECT_FALSE(fs::exists(bundle_folder()));
    EXPECT_TRUE(opener_->opened.empty());
}

TEST_F(IssueReportFlowTest, AReportExportsTheBundleZipsItToTheDesktopAndOpensTheComposePage) {
    fs::create_directory(*host_.home / "Desktop");
    // Puts a private path into the session log before the report, so the search for tax.pdf
    // further down has something to catch if redaction is skipped.
    session_.log_line(QStringLiteral("sync"), QStringLiteral("copy failed for /home/someone/private/tax.pdf"));
    dialogs_->report_answer = {.action = QStringLiteral("email"), .user_note = QStringLiteral("Mirror stopped.")};
    offer();

    EXPECT_EQ(issue_events(),
              (QStringList{"issue_report_opened", "issue_report_exported note", "issue_report_mailto_opened note"}));
    ASSERT_TRUE(fs::is_regular_file(desktop_zip()));
    const QString bundle = base::to_qstring(bundle_folder());
    const QString zip = base::to_qstring(desktop_zip());
    // The same two lines go to the activity log and the status, export first and Desktop copy
    // second.
    const QStringList lines{QStringLiteral("Issue bundle exported: ") + bundle,
                            QStringLiteral("Issue bundle copied to Desktop: ") + zip};
    EXPECT_EQ(activity_, lines);
    EXPECT_EQ(status_, lines);

    // The bundle that was zipped is the redacted one: no file of it holds the logged path.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(bundle_folder())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(quillmere::testing::read_file(entry.path()).find("tax.pdf"), std::string::npos) << entry.path();
        }
    }
    ASSERT_TRUE(fs::exists(bundle_folder() / "bundle.json"));
    const std::string bundle_json = quillmere::testing::read_file(bundle_folder() / "bundle.json");
    EXPECT_NE(bundle_json.find(dialogs_->prompted_ids.value(0).toStdString()), std::string::npos);
    EXPECT_NE(bundle_json.find("Mirror stopped."), std::string::npos);

    ASSERT_EQ(opener_->opened.size(), 1u);
    const QString body = body_of(opener_->opened[0]);
    // Only the beginning is compared: reminder, attachment name, the user's note, then the failure
    // ID from the prompt. What follows the ID is left open.
    EXPECT_TRUE(body.startsWith(
        QStringLiteral(
            "Important: please attach the exported issue bundle from your Desktop before sending this email.\n"
            "Attachment to look for: 20250101T120000Z-issue-bundle.zip\n\nMirror stopped.\n\nFailure ID: ") +
        dialogs_->prompted_ids.value(0)))
        << body.toStdString();
}

TEST_F(IssueReportFlowTest, WithoutADesktopTheReminderNamesTheBundleFolder) {
    // No Desktop exists here, and the fakes keep their preset answers, which accept the prompt and
    // send a report without a note.
    offer();
    EXPECT_EQ(activity_, (QStringList{QStringLiteral("Issue bundle exported: ") +
                                      base::to_qstring(bundle_folder())}));
    ASSERT_EQ(opener_->opened.size(), 1u);
    // The closing newline matters: without it the expected text would also match a name that goes
    // on with .zip.
    EXPECT_TRUE(body_of(opener_->opened[0]).contains(QStringLiteral("Attachment to look for: ") + BUNDLE_NAME + "\n"));
    EXPECT_EQ(issue_events().last(), QStringLiteral("issue_report_mailto_opened no-note"));
}

TEST_F(IssueReportFlowTest, AComposePageThatDoesNotOpenIsNotedInTheActivityLog) {
    opener_->succeed = false;
    offer();
    EXPECT_EQ(activity_.last(), QStringLiteral("Mail client could not be opened automatically."));
    // issue_report_mailto_opened is recorded only when the page opens, so the export stays the
    // last event.
    EXPECT_EQ(issue_events().last(), QStringLiteral("issue_report_exported no-note"));
    EXPECT_TRUE(dialogs_->messages.empty());
}

TEST_F(IssueReportFlowTest, AFailedExportIsClassifiedShownAndRecorded) {
    fs::remove_all(session_.reports_dir());
    // A regular file at this path keeps the reports folder from being created, which also works
    // for root, where permissions would not stop the export. The temporary stream closes at the
    // end of the statement, so the file is complete before offer().
    std::ofstream(session_.reports_dir()) << "a file where the reports folder belongs";
    offer();

    const std::vector<observability::Event> events = session_.current_session_events();
    ASSERT_FALSE(events.empty());
    // This refers into events, so the vector has to be kept in a named variable.
    const observability::Event& abandoned = events.back();
    EXPECT_EQ(abandoned.at("event_name"), "issue_report_abandoned");
    EXPECT_EQ(abandoned.at("user_action_context"), "report_issue");
    EXPECT_FALSE(abandoned.at("error_code").get<std::string>().empty());
    EXPECT_TRUE(abandoned.contains("error_stage"));
    EXPECT_TRUE(abandoned.contains("is_retryable"));
    ASSERT_EQ(dialogs_->messages.size(), 1u);
    EXPECT_EQ(dialogs_->messages[0].window_title, QStringLiteral("Report Issue"));
    EXPECT_EQ(dialogs_->messages[0].title, QStringLiteral("The issue bundle could not be exported."));
    EXPECT_FALSE(dialogs_->messages[0].summary.isEmpty());
    EXPECT_TRUE(activity_.isEmpty());
    EXPECT_TRUE(opener_->opened.empty());
}

TEST_F(IssueReportFlowTest, AFailedDesktopCopyIsShownAndLoggedAndOpensNoComposePage) {
    const fs::path desktop = *host_.home / "Desktop";
    fs::create_directory(desktop);
    // Takes the plain name and the suffixes -2 to -100, 100 names in all, so that the copy finds
    // no free name and fails.
    std::ofstream(desktop / (std::string(BUNDLE_NAME) + ".zip")) << "taken";
    for (int i = 2; i <= 100; ++i)
        std::ofstream(desktop / (std::string(BUNDLE_NAME) + "-" + std::to_string(i) + ".zip")) << "taken";
    int unexpected = 0;
    // The copy failure reaches the worker's exception handler, where it is counted. The handler
    // refers to a local variable, so it is cleared straight after offer(), before an ASSERT could
    // leave the function early.
    shell::set_worker_exception_handler([&unexpected](std::exception_ptr) { ++unexpected; });
    offer();
    shell::set_worker_exception_handler({});

    EXPECT_EQ(unexpected, 1);
    ASSERT_EQ(dialogs_->messages.size(), 1u);
    EXPECT_EQ(dialogs_->messages[0].title, QStringLiteral("The issue bundle could not be copied to the Desktop."));
    // A failed copy does not undo the export: the message ends with the bundle folder, the bundle
    // stays there, and the file already on the Desktop keeps its content.
    EXPECT_TRUE(dialogs_->messages[0].summary.endsWith(base::to_qstring(bundle_folder())));
    EXPECT_TRUE(fs::exists(bundle_folder() / "bundle.json"));
    EXPECT_EQ(quillmere::testing::read_file(desktop / (std::string(BUNDLE_NAME) + ".zip")), "taken");
    EXPECT_TRUE(opener_->opened.empty());
    EXPECT_EQ(issue_events(), (QStringList{"issue_report_opened", "issue_report_exported no-note"}));
}

TEST_F(IssueReportFlowTest, TheMenuOpensTheComposePageWithoutABundleOrEvent) {
    // activity_ and messages are cleared per round because they are compared whole, while opened
    // keeps growing: the failed attempt is captured as well, which gives the two entries checked
    // after the loop.
    for (const bool opens : {true, false}) {
        opener_->succeed = opens;
        activity_.clear();
        dialogs_->messages.clear();
        report_issue_from_menu(host_);
        if (opens) {
            EXPECT_EQ(activity_, (QStringList{"Opened issue email in browser for support@quillmere.app"}));
            EXPECT_TRUE(dialogs_->messages.empty());
        } else {
            EXPECT_TRUE(activity_.isEmpty());
            ASSERT_EQ(dialogs_->messages.size(), 1u);
            EXPECT_EQ(dialogs_->messages[0].title,
                      QStringLiteral("The mail client could not be opened automatically."));
            EXPECT_EQ(dialogs_->messages[0].summary, QStringLiteral("Open your mail app manually to contact support."));
        }
    }
    ASSERT_EQ(opener_->opened.size(), 2u);
    EXPECT_TRUE(opener_->opened[0]
                    .query(QUrl::FullyEncoded)
                    .contains(QStringLiteral("&su=Quillmere+issue+report&body=App+version")));
    EXPECT_TRUE(dialogs_->prompted_ids.isEmpty());
    EXPECT_TRUE(issue_events().isEmpty());
    EXPECT_FALSE(fs::exists(bundle_folder()));
}

} // namespace
} // namespace quillmere::folder_sync::ui
