/*
 * Builds a small photo library on disk, points the preview worker at it and leaves the resulting
 * preview for a test to inspect. Setup fixes the time zone and library path, writes the manifest
 * and fills the environment before it starts the preview, which depends on all of them. The run
 * starts a real worker, blocks until it ends and takes the result out of its signals. Since gtest
 * makes a new fixture object for each test, the preview is made afresh each time.
 */
#include "overview_preview_fixture.h"

#include <ctime>
#include <optional>

namespace quillmere::photo_archive::testing {

namespace {
constexpr double kJune = 1686830400.0;   // 2023-06-15 12:00:00 UTC
constexpr double kLater = 1717243200.0;  // 2024-06-01 12:00:00 UTC, after the cutoff
} // namespace

void PreviewedLibraryTest::SetUp() {
    env.set("TZ", "UTC");
    tzset();
    env.set("QUILLMERE_PHOTOS_STANDIN_LIBRARY", library.path().string());
    namespace h = photos_helper::testing;
    // The contents written before the cutoff add up to 10 + 11 + 14 + 4 + 7 + 8 + 6 = 60 bytes in
    // 7 files. The overview tests quote both totals, so editing a string here changes their
    // expected text.
    library.manifest["assets"] = {
        h::asset("LIVE", 1, kJune, {h::resource(1, "IMG_0001.HEIC", library.add_file("1", "live still")),
                                    h::resource(9, "IMG_0001.MOV", library.add_file("1m", "live motion"))}),
        h::asset("RAW", 1, kJune + 60, {h::resource(4, "IMG_0002.CR2", library.add_file("2r", "raw bytes here")),
                                        h::resource(1, "IMG_0002.JPG", library.add_file("2", "jpeg"))}),
        h::asset("VID", 2, kJune + 120, {h::resource(2, "VID_0003.MOV", library.add_file("3", "a video"))}),
        h::asset("EDIT", 1, kJune + 180, {h::resource(1, "IMG_0004.HEIC", library.add_file("4", "original")),
                                          h::resource(5, "IMG_0004_edit.HEIC", library.add_file("4e", "edited"))}),
        h::asset("LATE", 1, kLater, {h::resource(1, "IMG_0005.JPG", library.add_file("5", "too new"))})};
    library.save();
    environment.places.database_path = home.data_dir() / "app_state.sqlite";
    environment.places.observability_root = home.data_dir() / "observability";
    environment.helper_lookup.executable_folder = photos_helper::testing::helper_program().parent_path();
    preview = run_preview();
}

ArchivePreview PreviewedLibraryTest::run_preview() {
    const ArchiveRequest request{.cutoff = QDate(2024, 1, 1), .destination = destination.path()};
    PhotoArchivePreviewWorker worker(request, std::nullopt, false, environment);
    std::optional<ArchivePreview> completed;
    int outcomes = 0;
    // Direct connections run the handlers in the emitting thread; the wait below blocks this
    // thread without an event loop that could deliver queued signals. The captured locals are read
    // after that wait.
    QObject::connect(&worker, &PhotoArchivePreviewWorker::completed, &worker, [&](const ArchivePreview& p) {
        completed = p;
        ++outcomes;
    }, Qt::DirectConnection);
    QObject::connect(&worker, &PhotoArchivePreviewWorker::canceled, &worker, [&](const QString&) { ++outcomes; },
                     Qt::DirectConnection);
    QObject::connect(&worker, &PhotoArchivePreviewWorker::failed, &worker, [&](const PreviewFailure& failure) {
        ADD_FAILURE() << "preview failed: " << failure.message.toStdString();
        ++outcomes;
    }, Qt::DirectConnection);
    worker.start();
    EXPECT_TRUE(worker.wait(60000));
    EXPECT_EQ(outcomes, 1);
    EXPECT_TRUE(completed.has_value());
    // A run without a result has already been reported by the checks above, so an empty preview is
    // enough here.
    return completed.value_or(ArchivePreview{});
}

} // namespace quillmere::photo_archive::testing
