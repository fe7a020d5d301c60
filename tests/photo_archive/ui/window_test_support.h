#pragma once

// The Photos Archive window on a stand-in Photos library served by the real helper, with scripted dialogs,
// a temporary data folder and destination. Shared by the window's tests and its screenshot gallery.

#include "photo_archive/engine/run_store.h"
#include "photo_archive/ui/photo_archive_window.h"
#include "photos_helper/helper_harness.h"
#include "support/frame_fakes.h"
#include "support/temp_env.h"

#include "photo_archive/ui/setup_form.h"
#include "shell/ui/activity_log.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace quillmere::photo_archive::testing {

namespace fs = std::filesystem;

constexpr double kJune2023 = 1686830400.0;  // 2023-06-15 12:00:00 UTC
constexpr double kJune2025 = 1749988800.0;  // 2025-06-15 12:00:00 UTC, after the cutoff

// Answers every dialog from a script; an unscripted question is declined or closed.
class ScriptedArchiveDialogs : public ::quillmere::testing::ScriptedFrameDialogs<PhotoArchiveDialogs> {
public:
    std::deque<std::optional<QString>> action_answers;
    std::vector<shell::ActionDialogOptions> actions;
    // Runs while a question is open, before it is answered: what the world does while the person reads it.
    std::function<void(const shell::ActionDialogOptions&)> while_open;

    std::optional<QString> action(QWidget*, const shell::ActionDialogOptions& options) override {
        actions.push_back(options);
        if (while_open) while_open(options);
        if (action_answers.empty()) return std::nullopt;
        auto answer = action_answers.front();
        action_answers.pop_front();
        return answer;
    }

    std::vector<QString> action_titles() const {
        std::vector<QString> titles;
        for (const auto& a : actions) titles.push_back(a.title);
        return titles;
    }
};

// Processes events until the condition holds or 180 s pass: a preview starts a helper process per file, which
// under the sanitizers on a loaded machine takes its time.
inline bool wait_until(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 180000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// A library of: a Live Photo (image and motion), a RAW + JPEG pair, a video, a plain photo and a photo taken
// after the cutoff; `extra` further plain photos of `extra_bytes` bytes each.
inline void fill_library(photos_helper::testing::StandinFolder& library, int extra = 0, std::size_t extra_bytes = 0) {
    namespace h = photos_helper::testing;
    auto& assets = library.manifest["assets"];
    assets = nlohmann::json::array();
    assets.push_back(h::asset("LIVE", 1, kJune2023, {h::resource(1, "IMG_0001.HEIC", library.add_file("live", "live still")),
                                                     h::resource(9, "IMG_0001.MOV", library.add_file("livem", "live motion"))}));
    assets.push_back(h::asset("RAW", 1, kJune2023 + 60, {h::resource(1, "IMG_0002.JPG", library.add_file("rawj", "jpeg half")),
                                                         h::resource(4, "IMG_0002.DNG", library.add_file("rawd", "raw half"))}));
    assets.push_back(h::asset("VID", 2, kJune2023 + 120, {h::resource(2, "VID_0003.MOV", library.add_file("vid", "video"))}));
    assets.push_back(h::asset("PLAIN", 1, kJune2023 + 180, {h::resource(1, "IMG_0004.JPG", library.add_file("plain", "plain"))}));
    assets.push_back(h::asset("LATE", 1, kJune2025, {h::resource(1, "IMG_0005.JPG", library.add_file("late", "late"))}));
    for (int i = 0; i < extra; ++i) {
        const std::string name = "bulk" + std::to_string(i);
        const std::string content(extra_bytes, static_cast<char>('a' + i % 26));
        assets.push_back(h::asset("BULK" + std::to_string(i), 1, kJune2023 + 600 + i,
                                  {h::resource(1, "BULK_" + std::to_string(i) + ".JPG", library.add_file(name, content))}));
    }
    library.save();
}

// Everything one window needs; windows are made on the heap since they delete themselves on close.
class WindowRig {
public:
    WindowRig() {
        env.set("TZ", "UTC");
        tzset();
        env.set("QUILLMERE_PHOTOS_STANDIN_LIBRARY", library.path().string());
        environment.places.database_path = home.data_dir() / "app_state.sqlite";
        environment.places.observability_root = home.data_dir() / "observability";
        environment.helper_lookup.executable_folder = photos_helper::testing::helper_program().parent_path();
    }

    PhotoArchiveWindow* open(bool show = true) {
        dialogs = std::make_shared<ScriptedArchiveDialogs>();
        PhotoArchiveWindowOptions options{.dialogs = dialogs, .environment = environment};
        options.frame.save_dialog = [this](QWidget*, const QString& title, const QString& name, const QString&) {
            save_requests.push_back({title, name});
            return save_answer;
        };
        window = new PhotoArchiveWindow({.on_return_home = [this] { ++returned_home; }}, std::move(options));
        if (show) {
            window->show();
            wait_until([this] { return window->centralWidget()->isEnabled(); });
        }
        return window;
    }

    // Closes the open window (when no work runs) and lets it go.
    void close() {
        if (!window) return;
        window->close();
        wait_until([this] { return window.isNull(); });
    }

    bool wait_idle() {
        return wait_until([this] { return !window || !window->worker_running(); });
    }

    void set_destination(const fs::path& path) {
        window->setup_form()->destination()->setText(QString::fromStdString(path.string()));
    }

    std::optional<ArchiveRun> saved_run() const { return PhotoArchiveRunStore(*environment.places.database_path).current_run(); }
    QStringList activity() const { return window->activity_log()->entries(); }
    bool activity_has(const QString& part) const {
        for (const QString& line : activity()) {
            if (line.contains(part)) return true;
        }
        return false;
    }

    quillmere::testing::ScopedEnv env;
    photos_helper::testing::StandinFolder library;
    quillmere::testing::TempDataHome home;
    quillmere::testing::TempDir dest;
    PhotoArchiveWorkerEnvironment environment;
    std::shared_ptr<ScriptedArchiveDialogs> dialogs;
    QPointer<PhotoArchiveWindow> window;
    int returned_home = 0;
    QString save_answer;
    std::vector<std::pair<QString, QString>> save_requests;
};

} // namespace quillmere::photo_archive::testing
