/*
 * Checks how a folder tree is walked, compared with a second tree and reported, by building real
 * files on disk and matching the exact lists, messages and errors that come back. A tree test
 * fills a source and a target folder, runs the walk, the preview or the source-only comparison on
 * them, and reads the result as relative paths. Faults are brought in through the options: a
 * folder opener that fails on one path, a progress callback that deletes files between scan and
 * comparison, or a cancel check that turns true late. Many tests repeat the run with one worker
 * and with several, since the outcome must not depend on the number of threads. One test hands its
 * tree to a child process, because permission errors need an ordinary user. The last parts cover
 * the packed path list and the text of the report.
 */
#include "engine_fixture.h"

#include "base/paths.h"
#include "folder_sync/engine/compare/file_stamp.h"
#include "folder_sync/engine/preview/diff.h"
#include "folder_sync/engine/preview/report.h"
#include "folder_sync/engine/scan/tree_scan.h"
#include "folder_sync/engine/scan/own_temporaries.h"
#include "folder_sync/engine/scan/walk.h"
#include "errors/sync_errors.h"

#include "support/child_case.h"
#include "support/deep_tree.h"
#include "support/error_capture.h"
#include "support/temp_env.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

using namespace quillmere::folder_sync;
using namespace quillmere::folder_sync::testing;
using quillmere::base::to_qstring;

