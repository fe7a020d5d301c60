/*
 * Exercises the shell's small input and status widgets: path pickers, icon buttons, the progress
 * display, the status banner and the info icon. For a picker, the text in the field is resolved to
 * an existing start folder, the dialog opens there, and a chosen path is written back before
 * pathSelected goes out. Progress calls turn counts or an engine record into a label, a detail
 * line and a bar, and leave the painting to the event loop. Tests that look at pixels, animation
 * or repaints therefore depend on when a widget is shown and when events are processed.
 */
#include "base/paths.h"
#include "shell/ui/input_path_start.h"
#include "shell/ui/path_picker.h"
#include "shell/ui/progress_widgets.h"
#include "shell/ui/status_widgets.h"
#include "support/temp_env.h"
#include "ui_test_helpers.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

namespace quillmere::shell {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::TempDataHome;
using quillmere::testing::TempDir;
using base::to_qstring;

// Runs against a temporary home folder. The Desktop is missing until with_desktop() creates it, so
// a test can see the default both before and after.
class StartPathTest : public ::testing::Test {
protected:
    void with_desktop() { fs::create_directories(home_.home() / "Desktop"); }
    QString home() const { return to_qstring(home_.home()); }
    QString desktop() const { return to_qstring(home_.home() / "Desktop"); }
    TempDataHome home_;
};

TEST_F(StartPathTest, DefaultIsTheDesktopWhenItExistsElseHome) {
    EXPECT_EQ(default_local_dialog_start_path(), home());
    with_desktop();
    EXPECT_EQ(default_local_dialog_start_path(), desktop());
}

TEST_F(StartPathTest, ResolvesTheFolderToStartIn) {
    with_desktop();
    TempDir tree;
    const fs::path folder = tree.mkdir("photos");
    const fs::path file = tree.write("photos/a.jpg", "x");
    fs::create_directories(home_.home() / "Music");
    struct Case {
        QString raw;
        QString expected;
    };
    // Blank text and cloud names fall back to the Desktop, and a file gives its folder. A missing
    // path goes up one level at most: not-yet gives the photos folder, but not-yet/deeper has a
    // missing parent too and falls back to the Desktop.
    const Case cases[] = {
        {QString(), desktop()},
        {QStringLiteral("   "), desktop()},
        {QStringLiteral("Dropbox:/Photos"), desktop()},
        {QStringLiteral("Google Drive: My Drive/x"), desktop()},
        {QStringLiteral("Cloud Storage:/x"), desktop()},
        {to_qstring(folder), to_qstring(folder)},
        {QStringLiteral("  ") + to_qstring(folder) + QStringLiteral("  "), to_qstring(folder)},
        {to_qstring(file), to_qstring(folder)},
        {to_qstring(folder / "not-yet" ), to_qstring(folder)},
        {to_qstring(folder / "not-yet" / "deeper"), desktop()},
        {QStringLiteral("~"), home()},
        {QStringLiteral("~/Music"), to_qstring(home_.home() / "Music")},
        {QStringLiteral("~/Music/new-album"), to_qstring(home_.home() / "Music")},
        {QStringLiteral("no-such-relative-name"), desktop()},
    };
    for (const Case& c : cases) {
        // Surrounding spaces are trimmed and the tilde is expanded before the lookup, so
        // ~/Music/new-album, which does not exist, starts in the Music folder of the temporary
        // home.
        EXPECT_EQ(resolve_local_dialog_start_path(c.raw), c.expected) << c.raw.toStdString();
    }
}

TEST(InlineIconButtonTest, ConfiguresFromOptionsWithEmptyDefaults) {
    // The button gets no parent here, so the unique_ptr is what deletes it.
    std::unique_ptr<QToolButton> plain(build_inline_icon_button(QIcon()));
    EXPECT_EQ(plain->toolTip(), QString());
    EXPECT_EQ(plain->accessibleName(), QString());
    EXPECT_EQ(plain->objectName(), QStringLiteral("pathPickerButton"));
    EXPECT_EQ(plain->size(), QSize(36, 32));
    EXPECT_EQ(plain->iconSize(), QSize(18, 18));

    // No accessible name is passed. It follows the tooltip, which gives a screen reader something
    // to announce for a button without text.
    std::unique_ptr<QToolButton> dropbox(build_inline_icon_button(
        QIcon(), {.tooltip = QStringLiteral("Choose a Dropbox folder"), .object_name = QStringLiteral("cloudButton"),
                  .icon_size = 16, .width = 40, .height = 30}));
    EXPECT_EQ(dropbox->accessibleName(), QStringLiteral("Choose a Dropbox folder"));
    EXPECT_EQ(dropbox->objectName(), QStringLiteral("cloudButton"));
    EXPECT_EQ(dropbox->size(), QSize(40, 30));
    EXPECT_EQ(dropbox->iconSize(), QSize(16, 16));
    EXPECT_TRUE(dropbox->text().isEmpty());
}

TEST(PathPickerTest, BuildsTheFieldAndItsBrowseButton) {
    PathPicker picker(QStringLiteral("Source Folder"), QStringLiteral("Choose source"));
    EXPECT_EQ(picker.label()->objectName(), QStringLiteral("fieldLabel"));
    EXPECT_EQ(picker.label()->textFormat(), Qt::PlainText);
    // A lower bound rather than an exact width, so a label may be wider than 112 without breaking
    // this.
    EXPECT_GE(picker.label()->minimumWidth(), 112);
    EXPECT_TRUE(picker.input()->isClearButtonEnabled());
    EXPECT_EQ(picker.button()->text(), QStringLiteral("Browse"));
    EXPECT_EQ(picker.button()->size(), QSize(104, 32));
    // Built from the label, not from the dialog title: "Source Folder" is lowercased after "Choose
    // ", while the title passed in is just "Choose source".
    EXPECT_EQ(picker.button()->toolTip(), QStringLiteral("Choose source folder"));
    EXPECT_EQ(picker.button()->accessibleName(), QStringLiteral("Choose source folder"));

    picker.set_placeholder(QStringLiteral("/home/me/Pictures"));
    EXPECT_EQ(picker.input()->placeholderText(), QStringLiteral("/home/me/Pictures"));
    EXPECT_EQ(picker.input()->toolTip(), QStringLiteral("/home/me/Pictures"));
    // Qt renders a tooltip that looks like markup as rich text, so the brackets are escaped there.
    // The placeholder is drawn as plain text and must keep them unescaped.
    picker.set_placeholder(QStringLiteral("/home/<b>me</b>"));
    EXPECT_EQ(picker.input()->placeholderText(), QStringLiteral("/home/<b>me</b>"));
    EXPECT_THAT(picker.input()->toolTip().toStdString(), ::testing::HasSubstr("/home/&lt;b&gt;me&lt;/b&gt;"));

    // Dropping the text also shrinks the button from 104 to 36 pixels wide, and the string passed
    // in becomes its accessible name.
    picker.set_browse_button_icon_only(QStringLiteral("Pick"));
    EXPECT_TRUE(picker.button()->text().isEmpty());
    EXPECT_EQ(picker.button()->size(), QSize(36, 32));
    EXPECT_EQ(picker.button()->accessibleName(), QStringLiteral("Pick"));

    picker.configure_browse_button(QStringLiteral("Choose…"), QStringLiteral("Pick it"), QStringLiteral("Pick a folder"), 120);
    EXPECT_EQ(picker.button()->size(), QSize(120, 32));
    EXPECT_EQ(picker.button()->accessibleName(), QStringLiteral("Pick a folder"));
    // With no accessible name given, the tooltip is used again and replaces "Pick a folder" from
    // the call before. With no width given, the checks ask for a fixed horizontal policy and a
    // height of at least 32, not for an exact size.
    picker.configure_browse_button(QStringLiteral("Choose"), QStringLiteral("Pick it"));
    EXPECT_EQ(picker.button()->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_GE(picker.button()->minimumHeight(), 32);
    EXPECT_EQ(picker.button()->accessibleName(), QStringLiteral("Pick it"));
}

TEST(PathPickerTest, TakenBrowseButtonLeavesTheRowStillConnected) {
    PathPicker picker(QStringLiteral("Source"), QStringLiteral("Choose source"));
    QSignalSpy opened(&picker, &PathPicker::dialogOpened);
    // The button leaves the picker's layout, hence index -1, but its click must still open this
    // picker's dialog.
    QToolButton* button = picker.take_browse_button();
    EXPECT_EQ(picker.layout()->indexOf(button), -1);
    QWidget elsewhere;
    auto* row = new QHBoxLayout(&elsewhere);
    // Adding the button to this layout makes elsewhere its parent. Since elsewhere is declared
    // after the picker, it is destroyed first and takes the button with it.
    row->addWidget(button);
    button->click();
    EXPECT_EQ(opened.count(), 1);
    ASSERT_NE(picker.open_dialog(), nullptr);
    // Closes the dialog so that it is not still open when the picker goes away.
    picker.open_dialog()->reject();
}

class BrowseTest : public ::testing::Test {
protected:
    TempDataHome home_;
    TempDir tree_;
};

TEST_F(BrowseTest, ACanceledDialogLeavesTheFieldAndEmitsOnlyDialogOpened) {
    const fs::path folder = tree_.mkdir("start here");
    PathPicker picker(QStringLiteral("Target"), QStringLiteral("Choose target"));
    // The field names a folder that does not exist, so the dialog has to start in its parent while
    // the text itself stays as typed.
    picker.set_text(to_qstring(folder / "missing"));
    QSignalSpy opened(&picker, &PathPicker::dialogOpened);
    QSignalSpy selected(&picker, &PathPicker::pathSelected);

    // The click returns with the dialog still open, so the test can inspect it and close it by
    // hand.
    picker.button()->click();
    QFileDialog* dialog = picker.open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose target"));
    EXPECT_EQ(dialog->directory().absolutePath(), to_qstring(folder));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    dialog->reject();

    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(selected.count(), 0);
    EXPECT_EQ(picker.text(), to_qstring(folder / "missing"));
    // The picker forgets the dialog once it is closed, so a null result means that none is open.
    EXPECT_EQ(picker.open_dialog(), nullptr);
}

TEST_F(BrowseTest, AChosenPathIsWrittenIntoTheFieldThenAnnounced) {
    const fs::path file = tree_.write("docs/report.pdf", "pdf");
    // The last argument switches the picker from choosing a folder to choosing an existing file.
    PathPicker picker(QStringLiteral("Exclude file"), QStringLiteral("Choose a file"), true);
    QString text_when_announced;
    // Takes the field's text at the moment of the signal. Reading it afterwards could not show
    // that the field was filled in before the announcement.
    QObject::connect(&picker, &PathPicker::pathSelected, [&](const QString&) { text_when_announced = picker.text(); });
    QSignalSpy selected(&picker, &PathPicker::pathSelected);

    picker.button()->click();
    QFileDialog* dialog = picker.open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    // Stands in for the user's choice, with no file view involved. The dialog is then finished
    // through its QDialog base, because QFileDialog redeclares done() as protected; the call is
    // virtual, so the override still runs.
    Q_EMIT dialog->fileSelected(to_qstring(file));
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);

    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toString(), to_qstring(file));
    EXPECT_EQ(picker.text(), to_qstring(file));
    EXPECT_EQ(text_when_announced, to_qstring(file));
}

