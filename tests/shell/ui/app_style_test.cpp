/*
 * Checks the stylesheet, window sizing, asset lookup, icon and logo functions of the shell's user
 * interface. Some tests read the program's own assets; others fill a TempDir and point the lookup
 * at it with ScopedAssetsDir, so a file can be missing at first, appear later or hold the wrong
 * image. Drawings are judged by their pixels: small helpers collect opaque colours, find the
 * painted rectangle or measure how far two images differ. Tests that change the application's
 * stylesheet save the old one and put it back, because qApp is shared by the whole process.
 */
#include "base/paths.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/app_style.h"
#include "shell/ui/painted_icons.h"
#include "shell/ui/ui_assets.h"
#include "support/error_capture.h"
#include "support/temp_env.h"
#include "ui_test_helpers.h"

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace quillmere::shell {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::TempDir;
using testing::ScopedAssetsDir;

TEST(StylesheetTest, ReplacesEveryTokenAndLeavesOtherTextAlone) {
    TempDir dir;
    // The token stands for the bare number: the px after it is ordinary file text, so the token
    // followed by px becomes 10px. The second rule holds two tokens on one line, which a
    // replacement that stopped at the first would miss, and the umlaut and sharp s come back
    // intact only if the file is read as UTF-8.
    const fs::path with_tokens = dir.write(
        "a.qss", "A { border-radius: __QUILLMERE_GLOBAL_CORNER_RADIUS_PX__px; }\n"
                 "B { border-radius: __QUILLMERE_GLOBAL_CORNER_RADIUS_PX__px; margin: __QUILLMERE_GLOBAL_CORNER_RADIUS_PX__px; }\n"
                 "/* grüße */\n");
    EXPECT_EQ(load_stylesheet(with_tokens), QString::fromUtf8("A { border-radius: 10px; }\n"
                                                               "B { border-radius: 10px; margin: 10px; }\n"
                                                               "/* grüße */\n"));
    const fs::path plain = dir.write("b.qss", "QLabel { color: red; }");
    EXPECT_EQ(load_stylesheet(plain), QStringLiteral("QLabel { color: red; }"));
}

TEST(StylesheetTest, AMissingFileFailsWithTheFileError) {
    TempDir dir;
    ScopedAssetsDir assets(dir.path());
    // The same call fails here and succeeds once the file is written, so a failed load must not be
    // remembered.
    EXPECT_THAT(quillmere::testing::error_what<AssetFileError>([] { warm_blue_stylesheet(); }),
                ::testing::HasSubstr("styles/warm_blue.qss"));
    dir.write("styles/warm_blue.qss", "QWidget { padding: __QUILLMERE_GLOBAL_CORNER_RADIUS_PX__px; }");
    EXPECT_EQ(warm_blue_stylesheet(), QStringLiteral("QWidget { padding: 10px; }"));
}

// The shipped stylesheet: found beside the build's programs, fully substituted, and parsed by Qt
// without complaint.
TEST(StylesheetTest, TheApplicationStylesheetLoadsAndParses) {
    const QString sheet = warm_blue_stylesheet();
    EXPECT_FALSE(sheet.contains(QLatin1String(CORNER_RADIUS_TOKEN)));
    // Each name must occur as an id selector, a # followed by the name. This is a plain substring
    // search, so it shows that the sheet mentions the name, not what the rule sets.
    for (const char* name : {"metricCard", "metricValue", "activityList", "previewTable", "workflowTile",
                             "pathPickerButton", "fieldLabel", "mutedLabel", "sectionTitle", "blueMetricIcon",
                             "contextMenu"}) {
        EXPECT_TRUE(sheet.contains(QLatin1Char('#') + QLatin1String(name))) << name;
    }

    // Qt takes the handler as a plain function pointer, so the lambda cannot capture a local list.
    // A static outlives the test, hence the clear before each run.
    static QStringList warnings;
    warnings.clear();
    // Installed before the sheet is set, so that complaints about parsing are caught. Messages of
    // every type are collected, and a single one fails the test.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        warnings.append(text);
    });
    const QString before = qApp->styleSheet();
    qApp->setStyleSheet(sheet);
    QMainWindow window;
    window.setCentralWidget(new QPushButton(QStringLiteral("Styled")));
    // Polishing applies the sheet to the widgets without having to show the window.
    window.ensurePolished();
    window.centralWidget()->ensurePolished();
    // The sheet and the handler both belong to the whole process, so they are put back before the
    // result is judged.
    qApp->setStyleSheet(before);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// The menu bar's menus keep the system look; only a row's context menu takes the stylesheet's.
