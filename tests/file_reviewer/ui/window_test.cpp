/*
 * Drives the real window through its widgets and public methods and checks the status line, the
 * log, the rows and the files on disk. A test usually writes files and sets options, scans,
 * selects rows by name, starts an action and waits for the window to be idle before it looks at
 * the result. WindowTest makes its window on first use, so options have to be set before the first
 * call that touches it. Its subclasses add a fake cloud provider, and one of them holds the scan
 * inside the listing through atomics shared with the worker.
 */
#include "file_reviewer/ui/file_reviewer_window.h"

#include "base/paths.h"
#include "file_reviewer/app/report_download.h"
#include "file_reviewer/engine/run_store.h"
#include "file_reviewer/ui/files_tree.h"
#include "file_reviewer/ui/window_texts.h"
#include "file_reviewer/ui/window_fixture.h"
#include "shell/ui/activity_log.h"
#include "shell/ui/text_downloads.h"

#include <QPushButton>
#include "shell/ui/path_picker.h"
#include "shell/ui/progress_widgets.h"
#include "shell/ui/workflow_windows.h"
#include "storage/provider_registry.h"
#include "support/child_case.h"
#include "support/cloud_fakes.h"
#include "support/fake_programs.h"
#include "support/fake_provider.h"
#include "support/fake_trash.h"
#include "support/qt_printers.h"

#include <QCheckBox>
#include <QLabel>
#include <QToolButton>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTreeView>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <utility>

namespace quillmere::file_reviewer::ui {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Testbed;
using base::to_path;
using base::to_qstring;

// Sees only the rows the model has loaded so far, which in a long list are fewer than the scan
// found.
QStringList column_texts(QTreeView* tree, int column = 0) {
    QStringList texts;
    for (int i = 0; i < tree->model()->rowCount(); ++i) texts.append(tree->model()->index(i, column).data().toString());
    return texts;
}

int row_count(QTreeView* tree) { return tree->model()->rowCount(); }

// Takes the name from the path role, not from the displayed text, and drops the folders:
// sub/notes.txt gives notes.txt.
QStringList file_names(QTreeView* tree) {
    QStringList names;
    for (int i = 0; i < row_count(tree); ++i) {
        names.append(to_qstring(to_path(tree->model()->index(i, 0).data(FILE_PATH_ROLE).toString()).filename()));
    }
    return names;
}

// The first loaded row with this file name wins, whatever its folder, so names must be unique in a
// test that uses it. A row on a page not loaded yet is not found, and the result is then an
// invalid index.
QModelIndex item_named(QTreeView* tree, const QString& name) {
    for (int i = 0; i < row_count(tree); ++i) {
        const QModelIndex item = tree->model()->index(i, 0);
        if (to_path(item.data(FILE_PATH_ROLE).toString()).filename() == to_path(name)) return item;
    }
    return {};
}

// Adds the row to what is already selected; callers that want it alone clear the selection first.
void select_row(QTreeView* tree, const QModelIndex& item) {
    tree->selectionModel()->select(item, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

bool is_selected(QTreeView* tree, const QModelIndex& item) { return tree->selectionModel()->isSelected(item); }

int selected_count(QTreeView* tree) { return static_cast<int>(tree->selectionModel()->selectedRows().size()); }

// Replaces the selection with the named rows. A failed ASSERT leaves only this helper, not the
// calling test, which then goes on with fewer rows selected.
void select_named(FileReviewerWindow& window, const QStringList& names) {
    window.files_tree()->clearSelection();
    for (const QString& name : names) {
        const QModelIndex item = item_named(window.files_tree(), name);
        ASSERT_TRUE(item.isValid()) << name.toStdString();
        select_row(window.files_tree(), item);
        // Makes the row current as a click would, but with NoUpdate, so the rows selected in
        // earlier rounds stay selected.
        window.files_tree()->selectionModel()->setCurrentIndex(item, QItemSelectionModel::NoUpdate);
    }
}

class WindowTest : public ::testing::Test, public Testbed {
protected:
    // No real sleep lease; everything else (the trash tools, openssl for the fake servers) stays on PATH.
    void SetUp() override { programs.add("systemd-inhibit", "exit 1"); }
    // A worker held by block_copies_at would never end, so the copies are released before the
    // wait. The window then goes while the folders and flags its workers use still exist.
    void TearDown() override {
        if (window_) {
            release_copies = true;
            Testbed::wait_idle(*window_);
            window_.reset();
        }
    }
    // Made on the first call, after the test has set its options. A test that needs other
    // arguments assigns window_ itself beforehand, and this then returns that window.
    FileReviewerWindow& window() {
        if (!window_) window_ = make_window();
        return *window_;
    }
    bool scan(const QString& min_size = QStringLiteral("1000")) {
        return Testbed::scan(window(), to_qstring(root), min_size);
    }
    bool wait_idle() { return Testbed::wait_idle(window()); }
    QString status() { return window().statusBar()->currentMessage(); }
    // Recognises an error by the text colour in the style sheet, so a new error colour in the
    // window has to be entered here too.
    bool status_red() { return window().statusBar()->styleSheet().contains(QLatin1String("#b42318")); }
    std::vector<std::string> log() {
        std::vector<std::string> lines;
        for (const QString& line : window().activity_log()->entries()) lines.push_back(line.toStdString());
        return lines;
    }

    // Copies through a seam that stops at the given source until released.
    void block_copies_at(const fs::path& source) {
        // Has to be set before the window is made. The function runs on the worker's thread, which
        // is why both flags are atomics, and it keeps its own copy of the source path because the
        // parameter is gone by then.
        options.workers.action_services.copy_contents = [this, source](const fs::path& from, int fd) {
            if (from == source) {
                copy_reached = true;
                while (!release_copies) usleep(1000);
            }
            // The real content is still written to the open target, so the files that are not held
            // come out whole and the held one can finish once released.
            const std::string content = read_file(from);
            ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        };
    }

    quillmere::testing::FakePrograms programs;
    std::atomic<bool> copy_reached{false};
    std::atomic<bool> release_copies{false};
    // Declared last, so that it would be destroyed before the flags above even without the reset
    // in TearDown.
    std::unique_ptr<FileReviewerWindow> window_;
};

// ---- scan and the three views

TEST_F(WindowTest, AScanListsOnlyFilesAtOrAboveTheThresholdOnEveryTab) {
    // With a threshold of 1000, three files qualify. small.txt, with 10 bytes, counts among the
    // scanned files but not among the reviewed ones, hence 4 and 3 below.
    write("movie.mp4", 3000);
    write("report.pdf", 2000);
    write("sub/notes.txt", 1500);
    write("small.txt", 10);
    ASSERT_TRUE(scan());

    EXPECT_EQ(status(), "Scanned 4 files, reviewed 3, issues 0.");
    EXPECT_FALSE(status_red());
    EXPECT_EQ(window().operation_progress()->label()->text(), "Scan complete");
    // The largest file comes first, whatever its folder.
    EXPECT_THAT(file_names(window().files_tree()), ElementsAre("movie.mp4", "report.pdf", "notes.txt"));
    // Units of 1024 bytes with one decimal: 3000 gives 2.9, 2000 gives 2.0 and 1500 gives 1.5.
    EXPECT_EQ(column_texts(window().files_tree(), 1), (QStringList{"2.9 KB", "2.0 KB", "1.5 KB"}));
    EXPECT_EQ(column_texts(window().folders_tree()), (QStringList{to_qstring(root), to_qstring(root / "sub")}));
    // A folder counts only the files directly in it: the root has 2, not 3, because notes.txt
    // belongs to sub.
    EXPECT_EQ(column_texts(window().folders_tree(), 2), (QStringList{"2", "1"}));
    EXPECT_EQ(row_count(window().categories_tree()), 3);
    EXPECT_EQ(window().page_status()->text(),
              "Select one or more files, then right-click to open, reveal, copy, move, or delete.");
    // The hint under the results belongs to the tab, so changing the tab is enough to replace it.
    window().results_tabs()->setCurrentIndex(1);
    EXPECT_EQ(window().page_status()->text(),
              "Large folders show where reviewable bytes are concentrated under the scanned root.");
    EXPECT_THAT(log(), ::testing::Contains(HasSubstr("Scan started: " + root.string())));
    EXPECT_TRUE(window().scan_button()->isEnabled());
    EXPECT_FALSE(window().cancel_button()->isEnabled());

    // Rendered from the stored run, not from the rows on screen, so this also shows that the scan
    // was saved. "none" stands where no action has been taken on the file.
    const auto report =
        render_file_reviewer_report(window().run_session()->database_path, window().run_session()->run_id);
    ASSERT_TRUE(report);
    EXPECT_THAT(report->toStdString(), HasSubstr("none: movie.mp4 (3000 bytes)"));
}

// The first click comes before any scan and is refused without a worker. The second starts one,
// and the button, the scan and the file list stay locked until its end has been handled.
TEST_F(WindowTest, TheReportIsReadAndWrittenOnAWorkerWhileTheWindowWaits) {
    write("movie.mp4", 3000);
    const fs::path saved = dir.path() / "report.txt";
    options.frame.save_dialog = [&](QWidget*, const QString&, const QString&, const QString&) {
        return to_qstring(saved);
    };
    QPushButton* report_button = window().downloads()->download_archive_report_button();
    report_button->click();
    EXPECT_EQ(status(), "There is no archive report available yet.");
    EXPECT_FALSE(window().worker_running());

    ASSERT_TRUE(scan());
    report_button->click();
    // Until the worker's end reaches the window, nothing that changes the run can start.
    EXPECT_TRUE(window().worker_running());
    // No events are processed between the click and these checks, so the controls cannot have been
    // unlocked yet, however quickly the report was written.
    EXPECT_FALSE(report_button->isEnabled());
    EXPECT_FALSE(window().scan_button()->isEnabled());
    EXPECT_FALSE(window().files_tree()->isEnabled());
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(report_button->isEnabled());
    EXPECT_TRUE(window().scan_button()->isEnabled());
    EXPECT_TRUE(window().files_tree()->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("Archive report downloaded to ") + to_qstring(saved) + QLatin1Char('.'));
    EXPECT_THAT(read_file(saved), HasSubstr("none: movie.mp4 (3000 bytes)"));
}

TEST_F(WindowTest, AScanWithNothingAboveTheThresholdSaysSo) {
    // The only file is far below the threshold of 1000: it is counted as scanned, yet no row comes
    // of it, and the hint has to explain the empty list.
    write("small.txt", 10);
    ASSERT_TRUE(scan());
    EXPECT_EQ(status(), "Scanned 1 files, reviewed 0, issues 0.");
    EXPECT_EQ(row_count(window().files_tree()), 0);
    EXPECT_EQ(window().page_status()->text(),
              "No files met the current threshold. Lower the minimum size or scan a different folder.");
}

// As an ordinary user, whom a locked folder keeps out (root reads every folder): the scan counts the folder as an
// issue, so that what it left out is not passed over as a whole scan.
TEST_F(WindowTest, AFolderTheScanCannotReadIsCountedAsAnIssueChild) {
    // Meant for a process of its own, started by the test below: changing the user affects the
    // whole process and would carry over into later tests.
    QM_CHILD_CASE_ONLY();
    write("open/big.bin", 2000);
    write("locked/big.bin", 2000);
    // The files are handed over before the change of user, since afterwards the process could no
    // longer give them away. The home goes too, because the window keeps its data there.
    quillmere::testing::give_to_ordinary_user(dir.path());
    quillmere::testing::give_to_ordinary_user(home.home().parent_path());
    fs::permissions(root / "locked", fs::perms::none);
    quillmere::testing::become_ordinary_user();
    const bool scanned = scan();
    // Opened again before the assertion: a failed ASSERT returns at once, and the temporary folder
    // could not be cleared with a locked folder inside.
    fs::permissions(root / "locked", fs::perms::owner_all);
    ASSERT_TRUE(scanned);
    // The file in the locked folder is missing from the 1 scanned; the folder itself is the 1
    // issue.
    EXPECT_EQ(status(), "Scanned 1 files, reviewed 1, issues 1.");
    EXPECT_THAT(file_names(window().files_tree()), ElementsAre("big.bin"));
}

// Starts the test above by its full name given as text, so renaming that test means changing this
// string as well. A skip in the child is passed on as a skip with its reason, not as a success.
TEST(WindowAsOrdinaryUserTest, AFolderTheScanCannotReadIsCountedAsAnIssue) {
    const auto child = quillmere::testing::run_child_case("WindowTest.AFolderTheScanCannotReadIsCountedAsAnIssueChild",
                                                          {.needs_ordinary_user = true});
    if (child.skipped()) GTEST_SKIP() << child.skip_reason;
    EXPECT_TRUE(child.passed()) << child.output;
}

TEST_F(WindowTest, RowsArePagedSeventyFiveAtATimeAndAReloadKeepsTheLoadedPages) {
    // The sizes rise from 2000 to 2199 bytes, so the list runs backwards: f1199.bin is row 0, and
    // row 170, used below, is f1029.bin.
    for (int i = 0; i < 200; ++i) write("f" + std::to_string(1000 + i) + ".bin", 2000 + static_cast<std::size_t>(i));
    ASSERT_TRUE(scan());
    QTreeView* files = window().files_tree();
    // The window holds all 200 rows at once; only the tree's model hands them out in pages.
    ASSERT_EQ(window().file_rows().size(), 200u);
    EXPECT_EQ(row_count(files), 75);

    QScrollBar* bar = files->verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Each loaded page makes the list longer and moves the maximum, so the bar is pushed
            // to the end again on every poll: 75 rows, then 150, then 200.
            bar->setValue(bar->maximum());
            return row_count(files) == 200;
        },
        10000));

