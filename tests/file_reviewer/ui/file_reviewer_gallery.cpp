// The File Reviewer window after a scan of sample files, for screenshots:
//   scripts/screenshot out.png -- build/tests/file_reviewer/ui/qm_file_reviewer_gallery
//   [files|folders|categories|conflict|idle|earlier|itself]
// "files" also copies one file over an existing one, so a row shows its outcome; "idle" is the window before a
// scan; "earlier" shows the results after a folder that does not exist was refused; "itself" shows the refusal of
// a move into the scanned folder itself with the source-relative folders kept.

#include "base/paths.h"
#include "file_reviewer/ui/files_tree.h"
#include "file_reviewer/ui/window_fixture.h"
#include "shell/ui/app_style.h"

#include <QApplication>
#include <QCheckBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <exception>

using namespace quillmere::file_reviewer::ui;
using quillmere::base::to_qstring;

// Builds the sample tree, scans it and stays in the event loop until the window is closed. An
// unknown view name is not refused: the scan runs and no further step follows.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    try {
        app.setStyleSheet(quillmere::shell::warm_blue_stylesheet());
        const QString view = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("files");
        testing::Testbed bed;
        // Takes out the testbed's recorder of started programs; this has to happen before
        // make_window hands the options over.
        bed.options.start_program = {};
        const char* names[] = {"Movies/holiday.mov",
                               "Movies/trailer.mp4",
                               "Photos/beach.jpg",
                               "Photos/raw/dsc0001.cr2",
                               "Music/album.flac",
                               "Docs/manual.pdf",
                               "Docs/notes.txt",
                               "Installers/setup.exe",
                               "Backups/system.iso",
                               "Backups/archive.zip",
                               "readme"};
        // Each file is three quarters of the one before, in whole bytes: 9,000,000, 6,750,000,
        // 5,062,500 and so on. The eighth, setup.exe, has 1,201,354 bytes and passes the usual
        // threshold of 1,000,000; the ninth, system.iso, has 901,015 and does not.
        std::size_t size = 9'000'000;
        for (const char* name : names) {
            bed.write(name, size);
            size = size * 3 / 4;
        }
        bed.write("small.txt", 100);
        if (view == QLatin1String("large")) {
            // Thousands of reviewable files, to look at a long result.
            for (int i = 0; i < 3000; ++i) bed.write("Bulk/folder" + std::to_string(i % 60) + "/file" + std::to_string(i) + ".bin", 2000 + i);
        }
        // Declared after the testbed, so it is destroyed first, while the folders and scripted
        // dialogs it uses still exist.
        auto window = bed.make_window({.on_return_home = [] {}});
        if (view == QLatin1String("idle")) return app.exec();
        // The bulk files have 2000 to 4999 bytes and would all fall below the usual threshold, so
        // the large view scans with 1000.
        if (!testing::Testbed::scan(*window, to_qstring(bed.root), view == QLatin1String("large") ? QStringLiteral("1000") : QStringLiteral("1000000"))) {
            std::fprintf(stderr, "the scan did not finish\n");
            return 1;
        }
        if (view == QLatin1String("folders")) window->results_tabs()->setCurrentIndex(1);
        if (view == QLatin1String("categories")) window->results_tabs()->setCurrentIndex(2);
        if (view == QLatin1String("files")) {
            // Makes manual.pdf a conflict. The scripted answer is "skip" unless changed, so this
            // file keeps "old" while beach.jpg is copied, and the rows show both outcomes.
            bed.dir.write("dest/manual.pdf", "old");
            bed.dialogs->destination = to_qstring(bed.dest);
            QTreeView* files = window->files_tree();
            for (int i = 0; i < files->model()->rowCount(); ++i) {
                const QModelIndex item = files->model()->index(i, 0);
                const QString path = item.data(FILE_PATH_ROLE).toString();
                if (path.endsWith(QLatin1String("manual.pdf")) || path.endsWith(QLatin1String("beach.jpg"))) {
                    files->selectionModel()->select(item, QItemSelectionModel::Select | QItemSelectionModel::Rows);
                }
            }
            window->run_copy_action();
            testing::Testbed::wait_idle(*window);
            files->clearSelection();
        }
        if (view == QLatin1String("earlier")) {
            window->root_picker()->set_text(to_qstring(bed.dir.path() / "no-such-folder"));
            // No wait is needed: a refused form starts no worker.
            window->scan_button()->click();
        }
        if (view == QLatin1String("itself")) {
            window->files_tree()->selectAll();
            window->preserve_structure()->setChecked(true);
            bed.dialogs->destination = to_qstring(bed.root);
            window->run_move_action();
        }
        if (view == QLatin1String("conflict")) {
            // The dialog blocks until it is answered, so it is opened from a timer once the event
            // loop below runs. With the window as context, the call is dropped if the window goes
            // first. The two paths are only displayed.
            QTimer::singleShot(500, window.get(), [&] {
                choose_conflict_policy(window.get(), {bed.dest / "holiday.mov", bed.dest / "trailer.mp4"});
            });
        }
        return app.exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