TEST(PathPickerRowTest, DisablingTheRowDisablesEverythingInIt) {
    PathPickerRow row(QStringLiteral("Output Folder"), QStringLiteral("Choose output"));
    // The row has not been shown, so isVisible() would be false for any child. isVisibleTo() tells
    // whether the label was hidden within the row itself.
    EXPECT_FALSE(row.picker()->label()->isVisibleTo(&row));
    EXPECT_EQ(row.picker()->button()->toolTip(), QStringLiteral("Choose output folder"));
    auto* trailing = new QPushButton(QStringLiteral("Dropbox"));
    row.picker()->add_trailing_button(trailing);
    auto* action = new QPushButton(QStringLiteral("Open"));
    row.add_action_button(action);

    // Qt passes the disabled state down to child widgets, so this also proves that the added
    // buttons became children of the row.
    row.setEnabled(false);
    EXPECT_FALSE(row.picker()->isEnabled());
    EXPECT_FALSE(row.picker()->input()->isEnabled());
    EXPECT_FALSE(row.picker()->button()->isEnabled());
    EXPECT_FALSE(trailing->isEnabled());
    EXPECT_FALSE(action->isEnabled());
    row.setEnabled(true);
    EXPECT_TRUE(trailing->isEnabled());

    row.set_text(QStringLiteral("/tmp/out"));
    EXPECT_EQ(row.picker()->text(), QStringLiteral("/tmp/out"));
}

