/*
 * Checks where log and report text ends up. Logger stamps a line and hands the same text to its
 * stream callback and its file, while append_text_output and write_text_output put text at a path
 * and replace a link found there. The tests read the files back from disk.
 */
#include "engine_fixture.h"

#include "folder_sync/engine/output/run_log.h"
#include "folder_sync/engine/output/text_output.h"

#include "support/temp_env.h"

#include <QRegularExpression>

using namespace quillmere::folder_sync;
using namespace quillmere::folder_sync::testing;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;

namespace {

TEST(RunLog, LinesCarryLocalTimeAndReachStreamAndFile) {
    TempDir dir;
    const fs::path file = dir.path() / "run.log";
    Recorder recorder;
    Logger logger(file, recorder.sink());
    logger.log(QStringLiteral("first"));
    logger.log(QStringLiteral("name with\nline break"));
    // The break inside the second message comes out as a backslash and an n, so one call to log
    // stays one line.
    const QRegularExpression line(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] first\\n\\[[^]]+\\] name with\\\\nline break\\n$"));
    EXPECT_TRUE(line.match(recorder.stream()).hasMatch()) << recorder.stream().toStdString();
    EXPECT_EQ(QString::fromStdString(read_file(file)), recorder.stream());

    logger.reset();
    EXPECT_EQ(read_file(file), "");
    // Reaches the stream alone; the file stays empty after the reset.
    logger.write_stream(QStringLiteral("report only\n"));
    EXPECT_EQ(read_file(file), "");
    EXPECT_TRUE(recorder.stream().endsWith("report only\n"));
}

TEST(RunLog, LinesFromManyThreadsStayWhole) {
    TempDir dir;
    const fs::path file = dir.path() / "run.log";
    Logger logger(file, [](const QString&) {});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&logger, t] {
            // The run of forty x marks the end of a line. Lines mixed by two threads would break
            // that ending or the total of 4 × 200 = 800.
            for (int i = 0; i < 200; ++i) logger.log(QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(40, QLatin1Char('x')));
        });
    }
    for (auto& thread : threads) thread.join();
    const QStringList lines = QString::fromStdString(read_file(file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 800);
    for (const QString& line : lines) EXPECT_TRUE(line.endsWith(QString(40, QLatin1Char('x')))) << line.toStdString();
}

TEST(TextOutput, ALinkAtTheOutputPathIsReplacedNotFollowed) {
    TempDir dir;
    const fs::path victim = dir.write("victim.txt", "keep me");
    const fs::path log = dir.path() / "folder_sync.log";
    fs::create_symlink(victim, log);
    Logger logger(log, [](const QString&) {});
    logger.reset();
    EXPECT_FALSE(fs::is_symlink(log));
    logger.log(QStringLiteral("line"));
    EXPECT_EQ(read_file(victim), "keep me");

    const fs::path dangling = dir.path() / "dangling.txt";
    fs::create_symlink(dir.path() / "nowhere", dangling);
    // The result tells whether a link was replaced: true here, then false, as the path is a plain
    // file by the second call. Appending gives ab, and the later write starts over with c.
    EXPECT_TRUE(append_text_output(dangling, QStringLiteral("a")));
    EXPECT_FALSE(append_text_output(dangling, QStringLiteral("b")));
    EXPECT_EQ(read_file(dangling), "ab");
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    EXPECT_FALSE(write_text_output(dangling, QStringLiteral("c")));
    EXPECT_EQ(read_file(dangling), "c");
}

} // namespace
