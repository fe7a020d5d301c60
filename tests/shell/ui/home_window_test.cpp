/*
 * Drives a real home window through its tiles, menu and support banner, then checks which window
 * is visible, which dialogs appear and which links and events go out. The fixture gives each
 * window an observability session in a temporary data home, a recording link opener and an
 * optional factory for tool windows. Opening a workflow hides home and tracks the tool window;
 * home comes back when the tool calls on_return_home, not when the tool is merely closed. Dialog
 * handlers have to be queued before the click or trigger that raises the dialog, and deferred
 * deletes flushed before a QPointer is checked for release.
 */
#include "shell/ui/home_window.h"

#include "shell/core/app_metadata.h"
#include "shell/observability/observability_session.h"
#include "shell/ui/dialog_test_helpers.h"
#include "shell/ui/frame_test_window.h"
#include "shell/ui/ui_test_helpers.h"
#include "support/frame_fakes.h"
#include "support/temp_env.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quillmere::shell {
namespace {

using testing::button_with_text;
using testing::on_next_dialog;

// Lists the label texts in the order findChildren walks the object tree, so comparing whole lists
// or taking last() also checks the order in which the tile holds its labels. Labels without text
// are skipped so that they don't shift the list.
QStringList tile_texts(QWidget* tile) {
    QStringList texts;
    for (QLabel* label : tile->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) texts.append(label->text());
    }
    return texts;
}

// deleteLater() only posts an event, and no event loop runs around a test body to deliver it.
// Pending events go first, because handling them may itself schedule deletes; the explicit
// DeferredDelete pass then destroys those objects.
void flush_deferred_deletes() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A tool window that keeps the contract the home window relies on.
class StandInToolWindow : public QMainWindow {
public:
    // Keeps a copy, because on_return_home is called long after the factory call that passed the
    // arguments by reference.
    explicit StandInToolWindow(const ToolWindowArgs& args) : args_(args) {}
    // Asks for home first and closes second. The close alone would not bring home back, and an
    // empty callback is skipped rather than called.
    void back_to_home() {
        if (args_.on_return_home) args_.on_return_home();
        close();
    }
    const ToolWindowArgs& args() const { return args_; }

private:
    ToolWindowArgs args_;
};

using FakeOpener = ::quillmere::testing::RecordingOpener;

class HomeWindowTest : public ::testing::Test {
protected:
    // Builds and shows a new home window. A second call in the same test replaces the first
    // window, so references and tiles taken from it dangle afterwards. With no factory given, tool
    // windows come from those added through register_tool_window.
    HomeWindow& home(WorkflowWindowFactory factory = {}) {
        window_ = std::make_unique<HomeWindow>(HomeWindowOptions{
            .observability = &session_, .window_factory = std::move(factory), .desktop_opener = opener_});
        window_->show();
        return *window_;
    }
    // Compares the complete action text and returns null when nothing matches. home() has to run
    // first, since window_ is dereferenced here.
    QAction* menu_action(const QString& text) {
        for (QAction* action : window_->menuBar()->findChildren<QAction*>()) {
            if (action->text() == text) return action;
        }
        return nullptr;
    }
    QStringList event_names() {
        QStringList names;
        for (const auto& event : session_.current_session_events()) {
            names.append(QString::fromStdString(event.at("event_name").get<std::string>()));
        }
        return names;
    }

    // The order of these members matters. The session path is taken from data_home_, so that comes
    // first, and window_ comes last so that it is destroyed before the session it holds a raw
    // pointer to.
    quillmere::testing::TempDataHome data_home_;
    observability::ObservabilitySession session_{data_home_.data_dir() / "observability"};
    std::shared_ptr<FakeOpener> opener_ = std::make_shared<FakeOpener>();
    std::unique_ptr<HomeWindow> window_;
};

TEST(WorkflowDefinitions, LookupIsExactAndPhotosArchiveNeedsMacOS) {
    EXPECT_EQ(workflow_by_id(QStringLiteral("folder_sync"))->title, QStringLiteral("Folder Sync"));
    // Ids are neither trimmed nor case-folded: one leading space or one capital letter is enough
    // to get an empty optional.
    EXPECT_FALSE(workflow_by_id(QStringLiteral(" folder_sync")).has_value());
    EXPECT_FALSE(workflow_by_id(QStringLiteral("Folder_Sync")).has_value());
    EXPECT_FALSE(workflow_by_id(QStringLiteral("photo_archive"))->is_available());

    // The system name is a parameter, so both outcomes can be checked on one machine. Just the
    // entry at index 3 differs; indexes 0 to 2 are available on linux as well.
    const auto on_mac = build_workflow_definitions(QStringLiteral("darwin"));
    const auto on_linux = build_workflow_definitions(QStringLiteral("linux"));
    ASSERT_EQ(on_mac.size(), 4u);
    EXPECT_TRUE(on_mac[3].is_available());
    EXPECT_EQ(on_linux[3].status, QStringLiteral("unavailable"));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(on_linux[i].is_available());
}