    // An action on a row of the third page: after the reload that row is loaded again and shows its outcome.
    const QModelIndex target = files->model()->index(170, 0);
    // The name is kept because the index may be stale after the reload; the row is looked up by it
    // again below.
    const QString name = to_qstring(to_path(target.data(FILE_PATH_ROLE).toString()).filename());
    select_named(window(), {name});
    dialogs->destination = to_qstring(dest);
    window().run_copy_action();
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(fs::exists(dest / to_path(name)));
    // Row 170 exists only if at least 171 rows are loaded, which takes the third page, rows 150 to
    // 199.
    ASSERT_GE(row_count(files), 171);
    // The list has not jumped back to its top.
    EXPECT_GT(bar->value(), 0);
    const QModelIndex again = item_named(files, name);
    ASSERT_TRUE(again.isValid());
    EXPECT_TRUE(is_selected(files, again));
    EXPECT_EQ(again.data(FILE_TONE_ROLE).value<RowTone>(), RowTone::success);
    EXPECT_FALSE(again.data(FILE_OUTCOME_ROLE).toString().isEmpty());
    EXPECT_EQ(status(), "Succeeded: 1. Failed: 0. Skipped: 0.");
}

// Counts the events of one type a widget receives.
class EventCounter final : public QObject {
public:
    // The counter is a child of the widget it watches. As a local object it has to end before that
    // widget, which would otherwise delete it as well; here the window lives on until TearDown.
    EventCounter(QWidget* widget, QEvent::Type type) : QObject(widget), type_(type) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == type_) ++count;
        // The event goes on to the widget, so counting does not change how it behaves.
        return false;
    }

private:
    QEvent::Type type_;
};

