/*
 * Checks the widgets that show a job's progress and results: the activity list with its times,
 * metric cards, file panes, the comparison panel, the result summary and the log viewer. Tests
 * build a widget directly, feed it through its setters and compare the text, colours or sizes it
 * then shows, so no job has to run. The current time is passed in, which makes the stamps exact.
 * Real widgets are created, so a QApplication must exist before these tests run.
 */
#include "shell/ui/activity_log.h"
#include "shell/ui/metric_card.h"
#include "shell/ui/result_widgets.h"
#include "ui_test_helpers.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace quillmere::shell {
namespace {

struct LineCase {
    const char* message;
    // Differs from the time inside the message, so that the shown text reveals which of the two
    // was used.
    QTime now;
    const char* shown;
};

TEST(ActivityLineTest, StampedMessagesKeepTheirTimeOthersGetTheCurrentOne) {
    // A stamp counts only at the very start, with a valid date and time and white space after it;
    // that space, whatever its length, becomes two blanks. Otherwise the text is kept whole behind
    // the current time, as with hour 25, month 13 or no space after the bracket. The 12-hour form
    // turns 00:15 into 12:15 AM and keeps 12:00:59 as PM.
    const LineCase cases[] = {
        {"[2024-05-01 21:05:07] Copied a.txt", QTime(8, 0, 0), "09:05:07 PM  Copied a.txt"},
        {"[2024-05-01 00:15:00]   Started", QTime(8, 0, 0), "12:15:00 AM  Started"},
        {"[2024-05-01 12:00:59]\tNoon", QTime(8, 0, 0), "12:00:59 PM  Noon"},
        {"Preview started", QTime(14, 3, 9), "02:03:09 PM  Preview started"},
        {"Preview started", QTime(0, 0, 1), "12:00:01 AM  Preview started"},
        {"[2024-05-01 21:05:07]Copied", QTime(9, 1, 2), "09:01:02 AM  [2024-05-01 21:05:07]Copied"},
        {"[2024-05-01 25:05:07] Odd hour", QTime(9, 1, 2), "09:01:02 AM  [2024-05-01 25:05:07] Odd hour"},
        {"[2024-13-01 10:05:07] Odd month", QTime(9, 1, 2), "09:01:02 AM  [2024-13-01 10:05:07] Odd month"},
        {"Note [2024-05-01 21:05:07] later", QTime(9, 1, 2), "09:01:02 AM  Note [2024-05-01 21:05:07] later"},
        // A name with a line break in a message stays on the message's line.
        {"Copied a\n[2024-05-01 21:05:07] forged", QTime(9, 1, 2), "09:01:02 AM  Copied a\\n[2024-05-01 21:05:07] forged"},
        {"[2024-05-01 21:05:07] Copied cr\rname\x1b", QTime(9, 1, 2), "09:05:07 PM  Copied cr\\rname\\x1b"},
    };
    for (const LineCase& c : cases) {
        EXPECT_EQ(activity_line(QString::fromUtf8(c.message), c.now), QString::fromUtf8(c.shown)) << c.message;
    }
}

TEST(ActivityLogTest, EntriesAreTheShownLinesInOrder) {
    int tick = 0;
    // The clock moves on by one second per call, so the shown times count the calls. The stamped
    // line takes none: "Preview complete" gets second 1, not 2. The batch asks once, so both of
    // its unstamped lines get second 2.
    ActivityLog log(nullptr, [&] { return QTime(13, 0, tick++); });
    EXPECT_EQ(log.list()->objectName(), QStringLiteral("activityList"));
    EXPECT_GE(log.list()->minimumHeight(), 135);
    log.add_entry(QStringLiteral("Preview started"));
    log.append_line(QStringLiteral("[2024-05-01 21:05:07] Scanned 3 files"));
    log.add_entry(QStringLiteral("Preview complete"));
    // A batch is added in one step, stamped lines keeping their time, the others sharing the batch's.
    log.add_entries({QStringLiteral("Copied a"), QStringLiteral("[2024-05-01 08:00:00] Copied b"), QStringLiteral("Copied c")});
    // An empty batch must add no row.
    log.add_entries({});
    EXPECT_THAT(log.entries(), ::testing::ElementsAre(QStringLiteral("01:00:00 PM  Preview started"),
                                                     QStringLiteral("09:05:07 PM  Scanned 3 files"),
                                                     QStringLiteral("01:00:01 PM  Preview complete"),
                                                     QStringLiteral("01:00:02 PM  Copied a"),
                                                     QStringLiteral("08:00:00 AM  Copied b"),
                                                     QStringLiteral("01:00:02 PM  Copied c")));
    log.clear();
    EXPECT_TRUE(log.entries().isEmpty());
}

// The list lays its rows out as one line each and measures one of them: the widest line must be the one measured,
// wherever it stands, and a cleared log must forget it.
TEST(ActivityLogTest, TheListScrollsAsFarAsTheWidestLineWhereverItIs) {
    // A fixed time gives the entries the same prefix, so they differ in width only by their
    // message.
    ActivityLog log(nullptr, [] { return QTime(9, 0, 0); });
    // Far narrower than a line with 120 letters w, so the list has to offer horizontal scrolling.
    log.resize(240, 200);
    log.show();
    // Row rectangles depend on a finished layout. The window must be on screen first, and the
    // processEvents() calls further down let pending layout work run before anything is measured.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&log));
    QListWidget* list = log.list();
    const QString wide = QStringLiteral("Copied ") + QString(120, QLatin1Char('w')) + QStringLiteral(" successfully.");
    log.add_entry(QStringLiteral("Scan started"));
    // The wide line stands in the middle of a batch, so measuring only the first or the last line
    // would miss it.
    log.add_entries({QStringLiteral("Copied a"), wide, QStringLiteral("Copied b")});
    log.add_entry(QStringLiteral("Done"));
    QApplication::processEvents();

    // Row 2 is the wide line: "Scan started" is row 0 and "Copied a" row 1.
    const int wide_width = list->fontMetrics().horizontalAdvance(list->item(2)->text());
    for (int row = 0; row < list->count(); ++row) {
        const QRect rect = list->visualItemRect(list->item(row));
        // Even the short rows must be as wide as the widest text. The height check beside it shows
        // that no row has grown to two lines.
        EXPECT_GE(rect.width(), wide_width) << row;
        EXPECT_LT(rect.height(), 2 * list->fontMetrics().height()) << row;
    }
    EXPECT_GT(list->horizontalScrollBar()->maximum(), 0);

    // After a clear the widest line is the new log's, even where the old widest line stood.
    log.clear();
    // Wider than its neighbours but narrower than the old widest line, with 60 letters d against
    // 120 letters w.
    const QString longer = QStringLiteral("Copied ") + QString(60, QLatin1Char('d'));
    log.add_entries({QStringLiteral("Copied c"), longer, QStringLiteral("e")});
    QApplication::processEvents();
    const int longer_width = list->fontMetrics().horizontalAdvance(list->item(1)->text());
    // Row 2 now holds just "e", at the place of the old wide line. It must reach the new widest
    // width yet stay below the old one; a width kept over clear() would fail the second check.
    EXPECT_GE(list->visualItemRect(list->item(2)).width(), longer_width);
    EXPECT_LT(list->visualItemRect(list->item(2)).width(), wide_width);
}

class GermanLocale : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    // The default locale belongs to the whole process and would otherwise leak into later tests.
    void TearDown() override { QLocale::setDefault(previous_); }
    // A default-constructed QLocale takes the default in force at that moment. The fixture is
    // constructed before SetUp() runs, so this holds the earlier locale.
    QLocale previous_;
};

