/*
 * Checks how files reach the trash through the program's own trash or, where that cannot be made,
 * through gio, trash-put or osascript. Fake programs with shell script bodies play the tools: they
 * log their arguments, and the tests compare that log and the reported outcome with what is left
 * on disk. The fixture's options block the own trash, so its tests fall through to the tools
 * unless they pass other options. The rest covers the command lines, deletion for good and a run
 * of the real gio where it is installed.
 */
#include "trash/system_trash.h"

#include "base/paths.h"
#include "support/fake_programs.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

#include <climits>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace quillmere::trash;
using quillmere::base::FileIdentity;
using quillmere::base::HeldFolder;
using quillmere::base::to_qstring;
using quillmere::testing::FakePrograms;
using quillmere::testing::read_file;
using quillmere::testing::TempDataHome;
using quillmere::testing::TempDir;

namespace {

// A fake tool that logs its arguments one per line, then removes the paths it was given
// (skipping a leading "trash" word for gio), and exits with the given status.
std::string fake_tool(const fs::path& log, int status, bool remove = true) {
    // printf writes each argument unchanged, where echo might interpret a backslash. The log
    // appears only once the tool has an argument to write. Its path stands in single quotes and so
    // must not contain one.
    std::string body = "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done\n";
    // rm is called by its full path, so it does not depend on PATH. Its failures do not count, as
    // the exit line sets the status: for osascript the loop also hands it "-e" and the script
    // text.
    if (remove) body += "for a in \"$@\"; do [ \"$a\" = trash ] || /bin/rm -f \"$a\"; done\n";
    return body + "exit " + std::to_string(status);
}

// Options under which the program's own trash cannot be made, so that the desktop tools are used.
TrashOptions without_own_trash(const TempDir& dir, const char* platform = "linux") {
    const fs::path blocker = dir.write("blocker", "a file where the data folder should be");
    return {.platform_name = QString::fromLatin1(platform), .freedesktop = {.data_home = blocker / "data"}};
}

// dir has to be declared first: the log path and the options, which write their blocker file into
// it, are built from it.
class TrashTest : public ::testing::Test {
protected:
    TempDir dir;
    FakePrograms fakes;
    fs::path log = dir.path() / "tool.log";
    TrashOptions linux_options = without_own_trash(dir);

