#include "window_fixture.h"

#include "duplicate_finder/ui/row_visuals.h"
#include "duplicate_finder/ui/window_texts.h"

#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QTest>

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
        const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(c.fits))) + 2;
        const double expected = c.lines * metrics.height();
        EXPECT_NEAR(wrapped_text_height(&label, width), expected, c.lines + 1.0)
            << c.fits.toStdString() << " lines=" << c.lines;
    }
    label.setText(QString());
    EXPECT_EQ(wrapped_text_height(&label, 300), label.sizeHint().height());
}

TEST(FileRowWidgets, OnlyEmphasisedFirstLinesWrapTheOthersAreElided) {
    const QString text = wrap_hint_path_text(QStringLiteral("/a/very/long/folder/structure/with/many/parts/file.bin"));
    FileRowWidget plain;
    plain.set_content(text, QStringLiteral("(Original recommendation from scan)"), {RowTone::normal, false});
    FileRowWidget keep;
    keep.set_content(text, QStringLiteral("(Selected keep by the user)"), {RowTone::success, true});
    const int narrow = 200;
    const int plain_height = plain.fit_to_width(narrow);
    const int keep_height = keep.fit_to_width(narrow);
    EXPECT_NE(plain.first_line()->text(), text);  // elided
    EXPECT_TRUE(plain.first_line()->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(keep.first_line()->text(), text);
    EXPECT_TRUE(keep.first_line()->font().bold());
    EXPECT_FALSE(plain.first_line()->font().bold());
    EXPECT_GT(keep_height, plain_height);
    // Wider rows need fewer lines.
    EXPECT_LT(keep.fit_to_width(900), keep_height);
    EXPECT_EQ(keep.source_text(), text);
}

TEST_F(WindowTest, NameColumnFitsTheWindowSnapsBackWhenNarrowedAndKeepsAUserWidening) {
    dir.write("root/a", "same");
    dir.write("root/b", "same");
    open();
    QTreeWidget* tree = window->results_tree();
    QTest::qWait(20);
    const int viewport = tree->viewport()->width();
    ASSERT_GT(viewport, 0);
    EXPECT_EQ(tree->columnWidth(0), std::max(180, viewport - 70 - 158));
    EXPECT_EQ(tree->columnWidth(1), 70);
    EXPECT_EQ(tree->columnWidth(2), 158);
    const int fitted = tree->columnWidth(0);

    tree->header()->resizeSection(0, fitted - 50);  // by hand, below the fitted width
    EXPECT_EQ(tree->columnWidth(0), fitted);
    EXPECT_FALSE(window->name_column_user_resized());

    tree->header()->resizeSection(0, fitted + 120);
    EXPECT_TRUE(window->name_column_user_resized());
    window->resize(window->width() + 40, window->height());
    QTest::qWait(30);
    EXPECT_EQ(tree->columnWidth(0), fitted + 120);

    // Row heights follow the column: a narrower name column gives a wrapped keep row more height.
    set_folder(root);
    ASSERT_TRUE(scan_and_wait());
    group_row(0)->setExpanded(true);
    QTreeWidgetItem* keep = group_row(0)->child(0);
    const int wide_height = keep->sizeHint(0).height();
    EXPECT_GE(wide_height, FILE_ROW_MIN_HEIGHT);
    EXPECT_EQ(keep->sizeHint(1).height(), wide_height);
}

TEST_F(WindowTest, ANarrowWindowStillGivesTheNameColumnItsFloor) {
    open();
    window->resize(860, 620);
    QTest::qWait(30);
    QTreeWidget* tree = window->results_tree();
    EXPECT_EQ(tree->columnWidth(0), std::max(180, tree->viewport()->width() - 70 - 158));
    EXPECT_GE(tree->columnWidth(0), 180);
}

} // namespace
} // namespace quillmere::duplicate_finder::ui::testing
