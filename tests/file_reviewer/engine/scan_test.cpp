/*
 * Exercises the large-file scan end to end, on real temporary folders and on fake cloud providers,
 * together with the pure helpers it rests on: exclude patterns, categories, age signal, review
 * order and record paths. A typical case builds a tree with known sizes and times, runs
 * scan_large_files, and checks the counts, the reviewable records, the issues and the folder and
 * category summaries it returns. The local cases share a fixture that owns the folder; the cloud
 * cases pass a provider registry as the fourth argument. Cases about locked folders run in two
 * halves, a parent that prepares the tree and a child process that scans it as an ordinary user.
 */
#include "file_reviewer/engine/service.h"
#include "file_reviewer/engine/service_common.h"

#include "base/paths.h"
#include "support/child_case.h"
#include "support/cloud_fakes.h"
#include "support/deep_tree.h"
#include "support/fake_provider.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quillmere::file_reviewer;
using quillmere::base::Progress;
using quillmere::testing::FakeOp;
using quillmere::testing::FakeProvider;
using quillmere::testing::TempDir;
namespace storage = quillmere::storage;
using quillmere::base::to_qstring;

namespace {

// Stamps a path with times given in seconds since the epoch, modified first and accessed second.
// Times must not be negative, since the cast truncates towards zero and would leave a negative
// nanosecond part. A failure is recorded by the ASSERT but returns only from this helper, so the
// calling test goes on.
void set_times(const fs::path& path, double modified, double accessed) {
    auto ts = [](double s) {
        // Splits the seconds into a whole and a fractional part: 1'600'000'000.25 becomes tv_sec
        // 1600000000 and tv_nsec 250000000.
        timespec t{};
        t.tv_sec = static_cast<time_t>(s);
        t.tv_nsec = static_cast<long>((s - static_cast<double>(t.tv_sec)) * 1e9);
        return t;
    };
    // utimensat wants the access time first, the reverse of this helper's parameters.
    const timespec times[2] = {ts(accessed), ts(modified)};
    // Without AT_SYMLINK_NOFOLLOW a symlink's target would be stamped instead of the link.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Keeps the order of the result, so comparing with a literal list also checks the review order.
std::vector<QString> relative_paths(const FileReviewerScanResult& result) {
    std::vector<QString> out;
    for (const auto& file : result.reviewable_files) out.push_back(quillmere::base::to_qstring(file.relative_path()));
    return out;
}

std::vector<QString> issue_codes(const FileReviewerScanResult& result) {
    std::vector<QString> out;
    for (const auto& issue : result.issues) out.push_back(issue.code);
    return out;
}

// Each test gets its own temporary folder and scans only "root" below it. Pattern files, reports
// and link targets can then lie beside the root without being scanned.
class LocalScanTest : public ::testing::Test {
protected:
    // Must be declared before root, whose initializer reads it.
    TempDir dir;
    fs::path root = dir.path() / "root";

    void SetUp() override { fs::create_directories(root); }
    // Creates a file of exactly `size` bytes below the scan root and returns the path that
    // dir.write gives for it.
    fs::path file(const std::string& relative, std::size_t size) const {
        return dir.write("root/" + relative, std::string(size, 'x'));
    }
    // The min_size argument replaces whatever the options carry, so a test sets the threshold here
    // and the other settings in the options.
    FileReviewerScanConfig config(std::int64_t min_size, FileReviewerScanConfigOptions options = {}) const {
        options.min_size = min_size;
        return FileReviewerScanConfig(root, std::move(options));
    }
};

} // namespace

TEST(ScanConfigTest, DefaultsAndLocation) {
    TempDir dir;
    const FileReviewerScanConfig config(dir.path());
    EXPECT_EQ(config.min_size, 1000000);
    EXPECT_TRUE(config.root_location.is_local());
    EXPECT_EQ(config.root_location.local_path(), dir.path());
    // The list starts with the built-in patterns and the user's own follow them, which is why
    // front and back are checked here and "*.tmp" is looked for at the back below.
    ASSERT_EQ(config.effective_exclude_patterns().size(), 10);
    EXPECT_EQ(config.effective_exclude_patterns().front(), ".DS_Store");
    EXPECT_EQ(config.effective_exclude_patterns().back(), "$RECYCLE.BIN/");

    const FileReviewerScanConfig bare(dir.path(), {.default_excludes = false});
    EXPECT_TRUE(bare.effective_exclude_patterns().isEmpty());
    const FileReviewerScanConfig own(dir.path(), {.exclude_patterns = {QStringLiteral("*.tmp")}});
    EXPECT_EQ(own.effective_exclude_patterns().back(), "*.tmp");

    // A local location must name the same folder as the root; a config that points at two
    // different folders is refused when it is built.
    EXPECT_THROW(FileReviewerScanConfig(dir.path(), {.root_location = storage::local_folder_location(dir.path() / "other")}),
                 storage::StorageError);

    FileReviewFileRecord record;
    EXPECT_FALSE(record.is_remote());
    // Having a location does not make a record remote: a local folder location still counts as
    // local.
    record.location = storage::local_folder_location(dir.path());
    EXPECT_FALSE(record.is_remote());
}

TEST(ExcludeRuleTest, AnchoredAndComponentPatterns) {
    // No scan is run on "/"; the config is built only to read its default patterns.
    const QStringList defaults = FileReviewerScanConfig(fs::path("/")).effective_exclude_patterns();
    struct Case {
        const char* path;
        QStringList patterns;
        bool excluded;
    };
    // A pattern containing a slash is matched from the scan root, one without is tried on each
    // component of the path. So "*.tmp" excludes build.tmp/x.bin through its folder, while
    // "Movies/" covers Movies and what lies below it but not Archive/Movies/a.mkv or
    // Movies2/a.mkv.
    const std::vector<Case> cases = {
        {".Trash", defaults, true},
        {".Trash/big.iso", defaults, true},
        {"Photos/.Trash/big.iso", defaults, false},  // anchored: only directly under the root
        {"Photos/.DS_Store", defaults, true},
        {"a/._resource", defaults, true},
        {"a/b/Thumbs.db", defaults, true},
        {"Photos/holiday.jpg", defaults, false},
        {"cache/x.tmp", {"*.tmp"}, true},
        {"build.tmp/x.bin", {"*.tmp"}, true},  // a folder name matches too
        {"x.tmpl", {"*.tmp"}, false},
        {"Movies/old", {"Movies/"}, true},     // equality with the folder
        {"Movies/old/a.mkv", {"Movies/"}, true},
        {"Movies", {"Movies/"}, true},
        {"Archive/Movies/a.mkv", {"Movies/"}, false},
        {"Movies2/a.mkv", {"Movies/"}, false},
        {"docs/a/b.pdf", {"docs/*.pdf"}, true},  // "*" crosses "/"
        {"other/docs/b.pdf", {"docs/*.pdf"}, false},
        {"data.CSV", {"*.csv"}, false},          // case-sensitive
        {"a/file1", {"file[0-9]"}, true},
        {"a/filex", {"file[!x]"}, false},
        {"a/b", {"  ", "  b  "}, true},          // trimmed, empty skipped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_excluded_review_path(QString::fromUtf8(c.path), c.patterns), c.excluded) << c.path;
    }
    // Folder sync's rule reads "Movies/" at any depth; this one does not.
    EXPECT_TRUE(storage::is_excluded_path(QStringLiteral("Archive/Movies/a.mkv"), {QStringLiteral("Movies/")}));
}

TEST(CategoryTest, ExtensionTable) {
    // The extension is compared without regard to case, and an extension outside the known groups
    // names its own category in capitals, as data.csv gives "CSV files". A leading dot does not
    // start an extension and a trailing dot leaves none, so .profile and notes. fall under "Other
    // files", as README does.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"a.TAR.GZ", "Archive"},  {"movie.MKV", "Video"},      {"README", "Other files"},
        {".profile", "Other files"}, {"notes.", "Other files"}, {"data.csv", "CSV files"},
        {"song.flac", "Audio"},   {"disk.qcow2", "Disk Image"}, {"talk.pptx", "Document"},
        {"setup.msi", "Installer"}, {"x/y/photo.heic", "Image"},
    };
    for (const auto& [name, category] : cases) EXPECT_EQ(determine_category(name), category) << name;
}

