#include "storage/net/browser_opener.h"

#include "support/fake_programs.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace quillmere::storage::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SystemBrowserOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes_.add("xdg-open", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (files_.path() / "argv.tmp").string() +
                                   "'\n/bin/mv '" + (files_.path() / "argv.tmp").string() + "' '" + argv_file().string() + "'");
    }
    fs::path argv_file() const { return files_.path() / "argv"; }
    // The launcher runs detached: give it a moment to leave its trace.
    std::string launched_with() const {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!fs::exists(argv_file()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
        return fs::exists(argv_file()) ? testing::read_file(argv_file()) : std::string("<not launched>");
    }

    testing::TempDir files_;
    testing::FakePrograms fakes_;
    SystemBrowserOpener opener_;
};

TEST_F(SystemBrowserOpenerTest, OpensAWebAddressAsOneArgument) {
    const QString url = QStringLiteral("https://auth.example.test/oauth2/authorize?client_id=a&scope=x+y&state=s");
    ASSERT_TRUE(opener_.open_url(url));
    EXPECT_EQ(launched_with(), url.toStdString() + "\n");
}

TEST_F(SystemBrowserOpenerTest, RefusesAnythingButAWebAddress) {
    for (const char* url : {"file:///etc/passwd", "--help", "javascript:alert(1)", "https://a.test/x y",
                            "https://a.test/x\nEvil: 1", "https:///nohost"}) {
        EXPECT_FALSE(opener_.open_url(QString::fromUtf8(url))) << url;
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists(argv_file()));
}

TEST(SystemBrowserOpenerWithoutLauncherTest, ReportsThatNothingOpened) {
    testing::FakePrograms empty;
    empty.isolate_path();
    SystemBrowserOpener opener;
    EXPECT_FALSE(opener.open_url(QStringLiteral("https://auth.example.test/")));
}

} // namespace
} // namespace quillmere::storage::net
