// Archives a stand-in library (preview, then archive) and times the same bytes through cp and sha256sum.
// Usage: bench_photo_archive <work folder> <file count> <MiB per file>

#include "photo_archive/engine/archive_service.h"
#include "photo_archive/engine/photos_provider_client.h"

#include "base/paths.h"

#include <QCoreApplication>
#include <QProcess>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace quillmere::photo_archive;
using quillmere::base::to_path;
using quillmere::base::to_qstring;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Blocks without a time limit until the program ends, so a timed caller measures its whole run. A
// non-zero exit code is only reported on stderr; the benchmark carries on.
void run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    process.waitForFinished(-1);
    if (process.exitCode() != 0) std::fprintf(stderr, "%s failed\n", qPrintable(program));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <work folder> <file count> <MiB per file>\n", argv[0]);
        return 2;
    }
    const fs::path work = argv[1];
    const int count = std::atoi(argv[2]);
    // The shift turns MiB into bytes: an argument of 3 gives 3,145,728.
    const std::size_t size = static_cast<std::size_t>(std::atoi(argv[3])) << 20;
    const fs::path library = work / "library";
    const fs::path dest = work / "archive";
    const fs::path copy = work / "copy";
    fs::create_directories(library / "files");
    fs::create_directories(dest);
    fs::create_directories(copy);

    // The fixed seed makes runs with the same arguments write the same bytes. The generator is not
    // reseeded between files, so each file still gets content of its own.
    std::mt19937_64 random(42);
    std::vector<char> bytes(size);
    nlohmann::json assets = nlohmann::json::array();
    QStringList sources;
    for (int i = 0; i < count; ++i) {
        // Fills the buffer in 8-byte words. The size is a whole number of MiB, so no tail is left
        // over.
        for (std::size_t k = 0; k + 8 <= size; k += 8) {
            const auto v = random();
            std::memcpy(bytes.data() + k, &v, 8);
        }
        const std::string name = "IMG_" + std::to_string(10000 + i) + ".JPG";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any tool reads it.
        std::ofstream(library / "files" / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
        sources << to_qstring(library / "files" / name);
        // One asset with one resource per file, which is what lets the exit status compare
        // verified resources with the file count. The file path is relative to the folder that
        // holds library.json.
        assets.push_back({{"id", "ID" + std::to_string(i)}, {"media_type", 1}, {"created", 1686830400.0 + i},
                          {"resources", {{{"type", 1}, {"filename", name}, {"file", "files/" + name}}}}});
    }
    std::ofstream(library / "library.json") << nlohmann::json{{"authorization", {{"status", 3}}}, {"assets", assets}}.dump();
    // Set before the provider is created, so that a child process that inherits this environment
    // sees it.
    qputenv("QUILLMERE_PHOTOS_STANDIN_LIBRARY", QByteArray::fromStdString(library.string()));

    // Floor: one copy, then proof of both sides.
    run(QStringLiteral("sync"), {});
    // The clock starts only after sync has returned, so writing out the generated library is not
    // charged to the copy. The archive timing below does the same.
    auto start = std::chrono::steady_clock::now();
    // Appends the target folder to a copy of the list, because sources must stay unchanged for the
    // checksum pass.
    run(QStringLiteral("cp"), QStringList(sources) << to_qstring(copy));
    QStringList copies;
    for (const auto& s : sources) copies << to_qstring(copy / to_path(s).filename());
    run(QStringLiteral("sha256sum"), sources);
    run(QStringLiteral("sha256sum"), copies);
    const double floor = seconds_since(start);
    // Outside both timed sections, so deleting the copies counts towards neither figure.
    fs::remove_all(copy);

    PhotoArchiveRunStore store(work / "state" / "app_state.sqlite");
    MacOSPhotosProvider provider(QM_PHOTOS_HELPER_PATH);
    ArchiveService service(provider, store);
    const ArchiveRequest request{.cutoff = QDate(2024, 1, 1), .destination = dest};
    run(QStringLiteral("sync"), {});
    start = std::chrono::steady_clock::now();
    // Starting the run is part of the preview time. The id ties the preview and the archive to the
    // same run.
    const auto id = store.start_run(request.cutoff, dest, RawPolicy::raw_and_jpeg);
    service.preview(request, id);
    const double preview = seconds_since(start);
    const auto outcome = service.archive(request, id);
    // Measured from the same start as the preview, so the archive alone is total minus preview: 12
    // s in total with a 2 s preview leaves 10 s.
    const double total = seconds_since(start);

    // The cast comes first, so the product is computed in floating point and cannot overflow an
    // integer: 100 files of 10 MiB give 0.98 GiB.
    const double gib = static_cast<double>(size) * count / (1u << 30);
    std::printf("files %d, %.2f GiB, verified %lld\n", count, gib, static_cast<long long>(outcome.verified_resource_count));
    std::printf("cp + sha256sum x2: %.2f s\n", floor);
    std::printf("preview %.2f s + archive %.2f s = %.2f s\n", preview, total - preview, total);
    std::printf("ratio (preview + archive) / floor: %.2f; archive alone / floor: %.2f\n", total / floor,
                (total - preview) / floor);
    return outcome.verified_resource_count == count ? 0 : 1;
}
