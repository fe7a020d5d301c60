/*
 * Drives the window for the tests and stands in for the person and the desktop. A test writes
 * files below root, calls open, fills the form with set_folder and runs scan_and_wait; the row
 * helpers then read and change the tree, and need an open window. right_click leaves the wanted
 * label in the window, where exec_context_menu finds it in place of a real menu. Work on a worker
 * is waited for with wait_idle, which TearDown also uses before it destroys the window.
 */
#include "window_fixture.h"

#include "base/paths.h"
#include "shell/ui/activity_log.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <fstream>

namespace fs = std::filesystem;

namespace quillmere::duplicate_finder::ui::testing {

// The request is recorded even when it is refused, so a test can count attempts as well as
// successes.
bool RecordingFileActions::open_local(const fs::path& path) {
    opened.push_back(path);
    return !refuse.contains(path);
}

bool RecordingFileActions::reveal(const fs::path& path) {
    revealed.push_back(path);
    return !refuse.contains(path);
}

// Separators are left out of the record. A disabled entry can be chosen too, so a test looks at
// shown_entries to learn whether it was enabled. Null, when no label matches, means the menu was
// closed.
QAction* TestWindow::exec_context_menu(QMenu* menu, const QPoint&) {
    ++menus_shown;
    shown_entries.clear();
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        shown_entries.append(action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (disabled)")));
        if (action->text() == choose) chosen = action;
    }
    return chosen;
}

void WindowTest::SetUp() { fs::create_directories(root); }

void WindowTest::TearDown() {
    // A test may never have opened a window. Otherwise the worker is canceled and waited for
    // first, so that it does not run while its window is destroyed.
    if (window) {
        window->cancel_workers();
        wait_idle();
        window.reset();
    }
}

// The same paths come back on each call, so a second window or a store opened by a test works on
// the same database.
DuplicateWorkerEnvironment WindowTest::environment() {
    return {.places = {.database_path = dir.path() / "state" / "app_state.sqlite", .observability_root = dir.path() / "logs"}};
}

void WindowTest::open(const std::function<void(DuplicateFinderWindowOptions&)>& adjust) {
    DuplicateFinderWindowOptions options{
        .frame = {.dialogs = dialogs,
                  .sleep_inhibitor = {.platform_name = QStringLiteral("none")},
                  .support_prompt_db = dir.path() / "state" / "prompt.sqlite"},
        .environment = environment(),
        .file_actions = actions,
        .platform = QStringLiteral("debian"),
    };
    // The hook runs after the defaults are set and before the window is built, so it can replace
    // any of them.
    if (adjust) adjust(options);
    // When a window is already open, the new one is built before the assignment destroys the old
    // one.
    window = std::make_unique<TestWindow>(shell::ToolWindowArgs{.on_return_home = [this] { ++returned_home; }},
                                          std::move(options));
    window->resize(1280, 900);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
}

void WindowTest::write_groups(int count) {
    for (int g = 0; g < count; ++g) {
        // The letter repeats after 26 groups but the length does not, so groups never merge: group
        // 0 has 100 times 'a', group 26 has 126 times 'a'.
        const std::string content(static_cast<std::size_t>(100 + g), static_cast<char>('a' + g % 26));
        for (const char* name : {"a.bin", "b.bin"}) dir.write("root/g" + std::to_string(g) + "/" + name, content);
    }
}

void WindowTest::set_folder(const fs::path& folder, const QString& min_size) {
    window->scan_folder()->picker()->input()->setText(base::to_qstring(folder));
    window->min_size_input()->setText(min_size);
}

bool WindowTest::wait_idle(int ms) {
    // The wait runs the event loop, through which a worker's end reaches the window.
    return QTest::qWaitFor([&] { return !window->worker_running(); }, ms);
}

// A refused form starts no worker, so this returns true at once; the caller must check the status
// to tell the difference.
bool WindowTest::scan_and_wait() {
    window->scan_button()->click();
    return wait_idle();
}

QModelIndex WindowTest::group_row(int index) const { return window->results_tree()->groups()->group_index(index); }

// Searches only the groups loaded so far and gives an invalid index when the path is not among
// them.
QModelIndex WindowTest::file_row_of(const fs::path& path) const {
    const DuplicateGroupsModel* groups = window->results_tree()->groups();
    for (int g = 0; g < groups->group_count(); ++g) {
        for (int c = 0; c < groups->rowCount(groups->group_index(g)); ++c) {
            const QModelIndex child = groups->file_index(g, c);
            if (child.data(TREE_ITEM_PATH_ROLE).toString() == base::to_qstring(path)) return child;
        }
    }
    return {};
}

int WindowTest::child_count(const QModelIndex& group) const { return window->results_tree()->groups()->rowCount(group); }

QModelIndex WindowTest::child(const QModelIndex& group, int row) const {
    return window->results_tree()->groups()->index(row, 0, group);
}

bool WindowTest::is_expanded(const QModelIndex& index) const { return window->results_tree()->isExpanded(index); }

void WindowTest::set_expanded(const QModelIndex& index, bool expanded) {
    window->results_tree()->setExpanded(index, expanded);
}

bool WindowTest::is_selected(const QModelIndex& index) const {
    return window->results_tree()->selectionModel()->isSelected(index);
}

void WindowTest::set_selected(const QModelIndex& index, bool selected) {
    // Adds or removes just this row and leaves the rest of the selection as it was. The whole row
    // is meant, since selectedRows counts only rows selected in every column.
    window->results_tree()->selectionModel()->select(
        index, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

int WindowTest::selected_count() const {
    return static_cast<int>(window->results_tree()->selectionModel()->selectedRows().size());
}

void WindowTest::right_click(const QModelIndex& item, const QString& entry) {
    DuplicateFinderResultsTree* tree = window->results_tree();
    // The row of a collapsed group has no place on screen, so the group is opened and scrolled to
    // before its position is taken.
    if (item.parent().isValid()) tree->expand(item.parent());
    tree->scrollTo(item);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->visualRect(item).isValid(); }, 30000));
    const QPoint pos = tree->visualRect(item).center();
    window->choose = entry;
    QTest::mousePress(tree->viewport(), Qt::RightButton, {}, pos);
    QTest::mouseRelease(tree->viewport(), Qt::RightButton, {}, pos);
    // Simulated mouse events do not bring up a context menu request, so the signal is sent by hand
    // after the click has set the selection.
    Q_EMIT tree->customContextMenuRequested(pos);
    ASSERT_TRUE(wait_idle());
}

QStringList WindowTest::activity() const { return window->activity_log()->entries(); }

QString WindowTest::status() const { return window->statusBar()->currentMessage(); }

} // namespace quillmere::duplicate_finder::ui::testing