// One input pair with the percent text and the bar range and value it must produce.
struct ProgressCase {
    std::int64_t current;
    std::int64_t total;
    const char* text;
    int maximum;
    int value;
};

TEST(OperationProgressTest, ProgressTextsRoundHalvesToEven) {
    // Exact halves go to the even neighbour: 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and gives
    // 38. A total of 0 uses a range of 1, full when something was done and empty otherwise. Values
    // outside the range are clamped: 9 of 4 shows 4, and -4 of 10 shows 0.
    const ProgressCase cases[] = {
        {1, 8, "12% complete", 8, 1},   {3, 8, "38% complete", 8, 3},     {5, 0, "100% complete", 1, 1},
        {0, 0, "0% complete", 1, 0},    {9, 4, "100% complete", 4, 4},    {1, 3, "33% complete", 3, 1},
        {2, 3, "67% complete", 3, 2},   {1, 200, "0% complete", 200, 1},  {5, 1000, "0% complete", 1000, 5},
        {1, 40, "2% complete", 40, 1},  {-4, 10, "0% complete", 10, 0},
    };
    // One widget serves all the cases, so each call must overwrite what the previous one left
    // behind.
    OperationProgress progress;
    for (const ProgressCase& c : cases) {
        progress.set_progress(QStringLiteral("Copying"), c.current, c.total, QStringLiteral("a.txt"));
        EXPECT_EQ(progress.progress()->text(), QString::fromLatin1(c.text)) << c.current << "/" << c.total;
        EXPECT_EQ(progress.progress()->maximum(), c.maximum);
        EXPECT_EQ(progress.progress()->value(), c.value);
        EXPECT_TRUE(progress.progress()->isTextVisible());
    }
    EXPECT_EQ(progress.label()->text(), QStringLiteral("Copying"));
    EXPECT_EQ(progress.detail()->text(), QStringLiteral("a.txt"));
    // Both numbers exceed a 32-bit int, so the percentage has to be computed from the 64-bit
    // counts.
    EXPECT_EQ(progress_percent_text(5'000'000'001, 10'000'000'000), QStringLiteral("50% complete"));
}

