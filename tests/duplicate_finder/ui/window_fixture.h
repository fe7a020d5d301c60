#pragma once

// The Duplicate Finder window on real temporary folders and the real engine, with its modal dialogs and
// desktop calls answered by the test.

#include "duplicate_finder/ui/duplicate_finder_window.h"
#include "duplicate_finder/ui/row_visuals.h"

#include "shell/ui/path_picker.h"

#include "support/fake_trash.h"
#include "support/frame_fakes.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QUrl>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace quillmere::duplicate_finder::ui::testing {

using ScriptedDialogs = ::quillmere::testing::ScriptedFrameDialogs<>;

class RecordingFileActions final : public shell::FileActions {
public:
    std::vector<std::filesystem::path> opened, revealed;
    std::vector<QUrl> web_pages;
    std::set<std::filesystem::path> refuse;

    bool open_local(const std::filesystem::path& path) override;
    bool reveal(const std::filesystem::path& path) override;
    bool open_web(const QUrl& url) override {
        web_pages.push_back(url);
        return true;
    }
};

// Picks a menu entry by its label instead of running the menu.
class TestWindow final : public DuplicateFinderWindow {
public:
    using DuplicateFinderWindow::DuplicateFinderWindow;
    QString choose;                 // the entry to pick; empty: close the menu
    QStringList shown_entries;      // "label" or "label (disabled)", of the last menu
    int menus_shown = 0;

protected:
    QAction* exec_context_menu(QMenu* menu, const QPoint& global_pos) override;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the window; the hook may change the options first.
    void open(const std::function<void(DuplicateFinderWindowOptions&)>& adjust = {});
    DuplicateWorkerEnvironment environment();
    // Pairs of equal files: group g holds two files of 100 + g bytes.
    void write_groups(int count);
    void set_folder(const std::filesystem::path& folder, const QString& min_size = QStringLiteral("1"));
    // Clicks the scan button and waits for the worker to end; false when it is still running.
    bool scan_and_wait();
    bool wait_idle(int ms = 30000);

    QModelIndex group_row(int index) const;
    QModelIndex file_row_of(const std::filesystem::path& path) const;
    // The tree as a person sees it: a row's file rows, its expansion and its selection.
    int child_count(const QModelIndex& group) const;
    QModelIndex child(const QModelIndex& group, int row) const;
    bool is_expanded(const QModelIndex& index) const;
    void set_expanded(const QModelIndex& index, bool expanded = true);
    bool is_selected(const QModelIndex& index) const;
    void set_selected(const QModelIndex& index, bool selected);
    int selected_count() const;
    // Selects the row as a click does and right-clicks it; picks `entry` in the menu, and waits for what the
    // entry started to end.
    void right_click(const QModelIndex& item, const QString& entry);
    QStringList activity() const;
    QString status() const;

    quillmere::testing::TempDataHome home;
    quillmere::testing::TempDir dir;
    std::filesystem::path root = dir.path() / "root";
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<RecordingFileActions> actions = std::make_shared<RecordingFileActions>();
    std::unique_ptr<TestWindow> window;
    int returned_home = 0;
};

} // namespace quillmere::duplicate_finder::ui::testing
