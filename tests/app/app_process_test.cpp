// The built program as a black box: a temporary data folder, the offscreen platform.

#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDataHome;
using quillmere::testing::TempDir;

QStringList log_lines(const fs::path& file) {
    QStringList lines = QString::fromStdString(read_file(file)).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
}

// "[time] [component] message" -> "[component] message"
QString without_time(const QString& line) {
    const qsizetype end = line.indexOf(QStringLiteral("] "));
    return end < 0 ? line : line.mid(end + 2);
}

class ProgramRun {
public:
    ProgramRun(const TempDataHome& data_home, const QString& program = QStringLiteral(QM_APP_BINARY)) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(data_home.home().string()));
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(data_home.xdg_data_home().string()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process_.setProcessEnvironment(env);
        process_.start(program, {});
        EXPECT_TRUE(process_.waitForStarted(10000));
    }
    ~ProgramRun() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QProcess& process() { return process_; }
    void signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }

private:
    QProcess process_;
};

bool wait_for_log(const fs::path& file, const QString& text) {
    QDeadlineTimer deadline(60000);  // a loaded machine may take long to start the program
    while (!deadline.hasExpired()) {
        std::error_code error;
        if (fs::exists(file, error) && QString::fromStdString(read_file(file)).contains(text)) return true;
        QThread::msleep(20);
    }
    return false;
}

TEST(AppProcess, LaunchAndSigtermLeaveTheLogsInOrder) {
    TempDataHome data_home;
    const fs::path app_log = data_home.data_dir() / "app.log";
    ProgramRun run(data_home);
    // The signal handlers are in place before app_opened is logged; a signal that comes before
    // the home window is shown waits for the event loop, which starts with the window shown.
    ASSERT_TRUE(wait_for_log(app_log, QStringLiteral("app_opened"))) << read_file(app_log);
    run.signal(SIGTERM);
    ASSERT_TRUE(run.process().waitForFinished(60000));
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0);

    const QStringList lines = log_lines(app_log);
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(without_time(lines[0]), QStringLiteral("[app] Application starting"));
    EXPECT_EQ(without_time(lines[1]), QStringLiteral("[event] app_opened workflow=app sync_mode=unknown backend=unknown"));
    EXPECT_EQ(without_time(lines[2]), QStringLiteral("[event] app_closed workflow=app sync_mode=unknown backend=unknown"));
    EXPECT_EQ(without_time(lines[3]), QStringLiteral("[app] Application exiting exit_code=0"));
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[20")));

    const std::string events = read_file(data_home.data_dir() / "observability" / "events" / "current-session.jsonl");
    EXPECT_NE(events.find("\"event_name\": \"app_opened\""), std::string::npos) << events;
    EXPECT_NE(events.find("\"event_name\": \"app_closed\""), std::string::npos) << events;
    EXPECT_EQ(read_file(data_home.data_dir() / "error.log"), "");
    // Counted even though the launch may end before its counter's write was due.
    const std::string metrics = read_file(data_home.data_dir() / "observability" / "metrics" / "rolling-summary.json");
    EXPECT_NE(metrics.find("\"app_launches\": 1,"), std::string::npos) << metrics;
}

// Standard error of a run until it holds the text, or the run ends.
QString wait_for_stderr(QProcess& process, const QString& text) {
    QString seen;
    QDeadlineTimer deadline(60000);
    while (!seen.contains(text) && !deadline.hasExpired()) {
        seen += QString::fromLocal8Bit(process.readAllStandardError());
        if (process.state() == QProcess::NotRunning) break;
        if (!seen.contains(text)) process.waitForReadyRead(100);
    }
    return seen + QString::fromLocal8Bit(process.readAllStandardError());
}

// Every file below the folder with its content.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        contents[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? read_file(entry.path()) : "/";
    }
    return contents;
}