TEST(StylesheetTest, OnlyAContextMenuTakesTheMenuLook) {
    const QString before = qApp->styleSheet();
    qApp->setStyleSheet(warm_blue_stylesheet());
    // Draws a menu off screen and returns the colour at its left edge, halfway down. That point
    // lies on the border and well away from the corners, where rounding could leave another
    // colour.
    auto border_of = [](bool context) {
        QMenu menu;
        if (context) style_as_context_menu(&menu);
        menu.addAction(QStringLiteral("Open"));
        menu.addAction(QStringLiteral("Reveal in Folder"));
        menu.ensurePolished();
        menu.adjustSize();
        const QImage image = menu.grab().toImage();
        return image.pixelColor(0, image.height() / 2).name();
    };
    // Both menus are drawn under the same application sheet, so style_as_context_menu is the only
    // thing that can make them differ.
    const QString context = border_of(true);
    const QString plain = border_of(false);
    qApp->setStyleSheet(before);
    EXPECT_EQ(context, QStringLiteral("#d0d5dd"));
    EXPECT_NE(plain, QStringLiteral("#d0d5dd"));
}

TEST(WindowSizingTest, MainWindowOpensAtTheDefaultSizeCentredOnItsScreen) {
    QMainWindow window;
    configure_main_window(&window);
    EXPECT_EQ(window.size(), QSize(1120, 700));
    EXPECT_EQ(window.minimumSize(), QSize(860, 620));
    const QRect available = window.screen()->availableGeometry();
    const QPoint centre = window.frameGeometry().center();
    // QRect::center gives whole pixels, so two rectangles that share a centre can still differ by
    // one when one side is even and the other odd.
    EXPECT_LE(std::abs(centre.x() - available.center().x()), 1);
    EXPECT_LE(std::abs(centre.y() - available.center().y()), 1);
    // Qt holds a resize to the minimum size, so asking for 400 by 300 gives 860 by 620.
    window.resize(400, 300);
    EXPECT_EQ(window.size(), QSize(860, 620));
}

TEST(WindowSizingTest, ButtonRowsGetEqualSizes) {
    QPushButton ok(QStringLiteral("OK"));
    QPushButton cancel(QStringLiteral("Cancel and discard everything"));
    // A row of one button has nothing to match, so even with match_width its maximum sizes stay at
    // QWIDGETSIZE_MAX, Qt's value for no limit.
    normalize_button_row({&ok}, true);
    EXPECT_EQ(ok.maximumWidth(), QWIDGETSIZE_MAX);
    EXPECT_EQ(ok.maximumHeight(), QWIDGETSIZE_MAX);

    // The common width is the largest size hint in the row, so the long cancel text is not cut
    // off.
    const int wider = std::max(ok.sizeHint().width(), cancel.sizeHint().width());
    normalize_button_row({&ok, &cancel}, true);
    // No layout runs and nothing is shown before the sizes are read, so normalize_button_row must
    // resize the buttons itself.
    EXPECT_EQ(ok.width(), wider);
    EXPECT_EQ(cancel.width(), wider);
    EXPECT_EQ(ok.height(), cancel.height());

    QPushButton a(QStringLiteral("A"));
    QPushButton b(QStringLiteral("Much longer text"));
    normalize_button_row({&a, &b});
    EXPECT_EQ(a.maximumWidth(), QWIDGETSIZE_MAX);  // widths left alone without match_width
    EXPECT_EQ(a.maximumHeight(), b.maximumHeight());
}