TEST_F(WindowTest, APageGrowingOrShrinkingBelowTheResultsLeavesThemUntouched) {
    for (int i = 0; i < 30; ++i) write("f" + std::to_string(100 + i) + ".bin", 2000 + static_cast<std::size_t>(i));
    ASSERT_TRUE(scan());
    auto* area = window().findChild<QScrollArea*>(QStringLiteral("scrollArea"));
    ASSERT_NE(area, nullptr);
    QWidget* page = area->widget();
    // The page is taller than the window: a change in its height moves its end, not the results.
    ASSERT_GT(page->height(), area->viewport()->height());
    // Lets the layout and paint work left from the scan finish before the counters exist, so that
    // they count only what the changes below cause.
    QCoreApplication::processEvents();
    window().repaint();
    const EventCounter tabs_resized(window().results_tabs(), QEvent::Resize);
    const EventCounter rows_painted(window().files_tree()->viewport(), QEvent::Paint);
    const EventCounter detail_painted(window().operation_progress()->detail(), QEvent::Paint);

    // A detail long enough to wrap, then one line again, as a batch's summary and the next batch's destination do.
    const int short_height = page->height();
    const QString long_detail = QStringLiteral("Succeeded: 0. Failed: 0. Skipped: 100. ") + QStringLiteral("Skipped: a-long-file-name.bin (exists); ").repeated(8);
    const QString short_detail = QStringLiteral("Succeeded: 1. Failed: 0. Skipped: 0.");
    for (const QString& detail : {long_detail, short_detail}) {
        // Waiting for a fresh paint of the detail shows that the window has painted since the
        // change. Without it, the zero for the rows could merely mean that nothing had been drawn
        // yet.
        const int painted = detail_painted.count;
        window().operation_progress()->set_progress(QStringLiteral("Copy selected complete"), 1, 1, detail);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return detail_painted.count > painted && (page->height() > short_height) == (detail == long_detail); },
            10000))
            << detail.toStdString() << ": " << page->height() << " against " << short_height;
    }
    EXPECT_EQ(tabs_resized.count, 0);
    EXPECT_EQ(rows_painted.count, 0);
}

TEST_F(WindowTest, FormAndSelectionMistakesAreReportedInRed) {
    // The folder field is still empty, so the form is refused at once and no worker starts.
    window().scan_button()->click();
    EXPECT_EQ(status(), "Choose a folder before scanning for large files.");
    EXPECT_TRUE(status_red());
    EXPECT_FALSE(window().worker_running());

    window().run_copy_action();
    EXPECT_EQ(status(), "Run a scan first.");
    window().run_move_action();
    EXPECT_EQ(status(), "Run a scan first.");

    write("big.bin", 2000);
    ASSERT_TRUE(scan());
    window().files_tree()->clearSelection();
    for (const auto& action : {&FileReviewerWindow::run_copy_action, &FileReviewerWindow::run_move_action,
                               &FileReviewerWindow::delete_selected_files}) {
        // Cleared in each round, so the message checked is the one this action gave and not the
        // same text left by the action before.
        window().statusBar()->clearMessage();
        (window().*action)();
        EXPECT_EQ(status(), "Select one or more files first.");
        EXPECT_TRUE(status_red());
    }
    // The empty selection is noticed before any question: neither the folder choice nor the delete
    // confirmation was asked.
    EXPECT_TRUE(dialogs->destination_titles.empty());
    EXPECT_TRUE(dialogs->delete_questions.empty());
}

// A refused form leaves the earlier results on screen, marked as the earlier folder's, not as the new input's.
TEST_F(WindowTest, ResultsLeftFromAnEarlierScanSayWhichFolderTheyAnswer) {
    write("movie.mp4", 3000);
    ASSERT_TRUE(scan());
    struct Case {
        const char* name;
        QString root;
        QString min_size;
    };
    const Case cases[] = {
        {"a folder that does not exist", to_qstring(dir.path() / "missing"), QStringLiteral("1000")},
        {"a file", to_qstring(root / "movie.mp4"), QStringLiteral("1000")},
        {"an empty folder field", QString(), QStringLiteral("1000")},
        {"an empty minimum size", to_qstring(root), QString()},
    };
    // All cases run on one window. Each refusal leaves the first scan's rows in place, so the next
    // case finds the same results to mark.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window().root_picker()->set_text(c.root);
        window().min_size_input()->setText(c.min_size);
        window().scan_button()->click();
        EXPECT_TRUE(status_red());
        EXPECT_FALSE(window().worker_running());
        EXPECT_EQ(window().operation_progress()->label()->text(), "Earlier scan");
        // Names the folder that was scanned, not the text now in the field. The progress detail
        // adds that scan's counts, while the hint under the results gives only this sentence.
        const QString earlier = "The results shown are from the earlier scan of " + to_qstring(root) + ".";
        EXPECT_EQ(window().operation_progress()->detail()->text(), earlier + " Scanned 1 files, reviewed 1, issues 0.");
        EXPECT_EQ(window().page_status()->text(), earlier);
        EXPECT_THAT(file_names(window().files_tree()), ElementsAre("movie.mp4"));
    }
}

TEST_F(WindowTest, TheIdleTextsSayWhatThisWindowDoes) {
    EXPECT_EQ(window().operation_progress()->label()->text(), "Ready");
    EXPECT_EQ(window().operation_progress()->detail()->text(), IDLE_PROGRESS_DETAIL);
    const struct {
        const char* platform;
        const char* example;
    } cases[] = {
        {"debian", "/home/you/Documents"},
        {"macos", "/Users/you/Documents or C:\\Users\\you\\Documents"},
        {"windows", "/Users/you/Documents or C:\\Users\\you\\Documents"},
    };
    // The platform is read from the options, so each case makes a window of its own after setting
    // it. macOS and Windows share one example text, while Debian shows a single path.
    for (const auto& c : cases) {
        options.platform_name = QString::fromLatin1(c.platform);
        const auto shown = make_window();
        EXPECT_EQ(shown->root_picker()->picker()->input()->placeholderText(), c.example) << c.platform;
    }
}

