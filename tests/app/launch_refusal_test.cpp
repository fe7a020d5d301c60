// What a launch that does not get the data folder shows before it ends.

#include "app/launch_refusal.h"
#include "shell/core/instance_lock.h"
#include "shell/ui/dialog_test_helpers.h"
#include "support/temp_env.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::TempDir;

// Each row makes the lock fail in a different way: either the folder is already held, or it cannot
// exist at all.
struct RefusalCase {
    const char* name;
    bool another_holder;  // else the data folder lies below a file
    const char* title;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// struct would appear as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class LaunchRefusalDialog : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LaunchRefusalDialog, SaysWhyAndEndsWhenDismissed) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    // In the second case the parent is a regular file, so no folder can be created below it,
    // whatever rights the test runs with.
    const fs::path data = c.another_holder ? dir.path() / "quill-mere" : dir.write("file") / "quill-mere";
    std::optional<shell::InstanceLock> other;
    // The optional keeps the first lock alive to the end of the test, so the next take finds the
    // folder held.
    if (c.another_holder) other.emplace(shell::InstanceLock::take(data));
    const shell::InstanceLock lock = shell::InstanceLock::take(data);
    ASSERT_FALSE(lock.held());
    const LaunchRefusal refusal = launch_refusal(lock);
    EXPECT_EQ(refusal.title, QString::fromLatin1(c.title));
    if (!c.another_holder) {
        EXPECT_TRUE(refusal.summary.contains(QString::fromStdString(data.string()))) << refusal.summary.toStdString();
    }

    QStringList shown;
    bool dismissed = false;
    // The handler has to be in place before refuse_launch, which returns only after its dialog is
    // closed.
    shell::testing::on_next_dialog([&](QDialog* dialog) {
        for (QLabel* label : dialog->findChildren<QLabel*>()) shown << label->text();
        if (QPushButton* ok = shell::testing::button_with_text(dialog, QStringLiteral("OK"))) {
            dismissed = true;
            ok->click();
        } else {
            // Without an OK button the dialog is still closed, so the test fails on the dismissed
            // flag instead of hanging.
            dialog->reject();
        }
    });
    EXPECT_EQ(refuse_launch(refusal), REFUSED_LAUNCH_EXIT_STATUS);
    EXPECT_TRUE(dismissed) << "no OK button";
    EXPECT_TRUE(shown.contains(refusal.title)) << shown.join(QLatin1Char('|')).toStdString();
    // Section -1 is the summary's last line, or the whole summary when it has no line break.
    EXPECT_TRUE(shown.join(QLatin1Char('\n')).contains(refusal.summary.section(QLatin1Char('\n'), -1)))
        << shown.join(QLatin1Char('|')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchRefusalDialog,
                         ::testing::Values(RefusalCase{"AlreadyRunning", true, "Quillmere is already running."},
                                           RefusalCase{"UnusableDataFolder", false,
                                                       "Quillmere cannot use its data folder."}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillmere::app