TEST_F(GermanLocale, MetricCardGroupsDigitsWithCommasWhateverTheLocale) {
    // Makes sure that the German default is in force; without it, commas in the card would prove
    // nothing.
    ASSERT_EQ(QLocale().toString(1234567), QStringLiteral("1.234.567"));
    MetricCard card(QStringLiteral("To sync"), QStringLiteral("blue"));
    EXPECT_EQ(card.value_label()->text(), QStringLiteral("0"));
    // 999 and 1000 lie on either side of the first separator, and -4200 shows that the sign does
    // not upset the grouping.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"}, {1234567, "1,234,567"}, {-4200, "-4,200"}};
    for (const auto& [value, text] : cases) {
        card.set_value(value);
        EXPECT_EQ(card.value_label()->text(), QString::fromLatin1(text));
    }
}

TEST(MetricCardTest, CarriesTheNamesTheStylesheetSelects) {
    MetricCard card(QStringLiteral("Target only"), QStringLiteral("purple"));
    EXPECT_EQ(card.objectName(), QStringLiteral("metricCard"));
    EXPECT_EQ(card.property("accent").toString(), QStringLiteral("purple"));
    EXPECT_TRUE(card.property("disableLabelSelection").toBool());
    // The accent is part of the icon's object name: purple gives purpleMetricIcon. A stylesheet
    // rule for the icon depends on that spelling.
    EXPECT_EQ(card.icon_label()->objectName(), QStringLiteral("purpleMetricIcon"));
    EXPECT_EQ(card.icon_label()->size(), QSize(40, 40));
    EXPECT_EQ(card.value_label()->objectName(), QStringLiteral("metricValue"));
    EXPECT_EQ(card.title_label()->objectName(), QStringLiteral("mutedLabel"));
    EXPECT_EQ(card.title_label()->text(), QStringLiteral("Target only"));
    EXPECT_EQ(card.cursor().shape(), Qt::PointingHandCursor);
    for (QLabel* label : {card.icon_label(), card.value_label(), card.title_label()}) {
        // Mouse events pass through the labels to the card beneath them, so a click on the number
        // or the title still counts as a click on the card.
        EXPECT_TRUE(label->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_EQ(label->textInteractionFlags(), Qt::NoTextInteraction);
    }
    // The two setters draw at different sizes: this one at 24 by 24, set_icon() at 20 by 20. The
    // label itself stays 40 by 40 as checked above.
    card.set_metric_icon(QStringLiteral("target"), QStringLiteral("#8b5cf6"));
    EXPECT_EQ(card.icon_label()->pixmap().size(), QSize(24, 24));
    card.set_icon(QStringLiteral("search"), QStringLiteral("#0d6efd"));
    EXPECT_EQ(card.icon_label()->pixmap().size(), QSize(20, 20));
}

TEST(MetricCardTest, ClickedOnlyForALeftReleaseInsideTheCard) {
    MetricCard card(QStringLiteral("Unchanged"), QStringLiteral("green"));
    card.resize(200, 70);
    QSignalSpy clicked(&card, &MetricCard::clicked);
    QTest::mouseClick(&card, Qt::RightButton, {}, QPoint(50, 30));
    EXPECT_EQ(clicked.count(), 0);
    QTest::mousePress(&card, Qt::LeftButton, {}, QPoint(50, 30));
    // The card is 200 wide, so x = 250 lies outside it. The press was a valid one, which leaves
    // the place of the release to decide.
    QTest::mouseRelease(&card, Qt::LeftButton, {}, QPoint(250, 30));
    EXPECT_EQ(clicked.count(), 0);
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(50, 30));
    EXPECT_EQ(clicked.count(), 1);
}