TEST_F(WindowTest, EachRowSaysWhichTimeTheAgeColumnShows) {
    const fs::path read = write("read.bin", 3000);
    const fs::path kept = write("kept.bin", 2000);
    // The system call expects the access time first and the modification time second, the reverse
    // of this helper's parameters.
    const auto set_times = [](const fs::path& path, time_t modified, time_t accessed) {
        const timespec times[2] = {{accessed, 0}, {modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    // read.bin was accessed 100,000 seconds after it was modified, so its row shows the access
    // time. For kept.bin both times are equal, and the row shows the modification time.
    set_times(read, 1'600'000'000, 1'600'100'000);
    set_times(kept, 1'600'000'000, 1'600'000'000);
    ASSERT_TRUE(scan());
    QAbstractItemModel* model = window().files_tree()->model();
    // The heading is the same for the whole column; only the tooltip of a cell tells which of the
    // two times it holds.
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "Last accessed");
    const QModelIndex read_row = item_named(window().files_tree(), "read.bin");
    const QModelIndex kept_row = item_named(window().files_tree(), "kept.bin");
    EXPECT_EQ(read_row.siblingAtColumn(2).data(Qt::ToolTipRole).toString(),
              "Last accessed " + read_row.siblingAtColumn(2).data().toString());
    EXPECT_EQ(kept_row.siblingAtColumn(2).data(Qt::ToolTipRole).toString(),
              "Last modified " + kept_row.siblingAtColumn(2).data().toString());
}

// ---- copy, move and delete

struct ConflictCase {
    const char* name;
    QString answer;
    const char* status;
    bool status_red;
    std::string existing_after; // the content at the conflicting target afterwards
    // Whether a.bin and c.bin, which meet no existing file, reached the destination.
    bool other_copied;
};

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes, so
// it has to stay in the namespace of ConflictCase.
void PrintTo(const ConflictCase& c, std::ostream* os) {
    *os << c.name;
}

class ConflictTest : public WindowTest, public ::testing::WithParamInterface<ConflictCase> {};

// Copies three files to a destination that already holds b.bin. Each run differs only in the
// answer to the one conflict question, which lists b.bin alone and settles the matter for the
// whole batch. A cancel there also keeps back the two files that had no conflict.
TEST_P(ConflictTest, AnExistingTargetIsSkippedReplacedOrTheCopyIsCanceled) {
    const ConflictCase& c = GetParam();
    write("a.bin", 2000, 'a');
    write("b.bin", 2100, 'b');
    write("c.bin", 2200, 'c');
    dir.write("dest/b.bin", "old");
    ASSERT_TRUE(scan());
    select_named(window(), {"a.bin", "b.bin", "c.bin"});
    dialogs->destination = to_qstring(dest);
    dialogs->conflict_answer = c.answer;
    window().run_copy_action();
    ASSERT_TRUE(wait_idle());

    ASSERT_EQ(dialogs->archive_questions.size(), 1u);
    EXPECT_EQ(dialogs->archive_questions[0].label, "Copy selected");
    EXPECT_EQ(dialogs->archive_questions[0].count, 3);
    ASSERT_EQ(dialogs->conflict_questions.size(), 1u);
    EXPECT_THAT(dialogs->conflict_questions[0], ElementsAre(dest / "b.bin"));
    EXPECT_EQ(status(), c.status);
    // A skipped file is enough to turn the status red, even with two successes beside it.
    EXPECT_EQ(status_red(), c.status_red);
    EXPECT_EQ(read_file(dest / "b.bin"), c.existing_after);
    EXPECT_EQ(fs::exists(dest / "a.bin"), c.other_copied);
    EXPECT_EQ(fs::exists(dest / "c.bin"), c.other_copied);
    // A copy keeps every source listed.
    EXPECT_EQ(row_count(window().files_tree()), 3);
}

// The last argument names the runs after their cases, which limits the names to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Copy, ConflictTest,
    ::testing::Values(
        ConflictCase{"skip", "skip",
                     "Succeeded: 2. Failed: 0. Skipped: 1. Skipped: b.bin: Skipped: Destination already exists.", true,
                     "old", true},
        ConflictCase{"overwrite", "overwrite", "Succeeded: 3. Failed: 0. Skipped: 0.", false, std::string(2100, 'b'),
                     true},
        ConflictCase{"cancel", "cancel", "Archive action canceled before any file changes.", true, "old", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, SameNamesFromDifferentFoldersAreBothKeptWhenTheStructureIsPreserved) {
    // Flattened, both files would go to dest/clip.mov. With the folders kept they become
    // one/clip.mov and two/clip.mov, so no conflict question comes up. The different fill
    // characters and sizes show that neither replaced the other.
    write("one/clip.mov", 2000, '1');
    write("two/clip.mov", 2100, '2');
    ASSERT_TRUE(scan());
    window().files_tree()->selectAll();
    window().preserve_structure()->setChecked(true);
    dialogs->destination = to_qstring(dest);
    window().run_copy_action();
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(dialogs->conflict_questions.empty());
    EXPECT_EQ(read_file(dest / "one" / "clip.mov"), std::string(2000, '1'));
    EXPECT_EQ(read_file(dest / "two" / "clip.mov"), std::string(2100, '2'));
    EXPECT_TRUE(dialogs->archive_questions.at(0).preserve);
}

// The destination's folder and the files already at the targets are file-system calls that can wait on a slow or
// unplugged disk, and the targets grow with the selection: they are looked at on a thread of their own, while the
// questions they lead to are asked on the window's.
TEST_F(WindowTest, TheChecksBeforeACopyRunOffTheWindowsThread) {
    // The checks are noted from the worker's thread and the confirmation from the window's, so the
    // list needs a lock.
    std::mutex mutex;
    std::vector<std::pair<QString, QThread*>> checks;
    options.workers.pass_checkpoint = [&](const QString& check) {
        const std::lock_guard lock(mutex);
        checks.emplace_back(check, QThread::currentThread());
    };
    write("a.bin", 2000, 'a');
    write("b.bin", 2100, 'b');
    // Puts a file in the way of b.bin, so that the last check finds a conflict to ask about.
    dir.write("dest/b.bin", "old");
    ASSERT_TRUE(scan());
    select_named(window(), {"a.bin", "b.bin"});
    dialogs->destination = to_qstring(dest);
    dialogs->while_confirming = [&] {
        const std::lock_guard lock(mutex);
        checks.emplace_back(QStringLiteral("confirmation"), QThread::currentThread());
    };
    window().run_copy_action();
    ASSERT_TRUE(wait_idle());

    QThread* const gui = QThread::currentThread();
    // The order matters as much as the threads: the destination is looked at before the person
    // confirms, and the existing files only after that.
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[0].first, "destination");
    EXPECT_NE(checks[0].second, gui);
    EXPECT_EQ(checks[1].first, "confirmation");
    EXPECT_EQ(checks[1].second, gui);
    EXPECT_EQ(checks[2].first, "conflicts");
    EXPECT_NE(checks[2].second, gui);
    ASSERT_EQ(dialogs->conflict_questions.size(), 1u);
    EXPECT_THAT(dialogs->conflict_questions[0], ElementsAre(dest / "b.bin"));
    EXPECT_EQ(read_file(dest / "a.bin"), std::string(2000, 'a'));
}

TEST_F(WindowTest, AFailedCopyShowsItsReasonUnderTheRowInRed) {
    options.workers.action_services.copy_contents = [](const fs::path&, int) {
        // The reason already ends with a full stop; the status below must not add a second one.
        throw std::runtime_error("Disk full.");
    };
    write("a.bin", 2000);
    ASSERT_TRUE(scan());
    select_named(window(), {"a.bin"});
    dialogs->destination = to_qstring(dest);
    window().run_copy_action();
    ASSERT_TRUE(wait_idle());

    EXPECT_TRUE(status_red());
    EXPECT_THAT(status().toStdString(), HasSubstr("Failed: 1."));
    EXPECT_THAT(status().toStdString(), ::testing::EndsWith("Disk full."));
    EXPECT_FALSE(status().endsWith(".."));
    const QModelIndex row = item_named(window().files_tree(), "a.bin");
    ASSERT_TRUE(row.isValid());
    EXPECT_EQ(row.data(FILE_TONE_ROLE).value<RowTone>(), RowTone::error);
    EXPECT_THAT(row.data(FILE_OUTCOME_ROLE).toString().toStdString(), HasSubstr("Failed: "));
    // The log gives the whole path, while the row needs only the reason.
    EXPECT_THAT(log(), ::testing::Contains(HasSubstr("Failed to copy " + (root / "a.bin").string())));
}

TEST_F(WindowTest, AVerifiedMoveTakesTheFilesOutOfEveryView) {
    write("a.bin", 2000, 'a');
    // b.bin is the only file in sub, so its move should empty that folder's entry as well.
    write("sub/b.bin", 2100, 'b');
    write("keep.bin", 1500);
    ASSERT_TRUE(scan());
    select_named(window(), {"a.bin", "b.bin"});
    dialogs->destination = to_qstring(dest);
    window().run_move_action();
    ASSERT_TRUE(wait_idle());

    EXPECT_EQ(dialogs->destination_titles, (std::vector<QString>{"Choose destination folder for move"}));
    EXPECT_EQ(dialogs->archive_questions.at(0).label, "Move");
    EXPECT_EQ(read_file(dest / "a.bin"), std::string(2000, 'a'));
    EXPECT_EQ(read_file(dest / "b.bin"), std::string(2100, 'b'));
    EXPECT_FALSE(fs::exists(root / "a.bin"));
    EXPECT_FALSE(fs::exists(root / "sub" / "b.bin"));
    EXPECT_THAT(file_names(window().files_tree()), ElementsAre("keep.bin"));
    // sub has no files left and drops out of the folder view; the root stays because of keep.bin.
    EXPECT_EQ(column_texts(window().folders_tree()), QStringList{to_qstring(root)});
    // One category remains, with one file in it.
    EXPECT_EQ(column_texts(window().categories_tree(), 2), QStringList{"1"});
    EXPECT_EQ(status(), "Succeeded: 2. Failed: 0. Skipped: 0.");
    EXPECT_EQ(window().operation_progress()->label()->text(), "Move complete");
    EXPECT_THAT(log(), ::testing::Contains(HasSubstr("Moving 2 files to " + dest.string() + "...")));
    EXPECT_THAT(log(), ::testing::Contains(HasSubstr("Moved " + (root / "a.bin").string() + " to " +
                                                     (dest / "a.bin").string() + " successfully.")));
}

// The destination is held from the person's choice: a disk unplugged while they answer (here: the folder moved away
// and a bare one in its place) is not written under its old path.
TEST_F(WindowTest, ADestinationThatLeftWhileConfirmingGetsNothing) {
    write("a.bin", 2000, 'a');
    ASSERT_TRUE(scan());
    select_named(window(), {"a.bin"});
    dialogs->destination = to_qstring(dest);
    dialogs->while_confirming = [this] {
        // The path is the same afterwards but the folder is another one, so looking only at
        // whether the path exists would not notice the change.
        fs::rename(dest, dir.path() / "unplugged");
        fs::create_directory(dest);
    };
    window().run_move_action();
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(status_red());
    EXPECT_EQ(status(), "The destination folder is no longer available: " + to_qstring(dest) +
                            ". Reconnect it and try again.");
    // Neither the new folder nor the one moved away received anything, and the source is still in
    // its place.
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_TRUE(fs::is_empty(dir.path() / "unplugged"));
    EXPECT_EQ(read_file(root / "a.bin"), std::string(2000, 'a'));
    EXPECT_THAT(file_names(window().files_tree()), ElementsAre("a.bin"));
}

// The window names its run by the scan's token: a run stored under the same id since (the data folder's database
// made afresh, where ids start over) is never acted on as if it were the one shown.
TEST_F(WindowTest, AnActionOnARunReplacedMeanwhileTouchesNothing) {
    write("a.bin", 2000, 'a');
    ASSERT_TRUE(scan());
    const std::int64_t shown = window().run_session()->run_id;
    // SQLite keeps recent changes in the two side files, so all three go; the next store then
    // starts empty and numbers its runs from the beginning.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
    const fs::path other = dir.mkdir("other");
    // The same name and size as the scanned file but other content, so a mix-up would show in the
    // result.
    dir.write("other/a.bin", std::string(2000, 'o'));
    FileReviewerRunStore store(db_path);
    const FileReviewerRunRef replacing = store.begin_run(FileReviewerScanConfig(other, {.min_size = 1000}));
    store.complete_run(replacing.id, scan_large_files(FileReviewerScanConfig(other, {.min_size = 1000})));
    // The test proves nothing unless the ids really collide, so this is checked first.
    ASSERT_EQ(replacing.id, shown);

    select_named(window(), {"a.bin"});
    dialogs->destination = to_qstring(dest);
    window().run_move_action();
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(status_red());
    EXPECT_EQ(status(), FileReviewerRunReplaced().message());
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_EQ(read_file(root / "a.bin"), std::string(2000, 'a'));
    // The rows shown stay the scanned ones, not the other folder's.
    ASSERT_EQ(window().file_rows().size(), 1u);
    EXPECT_EQ(window().file_rows()[0].path, root / "a.bin");
}

TEST_F(WindowTest, ACanceledDestinationChoiceChangesNothing) {
    write("a.bin", 2000);
    ASSERT_TRUE(scan());
    select_named(window(), {"a.bin"});
    // An empty answer stands for a cancelled folder dialog. The action ends right there, before
    // any confirmation or worker, so there is nothing to wait for.
    dialogs->destination.reset();
    window().run_move_action();
    EXPECT_EQ(status(), "Move canceled before choosing a destination.");
    EXPECT_TRUE(dialogs->archive_questions.empty());
    EXPECT_FALSE(window().worker_running());
    EXPECT_TRUE(fs::exists(root / "a.bin"));
}

// The scanned folder again (here through a link) with the structure kept would put every file onto itself: the
// window says so at once instead of asking to confirm and then listing every file as a conflict.
TEST_F(WindowTest, TheScannedFolderItselfAsDestinationWithItsStructureKeptIsRefusedAtOnce) {
    write("a.bin", 2000, 'a');
    write("sub/b.bin", 2100, 'b');
    ASSERT_TRUE(scan());
    window().files_tree()->selectAll();
    window().preserve_structure()->setChecked(true);
    // The link has a different path from the root, so comparing the two as text would not show
    // that they are the same folder. With the structure kept, sub/b.bin would be moved to
    // sub/b.bin.
    const fs::path link = dir.path() / "root-again";
    fs::create_directory_symlink(root, link);
    dialogs->destination = to_qstring(link);
    window().run_move_action();
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(window().worker_running());
    EXPECT_TRUE(status_red());
    EXPECT_THAT(status().toStdString(), HasSubstr("The destination is the scanned folder itself"));
    // Neither question was asked: the refusal comes before the confirmation.
    EXPECT_TRUE(dialogs->archive_questions.empty());
    EXPECT_TRUE(dialogs->conflict_questions.empty());
    EXPECT_EQ(read_file(root / "a.bin"), std::string(2000, 'a'));
    EXPECT_EQ(read_file(root / "sub" / "b.bin"), std::string(2100, 'b'));
}

TEST_F(WindowTest, DeleteSendsTheFileToTheTrashOfTheHome) {
    write("old.iso", 2000, 'o');
    write("keep.bin", 1500);
    ASSERT_TRUE(scan());
    select_named(window(), {"old.iso"});
    window().delete_selected_files();
    ASSERT_TRUE(wait_idle());

    EXPECT_EQ(dialogs->delete_questions, (std::vector<std::int64_t>{1}));
    EXPECT_FALSE(fs::exists(root / "old.iso"));
    // Trash/files is where the freedesktop trash keeps the contents. The data home is the
    // temporary one, so the trash of the person running the test is left alone.
    EXPECT_EQ(read_file(home.xdg_data_home() / "Trash" / "files" / "old.iso"), std::string(2000, 'o'));
    EXPECT_THAT(file_names(window().files_tree()), ElementsAre("keep.bin"));
    EXPECT_EQ(status(), "Succeeded: 1. Failed: 0. Skipped: 0.");
    // One file: no start line, only its result.
    EXPECT_THAT(log(), ::testing::Not(::testing::Contains(HasSubstr("Deleting"))));
    EXPECT_THAT(log(), ::testing::Contains(HasSubstr("Deleted " + (root / "old.iso").string() + " successfully.")));
}

TEST_F(WindowTest, AFileTheTrashRefusesIsDeletedForGoodAndTheResultSaysSo) {
    quillmere::testing::FakeTrash trash(dir.path() / "bin");
    trash.refuse = true;
    // Handed over by address, so the object has to live as long as an action can use it; the wait
    // below sees to that.
    options.workers.action_services.trash = &trash;
    write("a.bin", 2000);
    write("b.bin", 2100);
    ASSERT_TRUE(scan());
    select_named(window(), {"a.bin", "b.bin"});
    window().delete_selected_files();
    ASSERT_TRUE(wait_idle());

    EXPECT_EQ(dialogs->delete_questions, (std::vector<std::int64_t>{2}));
    EXPECT_FALSE(fs::exists(root / "a.bin"));
    EXPECT_EQ(trash.removed_for_good.size(), 2u);
    // The names follow the list, largest first: b.bin with 2100 bytes, then a.bin with 2000.
    EXPECT_THAT(status().toStdString(), HasSubstr("Deleted permanently (the trash refused them): b.bin; a.bin."));
    // A batch of two gets a start line in the log, unlike the delete of a single file.
    EXPECT_THAT(log(), ::testing::Contains(::testing::EndsWith("  Deleting 2 files...")));
    EXPECT_THAT(log(), ::testing::Contains(
                           HasSubstr("Deleted " + (root / "a.bin").string() + " successfully. Deleted permanently")));
}

TEST_F(WindowTest, ADeclinedDeleteKeepsTheFile) {
    write("old.iso", 2000);
    ASSERT_TRUE(scan());
    select_named(window(), {"old.iso"});
    dialogs->delete_answer = false;
    window().delete_selected_files();
    // The answer was no, so no worker was started and the file can be checked without waiting.
    EXPECT_FALSE(window().worker_running());
    EXPECT_TRUE(fs::exists(root / "old.iso"));
}

// The row read back from the store still knows which file the scan saw: another file put at its name since, with
// the same size and time, is not deleted in its place.
TEST_F(WindowTest, ADeleteKeepsAnotherFileThatTookTheScannedOnesNameSizeAndTime) {
    const fs::path scanned = write("old.iso", 2000, 'o');
    ASSERT_TRUE(scan());
    struct stat before {};
    ASSERT_EQ(::stat(scanned.c_str(), &before), 0);
    const fs::path other = write("new.tmp", 2000, 'n');
    // Takes over both times of the scanned file, in the order the call expects: access, then
    // modification.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
    // Renaming puts the new file in the old one's place but keeps its own inode. Name, size and
    // modification time now match what the scan saw, so they cannot tell the two files apart.
    fs::rename(other, scanned);
    select_named(window(), {"old.iso"});
    window().delete_selected_files();
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(status_red());
    EXPECT_THAT(status().toStdString(), HasSubstr("File changed since scan."));
    EXPECT_EQ(read_file(scanned), std::string(2000, 'n'));
    // The refused file was not moved to the trash either.
    EXPECT_FALSE(fs::exists(home.xdg_data_home() / "Trash" / "files" / "old.iso"));
}

TEST_F(WindowTest, ABatchStoppedHalfwayShowsAndStoresWhatWasAlreadyDone) {
    // The sizes set the order of the batch, largest first: a.bin is done when the copy of b.bin is
    // reached, and c.bin is still to come.
    write("a.bin", 3000, 'a');
    write("b.bin", 2500, 'b');
    write("c.bin", 2000, 'c');
    // Set before the scan, because the scan makes the window.
    block_copies_at(root / "b.bin");
    ASSERT_TRUE(scan());
    select_named(window(), {"a.bin", "b.bin", "c.bin"});
    dialogs->destination = to_qstring(dest);
    window().run_move_action();
    // From here the worker is known to stand inside the copy of b.bin, so the state of the window
    // can be checked without a race.
    ASSERT_TRUE(QTest::qWaitFor([&] { return copy_reached.load(); }, 10000));
    EXPECT_FALSE(window().cancel_button()->isEnabled());
    EXPECT_FALSE(window().files_tree()->isEnabled());

    // The watchdog sees a gap as after a system sleep and stops the batch.
    now += 30.0;
    // Called by hand, so the test does not depend on a timer. The stop is requested while b.bin is
    // still held, and only then is the copy released: b.bin is finished, and c.bin is not begun.
    window().check_operation_safeguards();
    release_copies = true;
    ASSERT_TRUE(wait_idle());

    const QString interrupted = QStringLiteral(
        "Operation stopped after a possible system sleep or resume. Run the scan again before taking further file actions.");
    EXPECT_EQ(status(), interrupted);
    EXPECT_EQ(window().operation_progress()->label()->text(), "Operation canceled");
    EXPECT_FALSE(fs::exists(root / "a.bin"));
    EXPECT_FALSE(fs::exists(root / "b.bin"));
    EXPECT_TRUE(fs::exists(root / "c.bin"));
    EXPECT_THAT(file_names(window().files_tree()), ElementsAre("c.bin"));
    EXPECT_THAT(log(), ::testing::Contains(HasSubstr("Moved " + (root / "b.bin").string())));

    const auto report =
        render_file_reviewer_report(window().run_session()->database_path, window().run_session()->run_id);
    // The stored run agrees with the rows: both finished moves are recorded although the batch was
    // stopped, and c.bin has no action.
    ASSERT_TRUE(report);
    EXPECT_THAT(report->toStdString(), HasSubstr("move_succeeded: a.bin"));
    EXPECT_THAT(report->toStdString(), HasSubstr("move_succeeded: b.bin"));
    EXPECT_THAT(report->toStdString(), HasSubstr("none: c.bin"));
}

// ---- the context menu, open and reveal

TEST_F(WindowTest, TheContextMenuOffersOpenAndRevealForOneLocalFileOnly) {
    write("a.bin", 2000);
    write("b.bin", 2100);
    ASSERT_TRUE(scan());
    QTreeView* files = window().files_tree();
    // The click lands on a row that is already selected, so both stay selected. Open and Reveal
    // need a single file and are greyed out, while the three file actions take any number.
    select_named(window(), {"a.bin", "b.bin"});
    window().show_files_context_menu(files->visualRect(item_named(files, "a.bin")).center());
    using Entry = testing::ScriptedReviewerDialogs::MenuEntry;
    const auto entries = [&] {
        std::vector<std::pair<std::string, bool>> out;
        for (const Entry& e : dialogs->menu_entries) out.emplace_back(e.text.toStdString(), e.enabled);
        return out;
    };
    EXPECT_THAT(entries(), ElementsAre(std::pair<std::string, bool>{"Open", false},
                                       std::pair<std::string, bool>{"Reveal in Folder", false},
                                       std::pair<std::string, bool>{"Copy...", true},
                                       std::pair<std::string, bool>{"Move...", true},
                                       std::pair<std::string, bool>{"Delete...", true}));
    EXPECT_EQ(selected_count(files), 2);

    // A right click on an unselected row selects only that row.
    files->clearSelection();
    select_row(files, item_named(files, "b.bin"));
    dialogs->menu_choice = QStringLiteral("Reveal in Folder");
    window().show_files_context_menu(files->visualRect(item_named(files, "a.bin")).center());
    EXPECT_EQ(entries().at(1), (std::pair<std::string, bool>{"Reveal in Folder", true}));
    // Reveal starts xdg-open, as the platform is set to debian, and gives it the parent folder,
    // not the file. The testbed only records the call.
    ASSERT_EQ(started_programs.size(), 1u);
    EXPECT_EQ(started_programs[0], (QStringList{"xdg-open", to_qstring(root)}));
    EXPECT_THAT(log(), ::testing::Contains(HasSubstr("Revealed file in folder: a.bin")));

    dialogs->menu_choice = QStringLiteral("Open");
    window().show_files_context_menu(files->visualRect(item_named(files, "a.bin")).center());
    EXPECT_EQ(opener->opened_texts(), QStringList{QUrl::fromLocalFile(to_qstring(root / "a.bin")).toString()});

    // Removed behind the window's back: the row is still listed and selected, so the missing file
    // has to be noticed when it is opened. The count of opened items below stays at 1.
    fs::remove(root / "a.bin");
    window().open_selected_file();
    EXPECT_EQ(status(), "The selected file is no longer available.");
    EXPECT_EQ(opener->opened.size(), 1u);
}

TEST_F(WindowTest, EachFileActionOfTheContextMenuAsksItsOwnFirstQuestion) {
    write("a.bin", 2000);
    ASSERT_TRUE(scan());
    QTreeView* files = window().files_tree();
    // Both first questions are answered with no, so each action stops right after asking and the
    // same file serves all three cases.
    dialogs->destination = std::nullopt;
    dialogs->delete_answer = false;
    const struct {
        FileAction action;
        std::vector<QString> destination_titles;
        std::vector<std::int64_t> delete_questions;
    } cases[] = {
        {FileAction::copy, {"Choose destination folder"}, {}},
        {FileAction::move, {"Choose destination folder for move"}, {}},
        {FileAction::delete_files, {}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(action_word(c.action).toStdString());
        dialogs->destination_titles.clear();
        dialogs->delete_questions.clear();
        // Chosen by the action the entry carries rather than by its text, so the case also shows
        // that the entry is tied to the right action.
        dialogs->menu_choice = c.action;
        window().show_files_context_menu(files->visualRect(item_named(files, "a.bin")).center());
        EXPECT_EQ(dialogs->destination_titles, c.destination_titles);
        EXPECT_EQ(dialogs->delete_questions, c.delete_questions);
    }
    // None of the three rounds touched the file.
    EXPECT_TRUE(fs::exists(root / "a.bin"));
}

TEST_F(WindowTest, AGoogleDriveFolderIsScannedAndOpensOnlyOnGooglesPages) {
    quillmere::testing::FakeGoogleAccount google;
    google.store_sign_in();
    const std::string folder = google.fake.add_folder("root", "Media");
    google.fake.add_file(folder, "trip.mov", std::string(3000, 'v'));
    google.fake.add_file(folder, "note.txt", "tiny");
    storage::ProviderRegistry registry;
    registry.register_adapter(google.adapter());
    // The registry is passed by address and has to outlive the scan.
    options.workers.registry = &registry;
    const storage::StorageLocation location(QStringLiteral("google_drive"), QString::fromStdString(folder),
                                            QStringLiteral("Google Drive: Media"),
                                            {.account_id = QString(google.EMAIL),
                                             .item_id = QString::fromStdString(folder)});
    // The hook serves the button for cloud folders in general: the provider comes from the
    // location it returns, here Google Drive, despite the hook's name.
    options.choose_dropbox_folder = [&](QWidget*, const std::optional<storage::StorageLocation>&) { return location; };

    window().root_dropbox_button()->click();
    EXPECT_EQ(window().root_picker()->text(), "Google Drive: Media");
    window().min_size_input()->setText(QStringLiteral("1000"));
    window().scan_button()->click();
    ASSERT_TRUE(wait_idle());

    // Both files are counted, but only trip.mov with 3000 bytes reaches the threshold; note.txt
    // has 4.
    ASSERT_EQ(status(), "Scanned 2 files, reviewed 1, issues 0.") << ::testing::PrintToString(log());
    ASSERT_EQ(window().file_rows().size(), 1u);
    EXPECT_EQ(window().file_rows()[0].provider, "google_drive");
    // Cloud rows are shown relative to the chosen folder, so files directly in it belong to ".".
    EXPECT_EQ(column_texts(window().folders_tree()), QStringList{"."});

    QTreeView* files = window().files_tree();
    dialogs->menu_choice = QStringLiteral("Open in Google Drive");
    window().show_files_context_menu(files->visualRect(files->model()->index(0, 0)).center());
    EXPECT_EQ(dialogs->menu_entries.at(0).text, "Open in Google Drive");
    // The entry after it is greyed out for a cloud file.
    EXPECT_FALSE(dialogs->menu_entries.at(1).enabled);
    ASSERT_EQ(opener->opened.size(), 1u);
    // Checks the scheme and the end of the host, without tying the test to the exact form of the
    // page address.
    EXPECT_EQ(opener->opened[0].scheme(), "https") << opener->opened[0].toString().toStdString();
    EXPECT_THAT(opener->opened[0].host().toStdString(), ::testing::EndsWith("google.com"));
}

TEST_F(WindowTest, TypingOrBrowsingARootAfterPickingACloudFolderScansLocally) {
    const storage::StorageLocation location(QStringLiteral("dropbox"), QStringLiteral("/Photos"),
                                            QStringLiteral("Photos"));
    options.choose_dropbox_folder = [&](QWidget*, const std::optional<storage::StorageLocation>&) { return location; };
    // Two ways to change the root: key presses in the field, and the signal the picker sends once
    // a folder has been browsed, emitted here without opening a dialog.
    const struct {
        const char* how;
        std::function<void(FileReviewerWindow&)> change;
    } cases[] = {
        {"typed",
         [](FileReviewerWindow& w) {
             QTest::keyClick(w.root_picker()->picker()->input(), Qt::Key_End);
             QTest::keyClicks(w.root_picker()->picker()->input(), "x");
         }},
        {"browsed",
         [this](FileReviewerWindow& w) {
             w.root_picker()->set_text(to_qstring(root));
             Q_EMIT w.root_picker()->picker()->pathSelected(to_qstring(root));
         }},
    };
    for (const auto& c : cases) {
        // Picks the cloud folder anew in each round, since the change before it has cleared the
        // location; the assertion makes sure there is something to clear.
        window().root_dropbox_button()->click();
        ASSERT_TRUE(window().root_location()) << c.how;
        c.change(window());
        EXPECT_FALSE(window().root_location()) << c.how;
    }
    // The browsed folder is what gets scanned.
    write("local.bin", 3000);
    ASSERT_TRUE(Testbed::scan(window(), to_qstring(root), QStringLiteral("1000")));
    EXPECT_THAT(file_names(window().files_tree()), ElementsAre("local.bin"));
    // The provider of the row, not just its name, shows that the earlier cloud choice no longer
    // counts.
    EXPECT_EQ(window().file_rows().at(0).provider, "local");
}

// A Dropbox scan whose rows must keep their cloud folder whatever the form says afterwards.
class CloudRowsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The scan and the file actions look up providers through separate settings, so both need
        // the fake one.
        options.workers.registry = &cloud.registry();
        options.workers.action_services.registry = &cloud.registry();
        options.choose_dropbox_folder = [this](QWidget*, const std::optional<storage::StorageLocation>&) {
            return cloud.root_location();
        };
        // Cloud rows have relative paths such as Docs/big.bin. Taken for local ones they would be
        // resolved against the working directory, so the tests run in a folder where such a
        // mistake would hit a known file.
        previous_folder = fs::current_path();
        fs::current_path(dir.mkdir("work"));
    }
    void TearDown() override {
        // The working directory belongs to the whole process. It is put back first, so that the
        // process no longer stands in a temporary folder that is about to be removed.
        fs::current_path(previous_folder);
        WindowTest::TearDown();
    }
    void scan_cloud() {
        window().root_dropbox_button()->click();
        window().min_size_input()->setText(QStringLiteral("1000"));
        window().scan_button()->click();
        ASSERT_TRUE(wait_idle());
    }

    quillmere::testing::FakeProvider cloud;
    fs::path previous_folder;
};

TEST_F(CloudRowsTest, ADeleteAfterTypingInTheRootFieldStillTrashesTheCloudFileAndNoLocalOne) {
    const QString id = cloud.add_file(QStringLiteral("Docs/big.bin"), std::string(3000, 'b'));
    // What a delete that took the row for a local path would remove.
    const fs::path bystander = dir.write("work/Docs/big.bin", std::string(3000, 'l'));
    scan_cloud();
    ASSERT_EQ(window().file_rows().size(), 1u) << status().toStdString();
    QTest::keyClick(window().root_picker()->picker()->input(), Qt::Key_End);
    QTest::keyClicks(window().root_picker()->picker()->input(), "x");
    // Typing has cleared the location in the form, so the delete below can only get the cloud
    // folder from the scan itself.
    ASSERT_FALSE(window().root_location());

    select_named(window(), {"big.bin"});
    window().delete_selected_files();
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(fs::exists(bystander));
    ASSERT_TRUE(cloud.item(id).has_value());
    // The cloud item is marked as trashed, while the local file at the same relative path is still
    // there.
    EXPECT_TRUE(cloud.item(id)->trashed);
    EXPECT_EQ(status(), "Succeeded: 1. Failed: 0. Skipped: 0.");
}

TEST_F(CloudRowsTest, ACloudRowWithoutItsFolderIsRefused) {
    cloud.add_file(QStringLiteral("Docs/big.bin"), std::string(3000, 'b'));
    scan_cloud();
    ASSERT_EQ(window().file_rows().size(), 1u);
    FileReviewerFileRow row = window().file_rows().at(0);
    // Neither no folder at all nor one of another provider fits a Dropbox row; both must throw
    // rather than yield a record that could be taken for a local file.
    for (const auto& cloud_root : {std::optional<storage::StorageLocation>(),
                                   std::optional<storage::StorageLocation>(storage::StorageLocation(
                                       QStringLiteral("google_drive"), QStringLiteral("root"), QStringLiteral("Drive")))}) {
        EXPECT_THROW(action_record_from_row(row, cloud_root), FileReviewerActionError);
    }
    // The same row with its own folder is accepted, so the refusals above are due to the folder
    // and not to the row.
    EXPECT_TRUE(action_record_from_row(row, cloud.root_location()).is_remote());
}

TEST_F(CloudRowsTest, ACloudNameHoldingNulIsAnIssueNotARow) {
    const QString docs = cloud.add_folder(QStringLiteral("Docs"));
    // The length is given because the text holds a NUL: a, NUL and the seven characters of
    // "one.bin" make 9. Without it the conversion would stop after the a.
    cloud.add_child(docs, QString::fromUtf8("a\0one.bin", 9), false, std::string(3000, '1'));
    cloud.add_child(docs, QString::fromUtf8("a\0two.bin", 9), false, std::string(3000, '2'));
    scan_cloud();
    // Cut short at the NUL both would be one local file: neither is offered for copy or move.
    EXPECT_EQ(window().file_rows().size(), 0u);
    // Both files are large enough for the threshold, yet they count as 2 issues and not as scanned
    // files.
    EXPECT_EQ(status(), "Scanned 0 files, reviewed 0, issues 2.");
}

// A scan that stops inside the cloud listing until the test lets it go.
class StoppedScanTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        cloud.add_file(QStringLiteral("big.bin"), std::string(3000, 'b'));
        // Runs on the scanning thread: it reports that the listing has been reached and then waits
        // there, so a test can act while a scan is certainly under way.
        cloud.on(quillmere::testing::FakeOp::collect, [this](const quillmere::testing::FakeCall&) {
            listing_reached = true;
            while (!release_listing) usleep(1000);
        });
        options.workers.registry = &cloud.registry();
        options.choose_dropbox_folder = [this](QWidget*, const std::optional<storage::StorageLocation>&) {
            return cloud.root_location();
        };
    }
    void TearDown() override {
        // Released before the base class waits for the window; a scan still held here could not
        // end, and the wait would run out.
        release_listing = true;
        WindowTest::TearDown();
    }
    // Returns once the worker stands inside the listing, so the caller can count on a running
    // scan. By then cancel is the one control of the three that can be used.
    void start_scan(FileReviewerWindow& w) {
        w.root_dropbox_button()->click();
        w.min_size_input()->setText(QStringLiteral("1000"));
        w.scan_button()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return listing_reached.load(); }, 10000));
        EXPECT_TRUE(w.cancel_button()->isEnabled());
        EXPECT_FALSE(w.scan_button()->isEnabled());
        EXPECT_FALSE(w.root_picker()->isEnabled());
    }

    quillmere::testing::FakeProvider cloud;
    std::atomic<bool> listing_reached{false};
    std::atomic<bool> release_listing{false};
};