TEST(AgeSignalTest, AccessMustLeadByMoreThanOneSecond) {
    // The signal holds the basis, the time chosen and the access time. A lead of exactly one
    // second (101 against 100) still picks the modified time; 101.5 is the first case here that
    // leads by more.
    EXPECT_EQ(detect_age_signal({.size = 1, .modified_time = 100, .access_time = 101}),
              (AgeSignal{QStringLiteral("modified"), 100, 101}));
    EXPECT_EQ(detect_age_signal({.size = 1, .modified_time = 100, .access_time = 101.5}),
              (AgeSignal{QStringLiteral("accessed"), 101.5, 101.5}));
    // An access time older than the modification never becomes the basis, but it is still reported
    // in the third field.
    EXPECT_EQ(detect_age_signal({.size = 1, .modified_time = 100, .access_time = 50}),
              (AgeSignal{QStringLiteral("modified"), 100, 50}));
}

// The threshold is inclusive: 1000 bytes at a minimum of 1000 is kept and 999 is not. Both files
// still count as scanned, hence 2 files and 1999 bytes.
TEST_F(LocalScanTest, ThresholdBoundaryCountsAndRecord) {
    const fs::path at = file("Movies/at.bin", 1000);
    file("Movies/below.bin", 999);
    set_times(at, 1'600'000'000.25, 1'700'000'000.5);
    const auto result = scan_large_files(config(1000));
    EXPECT_EQ(result.scanned_file_count, 2);
    EXPECT_EQ(result.scanned_bytes, 1999);
    ASSERT_EQ(result.reviewable_files.size(), 1u);
    const auto& record = result.reviewable_files[0];
    EXPECT_EQ(record.path(), at.native());
    EXPECT_EQ(record.relative_path(), "Movies/at.bin");
    EXPECT_EQ(record.size, 1000);
    // Times pass through whole seconds plus nanoseconds and back to a double, which near 1.6e9 has
    // a step of about 2.4e-7, so they are compared with a tolerance.
    EXPECT_NEAR(record.modified_time, 1'600'000'000.25, 1e-6);
    EXPECT_NEAR(*record.access_time, 1'700'000'000.5, 1e-6);
    // The access time leads by far more than a second, so it supplies both the basis and the age
    // timestamp.
    EXPECT_EQ(record.age_basis, "accessed");
    EXPECT_NEAR(record.age_timestamp, 1'700'000'000.5, 1e-6);
    EXPECT_EQ(record.category, "BIN files");
    // These optional fields carry cloud data and stay empty for a local file.
    EXPECT_FALSE(record.location || record.item_id || record.display_path);
    EXPECT_EQ(result.root, root);
    EXPECT_EQ(result.min_size, 1000);
}

// Exclusion comes before counting. The four files all meet the threshold, yet only
// Photos/.Trash/big.iso is counted, because the default pattern for .Trash applies directly under
// the root. With the defaults switched off all four are counted.
TEST_F(LocalScanTest, DefaultExcludesAreNotCounted) {
    file(".Trash/big.iso", 10);
    file("Photos/.Trash/big.iso", 10);
    file("Photos/.DS_Store", 10);
    file("$RECYCLE.BIN/x", 10);
    const auto result = scan_large_files(config(10));
    EXPECT_EQ(result.scanned_file_count, 1);
    EXPECT_EQ(relative_paths(result), std::vector<QString>{"Photos/.Trash/big.iso"});

    const auto bare = scan_large_files(config(10, {.default_excludes = false}));
    EXPECT_EQ(bare.scanned_file_count, 4);
}

TEST_F(LocalScanTest, AnchoredUserPatternsApplyAtEveryDepthOfTheWalk) {
    for (const char* path : {"Movies/old/a.mkv", "Archive/Movies/old/b.mkv", "docs/x/y.pdf", "docs/y.txt",
                             "a/cache/z.bin", "b/c/cache/w.bin", "b/c/keep.bin"}) {
        file(path, 10);
    }
    const auto result = scan_large_files(config(10, {.default_excludes = false,
                                                     .exclude_patterns = {"Movies/old/", "docs/*.pdf", "*/cache/"}}));
    std::vector<QString> listed = relative_paths(result);
    // The files have equal sizes, so the scan orders them by the times at which they happened to
    // be written; sorting by name makes the comparison independent of that.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<QString>{"Archive/Movies/old/b.mkv", "b/c/keep.bin", "docs/y.txt"}));
    EXPECT_EQ(result.scanned_file_count, 3);
}

TEST_F(LocalScanTest, ExcludeFilesAddPatternsOrIssues) {
    file("a.log", 10);
    file("b.bin", 10);
    // A comment line, a blank line, and a pattern with spaces and a carriage return around it:
    // only "*.log" may come out of this file.
    const fs::path patterns = dir.write("patterns.txt", "# comment\n\n   *.log   \r\n");
    const fs::path missing = dir.path() / "missing.txt";
    // The bytes 0xff and 0xfe do not occur in valid UTF-8, so the file as a whole cannot be read
    // as text.
    const fs::path bad_utf8 = dir.write("bad.txt", std::string("\xff\xfe*.bin\n"));
    std::vector<ScanIssue> issues;
    const FileReviewerScanConfig cfg = config(10, {.default_excludes = false, .exclude_files = {patterns}});
    EXPECT_EQ(effective_exclude_patterns(cfg, issues), QStringList{"*.log"});
    EXPECT_TRUE(issues.empty());

    // A symlink to a large file comes after the exclude-file issues.
    fs::create_symlink(root / "b.bin", root / "link.bin");
    // One unusable exclude file does not stop the others from applying: a.log is still excluded by
    // the file listed between the two bad ones. Issues follow the order in which the exclude files
    // are listed, and the good one adds none.
    const auto result = scan_large_files(config(10, {.exclude_files = {missing, patterns, bad_utf8}}));
    EXPECT_EQ(relative_paths(result), std::vector<QString>{"b.bin"});
    ASSERT_EQ(result.issues.size(), 3u);
    EXPECT_EQ(result.issues[0].path, missing);
    EXPECT_EQ(result.issues[0].code, "exclude_file_failed");
    EXPECT_EQ(result.issues[0].reason, "exclude file failed: No such file or directory");
    EXPECT_EQ(result.issues[1].path, bad_utf8);
    EXPECT_EQ(result.issues[1].reason, "exclude file failed: not valid UTF-8 text");
    EXPECT_EQ(result.issues[1].code, "exclude_file_failed");
    EXPECT_EQ(result.issues[2].code, "skipped_symlink");
}

// Links to a file and links to nothing are reported, while a link to a folder and a named pipe are
// passed over without an issue. No link is followed, so huge.bin outside the root is not counted
// and big.bin is counted once, by its real path.
TEST_F(LocalScanTest, SymlinksAreIssuesOrIgnored) {
    const fs::path target = file("real/big.bin", 100);
    fs::create_symlink(target, root / "link.bin");
    fs::create_symlink(root / "nowhere", root / "dangling");
    fs::create_directories(dir.path() / "outside");
    dir.write("outside/huge.bin", std::string(100, 'y'));
    fs::create_symlink(dir.path() / "outside", root / "folder-link");
    ::mkfifo((root / "pipe").c_str(), 0600);

    const auto result = scan_large_files(config(50));
    EXPECT_EQ(result.scanned_file_count, 1);
    EXPECT_EQ(relative_paths(result), std::vector<QString>{"real/big.bin"});
    ASSERT_EQ(result.issues.size(), 2u);
    // Both links lie directly in the root, where entries are taken in byte order of their names:
    // "dangling" comes before "link.bin".
    EXPECT_EQ(result.issues[0].path, root / "dangling");
    EXPECT_EQ(result.issues[0].reason, "skipped symlink");
    EXPECT_EQ(result.issues[1].path, root / "link.bin");
    EXPECT_EQ(issue_codes(result), (std::vector<QString>{"skipped_symlink", "skipped_symlink"}));
}

TEST_F(LocalScanTest, OrderAndSummaries) {
    const fs::path old_big = file("Movies/b.mkv", 300);
    const fs::path new_big = file("Movies/a.mkv", 300);
    const fs::path same_age = file("Music/z.mp3", 200);
    const fs::path same_age2 = file("Music/y.mp3", 200);
    const fs::path top = file("top.iso", 100);
    // Access and modified times are set equal, which makes the modified time the basis and gives
    // every file a known age.
    set_times(old_big, 1000, 1000);
    set_times(new_big, 2000, 2000);
    for (const auto& p : {same_age, same_age2, top}) set_times(p, 3000, 3000);

    const auto result = scan_large_files(config(100));
    // Larger files come first, then the older of two equal sizes, then the path. The two 300-byte
    // files are decided by age (1000 before 2000), the two 200-byte ones by path.
    EXPECT_EQ(relative_paths(result),
              (std::vector<QString>{"Movies/b.mkv", "Movies/a.mkv", "Music/y.mp3", "Music/z.mp3", "top.iso"}));
    // A folder's total includes what lies below it, so the root holds 300 + 300 + 200 + 200 + 100
    // = 1100 bytes in 5 files. top.iso adds to the root alone. Both summaries run from the largest
    // total down.
    EXPECT_EQ(result.folder_summaries,
              (std::vector<FileReviewFolderSummary>{{root, 1100, 5}, {root / "Movies", 600, 2}, {root / "Music", 400, 2}}));
    EXPECT_EQ(result.category_summaries,
              (std::vector<FileReviewCategorySummary>{{"Video", 600, 2}, {"Audio", 400, 2}, {"Disk Image", 100, 1}}));
}

TEST_F(LocalScanTest, NestedFoldersRollUpToEveryAncestor) {
    file("a/b/c/deep.zip", 50);
    file("a/side.zip", 20);
    const auto result = scan_large_files(config(10));
    // Each file adds its size to every folder above it, up to the root: deep.zip puts 50 into c,
    // b, a and the root, side.zip puts 20 into a and the root. Where totals tie, as for the root
    // and a at 70, the outer folder is expected first.
    EXPECT_EQ(result.folder_summaries,
              (std::vector<FileReviewFolderSummary>{
                  {root, 70, 2}, {root / "a", 70, 2}, {root / "a/b", 50, 1}, {root / "a/b/c", 50, 1}}));
}

// Folders deeper than the path limit are listed like any other, by descriptor: their files are counted, their
// reviewable ones kept, and they roll up to the root.
TEST_F(LocalScanTest, FoldersBeyondThePathLimitAreScanned) {
    // 25 names of 200 bytes with their separators make a relative path of 5024 bytes, more than
    // the 4096 that Linux accepts in one path. That is why the files below are written through
    // helpers and not with file().
    const std::string name(200, 'd');
    const std::string deep = quillmere::testing::make_deep_folders(root, 25, name);
    quillmere::testing::DeepTreeGuard guard(root, name);
    quillmere::testing::write_deep_file(root, deep, "big.bin", std::string(40, 'x'));
    quillmere::testing::write_deep_file(root, deep, "small.bin", "x");
    file("top.bin", 30);
    const auto result = scan_large_files(config(10));
    EXPECT_EQ(result.scanned_file_count, 3);
    // 40 + 1 + 30 bytes: scanned bytes include small.bin, though it is below the threshold.
    EXPECT_EQ(result.scanned_bytes, 71);
    EXPECT_TRUE(result.issues.empty());
    EXPECT_EQ(relative_paths(result), (std::vector<QString>{QString::fromStdString(deep + "/big.bin"), "top.bin"}));
    EXPECT_EQ(result.reviewable_files.front().path(), (root / deep / "big.bin").native());
    ASSERT_EQ(result.folder_summaries.size(), 26u);  // the root and each of the 25 folders
    // Folder summaries cover reviewable files only, so the root shows 70 bytes in 2 files, not the
    // 71 bytes in 3 files that were scanned.
    EXPECT_EQ(result.folder_summaries.front(), (FileReviewFolderSummary{root, 70, 2}));
    EXPECT_EQ(result.folder_summaries.back(), (FileReviewFolderSummary{root / deep, 40, 1}));
}

// Expects one update at the start, one after the first file, one at each 200 files and one at the
// end. With 401 files that makes five; the last file falls on no multiple of 200 and brings no
// update of its own.
TEST_F(LocalScanTest, ProgressCadence) {
    // Counting from 1000 keeps the names equally long. Only the first file reaches the threshold
    // of 10 bytes.
    for (int i = 0; i < 401; ++i) file("f" + std::to_string(1000 + i), i == 0 ? 20 : 1);
    std::vector<Progress> seen;
    scan_large_files(config(10), [&](const Progress& update) { seen.push_back(update); });
    ASSERT_EQ(seen.size(), 5u);
    // The opening update names the root and has no count, since nothing has been scanned yet.
    EXPECT_EQ(seen[0], (Progress{.stage = "Scanning files", .detail = to_qstring(root), .phase = quillmere::base::ProgressPhase::gather}));
    EXPECT_EQ(seen[1].detail, "1 files scanned");
    EXPECT_EQ(seen[1].done, 1);
    EXPECT_EQ(seen[2].detail, "200 files scanned");
    EXPECT_EQ(seen[3].done, 400);
    EXPECT_EQ(seen[3].phase, quillmere::base::ProgressPhase::gather);
    // In the closing update done and total are the number of reviewable files, not of scanned
    // ones.
    EXPECT_EQ(seen[4], (Progress{.stage = "Large file scan complete", .detail = "1 reviewable files", .done = 1, .total = 1,
                                 .phase = quillmere::base::ProgressPhase::complete}));
}

TEST_F(LocalScanTest, EmptyAndMissingRoots) {
    std::optional<Progress> last;
    // An empty folder is a normal result and still ends with a closing progress update.
    const auto result = scan_large_files(config(1), [&](const Progress& u) { last = u; });
    EXPECT_EQ(result.scanned_file_count, 0);
    EXPECT_TRUE(result.reviewable_files.empty());
    EXPECT_EQ(last->detail, "0 reviewable files");

    // A root gone since it was chosen was not read: that is said, not passed off as an empty folder.
    const auto missing = scan_large_files(FileReviewerScanConfig(dir.path() / "nope"));
    EXPECT_EQ(missing.scanned_file_count, 0);
    EXPECT_EQ(missing.issues, (std::vector<ScanIssue>{{.path = dir.path() / "nope",
                                                       .reason = "list failed: No such file or directory",
                                                       .code = "list_failed"}}));
}

TEST_F(LocalScanTest, CancelStopsWithoutResult) {
    file("a/1", 5);
    file("b/2", 5);
    int checks = 0;
    try {
        // The first three questions are answered with no and the fourth with yes. The scan then
        // has to leave by exception, so no partial result can be mistaken for a whole one.
        scan_large_files(config(1), {}, [&] { return ++checks > 3; });
        FAIL() << "not cancelled";
    } catch (const FileReviewerScanCancelled& error) {
        EXPECT_EQ(error.message(), "Large file scan canceled by user.");
    }
}

// Many folders of uneven depth and width, listed on several threads, must come out as one sequential walk
// would give them: a folder's files in byte order of their names, then its subfolders, each with
// everything below it. Issues are kept in walk order, so a dangling link per folder shows the folder order.
TEST_F(LocalScanTest, ManyFoldersComeOutInSequentialWalkOrder) {
    // A fixed seed gives the same tree in each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Chosen to tell byte order from other orders: capitals before small letters, "10" before "9",
    // and the two-byte UTF-8 letter after all ASCII ones.
    const std::vector<std::string> names = {"a", "B", "b", "b-", "z", "\xc3\xa9t\xc3\xa9", "_x", "10", "9"};
    std::vector<std::string> folders = {""};
    // Grows the tree by hanging a new child under a randomly chosen folder that is already listed,
    // until there are 300 including the root, which is the empty string. The suffix 0 to 3
    // multiplies the possible names; a path drawn twice is dropped and the loop tries again.
    for (int i = 0; folders.size() < 300; ++i) {
        const std::string& parent = folders[random() % folders.size()];
        const std::string child = (parent.empty() ? "" : parent + "/") + names[random() % names.size()] + std::to_string(i % 4);
        if (std::find(folders.begin(), folders.end(), child) == folders.end()) folders.push_back(child);
    }
    for (const std::string& folder : folders) {
        const fs::path at = folder.empty() ? root : root / folder;
        fs::create_directories(at);
        fs::create_symlink(root / "nowhere", at / "dangling");
        for (int k = 0; k < 3; ++k) {
            // The sizes are 5, 6 and 7 bytes against a threshold of 6, so some files are counted
            // without being kept. Two draws may hit the same name, so a folder can end up with
            // fewer than three files.
            file((folder.empty() ? "" : folder + "/") + names[random() % names.size()] + ".f", 5 + k);
        }
    }

    std::vector<fs::path> expected_issues;
    std::vector<std::pair<std::int64_t, fs::path>> reviewable;  // size, path
    // The reference the scan is measured against: a plain recursive walk on one thread that notes
    // symlinks and regular files in the order it meets them.
    std::function<void(const fs::path&)> walk = [&](const fs::path& folder) {
        std::vector<fs::path> files;
        std::vector<fs::path> subfolders;
        // is_directory follows links, so the extra symlink test is what keeps a link to a folder
        // among the files and out of the recursion.
        for (const auto& entry : fs::directory_iterator(folder)) {
            (entry.is_directory() && !entry.is_symlink() ? subfolders : files).push_back(entry.path());
        }
        // std::string compares its characters as unsigned bytes, so bytes from 0x80 up sort after
        // ASCII.
        auto by_name = [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); };
        std::sort(files.begin(), files.end(), by_name);
        std::sort(subfolders.begin(), subfolders.end(), by_name);
        // A folder's own entries are taken before any subfolder is entered; the order of the
        // expected issues depends on it.
        for (const auto& f : files) {
            if (fs::is_symlink(f)) expected_issues.push_back(f);
            else reviewable.emplace_back(static_cast<std::int64_t>(fs::file_size(f)), f);
        }
        for (const auto& sub : subfolders) walk(sub);
    };
    walk(root);

    // Listing may use several threads, but the progress and cancel callbacks must run on the
    // thread that called the scan. Because of that the lambdas below can change these locals
    // without a lock.
    const std::thread::id caller = std::this_thread::get_id();
    bool callbacks_on_caller = true;
    std::int64_t last_done = 0;
    bool counts_rise = true;
    const auto result = scan_large_files(
        config(6),
        [&](const Progress& update) {
            callbacks_on_caller = callbacks_on_caller && std::this_thread::get_id() == caller;
            // Updates without a count, such as the opening one, are left out, and so is the
            // closing one, whose count is of reviewable files. The counts in between must rise
            // strictly, even though folders may be finished out of order.
            if (update.phase == quillmere::base::ProgressPhase::gather && update.done) {
                counts_rise = counts_rise && *update.done > last_done;
                last_done = *update.done;
            }
        },
        [&] {
            callbacks_on_caller = callbacks_on_caller && std::this_thread::get_id() == caller;
            return false;
        });
    EXPECT_TRUE(callbacks_on_caller);
    EXPECT_TRUE(counts_rise);
    // The folder totals summed during the walk are those of the records, as the cloud scan sums them.
    EXPECT_EQ(result.folder_summaries, aggregate_folders(root, result.reviewable_files));

    std::vector<fs::path> issues;
    for (const auto& issue : result.issues) issues.push_back(issue.path);
    // Compared without sorting: with one dangling link in each folder, this equality shows that
    // the folders were merged back in walk order.
    EXPECT_EQ(issues, expected_issues);
    // Up to this point the list holds every regular file, including those below the threshold, so
    // its length is the expected scanned count.
    EXPECT_EQ(result.scanned_file_count, static_cast<std::int64_t>(reviewable.size()));
    // Records: size descending; equal sizes and ages fall back to the path text.
    std::erase_if(reviewable, [](const auto& r) { return r.first < 6; });
    std::vector<fs::path> expected_records;
    std::vector<fs::path> records;
    std::stable_sort(reviewable.begin(), reviewable.end(), [&](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [size, path] : reviewable) expected_records.push_back(path);
    for (const auto& record : result.reviewable_files) records.push_back(fs::path(record.path()));
    ASSERT_EQ(records.size(), expected_records.size());
    // The files carry whatever times they were written with, so the exact order cannot be
    // predicted. The two lists are compared sorted, and the review order is checked separately on
    // neighbours.
    std::vector<fs::path> sorted_expected = expected_records;
    std::vector<fs::path> sorted_records = records;
    std::sort(sorted_expected.begin(), sorted_expected.end());
    std::sort(sorted_records.begin(), sorted_records.end());
    EXPECT_EQ(sorted_records, sorted_expected);
    // Each record must come strictly before the next by size, age and path. As equal paths fail
    // the last condition, this rules out a record listed twice in a row as well.
    for (std::size_t i = 1; i < result.reviewable_files.size(); ++i) {
        const auto& a = result.reviewable_files[i - 1];
        const auto& b = result.reviewable_files[i];
        EXPECT_TRUE(a.size > b.size || (a.size == b.size && a.age_timestamp < b.age_timestamp) ||
                    (a.size == b.size && a.age_timestamp == b.age_timestamp && a.path() < b.path()))
            << a.path() << " before " << b.path();
    }
}

// Records are made on the listing threads into shared room and moved out when the walk is over: one folder
// with thousands of reviewable files and enough small folders to need more than one stretch of room must
// still give every file's own record exactly once, in review order. Sizes and times are known per name.
TEST_F(LocalScanTest, EveryRecordOfALargeScanIsItsOwnFile) {
    struct Folder {
        std::string name;
        int files;
    };
    // 4000 files in one folder and 100 in each of 110 others, 15,000 in total.
    std::vector<Folder> folders = {{.name = "big", .files = 4000}};
    for (int i = 0; i < 110; ++i) folders.push_back({.name = "f" + std::to_string(i) + "/s", .files = 100});
    std::map<std::string, std::pair<std::int64_t, double>> expected;  // relative path: size, modified
    for (const Folder& folder : folders) {
        fs::create_directories(root / folder.name);
        for (int k = 0; k < folder.files; ++k) {
            // Spreads the sizes over 1 to 50 bytes, depending on the file's number and the length
            // of the folder name. For k = 1 in "big" that is 1 + (7919 + 3) % 50 = 23.
            const std::int64_t size = 1 + (k * 7919 + static_cast<int>(folder.name.size())) % 50;
            const std::string relative = folder.name + "/n" + std::to_string(k) + (k % 3 == 0 ? ".mkv" : ".txt");
            const fs::path path = root / relative;
            const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << relative;
            // Sets the length without writing any data, which keeps making 15,000 files cheap.
            ASSERT_EQ(::ftruncate(fd, size), 0);
            ::close(fd);
            // Whole seconds survive the trip through the file system exactly, so the modified
            // times can be compared with plain equality further down.
            const double modified = 1000 + k % 5;  // many equal sizes and times: the path decides
            set_times(path, modified, modified);
            // The same limit as the scan's threshold below; the two numbers have to be changed
            // together.
            if (size >= 10) expected[relative] = {size, modified};
        }
    }

    const auto result = scan_large_files(config(10));
    EXPECT_EQ(result.scanned_file_count, 4000 + 110 * 100);
    ASSERT_EQ(result.reviewable_files.size(), expected.size());
    std::set<std::string> seen;
    for (const auto& record : result.reviewable_files) {
        const std::string relative(record.relative_path());
        // The counts are equal, no path may come twice and each must be expected, so together
        // these checks show that the records are exactly the expected files.
        EXPECT_TRUE(seen.insert(relative).second) << "twice: " << relative;
        const auto it = expected.find(relative);
        ASSERT_NE(it, expected.end()) << relative;
        // Size, time and category are looked up by the record's own path, so a record that had
        // picked up another file's fields would show here.
        EXPECT_EQ(record.path(), (root / relative).native());
        EXPECT_EQ(record.size, it->second.first) << relative;
        EXPECT_EQ(record.modified_time, it->second.second) << relative;
        EXPECT_EQ(record.category, relative.ends_with(".mkv") ? "Video" : "TXT files") << relative;
    }
    for (std::size_t i = 1; i < result.reviewable_files.size(); ++i) {
        const auto& a = result.reviewable_files[i - 1];
        const auto& b = result.reviewable_files[i];
        ASSERT_TRUE(a.size > b.size || (a.size == b.size && a.age_timestamp < b.age_timestamp) ||
                    (a.size == b.size && a.age_timestamp == b.age_timestamp && a.path() < b.path()))
            << a.path() << " before " << b.path();
    }
    EXPECT_EQ(result.folder_summaries, aggregate_folders(root, result.reviewable_files));
    EXPECT_EQ(result.category_summaries, aggregate_categories(result.reviewable_files));
}

TEST_F(LocalScanTest, CancelDuringAWalkOfManyFoldersStopsIt) {
    // 200 branches of two folders each. The tree has to be large enough for the scan to ask more
    // than 300 times, or the last case would finish without throwing.
    for (int i = 0; i < 200; ++i) file("d" + std::to_string(i) + "/e/f.bin", 10);
    for (const int after : {1, 2, 50, 300}) {
        int checks = 0;
        EXPECT_THROW(scan_large_files(config(1), {}, [&] { return ++checks > after; }), FileReviewerScanCancelled)
            << after;
        // Once the callback has said yes it must not be called again, neither by the rest of the
        // walk nor while the scan winds down: with `after` at 50 there are exactly 51 calls.
        EXPECT_EQ(checks, after + 1) << "asked again after it was cancelled";
    }
}

// The category of many names in one scan is the one each name has on its own.
TEST_F(LocalScanTest, RecordCategoriesMatchTheirNames) {
    // Mixes spellings of one extension, names without an extension, double extensions and bytes
    // that are not valid UTF-8, either in the stem or in the extension itself.
    const std::vector<std::string> names = {"a.MKV", "b.mkv", "c.Mkv", "README", ".profile", "notes.", "x.tar.gz",
                                            "y.gz",  "z.csv", "w.CSV", "v.mkv.csv", "\xff.bin", "u.\xff"};
    for (const auto& name : names) file("f/" + name, 10);
    const auto result = scan_large_files(config(1));
    ASSERT_EQ(result.reviewable_files.size(), names.size());
    for (const auto& record : result.reviewable_files) {
        // Records come back in review order, not in the order of the names, so the expected
        // category is worked out from each record's own path.
        EXPECT_EQ(record.category, determine_category(fs::path(record.path()).filename())) << record.path();
    }
}

TEST(ReviewOrderTest, SortsEveryRecordIntoItsPlace) {
    std::mt19937 random(3);
    // Covers the empty list, a single record and small lists besides a large one.
    for (const std::size_t n : {0, 1, 2, 7, 500}) {
        std::vector<FileReviewFileRecord> records(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The index at the end makes each path unique, so the path settles any tie and only
            // one order is right.
            const std::string name = std::to_string(random() % 1000) + "-" + std::to_string(i);
            records[i].paths = RecordPaths("/r/" + name, name);
            // Four sizes and three ages give only twelve combinations, so in the list of 500 the
            // age and the path have to decide often.
            records[i].size = static_cast<std::int64_t>(random() % 4);
            records[i].age_timestamp = static_cast<double>(random() % 3);
            records[i].category = QString::number(i);  // follows its record
        }
        std::vector<FileReviewFileRecord> expected = records;
        std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
            // The sizes are swapped between the two sides, which sorts them descending, while age
            // and path ascend.
            return std::make_tuple(b.size, a.age_timestamp, a.path()) < std::make_tuple(a.size, b.age_timestamp, b.path());
        });
        sort_by_review_order(records);
        // Whole records are compared, so the sort must move the fields of a record together and
        // not just order its keys.
        EXPECT_EQ(records, expected) << n;
    }
}

// Category sums are the same whether records share their category texts (as a scan makes them), hold copies
// of their own (as read back from rows), or hold many different ones.
TEST(CategorySummaryTest, SumsByTextHoweverTheTextsAreHeld) {
    const QString shared_video = QStringLiteral("Video");
    struct Case {
        const char* name;
        std::function<QString(int)> category_of;
    };
    // Record i has size i + 1, with i from 0 to 599. In the first two cases each third record is
    // Audio, giving 200 files with 59,900 bytes, and Video gets 400 files with 120,400. "many
    // texts" makes 150 categories of four records each.
    const std::vector<Case> cases = {
        {.name = "shared", .category_of = [&](int i) { return i % 3 ? shared_video : QStringLiteral("Audio"); }},
        {.name = "own copies", .category_of = [](int i) { return QString::fromLatin1(i % 3 ? "Video" : "Audio"); }},
        {.name = "many texts", .category_of = [](int i) -> QString { return QString::number(i % 150) + QStringLiteral(" files"); }},
        {.name = "empty and null", .category_of = [](int i) { return i % 2 ? QString() : QString(""); }},
    };
    for (const Case& c : cases) {
        std::vector<FileReviewFileRecord> records(600);
        // The expected sums are built by comparing the texts themselves, without regard to how
        // each string is stored.
        std::map<QString, std::pair<std::int64_t, std::int64_t>> sums;  // bytes, files
        for (int i = 0; i < static_cast<int>(records.size()); ++i) {
            records[i].size = i + 1;
            records[i].category = c.category_of(i);
            sums[records[i].category].first += i + 1;
            sums[records[i].category].second += 1;
        }
        const auto summaries = aggregate_categories(records);
        ASSERT_EQ(summaries.size(), sums.size()) << c.name;
        for (const auto& summary : summaries) {
            EXPECT_EQ(summary.total_bytes, sums[summary.category].first) << c.name << " " << summary.category.toStdString();
            EXPECT_EQ(summary.file_count, sums[summary.category].second) << c.name << " " << summary.category.toStdString();
        }
    }
}

TEST(RecordTest, CopiesOwnTheirCloudFields) {
    FileReviewFileRecord original;
    original.location = storage::local_folder_location("/r");
    original.item_id = QStringLiteral("id1");
    // The copy has to hold its own location and item id: clearing them in the original afterwards
    // must leave the copy as it was.
    const FileReviewFileRecord copy = original;
    EXPECT_EQ(copy, original);
    original.location = std::nullopt;
    original.item_id.reset();
    ASSERT_TRUE(copy.location && copy.item_id);
    EXPECT_EQ(copy.location->local_path(), fs::path("/r"));
    EXPECT_EQ(copy.item_id, "id1");
    EXPECT_NE(copy, original);
    // Comparing a cleared item id with a text gives false; it need not be tested for a value
    // first.
    EXPECT_FALSE(original.item_id == "id1");
}

// One text holds both paths; whichever way they relate, each comes back whole and unchanged.
TEST(RecordTest, PathsComeBackAsTheyWereGiven) {
    using namespace std::string_literals;
    const struct {
        std::string path;
        std::string relative;
    } cases[] = {
        {"/scan/root/Movies/a.mkv", "Movies/a.mkv"},  // a local scan: the relative path is the tail
        {"Trip/a.jpg", "Trip/a.jpg"},                 // a cloud record: the same text
        {"/moved/root/a.bin", "old/a.bin"},           // a stored row whose root moved: no shared tail
        {"/r/a.bin", ""},
        {"", ""},
        {"a", "xa"},                                  // longer than the path
        {"/r/x\0y"s, "q\0y"s},                        // bytes kept, NUL included
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " | " + c.relative);
        const RecordPaths paths(c.path, c.relative);
        EXPECT_EQ(paths.path(), c.path);
        EXPECT_EQ(paths.relative(), c.relative);
        // The C string ends at the first NUL, so both sides are cut the same way before they are
        // compared.
        EXPECT_EQ(std::string(paths.path_c_str()), std::string(c.path.c_str()));
        const FileReviewFileRecord record{.paths = paths};
        EXPECT_EQ(record.path(), c.path);
        EXPECT_EQ(record.relative_path(), c.relative);
    }
    // Equality takes in both paths: the second pair below differs only in the relative path, the
    // third only in the full one.
    EXPECT_EQ(RecordPaths("/r/a", "a"), RecordPaths("/r/a", "a"));
    EXPECT_NE(RecordPaths("/r/a", "a"), RecordPaths("/r/a", "r/a"));
    EXPECT_NE(RecordPaths("/r/a", "a"), RecordPaths("/s/a", "a"));

    // The number is the length of the relative path, counted from the end of the text: the last 7
    // bytes of "/r/d/a.bin" are "d/a.bin". A length greater than the text is refused with
    // out_of_range.
    const RecordPaths tail = RecordPaths::with_relative_tail("/r/d/a.bin", 7);
    EXPECT_EQ(tail.path(), "/r/d/a.bin");
    EXPECT_EQ(tail.relative(), "d/a.bin");
    EXPECT_THROW(RecordPaths::with_relative_tail("a", 2), std::out_of_range);
}

