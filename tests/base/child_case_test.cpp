/*
 * Tests the helper that runs one named test case in a child process, where it can have mounts of
 * its own or give up its rights. The fixture builds a folder tree and hands its path over in an
 * environment variable; the ChildCaseChild cases read that path and do the checks inside the
 * child. The parent then looks at the result, and turns a skipped child into its own skip with the
 * same reason.
 */
#include "support/child_case.h"
#include "support/temp_env.h"

#include "base/paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

fs::path folder_from_environment(const char* name) { return base::to_path(qEnvironmentVariable(name)); }

TEST(ChildCaseChild, SeesItsOwnBindMount) {
    QM_CHILD_CASE_ONLY();
    const fs::path root = folder_from_environment("QM_TEST_CHILD_ROOT");
    // The file exists only under "a", so finding it under "b" proves that the mount took effect.
    bind_mount(root / "a", root / "b");
    EXPECT_TRUE(fs::exists(root / "b" / "only-in-a"));
}

TEST(ChildCaseChild, OrdinaryUserCannotWriteRootsFolder) {
    QM_CHILD_CASE_ONLY();
    const fs::path root = folder_from_environment("QM_TEST_CHILD_ROOT");
    become_ordinary_user();
    EXPECT_EQ(::geteuid(), ordinary_uid);
    // Folder "a" was not handed over, so creating an entry in it must fail for lack of rights.
    const int fd = ::open((root / "a" / "new").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EACCES);
    if (fd >= 0) ::close(fd);
    // The tree handed over is the ordinary user's to write.
    std::ofstream(root / "mine" / "new") << "x";
    EXPECT_TRUE(fs::exists(root / "mine" / "new"));
}

class ChildCaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.write("a/only-in-a", "x");
        dir_.mkdir("b");
        dir_.mkdir("mine");
        // Others must be able to pass through the top folder. Otherwise the open in "a" would be
        // refused for the wrong reason, and "mine" would be out of reach.
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    }
    ChildCaseOptions options(bool mounts, bool user) const {
        return {.private_mounts = mounts,
                .needs_ordinary_user = user,
                .environment = {{QStringLiteral("QM_TEST_CHILD_ROOT"), dir_.qpath()}}};
    }
    TempDir dir_;
};

TEST_F(ChildCaseTest, MountsStayInTheChild) {
    const auto child = run_child_case("ChildCaseChild.SeesItsOwnBindMount", options(true, false));
    if (child.skipped()) GTEST_SKIP() << child.skip_reason;
    EXPECT_TRUE(child.passed()) << child.output;
    EXPECT_FALSE(fs::exists(dir_.path() / "b" / "only-in-a"));
}

TEST_F(ChildCaseTest, ChildBecomesTheOrdinaryUser) {
    const auto opts = options(false, true);
    // Asked before the folder is given away, since changing a file's owner itself needs special
    // rights.
    if (const auto why = child_case_unavailable_reason(opts); !why.empty()) GTEST_SKIP() << why;
    give_to_ordinary_user(dir_.path() / "mine");
    const auto child = run_child_case("ChildCaseChild.OrdinaryUserCannotWriteRootsFolder", opts);
    if (child.skipped()) GTEST_SKIP() << child.skip_reason;
    EXPECT_TRUE(child.passed()) << child.output;
}

TEST_F(ChildCaseTest, CaseThatDoesNotRunIsAFailure) {
    // GoogleTest by default ends with success when a filter matches no test, so the exit code
    // alone would not reveal a misspelled case name.
    const auto child = run_child_case("ChildCaseChild.NoSuchCase", options(false, false));
    EXPECT_TRUE(child.ran);
    EXPECT_FALSE(child.passed());
    EXPECT_FALSE(child.skipped());
}

} // namespace
} // namespace quillmere::testing
