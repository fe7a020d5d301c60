/*
 * Checks the two plain-text logs, app.log and error.log, that lie beside the observability folder.
 * Messages are escaped and formatted into one stamped line, then appended; an exception report
 * puts a multi-line block in error.log and, unless told not to, a one-line summary in app.log. The
 * tests read the files back and compare them without the changing time stamp. The last one writes
 * from several threads to show that lines and whole reports stay in one piece.
 */
#include "shell/observability/app_log.h"

#include "shell/observability/test_helpers.h"

#include "base/paths.h"
#include "errors/sync_errors.h"
#include "errors/storage_error.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace quillmere::observability {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using test::lines_of;

// Group 1 is the tag and group 2 the message. The time must be whole UTC seconds, and the tag
// cannot contain a closing bracket.
const std::regex LINE_FORM(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] \[([^\]]*)\] (.*))");

class AppLogTest : public ::testing::Test {
protected:
    TempDir dir;
    // The fixture does not create this folder, so the appenders have to.
    std::filesystem::path data = dir.path() / "data";
    std::filesystem::path root = data / "observability";
    std::string app_log() const { return read_file(data / "app.log"); }
    std::string error_log() const { return read_file(data / "error.log"); }
};

TEST(AppLogPaths, LogsLieBesideTheRoot) {
    EXPECT_EQ(app_log_file_path("/d/observability"), std::filesystem::path("/d/app.log"));
    // A trailing slash must not count as another path level, which would put the log inside the
    // observability folder.
    EXPECT_EQ(error_log_file_path("/d/observability/"), std::filesystem::path("/d/error.log"));
}

TEST(AppLogFormat, LineHasUtcSecondTagAndMessage) {
    // The 789012 microseconds are cut off, not rounded: the line says 56 seconds, not 57.
    const auto time = test::utc(2024, 5, 1, 12, 34, 56, 789012);
    EXPECT_EQ(format_log_line(time, "event", "preview_started workflow=folder_sync"),
              "[2024-05-01T12:34:56Z] [event] preview_started workflow=folder_sync\n");
}

TEST(AppLogFormat, ControlCharactersAreEscapedSoOneCallIsOneLine) {
    const struct {
        QString raw;
        QString escaped;
    } cases[] = {
        {"plain text, ümlaut", "plain text, ümlaut"},
        {"name\nfake line", "name\\nfake line"},
        {"cr\rhere", "cr\\rhere"},
        {"tab\there", "tab\\there"},
        {QString("esc") + QChar(0x1b) + "[31m", "esc\\x1b[31m"},
        {QString("nul") + QChar(0) + "x", "nul\\x00x"},
        {QString("del") + QChar(0x7f), "del\\x7f"},
        {QString("nel") + QChar(0x85), "nel\\x85"},
        {QString("sep") + QChar(0x2028) + "x", "sep\\u2028x"},
        // A file name whose bytes are not UTF-8 shows those bytes.
        {quillmere::base::path_qstring("old\xff.txt"), "old\\xff.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_log_text(c.raw), c.escaped);
        // The tag gets a line break too, so the count of one below holds only if both tag and
        // message are escaped and the sole break is the final one.
        const QString line = format_log_line(test::utc(2024, 1, 1), "tag\n", c.raw);
        EXPECT_EQ(line.count(u'\n'), 1) << line.toStdString();
        EXPECT_TRUE(line.endsWith(c.escaped + "\n")) << line.toStdString();
    }
}

TEST_F(AppLogTest, AppendCreatesTheFolderAndAddsLines) {
    append_app_log_line(root, "app", "Application starting");
    append_app_log_line(root, "folder_sync.worker", "Sync worker started");
    append_error_log_line(root, "app", "only in the error log");
    const auto lines = lines_of(app_log());
    ASSERT_EQ(lines.size(), 2u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, LINE_FORM)) << lines[0];
    EXPECT_EQ(m[1], "app");
    EXPECT_EQ(m[2], "Application starting");
    EXPECT_EQ(test::after_time(lines[1]), "[folder_sync.worker] Sync worker started");
    EXPECT_EQ(test::after_time(error_log()), "[app] only in the error log\n");
    // Root is used to work out where the logs go; creating it is not part of appending.
    EXPECT_FALSE(std::filesystem::exists(root)) << "the appenders create only the log's folder";
}

TEST_F(AppLogTest, AppendFailureReachesTheCaller) {
    // Opening a directory for writing fails whatever the user's rights are, so this forces the
    // error without changing permissions.
    std::filesystem::create_directories(data / "app.log");  // a folder where the log should be
    EXPECT_THROW(append_app_log_line(root, "app", "x"), std::system_error);
}

