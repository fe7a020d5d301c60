// The reclaim scenario of the engine's tests at full size: N in-process items previewed, archived, and then
// reclaimed in batches of 100 with a pause after the first batch and a resume that sends the rest. Prints
// the time of each phase on its own and of the whole scenario. Between phases it asks for a marker path
// ("/quillmere-bench-phase/<phase>") that does not exist, so that bench-reclaim.sh can split an strace log
// into the fsyncs and opens of each phase.
// Usage: photo_archive_reclaim_bench <work folder> [items]

#include "photo_archive/engine/archive_service.h"

#include "base/paths.h"
#include "base/sha256.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::photo_archive;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void mark_phase(const char* name) {
    const std::string marker = std::string("/quillmere-bench-phase/") + name;
    (void)::access(marker.c_str(), F_OK);
}

// A library of small items that Photos would move in batches, like the reclaim tests' library.
class InProcessLibrary : public PhotosProvider {
public:
    explicit InProcessLibrary(int items) : items_(items) {}
    void resources_for(const ArchiveRequest&, const ShouldCancel&, const ResourceSink& sink) override {
        for (int i = 0; i < items_; ++i) {
            PhotoResource r;
            r.asset_id = QStringLiteral("ID%1").arg(i, 5, 10, QLatin1Char('0'));
            r.resource_id = r.asset_id + ":1";
            r.filename = r.asset_id + ".JPG";
            r.relative_path = base::to_path(r.filename);
            if (!sink({r, std::nullopt})) return;
        }
    }
    QString export_resource(const PhotoResource& r, const fs::path& path, const ByteProgress&,
                            const ShouldCancel&) override {
        // A plain write: what the helper does to hand over a file is its cost, not the archive's.
        std::ofstream(path, std::ios::binary) << r.asset_id.toStdString();
        return QString::fromLatin1(base::sha256_hex(r.asset_id.toStdString()));
    }
    std::int64_t estimate_resource_bytes(const PhotoResource& r, const ShouldCancel&) override {
        return r.asset_id.size();
    }
    void move_to_recently_deleted(const std::vector<QString>& ids) override {
        batches.push_back(ids.size());
        for (const auto& id : ids) {
            if (!moved.insert(id).second) throw PhotoKitAssetsMissing(QStringLiteral("One or more assets no longer exist"));
        }
    }
    std::set<QString> moved;
    std::vector<std::size_t> batches;

private:
    int items_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <work folder> [items]\n", argv[0]);
        return 2;
    }
    const fs::path work = argv[1];
    const int items = argc == 3 ? std::atoi(argv[2]) : 250;
    const fs::path dest = work / "archive";
    fs::create_directories(dest);
    try {
        PhotoArchiveRunStore store(work / "state" / "app_state.sqlite");
        InProcessLibrary library(items);
        ArchiveService service(library, store);
        const ArchiveRequest request{.cutoff = QDate(2024, 1, 1), .destination = dest,
                                     .archive_mode = ArchiveMode::archive_and_reclaim};

        mark_phase("preview");
        auto start = std::chrono::steady_clock::now();
        const auto id = store.start_run(request.cutoff, dest, RawPolicy::raw_and_jpeg, EditPolicy::include_current_edits,
                                        LivePhotoPolicy::both, MediaPolicy::photos_and_videos,
                                        ArchiveMode::archive_and_reclaim);
        service.preview(request, id);
        store.authorize_reclaim(id);
        const double preview = seconds_since(start);

        // Paused once the last file is proven, before the first reclaim batch.
        mark_phase("archive");
        start = std::chrono::steady_clock::now();
        bool all_verified = false;
        try {
            service.archive(
                request, id,
                [&](const quillmere::base::Progress& p) {
                    if (p.phase == quillmere::base::ProgressPhase::verified && p.done == p.total) {
                        all_verified = true;
                    }
                },
                [&] { return all_verified; });
            std::fprintf(stderr, "the archive was not paused before the reclaim\n");
            return 1;
        } catch (const ArchiveCancelled&) {
        }
        const double archive = seconds_since(start);

        // Paused after the first batch, then resumed to the end.
        mark_phase("reclaim");
        start = std::chrono::steady_clock::now();
        try {
            service.archive(request, id, {}, [&] { return !library.moved.empty(); });
        } catch (const ArchiveCancelled&) {
        }
        const auto outcome = service.archive(request, id);
        const double reclaim = seconds_since(start);
        mark_phase("end");

        std::printf("items %d, verified %lld, reclaimed %lld, moved %zu in batches of", items,
                    static_cast<long long>(outcome.verified_resource_count),
                    static_cast<long long>(store.reclaimed_asset_ids(id).size()), library.moved.size());
        for (const auto size : library.batches) std::printf(" %zu", size);
        std::printf("\npreview %.3f s, archive %.3f s, reclaim %.3f s, whole scenario %.3f s\n", preview, archive,
                    reclaim, preview + archive + reclaim);
        const bool whole = static_cast<int>(library.moved.size()) == items && outcome.verified_resource_count == items &&
                           static_cast<int>(store.reclaimed_asset_ids(id).size()) == items;
        return whole ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
}