TEST_F(LocalScanTest, WriteScanReport) {
    file("Movies/a.mkv", 2000);
    fs::create_symlink(root / "Movies/a.mkv", root / "link");
    const auto result = scan_large_files(config(1500));
    const fs::path report = dir.path() / "reports/summary.txt";
    // A report path is optional, and leaving it out must be accepted.
    write_scan_report(result, std::nullopt);
    // The "reports" folder does not exist yet, so writing the report has to create it.
    write_scan_report(result, report);
    // The whole text is pinned, including the line of 26 equal signs that matches the title's
    // length, the thousands separators and the closing newline. The largest-files line ends with
    // the age basis, the issue line with code and reason.
    EXPECT_EQ(quillmere::testing::read_file(report),
              "File Reviewer Scan Summary\n" + std::string(26, '=') + "\n\nRoot: " + root.string() +
                  "\nMinimum size: 1,500 bytes\nFiles scanned: 1\nBytes scanned: 2,000\nReviewable files: 1\n"
                  "Issues: 1\n\nLargest files:\n- " +
                  (root / "Movies/a.mkv").string() + " | 2,000 bytes | Video | modified\n\nIssues:\n- " +
                  (root / "link").string() + " | skipped_symlink | skipped symlink\n");
}

// ---- folders the walk cannot read ----

