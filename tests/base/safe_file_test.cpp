#include "base/safe_file.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>

using namespace quillmere::base;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;

namespace {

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

TEST(SafeFile, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    TempDir dir;
    const auto path = dir.write("state.json", "old");
    write_file_atomically(path, "new content");
    EXPECT_EQ(read_file(path), "new content");
    EXPECT_TRUE(only_entry_is(dir.path(), "state.json"));
}

TEST(SafeFile, AtomicWriteFailureRemovesTemporary) {
    TempDir dir;
    dir.mkdir("occupied");  // renaming a file onto a folder fails
    EXPECT_THROW(write_file_atomically(dir.path() / "occupied", "x"), std::system_error);
    EXPECT_TRUE(only_entry_is(dir.path(), "occupied"));
}

} // namespace