// Label and kind are read as Latin-1, so text outside that range would come out wrong.
PreviewFileRow row(const char* label, const char* path, const char* kind) {
    return {QString::fromLatin1(label), path, QString::fromLatin1(kind)};
}

TEST(FileListPaneTest, CountsItsItemsAndColoursRowsByKind) {
    FileListPane pane(QStringLiteral("To Sync"));
    EXPECT_EQ(pane.title_label()->objectName(), QStringLiteral("paneTitle"));
    EXPECT_EQ(pane.title_label()->text(), QStringLiteral("To Sync (0)"));
    pane.set_rows({row("New file", "a/b.txt", "new"), row("Changed file", "c.txt", "changed"),
                   row("Target-only file", "d.txt", "extra"), row("Unchanged file", "e.txt", "unchanged")});
    EXPECT_EQ(pane.title_label()->text(), QStringLiteral("To Sync (4)"));
    EXPECT_EQ(pane.list()->item(0)->text(), QStringLiteral("New file: a/b.txt"));
    // In the order of the rows above: new, changed, extra, unchanged.
    const char* colours[] = {"#17633a", "#7a5200", "#2f4f75", "#101828"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pane.list()->item(i)->foreground().color(), QColor(colours[i]));
    // Replaces the rows instead of adding to them, so the title says 2 and not 6, and shows a bare
    // path without a label.
    pane.set_paths({std::filesystem::path("x/y.jpg"), std::filesystem::path("z.png")});
    EXPECT_EQ(pane.title_label()->text(), QStringLiteral("To Sync (2)"));
    EXPECT_EQ(pane.list()->item(0)->text(), QStringLiteral("x/y.jpg"));
}

