// Whole-process comparison of the large-file scan with find and du on one generated tree.
//
//   file_reviewer_scan_bench compare [--files N] [--large N] [--threshold BYTES] [--small-max BYTES] [--runs N]
//                                    [--dir PARENT] [--baseline OTHER_BENCH]
//   file_reviewer_scan_bench scan ROOT THRESHOLD      (one scan; prints its counts and a digest of the result)
//   file_reviewer_scan_bench generate ROOT [--files N ...]   (the tree, left in place for profiling)
//
// The 100-byte row of the measurements: `compare --threshold 100 --small-max 200`.
// `--baseline` names the same program built from another revision: its scan is timed alongside ours, and the
// two must print the same digest (same records in the same order, same summaries and issues).
//
// `compare` builds the tree in a fresh folder under PARENT (default /tmp): N files in folders of 100, of
// which `large` are sparse files at or above the threshold, plus a few default-excluded names and
// symbolic links. It runs each command once to warm the caches, then `runs` times in turn, and reports the
// median wall and CPU time, the ratio to find and the peak resident memory of each. find gets
// "-size +(threshold-1)c" so that it lists the same files (at or above the threshold). The tree is removed.

#include "file_reviewer/engine/service.h"

#include <QCoreApplication>

#include "base/paths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace quillmere::file_reviewer;

namespace {

struct Options {
    long files = 200000;
    long large = 300;
    long long threshold = DEFAULT_MIN_REVIEW_SIZE;
    long long small_max = 0;  // small files get 1 .. small_max bytes; 0: 0 .. min(threshold - 1, 64 KiB)
    int runs = 3;
    fs::path parent = "/tmp";
    std::string baseline;
};

struct Run {
    double seconds = 0;
    double cpu_seconds = 0;  // user + system
    long max_rss_kib = 0;
    int status = -1;
};

void make_sparse(const fs::path& path, long long size) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
    ::close(fd);
}

long generate(const fs::path& root, const Options& options) {
    std::mt19937_64 random(42);
    std::uniform_int_distribution<long long> small_size(
        options.small_max > 0 ? 1 : 0,
        options.small_max > 0 ? options.small_max : std::min<long long>(options.threshold - 1, 64 * 1024));
    std::uniform_int_distribution<long long> large_size(options.threshold, options.threshold * 8);
    const long every = std::max<long>(1, options.files / std::max<long>(1, options.large));
    long made = 0;
    for (long i = 0; i < options.files; ++i) {
        const fs::path folder = root / ("d" + std::to_string(i / 5000)) / ("s" + std::to_string((i / 100) % 50));
        if (i % 100 == 0) fs::create_directories(folder);
        const bool large = options.large > 0 && i % every == every - 1 && made < options.large;
        std::string name = "file" + std::to_string(i) + (i % 7 == 0 ? ".mkv" : i % 5 == 0 ? ".pdf" : ".bin");
        if (i % 997 == 0) name = ".DS_Store";
        make_sparse(folder / name, large ? large_size(random) : small_size(random));
        if (large) ++made;
        if (i % 5003 == 0) fs::create_symlink(folder / name, folder / ("link" + std::to_string(i)));
    }
    return made;
}

Run run_process(const std::vector<std::string>& argv, const char* output = "/dev/null") {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::execvp(args[0], args.data());
        std::_Exit(127);
    }
    Run run;
    struct rusage usage {};
    int status = 0;
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.max_rss_kib = usage.ru_maxrss;
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    run.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// FNV-1a over everything a scan returns, in order: each text as its UTF-8 bytes and a NUL. Texts that are plain
// ASCII are hashed as they are (their UTF-8 form is themselves), and texts shared between records (categories)
// are converted once, so that the digest costs little beside the scan it checks.
class Digest {
public:
    void add(const QString& text) {
        auto cached = converted_.find(text.constData());
        if (cached == converted_.end() || cached->second.first != text) {
            cached = converted_.insert_or_assign(text.constData(), std::make_pair(text, text.toUtf8())).first;
        }
        const QByteArray& bytes = cached->second.second;
        add_bytes(bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);  // with its NUL
    }
    void add(std::string_view path) {
        if (std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            add_bytes(path.data(), path.size());
            add_bytes("", 1);
        } else {
            const QByteArray bytes = quillmere::base::to_qstring(fs::path(path)).toUtf8();
            add_bytes(bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);
        }
    }
    void add(const fs::path& path) { add(std::string_view(path.native())); }
    void add(double value) { add_bytes(&value, sizeof value); }
    void add(long long value) { add_bytes(&value, sizeof value); }
    unsigned long long value() const { return hash_; }

private:
    void add_bytes(const void* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            hash_ = (hash_ ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ULL;
        }
    }
    unsigned long long hash_ = 14695981039346656037ULL;
    std::map<const QChar*, std::pair<QString, QByteArray>> converted_;
};

