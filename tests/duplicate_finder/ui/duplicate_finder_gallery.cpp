// The Duplicate Finder window in a chosen state on a small generated folder, for screenshots:
//   scripts/screenshot df.png --size 1400x1050 -- build/tests/duplicate_finder/ui/qm_duplicate_finder_gallery
//       [empty|scanning|results|cleanup|incomplete|earlier]
// The program keeps its data, home and trash in a temporary folder of its own.

#include "duplicate_finder/ui/duplicate_finder_window.h"

#include "duplicate_finder/engine/local_duplicate_scan.h"

#include "base/paths.h"
#include "shell/ui/app_style.h"
#include "shell/ui/path_picker.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::duplicate_finder;

namespace {

// Parent folders are made first because std::ofstream does not create them. Binary mode keeps the
// file exactly as long as the content, and an existing file is overwritten.
void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Photos and documents copied about, as a person's folder tends to have them.
void fill(const fs::path& root) {
    // Paths are relative to the root passed in, so the second "Documents" here lies inside the
    // scanned folder, which is itself called Documents.
    const char* folders[] = {"Photos/2023/Summer trip", "Photos/Imported from phone", "Documents/Taxes",
                             "Backup/old-laptop/Documents/Taxes", "Downloads"};
    // The length differs for each g, so no two groups can hold equal files. For g = 0 this is
    // 40000 times 'A' as IMG_20230700.jpg in two copies; for g = 1 it is 47919 times 'B' as
    // tax-return-final-version-2011.pdf in three. The 12 groups come to 30 files.
    for (int g = 0; g < 12; ++g) {
        const std::string content(static_cast<std::size_t>(40000 + g * 7919), static_cast<char>('A' + g));
        const std::string name = g % 3 == 0   ? "IMG_20230" + std::to_string(700 + g) + ".jpg"
                                 : g % 3 == 1 ? "tax-return-final-version-" + std::to_string(2010 + g) + ".pdf"
                                              : "ExtremelyLongFileNameWithoutAnySeparators" + std::to_string(g) + ".dat";
        // At most three copies step through five folders, so the copies of one group never land on
        // the same path. The remainder wraps the step: g = 9 uses folders 4, 0 and 1.
        for (int copy = 0; copy < 2 + g % 2; ++copy) write(root / folders[(g + copy) % 5] / name, content);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Declared before the application and the window, so it is destroyed after them and removes
    // the folder once they are gone.
    QTemporaryDir scratch;
    const fs::path base = base::to_path(scratch.path());
    // Both variables are set before QApplication exists, so that whatever looks up the home or
    // data folder from then on finds the temporary one.
    qputenv("HOME", (base / "home").string().c_str());
    qputenv("XDG_DATA_HOME", (base / "data").string().c_str());
    QApplication app(argc, argv);
    try {
        app.setStyleSheet(shell::warm_blue_stylesheet());
        // Without an argument the window stays empty. A word that no branch below tests for still
        // scans, and so looks like "results".
        const QString state = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("empty");
        const fs::path root = base / "home" / "Documents";
        fill(root);
        if (state == QLatin1String("large")) {
            // Thousands of small groups, to look at a long result.
            for (int g = 0; g < 5000; ++g) {
                // Lengths run from 1000 to 5999 bytes, so these groups differ from one another and
                // from those of fill, which start at 40000. The 5000 groups make 15000 files.
                const std::string content(static_cast<std::size_t>(1000 + g), static_cast<char>('a' + g % 26));
                for (int copy = 0; copy < 3; ++copy) {
                    write(root / "Archive" / ("set" + std::to_string(g)) / ("copy" + std::to_string(copy) + ".bin"),
                          content);
                }
            }
        }
        // The replaced hash function holds a reference to this flag, so it is declared before the
        // options and the window and outlives both.
        std::atomic<bool> stop{false};
        ui::DuplicateFinderWindowOptions options{
            .environment = {.places = {.database_path = base / "state" / "app_state.sqlite", .observability_root = base / "logs"}}};
        if (state == QLatin1String("scanning")) {
            // Hashing waits, so the screenshot finds the scan running.
            options.environment.scan_seams.hash_file = [&](const fs::path& path, const QString& algorithm,
                                                           const ShouldCancel& should_cancel) {
                while (!should_cancel() && !stop) QThread::msleep(20);
                // Reached once the scan is canceled or the program is ending. The real function
                // gets the same cancel check and can see the cancel for itself.
                return hash_file(path, algorithm, should_cancel);
            };
        }
        if (state == QLatin1String("incomplete")) {
            // One folder the scan may not read.
            options.environment.scan_seams.list_folder = [](const std::string& relative, int fd) {
                // EACCES is the errno value for a denied permission. The other folders go through
                // the real listing of their open descriptor.
                if (relative == "Backup/old-laptop") return FolderEntries{.opened = false, .error = EACCES};
                return list_folder_entries(fd);
            };
        }
        ui::DuplicateFinderWindow window({.on_return_home = [] {}}, std::move(options));
        window.resize(1280, 980);
        window.show();
        // The fields are filled before start_scan, which works from the form.
        if (state != QLatin1String("empty")) {
            window.scan_folder()->picker()->input()->setText(base::to_qstring(root));
            window.min_size_input()->setText(QStringLiteral("1000"));
            window.start_scan();
        }
        if (state != QLatin1String("empty") && state != QLatin1String("scanning")) {
            // The window is both the timer's parent and the connection's context, so the callback
            // cannot run after the window is gone.
            auto* poll = new QTimer(&window);
            QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, state, base] {
                // The scan runs on a worker, so this looks again every 50 ms until it has ended.
                // The timer is stopped before anything else, so the steps below happen once even
                // when they start new work.
                if (window.worker_running()) return;
                poll->stop();
                ui::DuplicateFinderResultsTree* tree = window.results_tree();
                const ui::DuplicateGroupsModel* groups = tree->groups();
                // The count covers only the groups loaded so far: with a first page of 75 this
                // asks for group 1500.
                if (state == QLatin1String("large")) window.ensure_group_loaded(groups->group_count() * 20);
                // Group index 2 is used below, so at least three groups are needed. Group 1 stays
                // collapsed between two expanded ones.
                if (groups->group_count() > 2) {
                    tree->expand(groups->group_index(0));
                    tree->expand(groups->group_index(2));
                    tree->selectionModel()->select(groups->file_index(0, 1),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
                }
                if (state == QLatin1String("cleanup")) {
                    // The cleanup asks for confirmation, so it starts from an event of its own,
                    // after this callback has returned and the expanded rows have had time to be
                    // painted.
                    QTimer::singleShot(200, &window, [&window] { window.delete_keep_newest(); });
                }
                if (state == QLatin1String("earlier")) {
                    // A folder that is not there, typed after the scan.
                    window.scan_folder()->picker()->input()->setText(base::to_qstring(base / "home" / "Pictures"));
                    // The form is refused because the folder does not exist; the groups stay and
                    // are marked as the earlier scan's.
                    window.start_scan();
                }
            });
            poll->start(50);
        }
        const int status = app.exec();
        // A hash call that still waits in the "scanning" state ends on either signal, so its
        // worker can finish before the window is destroyed.
        stop = true;
        window.cancel_workers();
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