namespace {

// Turns the built-in exclude patterns into the list type that the scan takes, as a fresh copy, so
// a test can append patterns of its own.
QStringList default_patterns() {
    QStringList patterns;
    for (const char* pattern : DEFAULT_EXCLUDE_PATTERNS) patterns.append(QString::fromLatin1(pattern));
    return patterns;
}

// Collects the relative paths in the order the walk hands them over. Nothing is sorted here, so a
// test that cares about order can compare the vector itself and one that doesn't can put it into a
// set.
std::vector<std::string> walk(const fs::path& root, const QStringList& patterns) {
    std::vector<std::string> out;
    iter_source_files(root, patterns, [&](const std::string& relative) { out.push_back(relative); });
    return out;
}

// Two files count as equal when their sizes match and their times fall in the same whole second.
// The fraction is cut off, not rounded: the source at 100.9 s equals a target at 100.2 s, yet
// differs from one at 101.0 s, which is nearer.
TEST(TreeComparison, SizeAndWholeSecondTimes) {
    SyncTree tree;
    const struct {
        std::int64_t target_seconds;
        long target_nanos;
        std::string target_content;
        bool differ;
    } cases[] = {
        {100, 200'000'000, "0123456789", false},  // 100.9 s against 100.2 s
        {101, 0, "0123456789", true},
        {100, 900'000'000, "0123456789x", true},  // same time, 11 bytes
        {99, 999'999'999, "0123456789", true},
    };
    const fs::path source = tree.source_file("a.txt", "0123456789");
    set_mtime(source, 100, 900'000'000);
    for (const auto& c : cases) {
        const fs::path target = tree.target_file("a.txt", c.target_content);
        // The time is set after the content is written, because writing a file moves its
        // modification time.
        set_mtime(target, c.target_seconds, c.target_nanos);
        EXPECT_EQ(files_differ(source, target), c.differ) << c.target_seconds << "." << c.target_nanos;
    }
    // The two sides are not treated alike. A target that is missing, or is a folder, is a plain
    // difference, while a source that cannot be read is an error. The target a.txt still exists
    // from the loop, so the exception below can come only from the missing source.
    EXPECT_TRUE(files_differ(source, tree.dst / "missing.txt"));
    fs::create_directories(tree.dst / "folder.txt");
    EXPECT_TRUE(files_differ(source, tree.dst / "folder.txt"));
    EXPECT_THROW(files_differ(tree.src / "gone.txt", tree.dst / "a.txt"), std::system_error);
}

// Checks the walk against a table of paths and then asks the path matcher about the same table, so
// that the two cannot drift apart. Matching is by case: "Thumbs.DB" and ".trash" stay although
// they resemble excluded names.
TEST(TreeComparison, WalkLeavesOutExcludedLinkedAndSpecialEntries) {
    SyncTree tree;
    const struct {
        const char* path;
        bool listed;  // with the default patterns and the custom ones below
    } files[] = {
        {"keep.txt", true},
        {".DS_Store", false},
        {"deep/er/.DS_Store", false},
        {".Trash/x.txt", false},
        {"a/.Trash/inner/y.txt", false},
        {"._photo.jpg", false},
        {"a/TemporaryItems/z.txt", false},
        {"b/TemporaryItems", false},  // a file of that name too
        {".trash/kept.txt", true},   // case matters
        {"Thumbs.DB", true},
        {"docs/old/gone.txt", false},  // /docs/old/
        {"other/docs/olden/kept.txt", true},
        {"x/old/gone.txt", false},  // old/ at any depth
        {"tmp/a.log", false},       // \tmp\*.log: "*" crosses "/"
        {"tmp/sub/b.log", false},
        {"tmp/b.txt", true},
        {"z.tmp", false},
        {"z.tmp.keep", true},
    };
    for (const auto& f : files) tree.source_file(f.path);
    // The links and the pipe are missing from the table, so the comparison of sets below fails if
    // the walk lists one of them.
    fs::create_symlink(tree.src / "keep.txt", tree.src / "link-to-file");
    fs::create_symlink(tree.src / "a", tree.src / "link-to-folder");
    ::mkfifo((tree.src / "fifo").c_str(), 0600);

    QStringList patterns = default_patterns();
    // Covers the forms a pattern may take: a leading slash ties it to the root, a trailing one
    // means a folder, backslashes count as slashes, and spaces around it are dropped. "old/" must
    // match a whole folder name, so "other/docs/olden/kept.txt" stays. " *.tmp " takes "z.tmp" but
    // leaves "z.tmp.keep", because the pattern has to reach the end of the name.
    patterns << "/docs/old/" << "old/" << "\\tmp\\*.log" << " *.tmp ";
    const auto listed = walk(tree.src, patterns);
    std::vector<std::string> expected;
    for (const auto& f : files) {
        if (f.listed) expected.push_back(f.path);
    }
    // Compared as sets because the table is not written in walk order.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), std::set<std::string>(expected.begin(), expected.end()));
    // The walk's rule is the storage matcher's, entry by entry.
    for (const auto& f : files) EXPECT_EQ(!is_excluded_path(QString::fromLatin1(f.path), patterns), f.listed) << f.path;
}

// Opens folders as the system does, except that those whose path ends in `suffix` fail with `error`.
OpenFolder failing_open(std::string suffix, int error) {
    // The lambda owns its copy of the suffix, so it outlives the call that made it. It changes no
    // state of its own, which lets several listing threads call it at once.
    return [suffix = std::move(suffix), error](int parent, const std::string& name, const std::string& path, int flags) {
        // The test is on the path with its root, not on the bare name, so "/src/private" fails the
        // source folder and leaves "/dst/private" readable.
        if (path.ends_with(suffix)) {
            // Sets errno and returns -1 as openat does on failure. errno belongs to the calling
            // thread, so a failure here doesn't disturb folders being opened on other threads.
            errno = error;
            return -1;
        }
        return ::openat(parent, name.c_str(), flags);
    };
}

// The same unreadable folder leads to two outcomes. With fail_on_unreadable_source the preview
// throws and names the folder; without it the scan leaves the folder out and gives one warning.
// Both are run with one and with two scan workers.
TEST(TreeComparison, ASourceFolderThatCannotBeListedFailsAMirrorPreviewAndIsReportedOtherwise) {
    SyncTree tree;
    tree.source_file("a.txt");
    tree.source_file("private/doc.txt");
    tree.target_file("a.txt");
    tree.target_file("private/doc.txt");
    const QString folder = to_qstring(tree.src / "private");
    for (int workers : {1, 2}) {
        SCOPED_TRACE(workers);
        const auto error = quillmere::testing::expect_error<SyncError>([&] {
            compute_preview(tree.src, tree.dst, {},
                            {.scan_workers = workers, .fail_on_unreadable_source = true,
                             .open_folder = failing_open("/src/private", EACCES)});
        });
        // An assertion that ends the test, since the lines after it read through the details and
        // would otherwise dereference nothing.
        ASSERT_TRUE(error.failure_details());
        EXPECT_EQ(error.failure_details()->error_code, "source_folder_unreadable");
        EXPECT_EQ(error.message(), "The source folder " + folder + " cannot be read: Permission denied.");
        EXPECT_TRUE(error.failure_details()->safe_message.contains(folder));

        // Copy mode goes on without the folder and says so once the scan has ended.
        Recorder recorder;
        const PreviewResult result =
            compute_preview(tree.src, tree.dst, {},
                            {.scan_workers = workers, .activity = recorder.activity_callback(),
                             .open_folder = failing_open("/src/private", EIO)});
        // The source copy of private/doc.txt was not seen, so the target copy looks like a file
        // that exists on the target alone. A run that deleted such files would then remove one
        // whose source still exists, which is why the strict option has to throw.
        EXPECT_EQ(texts(result.target_only), std::vector<std::string>{"private/doc.txt"});
        const QString line = "Skipped a source folder that cannot be read: " + folder + " (Input/output error).";
        // Compares the whole list of messages, so a second warning for the same folder would fail
        // the test as surely as a missing one.
        EXPECT_EQ(recorder.messages(), std::vector<QString>{line});
        EXPECT_EQ(recorder.activity().at(0).level, "warning");
    }
    Recorder recorder;
    const DifferenceResult diff = compute_differences(
        tree.src, tree.dst, {}, {.activity = recorder.activity_callback(), .open_folder = failing_open("/src/private", EACCES)});
    // The count covers just the files that were listed: a.txt is in it, private/doc.txt is not.
    EXPECT_EQ(diff.total_files, 1);
    EXPECT_EQ(recorder.messages().size(), 1u);
    // Unreadable target folders only hide target files, which no run deletes.
    EXPECT_NO_THROW(compute_preview(tree.src, tree.dst, {},
                                    {.fail_on_unreadable_source = true, .open_folder = failing_open("/dst/private", EACCES)}));
}

TEST(TreeComparison, AFolderThatVanishedSinceItsParentWasListedIsNoUnreadableFolder) {
    SyncTree tree;
    tree.source_file("gone/doc.txt");
    // Three ways in which a listed folder can be gone by the time it is opened: the name no longer
    // exists, something other than a folder has taken its place, or a link has and the open
    // refuses to follow links. The walk passes over them without calling the unlistable handler,
    // unlike EACCES and EIO in the test above.
    for (int error : {ENOENT, ENOTDIR, ELOOP}) {
        std::vector<std::string> unlistable;
        iter_source_files(tree.src, {}, [](const std::string&) {},
                          {.unlistable = [&](const std::string& relative, int) { unlistable.push_back(relative); },
                           .open_folder = failing_open("/gone", error)});
        EXPECT_TRUE(unlistable.empty()) << error;
    }
}

// A name like one of this program's temporaries proves nothing about whose file it is: every scan lists it.
TEST(TreeComparison, TheWalkListsFilesNamedLikeTemporaries) {
    SyncTree tree;
    // One name comes from the generator itself and another is written out by hand in the same
    // style, so both a real temporary of this process and a lookalike are covered.
    const std::string own = OwnTemporaries().name_for("report.pdf");
    for (const std::string& name : {std::string("report.pdf"), own, std::string(".notes.quillmere-0000000000abc.tmp")}) {
        tree.source_file("sub/" + name);
    }
    // The default patterns are in force here, so this also shows that none of them hides such
    // names.
    const auto listed = walk(tree.src, default_patterns());
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
              (std::set<std::string>{"sub/report.pdf", "sub/" + own, "sub/.notes.quillmere-0000000000abc.tmp"}));
}