    // Each test then adds the tools it wants found; one that adds none runs as if none were
    // installed.
    void SetUp() override { fakes.isolate_path(); }
    // An empty result means that no logging tool ran.
    std::string calls() const { return fs::exists(log) ? read_file(log) : std::string(); }
};

// The gio fake would succeed if it were called, so the empty log shows that the paths were sorted
// out before any tool started. A dangling link counts as missing, like a path that does not exist.
TEST_F(TrashTest, EmptyAndMissingPathsRunNothing) {
    fakes.add("gio", fake_tool(log, 0));
    EXPECT_EQ(move_many_to_trash({}, linux_options), TrashResult{});
    const auto missing = dir.path() / "gone.txt";
    std::error_code ec;
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling", ec);
    const auto result = move_many_to_trash({missing, dir.path() / "dangling"}, linux_options);
    EXPECT_TRUE(result.moved.empty());
    EXPECT_EQ(result.not_moved, (std::vector<fs::path>{missing, dir.path() / "dangling"}));
    EXPECT_FALSE(move_to_trash(missing, linux_options));
    EXPECT_EQ(calls(), "");
}

// The single "trash" word in the log shows one run for both files. Results keep the order of the
// request, with the missing path taken out. Passed as an absolute path, -a.txt cannot be read as
// an option.
TEST_F(TrashTest, GioGetsAbsolutePathsInOneRun) {
    fakes.add("gio", fake_tool(log, 0));
    const auto a = dir.write("-a.txt", "a");
    const auto b = dir.write("b c.txt", "b");
    const auto missing = dir.path() / "missing.txt";
    const auto result = move_many_to_trash({b, missing, a}, linux_options);
    EXPECT_EQ(result.moved, (std::vector<fs::path>{b, a}));
    EXPECT_EQ(result.not_moved, (std::vector<fs::path>{missing}));
    EXPECT_EQ(calls(), "trash\n" + b.string() + "\n" + a.string() + "\n");
}

// Exit status 0 is not enough: the path is looked at again afterwards, and a file that is still
// there was not moved.
TEST_F(TrashTest, ToolSuccessButPathStillThereIsNotMoved) {
    const auto kept = dir.write("kept.txt", "k");
    fakes.add("gio", fake_tool(log, 0, /*remove=*/false));
    const auto result = move_many_to_trash({kept}, linux_options);
    EXPECT_TRUE(result.moved.empty());
    EXPECT_EQ(result.not_moved, (std::vector<fs::path>{kept}));
}

TEST_F(TrashTest, TrashPutTakesOverWhenGioFails) {
    const auto a = dir.write("a.txt", "a");
    // This fake writes no log, so the log below holds only the call to trash-put, which gets the
    // path with no "trash" word before it.
    fakes.add("gio", "exit 1");
    fakes.add("trash-put", fake_tool(log, 0));
    EXPECT_TRUE(move_to_trash(a, linux_options));
    EXPECT_EQ(calls(), a.string() + "\n");
}

// The gio fake removes the file and then exits with 2. A vanished path alone proves nothing about
// where the file went, so without a tool that reports success it is not counted as moved.
TEST_F(TrashTest, BothToolsFailingMovesNothingEvenIfPathsWent) {
    const auto a = dir.write("a.txt", "a");
    fakes.add("gio", fake_tool(log, 2));
    fakes.add("trash-put", "exit 1");
    const auto result = move_many_to_trash({a}, linux_options);
    EXPECT_TRUE(result.moved.empty());
    EXPECT_EQ(result.not_moved, (std::vector<fs::path>{a}));
}

TEST_F(TrashTest, AToolThatTimesOutMovesNothingAndNoOtherToolRuns) {
    const auto a = dir.write("a.txt", "a");
    // exec replaces the shell with sleep, so stopping the tool's process stops the sleep itself
    // and leaves no child behind. Its 30 seconds are far beyond the 200 ms limit set below.
    fakes.add("gio", "exec /bin/sleep 30");
    fakes.add("trash-put", fake_tool(log, 0));
    TrashOptions options = linux_options;
    options.tool_timeout = std::chrono::milliseconds(200);
    const auto result = move_many_to_trash({a}, options);
    // A path that timed out is listed in both groups, so a caller who reads only not_moved still
    // sees it.
    EXPECT_EQ(result, (TrashResult{.not_moved = {a}, .timed_out = {a}}));
    EXPECT_EQ(outcome_of(result, a), TrashOutcome::timed_out);
    EXPECT_TRUE(fs::exists(a));
    // Only trash-put would write this log, so the empty text shows that the timeout ended the
    // attempt and no second tool was tried.
    EXPECT_EQ(calls(), "");
}

TEST_F(TrashTest, TheOwnTrashComesFirstAndNoToolRuns) {
    TempDataHome home;
    fakes.add("gio", fake_tool(log, 0));
    const auto a = dir.write("report.txt", "keep me");
    // Options without a data folder lead to the temporary data home. The gio fake is ready and
    // would remove the file, so the file's content in the trash and the empty log together show
    // which way was taken.
    EXPECT_TRUE(move_to_trash(a, {.platform_name = QStringLiteral("linux")}));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(read_file(home.xdg_data_home() / "Trash" / "files" / "report.txt"), "keep me");
    EXPECT_EQ(calls(), "");
}

TEST_F(TrashTest, WithoutAnyTrashNothingMoves) {
    const auto a = dir.write("report.txt", "keep me");
    EXPECT_FALSE(move_to_trash(a, linux_options));
    EXPECT_EQ(read_file(a), "keep me");
}

// A tool resolves its path again later: it gets none that no longer leads to the entry checked, and none
// whose info file it could not name (gio refuses such a name, trash-put spins on it for minutes).
TEST_F(TrashTest, ToolsGetOnlyPathsThatStillReachTheCheckedEntry) {
    fakes.add("gio", fake_tool(log, 0));
    const auto folder_path = dir.mkdir("folder");
    const auto a = dir.write("folder/a.txt", "a");
    // 255 bytes is a legal file name, but the info file would need another 10 for ".trashinfo".
    const std::string long_name = std::string(NAME_MAX - 4, 'x') + ".txt";
    const auto long_file = dir.write("folder/" + long_name, "long");
    const auto b = dir.write("folder/b.txt", "b");
    const HeldFolder folder = HeldFolder::open_root(folder_path);
    const auto identity = [](const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0);
        return FileIdentity::of(st);
    };
    // The identities are read while this list is built, before b is rewritten. The items point to
    // the held folder, which must stay alive as long as they are used.
    std::vector<TrashItem> items = {{.folder = &folder, .name = "a.txt", .expected = identity(a)},
                                    {.folder = &folder, .name = long_name, .expected = identity(long_file)},
                                    {.folder = &folder, .name = "b.txt", .expected = identity(b)}};
    // b is rewritten after its check.
    std::ofstream(b, std::ios::trunc) << "b, rewritten";
    // One outcome for each item, in the order of the items. The refused and the changed item do
    // not keep a.txt from being moved.
    EXPECT_EQ(move_items_to_trash(items, linux_options),
              (std::vector<TrashOutcome>{TrashOutcome::moved, TrashOutcome::refused, TrashOutcome::changed}));
    EXPECT_EQ(calls(), "trash\n" + a.string() + "\n");
    EXPECT_EQ(read_file(long_file), "long");
    EXPECT_EQ(read_file(b), "b, rewritten");