// A second launch on a data folder in use would empty the first one's logs and events and, in its tools, its
// runs. It tells the person and leaves; once the first is gone, however it went, the next launch starts.
TEST(AppProcess, SecondLaunchOnOneDataFolderIsRefusedUntilTheFirstHasEnded) {
    TempDataHome data_home;
    const fs::path app_log = data_home.data_dir() / "app.log";
    std::optional<ProgramRun> first(std::in_place, data_home);
    ASSERT_TRUE(wait_for_log(app_log, QStringLiteral("app_opened")));
    // The first run's counter write waits for its first paint; let it land so that the folder stands still.
    ASSERT_TRUE(wait_for_log(data_home.data_dir() / "observability" / "metrics" / "rolling-summary.json",
                             QStringLiteral("\"app_launches\": 1,")));
    const auto before = folder_contents(data_home.data_dir());

    ProgramRun second(data_home);
    const QString said = wait_for_stderr(second.process(), QStringLiteral("close it before you open Quillmere again."));
    EXPECT_TRUE(said.contains(QStringLiteral("Quillmere is already running.\nSwitch to the Quillmere window")))
        << said.toStdString();
    // Its dialog waits for the person; a terminal signal closes it as it closes any window.
    EXPECT_EQ(second.process().state(), QProcess::Running);
    second.signal(SIGTERM);
    ASSERT_TRUE(second.process().waitForFinished(60000));
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 1);
    EXPECT_EQ(folder_contents(data_home.data_dir()), before);

    first->signal(SIGKILL);
    ASSERT_TRUE(first->process().waitForFinished(60000));
    first.reset();
    const fs::path events = data_home.data_dir() / "observability" / "events" / "current-session.jsonl";
    const std::string first_events = read_file(events);
    ProgramRun third(data_home);
    // Its own session: the first one's events are gone and its own app_opened is there.
    const auto opened_anew = [&] {
        const std::string now = read_file(events);
        return now != first_events && now.find("\"event_name\": \"app_opened\"") != std::string::npos;
    };
    QDeadlineTimer deadline(60000);
    while (!opened_anew() && !deadline.hasExpired()) QThread::msleep(20);
    ASSERT_TRUE(opened_anew()) << read_file(events);
    ASSERT_TRUE(wait_for_log(app_log, QStringLiteral("app_opened"))) << read_file(app_log);
    EXPECT_EQ(without_time(log_lines(app_log).front()), QStringLiteral("[app] Application starting"));
    third.signal(SIGTERM);
    ASSERT_TRUE(third.process().waitForFinished(60000));
    EXPECT_EQ(third.process().exitCode(), 0) << third.process().readAllStandardError().toStdString();
}

TEST(AppProcess, DataFolderThatCannotBeUsedIsToldAndStartsNothing) {
    TempDataHome data_home;
    fs::create_directories(data_home.xdg_data_home());
    { QFile f(QString::fromStdString(data_home.data_dir().string())); f.open(QIODevice::WriteOnly); }
    ProgramRun run(data_home);
    const QString said = wait_for_stderr(run.process(), QStringLiteral("then open Quillmere again."));
    EXPECT_TRUE(said.contains(QStringLiteral("Quillmere cannot use its data folder.\n") +
                              QString::fromStdString(data_home.data_dir().string()) +
                              QStringLiteral(": Not a directory\n")))
        << said.toStdString();
    run.signal(SIGTERM);
    ASSERT_TRUE(run.process().waitForFinished(60000));
    EXPECT_EQ(run.process().exitCode(), 1);
    EXPECT_FALSE(said.contains(QStringLiteral("Unhandled"))) << said.toStdString();
}

TEST(AppProcess, SigintEndsTheProgramLikeClosingTheWindow) {
    TempDataHome data_home;
    const fs::path app_log = data_home.data_dir() / "app.log";
    ProgramRun run(data_home);
    ASSERT_TRUE(wait_for_log(app_log, QStringLiteral("app_opened")));
    run.signal(SIGINT);
    ASSERT_TRUE(run.process().waitForFinished(60000));
    EXPECT_EQ(run.process().exitCode(), 0);
    EXPECT_TRUE(log_lines(app_log).last().endsWith(QStringLiteral("Application exiting exit_code=0")));
}

