/*
 * Checks how result rows are laid out and how wide the name column is. The first two tests ask the
 * row look and height functions directly, with a model filled by hand. The other two open the real
 * window and follow the column through resizing, then the row heights after a scan. Heights and
 * widths are compared with font metrics or the current viewport, so the checks do not depend on
 * one font or screen.
 */
#include "window_fixture.h"

#include "base/paths.h"
#include "duplicate_finder/ui/row_visuals.h"
#include "duplicate_finder/ui/window_texts.h"

#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QTest>
#include <QTreeView>

#include <cmath>

namespace quillmere::duplicate_finder::ui::testing {
namespace {

// Lines of the label's font that a text takes at a width given as the text that must still fit on a line.
struct WrapCase {
    QString text;
    QString fits;  // the widest line the width holds
    int lines;
};

TEST(RowLineHeights, WrapAtTheHintsToAsManyLinesAsTheWidthNeeds) {
    const QString path = wrap_hint_path_text(QStringLiteral("/Photos/Summer/IMG_0001.jpg"));
    const QString long_name = wrap_hint_path_text(QString(40, QLatin1Char('m')));
    // At the width of "/Photos/Summer/" the path takes that line and one for the file name; at the
    // width of the file name alone it becomes "/Photos/", "Summer/" and "IMG_0001.jpg". The 40
    // letters form pieces of 12, 12, 12 and 4: two pieces a line give 2 lines, one piece a line
    // gives 4.
    const WrapCase cases[] = {
        {path, QStringLiteral("/Photos/Summer/IMG_0001.jpg"), 1},
        {path, QStringLiteral("/Photos/Summer/"), 2},
        {path, QStringLiteral("IMG_0001.jpg"), 3},
        // A name without separators breaks every 12 characters, never in between.
        {long_name, QString(24, QLatin1Char('m')), 2},
        {long_name, QString(12, QLatin1Char('m')), 4},
    };
    QLabel label;
    label.setWordWrap(true);
    const QFontMetricsF metrics(label.font());
    for (const WrapCase& c : cases) {
        label.setText(c.text);
        // Rounded up with two spare pixels, so that a line meant to fit is not broken by a
        // fraction of a pixel.
        const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(c.fits))) + 2;
        const double expected = c.lines * metrics.height();
        // The tolerance allows a pixel of rounding per line and one more: 5 pixels for four lines.
        EXPECT_NEAR(shell::TwoLineRowDelegate::wrapped_height(c.text, label.font(), width), expected, c.lines + 1.0)
            << c.fits.toStdString() << " lines=" << c.lines;
    }
    // An empty text still takes the height of one line.
    EXPECT_EQ(shell::TwoLineRowDelegate::wrapped_height(QString(), label.font(), 300),
              QFontMetrics(label.font()).lineSpacing());
}

TEST(FileRowLooks, OnlyEmphasisedFirstLinesWrapTheOthersAreElided) {
    const QString long_path =
        QStringLiteral("/a/very/long/folder/structure/with/many/parts/and/more/folders/below/them/file.bin");
    DuplicateGroupsModel model;
    // The two marks are split on purpose: this row is the user's keep but not the scan's proposal,
    // the next one the reverse. That shows which of them brings the emphasis.
    DuplicateGroupRow keep{.file_id = 1, .path = base::to_path(long_path), .is_selected_keep = true,
                           .is_scan_recommended_keep = false};
    DuplicateGroupRow plain{.file_id = 2, .path = base::to_path(long_path + QStringLiteral(".copy")),
                            .is_scan_recommended_keep = true};
    model.append({{.group = {.group_id = 7, .duplicate_count = 2}, .files = {keep, plain}}});
    const QModelIndex keep_row = model.file_index(0, 0);
    const QModelIndex plain_row = model.file_index(0, 1);
    const auto keep_look = duplicate_row_look(keep_row, false);
    const auto plain_look = duplicate_row_look(plain_row, false);
    // Both looks are optional and are dereferenced from here on, so the test stops when one is
    // absent.
    ASSERT_TRUE(keep_look && plain_look);
    EXPECT_EQ(keep_look->second, QStringLiteral("(Selected keep by the user)"));
    EXPECT_EQ(plain_look->second, QStringLiteral("(Original recommendation from scan)"));
    EXPECT_TRUE(keep_look->first_wraps);
    EXPECT_EQ(keep_look->first_weight, QFont::Bold);
    EXPECT_FALSE(plain_look->first_wraps);
    EXPECT_EQ(plain_look->first_weight, QFont::Normal);

    // The delegate's width callback reads this variable by reference, so assigning to it later
    // changes the row width without a new delegate.
    int width = 200;
    shell::TwoLineRowDelegate delegate([](const QModelIndex& index, bool selected) {
        return duplicate_row_look(index, selected);
    }, [&](const QModelIndex&) { return width; });
    QLabel label;
    const QString shown = shell::TwoLineRowDelegate::shown_first_line(*plain_look, label.font(), width);
    EXPECT_NE(shown, plain_look->first);  // elided
    // U+2026 is the ellipsis character; the text is cut at its end.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_EQ(shell::TwoLineRowDelegate::shown_first_line(*keep_look, label.font(), width), keep_look->first);
    QStyleOptionViewItem option;
    option.font = label.font();
    const int keep_height = delegate.sizeHint(option, keep_row).height();
    const int plain_height = delegate.sizeHint(option, plain_row).height();
    // The plain path is even longer than the keep's, so the greater height can only come from
    // wrapping.
    EXPECT_GT(keep_height, plain_height);
    // Wider rows need fewer lines.
    width = 900;
    EXPECT_LT(delegate.sizeHint(option, keep_row).height(), keep_height);
    EXPECT_GE(plain_height, FILE_ROW_MIN_HEIGHT);
    // A group row keeps its floor.
    EXPECT_GE(delegate.sizeHint(option, model.group_index(0)).height(), GROUP_ROW_MIN_HEIGHT);
}

