#include "shell/core/sleep_inhibitor.h"

#include "base/child_process.h"
#include "base/paths.h"
#include "support/fake_programs.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <QCoreApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillmere::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Waits for a file that a fake program writes once it runs; the limit only ends a test whose fake never ran.
std::string wait_for_file(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    return testing::read_file(path);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

bool process_gone(pid_t pid) {
    // After the parent's death the child may linger as a zombie until adopted and reaped.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// Waits until a process has ended; false when it is still running after a minute.
bool wait_until_gone(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!process_gone(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return process_gone(pid);
}

// Fake inhibitors that record their arguments, their standard streams and their process id
// (kept by exec), then hold on like the real ones.
class SleepInhibitorTest : public ::testing::Test {
protected:
    fs::path argv_file() const { return files_.path() / "argv"; }
    fs::path pid_file() const { return files_.path() / "pid"; }
    fs::path fds_file() const { return files_.path() / "fds"; }

    // `before_hold` runs after the recording, `hold` replaces the shell at the end.
    void add_fake(const std::string& name, const std::string& before_hold = "",
                  const std::string& hold = "exec /bin/sleep 315360000") {
        const std::string dir = files_.path().string();
        fakes_.add(name, before_hold + "\n"
                             "fds=$(/bin/readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                             "printf '%s\\n' \"$fds\" > '" + dir + "/fds'\n"
                             "echo $$ > '" + dir + "/pid.tmp'; /bin/mv '" + dir + "/pid.tmp' '" + dir + "/pid'\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir + "/argv.tmp'\n"
                             "/bin/mv '" + dir + "/argv.tmp' '" + dir + "/argv'\n" + hold);
    }

    pid_t fake_pid() const { return static_cast<pid_t>(std::stol(wait_for_file(pid_file()))); }

    testing::TempDir files_;
    testing::FakePrograms fakes_;
    SleepInhibitorOptions fast_{.launch_check = 50ms};
};

TEST_F(SleepInhibitorTest, LinuxHoldsSystemdInhibitUntilReleased) {
    add_fake("systemd-inhibit");
    fast_.platform_name = QStringLiteral("linux");
    auto lease = acquire_sleep_inhibitor(QStringLiteral("Folder Sync preview in progress"), fast_);

    ASSERT_TRUE(lease.active()) << lease.reason().toStdString();
    EXPECT_TRUE(lease.available());
    EXPECT_EQ(lease.backend(), QStringLiteral("systemd-inhibit"));
    EXPECT_TRUE(lease.reason().isEmpty());
    EXPECT_THAT(lines_of(wait_for_file(argv_file())),
                ElementsAre("--what=sleep", "--mode=block", "--who", "Quillmere", "--why",
                            "Folder Sync preview in progress", "/bin/sleep", "315360000"));
    EXPECT_THAT(lines_of(wait_for_file(fds_file())), ElementsAre("/dev/null", "/dev/null", "/dev/null"));
    const pid_t pid = fake_pid();
    EXPECT_TRUE(process_exists(pid));

    lease.release();
    EXPECT_TRUE(lease.released());
    EXPECT_FALSE(process_exists(pid));
    lease.release();  // a second release does nothing
    EXPECT_TRUE(lease.released());
}

TEST_F(SleepInhibitorTest, MacHoldsCaffeinateWithItsOwnSleepingChild) {
    add_fake("caffeinate");
    fast_.platform_name = QStringLiteral("darwin");
    auto lease = acquire_sleep_inhibitor(QStringLiteral("ignored on macOS"), fast_);

    ASSERT_TRUE(lease.active()) << lease.reason().toStdString();
    EXPECT_EQ(lease.backend(), QStringLiteral("caffeinate"));
    EXPECT_THAT(lines_of(wait_for_file(argv_file())), ElementsAre("-dims", "/bin/sleep", "315360000"));
    const pid_t pid = fake_pid();
    lease.release();
    EXPECT_FALSE(process_exists(pid));
}

TEST_F(SleepInhibitorTest, DestroyingAnUnreleasedLeaseStopsTheChild) {
    add_fake("systemd-inhibit");
    fast_.platform_name = QStringLiteral("linux");
    pid_t pid = 0;
    {
        auto lease = acquire_sleep_inhibitor(QStringLiteral("scan in progress"), fast_);
        ASSERT_TRUE(lease.active());
        pid = fake_pid();
        // Moving the lease hands the child over; the moved-from lease must not stop it.
        SleepInhibitorLease moved = std::move(lease);
        lease.release();
        EXPECT_TRUE(process_exists(pid));
        EXPECT_TRUE(moved.active());
    }
    EXPECT_FALSE(process_exists(pid));
}

TEST_F(SleepInhibitorTest, ChildIgnoringTerminateIsKilledAfterTheGrace) {
    add_fake("systemd-inhibit", "trap '' TERM");
    fast_.platform_name = QStringLiteral("linux");
    fast_.stop_grace = 200ms;
    auto lease = acquire_sleep_inhibitor(QStringLiteral("cleanup in progress"), fast_);
    ASSERT_TRUE(lease.active());
    const pid_t pid = fake_pid();

    lease.release();
    EXPECT_FALSE(process_exists(pid));
}

TEST_F(SleepInhibitorTest, ChildThatEndsOnTerminateIsGivenTheGraceToFinish) {
    // The child takes a moment to finish after terminate; a stop that killed at once would
    // never let it write its second mark.
    const std::string dir = files_.path().string();
    add_fake("systemd-inhibit",
             "trap 'echo term > \"" + dir + "/term\"; /bin/sleep 0.2; echo done > \"" + dir + "/done\"; exit 0' TERM",
             "while :; do /bin/sleep 0.02; done");
    fast_.platform_name = QStringLiteral("linux");
    fast_.stop_grace = 30s;
    auto lease = acquire_sleep_inhibitor(QStringLiteral("cleanup in progress"), fast_);
    ASSERT_TRUE(lease.active());
    const pid_t pid = fake_pid();

    lease.release();
    EXPECT_FALSE(process_exists(pid));
    EXPECT_TRUE(fs::exists(files_.path() / "term"));
    EXPECT_TRUE(fs::exists(files_.path() / "done"));
}

TEST_F(SleepInhibitorTest, ChildEndedBeforeReleaseIsLeftAlone) {
    // The child ends by itself once told to through a file; the release after that has
    // nothing to stop.
    const std::string dir = files_.path().string();
    add_fake("systemd-inhibit", "", "while [ ! -e '" + dir + "/go' ]; do /bin/sleep 0.01; done; exit 0");
    fast_.platform_name = QStringLiteral("linux");
    fast_.stop_grace = 30s;
    auto lease = acquire_sleep_inhibitor(QStringLiteral("scan in progress"), fast_);
    ASSERT_TRUE(lease.active());
    const pid_t pid = fake_pid();
    std::ofstream(files_.path() / "go") << "go";
    ASSERT_TRUE(wait_until_gone(pid));

    lease.release();
    EXPECT_TRUE(lease.released());
}

// Run in a child copy of this test program by ChildDoesNotOutliveTheApplication: takes a
// lease and, once the fake has recorded its process id in the folder the variable names,
// ends the process at once, without any release or destructor.
TEST(SleepInhibitorHelper, HoldLeaseAndExit) {
    const QString files = qEnvironmentVariable("QM_TEST_HOLD_LEASE_AND_EXIT");
    if (files.isEmpty()) GTEST_SKIP() << "helper process only";
    auto lease = acquire_sleep_inhibitor(QStringLiteral("x"),
                                         {.platform_name = QStringLiteral("linux"), .launch_check = 50ms});
    if (lease.active()) wait_for_file(base::to_path(files) / "pid");
    std::_Exit(lease.active() ? 0 : 3);
}

TEST_F(SleepInhibitorTest, ChildDoesNotOutliveTheApplication) {
    add_fake("systemd-inhibit");
    base::ChildProcessOptions options;
    options.timeout = 20s;
    options.environment = {{QStringLiteral("QM_TEST_HOLD_LEASE_AND_EXIT"), base::to_qstring(files_.path())}};
    const auto helper = base::run_child_process(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=SleepInhibitorHelper.HoldLeaseAndExit")}, options);
    ASSERT_TRUE(helper.started) << helper.error_text.toStdString();
    ASSERT_EQ(helper.exit_code, 0) << helper.std_out.toStdString();
    const pid_t pid = fake_pid();
    EXPECT_TRUE(wait_until_gone(pid));
    if (!process_gone(pid)) ::kill(pid, SIGKILL);
}

struct ChildBackendCase {
    const char* platform;
    const char* program;
    const char* backend;
    const char* missing_reason;
};

class ChildBackendTable : public SleepInhibitorTest, public ::testing::WithParamInterface<ChildBackendCase> {};

TEST_P(ChildBackendTable, MissingProgramGivesAnInactiveLease) {
    const auto& c = GetParam();
    fakes_.isolate_path();
    fast_.platform_name = QString::fromUtf8(c.platform);
    auto lease = acquire_sleep_inhibitor(QStringLiteral("preview in progress"), fast_);
    EXPECT_FALSE(lease.active());
    EXPECT_FALSE(lease.available());
    EXPECT_EQ(lease.backend(), QString::fromUtf8(c.backend));
    EXPECT_EQ(lease.reason(), QString::fromUtf8(c.missing_reason));
    lease.release();
}

TEST_P(ChildBackendTable, ChildThatEndsAtOnceGivesAnInactiveLease) {
    const auto& c = GetParam();
    // What systemd-inhibit does without a system bus. The check ends as soon as the child does, so a window
    // far longer than any start-up keeps a slow machine from seeing a live lease.
    add_fake(c.program, "", "exit 1");
    fast_.platform_name = QString::fromUtf8(c.platform);
    fast_.launch_check = std::chrono::minutes(10);
    auto lease = acquire_sleep_inhibitor(QStringLiteral("preview in progress"), fast_);
    EXPECT_FALSE(lease.active());
    EXPECT_FALSE(lease.available());
    EXPECT_EQ(lease.backend(), QString::fromUtf8(c.backend));
    EXPECT_EQ(lease.reason(), QStringLiteral("Sleep prevention exited immediately after launch."));
}

TEST_P(ChildBackendTable, ProgramThatCannotStartGivesAnInactiveLease) {
    const auto& c = GetParam();
    const fs::path program = fakes_.dir() / c.program;
    {
        std::ofstream out(program);
        out << "#!/nonexistent/interpreter\n";
    }
    fs::permissions(program, fs::perms::owner_all);
    fast_.platform_name = QString::fromUtf8(c.platform);
    auto lease = acquire_sleep_inhibitor(QStringLiteral("preview in progress"), fast_);
    EXPECT_FALSE(lease.active());
    EXPECT_EQ(lease.backend(), QString::fromUtf8(c.backend));
    EXPECT_THAT(lease.reason().toStdString(), StartsWith("Sleep prevention could not start: "));
    EXPECT_GT(lease.reason().size(), QStringLiteral("Sleep prevention could not start: ").size());
}

INSTANTIATE_TEST_SUITE_P(
    Backends, ChildBackendTable,
    ::testing::Values(
        ChildBackendCase{"linux", "systemd-inhibit", "systemd-inhibit",
                         "Sleep prevention is unavailable because systemd-inhibit was not found."},
        ChildBackendCase{"darwin", "caffeinate", "caffeinate",
                         "Sleep prevention is unavailable because macOS caffeinate was not found."}),
    [](const auto& info) { return std::string(info.param.platform); });

TEST(SleepInhibitor, OtherSystemsAreUnsupported) {
    for (const char* platform : {"freebsd13", "sunos5", "cygwin", ""}) {
        auto lease = acquire_sleep_inhibitor(QStringLiteral("x"), {.platform_name = QString::fromUtf8(platform)});
        EXPECT_FALSE(lease.active()) << platform;
        EXPECT_FALSE(lease.available()) << platform;
        EXPECT_EQ(lease.backend(), QStringLiteral("unsupported")) << platform;
        EXPECT_EQ(lease.reason(), QStringLiteral("Sleep prevention is not available on this platform.")) << platform;
    }
}

// Records the calls of the Windows power request.
class FakePowerApi : public PowerRequestApi {
public:
    std::uint32_t set_thread_execution_state(std::uint32_t flags) override {
        calls.push_back(flags);
        if (fail_with) throw std::runtime_error(*fail_with);
        return result;
    }
    std::vector<std::uint32_t> calls;
    std::uint32_t result = 0x80000000u;
    std::optional<std::string> fail_with;
};

TEST(SleepInhibitorWindows, HoldsThePowerRequestUntilReleased) {
    auto api = std::make_shared<FakePowerApi>();
    auto lease = acquire_sleep_inhibitor(QStringLiteral("x"), {.platform_name = QStringLiteral("win32"), .power_api = api});
    ASSERT_TRUE(lease.active());
    EXPECT_TRUE(lease.available());
    EXPECT_EQ(lease.backend(), QStringLiteral("set-thread-execution-state"));
    EXPECT_THAT(api->calls, ElementsAre(0x80000001u));
    lease.release();
    lease.release();
    EXPECT_THAT(api->calls, ElementsAre(0x80000001u, 0x80000000u));
}

TEST(SleepInhibitorWindows, MovedLeaseReleasesOnce) {
    auto api = std::make_shared<FakePowerApi>();
    const SleepInhibitorOptions options{.platform_name = QStringLiteral("win32"), .power_api = api};
    {
        auto first = acquire_sleep_inhibitor(QStringLiteral("x"), options);
        auto second = acquire_sleep_inhibitor(QStringLiteral("y"), options);
        // Assigning over an active lease gives that lease's request back first.
        second = std::move(first);
        EXPECT_EQ(api->calls.size(), 3u);
        EXPECT_TRUE(second.active());
    }
    EXPECT_THAT(api->calls, ElementsAre(0x80000001u, 0x80000001u, 0x80000000u, 0x80000000u));
}

TEST(SleepInhibitorWindows, RefusedOrFailingCallsGiveInactiveLeases) {
    auto refused = std::make_shared<FakePowerApi>();
    refused->result = 0;
    auto lease = acquire_sleep_inhibitor(QStringLiteral("x"), {.platform_name = QStringLiteral("win32"), .power_api = refused});
    EXPECT_FALSE(lease.active());
    EXPECT_EQ(lease.reason(), QStringLiteral("Sleep prevention could not be enabled through the Windows power API."));
    lease.release();
    EXPECT_EQ(refused->calls.size(), 1u);  // nothing to give back

    auto failing = std::make_shared<FakePowerApi>();
    failing->fail_with = "entry point not found";
    auto failed = acquire_sleep_inhibitor(QStringLiteral("x"), {.platform_name = QStringLiteral("win32"), .power_api = failing});
    EXPECT_FALSE(failed.active());
    EXPECT_EQ(failed.backend(), QStringLiteral("set-thread-execution-state"));
    EXPECT_EQ(failed.reason(), QStringLiteral("Sleep prevention could not start: entry point not found"));
}

#ifndef _WIN32
TEST(SleepInhibitorWindows, WithoutThePowerApiTheLeaseIsInactive) {
    auto lease = acquire_sleep_inhibitor(QStringLiteral("x"), {.platform_name = QStringLiteral("win32")});
    EXPECT_FALSE(lease.active());
    EXPECT_EQ(lease.backend(), QStringLiteral("set-thread-execution-state"));
    EXPECT_EQ(lease.reason(),
              QStringLiteral("Sleep prevention is unavailable because the Windows power API is not accessible."));
}
#endif

} // namespace
} // namespace quillmere::shell
