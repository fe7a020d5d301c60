// Times the window's reads of a large stored run: the summary, every page of groups, and the files of every
// group (what expanding each group costs). Usage: duplicate_finder_group_pages_bench [groups] [page size] [distinct sizes, 0: all] [after: only pages after the last]

#include "duplicate_finder/app/repository.h"
#include "duplicate_finder/engine/duplicate_finder_run_store.h"

#include "base/paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace quillmere::duplicate_finder;
using quillmere::base::to_path;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int groups = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int page_size = argc > 2 ? std::atoi(argv[2]) : 75;
    // Few sizes make long runs of groups of one size, as in a photo folder copied several times.
    const int sizes = argc > 3 ? std::atoi(argv[3]) : 0;
    QTemporaryDir dir;
    dir.setAutoRemove(qEnvironmentVariableIsEmpty("QM_BENCH_KEEP"));
    const fs::path root = to_path(dir.path()) / "root";
    const fs::path db_path = to_path(dir.path()) / "app_state.sqlite";

    DuplicateScanResult result{.root = root, .hash_algorithm = QStringLiteral("sha256")};
    for (int g = 0; g < groups; ++g) {
        DuplicateGroup group{.digest = std::to_string(g), .size = 1000 + (sizes > 0 ? g % sizes : g)};
        for (int f = 0; f < 3; ++f) {
            group.files.push_back(DuplicateFileRecord{
                .path = root / ("folder" + std::to_string(g % 50)) / ("file" + std::to_string(g) + "_" + std::to_string(f)),
                .size = group.size,
                .modified_time = 1.7e9 + g * 10 + f,
            });
        }
        result.duplicate_groups.push_back(std::move(group));
    }
    result.scanned_files = result.hashed_files = static_cast<std::int64_t>(groups) * 3;
    // Written off the main thread, as the scan's worker does: only such a connection copies the log back into
    // the file, so the reads below start from the store a real scan leaves.
    std::int64_t run_id = 0;
    std::thread writer([&] {
        const DuplicateFinderRunStore store(db_path);
        run_id = store.start_run(DuplicateScanConfig(root));
        store.complete_run(run_id, result);
    });
    writer.join();

    const DuplicateFinderRepository repository(db_path, run_id);
    QElapsedTimer timer;
    timer.start();
    const auto summary = repository.load_run_summary();
    const double summary_ms = timer.nsecsElapsed() / 1e6;

    // Reading by offset costs what the offset does: at large sizes time only the window's own path.
    const bool by_offset = argc > 4 ? std::string(argv[4]) != "after" : true;
    std::vector<double> page_ms;
    std::vector<double> files_ms;
    std::int64_t seen = 0;
    for (std::int64_t offset = 0; by_offset; offset += page_size) {
        timer.restart();
        const auto page = repository.load_group_page(offset, page_size);
        page_ms.push_back(timer.nsecsElapsed() / 1e6);
        if (page.empty()) break;
        seen += static_cast<std::int64_t>(page.size());
        for (const auto& group : page) {
            timer.restart();
            const auto files = repository.load_group_files(group.group_id);
            files_ms.push_back(timer.nsecsElapsed() / 1e6);
            if (files.size() != 3) {
                std::fprintf(stderr, "group %lld has %zu files\n", static_cast<long long>(group.group_id), files.size());
                return 1;
            }
        }
    }
    if (by_offset && seen != summary.group_count) {
        std::fprintf(stderr, "pages held %lld of %lld groups\n", static_cast<long long>(seen),
                     static_cast<long long>(summary.group_count));
        return 1;
    }
    // The window's own path: each page read after the last group shown.
    std::vector<double> after_ms;
    std::optional<DuplicateGroupPageKey> key;
    std::int64_t chained = 0;
    for (;;) {
        timer.restart();
        const auto page = repository.load_group_page_after(key, page_size);
        after_ms.push_back(timer.nsecsElapsed() / 1e6);
        if (page.empty()) break;
        chained += static_cast<std::int64_t>(page.size());
        key = page_key_of(page.back().group);
    }
    if (chained != summary.group_count) {
        std::fprintf(stderr, "chained pages held %lld of %lld groups\n", static_cast<long long>(chained),
                     static_cast<long long>(summary.group_count));
        return 1;
    }
    // The read-ahead's path: the same pages through one kept connection.
    std::vector<double> reader_ms;
    DuplicateGroupPageReader reader(db_path, run_id);
    key.reset();
    for (;;) {
        timer.restart();
        const auto page = reader.read_after(key, page_size);
        reader_ms.push_back(timer.nsecsElapsed() / 1e6);
        if (page.empty()) break;
        key = page_key_of(page.back().group);
    }
    const auto report = [](const char* what, std::vector<double> ms) {
        std::sort(ms.begin(), ms.end());
        double total = 0;
        for (double v : ms) total += v;
        std::printf("%-12s n=%zu total=%.1f ms median=%.3f ms max=%.3f ms\n", what, ms.size(), total, ms[ms.size() / 2],
                    ms.back());
    };
    std::printf("groups=%d page_size=%d summary=%.3f ms\n", groups, page_size, summary_ms);
    if (by_offset) {
        report("page", page_ms);
        report("group files", files_ms);
    }
    report("page after", after_ms);
    report("kept reader", reader_ms);
    return 0;
}
