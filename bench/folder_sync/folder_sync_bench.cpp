// Times the folder sync engine's preview and builtin copy on two folders, for comparison with peers.
//
//   folder_sync_bench preview SOURCE TARGET [LISTS]   the two-sided preview (scan both trees, compare common
//                                             files); LISTS: a folder to write source_only.txt, changed.txt and
//                                             target_only.txt into, one path a line
//   folder_sync_bench copy SOURCE TARGET      a whole sync with the builtin backend (diff, batches, checks)
//   folder_sync_bench cloudListing SOURCE TARGET  the local half of a cloud preview: both folders listed as
//                                             records and compared (the cloud side's work is the provider's)
//   folder_sync_bench makeTree ROOT FOLDERS FILES_PER_FOLDER BYTES   (BYTES: N, or MIN-MAX)
//
// Prints one line "name seconds=... files=..." on standard output.

#include "folder_sync/cloud/provider_preview.h"
#include "folder_sync/engine/config/config_builder.h"
#include "folder_sync/engine/preview/diff.h"
#include "folder_sync/engine/run/sync_flow.h"

#include "base/paths.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace quillmere::folder_sync;
using quillmere::base::to_path;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// BYTES is one size for every file, or MIN-MAX for sizes spread over that range (the same for every run).
int make_tree(const fs::path& root, int folders, int files_per_folder, const std::string& bytes) {
    const std::size_t dash = bytes.find('-');
    const long low = std::stol(bytes.substr(0, dash));
    const long high = dash == std::string::npos ? low : std::stol(bytes.substr(dash + 1));
    if (low < 0 || high < low) throw std::invalid_argument("BYTES must be N or MIN-MAX with MIN <= MAX");
    const std::string content(static_cast<std::size_t>(high), 'x');
    std::uint64_t state = 88172645463325252ULL;
    char name[64];
    for (int d = 0; d < folders; ++d) {
        std::snprintf(name, sizeof name, "d%05d", d);
        const fs::path folder = root / name;
        fs::create_directories(folder);
        for (int f = 0; f < files_per_folder; ++f) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            const long size = low + static_cast<long>(state % static_cast<std::uint64_t>(high - low + 1));
            std::snprintf(name, sizeof name, "f%05d.dat", f);
            std::ofstream(folder / name, std::ios::binary).write(content.data(), size);
        }
    }
    return 0;
}

// FOLDER_SYNC_BENCH_TRACE=1 prints the time and the peak memory so far at the first update of each label, and at
// each 10,000th file.
ProgressCallback tracer(std::chrono::steady_clock::time_point start) {
    if (!std::getenv("FOLDER_SYNC_BENCH_TRACE")) return {};
    return [start, last = QString()](const ProgressUpdate& stamped) mutable {
        const auto& update = stamped.progress;
        const bool milestone = update.done && *update.done % 10000 == 0 && !update.busy;
        if (update.stage == last && !milestone) return;
        last = update.stage;
        struct rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        std::fprintf(stderr, "%8.3f %7ld KB %s: %s\n", seconds_since(start), usage.ru_maxrss, qPrintable(update.stage),
                     qPrintable(update.detail));
    };
}

// FOLDER_SYNC_BENCH_WORKERS=n sets every worker count, to compare against the machine's defaults.
SyncConfig with_workers(const SyncConfig& config) {
    const char* text = std::getenv("FOLDER_SYNC_BENCH_WORKERS");
    if (!text) return config;
    const int n = std::atoi(text);
    SyncConfigFields fields = config.fields();
    fields.concurrency = SyncConcurrencyConfig{.scan_workers = n, .compare_workers = n, .transfer_workers = n, .delete_workers = n};
    return SyncConfig(fields);
}

void write_list(const fs::path& file, const PathList& paths) {
    std::ofstream out(file, std::ios::binary);
    for (const std::string_view path : paths) (out << path).put('\n');
    if (!out.flush()) throw std::runtime_error("cannot write " + file.native());
}

int preview(const fs::path& source, const fs::path& target, const fs::path& output, const fs::path& lists) {
    const SyncConfig config = with_workers(
        build_config(source, target, {.output_dir = output, .sync_backend = QStringLiteral("builtin"), .dry_run = true}));
    const auto start = std::chrono::steady_clock::now();
    const ProgressCallback trace = tracer(start);
    const PreviewResult result = run_preview(config, {.progress = trace});
    std::printf("preview seconds=%.3f source=%lld target=%lld new=%zu changed=%zu target_only=%zu unchanged=%lld\n",
                seconds_since(start), static_cast<long long>(result.total_source_files),
                static_cast<long long>(result.total_target_files), result.source_only.size(), result.changed.size(),
                result.target_only.size(), static_cast<long long>(result.unchanged_count));
    if (!lists.empty()) {
        write_list(lists / "source_only.txt", result.source_only);
        write_list(lists / "changed.txt", result.changed);
        write_list(lists / "target_only.txt", result.target_only);
    }
    return 0;
}

int copy(const fs::path& source, const fs::path& target, const fs::path& output) {
    const SyncConfig config =
        with_workers(build_config(source, target, {.output_dir = output, .sync_backend = QStringLiteral("builtin")}));
    const auto start = std::chrono::steady_clock::now();
    const int code =
        folder_sync(config, {.stream = [](const QString&) {}, .progress = tracer(start), .log_file = RunLogFile::none()});
    std::printf("builtin_copy seconds=%.3f exit_code=%d\n", seconds_since(start), code);
    return code;
}

int cloud_listing(const fs::path& source, const fs::path& target) {
    namespace cloud = quillmere::folder_sync::cloud;
    const auto start = std::chrono::steady_clock::now();
    const ProgressCallback trace = tracer(start);
    const QStringList patterns;
    const auto source_entries = cloud::collect_entries(quillmere::storage::local_folder_location(source), patterns, {},
                                                       trace, QStringLiteral("Scanning source files"));
    const auto target_entries = cloud::collect_entries(quillmere::storage::local_folder_location(target), patterns, {},
                                                       trace, QStringLiteral("Scanning target files"));
    const PreviewResult result = cloud::preview_from_records(source_entries.records, target_entries.records);
    std::printf("cloud_listing seconds=%.3f source=%lld target=%lld new=%zu changed=%zu target_only=%zu unchanged=%lld\n",
                seconds_since(start), static_cast<long long>(result.total_source_files),
                static_cast<long long>(result.total_target_files), result.source_only.size(), result.changed.size(),
                result.target_only.size(), static_cast<long long>(result.unchanged_count));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "makeTree" && argc == 6) return make_tree(argv[2], std::stoi(argv[3]), std::stoi(argv[4]), argv[5]);
        if (mode == "cloudListing" && argc == 4) return cloud_listing(argv[2], argv[3]);
        if ((mode == "preview" && (argc == 4 || argc == 5)) || (mode == "copy" && argc == 4)) {
            QTemporaryDir output;
            const fs::path out = to_path(output.path());
            return mode == "preview" ? preview(argv[2], argv[3], out, argc == 5 ? argv[4] : "") : copy(argv[2], argv[3], out);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
    std::fprintf(stderr, "usage: folder_sync_bench preview SOURCE TARGET [LISTS] | copy|cloudListing SOURCE TARGET | makeTree ROOT FOLDERS FILES BYTES\n");
    return 64;
}
