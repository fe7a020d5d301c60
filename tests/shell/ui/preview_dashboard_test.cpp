/*
 * Drives a visible preview dashboard with made-up rows and reads back its cards, tabs, tables and
 * context menus. Rows go in through show_preview or show_rows; counts appear at once on the cards
 * and tabs, while the tables hold only the pages loaded so far. The context menu is replaced by a
 * recorder that can pick an entry, so a right click can be followed from selection to menu to
 * emitted signal without a user. Small helpers that choose labels, colours and icons are also
 * tested directly, without a window.
 */
#include "base/paths.h"
#include "shell/ui/metric_card.h"
#include "shell/ui/preview_dashboard.h"
#include "ui_test_helpers.h"

#include <QAction>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace quillmere::shell {
namespace {

// A row on the local disk: it has neither an item id nor a link, which is what sets it apart from
// the two cloud rows below.
PreviewFileRow local_row(const QString& path, const QString& kind = QStringLiteral("new")) {
    return {QStringLiteral("New file"), base::to_path(path), kind};
}

PreviewFileRow drive_row(const QString& path) {
    return {QStringLiteral("New file"), base::to_path(path), QStringLiteral("new"), QStringLiteral("1AbC_d-9"),
            QStringLiteral("https://drive.google.com/file/d/1AbC_d-9/view")};
}

PreviewFileRow dropbox_row(const QString& path) {
    // The form of the item id tells the providers apart: this one has an "id:" prefix, the Drive
    // one has none.
    return {QStringLiteral("New file"), base::to_path(path), QStringLiteral("new"), QStringLiteral("id:a4ayc_80_OEAAAAAAAAAXw"),
            QStringLiteral("https://www.dropbox.com/home/") + path};
}

// Zero-pads the index to five digits, so a row's text reveals its original position: index 202
// becomes dir/file00202.txt. A count of zero gives an empty list.
QList<PreviewFileRow> numbered_rows(int count, const QString& kind = QStringLiteral("new")) {
    QList<PreviewFileRow> rows;
    for (int i = 0; i < count; ++i) rows.append(local_row(QStringLiteral("dir/file%1.txt").arg(i, 5, 10, QLatin1Char('0')), kind));
    return rows;
}

struct MenuEntry {
    QString text;
    bool enabled;
    // Lets whole menus be compared as vectors in one EXPECT_EQ.
    bool operator==(const MenuEntry&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MenuEntry. Without it a failed comparison would print raw bytes.
void PrintTo(const MenuEntry& entry, std::ostream* out) { *out << entry.text.toStdString() << (entry.enabled ? "" : " (disabled)"); }

// A dashboard whose context menu is answered by the test instead of the user.
class TestDashboard : public PreviewDashboard {
public:
    // One entry list for each menu that was opened, oldest first; an empty vector therefore means
    // that no menu came up.
    std::vector<std::vector<MenuEntry>> menus;
    QString choose;  // the entry to pick; empty closes the menu

protected:
    // Stands in for the blocking menu call. The entries are copied to plain values because the
    // menu need not outlive the call, and a null result means the menu was closed without a
    // choice.
    QAction* exec_context_menu(QMenu& menu, const QPoint&) override {
        std::vector<MenuEntry> entries;
        QAction* chosen = nullptr;
        for (QAction* action : menu.actions()) {
            entries.push_back({action->text(), action->isEnabled()});
            // Matches on the text alone, so a test has to name the entry exactly as it is worded
            // for that selection. A text that matches nothing acts like closing the menu.
            if (!choose.isEmpty() && action->text() == choose) chosen = action;
        }
        menus.push_back(entries);
        return chosen;
    }
};

class DashboardTest : public ::testing::Test {
protected:
    DashboardTest() {
        // Given a fixed size and shown, because row rectangles, scroll ranges and card positions
        // are only meaningful once the window has been laid out.
        dashboard_.resize(900, 700);
        dashboard_.show();
    }
    PreviewTableWidget* to_sync() { return dashboard_.table(PreviewDashboard::ToSync); }
    QPoint row_centre(PreviewTableWidget* table, int row) {
        // In viewport coordinates, the same ones the mouse events and the menu signal use.
        return table->visualItemRect(table->item(row, 0)).center();
    }
    // Repeats the order of a real click: the press and release reach the table first, so its
    // selection can settle before the menu asks for it. The signal is emitted by hand because
    // mouse events sent by QTest do not bring a context menu event with them.
    void right_click(PreviewTableWidget* table, const QPoint& point) {
        QTest::mousePress(table->viewport(), Qt::RightButton, {}, point);
        QTest::mouseRelease(table->viewport(), Qt::RightButton, {}, point);
        Q_EMIT table->customContextMenuRequested(point);
    }
    void select_rows(PreviewTableWidget* table, std::initializer_list<int> rows) {
        // setSelected() adds to what is already selected, so older rows have to be cleared for the
        // result to be exactly the given set.
        table->clearSelection();
        for (int r : rows) table->item(r, 0)->setSelected(true);
    }
    QStringList tab_titles() {
        QStringList titles;
        for (int i = 0; i < dashboard_.tabs()->count(); ++i) titles.append(dashboard_.tabs()->tabText(i));
        return titles;
    }
    QString card_value(PreviewDashboard::Table which) { return dashboard_.card(which)->value_label()->text(); }

    TestDashboard dashboard_;
};

TEST_F(DashboardTest, StartsEmptyWithZeroCounts) {
    EXPECT_EQ(tab_titles(), (QStringList{"To Sync (0)", "Target Only (0)", "Unchanged (0)"}));
    for (auto which : {PreviewDashboard::ToSync, PreviewDashboard::TargetOnly, PreviewDashboard::Unchanged}) {
        EXPECT_EQ(card_value(which), QStringLiteral("0"));
        EXPECT_EQ(dashboard_.table(which)->rowCount(), 0);
    }
}

TEST_F(DashboardTest, CountsGoToCardsAndTabsWhileTablesHoldOnlyLoadedPages) {
    // The unchanged count is passed separately from the rows: 5000 rows are handed over, yet 50000
    // is what the card and tab must show.
    dashboard_.show_preview(numbered_rows(1000), numbered_rows(3, QStringLiteral("extra")),
                            numbered_rows(5000, QStringLiteral("unchanged")), 50000, QStringLiteral("ignored"));
    EXPECT_EQ(tab_titles(), (QStringList{"To Sync (1000)", "Target Only (3)", "Unchanged (50000)"}));
    // Cards group the digits, tabs do not: the same 1000 reads "1,000" here and "(1000)" above.
    EXPECT_EQ(card_value(PreviewDashboard::ToSync), QStringLiteral("1,000"));
    EXPECT_EQ(card_value(PreviewDashboard::TargetOnly), QStringLiteral("3"));
    EXPECT_EQ(card_value(PreviewDashboard::Unchanged), QStringLiteral("50,000"));
    EXPECT_EQ(to_sync()->rowCount(), PREVIEW_TABLE_PAGE_SIZE);
    EXPECT_EQ(dashboard_.table(PreviewDashboard::TargetOnly)->rowCount(), 3);
    EXPECT_EQ(dashboard_.table(PreviewDashboard::Unchanged)->rowCount(), PREVIEW_TABLE_PAGE_SIZE);
    // The dashboard keeps all 5000 rows it was given, even though the table has made items for one
    // page only.
    EXPECT_EQ(dashboard_.rows(PreviewDashboard::Unchanged).size(), 5000);

    // Scrolling loads the pages up to two beyond the first visible row's page.
    QApplication::processEvents();  // lets the table lay out its rows and scroll range
    // A scroll bar clamps its value to its maximum, so the jump to 150 below needs this much
    // range.
    ASSERT_GT(to_sync()->verticalScrollBar()->maximum(), 150);
    // Laying out the table must not load more by itself; only scrolling may.
    EXPECT_EQ(to_sync()->rowCount(), PREVIEW_TABLE_PAGE_SIZE);
    to_sync()->verticalScrollBar()->setValue(150);
    QApplication::processEvents();
    const int first_visible = to_sync()->rowAt(0);
    // With a page size of 200, a first visible row anywhere from 0 to 199 gives 0 + 1 + 2 = 3
    // pages, so 600 of the 1000 rows are loaded and the last item is dir/file00599.txt.
    const int expected_pages = first_visible / PREVIEW_TABLE_PAGE_SIZE + 1 + PREVIEW_TABLE_LOOKAHEAD_PAGES;
    EXPECT_EQ(to_sync()->rowCount(), expected_pages * PREVIEW_TABLE_PAGE_SIZE);
    EXPECT_EQ(to_sync()->item(to_sync()->rowCount() - 1, 0)->text(),
              QStringLiteral("New file: dir/file%1.txt").arg(to_sync()->rowCount() - 1, 5, 10, QLatin1Char('0')));

    // Going from many rows to none and then to fewer than a page shows that the row count follows
    // the new list and keeps nothing of the pages loaded before.
    dashboard_.show_preview({}, {}, {}, 0);
    EXPECT_EQ(to_sync()->rowCount(), 0);
    dashboard_.show_preview(numbered_rows(10), {}, {}, 0);
    EXPECT_EQ(to_sync()->rowCount(), 10);
    dashboard_.reset();
    EXPECT_EQ(tab_titles(), (QStringList{"To Sync (0)", "Target Only (0)", "Unchanged (0)"}));
    EXPECT_EQ(to_sync()->rowCount(), 0);
}

// A live sync moves rows out of a table many times a second: the rows that stay keep their items, their
// selection and their look, and only the rows that leave or now fill the loaded page are touched.
TEST_F(DashboardTest, RowsThatMoveOnKeepTheirItemsAndSelection) {
    const QList<PreviewFileRow> all = numbered_rows(500);
    dashboard_.show_rows({preview_row_list(all)}, {}, {}, 0);
    select_rows(to_sync(), {2, 5});
    // The pointer is kept to prove identity later: an equal text would also pass for a rebuilt
    // item, the same address only for one that was moved.
    QTableWidgetItem* fifth = to_sync()->item(5, 0);
    ASSERT_EQ(fifth->background().color(), QColor("#175cd3"));

    const QList<PreviewFileRow> left = {all[0], all[1], all[2]};
    // Takes three rows off the front, and the 3 beside the list matches that number. The old row 5
    // thus becomes row 2, while the selected row 2 leaves.
    dashboard_.show_rows({preview_row_list(all.mid(3)), 3}, {}, {preview_row_list(left), 0}, 3);
    EXPECT_EQ(to_sync()->item(2, 0), fifth) << "the row moved up with its item";
    EXPECT_TRUE(fifth->isSelected());
    EXPECT_EQ(fifth->background().color(), QColor("#175cd3"));
    EXPECT_EQ(to_sync()->selected_preview_rows(), QList<PreviewFileRow>{all[5]}) << "the selected row that left is gone";
    EXPECT_EQ(to_sync()->rowCount(), PREVIEW_TABLE_PAGE_SIZE);
    QTableWidgetItem* last = to_sync()->item(PREVIEW_TABLE_PAGE_SIZE - 1, 0);
    // Row 199 now shows what was index 199 + 3 = 202, one of the items added to refill the page.
    EXPECT_EQ(last->text(), QStringLiteral("New file: dir/file00202.txt"));
    EXPECT_EQ(last->foreground().color(), default_foreground(QStringLiteral("new"))) << "a new item looks unselected";
    // The three rows are counted once, in their new place: 500 - 3 = 497 to sync and 3 unchanged.
    EXPECT_EQ(tab_titles(), (QStringList{"To Sync (497)", "Target Only (0)", "Unchanged (3)"}));
    EXPECT_EQ(dashboard_.table(PreviewDashboard::Unchanged)->rowCount(), 3);

    // Rows that do not carry on the shown ones start the table over.
    dashboard_.show_rows({preview_row_list(numbered_rows(2))}, {}, {}, 0);
    EXPECT_EQ(to_sync()->rowCount(), 2);
    // A restarted table must not carry the old selection over to new rows that happen to sit at
    // the same positions.
    EXPECT_TRUE(to_sync()->selected_preview_rows().isEmpty());
}

TEST_F(DashboardTest, ItemsCarryTheRowItsColourAndItsIcon) {
    const PreviewFileRow changed{QStringLiteral("Changed file"), "Photos/IMG_1.HEIC", QStringLiteral("changed")};
    dashboard_.show_preview({changed}, {}, {}, 0);
    QTableWidgetItem* item = to_sync()->item(0, 0);
    EXPECT_EQ(item->text(), QStringLiteral("Changed file: Photos/IMG_1.HEIC"));
    // The item holds the complete row, so selection and menu code can get back to the path and ids
    // without parsing the text.
    EXPECT_EQ(item->data(PREVIEW_ROW_ROLE).value<PreviewFileRow>(), changed);
    // The normal colour is stored apart from the one in use, because selecting overwrites the
    // foreground and deselecting needs the old value.
    EXPECT_EQ(item->data(PREVIEW_DEFAULT_FOREGROUND_ROLE).value<QColor>(), QColor("#7a5200"));
    EXPECT_EQ(item->data(PREVIEW_ICON_NAME_ROLE).toString(), QStringLiteral("image"));
    EXPECT_EQ(item->data(PREVIEW_ICON_COLOR_ROLE).toString(), QStringLiteral("#0d6efd"));
    EXPECT_EQ(item->foreground().color(), QColor("#7a5200"));
    EXPECT_FALSE(item->flags() & Qt::ItemIsEditable);

    item->setSelected(true);
    EXPECT_EQ(item->background().color(), QColor("#175cd3"));
    EXPECT_EQ(item->foreground().color(), QColor("#ffffff"));
    to_sync()->clearSelection();
    EXPECT_EQ(item->foreground().color(), QColor("#7a5200"));
    // An alpha of zero means the highlight was removed altogether, not repainted in some base
    // colour.
    EXPECT_EQ(item->background().color().alpha(), 0);
}

TEST_F(DashboardTest, TablesAreBuiltAlike) {
    const char* headers[] = {"Files to sync", "Target-only files", "Files in both source and target"};
    for (int i = 0; i < 3; ++i) {
        // Relies on the enum values running from 0 to 2 in the order of the headers above.
        PreviewTableWidget* table = dashboard_.table(PreviewDashboard::Table(i));
        EXPECT_EQ(table->objectName(), QStringLiteral("previewTable"));
        EXPECT_EQ(table->columnCount(), 1);
        EXPECT_EQ(table->horizontalHeaderItem(0)->text(), QString::fromLatin1(headers[i]));
        EXPECT_FALSE(table->verticalHeader()->isVisible());
        EXPECT_FALSE(table->showGrid());
        EXPECT_TRUE(table->alternatingRowColors());
        EXPECT_EQ(table->selectionMode(), QAbstractItemView::ExtendedSelection);
        EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(table->verticalHeader()->defaultSectionSize(), 34);
        EXPECT_GE(table->minimumHeight(), 300);
    }
}

TEST(PreviewRowLookTest, ColoursByKindAndIconsBySuffix) {
    // The last kind is one the code does not know; it must get the fallback colour instead of an
    // invalid one.
    const std::pair<const char*, const char*> colours[] = {
        {"new", "#17633a"}, {"changed", "#7a5200"}, {"extra", "#2f4f75"}, {"unchanged", "#17633a"}, {"odd", "#2f436b"}};
    for (const auto& [kind, colour] : colours) EXPECT_EQ(default_foreground(QString::fromLatin1(kind)), QColor(colour));

    // Upper-case suffixes match like lower-case ones, and only the last suffix counts, so
    // archive.tar.gz is a plain file. In ".png" the leading dot begins the name, which leaves no
    // suffix and again gives the plain icon.
    const std::tuple<const char*, const char*, const char*> icons[] = {
        {"a/b.JPG", "image", "#0d6efd"},       {"x.webp", "image", "#0d6efd"},   {"clip.MOV", "video", "#0e7490"},
        {"sheet.xlsx", "file-spreadsheet", "#16a34a"}, {"notes.md", "file-text", "#d04444"},
        {"paper.PDF", "file-text", "#d04444"}, {"archive.tar.gz", "file", "#667085"}, {"Makefile", "file", "#667085"},
        {".png", "file", "#667085"},
    };
    for (const auto& [path, name, colour] : icons) {
        EXPECT_EQ(file_icon(path), (PreviewFileIcon{QString::fromLatin1(name), QString::fromLatin1(colour)})) << path;
    }
}

TEST(PreviewRowLookTest, MenuLabelsFollowCountAndProvider) {
    const QList<PreviewFileRow> one_local{local_row("a.txt")};
    const QList<PreviewFileRow> two_local{local_row("a.txt"), local_row("b.txt")};
    EXPECT_EQ(open_label(one_local, false), QStringLiteral("Open"));
    EXPECT_EQ(open_label(two_local, false), QStringLiteral("Open Selected"));
    EXPECT_EQ(open_label({drive_row("a.txt")}, true), QStringLiteral("Open in Google Drive"));
    EXPECT_EQ(open_label({dropbox_row("a.txt")}, true), QStringLiteral("Open in Dropbox"));
    // The local row counts towards "Selected" but has no say in the provider, so one Drive row is
    // enough to name Google Drive.
    EXPECT_EQ(open_label({local_row("a.txt"), drive_row("b.txt")}, true), QStringLiteral("Open Selected in Google Drive"));
    EXPECT_EQ(open_label({dropbox_row("a.txt"), dropbox_row("b.txt")}, true), QStringLiteral("Open Selected in Dropbox"));
    // Two different providers have no common name, so the label falls back to a general one.
    EXPECT_EQ(open_label({dropbox_row("a.txt"), drive_row("b.txt")}, true), QStringLiteral("Open Selected in Cloud Storage"));
    EXPECT_EQ(reveal_label(one_local), QStringLiteral("Reveal in Folder"));
    EXPECT_EQ(reveal_label(two_local), QStringLiteral("Reveal Selected in Folder"));

    // A Dropbox entry without an id carries its lower-case path as item id, and a Drive row may lack a link.
    EXPECT_EQ(preview_row_provider_name({QStringLiteral("New file"), "a.txt", QStringLiteral("new"), QStringLiteral("/photos/a.txt")}),
              QStringLiteral("Dropbox"));
    EXPECT_EQ(preview_row_provider_name({QStringLiteral("New file"), "a.txt", QStringLiteral("new"), QStringLiteral("1xyz")}),
              QStringLiteral("Google Drive"));
}

TEST_F(DashboardTest, RightClickOnASelectedRowKeepsTheWholeSelection) {
    dashboard_.show_preview(numbered_rows(5), {}, {}, 0);
    select_rows(to_sync(), {1, 2, 4});
    QSignalSpy opened(&dashboard_, &PreviewDashboard::openRowsRequested);
    dashboard_.choose = QStringLiteral("Open Selected");
    right_click(to_sync(), row_centre(to_sync(), 2));

    // Checked fatally, since the next line reads the first menu.
    ASSERT_EQ(dashboard_.menus.size(), 1u);
    EXPECT_EQ(dashboard_.menus[0], (std::vector<MenuEntry>{{"Open Selected", true}, {"Reveal Selected in Folder", true}}));
    ASSERT_EQ(opened.count(), 1);
    // The rows travel as the signal's first argument inside a QVariant and must be exactly 1, 2
    // and 4, although only row 2 was clicked.
    const auto rows = opened.at(0).at(0).value<QList<PreviewFileRow>>();
    const QList<PreviewFileRow> all = dashboard_.rows(PreviewDashboard::ToSync);
    EXPECT_EQ(rows, (QList<PreviewFileRow>{all[1], all[2], all[4]}));
    EXPECT_EQ(to_sync()->selected_preview_rows().size(), 3);
}

TEST_F(DashboardTest, RightClickOnAnUnselectedRowSelectsItAlone) {
    dashboard_.show_preview(numbered_rows(5), {}, {}, 0);
    select_rows(to_sync(), {0, 1});
    QSignalSpy revealed(&dashboard_, &PreviewDashboard::revealRowsRequested);
    // The singular wording is part of the test: had the click kept rows 0 and 1, the entry would
    // read "Reveal Selected in Folder", nothing would match and no signal would come.
    dashboard_.choose = QStringLiteral("Reveal in Folder");
    right_click(to_sync(), row_centre(to_sync(), 3));

    ASSERT_EQ(dashboard_.menus.size(), 1u);
    EXPECT_EQ(dashboard_.menus[0], (std::vector<MenuEntry>{{"Open", true}, {"Reveal in Folder", true}}));
    ASSERT_EQ(revealed.count(), 1);
    EXPECT_EQ(revealed.at(0).at(0).value<QList<PreviewFileRow>>(),
              (QList<PreviewFileRow>{dashboard_.rows(PreviewDashboard::ToSync)[3]}));
    // The clicked row becomes the current one as well as the selected one, so keyboard moves go on
    // from there.
    EXPECT_EQ(to_sync()->currentRow(), 3);
    EXPECT_TRUE(to_sync()->item(3, 0)->isSelected());
    EXPECT_FALSE(to_sync()->item(0, 0)->isSelected());
    EXPECT_EQ(to_sync()->item(3, 0)->background().color(), QColor("#175cd3"));
}

TEST_F(DashboardTest, RemoteRowsOpenInTheirProviderAndCannotBeRevealed) {
    dashboard_.show_preview({drive_row("a.txt"), dropbox_row("b.txt"), local_row("c.txt")}, {}, {}, 0);
    // No entry is chosen in this test, so each right click just records a menu and closes it. The
    // first two clicks hit unselected rows, and each menu speaks for that row alone.
    right_click(to_sync(), row_centre(to_sync(), 0));
    right_click(to_sync(), row_centre(to_sync(), 1));
    // Puts a cloud row and a local row in one selection. Clicking the local one keeps both, and
    // the single Dropbox row is enough to disable revealing.
    select_rows(to_sync(), {1, 2});
    right_click(to_sync(), row_centre(to_sync(), 2));
    ASSERT_EQ(dashboard_.menus.size(), 3u);
    EXPECT_EQ(dashboard_.menus[0], (std::vector<MenuEntry>{{"Open in Google Drive", true}, {"Reveal in Folder", false}}));
    EXPECT_EQ(dashboard_.menus[1], (std::vector<MenuEntry>{{"Open in Dropbox", true}, {"Reveal in Folder", false}}));
    EXPECT_EQ(dashboard_.menus[2],
              (std::vector<MenuEntry>{{"Open Selected in Dropbox", true}, {"Reveal Selected in Folder", false}}));
}

TEST_F(DashboardTest, NoMenuBelowTheRowsAndNoSignalWhenClosed) {
    dashboard_.show_preview(numbered_rows(2), {}, {}, 0);
    QSignalSpy opened(&dashboard_, &PreviewDashboard::openRowsRequested);
    QSignalSpy revealed(&dashboard_, &PreviewDashboard::revealRowsRequested);
    // Two rows of 34 pixels end near 68, so a point five pixels above the bottom of the viewport
    // lies on empty space.
    right_click(to_sync(), QPoint(20, to_sync()->viewport()->height() - 5));
    EXPECT_TRUE(dashboard_.menus.empty());
    right_click(to_sync(), row_centre(to_sync(), 1));
    EXPECT_EQ(dashboard_.menus.size(), 1u);
    // The second click did open a menu, but with nothing chosen it returns null, and neither
    // signal may follow.
    EXPECT_EQ(opened.count() + revealed.count(), 0);
}

TEST_F(DashboardTest, CardClicksSwitchTabs) {
    QTest::mouseClick(dashboard_.card(PreviewDashboard::TargetOnly), Qt::LeftButton);
    EXPECT_EQ(dashboard_.tabs()->currentIndex(), 1);
    QTest::mouseClick(dashboard_.card(PreviewDashboard::Unchanged), Qt::LeftButton);
    EXPECT_EQ(dashboard_.tabs()->currentIndex(), 2);
    // Clicked last because tab 0 is current at the start; clicking its card first would pass even
    // if the click did nothing.
    QTest::mouseClick(dashboard_.card(PreviewDashboard::ToSync), Qt::LeftButton);
    EXPECT_EQ(dashboard_.tabs()->currentIndex(), 0);
}

TEST_F(DashboardTest, CompactModeKeepsTheCardsInOneRow) {
    // Goes into compact mode, out of it and in again, so a layout that only works on the first
    // switch is noticed.
    for (bool compact : {true, false, true}) {
        dashboard_.set_compact(compact);
        // Geometry changes are applied through posted layout events, so the positions are stale
        // until these have run.
        QApplication::processEvents();
        const int y = dashboard_.card(PreviewDashboard::ToSync)->y();
        // Starts below zero so that a first card at x = 0 passes. Each later card must then lie
        // further right, which together with the equal y proves a single row in the given order.
        int previous_x = -1;
        for (auto which : {PreviewDashboard::ToSync, PreviewDashboard::TargetOnly, PreviewDashboard::Unchanged}) {
            MetricCard* card = dashboard_.card(which);
            EXPECT_EQ(card->y(), y);
            EXPECT_GT(card->x(), previous_x);
            previous_x = card->x();
        }
        // Equal shares of a width that does not divide evenly can differ by one pixel, hence the
        // tolerance.
        EXPECT_LE(std::abs(dashboard_.card(PreviewDashboard::ToSync)->width() -
                           dashboard_.card(PreviewDashboard::Unchanged)->width()), 1);
    }
}

} // namespace
} // namespace quillmere::shell
