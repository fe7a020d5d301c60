// Runs one program with first_paint_probe preloaded and prints how long it took from the fork to the
// end of its first window's first paint, the processor time of its whole run (which, on a loaded
// machine, moves less than the wall time), its peak resident memory and its exit status:
//   startup_timer PROBE_LIBRARY PROGRAM [ARGS...]
//   first_paint_ms=123.456 cpu_ms=98.765 peak_kib=45678 exit=0
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int TIMEOUT_MS = 30000;

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "startup_timer: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// Whatever the child wrote before it closed the pipe or the time ran out.
std::string read_report(int fd) {
    std::string text;
    const long long deadline = monotonic_ns() + TIMEOUT_MS * 1000000LL;
    char buffer[64];
    for (;;) {
        const long long left_ms = (deadline - monotonic_ns()) / 1000000LL;
        if (left_ms <= 0) return text;
        pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left_ms));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return text;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return text;
        text.append(buffer, static_cast<size_t>(got));
        if (text.find('\n') != std::string::npos) return text;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_timer PROBE_LIBRARY PROGRAM [ARGS...]\n");
        return 2;
    }
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe");
    // Only the write end goes to the child.
    if (::fcntl(pipe_fds[1], F_SETFD, 0) != 0) fail("fcntl");

    const long long started = monotonic_ns();
    const pid_t child = ::fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        ::setenv("QM_PROBE_FD", std::to_string(pipe_fds[1]).c_str(), 1);
        ::setenv("LD_PRELOAD", argv[1], 1);
        ::execv(argv[2], argv + 2);
        std::fprintf(stderr, "startup_timer: cannot run %s: %s\n", argv[2], std::strerror(errno));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);

    const std::string report = read_report(pipe_fds[0]);
    ::close(pipe_fds[0]);
    const bool reported = !report.empty() && report.back() == '\n';
    if (!reported) ::kill(child, SIGKILL);

    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) fail("wait4");
    }
    if (!reported) {
        std::fprintf(stderr, "startup_timer: %s showed no painted window within %d ms\n", argv[2], TIMEOUT_MS);
        return 1;
    }
    const double elapsed_ms = static_cast<double>(std::stoll(report) - started) / 1e6;
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const auto ms_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    const double cpu_ms = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
    std::printf("first_paint_ms=%.3f cpu_ms=%.3f peak_kib=%ld exit=%d\n", elapsed_ms, cpu_ms, usage.ru_maxrss,
                exit_status);
    return 0;
}
