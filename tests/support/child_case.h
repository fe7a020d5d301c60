#pragma once

// Scenarios that need what the suite must not do to itself (mount folders, drop root to an ordinary user) run in a
// copy of this test program for one named case. The parent test starts the copy and reads its verdict; the child
// case skips itself when it is not that copy.
//
//   TEST(Mounts, BindMountedTwiceChild) {
//       QM_CHILD_CASE_ONLY();
//       bind_mount(a, b);
//       ...
//   }
//   TEST(Mounts, BindMountedTwice) {
//       const auto child = run_child_case("Mounts.BindMountedTwiceChild", {.private_mounts = true});
//       if (child.skipped()) GTEST_SKIP() << child.skip_reason;
//       EXPECT_TRUE(child.passed()) << child.output;
//   }

#include <gtest/gtest.h>

#include <sys/types.h>

#include <QString>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::testing {

// The ordinary user the children become (nobody on Debian).
inline constexpr uid_t ordinary_uid = 65534;
inline constexpr gid_t ordinary_gid = 65534;

struct ChildCaseOptions {
    // Starts the copy in a mount namespace of its own (`unshare -m --propagation private`): its mounts and
    // unmounts reach no other process. Needs root.
    bool private_mounts = false;
    // Only where the child will become the ordinary user: the copy must be able to reach its own program.
    bool needs_ordinary_user = false;
    std::vector<std::pair<QString, QString>> environment;
    std::chrono::milliseconds timeout{std::chrono::minutes(3)};
};

struct ChildCaseResult {
    std::string skip_reason;  // why the case could not run here (or why the child skipped itself)
    bool ran = false;
    int exit_code = -1;
    std::string output;       // the child's standard output and error, for the failure message
    bool skipped() const { return !skip_reason.empty(); }
    bool passed() const { return ran && exit_code == 0 && skip_reason.empty(); }
};

// Why this machine cannot give a child what the options ask, or empty when it can.
std::string child_case_unavailable_reason(const ChildCaseOptions& options);

// Runs `Suite.Case` alone in a copy of this program and waits for it. A child that passes must have run its case:
// a filter that matches nothing is a failure, not a pass.
ChildCaseResult run_child_case(const std::string& test_name, const ChildCaseOptions& options = {});

// True only in the copy that run_child_case started.
bool is_child_case();

#define QM_CHILD_CASE_ONLY()                                                                                        \
    do {                                                                                                            \
        if (!::quillmere::testing::is_child_case()) GTEST_SKIP() << "runs only in the child process of its test";   \
    } while (false)

// In a child with private mounts. Each throws std::system_error with the path in its text.
void bind_mount(const std::filesystem::path& from, const std::filesystem::path& onto);
void make_read_only(const std::filesystem::path& mount_point);  // remounts a bind mount read-only
void lazy_unmount(const std::filesystem::path& mount_point);    // MNT_DETACH: the disk "leaves" under open handles
// A small tmpfs of `bytes` (a disk that fills up).
void mount_tmpfs(const std::filesystem::path& onto, std::size_t bytes);

// A process of the child's that keeps root to lazily unmount one mount point when asked: made before
// become_ordinary_user(), so that a disk can leave in the middle of what the child then does as that user.
class UnmountOnRequest {
public:
    explicit UnmountOnRequest(std::filesystem::path mount_point);
    ~UnmountOnRequest();
    UnmountOnRequest(const UnmountOnRequest&) = delete;
    UnmountOnRequest& operator=(const UnmountOnRequest&) = delete;
    // The lazy unmount, done by the time it returns; throws std::system_error when it failed. Once only.
    void unmount();

private:
    std::filesystem::path mount_point_;
    pid_t helper_ = -1;
    int request_ = -1;  // written to ask
    int reply_ = -1;    // the errno of the unmount, 0 for done
};

// Drops root for good: no supplementary groups, then the ordinary group and user.
void become_ordinary_user();
// Hands a tree to the ordinary user, so that a child that dropped root can work in it.
void give_to_ordinary_user(const std::filesystem::path& root);

} // namespace quillmere::testing
