// Start-up work held back until the home window is drawn: it runs once, after the first paint of
// that window only, or when start-up asks for it or ends, and its failures are logged.

#include "app/deferred_startup_work.h"
#include "app/exception_logging.h"
#include "support/temp_env.h"

#include <QPainter>
#include <QTest>
#include <QTimer>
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

// A loaded machine may take long to paint; the limit only ends a test whose condition never comes.
bool wait_until(const std::function<bool()>& done) { return QTest::qWaitFor(done, 60000); }

// Lets everything already queued run: the work is queued from the paint that triggers it, so once a
// marker queued after that paint has run, the work would have run too.
bool run_queued_events() {
    bool marker = false;
    QTimer::singleShot(0, [&] { marker = true; });
    return wait_until([&] { return marker; });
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
    ASSERT_TRUE(run_queued_events());
    EXPECT_EQ(runs, 0);

    home.window.show();
    ASSERT_TRUE(wait_until([&] { return runs > 0; }));
    EXPECT_EQ(paints_when_run, 1);

    home.child->repaint();
    work.run_pending();
    ASSERT_TRUE(run_queued_events());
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
            ASSERT_TRUE(run_queued_events());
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