// There are two orders to keep apart. The walk gives a folder's files first and then goes into its
// subfolders; the map sorts whole paths, with what lies inside a folder ahead of longer names that
// begin with the folder's name.
TEST(TreeComparison, WalkOrderAndPathOrder) {
    SyncTree tree;
    for (const char* path : {"b.txt", "a-b", "a/b", "a/a/z", "A.txt"}) tree.source_file(path);
    // A folder's files in name order before its subfolders.
    EXPECT_EQ(walk(tree.src, {}), (std::vector<std::string>{"A.txt", "a-b", "b.txt", "a/b", "a/a/z"}));
    const RelativeFileMap map = relative_file_map(tree.src, {});
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < map.size(); ++i) paths.emplace_back(map.paths()[i]);
    // "a/b" comes before "a-b" although "-" is the smaller byte, so a plain comparison of strings
    // would give the wrong order here. "A.txt" leads because capitals are smaller bytes than
    // lower-case letters.
    EXPECT_EQ(paths, (std::vector<std::string>{"A.txt", "a/a/z", "a/b", "a-b", "b.txt"}));
    EXPECT_TRUE(map.contains("a/b"));
    // Only files are entries of the map; a folder that holds some is not found by its own path.
    EXPECT_FALSE(map.contains("a"));
}

// Several threads may list folders ahead, but the handlers must still run on the calling thread
// and in walk order. The vectors below are filled without a lock and rely on that.
TEST(TreeComparison, AWalkOnManyListingThreadsKeepsTheOrderAndTheCallersThread) {
    SyncTree tree;
    // Files beside folders at every level, so that walk order and path order differ.
    std::vector<std::string> expected;
    for (const char* path : {"m.txt", "b/z", "b/c/y", "b/c/d/x", "b/a-b", "b-c/w", "a/v", "a/a/u"}) tree.source_file(path);
    // Numbering from 100 to 129 keeps the names equally long, so name order is number order and
    // the expected list can be built by a simple loop.
    for (int i = 0; i < 30; ++i) tree.source_file("wide/f" + std::to_string(100 + i) + "/g");
    tree.source_file("old/hidden.txt");
    const std::string own = OwnTemporaries().name_for("m.txt");
    tree.source_file("b/c/" + own);
    fs::create_symlink(tree.src / "b", tree.src / "link");
    // The expected list has no entry for the temporary, the excluded folder or the link. The first
    // walk below has a handler for temporaries, which receives that file in place of the ordinary
    // one.
    expected = {"m.txt", "a/v", "a/a/u", "b/a-b", "b/z", "b/c/y", "b/c/d/x", "b-c/w"};
    for (int i = 0; i < 30; ++i) expected.push_back("wide/f" + std::to_string(100 + i) + "/g");

    const auto caller = std::this_thread::get_id();
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        std::vector<std::string> visited;
        std::vector<std::string> temporaries;
        std::vector<std::string> unlistable;
        iter_source_files(tree.src, {"old/"}, [&](const std::string& relative) { visited.push_back(relative); },
                          {.unlistable = [&](const std::string& relative, int) { unlistable.push_back(relative); },
                           .own_temporary =
                               [&](int folder_fd, const std::string& name) {
                                   EXPECT_EQ(std::this_thread::get_id(), caller);
                                   struct stat st{};
                                   // The handler gets a folder descriptor and a bare name, so the
                                   // descriptor has to be open still when the handler runs, even
                                   // if a listing thread finished with that folder long before.
                                   EXPECT_EQ(::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
                                   temporaries.push_back(name);
                               },
                           .open_folder = failing_open("/src/wide/f117", EACCES),
                           .workers = workers});
        std::vector<std::string> without_failed = expected;
        // The folder that cannot be opened loses its one file, and the 29 others keep their places
        // around the gap.
        std::erase(without_failed, "wide/f117/g");
        EXPECT_EQ(visited, without_failed);
        EXPECT_EQ(temporaries, std::vector<std::string>{own});
        EXPECT_EQ(unlistable, std::vector<std::string>{"wide/f117"});

        // A handler that throws stops the walk there, whatever the listing threads did ahead of it.
        visited.clear();
        EXPECT_THROW(iter_source_files(
                         tree.src, {},
                         [&](const std::string& relative) {
                             // Throws before the path is recorded, so the list must end with the
                             // entry that comes just before "b/c/y" in walk order.
                             if (relative == "b/c/y") throw std::runtime_error("stop");
                             visited.push_back(relative);
                         },
                         {.workers = workers}),
                     std::runtime_error);
        // This walk has no handler for temporaries, so the file reaches the ordinary handler like
        // any other. Files from folders that were listed ahead must not show up here.
        EXPECT_EQ(visited, (std::vector<std::string>{"m.txt", "a/v", "a/a/u", "b/a-b", "b/z", "b/c/" + own}));
    }
}