TEST_F(StoppedScanTest, CancelStopsTheScanAndLeavesTheViewsEmpty) {
    observability::ObservabilitySession session(dir.path() / "observability");
    // Made by hand because the session goes in through the arguments; window() returns this one
    // from now on.
    window_ = make_window({.observability = &session});
    start_scan(window());
    // The cancel comes while the listing is still held, so the scan finds the request as soon as
    // it goes on and cannot finish first.
    window().cancel_button()->click();
    release_listing = true;
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(window().operation_progress()->label()->text(), "Scan canceled");
    EXPECT_EQ(status(), "Large file scan canceled by user.");
    EXPECT_TRUE(status_red());
    EXPECT_EQ(row_count(window().files_tree()), 0);
    // A canceled scan leaves no run behind, so there is nothing the file actions or the report
    // could refer to.
    EXPECT_FALSE(window().run_session());
    EXPECT_TRUE(window().scan_button()->isEnabled());
    EXPECT_FALSE(window().cancel_button()->isEnabled());
    QStringList events;
    for (const auto& event : session.current_session_events()) {
        events.append(QString::fromStdString(event.at("event_name").get<std::string>()));
    }
    // The whole list is compared, so a further event, such as one for a completed scan, would fail
    // the test.
    EXPECT_EQ(events, (QStringList{"workflow_started", "workflow_cancelled"}));
    // The session is local to this test and ends with it. The window holds its address and must go
    // first; TearDown would be too late.
    window_.reset();
}