// The colours of the opaque pixels of an image (alpha 255).
QSet<QRgb> opaque_colours(const QImage& image) {
    // Pixels on smoothed edges have an alpha below 255 and are left out, so an icon drawn in one
    // colour gives a set of one. The alpha byte is masked off, which lets callers compare with
    // plain values such as 0x667085.
    QSet<QRgb> colours;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) == 255) colours.insert(argb.pixel(x, y) & 0xffffff);
    return colours;
}

// Returns the smallest rectangle around all pixels that are not fully transparent, by uniting
// one-pixel rectangles. An image with nothing painted leaves the rectangle null, so isEmpty() is
// true for it.
QRect painted_bounds(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QRect bounds;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) > 0) bounds |= QRect(x, y, 1, 1);
    return bounds;
}

TEST(IconTest, LucidePixmapIsRecolouredAndSized) {
    const QPixmap info = lucide_pixmap(QStringLiteral("info"), QStringLiteral("#667085"), 14);
    EXPECT_EQ(info.size(), QSize(14, 14));
    const QImage image = info.toImage();
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    // Comparing the whole set, rather than looking for one member, also shows that no opaque pixel
    // kept another colour.
    EXPECT_EQ(opaque_colours(image), QSet<QRgb>{0x667085});
}

TEST(IconTest, EveryIconTheProgramAsksForIsInTheAssets) {
    for (const char* name : {"folder", "folder-open", "info", "search", "refresh-cw", "calendar", "image", "video",
                             "file", "file-text", "file-spreadsheet", "play", "check-circle"}) {
        // The two calls report a missing file differently: with a colour the load throws, without
        // one the icon comes back null. Both are tried, so either way of asking would reveal a gap
        // in the assets.
        EXPECT_FALSE(lucide_pixmap(QString::fromLatin1(name), QStringLiteral("#000000"), 16).isNull()) << name;
        EXPECT_FALSE(lucide_icon(QString::fromLatin1(name)).isNull()) << name;
    }
}

TEST(IconTest, EachNameColourAndSizeIsReadOnceAndAMissingFileIsTriedAgain) {
    TempDir dir;
    ScopedAssetsDir assets(dir.path());
    // The rectangle fills the whole view box, so every pixel should be opaque and take the colour
    // that is asked for through currentColor.
    const std::string square =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><rect width="4" height="4" fill="currentColor"/></svg>)";
    // This fails with the same name, colour and size that succeed two lines later, so a failure
    // must not be stored as the result for that icon.
    EXPECT_THROW(lucide_pixmap(QStringLiteral("square"), QStringLiteral("#ff0000"), 8), AssetFileError);
    dir.write("icons/square.svg", square);
    const QPixmap red = lucide_pixmap(QStringLiteral("square"), QStringLiteral("#ff0000"), 8);
    EXPECT_EQ(opaque_colours(red.toImage()), QSet<QRgb>{0xff0000});
    // Once drawn, the file is not read again for the same icon; another colour or size is a new drawing.
    fs::remove(dir.path() / "icons" / "square.svg");
    // The file is gone by now, so the pixmap can only come from memory. Equal cache keys mean the
    // very same pixmap data, not a second drawing that happens to look alike.
    EXPECT_EQ(lucide_pixmap(QStringLiteral("square"), QStringLiteral("#ff0000"), 8).cacheKey(), red.cacheKey());
    EXPECT_EQ(lucide_icon(QStringLiteral("square"), QStringLiteral("#ff0000"), 8).pixmap(8, 8).cacheKey(),
              lucide_icon(QStringLiteral("square"), QStringLiteral("#ff0000"), 8).pixmap(8, 8).cacheKey());
    // The stored red drawing of 8 pixels serves neither green nor size 9. Both need the file
    // again, and it has been removed.
    EXPECT_THROW(lucide_pixmap(QStringLiteral("square"), QStringLiteral("#00ff00"), 8), AssetFileError);
    EXPECT_THROW(lucide_pixmap(QStringLiteral("square"), QStringLiteral("#ff0000"), 9), AssetFileError);
}