// Pins when progress is sent: one update with no count yet, one at the first file, one at each
// full hundred, and a last one with the final count. For 250 files that gives nothing, 1, 100,
// 200, 250.
TEST(TreeComparison, ScanProgressCadence) {
    SyncTree tree;
    for (int i = 0; i < 250; ++i) tree.source_file("f" + std::to_string(1000 + i));
    Recorder recorder;
    relative_file_map(tree.src, {}, {.progress = recorder.progress_callback()});
    std::vector<std::optional<std::int64_t>> currents;
    for (const auto& update : recorder.progress()) currents.push_back(update.progress.done);
    EXPECT_EQ(currents, (std::vector<std::optional<std::int64_t>>{std::nullopt, 1, 100, 200, 250}));
    EXPECT_FALSE(recorder.progress().back().progress.busy);
    EXPECT_EQ(recorder.progress().back().progress.total, 250);
    EXPECT_EQ(recorder.progress().back().progress.detail, "250 files found");

    Recorder missing;
    // A root that does not exist yields an empty map and a single update that says so, not an
    // exception. Callers that must tell an empty folder from a missing one can't do it by the size
    // of the map.
    EXPECT_EQ(relative_file_map(tree.dir.path() / "none", {}, {.progress = missing.progress_callback()}).size(), 0u);
    ASSERT_EQ(missing.progress().size(), 1u);
    EXPECT_EQ(missing.progress()[0].progress.detail, to_qstring(tree.dir.path() / "none") + " is not a folder");
}

// Gives each category one file, and puts an excluded .DS_Store on the target to show that the
// patterns apply to that side as well: the target total is 3, not 4.
TEST(TreeComparison, PreviewSortsEveryFileIntoOneCategory) {
    SyncTree tree;
    tree.source_file("new.txt");
    tree.source_file("same/s.txt", "s");
    tree.target_file("same/s.txt", "s");
    tree.source_file("changed.txt", "aa");
    tree.target_file("changed.txt", "a");
    tree.target_file("extra/e.txt");
    tree.target_file(".DS_Store");
    for (int workers : {1, 4}) {
        Recorder recorder;
        const PreviewResult result = compute_preview(tree.src, tree.dst, default_patterns(),
                                                     {.progress = recorder.progress_callback(), .scan_workers = workers,
                                                      .compare_workers = workers});
        EXPECT_EQ(result.total_source_files, 3);
        EXPECT_EQ(result.total_target_files, 3);
        EXPECT_EQ(texts(result.source_only), std::vector<std::string>{"new.txt"});
        EXPECT_EQ(texts(result.changed), std::vector<std::string>{"changed.txt"});
        EXPECT_EQ(texts(result.target_only), std::vector<std::string>{"extra/e.txt"});
        EXPECT_EQ(texts(result.unchanged), std::vector<std::string>{"same/s.txt"});
        EXPECT_EQ(result.unchanged_count, 1);
        // The paths to sync are the new files followed by the changed ones, two sorted lists put
        // end to end. The result as a whole is not sorted, as "new.txt" ahead of "changed.txt"
        // shows.
        EXPECT_EQ(texts(result.sync_paths()), (std::vector<std::string>{"new.txt", "changed.txt"}));
        // Only paths found on both sides are compared, here same/s.txt and changed.txt, so new and
        // target-only files don't count towards the progress. The steps arrive in order with four
        // workers too.
        EXPECT_EQ(recorder.details("Comparing files to find what changed"),
                  (std::vector<QString>{"2 files to compare", "1 of 2 files compared", "2 of 2 files compared"}));
        EXPECT_EQ(recorder.progress().back().progress.stage, "Preview complete");
    }
}

// The walk lists a folder's files before its subfolders; every list of the result is in path order all the same.
TEST(TreeComparison, PreviewListsAreInPathOrderWhateverTheWalkOrder) {
    SyncTree tree;
    for (const char* path : {"a-b", "a/z", "a/c/y", "b/c", "b.txt", "a/b"}) tree.source_file(path, "n");  // new
    for (const char* path : {"x-y", "x/w", "x/v/u", "x.txt"}) {                                          // unchanged
        tree.source_file(path, "s");
        tree.target_file(path, "s");
    }
    for (const char* path : {"q-r", "q/p", "q/o/n"}) {  // changed
        tree.source_file(path, "longer");
        tree.target_file(path, "s");
    }
    for (const char* path : {"t-u", "t/s", "t/r/q"}) tree.target_file(path, "t");  // target only
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        const PreviewResult result = compute_preview(tree.src, tree.dst, {}, {.scan_workers = workers, .compare_workers = workers});
        EXPECT_EQ(texts(result.source_only), (std::vector<std::string>{"a/b", "a/c/y", "a/z", "a-b", "b/c", "b.txt"}));
        EXPECT_EQ(texts(result.unchanged), (std::vector<std::string>{"x/v/u", "x/w", "x-y", "x.txt"}));
        EXPECT_EQ(texts(result.changed), (std::vector<std::string>{"q/o/n", "q/p", "q-r"}));
        EXPECT_EQ(texts(result.target_only), (std::vector<std::string>{"t/r/q", "t/s", "t-u"}));
    }
}

