#include "shell/core/instance_lock.h"

#include "base/paths.h"
#include "support/child_case.h"
#include "support/temp_env.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace quillmere::shell {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::ChildCaseOptions;
using quillmere::testing::TempDir;

constexpr char ROOT_VARIABLE[] = "QM_TEST_INSTANCE_ROOT";

fs::path child_root() { return base::to_path(qEnvironmentVariable(ROOT_VARIABLE)); }

TEST(InstanceLock, OneHolderPerDataFolderUntilItLetsGo) {
    TempDir dir;
    const fs::path data = dir.path() / "xdg" / "quill-mere";
    std::optional<InstanceLock> first(InstanceLock::take(data));
    ASSERT_TRUE(first->held()) << first->reason().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700) << "the data folder is the user's alone";

    EXPECT_EQ(InstanceLock::take(data).state(), InstanceLockState::already_running);
    // The same folder by another name is the same folder.
    fs::create_directory_symlink(data, dir.path() / "linked");
    EXPECT_EQ(InstanceLock::take(dir.path() / "linked").state(), InstanceLockState::already_running);
    EXPECT_TRUE(InstanceLock::take(dir.path() / "other" / "quill-mere").held());

    first.reset();
    EXPECT_TRUE(InstanceLock::take(data).held());
}

// A child started while the lock is held (a sleep inhibitor, rsync, the Photos helper) may outlive the program.
TEST(InstanceLock, ChildThatOutlivesTheHolderDoesNotKeepTheFolder) {
    TempDir dir;
    const fs::path data = dir.path() / "quill-mere";
    std::optional<InstanceLock> lock(InstanceLock::take(data));
    ASSERT_TRUE(lock->held());
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(child.waitForStarted(10000)) << child.errorString().toStdString();
    lock.reset();
    EXPECT_TRUE(InstanceLock::take(data).held()) << "the child kept the lock";
    child.kill();
    child.waitForFinished(10000);
}

TEST(InstanceLock, DataFolderBelowAFileIsUnavailable) {
    TempDir dir;
    const fs::path file = dir.write("taken");
    const InstanceLock lock = InstanceLock::take(file / "quill-mere");
    EXPECT_EQ(lock.state(), InstanceLockState::unavailable);
    EXPECT_TRUE(lock.reason().contains(QString::fromStdString(file.string()))) << lock.reason().toStdString();
    EXPECT_TRUE(lock.reason().contains(QStringLiteral("Not a directory"))) << lock.reason().toStdString();
}

// The cases below run in a child of their own: mounts in a private namespace, or as an ordinary user.

TEST(InstanceLockChild, BindMountedDataFolderIsOneFolder) {
    QM_CHILD_CASE_ONLY();
    const fs::path root = child_root();
    quillmere::testing::bind_mount(root / "a", root / "b");
    const InstanceLock held = InstanceLock::take(root / "a" / "quill-mere");
    ASSERT_TRUE(held.held()) << held.reason().toStdString();
    EXPECT_EQ(InstanceLock::take(root / "b" / "quill-mere").state(), InstanceLockState::already_running);
}

TEST(InstanceLockChild, ReadOnlyDataFolderIsUnavailable) {
    QM_CHILD_CASE_ONLY();
    const fs::path root = child_root();
    ASSERT_TRUE(InstanceLock::take(root / "a" / "used-before").held());  // its lock file stays behind
    quillmere::testing::bind_mount(root / "a", root / "a");
    quillmere::testing::make_read_only(root / "a");
    for (const char* name : {"used-before", "first-run"}) {
        const fs::path data = root / "a" / name;
        const InstanceLock lock = InstanceLock::take(data);
        EXPECT_EQ(lock.state(), InstanceLockState::unavailable) << name;
        EXPECT_TRUE(lock.reason().startsWith(QString::fromStdString(data.string()))) << lock.reason().toStdString();
        EXPECT_TRUE(lock.reason().endsWith(QStringLiteral("Read-only file system"))) << lock.reason().toStdString();
    }
}

TEST(InstanceLockChild, DataFolderTheUserCannotWriteIsUnavailable) {
    QM_CHILD_CASE_ONLY();
    const fs::path root = child_root();
    quillmere::testing::become_ordinary_user();
    const fs::path data = root / "a" / "quill-mere";
    const InstanceLock lock = InstanceLock::take(data);
    EXPECT_EQ(lock.state(), InstanceLockState::unavailable);
    EXPECT_TRUE(lock.reason().startsWith(QString::fromStdString(data.string()))) << lock.reason().toStdString();
    EXPECT_TRUE(lock.reason().endsWith(QStringLiteral("Permission denied"))) << lock.reason().toStdString();
    EXPECT_FALSE(fs::exists(data));
}

struct ChildCase {
    const char* name;
    bool private_mounts;
    bool ordinary_user;
};

void PrintTo(const ChildCase& c, std::ostream* os) { *os << c.name; }

class InstanceLockInChild : public ::testing::TestWithParam<ChildCase> {};

TEST_P(InstanceLockInChild, Passes) {
    const ChildCase& c = GetParam();
    TempDir dir;
    dir.mkdir("a");
    dir.mkdir("b");
    // Readable by all, so that an ordinary user reaches the folder but cannot write in it.
    for (const fs::path& folder : {dir.path(), dir.path() / "a"}) {
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    }
    const ChildCaseOptions options{.private_mounts = c.private_mounts,
                                   .needs_ordinary_user = c.ordinary_user,
                                   .environment = {{QString::fromLatin1(ROOT_VARIABLE), dir.qpath()}}};
    const auto child = quillmere::testing::run_child_case(std::string("InstanceLockChild.") + c.name, options);
    if (child.skipped()) GTEST_SKIP() << child.skip_reason;
    EXPECT_TRUE(child.passed()) << child.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, InstanceLockInChild,
                         ::testing::Values(ChildCase{"BindMountedDataFolderIsOneFolder", true, false},
                                           ChildCase{"ReadOnlyDataFolderIsUnavailable", true, false},
                                           ChildCase{"DataFolderTheUserCannotWriteIsUnavailable", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillmere::shell
