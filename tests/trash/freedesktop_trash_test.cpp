/*
 * Moves real files from temporary folders into a trash made of files/ and info/, and checks what
 * lands there and what stays. The fixture fixes the clock and the time zone, so whole info files
 * can be compared byte by byte; its helper opens the parent folder, takes the file's identity and
 * hands both to trash_entry. A derived fixture puts a second file system below the temporary
 * folder to test which trash is chosen. The TrashNames tests call the naming functions without a
 * fixture, and the last test races a folder swap against the move.
 */
#include "trash/freedesktop_trash.h"
#include "trash/system_trash.h"

#include "support/folder_swap_racer.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>
#include <ctime>
#include <fstream>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quillmere::trash;
using quillmere::base::FileIdentity;
using quillmere::base::HeldFolder;
using quillmere::testing::FolderSwapRacer;
using quillmere::testing::read_file;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDataHome;
using quillmere::testing::TempDir;
using quillmere::testing::tree_state;

namespace {

// 2024-03-05 14:07:09 UTC.
constexpr std::time_t DELETED_AT = 1709647629;

// lstat describes the entry itself, so a symbolic link gives its own identity and not its
// target's. A failed lstat marks the test as failed but does not stop it, and the identity then
// comes from a zeroed struct.
FileIdentity identity_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return FileIdentity::of(st);
}