// The child half: the ordinary user scans a tree whose locked folders only root could read.
TEST(UnreadFoldersChild, AreIssuesAndCounted) {
    QM_CHILD_CASE_ONLY();
    // The parent test hands over the tree's location in this variable, so the name must be the
    // same in both.
    const fs::path tree = quillmere::base::to_path(qEnvironmentVariable("QM_TEST_FR_TREE"));
    // Has to come before the scan: root may read folders whatever their mode, and no listing would
    // fail.
    quillmere::testing::become_ordinary_user();
    struct Case {
        const char* name;
        fs::path root;
        fs::path unread;
        std::int64_t scanned;
    };
    // In the first case the readable sibling folder is still scanned, which gives one file beside
    // the issue. In the second the root itself cannot be listed, so nothing is counted and the
    // issue names the root.
    for (const Case& c : {Case{"a subfolder", tree / "top", tree / "top/locked", 1},
                          Case{"the root", tree / "locked-root", tree / "locked-root", 0}}) {
        SCOPED_TRACE(c.name);
        const auto result = scan_large_files(FileReviewerScanConfig(c.root, {.min_size = 1}));
        EXPECT_EQ(result.scanned_file_count, c.scanned);
        ASSERT_EQ(result.issues.size(), 1u);
        EXPECT_EQ(result.issues[0], (ScanIssue{.path = c.unread,
                                               .reason = "list failed: Permission denied",
                                               .code = "list_failed"}));
    }
}

