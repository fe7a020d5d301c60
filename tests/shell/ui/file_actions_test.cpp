/*
 * Checks how a path or a page becomes a request to the desktop without launching anything. The
 * platform's command is compared as plain data from reveal_command, while FileActions gets a
 * recording opener and launcher whose answers the test can switch to failure. What reached those
 * two is then compared with what the caller was told.
 */
#include "shell/ui/file_actions.h"

#include "support/frame_fakes.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>

namespace quillmere::shell {
namespace {
namespace fs = std::filesystem;

// Spaces and a leading dash in a name must not split the path or turn it into an option. On
// Windows the switch and the path form one argument, "/select,/data/my files/-rf.txt". The
// platform name is matched without regard to case or outer spaces, as " MacOS " shows, and
// "debian" gets xdg-open.
TEST(RevealCommand, EachPlatformGetsThePathAsOneArgument) {
    const struct {
        const char* platform;
        const char* path;
        RevealCommand command;
    } cases[] = {
        {"macos", "/data/my files/-rf.txt", {"open", {"-R", "/data/my files/-rf.txt"}}},
        {"osx", "/home/pat/My Files/-odd name.mov", {"open", {"-R", "/home/pat/My Files/-odd name.mov"}}},
        {"darwin", "/a/b.txt", {"open", {"-R", "/a/b.txt"}}},
        {" MacOS ", "/a/b.txt", {"open", {"-R", "/a/b.txt"}}},
        {"windows", "/data/my files/-rf.txt", {"explorer", {"/select,/data/my files/-rf.txt"}}},
        {"win32", "/home/pat/My Files/-odd name.mov", {"explorer", {"/select,/home/pat/My Files/-odd name.mov"}}},
        // The folder, never the file: xdg-open would open the file itself.
        {"debian", "/data/my files/-rf.txt", {"xdg-open", {"/data/my files"}}},
        {"", "/home/pat/My Files/-odd name.mov", {"xdg-open", {"/home/pat/My Files"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reveal_command(c.path, QString::fromLatin1(c.platform)), c.command) << c.platform << " " << c.path;
    }
}

struct Launched {
    QString program;
    QStringList arguments;
};

TEST(FileActions, EachActionReachesTheDesktopWithAnAbsolutePath) {
    auto opener = std::make_shared<testing::RecordingOpener>();
    std::vector<Launched> launched;
    // Captured by reference, so setting it to false later makes the same launcher report a
    // failure, which reveal must pass on.
    bool start = true;
    FileActions actions({.opener = opener,
                         .launcher =
                             [&](const QString& program, const QStringList& arguments) {
                                 launched.push_back({program, arguments});
                                 return start;
                             },
                         .platform = QStringLiteral("debian")});
    const fs::path relative = "folder/-n.txt";
    // Resolved against the current directory, so the expected values hold wherever the test runs.
    // reveal gets the parent folder of this path, open_local the file itself.
    const fs::path absolute = fs::absolute(relative);

    EXPECT_TRUE(actions.reveal(relative));
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].program, QStringLiteral("xdg-open"));
    EXPECT_EQ(launched[0].arguments, QStringList{QString::fromStdString(absolute.parent_path().string())});
    start = false;
    EXPECT_FALSE(actions.reveal(relative));

    EXPECT_TRUE(actions.open_local(relative));
    ASSERT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(opener->opened[0], QUrl::fromLocalFile(QString::fromStdString(absolute.string())));
    opener->succeed = false;
    EXPECT_FALSE(actions.open_local(relative));
}

TEST(FileActions, OnlyHttpsPagesReachTheDesktop) {
    auto opener = std::make_shared<testing::RecordingOpener>();
    FileActions actions({.opener = opener});
    EXPECT_TRUE(actions.open_web(QUrl(QStringLiteral("https://www.dropbox.com/home/a.jpg"))));
    for (const char* refused : {"file:///etc/passwd", "http://www.dropbox.com/a", "javascript:alert(1)"}) {
        EXPECT_FALSE(actions.open_web(QUrl(QString::fromLatin1(refused)))) << refused;
    }
    // Still the one https page: the three refused addresses were stopped before the opener, not
    // turned down by it.
    EXPECT_EQ(opener->opened.size(), 1u);
}

} // namespace
} // namespace quillmere::shell
