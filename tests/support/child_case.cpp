/*
 * Runs one named test in a fresh copy of the test program and turns its exit code and output into
 * a verdict, and holds the mount and privilege helpers for use inside that copy. The parent checks
 * for root and a working unshare, passes the test name in an environment variable and waits; in
 * the copy, is_child_case() compares that variable with the running test. The helpers act on the
 * calling process, so order matters: mounts, ownership changes and the making of an
 * UnmountOnRequest need root and come before become_ordinary_user().
 */
#include "child_case.h"

#include "base/child_process.h"
#include "base/paths.h"
#include "base/system_error.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quillmere::testing {

namespace {

constexpr char child_variable[] = "QM_TEST_CHILD_CASE";

std::string current_test_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

// Reads errno itself, so call it straight after the system call that failed.
[[noreturn]] void fail(std::string_view what, const std::filesystem::path& path) {
    base::throw_errno(errno, what, path);
}

bool private_mounts_work() {
    const QString unshare = base::find_program(QStringLiteral("unshare"));
    if (unshare.isEmpty()) return false;
    base::ChildProcessOptions options;
    options.timeout = std::chrono::seconds(20);
    // Runs the harmless program "true" with the same unshare flags as the real child, which shows
    // that the kernel permits the namespace and not just that the tool is installed.
    const auto probe = base::run_child_process(
        unshare, {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                  QStringLiteral("true")},
        options);
    return probe.succeeded();
}

} // namespace

std::string child_case_unavailable_reason(const ChildCaseOptions& options) {
    if ((options.private_mounts || options.needs_ordinary_user) && ::geteuid() != 0)
        return "needs root to make a private mount namespace or to become an ordinary user";
    if (options.private_mounts) {
        // Static, so the probe process runs at most once per test program.
        static const bool works = private_mounts_work();
        if (!works) return "this machine cannot make a private mount namespace (unshare -m)";
    }
    return {};
}

ChildCaseResult run_child_case(const std::string& test_name, const ChildCaseOptions& options) {
    ChildCaseResult result;
    result.skip_reason = child_case_unavailable_reason(options);
    if (result.skipped()) return result;

    const QString self = QCoreApplication::applicationFilePath();
    // The verdict below searches for gtest's OK and SKIPPED lines, so brief output, which an
    // environment variable could have turned on, is switched off.
    QStringList arguments{QStringLiteral("--gtest_filter=") + QString::fromStdString(test_name),
                          QStringLiteral("--gtest_brief=0"), QStringLiteral("--gtest_also_run_disabled_tests=0")};
    QString program = self;
    if (options.private_mounts) {
        program = base::find_program(QStringLiteral("unshare"));
        // unshare becomes the program, and this test program with its gtest flags becomes the
        // command it runs.
        arguments = QStringList{QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                self} +
                    arguments;
    }
    base::ChildProcessOptions child;
    child.timeout = options.timeout;
    child.environment = options.environment;
    child.environment.emplace_back(QString::fromLatin1(child_variable), QString::fromStdString(test_name));
    const auto run = base::run_child_process(program, arguments, child);
    result.output = run.std_out.toStdString() + run.std_err.toStdString();
    if (!run.started) {
        result.output = "the child did not start: " + run.error_text.toStdString();
        return result;
    }
    result.ran = true;
    result.exit_code = run.timed_out || run.crashed ? -1 : run.exit_code;
    if (run.timed_out) result.output += "\n(the child was stopped: it ran past its time-out)";
    if (run.crashed) result.output += "\n(the child ended by a signal)";
    // gtest exits with 0 for a skipped case and can do so for a filter that matches nothing, so
    // exit code 0 alone proves little. For "Mounts.BindMountedTwiceChild" the output must hold the
    // OK line with that name; otherwise the code becomes -1.
    if (result.exit_code == 0 && result.output.find("[  SKIPPED ] " + test_name) != std::string::npos) {
        result.skip_reason = "the child skipped its case:\n" + result.output;
    } else if (result.exit_code == 0 && result.output.find("[       OK ] " + test_name) == std::string::npos) {
        result.exit_code = -1;
        result.output += "\n(no case named " + test_name + " ran in the child)";
    }
    return result;
}

bool is_child_case() {
    const QString wanted = qEnvironmentVariable(child_variable);
    // Outside a running test the current name is empty and would equal an unset variable, so an
    // empty value is refused first.
    return !wanted.isEmpty() && wanted.toStdString() == current_test_name();
}