// Creates the missing parents first, as tests use it to fill a trash folder that they have just
// removed.
void write_at(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Sorted, because a directory iterator gives no fixed order. A missing folder counts as empty, so
// a check for "nothing was trashed" holds whether or not the trash folders were ever made.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The options name no data folder, so the trash is expected below the temporary data home. Tests
// change the options before they trash anything.
class FreedesktopTrashTest : public ::testing::Test {
protected:
    TempDataHome home;
    TempDir dir;
    ScopedEnv tz;
    FreedesktopTrashOptions options{.now = [] { return DELETED_AT; }};

    // DeletionDate is written in local time without a zone. tzset makes the C library read TZ
    // again; without both steps the expected 14:07:09 would depend on the machine.
    void SetUp() override {
        tz.set("TZ", "UTC");
        ::tzset();
    }
    void TearDown() override { ::tzset(); }

    fs::path trash() const { return home.xdg_data_home() / "Trash"; }
    // Takes the identity right before the move, so it matches unless something else interferes.
    // Tests that need a stale identity call trash_entry themselves.
    FreedesktopOutcome trash_file(const fs::path& path) {
        const HeldFolder folder = HeldFolder::open_root(path.parent_path());
        return trash_entry(folder, path.filename().string(), identity_of(path), options);
    }
};

TEST_F(FreedesktopTrashTest, MovesIntoTheHomeTrashWithItsInfoFile) {
    // A blank, a percent sign, the byte 0xff, which is never valid in UTF-8, and a two-byte
    // character. The file in the trash must keep these bytes exactly; only the info file escapes
    // them.
    const std::string name = "a b%c\xff\xc3\xa9.txt";
    const fs::path file = dir.write("folder/" + name, "content");
    const auto outcome = trash_file(file);
    ASSERT_EQ(outcome.result, FreedesktopResult::moved) << outcome.reason;
    // symlink_status looks at the entry itself, so even a dangling link left at the old place
    // would fail this check.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    EXPECT_EQ(outcome.trashed_file, trash() / "files" / name);
    EXPECT_EQ(read_file(trash() / "files" / name), "content");
    // Every byte that is not plain ASCII, and the blank and the percent sign, are escaped.
    const std::string folder = percent_encode_path((dir.path() / "folder").string());
    EXPECT_EQ(read_file(trash() / "info" / (name + ".trashinfo")),
              "[Trash Info]\nPath=" + folder + "/a%20b%25c%FF%C3%A9.txt\nDeletionDate=2024-03-05T14:07:09\n");
    // Exactly 0700: group and others get no access to what was trashed.
    EXPECT_EQ(fs::status(trash()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A name is free only when neither files/ nor info/ has it, because the two entries of one trashed
// file share their name, with .trashinfo added in info/. Numbering starts at 2, so a second
// report.txt becomes report.2.txt.
TEST_F(FreedesktopTrashTest, ANameTakenInTheTrashGetsAnother) {
    struct Case {
        const char* name;
        std::vector<std::string> in_files;  // already in the trash
        std::vector<std::string> in_info;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"free", {}, {}, "report.txt"},
        {"trashed before", {"report.txt"}, {"report.txt.trashinfo"}, "report.2.txt"},
        {"twice before", {"report.txt", "report.2.txt"}, {"report.txt.trashinfo", "report.2.txt.trashinfo"},
         "report.3.txt"},
        // A file without an info file, and an info file without a file, both keep their name.
        {"stray file", {"report.txt"}, {}, "report.2.txt"},
        {"stray info", {}, {"report.txt.trashinfo"}, "report.2.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without any trash folder; otherwise the names left by the case before
        // would shift the numbers.
        fs::remove_all(trash());
        for (const auto& n : c.in_files) write_at(trash() / "files" / n, "old");
        for (const auto& n : c.in_info) write_at(trash() / "info" / n, "old");
        const fs::path file = dir.write("report.txt", "new");
        const auto outcome = trash_file(file);
        ASSERT_EQ(outcome.result, FreedesktopResult::moved) << outcome.reason;
        EXPECT_EQ(outcome.trashed_file.filename(), c.expected);
        EXPECT_EQ(read_file(trash() / "files" / c.expected), "new");
        // Path keeps the name the file had, even where the trash stores it as report.2.txt or
        // report.3.txt.
        EXPECT_TRUE(read_file(trash() / "info" / (std::string(c.expected) + ".trashinfo")).find("/report.txt\n") !=
                    std::string::npos);
        // Entries that were there before must be neither overwritten nor renamed.
        for (const auto& n : c.in_files) EXPECT_EQ(read_file(trash() / "files" / n), "old");
        for (const auto& n : c.in_info) EXPECT_EQ(read_file(trash() / "info" / n), "old");
    }
}

TEST_F(FreedesktopTrashTest, ANameOfTheLongestLengthIsShortenedInTheTrashOnly) {
    // 255 bytes: two-byte characters up to the end, so that a cut could land inside one.
    std::string name;
    while (name.size() + 2 <= NAME_MAX - 4) name += "\xc3\xa9";
    // With NAME_MAX at 255 the loop stops at 250 bytes, or 125 characters. The extension makes
    // 254, and one x in front fills the last byte.
    name += ".jpg";
    while (name.size() < NAME_MAX) name.insert(0, "x");
    ASSERT_EQ(name.size(), static_cast<std::size_t>(NAME_MAX));
    const fs::path file = dir.write(name, "long");
    // The first round needs a shorter name because ".trashinfo" takes 10 of the 255 bytes, leaving
    // 245. The second round trashes the same name again: the shortened name is now taken, so ".2"
    // goes in before the extension and the stem gives up room for it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) dir.write(name, "long");
        const auto outcome = trash_file(file);
        ASSERT_EQ(outcome.result, FreedesktopResult::moved) << outcome.reason;
        const std::string trashed = outcome.trashed_file.filename().string();
        EXPECT_LE(outcome.info_file.filename().string().size(), static_cast<std::size_t>(NAME_MAX));
        EXPECT_EQ(outcome.info_file.filename().string(), trashed + ".trashinfo");
        EXPECT_TRUE(trashed.ends_with(round == 0 ? ".jpg" : ".2.jpg")) << trashed;
        // Decoding turns a broken UTF-8 sequence into a replacement character, so the text
        // survives the round trip unchanged only if no character was cut in half.
        EXPECT_TRUE(QString::fromUtf8(trashed.c_str()).toUtf8().toStdString() == trashed) << "cut inside a character";
        EXPECT_EQ(read_file(outcome.trashed_file), "long");
        // The info file keeps the real name.
        EXPECT_NE(read_file(outcome.info_file).find("/" + percent_encode_path(name) + "\n"), std::string::npos);
    }
}

TEST_F(FreedesktopTrashTest, AFileThatIsNotTheOneCheckedStays) {
    const fs::path file = dir.path() / "a.txt";
    // One held folder serves all cases; only the entry inside it changes.
    const HeldFolder folder = HeldFolder::open_root(dir.path());
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // "checked" and "checkeD" both have seven bytes, so the second case cannot be told by size.
    // The rename brings in another file under the same name.
    const std::vector<Case> cases = {
        {"rewritten", [&] { std::ofstream(file, std::ios::trunc) << "other content"; }},
        {"replaced by a file of the same size", [&] { fs::rename(dir.write("b.txt", "checkeD"), file); }},
        {"gone", [&] { fs::remove(file); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("a.txt", "checked");
        // The identity has to be taken before the change, since the test plays a file that changes
        // between the check and the move.
        const FileIdentity checked = identity_of(file);
        c.change();
        EXPECT_EQ(trash_entry(folder, "a.txt", checked, options).result, FreedesktopResult::changed);
        // No half entry may remain either: an info file without its file would show up here.
        EXPECT_TRUE(names_in(trash() / "files").empty());
        EXPECT_TRUE(names_in(trash() / "info").empty());
    }
}

// A folder on another file system: a small tmpfs where the test may mount one, else a seam that makes the
// folder's own device differ from the home trash's.
class OtherDeviceTest : public FreedesktopTrashTest {
protected:
    // Member initializers of this class run after the base class is built, so dir already exists
    // here.
    fs::path top = dir.path() / "mnt";
    bool mounted = false;
    // Inode numbers that the seam reports as being on the other device. It is handed only a stat
    // result and no path, so the inode is what it can look up.
    std::set<ino_t> on_other_device;

    void SetUp() override {
        FreedesktopTrashTest::SetUp();
        fs::create_directories(top);
        // Mounting normally needs special rights. A refusal is no test failure: the seam below
        // takes over, and the tests stay the same.
        mounted = ::mount("tmpfs", top.c_str(), "tmpfs", 0, "size=4m,mode=0755") == 0;
        if (!mounted) {
            options.device_of = [this](const struct stat& st) {
                return on_other_device.count(st.st_ino) ? static_cast<dev_t>(0x7fff0001) : st.st_dev;
            };
        }
    }
    void TearDown() override {
        // Detaching works even while something below the mount is still open. TearDown runs before
        // the members are destroyed, so the mount is gone before dir is.
        if (mounted) ::umount2(top.c_str(), MNT_DETACH);
        FreedesktopTrashTest::TearDown();
    }
    fs::path write_below_top(const std::string& relative, const std::string& content) {
        const fs::path path = dir.write("mnt/" + relative, content);
        // Marks the file and each folder up to and including top, and stops before top's parent.
        // For photos/2024/beach.jpg these are beach.jpg, 2024, photos and mnt, so the device
        // changes exactly at mnt, as it would at a mount point.
        for (fs::path p = path; p != top.parent_path(); p = p.parent_path()) on_other_device.insert(identity_of(p).inode);
        return path;
    }
};

TEST_F(OtherDeviceTest, GoesToTheTrashOfItsOwnFileSystem) {
    // The per-user trash folder carries the numeric user id, either as .Trash/<uid> or as
    // .Trash-<uid>.
    const std::string uid = std::to_string(::geteuid());
    TempDir elsewhere;
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string trash_folder;  // below the top folder
    };
    // The shared .Trash is used only when it is a real folder with the sticky bit. In the other
    // cases the file still gets trashed, in the user's own .Trash-<uid> next to it.
    const std::vector<Case> cases = {
        {"no shared trash", [] {}, ".Trash-" + uid},
        {"a shared trash with the sticky bit",
         [&] {
             fs::create_directory(top / ".Trash");
             // Set in a step of its own, because the umask would take bits away from a mode given
             // at creation.
             fs::permissions(top / ".Trash", fs::perms(01777));
         },
         ".Trash/" + uid},
        {"a shared trash without the sticky bit",
         [&] {
             fs::create_directory(top / ".Trash");
             fs::permissions(top / ".Trash", fs::perms(0777));
         },
         ".Trash-" + uid},
        {"a shared trash that is a link",
         [&] {
             // The link's target has the sticky bit itself, so the link is the only reason left to
             // turn this .Trash down.
             fs::create_directories(elsewhere.path() / "sticky");
             fs::permissions(elsewhere.path() / "sticky", fs::perms(01777));
             fs::create_directory_symlink(elsewhere.path() / "sticky", top / ".Trash");
         },
         ".Trash-" + uid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties top but keeps it, as it may be a mount point. remove_all deletes a link itself
        // and does not follow it.
        for (const auto& entry : fs::directory_iterator(top)) fs::remove_all(entry.path());
        c.prepare();
        const fs::path file = write_below_top("photos/2024/beach.jpg", "sand");
        const auto outcome = trash_file(file);
        ASSERT_EQ(outcome.result, FreedesktopResult::moved) << outcome.reason;
        EXPECT_EQ(outcome.trashed_file, top / c.trash_folder / "files/beach.jpg");
        EXPECT_EQ(read_file(top / c.trash_folder / "files/beach.jpg"), "sand");
        // Relative to the top folder of that file system.
        EXPECT_EQ(read_file(top / c.trash_folder / "info/beach.jpg.trashinfo"),
                  "[Trash Info]\nPath=photos/2024/beach.jpg\nDeletionDate=2024-03-05T14:07:09\n");
        // Holds below a shared .Trash too: others may enter that folder, but not the user's part
        // of it.
        EXPECT_EQ(fs::status(top / c.trash_folder).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_TRUE(names_in(trash() / "files").empty()) << "the home trash is for the home's file system";
        EXPECT_TRUE(names_in(elsewhere.path() / "sticky").empty());
    }
}

// Nothing moves where no trash can be made: the caller decides (the tools, or removal for good).
TEST_F(FreedesktopTrashTest, NoTrashFolderMeansUnavailable) {
    // No folder can be made below a plain file, whatever rights the test runs with. Taking write
    // permission away would not stop root.
    const fs::path blocker = dir.write("blocker", "a file where the data folder should be");
    options.data_home = blocker / "data";
    const fs::path file = dir.write("a.txt", "kept");
    const auto outcome = trash_file(file);
    EXPECT_EQ(outcome.result, FreedesktopResult::unavailable);
    EXPECT_FALSE(outcome.reason.empty());
    EXPECT_EQ(read_file(file), "kept");
}

// Attempt 0 keeps the name, and attempt n puts the number n+1 before the last extension. The limit
// counts bytes and is met by cutting the stem: at 8 bytes, ".2.txt" takes 6 of "abcdefgh.txt" and
// leaves "ab". The leading dot of .bashrc starts no extension, and an extension too long for the
// limit is cut like the rest of the name.
TEST(TrashNames, ShortenedNamesKeepTheirEndAndCharacters) {
    struct Case {
        std::string name;
        int attempt;
        std::size_t limit;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"report.txt", 0, 245, "report.txt"},
        {"report.txt", 1, 245, "report.2.txt"},
        {".bashrc", 2, 245, ".bashrc.3"},
        {"archive.tar.gz", 1, 245, "archive.tar.2.gz"},
        {"abcdefgh.txt", 0, 8, "abcd.txt"},
        {"abcdefgh.txt", 1, 8, "ab.2.txt"},
        {"a\xc3\xa9\xc3\xa9.txt", 0, 8, "a\xc3\xa9.txt"},  // never half a character
        {"noextension", 0, 4, "noex"},
        {"x.averyveryverylongextension", 0, 8, "x.averyv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trash_name_for(c.name, c.attempt, c.limit), c.expected);
    }
    // 255 less the 10 bytes of ".trashinfo".
    EXPECT_EQ(longest_trash_name(255), 245u);
}

// The slash stays, so a path keeps its shape. The newline becomes %0A, which also keeps the Path
// entry on a single line of the info file.
TEST(TrashNames, PercentEncoding) {
    EXPECT_EQ(percent_encode_path("/home/ann/A-Z_a.z~!*'()0/"), "/home/ann/A-Z_a.z~!*'()0/");
    EXPECT_EQ(percent_encode_path("/x/a b#?%&=+;\n\x01\xff"), "/x/a%20b%23%3F%25%26%3D%2B%3B%0A%01%FF");
}

// A folder swapped for a link while files are trashed: each goes from the real folder into the trash, or
// stays; nothing outside the root is moved or changed.
TEST_F(FreedesktopTrashTest, ASwappedFolderNeverSendsAnOutsideFileToTheTrash) {
    const fs::path root = dir.mkdir("root");
    const fs::path sub = dir.mkdir("root/sub");
    const fs::path outside = dir.mkdir("elsewhere");
    const HeldFolder held_root = HeldFolder::open_root(root);
    int moved = 0;
    for (int round = 0; round < 60; ++round) {
        // Both files have the same name and content, so only the identity tells the inside file
        // from the outside one.
        const fs::path file = dir.write("root/sub/a.jpg", "photo " + std::to_string(round));
        dir.write("elsewhere/a.jpg", "photo " + std::to_string(round));
        const auto before = tree_state(outside);
        const FileIdentity checked = identity_of(file);
        FolderSwapRacer racer(sub, outside);
        racer.start();
        // Stays empty when the folder could not be opened, which is a valid end of a round.
        std::optional<TrashOutcome> outcome;
        try {
            // Opened from the held root while the racer swaps sub. The item keeps a pointer to
            // this folder, so the folder must outlive the call.
            const HeldFolder folder = held_root.open_folder("sub");
            outcome = move_items_to_trash({{.folder = &folder, .name = "a.jpg", .expected = checked}},
                                          {.platform_name = QStringLiteral("linux"), .freedesktop = options})
                          .front();
        } catch (const std::system_error& error) {
            // ELOOP is the error for meeting a link where none may be followed. Any other error
            // means the folder was lost in a way the test does not allow.
            EXPECT_EQ(error.code().value(), ELOOP) << error.what();
        }
        // Must come before the checks and the next round: a write to root/sub while the link is in
        // place would land in the outside folder.
        racer.stop();
        if (outcome) {
            EXPECT_TRUE(*outcome == TrashOutcome::moved || *outcome == TrashOutcome::changed);
            if (*outcome == TrashOutcome::moved) ++moved;
        }
        EXPECT_EQ(tree_state(outside), before) << "round " << round;
        fs::remove_all(trash());
    }
    // Without one real move the test would pass even if each round had been turned away.
    EXPECT_GT(moved, 0);
}

} // namespace
