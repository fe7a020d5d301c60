// Start-up work held back until the home window is drawn: it runs once, after the first paint of
// that window only, or when start-up asks for it or ends, and its failures are logged.

#include "app/deferred_startup_work.h"
#include "app/exception_logging.h"
#include "support/temp_env.h"

#include <QDeadlineTimer>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;

bool wait_until(const std::function<bool()>& done, int ms = 3000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(5);
    }
    return true;
}

// A window whose only painting is done by a child, as the home window's is.
struct CountedWindow {
    struct Child : QWidget {
        using QWidget::QWidget;
        void paintEvent(QPaintEvent*) override {
            ++paints;
            QPainter(this).fillRect(rect(), Qt::white);
        }
        int paints = 0;
    };
    CountedWindow() : child(new Child(&window)) {
        window.resize(120, 80);
        child->setGeometry(0, 0, 120, 80);
    }
    QWidget window;
    Child* child;
};

class DeferredStartupWorkTest : public ::testing::Test {
protected:
    void SetUp() override { install_exception_logging(dir_.path() / "observability"); }
    std::string app_log() const { return read_file(dir_.path() / "app.log"); }
    TempDir dir_;
};

TEST_F(DeferredStartupWorkTest, RunsOnceAfterTheFirstPaintOfItsWindowOnly) {
    CountedWindow home, other;
    int runs = 0;
    std::optional<int> paints_when_run;
    DeferredStartupWork work([&] {
        ++runs;
        paints_when_run = home.child->paints;
    });
    work.run_after_first_paint(&home.window);

    other.window.show();
    ASSERT_TRUE(wait_until([&] { return other.child->paints > 0; }));
    QTest::qWait(20);
    EXPECT_EQ(runs, 0);

    home.window.show();
    ASSERT_TRUE(wait_until([&] { return runs > 0; }));
    EXPECT_EQ(paints_when_run, 1);

    home.child->repaint();
    work.run_pending();
    QTest::qWait(20);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(work.pending());
}

TEST_F(DeferredStartupWorkTest, WithoutAPaintItRunsOnceWhenAskedOrWhenDestroyed) {
    for (const bool ask : {true, false}) {
        SCOPED_TRACE(ask ? "asked" : "destroyed");
        CountedWindow never_shown;
        int runs = 0;
        {
            DeferredStartupWork work([&] { ++runs; });
            work.run_after_first_paint(&never_shown.window);
            QTest::qWait(20);
            EXPECT_EQ(runs, 0);
            if (ask) {
                work.run_pending();
                EXPECT_EQ(runs, 1);
            }
        }
        EXPECT_EQ(runs, 1);
    }
}

TEST_F(DeferredStartupWorkTest, FailingWorkIsLoggedOnceAndNotRetried) {
    struct Case {
        const char* name;
        std::function<void(DeferredStartupWork&, CountedWindow&)> trigger;
    };
    const Case cases[] = {
        {"after the paint",
         [](DeferredStartupWork& work, CountedWindow& window) {
             work.run_after_first_paint(&window.window);
             window.window.show();
             ASSERT_TRUE(wait_until([&] { return !work.pending(); }));
             work.run_pending();  // no second attempt, so nothing reaches this caller
         }},
        {"at destruction", [](DeferredStartupWork&, CountedWindow&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        install_exception_logging(dir.path() / "observability");
        CountedWindow window;
        int runs = 0;
        {
            DeferredStartupWork work([&] {
                ++runs;
                throw std::runtime_error("counters unwritable");
            });
            c.trigger(work, window);
        }
        EXPECT_EQ(runs, 1);
        const std::string log = read_file(dir.path() / "app.log");
        EXPECT_NE(log.find("runtime_error: counters unwritable"),
                  std::string::npos)
            << log;
    }
}

} // namespace
} // namespace quillmere::app