void bind_mount(const std::filesystem::path& from, const std::filesystem::path& onto) {
    if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) fail("bind mount onto", onto);
}

void make_read_only(const std::filesystem::path& mount_point) {
    // Linux ignores MS_RDONLY on the first bind call, so it takes this second one. MS_BIND with
    // MS_REMOUNT limits the change to this mount and leaves the filesystem beneath it as it was.
    if (::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        fail("read-only remount of", mount_point);
}

void lazy_unmount(const std::filesystem::path& mount_point) {
    if (::umount2(mount_point.c_str(), MNT_DETACH) != 0) fail("lazy unmount of", mount_point);
}

void mount_tmpfs(const std::filesystem::path& onto, std::size_t bytes) {
    // For 65536 bytes this gives "size=65536,mode=0777"; the open mode lets the ordinary user
    // write there too.
    const std::string data = "size=" + std::to_string(bytes) + ",mode=0777";
    if (::mount("tmpfs", onto.c_str(), "tmpfs", 0, data.c_str()) != 0) fail("tmpfs mount onto", onto);
}

UnmountOnRequest::UnmountOnRequest(std::filesystem::path mount_point) : mount_point_(std::move(mount_point)) {
    int ask[2];
    int answer[2];
    if (::pipe2(ask, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    if (::pipe2(answer, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    const std::string point = mount_point_.string();  // made before the fork: the helper only makes system calls
    helper_ = ::fork();
    if (helper_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
    // The helper closes its own copy of the asking end; otherwise its read would not see the end
    // of input when the parent closes the pipe.
    if (helper_ == 0) {
        ::close(ask[1]);
        ::close(answer[0]);
        char byte = 0;
        if (::read(ask[0], &byte, 1) == 1) {
            const int result = ::umount2(point.c_str(), MNT_DETACH) == 0 ? 0 : errno;
            // After the reply, _exit() leaves without running exit handlers or flushing buffers
            // copied from the test program.
            const ssize_t written = ::write(answer[1], &result, sizeof result);
            (void)written;
        }
        ::_exit(0);
    }
    ::close(ask[0]);
    ::close(answer[1]);
    // With the parent's copy of answer[1] closed, a helper that dies gives unmount() an end of
    // input, reported as EIO, and not an endless wait.
    request_ = ask[1];
    reply_ = answer[0];
}

UnmountOnRequest::~UnmountOnRequest() {
    if (request_ >= 0) ::close(request_);  // a helper never asked ends at the end of its input
    if (reply_ >= 0) ::close(reply_);
    // Must follow the closing of the request pipe, or an unasked helper would still be reading and
    // this wait would not end.
    if (helper_ > 0) ::waitpid(helper_, nullptr, 0);
}

void UnmountOnRequest::unmount() {
    const char byte = 1;
    if (::write(request_, &byte, 1) != 1) throw std::system_error(errno, std::generic_category(), "ask to unmount");
    int result = EIO;
    if (::read(reply_, &result, sizeof result) != sizeof result) result = EIO;
    if (result != 0) throw std::system_error(result, std::generic_category(), "lazy unmount of " + mount_point_.string());
}

void become_ordinary_user() {
    // The user id goes last, because without root the groups could no longer be changed. Setting
    // the real, effective and saved ids leaves none to switch back to.
    if (::setgroups(0, nullptr) != 0) throw std::system_error(errno, std::generic_category(), "setgroups");
    if (::setresgid(ordinary_gid, ordinary_gid, ordinary_gid) != 0) throw std::system_error(errno, std::generic_category(), "setresgid");
    if (::setresuid(ordinary_uid, ordinary_uid, ordinary_uid) != 0) throw std::system_error(errno, std::generic_category(), "setresuid");
}

void give_to_ordinary_user(const std::filesystem::path& root) {
    const auto own = [](const std::filesystem::path& path) {
        // lchown changes a symbolic link itself, so a link that points out of the tree does not
        // hand over its target.
        if (::lchown(path.c_str(), ordinary_uid, ordinary_gid) != 0) fail("chown", path);
    };
    own(root);
    std::error_code error;
    // The iterator does not yield the root, hence the call above. A failed step ends the loop and
    // is thrown after it.
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        own(it->path());
    if (error) throw std::system_error(error, "walk " + root.string());
}

} // namespace quillmere::testing