TEST_F(StoppedScanTest, BackToHomeDuringAScanReturnsOnceTheScanHasStopped) {
    int home_calls = 0;
    window_ = make_window({.on_return_home = [&] { ++home_calls; }});
    start_scan(*window_);
    // The answer has to be queued before the click, which asks its question at once.
    frame_dialogs->confirm_answers.push_back(true);
    window_->back_button()->click();
    ASSERT_EQ(frame_dialogs->confirmations.size(), 1u);
    EXPECT_EQ(frame_dialogs->confirmations[0].summary,
              "Your current File Reviewer progress may be lost if you go back to the home screen. The current scan "
              "will be canceled.");
    EXPECT_EQ(status(), "Canceling scan before returning to the home screen.");
    // The scan is still held in the listing, so the window may only announce the return and not
    // yet leave.
    EXPECT_EQ(home_calls, 0);
    release_listing = true;
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(home_calls, 1);
    EXPECT_FALSE(window_->isVisible());
    // One question for the whole way out: when the scan ends, the window leaves without asking
    // again.
    EXPECT_EQ(frame_dialogs->confirmations.size(), 1u);
}

// ---- registration and leaving

TEST_F(WindowTest, TheHomeWindowOpensThisWindowForTheTool) {
    // Registers the builder first, since the lookup by tool name below depends on it.
    register_file_reviewer_window();
    const shell::ToolWindowBuilder builder = shell::registered_tool_window(QStringLiteral("file_reviewer"));
    ASSERT_TRUE(builder);
    // Built with empty arguments and without the testbed's options, so only its type and title are
    // looked at and nothing is started in it.
    std::unique_ptr<QMainWindow> opened(builder({}));
    EXPECT_NE(qobject_cast<FileReviewerWindow*>(opened.get()), nullptr);
    EXPECT_EQ(opened->windowTitle(), "File Reviewer");
}

TEST_F(WindowTest, BackToHomeAsksOnlyOnceThereIsSomethingToLose) {
    int home_calls = 0;
    window_ = make_window({.on_return_home = [&] { ++home_calls; }});
    // Nothing has been entered or scanned, so the window goes back at once without a question.
    window_->back_button()->click();
    EXPECT_TRUE(frame_dialogs->confirmations.empty());
    EXPECT_EQ(home_calls, 1);

    // A fresh window replaces the one that has already left, and the counter carries on from 1.
    window_ = make_window({.on_return_home = [&] { ++home_calls; }});
    // A changed minimum size alone, without a scan, counts as something to lose.
    window_->min_size_input()->setText(QStringLiteral("5000"));
    window_->back_button()->click();
    ASSERT_EQ(frame_dialogs->confirmations.size(), 1u);
    EXPECT_EQ(frame_dialogs->confirmations[0].title, "Exit File Reviewer?");
    // No answer was queued for the question, and the count stays at 1: this window has not gone
    // back.
    EXPECT_EQ(home_calls, 1);
}

} // namespace
} // namespace quillmere::file_reviewer::ui