TEST(OperationProgressTest, StatesSetTextsAndBar) {
    OperationProgress progress;
    EXPECT_EQ(progress.label()->text(), QStringLiteral("Ready"));
    EXPECT_EQ(progress.detail()->text(), QStringLiteral("Run Preview to compare source and target before syncing."));
    EXPECT_EQ(progress.label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(progress.detail()->textFormat(), Qt::PlainText);

    // The angle brackets must come back as typed, and a busy bar shows no percentage.
    progress.set_busy(QStringLiteral("Scanning"), QStringLiteral("<b>not bold</b>"));
    EXPECT_TRUE(progress.progress()->is_busy());
    EXPECT_FALSE(progress.progress()->isTextVisible());
    EXPECT_EQ(progress.detail()->text(), QStringLiteral("<b>not bold</b>"));

    // Without a detail argument the old detail is cleared, and the bar is full at 1 of 1.
    progress.set_complete(QStringLiteral("Done"));
    EXPECT_EQ(progress.progress()->text(), QStringLiteral("100% complete"));
    EXPECT_EQ(progress.progress()->value(), 1);
    EXPECT_TRUE(progress.detail()->text().isEmpty());

    // Idle uses the same range of 1 but with value 0 and no text, so an idle bar does not read as
    // 0% complete.
    progress.set_idle();
    EXPECT_EQ(progress.label()->text(), QStringLiteral("Ready"));
    EXPECT_EQ(progress.progress()->maximum(), 1);
    EXPECT_EQ(progress.progress()->value(), 0);
    EXPECT_FALSE(progress.progress()->isTextVisible());
}

TEST(OperationProgressTest, TheEnginesProgressRecordShowsItsStageAndCounts) {
    const struct {
        base::Progress update;
        QString label;
        QString detail;
        std::optional<QString> percent;  // none: the bar is busy
    } cases[] = {
        {{.stage = "Hashing files", .detail = "1 of 4 files hashed", .done = 1, .total = 4}, "Hashing files",
         "1 of 4 files hashed", "25% complete"},
        {{.stage = "Scanning", .done = 3}, "Scanning", "", std::nullopt},
        {{.stage = "Waiting", .done = 2, .total = 4, .busy = true}, "Waiting", "", std::nullopt},
        {{.done = 3, .total = 8}, "Working", "", "38% complete"},
        {{.stage = "Counting", .total = 4}, "Counting", "", std::nullopt},
        {{.stage = "Copying", .detail = "b", .done = 2, .total = 4}, "Copying", "b", "50% complete"},
        // A weighted record: the bar follows the engine's permille, not the phase's own counts.
        {{.stage = "Hashing", .done = 1, .total = 2, .permille = 550}, "Hashing", "", "55% complete"},
        {{.stage = "Gathering", .done = 120, .permille = 120}, "Gathering", "", "12% complete"},
        {{.stage = "Waiting", .done = 1, .total = 2, .busy = true, .permille = 550}, "Waiting", "", std::nullopt},
    };
    OperationProgress progress;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        // The busy flag wins over everything, so the last record stays busy despite its permille
        // of 550. Next comes the permille, where 550 gives 55% although the counts say half, and
        // then done against total. Without a usable pair of counts the bar is busy, and a record
        // without a stage is labelled Working.
        progress.apply_update(c.update);
        EXPECT_EQ(progress.label()->text(), c.label);
        EXPECT_EQ(progress.detail()->text(), c.detail);
        EXPECT_EQ(progress.progress()->is_busy(), !c.percent.has_value());
        if (c.percent) { EXPECT_EQ(progress.progress()->text(), *c.percent); }
    }
}

