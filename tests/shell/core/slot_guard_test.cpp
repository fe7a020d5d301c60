/*
 * Exercises guarded_slot, which wraps a callable so that whatever it throws goes to the
 * process-wide worker exception handler instead of escaping into the Qt signal that called it. The
 * fixture installs a handler that turns each exception into a text in reports, and the tests
 * compare that list. Later steps replace or clear the handler to see that the exception still
 * stays inside.
 */
#include "shell/core/slot_guard.h"
#include "shell/core/interruptible_worker.h"

#include "base/error.h"

#include <QObject>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::shell {
namespace {

class SlotGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Rethrowing the pointer is how its type is recovered, so a thrown int takes the second
        // branch and leaves a fixed text.
        set_worker_exception_handler([this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                reports.push_back(e.what());
            } catch (...) {
                reports.push_back("not a std::exception");
            }
        });
    }
    // The handler captures this, so it has to be cleared before the fixture is destroyed.
    void TearDown() override { set_worker_exception_handler({}); }
    std::vector<std::string> reports;
};

TEST_F(SlotGuardTest, SignalArgumentsReachTheBodyAndWhatItThrowsReachesTheHandler) {
    QObject sender;
    std::vector<QString> names;
    int plain_calls = 0;
    QObject::connect(&sender, &QObject::objectNameChanged, guarded_slot([&](const QString& name) {
                         names.push_back(name);
                         if (name == QStringLiteral("bad")) throw TracedError("refused " + name.toStdString());
                     }));
    QObject::connect(&sender, &QObject::objectNameChanged, guarded_slot([&] {
                         ++plain_calls;
                         throw 7;
                     }));

    sender.setObjectName(QStringLiteral("good"));
    sender.setObjectName(QStringLiteral("bad"));

    EXPECT_EQ(names, (std::vector<QString>{"good", "bad"}));
    EXPECT_EQ(plain_calls, 2);
    // Direct connections run in the order they were made. "good" passes the first slot and the
    // second throws 7; "bad" makes the first throw and the second still runs, giving three
    // reports.
    EXPECT_EQ(reports, (std::vector<std::string>{"not a std::exception", "refused bad", "not a std::exception"}));
}

TEST_F(SlotGuardTest, AFailingHandlerOrNoneLeavesTheExceptionInside) {
    auto slot = guarded_slot([] { throw TracedError("lost"); });
    set_worker_exception_handler([](std::exception_ptr) { throw std::runtime_error("log folder gone"); });
    EXPECT_NO_THROW(slot());
    set_worker_exception_handler({});
    ::testing::internal::CaptureStderr();
    // With no handler set, the text has to turn up on stderr, type name included.
    EXPECT_NO_THROW(slot());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("TracedError: lost"), std::string::npos) << err;
}

} // namespace
} // namespace quillmere::shell
