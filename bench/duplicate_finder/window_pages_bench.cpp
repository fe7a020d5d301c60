// Times the Duplicate Finder window on a large run: a scan of many small duplicate pairs, then loading
// every page of groups, expanding every group and selecting file rows one after another.
//   QT_QPA_PLATFORM=offscreen duplicate_finder_window_bench [groups] [selections]

#include "duplicate_finder/ui/duplicate_finder_window.h"

#include "base/paths.h"
#include "shell/ui/path_picker.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace quillmere;

int main(int argc, char** argv) {
    // Set before QApplication is built, because the platform plugin is chosen there; a value
    // already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir scratch;
    const fs::path base = base::to_path(scratch.path());
    // Home and data lookups through these variables now land in the scratch folder, which is
    // removed when main returns.
    qputenv("HOME", (base / "home").string().c_str());
    qputenv("XDG_DATA_HOME", (base / "data").string().c_str());
    QApplication app(argc, argv);
    const int groups = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int selections = argc > 2 ? std::atoi(argv[2]) : 300;

    const fs::path root = base / "root";
    for (int g = 0; g < groups; ++g) {
        const fs::path folder = root / ("folder" + std::to_string(g % 40)) / ("set" + std::to_string(g));
        fs::create_directories(folder);
        // The three files of a set are identical, while the number keeps sets apart even at equal
        // size: set 1 holds "group 1x" and set 97 holds "group 97", both 8 bytes.
        const std::string content = "group " + std::to_string(g) + std::string(static_cast<std::size_t>(g % 97), 'x');
        for (const char* name : {"original-photo.jpg", "copy of original-photo.jpg", "third-copy.jpg"}) {
            std::ofstream(folder / name, std::ios::binary) << content;
        }
    }

    // Declared after the scratch folder and the application, so it is destroyed before either of
    // them.
    duplicate_finder::ui::DuplicateFinderWindow window(
        {}, {.frame = {.sleep_inhibitor = {.platform_name = QStringLiteral("none")},
                       .support_prompt_db = base / "state" / "prompt.sqlite"},
             .environment = {.places = {.database_path = base / "state" / "app_state.sqlite", .observability_root = base / "logs"}}});
    window.resize(1280, 900);
    window.show();
    window.scan_folder()->picker()->input()->setText(base::to_qstring(root));
    // The smallest files, such as "group 0", have 7 bytes, so a minimum of 1 keeps every set in
    // the scan.
    window.min_size_input()->setText(QStringLiteral("1"));

    QElapsedTimer timer;
    timer.start();
    window.start_scan();
    // The wait keeps the event loop turning for up to ten minutes; a scan still running then ends
    // the program with status 1.
    if (!QTest::qWaitFor([&] { return !window.worker_running(); }, 600000)) return 1;
    const double scan_ms = timer.nsecsElapsed() / 1e6;
    QTreeView* tree = window.results_tree();
    QAbstractItemModel* model = tree->model();
    const std::int64_t first_page = model->rowCount();

    timer.restart();
    // Rows count from zero, so asking for the last group brings in all those before it. The row
    // count is checked with no event loop turn between, so the rows must be there on return.
    window.ensure_group_loaded(groups - 1);
    const double pages_ms = timer.nsecsElapsed() / 1e6;
    if (model->rowCount() != groups) {
        std::fprintf(stderr, "loaded %d of %d groups\n", model->rowCount(), groups);
        return 1;
    }

    timer.restart();
    for (int g = 0; g < groups; ++g) tree->expand(model->index(g, 0));
    // Layout and paint work queued by the expansions runs here, inside the timed span.
    QApplication::processEvents();
    const double expand_ms = timer.nsecsElapsed() / 1e6;

    double worst_ms = 0;
    timer.restart();
    for (int s = 0; s < selections; ++s) {
        // Steps through the three files and seven groups at a time: with 2000 groups, file 0 of
        // group 0, file 1 of group 7, file 2 of group 14, and at step 286 the groups wrap round to
        // 2.
        const QModelIndex row = model->index(s % 3, 0, model->index((s * 7) % groups, 0));
        QElapsedTimer one;
        one.start();
        tree->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QApplication::processEvents();
        // Covers the selection and the events it queued, but not the index lookup, which the total
        // and the mean include.
        worst_ms = std::max(worst_ms, one.nsecsElapsed() / 1e6);
    }
    const double select_ms = timer.nsecsElapsed() / 1e6;

    std::printf("groups=%d scan+first page=%.0f ms (first page %lld groups)\n", groups, scan_ms,
                static_cast<long long>(first_page));
    std::printf("load every page=%.0f ms  expand every group=%.0f ms\n", pages_ms, expand_ms);
    std::printf("selections=%d total=%.0f ms  mean=%.2f ms  worst=%.2f ms\n", selections, select_ms,
                select_ms / selections, worst_ms);
    return 0;
}