TEST_F(HomeWindowTest, TilesFillTheGridInTableOrderWithTheirTexts) {
    HomeWindow& window = home();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quillmere"));
    // Reaches the grid from a tile: a layout is a QObject child of the widget it is set on, so the
    // tiles' parent can find it.
    auto* grid = window.findChild<WorkflowTileButton*>()->parentWidget()->findChild<QGridLayout*>();
    ASSERT_NE(grid, nullptr);
    // Reads row by row, so the second workflow sits at row 0, column 1 and the fourth at row 1,
    // column 1.
    const QString order[2][2] = {{QStringLiteral("folder_sync"), QStringLiteral("duplicate_finder")},
                                 {QStringLiteral("file_reviewer"), QStringLiteral("photo_archive")}};
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 2; ++column) {
            EXPECT_EQ(grid->itemAtPosition(row, column)->widget(), window.tile(order[row][column]));
        }
    }

    EXPECT_EQ(tile_texts(window.tile(QStringLiteral("file_reviewer"))),
              (QStringList{QStringLiteral("Available now"), QStringLiteral("File Reviewer"),
                           QStringLiteral("Investigate large or stale files when you need a deeper manual cleanup pass."),
                           QStringLiteral("What you can do"), QStringLiteral("- Surface space-heavy files worth reviewing"),
                           QStringLiteral("- Review largest files, folders, and categories before acting"),
                           QStringLiteral("- Copy, move, or delete selected files with local reports"),
                           QStringLiteral("- Download the visible activity log and current-run report on demand"),
                           QStringLiteral("Open tool")}));
    WorkflowTileButton* photos = window.tile(QStringLiteral("photo_archive"));
    const QStringList photo_texts = tile_texts(photos);
    EXPECT_TRUE(photo_texts.contains(QStringLiteral("macOS only")));
    EXPECT_TRUE(photo_texts.contains(QStringLiteral("Unavailable")));
    EXPECT_EQ(photo_texts.last(), QStringLiteral("Learn more"));
    EXPECT_EQ(photos->property("tileStatus").toString(), QStringLiteral("unavailable"));

    // Labels let mouse events through so that a press on the text lands on the tile or banner
    // beneath. Plain text keeps markup characters from being interpreted.
    for (QWidget* frame : {static_cast<QWidget*>(photos), static_cast<QWidget*>(window.support_banner())}) {
        EXPECT_TRUE(frame->property("disableLabelSelection").toBool());
        for (QLabel* label : frame->findChildren<QLabel*>()) {
            EXPECT_TRUE(label->testAttribute(Qt::WA_TransparentForMouseEvents));
            if (!label->text().isEmpty()) { EXPECT_EQ(label->textFormat(), Qt::PlainText); }
        }
    }
}

TEST_F(HomeWindowTest, OnlyALeftReleaseInsideATileClicks) {
    WorkflowTileButton* tile = home().tile(QStringLiteral("folder_sync"));
    QSignalSpy clicked(tile, &WorkflowTileButton::clicked);
    const QPoint inside = tile->rect().center();
    // Forty pixels past the bottom right corner in both directions, so the release falls outside
    // the tile's rectangle.
    const QPoint outside = tile->rect().bottomRight() + QPoint(40, 40);
    // Two gestures that must not count: a full right click inside, and a left press that is
    // dragged out before the release.
    QTest::mousePress(tile, Qt::RightButton, {}, inside);
    QTest::mouseRelease(tile, Qt::RightButton, {}, inside);
    QTest::mousePress(tile, Qt::LeftButton, {}, inside);
    QTest::mouseRelease(tile, Qt::LeftButton, {}, outside);
    EXPECT_EQ(clicked.count(), 0);
    on_next_dialog([](QDialog* dialog) { dialog->accept(); });  // the not-available message
    QTest::mousePress(tile, Qt::LeftButton, {}, inside);
    QTest::mouseRelease(tile, Qt::LeftButton, {}, inside);
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(HomeWindowTest, ToolWithoutAWindowAnswersNotAvailable) {
    HomeWindow& window = home();  // the registry holds no tool window in this test program
    // Covers the workflow that is macOS only too, so its tile must answer a click with the same
    // dialog.
    for (const WorkflowDefinition& definition : workflow_definitions()) {
        QString window_title, title, summary;
        int width = 0;
        // The dialog runs inside the mouse click below, so the handler copies the values out while
        // it is open and they are compared after the click returns.
        on_next_dialog([&](QDialog* dialog) {
            window_title = dialog->windowTitle();
            title = dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text();
            summary = dialog->findChild<QLabel*>(QStringLiteral("dialogDescription"))->text();
            width = dialog->width();
            button_with_text(dialog, QStringLiteral("OK"))->click();
        });
        QTest::mouseClick(window.tile(definition.workflow_id), Qt::LeftButton);
        EXPECT_EQ(window_title, definition.title);
        EXPECT_EQ(title, definition.title + QStringLiteral(" is not available in this build."));
        EXPECT_TRUE(summary.contains(QStringLiteral("This workflow is currently unavailable.")));
        EXPECT_EQ(width, 520);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.tool_window(), nullptr);
    }
}

