// The Overview and Files tabs of a finished preview of sample files, under the application stylesheet, to
// look at them:
//   scripts/screenshot overview.png -- build/tests/photo_archive/ui/qm_photo_archive_review_gallery overview
// Modes: overview (default), archived (the overview after an archive and reclaim), files, raw (the Files tab
// after a click on the RAW pairs card), menu (the Files tab with its Kind menu open).

#include "photo_archive/app/overview_composition.h"
#include "photo_archive/app/run_review.h"
#include "photo_archive/app/overview_resources.h"
#include "photo_archive/ui/files_table_widget.h"
#include "photo_archive/ui/overview_widget.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/app_style.h"

#include <QApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

using namespace quillmere::photo_archive;
using testing::FileSpec;
using testing::Kind;

// Five items covering the different kinds, then 60 plain photos to fill the list: 70 files of 65
// items. Among them are an excluded edit and a file with neither size nor capture time, whose name
// contains markup that should appear as typed.
std::vector<PhotoResource> sample_files() {
    std::vector<FileSpec> specs = {
        {"L1", "IMG_0101.HEIC", Kind::live_image, true, 2'400'000},
        {"L1", "IMG_0101.MOV", Kind::live_motion, true, 3'100'000},
        {"L1", "IMG_E0101.HEIC", Kind::live_image_edit, true, 2'600'000},
        {"R1", "DSC_2201.NEF", Kind::raw, true, 24'800'000},
        {"R1", "DSC_2201.JPG", Kind::photo, true, 6'200'000},
        {"V1", "VID_0302.MOV", Kind::video, true, 184'000'000},
        {"V1", "VID_E0302.MOV", Kind::video_edit, true, 179'500'000},
        {"E1", "IMG_0404.HEIC", Kind::photo, true, 1'900'000},
        {"E1", "IMG_E0404.HEIC", Kind::photo_edit, false, 2'000'000},
        {"U1", "Scan <b>001</b>.JPG", Kind::photo, true, std::nullopt, std::nullopt},
    };
    // All names exist before the first c_str() is taken: a vector that grew in between could move
    // its strings and leave the earlier pointers dangling. They have to last until
    // testing::files() has read the specs.
    std::vector<std::string> names;
    names.reserve(60);
    for (int i = 0; i < 60; ++i) names.push_back("IMG_" + std::to_string(5000 + i) + ".JPG");
    for (int i = 0; i < 60; ++i) {
        // Sizes and dates differ from row to row, from 3,000,000 bytes up to 3,467,221 for the
        // last, each photo a day after the one before.
        specs.push_back({names[i].c_str(), names[i].c_str(), Kind::photo, true, 3'000'000 + 7'919 * i,
                         1'650'000'000.0 + 86'400.0 * i});
    }
    auto files = testing::files(specs);
    return files;
}

// An unknown mode ends up on the plain overview, since each mode only adds to it. The temporary
// directory is declared before the window, so it is removed after the widgets are gone.
int run(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setStyleSheet(quillmere::shell::warm_blue_stylesheet());
    app.setWindowIcon(quillmere::shell::app_logo_icon());
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("overview");

    QTemporaryDir data;
    const std::filesystem::path db = data.filePath(QStringLiteral("app_state.sqlite")).toStdString();
    const std::filesystem::path destination = data.path().toStdString();
    const auto run_id = testing::stored_run(db, destination, sample_files());
    const PhotoArchiveRunReview review = load_run_review(db, run_id);
    // Refers into `review`, which therefore has to stay alive as long as this is used.
    const ArchivePreview& preview = review.preview;

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Photos Archive review gallery"));
    auto* tabs = new QTabWidget(&window);
    auto* overview = new PhotoArchivePreviewOverview(tabs);
    auto* files_page = new QWidget(tabs);
    auto* files_layout = new QVBoxLayout(files_page);
    files_layout->setContentsMargins(0, 0, 0, 0);
    auto* table = new PhotoArchivePreviewTable(files_page);
    files_layout->addWidget(table);
    tabs->addTab(overview, QStringLiteral("Overview"));
    tabs->addTab(files_page, QStringLiteral("Files"));
    // Connected before the modes are applied, because raw mode emits this signal itself and relies
    // on the filter and the tab switch happening here.
    QObject::connect(overview, &PhotoArchivePreviewOverview::section_selected, tabs, [table, tabs](const QString& title) {
        table->set_filter(title);
        tabs->setCurrentIndex(1);
    });

    // Rows come before any filter: without a review, set_filter leaves the table on "All files".
    table->show_review(review.rows);
    overview->show_review(preview, review.composition);
    // Only the result is made up, nothing is archived: every previewed file counts as verified,
    // and 64 of the 65 items as reclaimed.
    if (mode == QLatin1String("archived")) {
        overview->show_archive_completed({.run_id = run_id, .archive_mode = ArchiveMode::archive_and_reclaim,
                                          .verified_resource_count = preview.resource_count,
                                          .reclaimed_asset_count = 64});
    }
    if (mode == QLatin1String("files") || mode == QLatin1String("menu")) tabs->setCurrentIndex(1);
    if (mode == QLatin1String("raw")) Q_EMIT overview->section_selected(QStringLiteral("RAW pairs"));

    window.setCentralWidget(tabs);
    window.resize(1000, 620);
    window.show();
    if (mode == QLatin1String("menu")) {
        // Runs inside app.exec(), half a second after the window is shown, so the menu opens over
        // a header that is already laid out. With the table as context, the call is dropped if the
        // table goes first.
        QTimer::singleShot(500, table, [table] {
            QHeaderView* header = table->header();
            Q_EMIT header->sectionClicked(2);
        });
    }
    return app.exec();
}

} // namespace

// Preparing the sample run can throw before a window appears; the message then goes to stderr and
// the exit code is 1.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qm_photo_archive_review_gallery: %s\n", error.what());
        return 1;
    }
}
