// The File Reviewer window on a large run, with the GUI-stall probe: the scan's completion, a copy of 100
// selected rows (and the reload after it), ten more such copies, and 100 selection changes.
//   QT_QPA_PLATFORM=offscreen file_reviewer_stall_bench [files]
// Default: 200000 reviewable files. Ends with one line per flow: longest_gui_stall_ms=<n> flow=<name>. Only the
// item-view API is used, so the program builds against any version of the window.

#include "file_reviewer/ui/files_tree.h"
#include "file_reviewer/ui/file_reviewer_window.h"

#include "base/paths.h"
#include "bench/support/gui_stall_probe.h"
#include "shell/ui/path_picker.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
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

class YesDialogs final : public file_reviewer::ui::FileReviewerDialogs {
public:
    QString destination;
    bool confirm_archive_action(QWidget*, const QString&, std::int64_t, const fs::path&, bool) override { return true; }
    bool confirm_delete_selected(QWidget*, std::int64_t) override { return true; }
    QString choose_conflict_policy(QWidget*, const std::vector<fs::path>&) override { return QStringLiteral("skip"); }
    std::optional<QString> choose_destination(QWidget*, const QString&, const QString&) override { return destination; }
};

class QuietFrameDialogs final : public shell::FrameDialogs {
public:
    bool confirm(QWidget*, const shell::ConfirmationDialogOptions&) override { return true; }
    void message(QWidget*, const shell::MessageDialogOptions&) override {}
    QString support_prompt(QWidget*, const std::function<void()>&) override { return QStringLiteral("dismiss"); }
    void about(QWidget*) override {}
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir scratch;
    const fs::path base = base::to_path(scratch.path());
    qputenv("HOME", (base / "home").string().c_str());
    qputenv("XDG_DATA_HOME", (base / "data").string().c_str());
    QApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 200000;

    const fs::path root = base / "root";
    const fs::path dest = base / "dest";
    fs::create_directories(dest);
    for (int i = 0; i < files; ++i) {
        const fs::path folder = root / ("folder" + std::to_string(i % 500));
        if (i < 500) fs::create_directories(folder);
        std::ofstream(folder / ("file" + std::to_string(i) + (i % 3 == 0 ? ".jpg" : i % 3 == 1 ? ".pdf" : ".bin")),
                      std::ios::binary)
            << std::string(static_cast<std::size_t>(10 + i % 1000), 'x');
    }
    std::fprintf(stderr, "wrote %d files\n", files);

    auto dialogs = std::make_shared<YesDialogs>();
    dialogs->destination = base::to_qstring(dest);
    file_reviewer::ui::FileReviewerWindowOptions options;
    options.frame.dialogs = std::make_shared<QuietFrameDialogs>();
    options.frame.sleep_inhibitor.platform_name = QStringLiteral("none");
    options.frame.support_prompt_db = base / "state" / "prompt.sqlite";
    options.dialogs = dialogs;
    options.workers.places.database_path = base / "state" / "app_state.sqlite";
    options.workers.places.observability_root = base / "logs";
    file_reviewer::ui::FileReviewerWindow window({}, std::move(options));
    window.resize(1280, 900);
    window.show();
    // The window's first paint is not part of any flow.
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    const auto wait_idle = [&] {
        return bench::run_until([&] { return !window.worker_running(); });
    };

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

    window.root_picker()->set_text(base::to_qstring(root));
    window.min_size_input()->setText(QStringLiteral("1"));
    measure("scan_completion", [&] {
        window.scan_button()->click();
        if (!wait_idle()) std::exit(1);
    });
    QTreeView* tree = window.files_tree();
    QAbstractItemModel* model = tree->model();
    if (model->rowCount() == 0) {
        std::fprintf(stderr, "the scan listed no file\n");
        return 1;
    }

    // Made again for each copy: the reload after a copy resets the model, and with it any selection held.
    const auto select_hundred = [&] {
        QItemSelection hundred;
        for (int row = 0; row < 100 && row < model->rowCount(); ++row) {
            hundred.select(model->index(row, 0), model->index(row, model->columnCount() - 1));
        }
        tree->selectionModel()->select(hundred, QItemSelectionModel::ClearAndSelect);
    };
    select_hundred();
    measure("action_on_100_rows", [&] {
        window.run_copy_action();
        if (!wait_idle()) std::exit(1);
    });
    // The same copy again and again, as a person works through a run: what each one costs must not grow with
    // what the window has shown and logged before (every file is a conflict now, skipped, and logged all the same).
    measure("ten_actions_on_100_rows", [&] {
        for (int again = 0; again < 10; ++again) {
            select_hundred();
            window.run_copy_action();
            if (!wait_idle()) std::exit(1);
        }
    });

    measure("selection_changes", [&] {
        for (int s = 0; s < 100; ++s) {
            const QModelIndex row = model->index((s * 7) % model->rowCount(), 0);
            tree->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            QApplication::processEvents();
        }
    });

    for (const auto& [flow, ms] : lines) bench::print_stall_line(flow, ms);
    return 0;
}
