/*
 * Runs the file helpers against real files in a temporary folder that each test makes for itself.
 * The helpers report failure as std::system_error, and where the reason matters a test catches it
 * and compares the errno value instead of only expecting a throw. After a refused or failed write
 * the tests also look at what is left on disk: the old content, the link or the folder must still
 * be there.
 */
#include "base/safe_file.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace quillmere::base;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;

namespace {

// Stops at the first foreign name. The count makes an empty folder fail too, since the loop alone
// would find nothing wrong there.
bool only_entry_is(const std::filesystem::path& folder, const std::string& name) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
        if (entry.path().filename() != name) return false;
    }
    return count == 1;
}

TEST(SafeFile, CreateOnlyRefusesAnExistingNameAndLeavesIt) {
    TempDir dir;
    const auto path = dir.write("notes.txt", "original");
    try {
        write_new_file(path, "new");
        FAIL() << "overwrote an existing file";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EEXIST);
    }
    EXPECT_EQ(read_file(path), "original");
    write_new_file(dir.path() / "fresh.txt", "new");
    EXPECT_EQ(read_file(dir.path() / "fresh.txt"), "new");
}

TEST(SafeFile, NeverFollowsALink) {
    TempDir dir;
    const auto target = dir.write("target.txt", "keep");
    std::filesystem::create_symlink(target, dir.path() / "link");
    EXPECT_THROW(create_exclusive(dir.path() / "link"), std::system_error);
    EXPECT_THROW(open_no_follow(dir.path() / "link", O_RDONLY), std::system_error);
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_TRUE(path_is_symlink(dir.path() / "link"));
    EXPECT_FALSE(is_regular_file_no_follow(dir.path() / "link"));
    EXPECT_TRUE(is_regular_file_no_follow(target));
    EXPECT_TRUE(is_directory_no_follow(dir.path()));
}

// Uses lstat so that a link would be judged by itself and not by its target. The mask drops the
// file type and keeps the permission, setuid, setgid and sticky bits. A failed lstat gives 0,
// which matches none of the modes expected below.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(SafeFile, PrivateFoldersAreTheUsersAloneAndExistingOnesKeepTheirMode) {
    TempDir dir;
    // With umask 022 the ordinary folder comes out as 0755. Under a stricter one such as 077 it
    // would be 0700 as well, and the 0700 of the private folders would prove nothing.
    const mode_t saved_umask = ::umask(022);
    const auto shared = dir.mkdir("shared");
    create_private_directories(dir.path() / "shared" / "data" / "logs");
    create_private_directories(dir.path() / "shared" / "data");  // already there
    const auto file = dir.write("file.txt");
    try {
        create_private_directories(file / "below");
        ADD_FAILURE() << "made a folder below a file";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOTDIR);
    }
    ::umask(saved_umask);
    EXPECT_EQ(mode_of(shared), 0755u);
    EXPECT_EQ(mode_of(dir.path() / "shared" / "data"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "shared" / "data" / "logs"), 0700u);
}

TEST(SafeFile, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    TempDir dir;
    const auto path = dir.write("state.json", "old");
    write_file_atomically(path, "new content");
    EXPECT_EQ(read_file(path), "new content");
    // A temporary left beside the target would be a second entry and fail this check.
    EXPECT_TRUE(only_entry_is(dir.path(), "state.json"));
}

TEST(SafeFile, AtomicWriteFailureRemovesTemporary) {
    TempDir dir;
    dir.mkdir("occupied");  // renaming a file onto a folder fails
    EXPECT_THROW(write_file_atomically(dir.path() / "occupied", "x"), std::system_error);
    EXPECT_TRUE(only_entry_is(dir.path(), "occupied"));
}

} // namespace