// One category holding every file takes the scan's whole list, which must still come out in path order, and leave
// the other categories empty.
TEST(TreeComparison, ACategoryThatHoldsEveryFileIsStillInPathOrder) {
    // Says which side of the tree gets the files: fresh the source alone, extra the target alone,
    // same and differs both, with contents of different length for differs.
    enum Kind { fresh, same, differs, extra };
    struct Case {
        const char* name;
        Kind kind;
        std::vector<std::string> paths;  // as written; expected in path order below
    };
    const std::vector<Case> cases = {
        {"new, walk order is path order", fresh, {"d/a", "d/b", "e/a"}},
        {"new, a file of the root listed before the folders", fresh, {"a/x", "b/y", "c.txt"}},
        {"unchanged, walk order is path order", same, {"d1/f1", "d1/f2", "d2/f1"}},
        {"unchanged, a file sorts after a folder", same, {"a-b", "a/b", "a/c/d"}},
        {"changed, deep and shallow", differs, {"q/o/n", "q-r", "q/p"}},
        {"target only, a file sorts after a folder", extra, {"t-u", "t/s"}},
        // "." and "-" are below "/" as bytes, yet a folder's files come before them.
        {"unchanged, a name with a dot beside a folder", same, {"a.txt", "a/b", "a-b/c", "a.d/e"}},
        {"new, a name that begins a folder's name", fresh, {"a", "ab/c", "a.d/e", "abc"}},
        {"changed, names beyond ASCII", differs, {"\xc3\xa9/x", "e/y", "\xc3\xa9e", "z"}},
    };
    for (const auto& c : cases) {
        for (int workers : {1, 3}) {
            SCOPED_TRACE(std::string(c.name) + " workers " + std::to_string(workers));
            // A new tree for each run, so files of an earlier case can't slip into another
            // category.
            SyncTree tree;
            for (const std::string& path : c.paths) {
                if (c.kind != extra) tree.source_file(path, c.kind == differs ? "longer" : "s");
                if (c.kind != fresh) tree.target_file(path, "s");
            }
            std::vector<std::string> expected = c.paths;
            // The cases list their paths in an order that is easy to read, so the expected order
            // is worked out here with the path comparison.
            std::sort(expected.begin(), expected.end(), PathOrderLess());
            const PreviewResult result =
                compute_preview(tree.src, tree.dst, {}, {.scan_workers = workers, .compare_workers = workers});
            const std::vector<std::string> none;
            EXPECT_EQ(texts(result.source_only), c.kind == fresh ? expected : none);
            EXPECT_EQ(texts(result.unchanged), c.kind == same ? expected : none);
            EXPECT_EQ(texts(result.changed), c.kind == differs ? expected : none);
            // The three other lists are checked as well: moving the whole scan list into one
            // category must not leave copies of it elsewhere.
            EXPECT_EQ(texts(result.target_only), c.kind == extra ? expected : none);
            EXPECT_EQ(result.unchanged_count, c.kind == same ? static_cast<std::int64_t>(expected.size()) : 0);
        }
    }
}

// A folder large enough that its listing is shared out among the walk's threads gives the same lists as a small one.
TEST(TreeComparison, ALargeFolderIsComparedLikeASmallOne) {
    SyncTree tree;
    std::vector<std::string> source_only, changed, unchanged, target_only;
    // 1,200 files on both sides, in several runs of status reads.
    for (int i = 0; i < 2100; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "big/f%04d.txt", i);
        // Deals 2,100 names into seven groups of 300. Remainders 0 and 4 give 600 source-only
        // files, 1 and 4 give 600 target-only ones, 2 and 3 give 600 changed, and 5 and 6 give 600
        // unchanged.
        switch (i % 7) {
        case 0: tree.source_file(name); source_only.push_back(name); break;
        case 1: tree.target_file(name); target_only.push_back(name); break;
        case 2: tree.source_file(name, "longer"); tree.target_file(name, "short"); changed.push_back(name); break;
        // Here the source gets a time of its own while the target keeps the default one, so this
        // half of the changed files is told apart by time and the half above by length.
        case 3: tree.source_file(name, "x", 1'600'000'001); tree.target_file(name); changed.push_back(name); break;
        case 4:  // a folder on the target: no file there, and the folder's file is the target's alone
            tree.source_file(name);
            tree.target_file(std::string(name) + "/inner");
            source_only.push_back(name);
            target_only.push_back(std::string(name) + "/inner");
            break;
        default: tree.source_file(name); tree.target_file(name); unchanged.push_back(name);
        }
    }
    // Folders among the files, whose files come before the file that their name begins.
    for (const char* path : {"big/f1500/a", "big/f0000.d/b", "big/g/c"}) {
        tree.source_file(path);
        tree.target_file(path);
        unchanged.push_back(path);
    }
    // Every file on the target falls into one of these three lists, so their sizes add up to the
    // target total: 600 changed, 603 unchanged with the three added above, and 600 target-only,
    // 1,803 together.
    const auto target_files = static_cast<std::int64_t>(changed.size() + unchanged.size() + target_only.size());
    // The lists were filled by number, with the folder entries added last, so they must be sorted
    // before they can be compared.
    for (auto* list : {&source_only, &changed, &unchanged, &target_only}) std::sort(list->begin(), list->end(), PathOrderLess());
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        const PreviewResult result = compute_preview(tree.src, tree.dst, {}, {.scan_workers = workers, .compare_workers = workers});
        EXPECT_EQ(texts(result.source_only), source_only);
        EXPECT_EQ(texts(result.changed), changed);
        EXPECT_EQ(texts(result.unchanged), unchanged);
        EXPECT_EQ(texts(result.target_only), target_only);
        EXPECT_EQ(result.total_target_files, target_files);
    }
}

