// The Duplicate Finder window on a large run, with the GUI-stall probe: the scan's completion, scrolling to the
// end of the group tree, expanding groups one by one, and a single delete against a slow cloud listing.
//   QT_QPA_PLATFORM=offscreen duplicate_finder_stall_bench [groups] [expansions] [listing_ms]
// Defaults: 100000 groups of 3 files, 1000 expansions, a 2000 ms listing. Ends with one line per flow:
// longest_gui_stall_ms=<n> flow=<name>. Only the item-view API is used, so the program builds against any
// version of the window.

#include "duplicate_finder/ui/duplicate_finder_window.h"

#include "base/paths.h"
#include "bench/support/gui_stall_probe.h"
#include "shell/ui/path_picker.h"
#include "support/fake_provider.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace quillmere;

namespace {

class YesDialogs final : public shell::FrameDialogs {
public:
    bool confirm(QWidget*, const shell::ConfirmationDialogOptions&) override { return true; }
    void message(QWidget*, const shell::MessageDialogOptions&) override {}
    QString support_prompt(QWidget*, const std::function<void()>&) override { return QStringLiteral("dismiss"); }
    void about(QWidget*) override {}
};

bool wait_idle(duplicate_finder::ui::DuplicateFinderWindow& window) {
    return bench::run_until([&] { return !window.worker_running(); });
}

duplicate_finder::ui::DuplicateFinderWindowOptions options_in(const fs::path& base, const std::string& name) {
    duplicate_finder::ui::DuplicateFinderWindowOptions options{
        .frame = {.dialogs = std::make_shared<YesDialogs>(),
                  .sleep_inhibitor = {.platform_name = QStringLiteral("none")},
                  .support_prompt_db = base / name / "prompt.sqlite"},
        .environment = {.places = {.database_path = base / name / "app_state.sqlite", .observability_root = base / name / "logs"}}};
    return options;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir scratch;
    const fs::path base = base::to_path(scratch.path());
    qputenv("HOME", (base / "home").string().c_str());
    qputenv("XDG_DATA_HOME", (base / "data").string().c_str());
    QApplication app(argc, argv);
    const int groups = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int expansions = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int listing_ms = argc > 3 ? std::atoi(argv[3]) : 2000;

    const fs::path root = base / "root";
    for (int g = 0; g < groups; ++g) {
        const fs::path folder = root / ("folder" + std::to_string(g % 100)) / ("set" + std::to_string(g));
        fs::create_directories(folder);
        const std::string content = "group " + std::to_string(g) + std::string(static_cast<std::size_t>(g % 97), 'x');
        for (const char* name : {"original-photo.jpg", "copy of original-photo.jpg", "third-copy.jpg"}) {
            std::ofstream(folder / name, std::ios::binary) << content;
        }
    }
    std::fprintf(stderr, "wrote %d groups of 3 files\n", groups);

    bench::GuiStallProbe probe;
    std::vector<std::pair<std::string, double>> lines;
    const auto measure = [&](const std::string& flow, auto&& body) {
        probe.start();
        QElapsedTimer timer;
        timer.start();
        body();
        probe.stop();
        lines.emplace_back(flow, probe.longest_stall_ms());
        // Each flow as it ends: a long run stopped early still tells what it measured.
        std::fprintf(stderr, "%s: %.0f ms in all, longest GUI stall %.0f ms\n", flow.c_str(), timer.nsecsElapsed() / 1e6,
                     lines.back().second);
    };

    duplicate_finder::ui::DuplicateFinderWindow window({}, options_in(base, "local"));
    window.resize(1280, 900);
    window.show();
    // The window's first paint is not part of any flow.
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    window.scan_folder()->picker()->input()->setText(base::to_qstring(root));
    window.min_size_input()->setText(QStringLiteral("1"));
    QTreeView* tree = window.results_tree();
    QAbstractItemModel* model = tree->model();

    measure("scan_completion", [&] {
        window.scan_button()->click();
        if (!wait_idle(window)) std::exit(1);
    });

    measure("scroll_to_end", [&] {
        QScrollBar* bar = tree->verticalScrollBar();
        QElapsedTimer limit;
        limit.start();
        // A drag to the end: each turn moves the bar to the bottom, then waits for what the window does next, as
        // its event loop does (a loop that never waits would take a core from the window's page reader).
        while (model->rowCount() < groups && limit.elapsed() < 600'000) {
            bar->setValue(bar->maximum());
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    });
    if (model->rowCount() != groups) {
        std::fprintf(stderr, "loaded %d of %d groups\n", model->rowCount(), groups);
        return 1;
    }

    measure("expand_groups", [&] {
        for (int g = 0; g < expansions && g < groups; ++g) {
            tree->expand(model->index((g * 97) % groups, 0));
            QApplication::processEvents();
        }
    });

    // A single delete in a small cloud run whose fresh listing takes its time.
    testing::FakeProvider cloud;
    cloud.add_file(QStringLiteral("a.bin"), "same-bytes");
    cloud.add_file(QStringLiteral("copy/a.bin"), "same-bytes");
    auto cloud_options = options_in(base, "cloud");
    cloud_options.environment.scan_seams.registry = &cloud.registry();
    cloud_options.environment.store_options.registry = &cloud.registry();
    cloud_options.choose_dropbox_root = [&](QWidget*, const std::optional<storage::StorageLocation>&) {
        return std::optional<storage::StorageLocation>(cloud.root_location());
    };
    duplicate_finder::ui::DuplicateFinderWindow cloud_window({}, std::move(cloud_options));
    cloud_window.resize(1280, 900);
    cloud_window.show();
    if (!QTest::qWaitForWindowExposed(&cloud_window)) return 1;
    cloud_window.dropbox_button()->click();
    cloud_window.min_size_input()->setText(QStringLiteral("1"));
    cloud_window.scan_button()->click();
    if (!wait_idle(cloud_window) || cloud_window.results_tree()->model()->rowCount() != 1) return 1;
    cloud.on(testing::FakeOp::collect, [&](const testing::FakeCall&) { QThread::msleep(listing_ms); });
    QTreeView* cloud_tree = cloud_window.results_tree();
    const QModelIndex group = cloud_tree->model()->index(0, 0);
    cloud_tree->expand(group);
    cloud_tree->selectionModel()->select(cloud_tree->model()->index(1, 0, group),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    measure("single_delete_slow_listing", [&] {
        cloud_window.delete_selected_file();
        if (!wait_idle(cloud_window)) std::exit(1);
    });

    for (const auto& [flow, ms] : lines) bench::print_stall_line(flow, ms);
    return 0;
}
