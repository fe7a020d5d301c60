// Scans one folder with the duplicate finder engine and prints the groups (one path a line, a blank line after
// each group), so that bench-against-floor.sh can compare the sets.
// Counts, the wall time of the scan and when each phase began, with the process's CPU time (user and system) by
// then, go to standard error.
#include "duplicate_finder/engine/local_duplicate_scan.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sys/resource.h>
#include <utility>
#include <vector>

using namespace quillmere::duplicate_finder;

namespace {

double cpu_seconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const struct timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct PhaseStart {
    quillmere::base::ProgressPhase phase;
    double wall;
    double cpu;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: bench_duplicate_finder FOLDER [JOBS]\n";
        return 2;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        DuplicateScanOptions options;
        if (argc == 3) options.jobs = std::stoi(argv[2]);
        const DuplicateScanConfig config(argv[1], options);
        std::vector<PhaseStart> phases;
        const auto result = scan_duplicates(config, [&](const quillmere::base::Progress& p) {
            if (phases.empty() || phases.back().phase != p.phase) {
                phases.push_back({p.phase, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                                  cpu_seconds()});
            }
        });
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Streamed, as the peers print: one text of every path would count against the scan's peak memory.
        for (const auto& group : result.duplicate_groups) {
            for (const auto& file : group.files) {
                std::fwrite(file.path.bytes().data(), 1, file.path.bytes().size(), stdout);
                std::fputc('\n', stdout);
            }
            std::fputc('\n', stdout);
        }
        std::cerr << "scanned=" << result.scanned_files << " hashed=" << result.hashed_files
                  << " groups=" << result.duplicate_groups.size() << " unprocessed=" << result.unprocessed_files.size()
                  << " workers=" << config.resolve_concurrency().hash_workers << " seconds=" << seconds << "\n";
        for (std::size_t i = 0; i < result.unprocessed_files.size() && i < 5; ++i) {
            std::cerr << "unprocessed: " << result.unprocessed_files[i].path.bytes() << ": "
                      << result.unprocessed_files[i].reason.toStdString() << "\n";
        }
        // "PHASE from WALL s cpu CPU s": scripts read the third field.
        for (const auto& [phase, wall, cpu] : phases) {
            std::cerr << quillmere::base::progress_phase_key(phase) << " from " << wall << " s cpu " << cpu << " s\n";
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "scan failed: " << error.what() << "\n";
        return 1;
    }
}