TEST_F(HomeWindowTest, ToolWindowReplacesHomeAndBackToHomeRestoresIt) {
    int built = 0;
    // A QPointer turns null when its window is destroyed, which is how the release is observed
    // without touching freed memory.
    QPointer<StandInToolWindow> last;
    HomeWindow& window = home([&](const QString& id, const ToolWindowArgs& args) -> QMainWindow* {
        if (id != QLatin1StringView("duplicate_finder")) return nullptr;
        ++built;
        last = new StandInToolWindow(args);
        return last;
    });
    WorkflowTileButton* tile = window.tile(QStringLiteral("duplicate_finder"));
    // Marks the tile as hovered and sends no matching leave event, so the mark has to be cleared
    // by the trip to the tool and back.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(tile, &enter);
    ASSERT_TRUE(tile->property("tileHovered").toBool());

    window.open_workflow(QStringLiteral("duplicate_finder"));
    // Kept apart from last, which the second opening overwrites.
    QPointer<StandInToolWindow> first = last;
    ASSERT_TRUE(first);
    EXPECT_EQ(first->args().observability, &session_);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.tool_window(), first.data());
    EXPECT_EQ(current_main_window(), first.data());

    first->back_to_home();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.tool_window(), nullptr);
    EXPECT_EQ(current_main_window(), &window);
    EXPECT_FALSE(tile->hovered());
    EXPECT_FALSE(tile->property("tileHovered").toBool());
    flush_deferred_deletes();
    EXPECT_TRUE(first.isNull());  // released once closed

    // Opening again must call the factory again: built goes from 1 to 2 instead of the old window
    // being reused.
    window.open_workflow(QStringLiteral("duplicate_finder"));
    EXPECT_EQ(built, 2);
    ASSERT_TRUE(last);
    EXPECT_NE(static_cast<void*>(last.data()), nullptr);
    last->back_to_home();
    flush_deferred_deletes();
}

TEST_F(HomeWindowTest, ARegisteredFrameWindowOpensFromItsTileAndComesBack) {
    register_tool_window(QStringLiteral("file_reviewer"), [](const ToolWindowArgs& args) -> QMainWindow* {
        // The id and the policy are independent here: the window registered as file_reviewer
        // carries the duplicate_finder policy.
        return new testing::TestToolWindow(args, testing::policy_of(testing::ToolKind::duplicate_finder),
                                           {.dialogs = std::make_shared<testing::ScriptedDialogs>()});
    });
    HomeWindow& window = home();
    // Emits the signal directly, which bypasses the mouse handling and exercises what is connected
    // to the tile.
    Q_EMIT window.tile(QStringLiteral("file_reviewer"))->clicked();
    QPointer<testing::TestToolWindow> tool = dynamic_cast<testing::TestToolWindow*>(window.tool_window());
    // The registration outlives the test, so it is emptied before the first ASSERT, which could
    // return early. The not-available test depends on an empty registry.
    register_tool_window(QStringLiteral("file_reviewer"), {});
    ASSERT_TRUE(tool);
    EXPECT_TRUE(tool->isVisible());
    EXPECT_FALSE(window.isVisible());

    tool->back_button()->click();
    EXPECT_TRUE(window.isVisible());
    flush_deferred_deletes();
    EXPECT_TRUE(tool.isNull());
}

TEST_F(HomeWindowTest, AToolWindowThatFailsToBuildIsReportedAndHomeStays) {
    std::vector<std::string> reports;
    set_worker_exception_handler([&](std::exception_ptr error) { reports.push_back(format_traceback(error)); });
    HomeWindow& window = home([](const QString&, const ToolWindowArgs&) -> QMainWindow* {
        // The exception leaves the factory while home is opening the tool. Home has to catch it
        // and hand it to the worker exception handler.
        throw TracedError("state database locked");
    });
    Q_EMIT window.tile(QStringLiteral("duplicate_finder"))->clicked();
    // The handler refers to the local reports vector, so it is removed before an ASSERT can end
    // the test.
    set_worker_exception_handler({});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("state database locked"), std::string::npos);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.tool_window(), nullptr);
}