TEST(IconTest, AMissingIconFailsWhenRecolouredAndIsEmptyOtherwise) {
    EXPECT_THROW(lucide_pixmap(QStringLiteral("no-such-icon"), QStringLiteral("#000000")), AssetFileError);
    EXPECT_THROW(lucide_icon(QStringLiteral("no-such-icon"), QStringLiteral("#000000")), AssetFileError);
    // Without a colour there is nothing to redraw, and a missing file gives a null icon instead of
    // an exception.
    EXPECT_TRUE(lucide_icon(QStringLiteral("no-such-icon")).isNull());
}

TEST(IconTest, WorkflowIconsChooseByTrimmedLowerCaseId) {
    const QImage brand = quill_mere_pixmap(QColor("#0d6efd"), 42).toImage();
    // Spaces and capitals in the id make no difference. No size is passed, so the match with a
    // mark of 42 pixels also fixes the default size.
    EXPECT_EQ(workflow_icon_pixmap(QStringLiteral("  FOLDER_SYNC ")).toImage(), brand);
    EXPECT_EQ(workflow_icon_pixmap(QStringLiteral("duplicate_finder"), 34).toImage(),
              duplicate_finder_pixmap(QColor("#0f766e"), 34).toImage());
    EXPECT_EQ(workflow_icon_pixmap(QStringLiteral("file_reviewer")).toImage(),
              file_reviewer_pixmap(QColor("#475467")).toImage());

    const QPixmap archive = workflow_icon_pixmap(QStringLiteral("photo_archive"), 42);
    EXPECT_EQ(archive.size(), QSize(42, 42));
    // This workflow has no painted mark of its own and shows the program's logo.
    EXPECT_EQ(archive.toImage(), app_logo_pixmap(42).toImage());
}

// An installed copy reads only its own data folder; in a build tree the nearest complete assets folder wins,
// and one that lacks the icons or the logo is passed over rather than failing later.
TEST(AssetLookupTest, PicksTheFolderThatHoldsWhatTheProgramNeeds) {
    // Writes one file of each kind the lookup asks for. The contents are stubs that no reader
    // could draw, so the choice must rest on the files being there, not on what they hold.
    const auto complete = [](const TempDir& root, const std::string& folder) {
        root.write(folder + "/styles/warm_blue.qss", "QWidget {}");
        root.write(folder + "/icons/folder.svg", "<svg/>");
        root.write(folder + "/branding/quillmere-logo.png", "png");
    };
    // The make function fills a temporary root; the executable folder and the expected result are
    // both relative to that root.
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> make;
        const char* executable_folder;
        const char* expected;
    };
    // The search climbs from the executable's folder: from build/src/app it passes build/src and
    // takes build/assets. When nothing is found on the way up, the answer is still a path, the
    // assets folder beside the executable, even though it does not exist.
    const Case cases[] = {
        {"build tree", [&](const TempDir& root) { complete(root, "build/assets"); }, "build/src/app", "build/assets"},
        {"stylesheet without icons is passed over",
         [&](const TempDir& root) {
             complete(root, "build/assets");
             // This folder is nearer to the executable than build/assets and has the stylesheet
             // and the logo, but no icons/folder.svg, so the search must go on upwards.
             root.write("build/src/assets/styles/warm_blue.qss", "QWidget {}");
             root.write("build/src/assets/branding/quillmere-logo.png", "png");
         },
         "build/src/app", "build/assets"},
        {"installed copy ignores a tree above it",
         [&](const TempDir& root) {
             complete(root, "assets");
             // The installed data folder is empty and still wins over the complete assets folder
             // above it: once it exists, the climb does not take place.
             root.mkdir("prefix/share/quillmere");
         },
         "prefix/bin", "prefix/share/quillmere"},
        {"a bin folder without share/quillmere is no installed copy",
         [&](const TempDir& root) { complete(root, "tree/assets"); }, "tree/bin", "tree/assets"},
        {"nothing anywhere", [](const TempDir&) {}, "lonely/bin", "lonely/bin/assets"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case keeps one case's files from being found in the next.
        TempDir root;
        root.mkdir(c.executable_folder);
        c.make(root);
        EXPECT_EQ(find_ui_assets_dir(root.path() / c.executable_folder), root.path() / c.expected);
    }
}

