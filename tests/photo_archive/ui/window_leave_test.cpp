// Leaving the Photos Archive window while a preview or archive runs: closing, Back to Home and their questions.

#include "photo_archive/ui/window_test_fixture.h"

#include <QLabel>

namespace quillmere::photo_archive {
namespace {

using testing::PhotoArchiveWindowTest;
using testing::wait_until;
using testing::WorkerGate;

// Nothing here opens the gate, so the test relies on the cancel that closing requests to release
// the held worker; only then may the window go.
TEST_F(PhotoArchiveWindowTest, ClosingDuringAnArchiveWaitsForItToPause) {
    const WorkerGate first_file(QStringLiteral("archive_file"));
    ASSERT_NO_FATAL_FAILURE(start_held_archive(first_file));
    rig.window->close();
    // close() must leave the window alive while the worker is held. The assert also guards the
    // next line, because rig.window turns null once the window is destroyed.
    ASSERT_TRUE(rig.window);
    EXPECT_EQ(rig.window->status_label()->text(), QStringLiteral("Canceling archive safely before closing…"));
    ASSERT_TRUE(wait_until([&] { return rig.window.isNull(); }));
    EXPECT_TRUE(first_file.saw_cancel());
    EXPECT_EQ(rig.saved_run()->status, ArchiveRunState::archive_canceled);
}

TEST_F(PhotoArchiveWindowTest, BackToHomeWithoutWorkReturnsAtOnce) {
    fill();
    rig.open();
    rig.window->back_button()->click();
    EXPECT_EQ(rig.returned_home, 1);
    EXPECT_TRUE(wait_until([&] { return rig.window.isNull(); }));
}

TEST_F(PhotoArchiveWindowTest, BackToHomeDuringAnArchivePausesItAfterBothQuestionsThenReturns) {
    const WorkerGate first_file(QStringLiteral("archive_file"));
    ASSERT_NO_FATAL_FAILURE(start_held_archive(first_file));
    rig.dialogs->confirm_answers = {true, true};
    rig.window->back_button()->click();
    // Index 0 is the question answered when the archive was started, 1 is Back to Home's and 2 the
    // archive's own, so the two answers above match the last two.
    ASSERT_EQ(rig.dialogs->confirmations.size(), 3u);
    EXPECT_EQ(rig.dialogs->confirmations[1].cancel_label, QStringLiteral("Back"));
    EXPECT_EQ(rig.dialogs->confirmations[2].cancel_label, QStringLiteral("Keep archiving"));
    ASSERT_TRUE(wait_until([&] { return rig.window.isNull(); }));
    EXPECT_EQ(rig.returned_home, 1);
    EXPECT_EQ(rig.saved_run()->status, ArchiveRunState::archive_canceled);
}

// Yes to Back to Home's question, then no to the preview's or archive's own: the work goes on to its end and
// the window stays where it is.
struct KeepWorkingCase {
    const char* name;
    // Names the checkpoint where the worker is held and also picks the path through the test:
    // "archive_file" runs a preview and then an archive, any other value holds the preview itself.
    const char* held_at;
    const char* declined;  // the cancel label of the work's own question
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const KeepWorkingCase& c, std::ostream* os) { *os << c.name; }

class KeepWorkingTest : public PhotoArchiveWindowTest, public ::testing::WithParamInterface<KeepWorkingCase> {};

TEST_P(KeepWorkingTest, DecliningTheWorksOwnQuestionKeepsTheWindowAfterTheWorkEnds) {
    const KeepWorkingCase& c = GetParam();
    const WorkerGate gate(QString::fromUtf8(c.held_at));
    fill();
    rig.environment.checkpoint = WorkerGate::all(gate);
    rig.open();
    const bool archive = QString::fromUtf8(c.held_at) == QLatin1String("archive_file");
    if (archive) {
        preview();
        rig.dialogs->confirm_answers = {true};
        rig.window->start_button()->click();
    } else {
        start_preview();
    }
    ASSERT_TRUE(gate.wait_held());

    rig.dialogs->confirm_answers = {true, false};
    rig.window->back_button()->click();
    // The preview case has two questions, but the archive case also has the one from its start, so
    // the work's own question is read from the back.
    ASSERT_GE(rig.dialogs->confirmations.size(), 2u);
    EXPECT_EQ(rig.dialogs->confirmations.back().cancel_label, QString::fromUtf8(c.declined));
    gate.open();
    ASSERT_TRUE(rig.wait_idle());
    // Runs events still queued after the work ended, so a late close or return to Home would show
    // up in the checks below.
    QCoreApplication::processEvents();

    ASSERT_TRUE(rig.window);
    EXPECT_TRUE(rig.window->isVisible());
    EXPECT_EQ(rig.returned_home, 0);
    EXPECT_FALSE(gate.saw_cancel());
    EXPECT_EQ(rig.saved_run()->status,
              archive ? ArchiveRunState::archive_completed : ArchiveRunState::preview_completed);
}

// The last argument makes each case's name part of its test name, so names must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Work, KeepWorkingTest,
    ::testing::Values(KeepWorkingCase{"KeepArchiving", "archive_file", "Keep archiving"},
                      KeepWorkingCase{"KeepPreview", "preview_progress", "Keep preview"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillmere::photo_archive
