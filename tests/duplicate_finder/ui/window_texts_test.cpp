/*
 * Checks the functions that turn scan progress, row state, cleanup results and counts into the
 * texts, colours and column widths of the duplicate finder window. Most tests hold a local table
 * of inputs with expected results and loop over it, so covering another case usually means adding
 * one row. Expected texts are compared literally, in many rows as a whole, so a change of wording
 * or punctuation has to be made here too. The tests share no mutable state and can run in any
 * order.
 */
#include "duplicate_finder/ui/dialogs.h"
#include "duplicate_finder/ui/duplicate_finder_window.h"
#include "duplicate_finder/ui/window_texts.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quillmere;
using namespace quillmere::duplicate_finder;
using namespace quillmere::duplicate_finder::ui;

namespace {

// Zero-width space: it permits a line break but draws nothing. A wrong hint can therefore be
// invisible when a failed comparison is printed.
const QChar Z(0x200B);

// Arguments left out stay nullopt, which is not the same as zero: a done of 0 with a total of 40
// is a real count. The stage is fixed to "x", and since no expected text contains it, the table
// also shows that the stage does not leak into the line.
base::Progress record(base::ProgressPhase phase, std::optional<std::int64_t> done = std::nullopt,
                      std::optional<std::int64_t> total = std::nullopt, const char* detail = "",
                      std::optional<int> permille = std::nullopt) {
    return {.stage = QStringLiteral("x"), .detail = QString::fromLatin1(detail), .done = done, .total = total,
            .phase = phase, .permille = permille};
}

// The bar shows the engine's weighted value as it is; the line below it is the window's.
TEST(ScanProgress, ShowsTheEnginesValueAndNamesEachPhase) {
    using P = base::ProgressPhase;
    // The value is the permille passed through, never worked out from the counts: 1 of 1,200 still
    // gives 250. A non-empty detail replaces the phase's own wording, so compare shows "Comparing
    // bytes" and not 1 of 2. A total of 0 falls back to the general sentence, which avoids a line
    // such as "5 of 0".
    const struct {
        base::Progress progress;
        std::optional<int> value;
        const char* detail;
    } cases[] = {
        {record(P::gather), std::nullopt, "Scanning files..."},
        {record(P::gather, 120, std::nullopt, "", 120), 120, "120 files checked"},
        {record(P::gather, 10000, std::nullopt, "", 250), 250, "10,000 files checked"},
        {record(P::hash, 0, 40, "", 250), 250, "0 of 40 likely duplicate files checked"},
        {record(P::hash, 1, 1200, "", 250), 250, "1 of 1,200 likely duplicate files checked"},
        {record(P::hash, 5, 0), std::nullopt, "Finding likely duplicate candidates..."},
        {record(P::confirm, 2, 4, "", 915), 915, "Confirming 2 of 4 groups"},
        {record(P::confirm), std::nullopt, "Confirming duplicate groups..."},
        {record(P::compare, 1, 2, "Comparing bytes"), std::nullopt, "Comparing bytes"},
        {record(P::none), std::nullopt, "Scanning files..."},
        {record(P::none, std::nullopt, std::nullopt, "Dropbox: /Root"), std::nullopt, "Dropbox: /Root"},
        {record(P::complete, std::nullopt, std::nullopt, "", 1000), 1000, "Scan complete"},
        {record(P::complete, 3, 3, "3 duplicate groups found", 1000), 1000, "3 duplicate groups found"},
    };
    for (const auto& c : cases) {
        // The extra parentheses keep the commas inside the braces from being read as macro
        // argument separators. In the failure message, -1 stands for an absent count.
        EXPECT_EQ(map_scan_progress(c.progress), (ScanProgressView{c.value, QString::fromLatin1(c.detail)}))
            << static_cast<int>(c.progress.phase) << " " << c.progress.done.value_or(-1);
    }
}

TEST(WrapHints, BreakAfterSeparatorsAndInsideLongNames) {
    // A hint follows each slash, backslash, underscore, hyphen and dot. A run of 16 or more other
    // characters is also cut after every 12: 40 gives 12, 12, 12 and 4, and 20 gives 12 and 8. The
    // separator resets the run length, and a space gets no hint because text can already wrap
    // there.
    const struct {
        QString text;
        QString hinted;
    } cases[] = {
        {QStringLiteral("a/b_c-d.e\\f"), QStringLiteral("a/") + Z + "b_" + Z + "c-" + Z + "d." + Z + "e\\" + Z + "f"},
        {QString(40, QLatin1Char('x')), QString(12, 'x') + Z + QString(12, 'x') + Z + QString(12, 'x') + Z + QString(4, 'x')},
        {QString(15, QLatin1Char('y')), QString(15, QLatin1Char('y'))},  // below 16 a run stays whole
        {QString(16, QLatin1Char('y')), QString(12, 'y') + Z + QString(4, 'y')},
        {QStringLiteral("/p/") + QString(20, 'n') + ".txt",
         QStringLiteral("/") + Z + "p/" + Z + QString(12, 'n') + Z + QString(8, 'n') + "." + Z + "txt"},
        {QString(13, 'n') + ".txt", QString(13, 'n') + "." + Z + "txt"},  // the dot ends a run short of 16
        {QStringLiteral("two words"), QStringLiteral("two words")},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap_hint_path_text(c.text), c.hinted) << c.text.toStdString();
}

TEST(NameColumnFit, TakesTheViewportLessTheFixedColumnsButNeverBelowTheFloor) {
    // The fixed columns take 70 + 158 = 228, so a viewport of 790 leaves 562 and one of 1000
    // leaves 772. The third width is 20 less, but has the same floor: at 408 the first two are
    // exactly 180, and the third stays at 180 instead of dropping to 160.
    const struct {
        int viewport;
        NameColumnFit fit;
    } cases[] = {
        {790, {562, 562, 542}},
        {1000, {772, 772, 752}},
        {300, {180, 180, 180}},  // narrower than 180 + 70 + 158
        {408, {180, 180, 180}},
    };
    for (const auto& c : cases) EXPECT_EQ(fit_name_column(c.viewport), c.fit) << c.viewport;
}

TEST(RowTone, FollowsKeepAndCleanupOutcome) {
    // A file retained at delete time looks like the chosen keep file even though its keep flag is
    // false. Failed and skipped cleanups share the error tone, while a missing file only warns.
    const struct {
        bool keep;
        const char* action;
        RowTone tone;
        bool emphasis;
        const char* item_color;
    } cases[] = {
        {true, "", RowTone::success, true, "#17633a"},
        {false, "retained_at_delete_time", RowTone::success, true, "#17633a"},
        {false, "delete_failed", RowTone::error, false, "#b42318"},
        {false, "cleanup_skipped", RowTone::error, false, "#b42318"},
        {false, "missing_at_delete_time", RowTone::warning, false, "#b54708"},
        {false, "", RowTone::normal, false, "#101828"},
    };
    for (const auto& c : cases) {
        // The action text is parsed by file_action_of first, so each row covers that step as well
        // as the choice of tone.
        const RowToneStyle style = file_row_tone(c.keep, file_action_of(QString::fromLatin1(c.action)));
        EXPECT_EQ(style.tone, c.tone) << c.action;
        EXPECT_EQ(style.emphasis, c.emphasis) << c.action;
        EXPECT_EQ(row_tone_item_color(style.tone), QString::fromLatin1(c.item_color)) << c.action;
    }
    // The normal tone has a different colour in each place: #101828 for items, #344054 for widgets
    // and #667085 for the keep line.
    EXPECT_EQ(row_tone_widget_color(RowTone::normal), QStringLiteral("#344054"));
    // A group's keep line: muted unless the kept file is missing.
    EXPECT_EQ(keep_line_color(RowTone::normal), QStringLiteral("#667085"));
    // Error and warning use the same colours here as in the item table above.
    EXPECT_EQ(keep_line_color(RowTone::error), QStringLiteral("#b42318"));
    EXPECT_EQ(keep_line_color(RowTone::warning), QStringLiteral("#b54708"));
}

TEST(Guidance, OneSelectedFileIsDescribedByItsFirstMatchingRule) {
    // Rows with two facts set fix the order of the rules. Keep plus recommended has its own
    // sentence, and a skipped or missing outcome wins over the plain keep text. Missing without
    // keep begins like the row with no facts at all.
    const struct {
        FileRowFacts facts;
        const char* starts;
    } cases[] = {
        {{.is_selected_keep = true, .is_scan_recommended = true}, "Current keep and original scan recommendation."},
        {{.is_selected_keep = true, .last_action = FileCleanupAction::cleanup_skipped}, "This file was not processed"},
        {{.is_selected_keep = true, .last_action = FileCleanupAction::missing_at_delete_time}, "Cleanup for this group was skipped"},
        {{.last_action = FileCleanupAction::missing_at_delete_time}, "This file is a duplicate candidate."},
        {{.is_selected_keep = true}, "Currently selected to keep. Choose another file before deleting this one. "},
        {{.is_scan_recommended = true}, "Originally selected by the scan."},
        {{}, "This file is a duplicate candidate."},
    };
    for (const auto& c : cases) {
        // Only the opening words are compared, so the rest of each sentence can change without
        // failing here. The full text is printed on failure.
        EXPECT_TRUE(file_row_guidance(c.facts).startsWith(QString::fromLatin1(c.starts)))
            << file_row_guidance(c.facts).toStdString();
    }
}

TEST(MenuLabels, NameTheProviderOfTheCloudRows) {
    // More than one row adds "Selected". A provider listed twice still counts as one and is named,
    // while two different providers give the general "Cloud Storage". An empty list adds no
    // suffix.
    const struct {
        int n;
        QStringList providers;
        const char* open;
    } cases[] = {
        {1, {}, "Open"},
        {3, {}, "Open Selected"},
        {1, {"dropbox"}, "Open in Dropbox"},
        {2, {"google_drive", "google_drive"}, "Open Selected in Google Drive"},
        {2, {"dropbox", "google_drive"}, "Open Selected in Cloud Storage"},
    };
    for (const auto& c : cases) EXPECT_EQ(open_action_label(c.n, c.providers), QString::fromLatin1(c.open)) << c.open;
    EXPECT_EQ(reveal_action_label(1), QStringLiteral("Reveal in Folder"));
    EXPECT_EQ(reveal_action_label(2), QStringLiteral("Reveal Selected in Folder"));
}

TEST(DeleteReports, SayWhetherTheFileWentToTheTrashOrIsGoneForGood) {
    const QString path = QStringLiteral("/r/a.bin");
    // The activity line quotes the path argument, not the one in the outcome: the next case sets
    // no deleted_path and still names /r/a.bin.
    EXPECT_EQ(single_delete_report({.deleted_path = std::filesystem::path("/r/a.bin")}, path),
              (DeleteReport{.status = "Selected file deleted from the duplicate group.",
                            .activity = "Deleted /r/a.bin (moved to the trash)."}));
    EXPECT_EQ(single_delete_report({.group_removed = true, .deleted_permanently = true}, path),
              (DeleteReport{.status = "Selected file deleted. Group resolved and removed from review.",
                            .activity = "Deleted /r/a.bin permanently because the system trash refused it. Duplicate "
                                        "group resolved."}));
    // A set missing_path selects the warning wording. The other two reports leave kind at its
    // default.
    EXPECT_EQ(single_delete_report({.missing_path = std::filesystem::path("/r/a.bin")}, path),
              (DeleteReport{.status = "Selected file was already missing and was removed from the duplicate group.",
                            .kind = "warning",
                            .activity = "Skipped deleting /r/a.bin: file was already missing."}));

    // The first flag is true in the row with delete failures, the second in the row with missing
    // files. Parts with a zero count are left out, but the recovered size always appears: 1536 /
    // 1024 gives 1.5 KB, and -5 is shown as 0 B. Permanent deletes are not subtracted from the
    // deleted count, so 2 deleted with 1 permanent prints both numbers.
    const struct {
        DuplicateCleanupSummary summary;
        std::int64_t recovered;
        CleanupReport report;
    } cases[] = {
        {{.deleted_file_count = 3}, 1536, {"Recovered 1.5 KB. Deleted 3 files.", false, false}},
        {{.deleted_file_count = 2, .permanently_deleted_file_count = 1},
         10,
         {"Recovered 10 B. Deleted 2 files. Deleted permanently because the system trash refused them: 1.", false, false}},
        {{.delete_failure_count = 2}, 0, {"Recovered 0 B. Delete failures: 2.", true, false}},
        {{.deleted_file_count = 1, .missing_file_count = 1234},
         -5,
         {"Recovered 0 B. Deleted 1 files. Missing at cleanup time: 1,234.", false, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanup_report(c.summary, c.recovered), c.report) << c.report.text.toStdString();
}

TEST(Dialogs, DeleteQuestionsWarnOfPermanentDeletesAndLeavingNamesTheRunningWork) {
    // The group count is formatted by the function, 1234 becoming 1,234, while the size arrives as
    // finished text and is inserted unchanged.
    const auto bulk = keep_newest_confirmation(1234, QStringLiteral("5.0 GB"));
    EXPECT_TRUE(bulk.summary.startsWith(QStringLiteral(
        "This will delete duplicate files from 1,234 groups. Potential cleanup: 5.0 GB. \nThe selected keep file in "
        "each group will be retained. ")));
    EXPECT_EQ(bulk.accept_label, QStringLiteral("Delete Non-Kept Files"));
    EXPECT_EQ(bulk.accept_object_name, QStringLiteral("dangerButton"));
    const auto single = delete_file_confirmation(QStringLiteral("/r/<b>x</b>"));
    // Angle brackets can occur in file names on many systems, so the path must reach the summary
    // character for character, neither escaped nor stripped.
    EXPECT_TRUE(single.summary.endsWith(QStringLiteral("\n\n/r/<b>x</b>")));
    // Both questions must mention permanent deletion, because the trash can refuse a file, as the
    // delete reports above show.
    for (const auto& options : {bulk, single}) {
        EXPECT_TRUE(options.summary.contains(QStringLiteral("deleted permanently"))) << options.title.toStdString();
        EXPECT_EQ(options.width, 560);
    }
    const QString first =
        QStringLiteral("Your current progress in Duplicate Finder may be lost if you go back to the home screen.");
    EXPECT_EQ(leave_feature_page_confirmation(false).summary, first);
    // With both flags true only the scan is mentioned, so it takes precedence over the cleanup.
    // Omitting the second argument acts like false.
    EXPECT_EQ(leave_feature_page_confirmation(true, true).summary, first + " The current scan will be canceled.");
    EXPECT_EQ(leave_feature_page_confirmation(false, true).summary,
              first + " The current cleanup will keep running until it finishes.");
}

TEST(Placeholder, NamesAFolderOfTheRunningPlatform) {
    // The platform is passed in as text, so all three forms are checked whatever system runs the
    // test.
    EXPECT_EQ(scan_folder_placeholder(QStringLiteral("debian")), QStringLiteral("/home/you/Documents"));
    EXPECT_EQ(scan_folder_placeholder(QStringLiteral("macos")), QStringLiteral("/Users/you/Documents"));
    EXPECT_EQ(scan_folder_placeholder(QStringLiteral("windows")), QStringLiteral("C:\\Users\\you\\Documents"));
}

} // namespace