int scan_once(const fs::path& root, long long threshold) {
    const auto result = scan_large_files(FileReviewerScanConfig(root, {.min_size = threshold}));
    Digest digest;
    for (const auto& file : result.reviewable_files) {
        digest.add(file.path());
        digest.add(file.relative_path());
        digest.add(static_cast<long long>(file.size));
        digest.add(file.modified_time);
        digest.add(file.access_time.value_or(-1));
        digest.add(file.age_timestamp);
        digest.add(file.age_basis);
        digest.add(file.category);
    }
    for (const auto& folder : result.folder_summaries) {
        digest.add(folder.path);
        digest.add(static_cast<long long>(folder.total_bytes));
        digest.add(static_cast<long long>(folder.file_count));
    }
    for (const auto& category : result.category_summaries) {
        digest.add(category.category);
        digest.add(static_cast<long long>(category.total_bytes));
        digest.add(static_cast<long long>(category.file_count));
    }
    for (const auto& issue : result.issues) {
        digest.add(issue.path);
        digest.add(issue.reason);
        digest.add(issue.code);
    }
    std::printf("scanned %lld files, %lld bytes, %zu reviewable, %zu issues, digest %016llx\n",
                static_cast<long long>(result.scanned_file_count), static_cast<long long>(result.scanned_bytes),
                result.reviewable_files.size(), result.issues.size(), digest.value());
    return 0;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int compare(const char* self, const Options& options) {
    char pattern[4096];
    std::snprintf(pattern, sizeof pattern, "%s/quillmere-bench-reviewer.XXXXXX", options.parent.c_str());
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path work = pattern;
    const fs::path root = work / "tree";
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{work};

    std::printf("generating %ld files (%ld at or above %lld bytes) in %s ...\n", options.files, options.large,
                options.threshold, root.c_str());
    std::fflush(stdout);
    const long made = generate(root, options);
    std::printf("generated; %ld large files\n", made);

    struct Command {
        std::string name;
        std::vector<std::string> argv;
        std::vector<Run> runs;
    };
    std::vector<Command> commands = {
        {"file reviewer scan", {self, "scan", root.string(), std::to_string(options.threshold)}, {}},
        {"find -size", {"find", root.string(), "-type", "f", "-size", "+" + std::to_string(options.threshold - 1) + "c",
                        "-printf", "%s %p\\n"}, {}},
        {"du -a", {"du", "-a", root.string()}, {}},
    };
    if (!options.baseline.empty()) {
        commands.push_back({"baseline scan", {options.baseline, "scan", root.string(), std::to_string(options.threshold)}, {}});
        const fs::path ours_out = work / "ours.out";
        const fs::path baseline_out = work / "baseline.out";
        run_process(commands[0].argv, ours_out.c_str());
        run_process(commands.back().argv, baseline_out.c_str());
        const std::string ours = read_text(ours_out);
        const std::string theirs = read_text(baseline_out);
        std::printf("ours:     %sbaseline: %ssame result: %s\n", ours.c_str(), theirs.c_str(),
                    ours == theirs && !ours.empty() ? "yes" : "NO");
    }

    for (auto& command : commands) run_process(command.argv);  // warm the caches
    // Each round starts with another command, so no one always follows the same neighbour.
    for (int i = 0; i < options.runs; ++i) {
        for (std::size_t k = 0; k < commands.size(); ++k) {
            auto& command = commands[(k + static_cast<std::size_t>(i)) % commands.size()];
            command.runs.push_back(run_process(command.argv));
        }
    }

    auto median = [](std::vector<Run> runs) {
        std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
        return runs[runs.size() / 2];
    };
    auto median_cpu = [](const std::vector<Run>& runs) {
        std::vector<double> cpu;
        for (const auto& r : runs) cpu.push_back(r.cpu_seconds);
        std::sort(cpu.begin(), cpu.end());
        return cpu[cpu.size() / 2];
    };
    const double find_seconds = median(commands[1].runs).seconds;
    const double find_cpu = median_cpu(commands[1].runs);
    std::printf("\n%-20s %10s %8s %10s %8s %13s\n", "command", "wall s", "vs find", "cpu s", "vs find",
                "peak RSS MiB");
    for (const auto& command : commands) {
        const Run m = median(command.runs);
        const double cpu = median_cpu(command.runs);
        long peak = 0;
        for (const auto& r : command.runs) peak = std::max(peak, r.max_rss_kib);
        std::printf("%-20s %10.3f %8.2f %10.3f %8.2f %13.1f%s\n", command.name.c_str(), m.seconds,
                    m.seconds / find_seconds, cpu, cpu / find_cpu, static_cast<double>(peak) / 1024.0,
                    m.status == 0 ? "" : "  (non-zero exit)");
    }
    std::printf("\n(medians of %d timed runs each after one warm-up run; warm page cache; %u CPUs)\n", options.runs,
                std::max(1u, static_cast<unsigned>(::sysconf(_SC_NPROCESSORS_ONLN))));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 4 && std::strcmp(argv[1], "scan") == 0) return scan_once(argv[2], std::atoll(argv[3]));
    const bool generating = argc >= 3 && std::strcmp(argv[1], "generate") == 0;
    if (generating || (argc >= 2 && std::strcmp(argv[1], "compare") == 0)) {
        Options options;
        for (int i = generating ? 3 : 2; i + 1 < argc; i += 2) {
            const std::string key = argv[i];
            const char* value = argv[i + 1];
            if (key == "--files") options.files = std::atol(value);
            else if (key == "--large") options.large = std::atol(value);
            else if (key == "--threshold") options.threshold = std::atoll(value);
            else if (key == "--small-max") options.small_max = std::atoll(value);
            else if (key == "--runs") options.runs = std::max(1, std::atoi(value));
            else if (key == "--dir") options.parent = value;
            else if (key == "--baseline") options.baseline = fs::absolute(value).string();
            else {
                std::fprintf(stderr, "unknown option %s\n", key.c_str());
                return 2;
            }
        }
        if (generating) {  // a tree to profile against; not removed
            std::printf("%ld large files\n", generate(argv[2], options));
            return 0;
        }
        return compare(fs::canonical("/proc/self/exe").c_str(), options);
    }
    std::fprintf(stderr, "usage: %s compare [--files N] [--large N] [--threshold BYTES] [--small-max BYTES] [--runs N]"
                         " [--dir PARENT] [--baseline OTHER_BENCH]\n"
                         "       %s scan ROOT THRESHOLD\n", argv[0], argv[0]);
    return 2;
}