TEST(RoundedProgressBarTest, TextTurnsWhiteFromFortyFivePercent) {
    RoundedProgressBar bar;
    bar.setRange(0, 20);
    // 8 of 20 is 40% and keeps the dark text; 9 of 20 is exactly 45% and already counts as white.
    bar.setValue(8);
    EXPECT_EQ(bar.text_color(), QColor("#1f3f72"));
    bar.setValue(9);
    EXPECT_EQ(bar.text_color(), QColor("#ffffff"));
    // An empty range means busy. There is no percentage to compare then, so the dark colour
    // applies.
    bar.setRange(0, 0);
    EXPECT_EQ(bar.text_color(), QColor("#1f3f72"));
}

TEST(RoundedProgressBarTest, PaintsTheFilledPartInTheFillColourOverTheTrack) {
    RoundedProgressBar bar;
    bar.resize(200, 20);
    // Hidden so that no letter covers one of the sampled pixels.
    bar.setTextVisible(false);
    bar.setRange(0, 20);
    // 9 of 20 fills 90 of the 200 pixels, so x = 40 lies well inside the fill and x = 150 well
    // inside the track. Row 10 is half the height, away from the rounded corners.
    bar.setValue(9);
    const QImage image = bar.grab().toImage();
    EXPECT_EQ(image.pixelColor(40, 10), QColor("#0d6efd"));
    EXPECT_EQ(image.pixelColor(150, 10), QColor("#e2e8f0"));
    bar.setValue(0);
    EXPECT_EQ(bar.grab().toImage().pixelColor(10, 10), QColor("#e2e8f0"));
}

