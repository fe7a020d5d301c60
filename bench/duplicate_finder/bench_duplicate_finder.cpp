// Scans one folder with the duplicate finder engine and prints the groups (one path a line, a blank line after
// each group), so that bench-against-floor.sh can compare the sets.
// Counts, the wall time of the scan and when each phase began go to standard error.
#include "duplicate_finder/engine/local_duplicate_scan.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <utility>
#include <vector>

using namespace quillmere::duplicate_finder;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: bench_duplicate_finder FOLDER\n";
        return 2;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        const DuplicateScanConfig config(argv[1]);
        std::vector<std::pair<quillmere::base::ProgressPhase, double>> phases;
        const auto result = scan_duplicates(config, [&](const quillmere::base::Progress& p) {
            if (phases.empty() || phases.back().first != p.phase) {
                phases.emplace_back(p.phase, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
        });
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string out;
        for (const auto& group : result.duplicate_groups) {
            for (const auto& file : group.files) out += file.path.string() + "\n";
            out += "\n";
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::cerr << "scanned=" << result.scanned_files << " hashed=" << result.hashed_files
                  << " groups=" << result.duplicate_groups.size() << " unprocessed=" << result.unprocessed_files.size()
                  << " workers=" << config.resolve_concurrency().hash_workers << " seconds=" << seconds << "\n";
        for (std::size_t i = 0; i < result.unprocessed_files.size() && i < 5; ++i) {
            std::cerr << "unprocessed: " << result.unprocessed_files[i].path.string() << ": "
                      << result.unprocessed_files[i].reason.toStdString() << "\n";
        }
        for (const auto& [phase, at] : phases) std::cerr << quillmere::base::progress_phase_key(phase) << " from " << at << " s\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "scan failed: " << error.what() << "\n";
        return 1;
    }
}
