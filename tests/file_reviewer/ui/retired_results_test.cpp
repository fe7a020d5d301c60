/*
 * Checks that retired rows are freed away from the calling thread, either after the delay or when
 * their holder ends. The rows' destructor writes its thread into an atomic of the test, which
 * polls it while events are processed.
 */
#include "file_reviewer/ui/retired_results.h"

#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace quillmere::file_reviewer::ui {
namespace {

using namespace std::chrono_literals;

// Rows that note the thread they were freed on.
struct Rows {
    explicit Rows(std::atomic<QThread*>& freed_on) : freed_on(freed_on) {}
    ~Rows() { freed_on.store(QThread::currentThread()); }
    // Belongs to the test and must outlive the rows, which may be freed after the holder is gone.
    std::atomic<QThread*>& freed_on;
};

class RetiredResultsTest : public ::testing::Test {
protected:
    std::shared_ptr<const void> rows(std::atomic<QThread*>& freed_on) { return std::make_shared<const Rows>(freed_on); }
    static bool freed(const std::atomic<QThread*>& freed_on) {
        // Keeps the event loop turning, so timers on this thread can fire while it waits.
        return QTest::qWaitFor([&] { return freed_on.load() != nullptr; }, 10000);
    }
};

TEST_F(RetiredResultsTest, RowsAreFreedOnAnotherThreadOnceTheDelayHasPassed) {
    std::atomic<QThread*> first{nullptr};
    std::atomic<QThread*> second{nullptr};
    RetiredResults retired(1ms);
    retired.retire(rows(first));
    retired.retire(rows(second));
    ASSERT_TRUE(freed(first));
    ASSERT_TRUE(freed(second));
    EXPECT_NE(first.load(), QThread::currentThread());
    EXPECT_NE(second.load(), QThread::currentThread());
    EXPECT_FALSE(retired.holding());
}

TEST_F(RetiredResultsTest, RowsStayUntilTheDelayAndGoOffThisThreadWhenTheHolderEnds) {
    std::atomic<QThread*> freed_on{nullptr};
    // An hour does not pass within the test, so only the holder's end can free the rows.
    auto retired = std::make_unique<RetiredResults>(1h);
    retired->retire(rows(freed_on));
    QCoreApplication::processEvents();
    EXPECT_TRUE(retired->holding());
    EXPECT_EQ(freed_on.load(), nullptr);

    retired.reset();
    ASSERT_TRUE(freed(freed_on));
    EXPECT_NE(freed_on.load(), QThread::currentThread());
}

} // namespace
} // namespace quillmere::file_reviewer::ui
