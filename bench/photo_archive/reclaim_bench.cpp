// Archives and reclaims N in-process items (preview, archive with reclaim in the default batches) into a
// fresh destination and state file, and prints the time of each step. bench-reclaim.sh runs it under strace
// for the fsyncs and opens per item.
// Usage: photo_archive_reclaim_bench <work folder> [items]

#include "photo_archive/engine/archive_service.h"

#include "base/sha256.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::photo_archive;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
            r.relative_path = r.filename.toStdString();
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
        for (const auto& id : ids) {
            if (!moved.insert(id).second) throw PhotoKitAssetsMissing(QStringLiteral("One or more assets no longer exist"));
        }
    }
    std::set<QString> moved;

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
        auto start = std::chrono::steady_clock::now();
        const auto id = store.start_run(request.cutoff, dest, RawPolicy::raw_and_jpeg, EditPolicy::include_current_edits,
                                        LivePhotoPolicy::both, MediaPolicy::photos_and_videos,
                                        ArchiveMode::archive_and_reclaim);
        service.preview(request, id);
        const double preview = seconds_since(start);
        store.authorize_reclaim(id);
        start = std::chrono::steady_clock::now();
        const auto outcome = service.archive(request, id);
        const double archive = seconds_since(start);
        std::printf("items %d, verified %lld, reclaimed %lld, moved %zu\n", items,
                    static_cast<long long>(outcome.verified_resource_count),
                    static_cast<long long>(outcome.reclaimed_asset_count), library.moved.size());
        std::printf("preview %.3f s, archive and reclaim %.3f s, total %.3f s\n", preview, archive, preview + archive);
        return outcome.reclaimed_asset_count == items && outcome.verified_resource_count == items ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
}