TEST(RoundedProgressBarTest, BusyAnimationRunsOnlyWhileShownAndRestartsFromTheLeft) {
    QWidget window;
    // A child of the window, so it can be hidden and shown alone while the window stays visible.
    auto* bar = new RoundedProgressBar(&window);
    bar->resize(200, 20);
    window.show();
    EXPECT_FALSE(bar->is_animating());
    bar->setRange(0, 0);
    EXPECT_TRUE(bar->is_animating());
    // Waits until the bar has moved at least two steps; otherwise the offset of 0 after hiding
    // could just mean that it had not started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->busy_offset() >= 2 * RoundedProgressBar::BUSY_STEP_PX; }, 20000));

    bar->hide();
    EXPECT_FALSE(bar->is_animating());
    EXPECT_EQ(bar->busy_offset(), 0);
    bar->show();
    EXPECT_TRUE(bar->is_animating());
    // Read before any event is processed, so no timer step can have moved the bar yet.
    EXPECT_EQ(bar->busy_offset(), 0);

    bar->setRange(0, 1);
    EXPECT_FALSE(bar->is_animating());
}

// Counts the paints and layout requests that reach a widget tree.
class PaintCounter : public QObject {
public:
    // Installs the filter on the widgets that exist now. Children created later are not counted,
    // so the tree has to be complete first.
    explicit PaintCounter(QWidget* root) {
        root->installEventFilter(this);
        for (QWidget* child : root->findChildren<QWidget*>()) child->installEventFilter(this);
    }
    int paints = 0;
    // Paints per widget. Asking for a widget that was not painted inserts 0, which the check on
    // the label relies on.
    std::map<QObject*, int> paints_of;
    int layout_requests = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            ++paints_of[watched];
        }
        if (event->type() == QEvent::LayoutRequest) ++layout_requests;
        // False passes the event on, so counting does not change what the widgets do.
        return false;
    }
};