// The network, secret store and archive libraries (and the dozens they pull in) are opened on first use only.
TEST(AppProcess, HomeWindowStartsWithoutTheNetworkSecretOrArchiveLibraries) {
    TempDataHome data_home;
    const fs::path app_log = data_home.data_dir() / "app.log";
    ProgramRun run(data_home);
    ASSERT_TRUE(wait_for_log(app_log, QStringLiteral("app_opened")));
    const std::string maps = read_file(fs::path("/proc") / std::to_string(run.process().processId()) / "maps");
    ASSERT_NE(maps.find("libQt6Widgets"), std::string::npos) << "not the program's map";
    for (const char* library : {"libcurl", "libsecret-1", "libzip", "libcrypto", "libsqlite3", "libquillmere_loopback"}) {
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded at start-up";
    }
}

struct TerminalSignalCase {
    const char* state;  // what the probe holds open when the signal comes
    bool settles_a_run;
};

void PrintTo(const TerminalSignalCase& c, std::ostream* os) { *os << c.state; }

class TerminalSignalProcess : public ::testing::TestWithParam<TerminalSignalCase> {};

// A logout, a shutdown or a kill ends the program whatever is open: no support prompt after a finished run,
// no question while work runs (which is cancelled and settled first), no open dialog waiting for a click.
TEST_P(TerminalSignalProcess, SigtermEndsTheProgramWithNothingAsked) {
    const TerminalSignalCase& c = GetParam();
    TempDataHome data_home;
    TempDir folder;
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(data_home.home().string()));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(data_home.xdg_data_home().string()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(QM_BINARY_DIR "/tests/app/qm_terminal_signal_probe"),
                {QString::fromLatin1(c.state), folder.qpath()});
    ASSERT_TRUE(probe.waitForStarted(10000));
    QDeadlineTimer ready(20000);
    while (!probe.canReadLine() && !ready.hasExpired() && probe.state() == QProcess::Running) {
        probe.waitForReadyRead(100);
    }
    ASSERT_EQ(probe.readLine().trimmed(), QByteArray("ready")) << probe.readAllStandardError().toStdString();

    ::kill(static_cast<pid_t>(probe.processId()), SIGTERM);
    const bool ended = probe.waitForFinished(30000);
    if (!ended) probe.kill();
    ASSERT_TRUE(ended) << "the program was still waiting after the signal";
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    const fs::path run_closed = folder.path() / "run-closed";
    if (c.settles_a_run) {
        EXPECT_EQ(read_file(run_closed), "canceled\n");
    } else {
        EXPECT_FALSE(fs::exists(run_closed));
    }
}

INSTANTIATE_TEST_SUITE_P(States, TerminalSignalProcess,
                         ::testing::Values(TerminalSignalCase{"prompt", false}, TerminalSignalCase{"working", true},
                                           TerminalSignalCase{"dialog", false}),
                         [](const auto& info) { return std::string(info.param.state); });

TEST(AppProcess, MissingStylesheetEndsStartUpAndKeepsThePreviousLogs) {
    TempDataHome data_home;
    const fs::path app_log = data_home.data_dir() / "app.log";
    const fs::path error_log = data_home.data_dir() / "error.log";
    fs::create_directories(data_home.data_dir());
    { QFile f(QString::fromStdString(app_log.string())); f.open(QIODevice::WriteOnly); f.write("previous launch\n"); }
    { QFile f(QString::fromStdString(error_log.string())); f.open(QIODevice::WriteOnly); f.write("previous error\n"); }

    // A copy of the program far from the build's assets folder finds no stylesheet.
    TempDir elsewhere;
    const fs::path copy = elsewhere.path() / "quillmere";
    fs::copy_file(QM_APP_BINARY, copy);
    ProgramRun run(data_home, QString::fromStdString(copy.string()));
    ASSERT_TRUE(run.process().waitForFinished(60000));
    EXPECT_EQ(run.process().exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(run.process().readAllStandardError()).contains(QStringLiteral("warm_blue.qss")));
    EXPECT_EQ(read_file(app_log), "previous launch\n");
    EXPECT_EQ(read_file(error_log), "previous error\n");
    EXPECT_FALSE(fs::exists(data_home.data_dir() / "observability" / "events"));
}

} // namespace
} // namespace quillmere::app