TEST_F(HomeWindowTest, ClosingAToolOtherwiseNeverReturnsHome) {
    struct Case {
        bool delete_on_close;
    };
    for (const Case c : {Case{false}, Case{true}}) {
        QPointer<StandInToolWindow> tool;
        HomeWindow& window = home([&](const QString&, const ToolWindowArgs& args) -> QMainWindow* {
            tool = new StandInToolWindow(args);
            // With the attribute off, Qt merely hides a closed window, so a null QPointer shows
            // that home released it. With it on, Qt deletes the window itself and home must cope
            // with that.
            tool->setAttribute(Qt::WA_DeleteOnClose, c.delete_on_close);
            return tool;
        });
        window.open_workflow(QStringLiteral("photo_archive"));  // opens on every system
        ASSERT_TRUE(tool);
        EXPECT_FALSE(window.isVisible());
        tool->close();
        flush_deferred_deletes();
        EXPECT_TRUE(tool.isNull()) << c.delete_on_close;
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.tool_window(), nullptr);
    }
}

TEST_F(HomeWindowTest, ReportIssueOpensMailAndRecordsTheEvent) {
    home();
    menu_action(QStringLiteral("Report Issue"))->trigger();
    // The fully encoded form keeps the spaces of the subject as %20, so the link is compared
    // exactly as written.
    EXPECT_EQ(opener_->opened_texts(QUrl::FullyEncoded), QStringList{QStringLiteral("mailto:") + SUPPORT_EMAIL +
                                           QStringLiteral("?subject=Quillmere%20issue%20report")});
    EXPECT_TRUE(event_names().contains(QStringLiteral("issue_report_mailto_opened")));
    EXPECT_EQ(session_.current_session_events().back().at("workflow"), "app");
}

TEST_F(HomeWindowTest, LinksThatCannotOpenExplainThemselves) {
    home();
    opener_->succeed = false;
    struct Case {
        QString entry;
        // Left empty for the mail entry, whose link is then not compared.
        QString url;
        QString title;
    };
    const Case cases[] = {
        {QStringLiteral("Report Issue"), {}, QStringLiteral("The mail client could not be opened automatically.")},
        {QStringLiteral("Website"), QString(APP_WEBSITE_URL), QStringLiteral("The website could not be opened automatically.")},
        {QStringLiteral("Support Quillmere"), QString(APP_SUPPORT_URL),
         QStringLiteral("The support page could not be opened automatically.")},
    };
    for (const Case& c : cases) {
        // Cleared for each entry so that the size of 1 below counts this attempt alone. The opener
        // records a link even when it reports failure.
        opener_->opened.clear();
        QString window_title, title;
        on_next_dialog([&](QDialog* dialog) {
            window_title = dialog->windowTitle();
            title = dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text();
            dialog->accept();
        });
        menu_action(c.entry)->trigger();
        EXPECT_EQ(window_title, c.entry);
        EXPECT_EQ(title, c.title);
        ASSERT_EQ(opener_->opened.size(), 1u);
        if (!c.url.isEmpty()) { EXPECT_EQ(opener_->opened_texts(QUrl::FullyEncoded).front(), c.url); }
    }
    // The event stands for a mail client that did open, so a failed attempt must leave no trace of
    // it.
    EXPECT_FALSE(event_names().contains(QStringLiteral("issue_report_mailto_opened")));
}

TEST_F(HomeWindowTest, SupportBannerOpensTheSupportPageAndQuitCloses) {
    HomeWindow& window = home();
    QTest::mouseClick(window.support_banner(), Qt::LeftButton);
    EXPECT_EQ(opener_->opened_texts(QUrl::FullyEncoded), QStringList{QString(APP_SUPPORT_URL)});

    QAction* quit = menu_action(QStringLiteral("Quit Quillmere"));
    ASSERT_NE(quit, nullptr);
    // Qt moves menu actions on macOS by role. QuitRole sends this one to the application menu,
    // while NoRole on the About entry stops Qt from moving it because of its text.
    EXPECT_EQ(quit->menuRole(), QAction::QuitRole);
    EXPECT_EQ(menu_action(QStringLiteral("About Quillmere"))->menuRole(), QAction::NoRole);
    quit->trigger();
    EXPECT_FALSE(window.isVisible());
}

} // namespace
} // namespace quillmere::shell