// The ordinary user's half: the target folder can be listed but not searched, so no status of its files can be read.
TEST(UnsearchableTargetChild, FailsTheComparisonAtItsFirstFile) {
    QM_CHILD_CASE_ONLY();
    // The tree is built by the parent test below, which passes its path through this environment
    // variable.
    const fs::path root = quillmere::base::to_path(qEnvironmentVariable("QM_TEST_FS_TREE"));
    // Must come before the comparison: the superuser is not held back by folder permissions, so
    // the status reads would succeed.
    quillmere::testing::become_ordinary_user();
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        const auto error = quillmere::testing::expect_error<SyncError>([&] {
            compute_preview(root / "src", root / "dst", {}, {.scan_workers = workers, .compare_workers = workers});
        });
        ASSERT_TRUE(error.failure_details());
        EXPECT_EQ(error.failure_details()->error_code, "preview_compare_failed");
        ASSERT_TRUE(error.cause());
        // The cause is kept as an exception pointer, and rethrowing is the way to look inside it.
        // A cause of another type isn't caught here and fails the test.
        try {
            std::rethrow_exception(error.cause());
        } catch (const std::system_error& cause) {
            // Every file in the folder fails, and with four workers a later one may fail first.
            // The error must name f0000.txt all the same, so that the message doesn't change from
            // run to run.
            EXPECT_EQ(std::string(cause.what()), (root / "dst/big/f0000.txt").native() + ": Permission denied");
        }
    }
}

// The outer half: builds the tree, takes away the permission, runs the case above in a child
// process and passes its verdict on. It is skipped where no ordinary user can be had.
TEST(TreeComparison, AStatusThatCannotBeReadFailsTheComparisonAtTheFirstSuchFile) {
    const quillmere::testing::ChildCaseOptions options{.needs_ordinary_user = true};
    if (const auto why = quillmere::testing::child_case_unavailable_reason(options); !why.empty()) GTEST_SKIP() << why;
    SyncTree tree;
    // A folder large enough that its status reads are shared out in runs among the walk's threads.
    for (int i = 0; i < 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "big/f%04d.txt", i);
        tree.source_file(name);
        tree.target_file(name);
    }
    // Ownership changes hands before the permissions are cut, so the child can reach the tree and
    // the one obstacle left is the mode set next.
    quillmere::testing::give_to_ordinary_user(tree.dir.path());
    // Read without search permission: the names in the folder can be listed, but no status of a
    // file in it can be read. The scan thus gets through and the failure falls in the comparison.
    fs::permissions(tree.dst / "big", fs::perms(0444));
    auto child_options = options;
    child_options.environment = {{QStringLiteral("QM_TEST_FS_TREE"), to_qstring(tree.dir.path())}};
    const auto child = quillmere::testing::run_child_case("UnsearchableTargetChild.FailsTheComparisonAtItsFirstFile", child_options);
    // Put back before the early return and the checks below, so that the folder can be entered
    // again when the tree is removed, however the child ended.
    fs::permissions(tree.dst / "big", fs::perms(0755));
    if (child.skipped()) GTEST_SKIP() << child.skip_reason;
    EXPECT_TRUE(child.passed()) << child.output;
}

TEST(PathListTest, BuildsJoinsAndComparesPackedPaths) {
    PathList built;
    // An empty parent adds no slash, so a file in the root comes out as "top.txt" and not
    // "/top.txt". An empty path is an entry like the others and counts towards the size.
    built.push_back_child("", "top.txt");
    built.push_back_child("a/b", "c.txt");
    built.push_back("");
    EXPECT_EQ(texts(built), (std::vector<std::string>{"top.txt", "a/b/c.txt", ""}));
    EXPECT_EQ(built, (PathList{"top.txt", "a/b/c.txt", ""}));
    // The same text cut in other places is another list.
    EXPECT_NE((PathList{"ab", "c"}), (PathList{"a", "bc"}));

    struct Case {
        const char* name;
        std::vector<PathList> parts;
        PathList joined;
    };
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"one", {{"a", "b"}}, {"a", "b"}},
        {"empty parts between", {{}, {"a"}, {}, {"b/c", "d"}, {}}, {"a", "b/c", "d"}},
    };
    // Takes a copy of the case on purpose: the table is const, and the parts are moved out of the
    // copy.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PathList::joined(std::move(c.parts)), c.joined);
    }

    // Appending is tried on an empty list and on one that already holds an entry. In the second
    // case the new entries have to land behind "w" with their boundaries intact.
    PathList moved_into_empty;
    moved_into_empty.append(PathList{"x", "y"});
    PathList appended{"w"};
    PathList more{"x", "y"};
    appended.append(std::move(more));
    EXPECT_EQ(moved_into_empty, (PathList{"x", "y"}));
    EXPECT_EQ(appended, (PathList{"w", "x", "y"}));
    EXPECT_EQ(concatenated(PathList{"a"}, PathList{"b"}), (PathList{"a", "b"}));

    // Growing past megabytes, and room made for more, keep what is there.
    PathList grown{"first"};
    // A small reservation that the loop soon outgrows: 8,000 paths of just over 1,000 characters
    // come to about 8 million, so the storage has to grow many times with entries already in it.
    grown.reserve(2, 64);
    const std::string long_name(1000, 'n');
    for (int i = 0; i < 8000; ++i) grown.push_back_child(std::to_string(i), long_name);
    grown.reserve(grown.size() * 2, 32u << 20);
    grown.push_back("last");
    ASSERT_EQ(grown.size(), 8002u);
    EXPECT_EQ(grown[0], "first");
    // "first" sits at index 0, so index 4000 holds the path made in round 3999. The total is 1 +
    // 8,000 + 1 = 8,002.
    EXPECT_EQ(grown[4000], "3999/" + long_name);
    EXPECT_EQ(grown[8001], "last");
}