TEST(IconTest, WithoutTheLogoFileLogoFunctionsGiveEmptyResults) {
    TempDir dir;
    ScopedAssetsDir assets(dir.path());
    // Unlike a recoloured icon, a missing logo does not throw; callers get a null pixmap or icon
    // and must expect it.
    EXPECT_TRUE(app_logo_pixmap().isNull());
    EXPECT_TRUE(app_logo_icon().isNull());
    EXPECT_TRUE(workflow_icon_pixmap(QStringLiteral("photo_archive")).isNull());
}

TEST(IconTest, TheBrandLogoIsTheRenderedBrandMark) {
    const QPixmap logo = app_logo_pixmap(48);
    // A null pixmap is 0 by 0 and would pass the check for a square, so the test stops here first.
    ASSERT_FALSE(logo.isNull());
    EXPECT_EQ(logo.width(), logo.height());
    // The folder body in the brand colour sits at the centre of the mark.
    EXPECT_EQ(logo.toImage().pixel(12, 24) & 0xffffff, QColor("#0d6efd").rgb() & 0xffffff);
}

// Reads the logo file directly instead of through app_logo_pixmap, which gives the tests below a
// reference that does not depend on the code they check.
QPixmap full_logo() {
    return QPixmap::fromImage(QImage(base::to_qstring(ui_asset_path("branding/quillmere-logo.png")), "PNG"));
}

// Returns the largest gap in any one channel of any pixel: if red differs by 3 and alpha by 1, the
// result is 3. The loops follow the size of the first image, so the second must be at least as
// large.
int largest_channel_difference(const QImage& a, const QImage& b) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return most;
}

// The sizes the windows show come scaled from the build; they must look as the full logo scaled here would,
// and a size without its own file, or with a file of another size, is still scaled from the full logo.
TEST(IconTest, ScaledLogosAreTheFullLogoScaled) {
    const QPixmap full = full_logo();
    ASSERT_FALSE(full.isNull());
    for (const int size : {34, 40, 50, 42}) {
        SCOPED_TRACE(size);
        const QImage expected = full.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage();
        const QImage shown = app_logo_pixmap(size).toImage();
        // The sizes must agree before the pixels are compared, because the helper reads both
        // images at the same coordinates.
        ASSERT_EQ(shown.size(), QSize(size, size));
        // A saved PNG is not premultiplied: the scaled files round a pixel's channels at most a step or two apart.
        EXPECT_LE(largest_channel_difference(shown, expected), 2);
    }

    TempDir dir;
    // Writing an empty file first creates the branding folder, which QPixmap::save would not do;
    // the save then replaces the file.
    dir.write("branding/quillmere-logo.png", "");
    ASSERT_TRUE(full.save(base::to_qstring(dir.path() / "branding/quillmere-logo.png"), "PNG"));
    // The name promises 50 pixels but the image has 40. Handed out as it is, it would make the
    // size check below fail.
    ASSERT_TRUE(full.scaled(40, 40).save(base::to_qstring(dir.path() / "branding/quillmere-logo-50.png"), "PNG"));
    ScopedAssetsDir assets(dir.path());
    EXPECT_EQ(app_logo_pixmap(50).size(), QSize(50, 50));
}

