/*
 * Exercises the files table end to end: a saved run is read back with load_run_review, its rows go
 * to show_review, and header clicks, cell clicks, scrolling or filter names then drive the widget.
 * Results are read from the model, which holds just the pages fetched so far, and from the
 * header's sort indicator. Tests on the shared fixture see its seven previewed files, while the
 * paging and empty-table tests store runs of their own in temporary directories. The header tests
 * need no stored run.
 */
#include "photo_archive/ui/files_table_widget.h"
#include "photo_archive/ui/overview_widget.h"

#include "overview_preview_fixture.h"
#include "photo_archive/app/overview_resources.h"
#include "photo_archive/app/run_review.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::photo_archive {
namespace {

using FilesTableTest = testing::PreviewedLibraryTest;

// What the view holds now: the pages loaded so far.
int loaded(const PhotoArchivePreviewTable& table) { return table.model()->rowCount(); }

QString cell(const PhotoArchivePreviewTable& table, int row, int column) {
    return table.model()->index(row, column).data().toString();
}

// Covers loaded rows only, so comparing it with a full list also checks how many rows there are.
std::vector<QString> column(const PhotoArchivePreviewTable& table, int index) {
    std::vector<QString> out;
    for (int row = 0; row < loaded(table); ++row) out.push_back(cell(table, row, index));
    return out;
}

// Goes through the database on each call, so a test sees the rows a reopened run would give, not
// values still held in memory.
void load(PhotoArchivePreviewTable& table, const std::filesystem::path& database, std::int64_t run_id) {
    table.show_review(load_run_review(database, run_id).rows);
}

// Clicks the middle of the section, clear of the resize handles at its borders: a section starting
// at x 300 and 96 wide is hit at 348. The position is in viewport coordinates, so the event goes
// to the header's viewport, and the table has to be shown first for the sections to have their
// real geometry.
void click_header(PhotoArchivePreviewTable& table, int section) {
    QHeaderView* header = table.header();
    const QPoint point(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, point);
}

// Returns a list rather than the first match, so comparing it with a single name also proves that
// no second action is checked.
QStringList checked_actions(const QMenu& menu) {
    QStringList out;
    for (const auto* action : menu.actions()) {
        if (action->isChecked()) out << action->text();
    }
    return out;
}

// A failed ASSERT here leaves only this helper; the calling test runs on.
void choose(QMenu* menu, const QString& text) {
    ASSERT_NE(menu, nullptr);
    for (auto* action : menu->actions()) {
        if (action->text() == text) {
            // trigger() runs the action without a mouse click, so the popup does not close by
            // itself and would still be open at the next header click.
            action->trigger();
            menu->hide();
            return;
        }
    }
    ADD_FAILURE() << "no action " << text.toStdString();
}

// The order goes item by item: the photo with its edit, the video, the RAW pair, then the Live
// Photo pair.
TEST_F(FilesTableTest, PreviewedFilesNewestFirstAndADoubleClickAsksToOpenTheItem) {
    PhotoArchivePreviewTable table;
    EXPECT_FALSE(table.isEnabled());
    table.resize(900, 400);
    table.show();
    load(table, database_path(), preview.run_id);

    EXPECT_TRUE(table.isEnabled());
    EXPECT_EQ(column(table, 0), (std::vector<QString>{"IMG_0004.HEIC", "IMG_0004_edit_IMG_0004.HEIC (IMG_0004.HEIC)",
                                                      "VID_0003.MOV", "IMG_0002.CR2", "IMG_0002.JPG", "IMG_0001.HEIC",
                                                      "IMG_0001.MOV"}));
    EXPECT_EQ(column(table, 2), (std::vector<QString>{"Photo", "Current photo edit", "Video", "RAW companion", "Photo",
                                                      "Photo", "Live Photo video"}));
    EXPECT_EQ(cell(table, 2, 1), "7 B");
    EXPECT_EQ(cell(table, 2, 3), "2023-06-15 12:02");
    EXPECT_EQ(table.header()->sortIndicatorSection(), kCapturedColumn);
    EXPECT_EQ(table.header()->sortIndicatorOrder(), Qt::DescendingOrder);

    // The count of one covers both gestures below: a plain click that also asked to open would
    // make it two. The signal carries the item's id, "VID", not the file name shown in the row.
    QSignalSpy open(&table, &PhotoArchivePreviewTable::open_requested);
    const QRect video = table.visualRect(table.model()->index(2, 0));
    QTest::mouseClick(table.viewport(), Qt::LeftButton, Qt::NoModifier, video.center());
    QTest::mouseDClick(table.viewport(), Qt::LeftButton, Qt::NoModifier, video.center());
    ASSERT_EQ(open.count(), 1);
    EXPECT_EQ(open.at(0).at(0).toString(), "VID");
}

// The card's title is the filter's name, so the signal connects straight to set_filter.
TEST_F(FilesTableTest, CardClickAndKindMenuFilterTheRows) {
    PhotoArchivePreviewOverview overview;
    PhotoArchivePreviewTable table;
    QObject::connect(&overview, &PhotoArchivePreviewOverview::section_selected, &table,
                     &PhotoArchivePreviewTable::set_filter);
    table.show();
    load(table, database_path(), preview.run_id);
    overview.show_review(preview, load_preview_composition(database_path(), preview.run_id));

    // Card position and the files it should leave. Each click replaces the previous filter instead
    // of narrowing it, and the four sets, 2 + 1 + 2 + 2, account for all seven files.
    const std::vector<std::pair<int, std::vector<QString>>> cards = {
        {0, {"IMG_0004.HEIC", "IMG_0004_edit_IMG_0004.HEIC (IMG_0004.HEIC)"}},
        {1, {"VID_0003.MOV"}},
        {2, {"IMG_0001.HEIC", "IMG_0001.MOV"}},
        {3, {"IMG_0002.CR2", "IMG_0002.JPG"}},
    };
    for (const auto& [card, shown] : cards) {
        QTest::mouseClick(overview.cards()[card], Qt::LeftButton);
        EXPECT_EQ(table.filter_name(), overview.cards()[card]->title());
        EXPECT_EQ(column(table, 0), shown) << card;
    }

    // The last card clicked was RAW pairs, so its check mark shows that the menu follows a filter
    // set from outside the table.
    click_header(table, 2);
    QMenu* menu = table.kind_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    QStringList texts;
    for (const auto* action : menu->actions()) texts << action->text();
    EXPECT_EQ(texts, (QStringList{"All files", "Photos", "Videos", "Live Photos", "RAW pairs"}));
    EXPECT_EQ(checked_actions(*menu), QStringList{"RAW pairs"});
    choose(menu, "Videos");
    EXPECT_EQ(column(table, 0), std::vector<QString>{"VID_0003.MOV"});
    // The Kind click changes neither the order nor its indicator.
    EXPECT_EQ(table.header()->sortIndicatorSection(), kCapturedColumn);

    // The menu is asked for again after the click, so nothing here depends on the earlier pointer
    // still being valid.
    click_header(table, 2);
    EXPECT_EQ(checked_actions(*table.kind_menu()), QStringList{"Videos"});
    choose(table.kind_menu(), "All files");
    EXPECT_EQ(loaded(table), 7);
}

// With no review shown, neither the menu nor a direct set_filter call with a known name may move
// the filter from "All files", and a click on the name header must leave the default order, newest
// first.
TEST_F(FilesTableTest, KindMenuBeforeAnyPreviewOpensAndChangesNothing) {
    PhotoArchivePreviewTable table;
    table.setEnabled(true);  // as if the window enabled the tab's contents
    table.show();
    click_header(table, 2);
    ASSERT_NE(table.kind_menu(), nullptr);
    EXPECT_EQ(checked_actions(*table.kind_menu()), QStringList{"All files"});
    choose(table.kind_menu(), "Videos");
    table.set_filter(QStringLiteral("Photos"));
    EXPECT_EQ(table.filter_name(), "All files");
    EXPECT_EQ(loaded(table), 0);
    click_header(table, 0);
    EXPECT_EQ(table.header()->sortIndicatorSection(), kCapturedColumn);
    EXPECT_EQ(table.header()->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(FilesTableTest, HeaderClicksSortByNameAndCaptureTimeBothWays) {
    PhotoArchivePreviewTable table;
    table.show();
    load(table, database_path(), preview.run_id);
    // One click and the state expected after it. The steps share one table, so each starts from
    // the order the previous one left.
    struct Step {
        int section;
        Qt::SortOrder indicator;
        int indicator_section;
        std::vector<QString> first_two;
    };
    // A first click on the name sorts ascending, a first click on the capture time descending, and
    // a second click reverses either. The Size click in the third step changes nothing: indicator
    // and rows stay as the second step left them.
    const std::vector<Step> steps = {
        {0, Qt::AscendingOrder, 0, {"IMG_0001.HEIC", "IMG_0001.MOV"}},
        {0, Qt::DescendingOrder, 0, {"VID_0003.MOV", "IMG_0004_edit_IMG_0004.HEIC (IMG_0004.HEIC)"}},
        {1, Qt::DescendingOrder, 0, {"VID_0003.MOV", "IMG_0004_edit_IMG_0004.HEIC (IMG_0004.HEIC)"}},
        {3, Qt::DescendingOrder, 3, {"IMG_0004.HEIC", "IMG_0004_edit_IMG_0004.HEIC (IMG_0004.HEIC)"}},
        {3, Qt::AscendingOrder, 3, {"IMG_0001.HEIC", "IMG_0001.MOV"}},
    };
    for (const auto& step : steps) {
        click_header(table, step.section);
        EXPECT_EQ(table.header()->sortIndicatorSection(), step.indicator_section) << step.section;
        EXPECT_EQ(table.header()->sortIndicatorOrder(), step.indicator) << step.section;
        const auto names = column(table, 0);
        EXPECT_EQ(std::vector<QString>(names.begin(), names.begin() + 2), step.first_two) << step.section;
    }
}

TEST(FilesTablePagingTest, ScrollingLoadsEveryPageAndAFilterStartsAgainAtTheFirst) {
    quillmere::testing::TempDataHome home;
    quillmere::testing::TempDir dest;
    const auto db = home.data_dir() / "app_state.sqlite";
    std::vector<PhotoResource> candidates;
    std::vector<std::string> names;
    // Numbers and capture times rise together, one minute per file, so newest first puts IMG_1249
    // in row 0 and IMG_1000 in row 249.
    for (int i = 0; i < 250; ++i) names.push_back("IMG_" + std::to_string(1000 + i) + ".JPG");
    for (int i = 0; i < 250; ++i) {
        candidates.push_back(testing::file({.asset = names[i].c_str(), .name = names[i].c_str(),
                                            .created = 1686830400.0 + 60 * i}));
    }
    const auto run = testing::stored_run(db, dest.path(), candidates);

    PhotoArchivePreviewTable table;
    table.resize(700, 400);
    table.show();
    load(table, db, run);
    // The model starts with one page, while shown_rows() already has the whole filtered list.
    EXPECT_EQ(loaded(table), PhotoArchivePreviewTable::kPageSize);
    EXPECT_EQ(table.shown_rows().size(), 250u);

    // Scrolling with the wheel or the bar moves no current row; each scroll to the end fetches more.
    for (int attempt = 0; attempt < 10 && loaded(table) < 250; ++attempt) {
        // The maximum grows with each page fetched, so it is read anew on every pass, after
        // pending events have been handled. The limit of ten passes turns a table that stops
        // loading into a failed assertion instead of an endless loop.
        table.verticalScrollBar()->setValue(table.verticalScrollBar()->maximum());
        QApplication::processEvents();
    }
    ASSERT_EQ(loaded(table), 250);
    EXPECT_EQ(cell(table, 249, 0), "IMG_1000.JPG");  // the oldest, last

    table.set_filter(QStringLiteral("Photos"));
    EXPECT_EQ(loaded(table), PhotoArchivePreviewTable::kPageSize);
    EXPECT_EQ(cell(table, 0, 0), "IMG_1249.JPG");
}

// Being enabled means that a review is shown, not that it has rows: the one excluded file leaves
// none under any filter, yet only clear_rows() disables the table.
TEST(FilesTableStateTest, OnlyExcludedFilesLeaveAnEmptyUsableTableAndClearingDisablesIt) {
    quillmere::testing::TempDataHome home;
    quillmere::testing::TempDir dest;
    const auto db = home.data_dir() / "app_state.sqlite";
    const auto run = testing::stored_run(db, dest.path(), testing::files({{"A", "IMG_1.JPG", testing::Kind::photo, false}}));
    PhotoArchivePreviewTable table;
    load(table, db, run);
    EXPECT_TRUE(table.isEnabled());
    EXPECT_EQ(loaded(table), 0);
    for (const auto& name : kPreviewFilterNames) {
        table.set_filter(name);
        EXPECT_EQ(loaded(table), 0) << name.toStdString();
    }
    table.clear_rows();
    EXPECT_FALSE(table.isEnabled());
    EXPECT_TRUE(table.shown_rows().empty());
}

TEST(FilesTableHeaderTest, NameAndCaptureAlwaysShowAMarker) {
    using H = PhotoArchivePreviewHeader;
    using S = QStyleOptionHeader;
    struct Case {
        int section;
        int indicator_section;
        Qt::SortOrder order;
        std::optional<S::SortIndicator> marker;
    };
    // The sorted column points up for ascending and down for descending. Name (0) or capture time
    // (3), when not the sorted one, shows SortUp even while the order is descending. Size (1) and
    // Kind (2) get no marker, Kind not even when the indicator is set on it.
    const std::vector<Case> cases = {
        {0, 0, Qt::AscendingOrder, S::SortUp},    {0, 0, Qt::DescendingOrder, S::SortDown},
        {3, 0, Qt::DescendingOrder, S::SortUp},   {3, 3, Qt::DescendingOrder, S::SortDown},
        {0, 3, Qt::DescendingOrder, S::SortUp},   {1, 3, Qt::DescendingOrder, std::nullopt},
        {2, 2, Qt::AscendingOrder, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(H::sort_marker(c.section, c.indicator_section, c.order), c.marker) << c.section << '/' << c.indicator_section;
    }
}

TEST(FilesTableHeaderTest, FileNameColumnTakesTheFreeWidthButIsNeverNarrowed) {
    PhotoArchivePreviewTable table;
    table.resize(1200, 400);
    table.show();
    QApplication::processEvents();
    // The other three columns take 96 + 145 + 140 = 381 pixels. The value is measured once at the
    // wide size and must hold through both later changes; a name column that followed the 500
    // pixel window would shrink to 119 or less.
    const int free = table.viewport()->width() - 96 - 145 - 140;
    EXPECT_EQ(table.columnWidth(0), free);
    table.resize(500, 400);
    QApplication::processEvents();
    EXPECT_EQ(table.columnWidth(0), free);
    table.header()->resizeSection(1, 300);  // a wider Size column leaves the file names as they are
    EXPECT_EQ(table.columnWidth(0), free);
}

} // namespace
} // namespace quillmere::photo_archive