TEST(TreeComparison, EmptyAndMissingTargets) {
    SyncTree tree;
    Recorder recorder;
    const PreviewResult empty = compute_preview(tree.src, tree.dst, {}, {.progress = recorder.progress_callback()});
    // Two empty folders give a result equal to a default one, and the last update still carries
    // the numbers 0 of 0 instead of leaving them unset.
    EXPECT_EQ(empty, PreviewResult{});
    EXPECT_EQ(recorder.progress().back().progress.done, 0);
    EXPECT_EQ(recorder.progress().back().progress.total, 0);

    tree.source_file("a.txt");
    // A target that doesn't exist is treated as an empty one: the preview doesn't throw, and the
    // source files are listed as new.
    const PreviewResult missing = compute_preview(tree.src, tree.dir.path() / "no-target", {});
    EXPECT_EQ(texts(missing.source_only), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(missing.total_target_files, 0);
}

TEST(TreeComparison, PooledComparisonMatchesSerialOnManyFiles) {
    SyncTree tree;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        tree.source_file(name, "v1");
        // Numbers divisible by 3 get no target file, which leaves 100 new files and 200 to
        // compare. Of those 200, the 40 divisible by 5 get three bytes in place of two and are
        // changed; the other 160 are unchanged.
        if (i % 3 != 0) tree.target_file(name, i % 5 == 0 ? "v22" : "v1");
    }
    const PreviewResult serial = compute_preview(tree.src, tree.dst, {});
    Recorder recorder;
    const PreviewResult pooled = compute_preview(tree.src, tree.dst, {},
                                                 {.progress = recorder.progress_callback(), .scan_workers = 2, .compare_workers = 8});
    // Compares whole results, order and counts included, so a worker that stored its verdict in
    // the wrong place would show up.
    EXPECT_EQ(serial, pooled);
    EXPECT_EQ(serial.source_only.size(), 100u);
    EXPECT_EQ(recorder.details("Comparing files to find what changed").back(), "200 of 200 files compared");
}

TEST(TreeComparison, AFileThatVanishesBeforeItsComparisonFailsThePreview) {
    SyncTree tree;
    tree.source_file("a.txt");
    tree.target_file("a.txt");
    const ProgressCallback remove_source = [&](const ProgressUpdate& update) {
        // The comparison stage reports 0 files done after the scan and before the first file is
        // compared. Deleting at that moment leaves a path that the scan listed and the comparison
        // can't find. An update without a count doesn't match, because an unset value is not equal
        // to 0.
        if (update.progress.stage == "Comparing files to find what changed" && update.progress.done == 0) fs::remove(tree.src / "a.txt");
    };
    const auto error =
        quillmere::testing::expect_error<SyncError>([&] { compute_preview(tree.src, tree.dst, {}, {.progress = remove_source}); });
    EXPECT_EQ(error.message(), "Preview failed while comparing files.");
    ASSERT_TRUE(error.failure_details());
    EXPECT_EQ(error.failure_details()->error_code, "preview_compare_failed");
    EXPECT_EQ(error.failure_details()->error_stage, "compare");
    EXPECT_EQ(error.failure_details()->user_action_context, "preview_running");
    // The underlying error travels along with the general message, so the reason for the failure
    // isn't lost.
    EXPECT_TRUE(error.cause());
}

// The counterpart of the test above: when it is the target that disappears, the preview carries on
// and reports the file as changed, since the source still has something to copy.
TEST(TreeComparison, ATargetFileThatVanishesBeforeItsComparisonIsChanged) {
    SyncTree tree;
    tree.source_file("keep/a.txt");
    tree.target_file("keep/a.txt");
    tree.source_file("keep/b.txt");
    tree.target_file("keep/b.txt");
    tree.source_file("gone/c.txt");
    tree.target_file("gone/c.txt");
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        // The callback below deletes these two files in each pass, so they are made again before
        // the next one.
        tree.target_file("keep/b.txt");
        tree.target_file("gone/c.txt");
        const ProgressCallback remove_target = [&](const ProgressUpdate& update) {
            if (update.progress.stage == "Comparing files to find what changed" && update.progress.done == 0) {
                // Covers two cases: a file missing from a folder that is still there, and a file
                // whose whole folder is gone.
                fs::remove(tree.dst / "keep/b.txt");
                fs::remove_all(tree.dst / "gone");
            }
        };
        const PreviewResult result =
            compute_preview(tree.src, tree.dst, {}, {.progress = remove_target, .compare_workers = workers});
        EXPECT_EQ(texts(result.changed), (std::vector<std::string>{"gone/c.txt", "keep/b.txt"}));
        EXPECT_EQ(texts(result.unchanged), std::vector<std::string>{"keep/a.txt"});
    }
}

