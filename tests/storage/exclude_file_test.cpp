/*
 * Checks how an exclude file is read into a list of patterns and how a file that can't be used is
 * reported. The tests write real files, links and pipes into a temporary folder and pass their
 * paths to read_exclude_patterns. Failures arrive as one exception type whose problem, errno value
 * and message tell the causes apart.
 */
#include "storage/exclude_file.h"

#include "printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

using namespace quillmere::storage;
using quillmere::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// A line counts as a comment when "#" is its first character after trimming; further in, "#"
// belongs to the pattern. Some literals are split, as in "\x1c" "d", because a hex escape would
// otherwise take in the following letter as another digit.
TEST(ReadExcludePatterns, KeepsTrimmedPatternLinesInFileOrder) {
    const struct {
        const char* name;
        std::string content;
        QStringList patterns;
    } cases[] = {
        {"empty file", "", {}},
        {"comments and blanks", "# comment\n\n   \n  *.tmp  \n\t# indented comment\n", {"*.tmp"}},
        {"no final break", "a\nb", {"a", "b"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"old Mac breaks", "a\rb\r", {"a", "b"}},
        {"odd breaks", "a\vb\fc\x1c" "d\x1d" "e\x1e" "f", {"a", "b", "c", "d", "e", "f"}},
        {"Unicode breaks", "a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xa9" "d", {"a", "b", "c", "d"}},
        {"hash inside a pattern", "a#b\n#c\n", {"a#b"}},
        {"order and duplicates kept", "z\na\nz\n", {"z", "a", "z"}},
        {"non-ASCII pattern", "Fotos \xc3\xa9t\xc3\xa9/\n", {QString::fromUtf16(u"Fotos \u00e9t\u00e9/")}},
        {"byte-order mark dropped", "\xef\xbb\xbf*.tmp\n", {"*.tmp"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // The cases share one file name, so each write replaces the content of the case before.
        const fs::path file = dir.write("exclude.txt", c.content);
        EXPECT_EQ(read_exclude_patterns(file), c.patterns) << c.name;
    }
}

TEST(ReadExcludePatterns, FollowsALinkToAFile) {
    TempDir dir;
    const fs::path file = dir.write("real.txt", "*.log\n");
    fs::create_symlink(file, dir.path() / "link.txt");
    EXPECT_EQ(read_exclude_patterns(dir.path() / "link.txt"), QStringList{"*.log"});
}

TEST(ReadExcludePatterns, NamesTheProblemInOneTypedError) {
    TempDir dir;
    const fs::path folder = dir.mkdir("folder");
    // Opening a pipe for reading normally blocks until a writer appears, so code that opens it
    // before looking at the file type could hang this test instead of failing it.
    const fs::path pipe = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        const char* name;
        fs::path path;
        ExcludeFileError::Problem problem;
        // Set only where a system call failed; a wrong file type or bad encoding leaves it at 0.
        int error_number;
        // For the errno cases this is the system's own error text. The UTF-16 content above its
        // check is built with an explicit length of 6, since a plain C string would end at the
        // first zero byte.
        QString message;
    } cases[] = {
        {"missing", dir.path() / "missing.txt", ExcludeFileError::Problem::unreadable, ENOENT,
         "No such file or directory"},
        {"below a file", dir.write("plain.txt", "x") / "inner.txt", ExcludeFileError::Problem::unreadable, ENOTDIR,
         "Not a directory"},
        {"folder", folder, ExcludeFileError::Problem::not_a_file, 0, "not a file"},
        {"named pipe, no writer", pipe, ExcludeFileError::Problem::not_a_file, 0, "not a file"},
        {"latin-1 byte", dir.write("latin1.txt", "caf\xe9\n"), ExcludeFileError::Problem::not_utf8, 0,
         "not valid UTF-8 text"},
        {"bytes of UTF-16", dir.write("utf16.txt", std::string("\xff\xfe*\0.\0", 6)),
         ExcludeFileError::Problem::not_utf8, 0, "not valid UTF-8 text"},
        {"sequence cut off at the end", dir.write("cut.txt", "*.tmp\n\xc3"), ExcludeFileError::Problem::not_utf8, 0,
         "not valid UTF-8 text"},
    };
    for (const auto& c : cases) {
        try {
            read_exclude_patterns(c.path);
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (const ExcludeFileError& error) {
            EXPECT_EQ(error.problem(), c.problem) << c.name;
            EXPECT_EQ(error.error_number(), c.error_number) << c.name;
            EXPECT_EQ(error.message(), c.message) << c.name;
            EXPECT_EQ(error.path(), c.path) << c.name;
            // The code is the same for every problem, so callers that need the cause must ask
            // problem().
            EXPECT_EQ(error.code(), STORAGE_EXCLUDE_FILE_UNREADABLE) << c.name;
            EXPECT_FALSE(error.retryable()) << c.name;
        }
    }
}

// With errno 0 the system text would describe a success, so the constructor substitutes EIO.
TEST(ExcludeFileError, AnUnreadableFileWithoutErrnoReadsAsAnInputOutputError) {
    const ExcludeFileError error(ExcludeFileError::Problem::unreadable, 0, "/x");
    EXPECT_EQ(error.error_number(), EIO);
    EXPECT_EQ(error.message(), QString::fromUtf8(std::strerror(EIO)));
}

} // namespace