TEST_F(AppLogTest, ExceptionReportWritesSummaryContextTracebackAndBlankLine) {
    try {
        throw storage::StorageError("  Dropbox refused the request.  ", {.code = "dropbox_http_error"});
    } catch (const std::exception& e) {
        append_error_log_exception(root, "folder_sync.worker", e, "Sync worker failed.");
    }
    // The summary joins context, type name and message, with the blanks trimmed at both ends of
    // the message.
    EXPECT_EQ(test::after_time(app_log()),
              "[folder_sync.worker] Sync worker failed. StorageError: Dropbox refused the request.\n");

    const std::string report = error_log();
    const auto lines = lines_of(report);
    ASSERT_GE(lines.size(), 4u) << report;
    EXPECT_EQ(test::after_time(lines[0]), "[folder_sync.worker] Sync worker failed.");
    EXPECT_EQ(lines[1], "Traceback (most recent call last):");
    // The frames come from the error type, which has to record its stack when thrown; the standard
    // exceptions in the concurrency test below give no such lines.
    EXPECT_NE(report.find("  at "), std::string::npos) << "the stack of the throw is missing:\n" << report;
    EXPECT_EQ(lines.back(), "");
    // Here the two leading blanks of the message stay, after the single space that follows the
    // colon. Only the trailing ones go, unlike in the app.log summary.
    EXPECT_EQ(lines[lines.size() - 2], "StorageError:   Dropbox refused the request.");
    EXPECT_TRUE(report.ends_with("request.\n\n")) << "trailing blanks trimmed, then one empty line";
}

TEST_F(AppLogTest, BlankMessageGivesContextAndTypeAlone) {
    // A message of blanks counts as empty, so the type name stands without a colon after it.
    append_error_log_exception(root, "app", std::runtime_error("   "), "Unhandled exception reached top-level handler.");
    EXPECT_EQ(test::after_time(app_log()), "[app] Unhandled exception reached top-level handler. runtime_error\n");
}

TEST_F(AppLogTest, WithoutSummaryNothingReachesAppLog) {
    append_error_log_exception(root, "photo_archive.worker", std::runtime_error("private"), "Archive failed.",
                               /*include_app_summary=*/false);
    // The file must not even be created, while the message still reaches error.log in full.
    EXPECT_FALSE(std::filesystem::exists(data / "app.log"));
    EXPECT_NE(error_log().find("runtime_error: private"), std::string::npos);
}

TEST_F(AppLogTest, LineBreakInAnExceptionTextCannotForgeALogLine) {
    // Written raw, the part after the break would look like a genuine entry with its own time and
    // tag.
    const std::string forged = "a\n[2024-01-01T00:00:00Z] [app] forged";
    append_error_log_exception(root, "app", std::runtime_error("copy failed: " + forged), "Failed.");
    EXPECT_EQ(lines_of(app_log()).size(), 1u);
    for (const auto& line : lines_of(error_log())) {
        EXPECT_FALSE(line.starts_with("[2024-01-01")) << "error.log gained a forged line";
    }
    // The text is kept for the reader; only its line break becomes a backslash and an n.
    EXPECT_NE(error_log().find("copy failed: a\\n[2024-01-01T00:00:00Z] [app] forged"), std::string::npos);
}

TEST_F(AppLogTest, ExceptionPointerCoversForeignExceptions) {
    try {
        // An int has no what(), so the summary can give nothing beyond its type name.
        throw 42;
    } catch (...) {
        append_error_log_exception(root, "app", std::current_exception(), "Odd failure.");
    }
    EXPECT_EQ(test::after_time(app_log()), "[app] Odd failure. int\n");
    EXPECT_NE(error_log().find("Odd failure."), std::string::npos);
}

// Reports touch both files and consist of several lines, so this covers tearing within a line as
// well as lines of another thread landing inside a report.
TEST_F(AppLogTest, ConcurrentAppendsNeverTearLinesOrReports) {
    constexpr int threads = 6;
    constexpr int per_thread = 150;
    const QString filler(3000, u'x');  // long lines make a split write visible
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                const QString message = QString("t%1 i%2 ").arg(t).arg(i) + filler;
                // Threads 0 and 3 write reports and the other four write plain lines.
                if (t % 3 == 0) {
                    append_error_log_exception(root, "worker", std::runtime_error(message.toStdString()), "Report.");
                } else {
                    append_app_log_line(root, "worker", message);
                }
            }
        });
    }
    for (auto& thread : pool) thread.join();

    const auto app_lines = lines_of(app_log());
    // Every call leaves one line in app.log, as reports add their summary there: 6 threads times
    // 150 is 900.
    EXPECT_EQ(app_lines.size(), size_t(threads * per_thread));
    for (const auto& line : app_lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, LINE_FORM)) << line.substr(0, 80);
        // Plain lines and summaries both end with the message, so a missing filler at the end
        // means a cut line.
        ASSERT_TRUE(line.ends_with(filler.toStdString())) << line.substr(0, 80);
    }

    // Each report: context line, traceback header, the type line, an empty line.
    const auto error_lines = lines_of(error_log());
    // Two reporting threads with 150 reports of four lines make 1200. These exceptions are built
    // but not thrown, so no stack lines add to the four.
    ASSERT_EQ(error_lines.size(), size_t(2 * per_thread * 4));
    for (size_t i = 0; i < error_lines.size(); i += 4) {
        ASSERT_EQ(test::after_time(error_lines[i]), "[worker] Report.");
        ASSERT_EQ(error_lines[i + 1], "Traceback (most recent call last):");
        ASSERT_TRUE(error_lines[i + 2].starts_with("runtime_error: t")) << error_lines[i + 2].substr(0, 40);
        ASSERT_EQ(error_lines[i + 3], "");
    }
}

} // namespace
} // namespace quillmere::observability