    // The folder moved away after it was held and another took its old path: the tool is sent where the held
    // folder is now, never to the file at the old path.
    fs::remove(log);
    const auto c = dir.write("folder/c.txt", "c");
    items = {{.folder = &folder, .name = "c.txt", .expected = identity(c)}};
    // The held folder is tied to the folder itself and not to its path, so it follows the rename.
    // From here on the path in c names the second file.
    fs::rename(folder_path, dir.path() / "moved");
    dir.write("folder/c.txt", "the other c");
    EXPECT_EQ(move_items_to_trash(items, linux_options), std::vector<TrashOutcome>{TrashOutcome::moved});
    EXPECT_EQ(calls(), "trash\n" + (dir.path() / "moved/c.txt").string() + "\n");
    EXPECT_EQ(read_file(c), "the other c");
}

TEST_F(TrashTest, RemovalForGoodTakesOnlyTheCheckedFile) {
    const auto a = dir.write("a.txt", "a");
    const HeldFolder folder = HeldFolder::open_root(dir.path());
    struct stat st {};
    ASSERT_EQ(::lstat(a.c_str(), &st), 0);
    const TrashItem item{.folder = &folder, .name = "a.txt", .expected = FileIdentity::of(st)};
    // Appending keeps the inode and grows the file from 1 byte to 10. The old identity must no
    // longer match, so the file stays until its identity is taken anew.
    std::ofstream(a, std::ios::app) << " and more";
    EXPECT_FALSE(remove_item_for_good(item));
    EXPECT_EQ(read_file(a), "a and more");
    ASSERT_EQ(::lstat(a.c_str(), &st), 0);
    EXPECT_TRUE(remove_item_for_good({.folder = &folder, .name = "a.txt", .expected = FileIdentity::of(st)}));
    EXPECT_FALSE(fs::exists(a));
}

TEST_F(TrashTest, MacosPathsAreArgumentsNotScript) {
    fakes.add("osascript", fake_tool(log, 0));
    // Quotes, a backslash and a curly apostrophe would each be at risk if the path were pasted
    // into the script text.
    const auto odd = dir.write("say \"hi\" \\ it\xe2\x80\x99s.txt", "x");
    const auto result = move_many_to_trash({odd}, without_own_trash(dir, "darwin"));
    EXPECT_EQ(result.moved, (std::vector<fs::path>{odd}));
    // The script text is logged as well and may span lines, so only the tail of the log is
    // compared: the path's length plus one for the newline.
    const std::string logged = calls();
    // The last argument is the path exactly as it is on disk.
    EXPECT_EQ(logged.substr(logged.size() - odd.string().size() - 1), odd.string() + "\n");
}

TEST(TrashCommands, BuildersKeepEveryPathOneArgument) {
    const std::vector<fs::path> paths{"/t/plain.txt", "/t/quote\"d.txt", "/t/back\\slash.txt",
                                      "/t/it\xe2\x80\x99s.txt", "/t/-dash.txt"};
    QStringList texts;
    for (const auto& p : paths) texts << to_qstring(p);
    const auto mac = macos_trash_command(paths);
    EXPECT_EQ(mac.program, "osascript");
    // "-e", the script and then the five paths, seven arguments in all. The script text itself
    // must contain no path.
    ASSERT_EQ(mac.arguments.size(), 2 + texts.size());
    EXPECT_EQ(mac.arguments[0], "-e");
    EXPECT_FALSE(mac.arguments[1].contains("plain.txt"));
    EXPECT_EQ(mac.arguments.mid(2), texts);
    EXPECT_EQ(gio_trash_command(paths), (ToolCommand{"gio", QStringList{"trash"} + texts}));
    EXPECT_EQ(trash_put_command(paths), (ToolCommand{"trash-put", texts}));
}

// The own trash is blocked, so the move has to go through the installed gio, which finds its trash
// through the temporary data home. Without the fixture the real PATH stays in use.
TEST(RealTrash, GioTrashesIntoTheDataHome) {
    if (QStandardPaths::findExecutable("gio").isEmpty()) GTEST_SKIP() << "gio is not installed";
    TempDir dir;
    TempDataHome home;
    const auto a = dir.write("real.txt", "content");
    EXPECT_TRUE(move_to_trash(a, without_own_trash(dir)));
    EXPECT_EQ(read_file(home.xdg_data_home() / "Trash" / "files" / "real.txt"), "content");
}

// A missing file is an error and not a silent success. A folder is refused even when it is empty.
TEST(PermanentDelete, RemovesFilesAndRefusesFolders) {
    TempDir dir;
    const auto file = dir.write("f.txt", "x");
    permanently_delete(file);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_THROW(permanently_delete(file), fs::filesystem_error);
    const auto folder = dir.mkdir("folder");
    EXPECT_THROW(permanently_delete(folder), fs::filesystem_error);
    EXPECT_TRUE(fs::exists(folder));
}

} // namespace
