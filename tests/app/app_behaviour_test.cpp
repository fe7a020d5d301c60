// The process-wide behaviours under the program's application object: top-level exception
// logging, terminal signals, selectable labels.

#include "app/exception_logging.h"
#include "app/selectable_text.h"
#include "app/terminal_signals.h"
#include "base/error.h"
#include "shell/core/interruptible_worker.h"
#include "shell/core/slot_guard.h"
#include "shell/observability/observability_session.h"
#include "shell/ui/app_style.h"
#include "shell/ui/home_window.h"
#include "shell/ui/tool_window_frame.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <QCloseEvent>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;

// Splits the log at newlines, skips empty lines and cuts the leading time off each, so that tests
// can compare whole lines although the time differs on every run. Each line is expected to hold
// the "] " mark that ends the time.
QStringList lines_without_time(const fs::path& file) {
    QStringList lines;
    for (const QString& line : QString::fromStdString(read_file(file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // indexOf stops at the first "] ", the one after the time, so the component keeps its
        // brackets: in "[12:00] [app] text" it returns 6, and mid(8) gives "[app] text".
        lines.append(line.mid(line.indexOf(QStringLiteral("] ")) + 2));
    }
    return lines;
}

// A loaded machine may take long to paint; the limit only ends a test whose condition never comes.
bool wait_until(const std::function<bool()>& done) { return QTest::qWaitFor(done, 60000); }

// Each test gets its own fixture object, hence its own folder and a newly installed logging root.
// Both logs lie beside the root folder, not in it, and start without lines from other tests, which
// is what lets the tests compare the complete content of app.log.
class TopLevelExceptions : public ::testing::Test {
protected:
    void SetUp() override { install_exception_logging(root()); }
    fs::path root() const { return dir_.path() / "observability"; }
    fs::path app_log() const { return dir_.path() / "app.log"; }
    fs::path error_log() const { return dir_.path() / "error.log"; }
    TempDir dir_;
};

// The throw has to be caught inside the slot wrapper, because Qt does not support exceptions
// passing through its signal delivery. The second round of clicks shows that neither the failing
// connection nor its neighbour was lost.
TEST_F(TopLevelExceptions, ThrowingButtonHandlerIsLoggedAndTheWindowStaysUsable) {
    QWidget window;
    auto* failing = new QPushButton(QStringLiteral("Fail"), &window);
    auto* working = new QPushButton(QStringLiteral("Work"), &window);
    // No layout places the buttons, so both would lie at the window's origin, one over the other.
    working->move(0, 60);
    int attempts = 0;
    int worked = 0;
    QObject::connect(failing, &QPushButton::clicked, shell::guarded_slot([&] {
        ++attempts;
        throw TracedError("disk went away");
    }));
    QObject::connect(working, &QPushButton::clicked, [&] { ++worked; });
    window.show();

    QTest::mouseClick(failing, Qt::LeftButton);
    // One exception gives two lines, a bare notice and one with type and message. Comparing the
    // complete list also fails on a line logged twice.
    EXPECT_EQ(lines_without_time(app_log()),
              (QStringList{QStringLiteral("[app] Unhandled exception reached top-level handler"),
                           QStringLiteral("[app] Unhandled exception reached top-level handler. TracedError: disk went away")}));
    const std::string report = read_file(error_log());
    EXPECT_NE(report.find("Unhandled exception reached top-level handler."), std::string::npos) << report;
    EXPECT_NE(report.find("Traceback"), std::string::npos) << report;
    EXPECT_NE(report.find("TracedError: disk went away"), std::string::npos) << report;
    // A report closes with an empty line, which sets it apart from one written after it.
    EXPECT_TRUE(report.ends_with("\n\n")) << report;

    QTest::mouseClick(failing, Qt::LeftButton);
    QTest::mouseClick(working, Qt::LeftButton);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(worked, 1);
    EXPECT_TRUE(window.isVisible());
}

// The zero timer is due before the 5 ms one, so once later_ran is true the throw has been handled
// and the loop has gone on to further events.
TEST_F(TopLevelExceptions, ThrowingTimerCallbackIsLoggedAndTheLoopGoesOn) {
    bool later_ran = false;
    QTimer::singleShot(0, shell::guarded_slot([] { throw 42; }));  // not even a std::exception
    QTimer::singleShot(5, [&] { later_ran = true; });
    ASSERT_TRUE(wait_until([&] { return later_ran; }));
    const QStringList lines = lines_without_time(app_log());
    // An int carries neither a type name nor a message to print, so only the number of lines and
    // the text of the first are fixed here.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("[app] Unhandled exception reached top-level handler"));
    EXPECT_NE(read_file(error_log()).find("Unhandled exception reached top-level handler."), std::string::npos);
}

class FailingWorker : public shell::InterruptibleWorker {
protected:
    // Nothing in this class or its test catches the exception: the base class that calls work()
    // has to hand it to the top-level handler.
    void work() override { throw TracedError("export target vanished"); }
};

TEST_F(TopLevelExceptions, ExceptionEscapingAWorkerBodyIsLogged) {
    FailingWorker worker;
    worker.start();
    // The logs are read only after the worker has ended, otherwise the report could still be half
    // written.
    ASSERT_TRUE(worker.wait(60000));
    EXPECT_EQ(lines_without_time(app_log()),
              (QStringList{QStringLiteral("[app] Unhandled exception reached top-level handler"),
                           QStringLiteral("[app] Unhandled exception reached top-level handler. TracedError: export target vanished")}));
    const std::string report = read_file(error_log());
    EXPECT_NE(report.find("Traceback"), std::string::npos) << report;
    EXPECT_NE(report.find("TracedError: export target vanished"), std::string::npos) << report;
}

TEST_F(TopLevelExceptions, MissingExceptionObjectIsLoggedAsSuch) {
    // A null exception pointer has nothing to rethrow, so it gives a single line with its own
    // wording in place of the usual pair.
    handle_top_level_exception(nullptr);
    EXPECT_EQ(lines_without_time(app_log()),
              QStringList{QStringLiteral("[app] Unhandled exception reached top-level handler with no exception object")});
}

TEST_F(TopLevelExceptions, ToolWindowThatFailsToBuildLeavesHomeShown) {
    observability::ObservabilitySession session(root());
    // The factory throws where it should return a window, so the click below runs into the failure
    // inside HomeWindow's own handling. The session uses the same root as the installed logging.
    shell::HomeWindow home({.observability = &session,
                            .window_factory = [](const QString&, const shell::ToolWindowArgs&) -> QMainWindow* {
                                throw TracedError("window construction failed");
                            }});
    home.show();
    QTest::mouseClick(home.tile(QStringLiteral("folder_sync")), Qt::LeftButton);
    EXPECT_TRUE(home.isVisible());
    EXPECT_EQ(home.tool_window(), nullptr);
    // Asks only that the line is present, so other lines in app.log do not matter here.
    EXPECT_TRUE(lines_without_time(app_log()).contains(
        QStringLiteral("[app] Unhandled exception reached top-level handler. TracedError: window construction failed")));
}

// The home window as the program shows it: its stylesheet decides the fonts and margins the texts wrap in.
class HomeWindowLayout : public ::testing::Test {
protected:
    // The stylesheet belongs to the application object, which outlives the test, so the old one is
    // kept and put back in TearDown; otherwise later tests would be measured with these fonts and
    // margins.
    void SetUp() override {
        previous_style_ = qApp->styleSheet();
        qApp->setStyleSheet(shell::warm_blue_stylesheet());
    }
    void TearDown() override { qApp->setStyleSheet(previous_style_); }

private:
    QString previous_style_;
};

TEST_F(HomeWindowLayout, EveryTextFitsAndTilesShareTheirRowAtEachWidth) {
    struct Case {
        const char* name;
        QSize size;
    };
    const Case cases[] = {
        {.name = "smallest", .size = shell::MINIMUM_WINDOW_SIZE},
        {.name = "default", .size = shell::DEFAULT_WINDOW_SIZE},
        {.name = "wide", .size = QSize(1900, 700)},
    };
    TempDir dir;
    observability::ObservabilitySession session(dir.path() / "observability");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each size, resized before it is shown, so no layout from the previous
        // width is carried over.
        shell::HomeWindow home({.observability = &session});
        home.resize(c.size);
        home.show();
        shell::WorkflowTileButton* first = home.tile(QStringLiteral("folder_sync"));
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(wait_until([&] { return first->isVisible() && first->width() > 0; }));
        // Runs the layout requests still queued after the first show, so that the sizes read below
        // are settled.
        QCoreApplication::processEvents();

        const QList<shell::WorkflowTileButton*> tiles = home.findChildren<shell::WorkflowTileButton*>();
        ASSERT_FALSE(tiles.isEmpty());
        for (shell::WorkflowTileButton* tile : tiles) {
            SCOPED_TRACE(tile->definition().workflow_id.toStdString());
            // The grid shares its width out by these hints: they stay the ones Qt would give.
            EXPECT_EQ(tile->sizeHint().width(), tile->layout()->totalSizeHint().width());
            for (shell::WorkflowTileButton* other : tiles) {
                // Tiles with the same y form a row. The tile also meets itself here, which passes
                // trivially.
                if (other->y() != tile->y()) continue;
                EXPECT_EQ(other->height(), tile->height());
                // A width that does not divide evenly leaves some tiles a pixel wider: 1000 over
                // three columns gives 334, 333 and 333.
                EXPECT_LE(std::abs(other->width() - tile->width()), 1);
            }
        }
        for (QLabel* label : home.findChildren<QLabel*>()) {
            // Only a wrapping label has a height that depends on its width, and a hidden one has
            // no settled geometry to check.
            if (!label->wordWrap() || !label->isVisible()) continue;
            SCOPED_TRACE(label->text().toStdString());
            // heightForWidth is the height the text needs when wrapped at the present width. A
            // label 40 high whose text needs 60 would have lines cut off.
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        }
    }
}

// A window that refuses every close, as one whose work would not let it go.
class BusyToolWindow : public QMainWindow {
public:
    int close_requests = 0;

protected:
    void closeEvent(QCloseEvent* event) override {
        ++close_requests;
        // An ignored close event leaves the window open, so close_requests can grow while the
        // window stays visible.
        event->ignore();
    }
};

class TerminalSignals : public ::testing::Test {
protected:
    // Signal handlers are process-wide, so they are installed once for the suite; the null check
    // keeps that true when the suite is repeated in one process. The members are static because
    // the installed callback outlives each fixture object.
    static void SetUpTestSuite() {
        if (pump_ == nullptr) {
            // The short interval and grace keep the tests quick. The callback only counts, since
            // really ending the loop would disturb the test that is waiting in it.
            pump_ = install_terminal_signal_handlers(
                qApp, {.pump_interval_ms = 10, .grace = std::chrono::milliseconds(100), .end_event_loop = [] { ++loop_ends_; }});
        }
    }
    // The markers are never reset in the program; each test here starts a fresh "process".
    void SetUp() override { reset(); }
    // Clears the markers after the test too, because they sit on the shared qApp, where later
    // tests would find a quit already requested.
    void TearDown() override { reset(); }
    static void reset() {
        qApp->setProperty(QUIT_REQUESTED_PROPERTY, false);
        qApp->setProperty(shell::TERMINAL_QUIT_PROPERTY, false);
        loop_ends_ = 0;
    }

    // Waits until the pump has looked at the signal flag and whatever it queued has run: after
    // the first tick the flag is consumed, and a quit step it queued runs before the next ticks.
    static bool wait_for_pump_ticks(int ticks = 3) {
        // The spy counts from its creation, so ticks from before the call do not shorten the wait.
        QSignalSpy spy(pump_, &QTimer::timeout);
        return wait_until([&] { return spy.count() >= ticks; });
    }

    static inline QTimer* pump_ = nullptr;
    static inline int loop_ends_ = 0;
};

// Nothing that stays open keeps the program once the system asks it to end: after the grace the event loop
// ends regardless. A second signal changes nothing.
TEST_F(TerminalSignals, AWindowThatRefusesToCloseStillEndsTheProgramAfterTheGrace) {
    BusyToolWindow tool;
    tool.show();
    // The raise only sets the flag; the close request comes from a later pump tick, so it must be
    // waited for.
    std::raise(SIGINT);
    ASSERT_TRUE(wait_until([&] { return tool.close_requests == 1; }));
    EXPECT_TRUE(qApp->property(QUIT_REQUESTED_PROPERTY).toBool());
    EXPECT_TRUE(qApp->property(shell::TERMINAL_QUIT_PROPERTY).toBool()) << "the windows are told nobody answers";
    ASSERT_TRUE(wait_until([&] { return loop_ends_ == 1; }));

    // The markers are still set from the first signal. After three more ticks both counts must
    // stand at 1, so neither the close step nor the grace ran again.
    std::raise(SIGINT);
    ASSERT_TRUE(wait_for_pump_ticks());
    EXPECT_EQ(tool.close_requests, 1);
    EXPECT_EQ(loop_ends_, 1);
}

class CountingWindow : public QMainWindow {
public:
    int close_requests = 0;

protected:
    void closeEvent(QCloseEvent* event) override {
        ++close_requests;
        // Passes the event on to the base class, which lets the window close, unlike
        // BusyToolWindow.
        QMainWindow::closeEvent(event);
    }
};

TEST_F(TerminalSignals, SigtermClosesTheVisibleWindowsOnly) {
    CountingWindow shown;
    CountingWindow hidden;
    shown.show();
    std::raise(SIGTERM);
    ASSERT_TRUE(wait_until([&] { return !shown.isVisible(); }));
    EXPECT_EQ(shown.close_requests, 1);
    EXPECT_EQ(hidden.close_requests, 0);
}

class SelectableLabels : public ::testing::Test {
protected:
    // install_on(qApp) makes the controller act on the whole application, so each test builds its
    // own and TearDown deletes it before other tests create labels.
    void SetUp() override {
        controller_ = new SelectableTextController(qApp, 10);
        controller_->install_on(qApp);
    }
    void TearDown() override { delete controller_; }
    // Needs both flags. A label with only one of them is neither selectable nor unselectable, so
    // the two helpers are not each other's opposite.
    static bool selectable(const QLabel* label) {
        return label->textInteractionFlags().testFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    static bool unselectable(const QLabel* label) {
        return !(label->textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard));
    }
    SelectableTextController* controller_ = nullptr;
};

TEST_F(SelectableLabels, RulesFollowTextButtonsAndDisabledContainers) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* plain = new QLabel(QStringLiteral("Plain"));
    auto* empty = new QLabel;
    auto* link = new QLabel(QStringLiteral("<a href=\"https://example.org\">site</a>"));
    // Starts with link access alone, to show later that the selection flags are added to it and do
    // not replace it.
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    auto* button = new QPushButton;
    auto* in_button = new QLabel(QStringLiteral("In a button"), button);
    // Set selectable by hand, so the check below passes only if the controller takes the flags
    // away. The label under the disabled container starts the same way.
    in_button->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* container = new QWidget;
    container->setProperty("disableLabelSelection", true);
    // Puts a plain widget between the label and the marked container, so the search must climb
    // past the direct parent.
    auto* nested = new QWidget(container);
    auto* under_disabled = new QLabel(QStringLiteral("Under a disabled container"), nested);
    under_disabled->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* self_disabled = new QLabel(QStringLiteral("Title"));
    self_disabled->setProperty("disableLabelSelection", true);
    // Adding them to the layout gives them the window as parent, which then deletes them. The
    // labels in the button and the container already have parents.
    for (QWidget* widget : std::initializer_list<QWidget*>{plain, empty, link, button, container, self_disabled}) {
        layout->addWidget(widget);
    }
    window.show();

    // Only the plain label is waited for. The others are read at once, so they must be settled by
    // the time it has changed.
    ASSERT_TRUE(wait_until([&] { return selectable(plain); }));
    EXPECT_TRUE(unselectable(empty));
    EXPECT_TRUE(selectable(link));
    EXPECT_TRUE(link->textInteractionFlags().testFlag(Qt::LinksAccessibleByMouse));
    EXPECT_TRUE(unselectable(in_button));
    EXPECT_TRUE(unselectable(under_disabled));
    EXPECT_TRUE(unselectable(self_disabled));
    EXPECT_TRUE(plain->property(TRACKING_PROPERTY).toBool());

    empty->setText(QStringLiteral("Now with text"));
    EXPECT_TRUE(wait_until([&] { return selectable(empty); }));

    // Moved under the disabled container: corrected on the parent change, before any rescan.
    plain->setParent(container);
    EXPECT_TRUE(unselectable(plain));

    // A creator that makes a label selectable again is overruled at the next pass.
    in_button->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    EXPECT_TRUE(wait_until([&] { return unselectable(in_button); }));
}

} // namespace
} // namespace quillmere::app
