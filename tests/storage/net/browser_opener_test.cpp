/*
 * Checks that opening a web address starts the system's launcher with exactly that address, and
 * that other input starts nothing. A fake xdg-open writes its arguments to a file, and the tests
 * read those files back. The launcher runs on its own after open_url() returns, so the tests poll
 * for its trace instead of reading at once.
 */
#include "storage/net/browser_opener.h"

#include "support/fake_programs.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::storage::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SystemBrowserOpenerTest : public ::testing::Test {
protected:
    // Each launch leaves its arguments, one a line, in a file of its own, renamed into place whole.
    void SetUp() override {
        const std::string dir = files_.path().string();
        // The shell's process number in $$ gives each launch its own file. The name changes to
        // "launch." after writing is done, and launches() looks for that prefix, so a half-written
        // file is not read.
        fakes_.add("xdg-open", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir + "/tmp.$$'\n/bin/mv '" + dir +
                                   "/tmp.$$' '" + dir + "/launch.$$'");
    }
    std::vector<std::string> launches() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(files_.path())) {
            if (entry.path().filename().string().rfind("launch.", 0) == 0) found.push_back(testing::read_file(entry.path()));
        }
        return found;
    }
    // The launcher runs detached: wait until it has left a trace (or give up after a while).
    std::vector<std::string> launches_once_there() const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        auto found = launches();
        while (found.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            found = launches();
        }
        return found;
    }

    testing::TempDir files_;
    testing::FakePrograms fakes_;
    SystemBrowserOpener opener_;
};

TEST_F(SystemBrowserOpenerTest, OpensAWebAddressAsOneArgument) {
    const QString url = QStringLiteral("https://auth.example.test/oauth2/authorize?client_id=a&scope=x+y&state=s");
    ASSERT_TRUE(opener_.open_url(url));
    // The address contains "&", which a shell would treat as the end of a command. A single line
    // holding the full address shows that it arrived whole and as one argument.
    EXPECT_EQ(launches_once_there(), std::vector<std::string>{url.toStdString() + "\n"});
}

TEST_F(SystemBrowserOpenerTest, RefusesAnythingButAWebAddress) {
    // The cases are other schemes, text that xdg-open would read as an option, a space, a line
    // break, and an address without a host.
    for (const char* url : {"file:///etc/passwd", "--help", "javascript:alert(1)", "https://a.test/x y",
                            "https://a.test/x\nEvil: 1", "https:///nohost"}) {
        EXPECT_FALSE(opener_.open_url(QString::fromUtf8(url))) << url;
    }
    // A web address opened after them is the only launch there is.
    const QString allowed = QStringLiteral("https://auth.example.test/after");
    ASSERT_TRUE(opener_.open_url(allowed));
    EXPECT_EQ(launches_once_there(), std::vector<std::string>{allowed.toStdString() + "\n"});
}

TEST(SystemBrowserOpenerWithoutLauncherTest, ReportsThatNothingOpened) {
    testing::FakePrograms empty;
    // Cuts off the normal search path, so an xdg-open installed on the machine can't be found and
    // opened by mistake.
    empty.isolate_path();
    SystemBrowserOpener opener;
    EXPECT_FALSE(opener.open_url(QStringLiteral("https://auth.example.test/")));
}

} // namespace
} // namespace quillmere::storage::net