// Trees deeper than the path limit are walked, compared and reported like any other, through folder descriptors.
TEST(TreeComparison, TreesBeyondThePathLimitAreWalkedAndCompared) {
    SyncTree tree;
    const std::string name(200, 'd');
    // 25 names of 200 characters with the slashes between them come to 5,024 characters, more than
    // the 4,096 that Linux takes in one path, while a single name stays under the usual limit of
    // 255.
    const std::string deep = quillmere::testing::make_deep_folders(tree.src, 25, name);
    quillmere::testing::make_deep_folders(tree.dst, 25, name);
    // Declared after the tree, so they are destroyed before it, while the folders they were given
    // still exist.
    quillmere::testing::DeepTreeGuard source_guard(tree.src, name);
    quillmere::testing::DeepTreeGuard target_guard(tree.dst, name);
    quillmere::testing::write_deep_file(tree.src, deep, "same.txt", "same");
    quillmere::testing::write_deep_file(tree.dst, deep, "same.txt", "same");
    quillmere::testing::write_deep_file(tree.src, deep, "new.txt", "new");
    quillmere::testing::write_deep_file(tree.src, deep, "changed.txt", "longer");
    quillmere::testing::write_deep_file(tree.dst, deep, "changed.txt", "short");
    quillmere::testing::write_deep_file(tree.dst, deep, "extra.txt", "extra");
    tree.source_file("top.txt");
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        // The strict option is set so that a deep source folder which can't be opened fails the
        // test outright instead of being skipped with a warning.
        const PreviewResult preview = compute_preview(
            tree.src, tree.dst, {}, {.scan_workers = workers, .compare_workers = workers, .fail_on_unreadable_source = true});
        EXPECT_EQ(texts(preview.source_only), (std::vector<std::string>{deep + "/new.txt", "top.txt"}));
        EXPECT_EQ(texts(preview.changed), std::vector<std::string>{deep + "/changed.txt"});
        EXPECT_EQ(texts(preview.unchanged), std::vector<std::string>{deep + "/same.txt"});
        EXPECT_EQ(texts(preview.target_only), std::vector<std::string>{deep + "/extra.txt"});

        const DifferenceResult diff = compute_differences(tree.src, tree.dst, {}, {.compare_workers = workers});
        EXPECT_EQ(texts(diff.missing), (std::vector<std::string>{deep + "/new.txt", "top.txt"}));
        EXPECT_EQ(texts(diff.changed), std::vector<std::string>{deep + "/changed.txt"});
    }
    // A deep source file that vanishes after the scan still fails the preview.
    const ProgressCallback remove_deep = [&](const ProgressUpdate& update) {
        if (update.progress.stage != "Comparing files to find what changed" || update.progress.done != 0) return;
        const int folder = quillmere::testing::open_deep_folder(tree.src, deep);
        // Inside the lambda an assertion leaves just the callback, not the test, but it does keep
        // the calls below from using a bad descriptor.
        ASSERT_GE(folder, 0);
        // Removed by its bare name relative to the open folder, since the full path is too long
        // for a system call. The file is gone afterwards, so this part has to stay behind the
        // checks that expect same.txt.
        EXPECT_EQ(::unlinkat(folder, "same.txt", 0), 0);
        ::close(folder);
    };
    const auto error = quillmere::testing::expect_error<SyncError>(
        [&] { compute_preview(tree.src, tree.dst, {}, {.progress = remove_deep}); });
    EXPECT_EQ(error.failure_details()->error_code, "preview_compare_failed");
}

TEST(TreeComparison, CancelStopsTheComparison) {
    SyncTree tree;
    for (int i = 0; i < 50; ++i) {
        tree.source_file("f" + std::to_string(i));
        tree.target_file("f" + std::to_string(i));
    }
    for (int workers : {1, 4}) {
        // Atomic because several threads may ask at once, and declared inside the loop so that the
        // count starts at 0 for each worker setting.
        std::atomic<int> checks = 0;
        // Says no 60 times and yes from the 61st check on. It keeps saying yes, so it doesn't
        // matter which thread asks next.
        const ShouldCancel cancel_late = [&] { return ++checks > 60; };
        EXPECT_THROW(compute_preview(tree.src, tree.dst, {}, {.should_cancel = cancel_late, .compare_workers = workers}),
                     SyncCancelled);
    }
}

// This comparison starts from the source files and looks up each one on the target, so files that
// exist on the target alone appear nowhere in its result. The total of 3 counts source files.
TEST(TreeComparison, CopyAndUpdateDiffLooksOnlyAtTheSource) {
    SyncTree tree;
    tree.source_file("new.txt");
    tree.source_file("changed.txt", "newer");
    tree.target_file("changed.txt", "old");
    tree.source_file("same.txt");
    tree.target_file("same-real.txt");
    // A link on the target is followed to the file behind it, so same.txt is neither missing nor
    // changed. In the source, by contrast, the walk leaves links out.
    fs::create_symlink(tree.dst / "same-real.txt", tree.dst / "same.txt");  // counts as that file
    tree.target_file("target-only.txt");
    Recorder recorder;
    const DifferenceResult diff = compute_differences(tree.src, tree.dst, {}, {.progress = recorder.progress_callback(), .compare_workers = 2});
    EXPECT_EQ(diff.total_files, 3);
    EXPECT_EQ(texts(diff.missing), std::vector<std::string>{"new.txt"});
    EXPECT_EQ(texts(diff.changed), std::vector<std::string>{"changed.txt"});
    EXPECT_EQ(recorder.details("Source scan complete"), std::vector<QString>{"3 source files checked"});
}

TEST(DiffReport, TextOfTheReport) {
    const DifferenceResult diff{.total_files = 3, .missing = rel({"a/b.txt", "c.txt"}), .changed = {}};
    // An empty section keeps its heading and says "(none)". The target-only section depends on the
    // argument: without it the section is left out altogether, not shown with a count of 0.
    EXPECT_EQ(render_sync_report(diff),
              "Missing files (2):\na/b.txt\nc.txt\n\nChanged files (0):\n(none)\n");
    EXPECT_EQ(render_sync_report(diff, rel({"x"})),
              "Missing files (2):\na/b.txt\nc.txt\n\nChanged files (0):\n(none)\n\nTarget-only files (1):\nx\n");

    Recorder recorder;
    Logger logger(std::nullopt, recorder.sink());
    print_diff_summary(diff, logger, rel({"x"}));
    // The log gets the four counts and no file names; the names go to the stream as part of the
    // full report.
    EXPECT_EQ(recorder.log_lines(), (std::vector<QString>{"Compared source files: 3", "Missing files: 2", "Changed files: 0",
                                                          "Target-only files: 1"}));
    // Checks the end of the stream, not the whole of it, so text written ahead of the report
    // doesn't matter here.
    EXPECT_TRUE(recorder.stream().endsWith(render_sync_report(diff, rel({"x"}))));
}

} // namespace