// The parent half: it builds the tree, locks two folders and runs the child case above in a
// process of its own.
TEST(UnreadFoldersTest, AreIssuesAndCounted) {
    const quillmere::testing::ChildCaseOptions options{
        .needs_ordinary_user = true,
        .environment = {}};
    // Asked before anything is created, so a machine that cannot run the child skips with the
    // reason.
    if (const auto why = quillmere::testing::child_case_unavailable_reason(options); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    dir.write("tree/top/open/big.bin", "12345");
    dir.write("tree/top/locked/big.bin", "12345");
    dir.write("tree/locked-root/big.bin", "12345");
    quillmere::testing::give_to_ordinary_user(dir.path() / "tree");
    // The child runs as another user and needs to pass through the temporary folder to reach the
    // tree.
    fs::permissions(dir.path(), fs::perms(0755));
    // Done last, once the files are written and handed over. Mode 0 shuts out the owner too, so it
    // does not matter that the tree now belongs to the ordinary user.
    for (const char* locked : {"tree/top/locked", "tree/locked-root"}) fs::permissions(dir.path() / locked, fs::perms::none);
    auto child_options = options;
    child_options.environment = {{QStringLiteral("QM_TEST_FR_TREE"), dir.qpath() + QStringLiteral("/tree")}};
    // The child is picked by its full test name, so renaming that suite or test means changing
    // this text.
    const auto child = quillmere::testing::run_child_case("UnreadFoldersChild.AreIssuesAndCounted", child_options);
    // Opens the folders again before any of the returns below, so that the tree can be entered and
    // removed afterwards.
    for (const char* locked : {"tree/top/locked", "tree/locked-root"}) fs::permissions(dir.path() / locked, fs::perms(0755));
    // A skip inside the child is passed on as a skip and not taken for a pass.
    if (child.skipped()) GTEST_SKIP() << child.skip_reason;
    EXPECT_TRUE(child.passed()) << child.output;
}

// ---- cloud scan ----

namespace {

// A collector that is never cancelled itself, so that a cancel can only come between the records.
struct UncanceledCollector : quillmere::testing::FakeProviderAdapter {
    using FakeProviderAdapter::FakeProviderAdapter;
    storage::RemoteTreeResult collect_files(const storage::StorageLocation& location,
                                            const storage::CollectOptions& options) const override {
        // The options arrive const, so a copy is changed. Only the cancel callback is cleared; the
        // other options reach the fake as they were given.
        storage::CollectOptions uncanceled = options;
        uncanceled.should_cancel = {};
        return FakeProviderAdapter::collect_files(location, uncanceled);
    }
};

// A provider that reports every file at the largest size a size can have.
struct HugeSizes : quillmere::testing::FakeProviderAdapter {
    using FakeProviderAdapter::FakeProviderAdapter;
    storage::RemoteTreeResult collect_files(const storage::StorageLocation& location,
                                            const storage::CollectOptions& options) const override {
        // The fake collects as usual, then the file list is rebuilt with new sizes. Each record is
        // copied by the loop, changed and moved into the new list, and the skipped items are
        // carried over.
        storage::RemoteTreeResult tree = FakeProviderAdapter::collect_files(location, options);
        storage::RemoteTreeResult huge{.files = {}, .skipped = tree.skipped};
        for (storage::RemoteFileRecord record : tree.files) {
            record.size = std::numeric_limits<std::int64_t>::max();
            huge.files.insert_or_assign(std::move(record));
        }
        return huge;
    }
};

} // namespace

TEST(RemoteScanTest, SumsOfSizesStopAtTheLargestValue) {
    FakeProvider cloud;
    for (const char* name : {"Videos/a.mov", "Videos/b.mov", "c.mov"}) cloud.add_file(name, "x");
    storage::ProviderRegistry registry;
    // The adapter is built on the fake's own state, so it serves the files added above.
    registry.register_adapter(std::make_shared<HugeSizes>(cloud.state()));
    const FileReviewerScanConfig config("My Cloud Folder", {.root_location = cloud.root_location("My Cloud Folder")});
    const auto result = scan_large_files(config, {}, {}, &registry);
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    // Three files of the largest 64-bit size: adding them plainly would overflow a signed integer.
    // The sum has to stay at the maximum in the scanned bytes, the folder totals and the category
    // total, while the file counts remain exact.
    EXPECT_EQ(result.scanned_bytes, most);
    EXPECT_EQ(result.folder_summaries,
              (std::vector<FileReviewFolderSummary>{{"My Cloud Folder", most, 3}, {"Videos", most, 2}}));
    ASSERT_EQ(result.category_summaries.size(), 1u);
    EXPECT_EQ(result.category_summaries[0].total_bytes, most);
}

TEST(RemoteScanTest, BuildsRecordsFromTheCollectedTree) {
    FakeProvider cloud;
    const auto location = cloud.root_location("My Cloud Folder");
    // Two files above the threshold of 100, one below it, and one item the collector will not
    // deliver. The 10-byte file is counted but not kept, so 3 files and 1010 bytes are scanned.
    cloud.add_file("Videos/a.mov", std::string(500, 'v'),
                   {.item_id = "id1", .content_hash = "hash-id1", .display_name = "a.mov (shown)"});
    cloud.add_file("small.txt", std::string(10, 's'), {.item_id = "id2"});
    // Without a modified time the record gets 0, which makes it the oldest of its size.
    cloud.add_file("b.zip", std::string(500, 'z'), {.item_id = "id3", .modified_epoch = std::nullopt});
    cloud.add_file("Docs/Plan [gdoc]", "", {.collector_skips = true});
    std::vector<Progress> updates;
    const FileReviewerScanConfig config("My Cloud Folder", {.min_size = 100,
                                                            .exclude_patterns = {"*.tmp"},
                                                            .root_location = location});
    const auto result = scan_large_files(config, [&](const Progress& u) { updates.push_back(u); }, {},
                                         &cloud.registry());

    const auto collects = cloud.calls(FakeOp::collect);
    ASSERT_EQ(collects.size(), 1u);
    // Exclusion in a cloud scan is left to the collector, so it must receive the full list: the
    // ten defaults followed by the user's pattern.
    EXPECT_EQ(collects[0].exclude_patterns.back(), "*.tmp");
    EXPECT_EQ(collects[0].exclude_patterns.size(), 11);
    EXPECT_EQ(collects[0].label, "Scanning files");
    ASSERT_FALSE(updates.empty());
    // The collector's own record, passed through without a phase of the scan.
    EXPECT_TRUE(updates.front().busy);
    EXPECT_EQ(updates.front().phase, quillmere::base::ProgressPhase::none);

    EXPECT_EQ(result.scanned_file_count, 3);
    EXPECT_EQ(result.scanned_bytes, 1010);
    ASSERT_EQ(result.reviewable_files.size(), 2u);
    const auto& undated = result.reviewable_files[0];  // equal size: age 0 sorts first
    EXPECT_EQ(undated.path(), "b.zip");
    EXPECT_EQ(undated.modified_time, 0);
    EXPECT_EQ(undated.age_timestamp, 0);
    EXPECT_EQ(undated.age_basis, "modified");
    const auto& video = result.reviewable_files[1];
    EXPECT_EQ(video.relative_path(), "Videos/a.mov");
    // A cloud record has no absolute path; both of its paths are the one relative to the scanned
    // folder.
    EXPECT_EQ(video.path(), "Videos/a.mov");
    // The name the provider displays replaces only the last component, and the folder in front of
    // it stays.
    EXPECT_EQ(video.display_path, "Videos/a.mov (shown)");
    EXPECT_EQ(video.category, "Video");
    EXPECT_EQ(video.item_id, "id1");
    EXPECT_EQ(video.content_hash, "hash-id1");
    EXPECT_FALSE(video.access_time);
    EXPECT_TRUE(video.is_remote());
    // The location is that of the file itself, not of the scanned folder.
    EXPECT_EQ(video.location->provider_path(), "Videos/a.mov");

    ASSERT_EQ(result.issues.size(), 1u);
    // An item the collector skipped turns into an issue and is left out of the scanned count.
    EXPECT_EQ(result.issues[0], (ScanIssue{.path = "Docs/Plan [gdoc]",
                                           .reason = "unsupported remote storage item skipped",
                                           .code = "unsupported_remote_item"}));
    // The root goes by its display name. It holds the two 500-byte files; small.txt is missing
    // because only reviewable files are summed.
    EXPECT_EQ(result.folder_summaries,
              (std::vector<FileReviewFolderSummary>{{"My Cloud Folder", 1000, 2}, {"Videos", 500, 1}}));
}

// Two cloud names that differ only after a NUL would be one local file, cut short there: neither is offered.
TEST(RemoteScanTest, NamesNoLocalFileCanBearAreIssues) {
    quillmere::testing::FakeDropboxAccount dropbox;
    dropbox.store_sign_in();
    dropbox.fake.add_folder("/Docs");
    using namespace std::string_literals;
    // The s suffix is needed here: a plain literal would end at the NUL, and both files would be
    // named "/Docs/a".
    dropbox.fake.add_file("/Docs/a\0one.bin"s, std::string(3000, '1'));
    dropbox.fake.add_file("/Docs/a\0two.bin"s, std::string(3000, '2'));
    dropbox.fake.add_file("/Docs/plain.bin", std::string(3000, 'p'));
    storage::ProviderRegistry registry;
    registry.register_adapter(dropbox.adapter());
    const storage::StorageLocation location(QStringLiteral("dropbox"), QStringLiteral("/Docs"),
                                            QStringLiteral("Dropbox: /Docs"),
                                            {.account_id = QString(dropbox.ACCOUNT_ID)});
    // The location's display name serves as the root path, since a cloud folder has no local one.
    const FileReviewerScanConfig config(quillmere::base::to_path(location.display_name()),
                                        {.min_size = 1000, .root_location = location});
    const auto result = scan_large_files(config, {}, {}, &registry);
    EXPECT_EQ(relative_paths(result), std::vector<QString>{"plain.bin"});
    // Files whose names are refused are not counted as scanned.
    EXPECT_EQ(result.scanned_file_count, 1);
    std::set<fs::path> issue_paths;
    for (const ScanIssue& issue : result.issues) {
        issue_paths.insert(issue.path);
        EXPECT_EQ(issue.code, "unsupported_remote_name");
        EXPECT_EQ(issue.reason, "cloud name holds a NUL character, which no local file name can hold");
    }
    // The NUL is written out as a backslash and a zero, which keeps the two issue paths whole and
    // distinct. They are gathered in a set because their order does not matter here.
    EXPECT_EQ(issue_paths, (std::set<fs::path>{"a\\0one.bin", "a\\0two.bin"}));
}

TEST(RemoteScanTest, CancellationAndFailures) {
    FakeProvider cloud;
    const FileReviewerScanConfig config("My Cloud Folder", {.root_location = cloud.root_location("My Cloud Folder")});
    // A cancel that the provider reports as its own error must reach the caller as the scan's
    // cancel exception, with the same message as in a local scan.
    cloud.fail(FakeOp::collect, FakeProvider::canceled_error(), {.times = 1});
    try {
        scan_large_files(config, {}, {}, &cloud.registry());
        FAIL();
    } catch (const FileReviewerScanCancelled& error) {
        EXPECT_EQ(error.message(), "Large file scan canceled by user.");
    }
    // Any other provider error ends the scan and reaches the caller with its code intact; it does
    // not become an issue, as an unreadable local folder does.
    cloud.fail(FakeOp::collect, storage::StorageError("sign-in expired", {.code = "dropbox_auth_failed"}), {.times = 1});
    try {
        scan_large_files(config, {}, {}, &cloud.registry());
        FAIL();
    } catch (const storage::StorageError& error) {
        EXPECT_EQ(error.code(), "dropbox_auth_failed");
    }
    // A cancel after the collection, between records.
    cloud.add_file("a.bin", "12345", {.item_id = "id1"});
    storage::ProviderRegistry registry;
    registry.register_adapter(std::make_shared<UncanceledCollector>(cloud.state()));
    // The collector does not see the cancel callback, so the exception can only come from the
    // scan's own check while it goes through the records.
    EXPECT_THROW(scan_large_files(config, {}, [] { return true; }, &registry), FileReviewerScanCancelled);
}