// A progress update is called for every record a worker sends: it may only mark what changed, and the event
// loop paints that once, never inside the call.
TEST(OperationProgressTest, UpdatesPaintNothingAtOnceAndAtMostOncePerFrame) {
    QWidget window;
    auto* progress = new OperationProgress(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(progress);
    window.resize(600, 200);
    // Uses the same texts as the updates below, so that later calls leave the label and detail
    // unchanged and just the bar has something new to draw.
    progress->set_progress(QStringLiteral("Syncing"), 0, 1000, QStringLiteral("Copying"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Drains the first paints and layout requests before the counter is installed, or they would
    // be added to its totals.
    QCoreApplication::processEvents();
    PaintCounter counter(&window);

    // Also the changes of state, whose range and text switches would repaint a plain progress bar at once.
    progress->set_busy(QStringLiteral("Syncing"), QStringLiteral("Copying"));
    // No events are processed between these calls, so a paint counted by now must have happened
    // inside one of them. The last call leaves 200 of 1000, which is 20%.
    for (int i = 1; i <= 200; ++i) progress->set_progress(QStringLiteral("Syncing"), i, 1000, QStringLiteral("Copying"));
    EXPECT_EQ(counter.paints, 0) << "no synchronous repaint";
    EXPECT_EQ(progress->progress()->value(), 200);
    EXPECT_EQ(progress->progress()->text(), QStringLiteral("20% complete"));

    QCoreApplication::processEvents();
    // A second round delivers what the first one may have posted, so an extra paint would still be
    // counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints_of[progress->progress()], 1) << "one paint of the bar for all the updates";
    EXPECT_EQ(counter.paints_of[progress->label()], 0) << "an unchanged text is not painted again";
    EXPECT_EQ(counter.layout_requests, 0) << "unchanged texts never invalidate the layout";

    // The bar has been painted by now, so the following calls are measured against this count and
    // not against 0.
    const int painted = counter.paints;
    progress->set_idle();
    progress->set_complete(QStringLiteral("Done"));
    EXPECT_EQ(counter.paints, painted) << "no synchronous repaint from the other states either";
    EXPECT_EQ(progress->progress()->value(), 1);
}

TEST(StatusBannerTest, ErrorWinsOverKindAndInfoClearsInlineStyles) {
    StatusBanner banner;
    EXPECT_EQ(banner.label()->text(), QStringLiteral("Ready"));
    EXPECT_EQ(banner.label()->textFormat(), Qt::PlainText);

    // The error flag and the warning kind are passed together, and the error red must win. The
    // brackets in the text have to survive as typed.
    banner.set_status(QStringLiteral("Disk <full>"), true, QStringLiteral("warning"));
    EXPECT_EQ(banner.label()->text(), QStringLiteral("Disk <full>"));
    EXPECT_THAT(banner.styleSheet().toStdString(), ::testing::HasSubstr("1px solid #b00020"));
    EXPECT_THAT(banner.label()->styleSheet().toStdString(), ::testing::HasSubstr("#b00020"));

    banner.set_status(QStringLiteral("Sleep prevention is off"), false, QStringLiteral("warning"));
    EXPECT_THAT(banner.styleSheet().toStdString(), ::testing::HasSubstr("#fff8e8"));
    EXPECT_THAT(banner.styleSheet().toStdString(), ::testing::HasSubstr("border-radius: 10px"));
    EXPECT_THAT(banner.label()->styleSheet().toStdString(), ::testing::HasSubstr("#92400e"));

    // With neither flag nor kind, both inline style sheets must end up empty; a leftover one would
    // keep the warning colours over the application's own style.
    banner.set_status(QStringLiteral("All good"));
    EXPECT_TRUE(banner.styleSheet().isEmpty());
    EXPECT_TRUE(banner.label()->styleSheet().isEmpty());
}

TEST(StatusBannerTest, WarningStylePaintsTheBannerButNotItsLabelBorder) {
    StatusBanner banner;
    banner.resize(300, 60);
    banner.set_status(QStringLiteral("Warning"), false, QStringLiteral("warning"));
    const QImage image = banner.grab().toImage();
    // Row 30 is the middle of the 60 pixel height, clear of the rounded corners. There x = 5 falls
    // on the banner's background and x = 0 on its border.
    EXPECT_EQ(image.pixelColor(5, 30), QColor("#fff8e8"));
    EXPECT_EQ(image.pixelColor(0, 30), QColor("#f59e0b"));
}

TEST(InfoIconTest, IsASmallFlatButtonWithItsTooltip) {
    InfoIcon icon(QStringLiteral("Files are compared by size and time."));
    EXPECT_EQ(icon.objectName(), QStringLiteral("infoIcon"));
    EXPECT_EQ(icon.size(), QSize(18, 18));
    EXPECT_TRUE(icon.autoRaise());
    EXPECT_EQ(icon.toolTip(), QStringLiteral("Files are compared by size and time."));
    // The icon has no text of its own, so its explanation has to double as the accessible name.
    EXPECT_EQ(icon.accessibleName(), icon.toolTip());
    EXPECT_FALSE(icon.icon().isNull());
}

} // namespace
} // namespace quillmere::shell