// The window icon reads the logo only when drawn, and then draws what an icon of the logo would.
TEST(IconTest, TheWindowIconDrawsTheLogo) {
    const QIcon icon = app_logo_icon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(512, 512)});
    // An ordinary icon built from the logo serves as the model that the lazily read one has to
    // match.
    const QIcon reference(full_logo());
    // The disabled mode is included because Qt derives a greyed picture for it, which must come
    // out the same too.
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(icon.pixmap(64, mode).toImage(), reference.pixmap(64, mode).toImage());
        // The request is larger than the 512 pixel logo, so this compares how the two icons limit
        // a size they cannot fill.
        EXPECT_EQ(icon.actualSize(QSize(1024, 1024), mode), reference.actualSize(QSize(1024, 1024), mode));
    }
    QImage drawn(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Starting from transparent leaves nothing but the icon
    // in the result.
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    icon.paint(&painter, drawn.rect());
    painter.end();
    // QImage's comparison also looks at the format, so the reference is converted to that of the
    // painted image.
    EXPECT_EQ(drawn, reference.pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

TEST(IconTest, GoogleDriveMarkIsStretchedToTheSquareAndDropboxKeepsItsShape) {
    const QRect drive = painted_bounds(google_drive_pixmap(20).toImage());
    EXPECT_EQ(drive, QRect(0, 0, 20, 20));
    const QRect dropbox = painted_bounds(dropbox_pixmap(20).toImage());
    EXPECT_EQ(dropbox.width(), 20);
    // The mark fills the width but not the height, so it was not stretched to a square.
    EXPECT_LT(dropbox.height(), 19);
}

TEST(IconTest, PaintedIconsAreTransparentSquaresOfTheAskedSize) {
    for (const QPixmap& pixmap : {quill_mere_pixmap(), duplicate_finder_pixmap(), file_reviewer_pixmap(),
                                  metric_pixmap(QStringLiteral("copy"), QColor("#0d6efd")),
                                  metric_pixmap(QStringLiteral("update"), QColor("#0d6efd")),
                                  metric_pixmap(QStringLiteral("unchanged"), QColor("#16a34a")),
                                  metric_pixmap(QStringLiteral("target"), QColor("#8b5cf6")),
                                  metric_pixmap(QStringLiteral("other"), QColor("#8b5cf6"))}) {
        EXPECT_EQ(pixmap.width(), pixmap.height());
        const QImage image = pixmap.toImage();
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        // A blank pixmap would pass the corner check above, so something must have been painted as
        // well.
        EXPECT_FALSE(painted_bounds(image).isEmpty());
    }
    EXPECT_TRUE(opaque_colours(metric_pixmap(QStringLiteral("target"), QColor("#8b5cf6")).toImage())
                    .contains(0x8b5cf6));
}

TEST(IconTest, TrailingPaddingWidensWithTransparency) {
    QPixmap red(10, 8);
    red.fill(Qt::red);
    const QImage padded = pixmap_with_trailing_padding(red, 6).toImage();
    EXPECT_EQ(padded.size(), QSize(16, 8));
    // The picture stays at the left and the padding follows it: 10 + 6 gives a width of 16, with
    // red at the first pixel and transparency at the last.
    EXPECT_EQ(padded.pixel(0, 0) & 0xffffff, 0xff0000u);
    EXPECT_EQ(qAlpha(padded.pixel(15, 7)), 0);
    // Negative padding adds nothing and does not crop the picture.
    EXPECT_EQ(pixmap_with_trailing_padding(red, -3).size(), QSize(10, 8));
    EXPECT_EQ(icon_with_trailing_padding(QIcon(red), 8, 4).pixmap(12, 8).width(), 12);
}

} // namespace
} // namespace quillmere::shell