TEST(PreviewComparisonPanelTest, ShowsTheStatusAndRestoresTheHint) {
    PreviewComparisonPanel panel;
    EXPECT_EQ(panel.summary()->text(), QStringLiteral("Run Preview to compare source and target."));
    // The first list fills the To Sync pane and the second, empty here, the Target Only pane.
    panel.show_preview({row("New file", "a.txt", "new")}, {}, QStringLiteral("1 file ready to sync."));
    EXPECT_EQ(panel.summary()->text(), QStringLiteral("1 file ready to sync."));
    EXPECT_EQ(panel.will_sync_pane()->title_label()->text(), QStringLiteral("To Sync (1)"));
    EXPECT_EQ(panel.target_only_pane()->title_label()->text(), QStringLiteral("Target Only (0)"));
    // Brings back the opening hint and also empties the panes, so no row of the last preview stays
    // behind.
    panel.reset();
    EXPECT_EQ(panel.summary()->text(), QStringLiteral("Run Preview to compare source and target."));
    EXPECT_EQ(panel.will_sync_pane()->list()->count(), 0);
}

// show_result() accepts this local type, so it depends on the names of these members and not on a
// common base class. Renaming one here breaks the build.
struct FakeJobResult {
    int exit_code;
    std::filesystem::path log_file;
    int failure_count;
    QString status_text() const { return exit_code == 0 ? QStringLiteral("Sync complete")
                                                        : QStringLiteral("Sync finished with unresolved failures"); }
};

TEST(ResultSummaryTest, ShowsStatusLogAndFailureCount) {
    ResultSummary summary;
    EXPECT_EQ(summary.status_label()->text(), QStringLiteral("No job has run yet."));
    EXPECT_TRUE(summary.log_label()->text().isEmpty());
    // A path that contains markup characters is shown as it stands instead of being rendered as
    // rich text.
    EXPECT_EQ(summary.log_label()->textFormat(), Qt::PlainText);

    // The status text is followed by the exit code. The three results cover the three wordings of
    // the failure count: 1 gives "1 file", 3 gives "3 files" and 0 gives "none".
    summary.show_result(FakeJobResult{1, "/data/app.log", 1});
    EXPECT_EQ(summary.status_label()->text(), QStringLiteral("Sync finished with unresolved failures. Exit code: 1"));
    EXPECT_EQ(summary.log_label()->text(), QStringLiteral("Log: /data/app.log"));
    EXPECT_EQ(summary.failure_label()->text(), QStringLiteral("Unresolved failures: 1 file"));
    summary.show_result(FakeJobResult{1, "/data/app.log", 3});
    EXPECT_EQ(summary.failure_label()->text(), QStringLiteral("Unresolved failures: 3 files"));
    summary.show_result(FakeJobResult{0, "/data/app.log", 0});
    EXPECT_EQ(summary.failure_label()->text(), QStringLiteral("Unresolved failures: none"));
    summary.reset();
    EXPECT_EQ(summary.status_label()->text(), QStringLiteral("No job has run yet."));
    EXPECT_TRUE(summary.failure_label()->text().isEmpty());
}

TEST(LogViewerTest, AppendsLinesReadOnlyWithoutWrapping) {
    LogViewer viewer;
    EXPECT_TRUE(viewer.isReadOnly());
    EXPECT_EQ(viewer.lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(viewer.placeholderText(), QStringLiteral("Job logs will appear here."));
    viewer.append_line(QStringLiteral("one"));
    // The tags must appear as typed. Log text may contain such characters, and interpreting them
    // would change what the user reads.
    viewer.append_line(QStringLiteral("<b>two</b>"));
    // Line breaks stand between the lines only, with none after the last.
    EXPECT_EQ(viewer.toPlainText(), QStringLiteral("one\n<b>two</b>"));
    viewer.reset();
    EXPECT_TRUE(viewer.toPlainText().isEmpty());
}

} // namespace
} // namespace quillmere::shell