TEST_F(WindowTest, NameColumnFitsTheWindowSnapsBackWhenNarrowedAndKeepsAUserWidening) {
    dir.write("root/a", "same");
    dir.write("root/b", "same");
    open();
    QTreeView* tree = window->results_tree();
    // The column is fitted after the window is shown, so the test lets events run until the width
    // has changed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->viewport()->width() > 0 && tree->columnWidth(0) != 562; }, 30000));
    const int viewport = tree->viewport()->width();
    ASSERT_GT(viewport, 0);
    // The name column takes what the other two leave, but at least 180: a viewport of 1000 gives
    // 772, one of 400 would leave 172 and gives 180.
    EXPECT_EQ(tree->columnWidth(0), std::max(180, viewport - 70 - 158));
    EXPECT_EQ(tree->columnWidth(1), 70);
    EXPECT_EQ(tree->columnWidth(2), 158);
    const int fitted = tree->columnWidth(0);

    tree->header()->resizeSection(0, fitted - 50);  // by hand, below the fitted width
    // A width below the fitted one is undone at once and does not count as the user's choice.
    EXPECT_EQ(tree->columnWidth(0), fitted);
    EXPECT_FALSE(window->name_column_user_resized());

    tree->header()->resizeSection(0, fitted + 120);
    EXPECT_TRUE(window->name_column_user_resized());
    // The window grows by 40, yet the column keeps the user's width instead of being fitted again.
    // Events run twice so that those posted while the resize is handled are dealt with too.
    window->resize(window->width() + 40, window->height());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(tree->columnWidth(0), fitted + 120);

    // Row heights follow the column: a narrower name column gives a wrapped keep row more height.
    set_folder(root);
    ASSERT_TRUE(scan_and_wait());
    set_expanded(group_row(0));
    const QModelIndex keep = child(group_row(0), 0);
    // A row has no valid rectangle until the view has laid it out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->visualRect(keep).isValid(); }, 30000));
    EXPECT_GE(tree->visualRect(keep).height(), FILE_ROW_MIN_HEIGHT);
    // The cells of a row share one height, so the size cell is as tall as the wrapped name.
    EXPECT_EQ(tree->visualRect(keep.siblingAtColumn(1)).height(), tree->visualRect(keep).height());
}

TEST_F(WindowTest, ANarrowWindowStillGivesTheNameColumnItsFloor) {
    open();
    window->resize(860, 620);
    QTreeView* tree = window->results_tree();
    // The fit follows the resize through the event loop. The expected width is worked out anew on
    // each try, since the viewport may still be changing.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tree->columnWidth(0) == std::max(180, tree->viewport()->width() - 70 - 158); }, 5000));
    EXPECT_EQ(tree->columnWidth(0), std::max(180, tree->viewport()->width() - 70 - 158));
    EXPECT_GE(tree->columnWidth(0), 180);
}

} // namespace
} // namespace quillmere::duplicate_finder::ui::testing
