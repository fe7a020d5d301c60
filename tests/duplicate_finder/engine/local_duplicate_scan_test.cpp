#include "duplicate_finder/engine/local_duplicate_scan.h"
#include "duplicate_finder/engine/candidate_reads.h"
#include "duplicate_finder/engine/duplicate_candidates.h"

#include "base/paths.h"
#include "base/worker_pool.h"
#include "support/child_case.h"
#include "support/deep_tree.h"
#include "support/fifo_reader_guard.h"
#include "support/qt_printers.h"
#include "support/recorder.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace quillmere::duplicate_finder;
using quillmere::base::Progress;
using quillmere::base::ProgressPhase;
using quillmere::testing::TempDir;
using quillmere::base::to_qstring;

namespace {

using ProgressRecorder = quillmere::testing::Recorder<Progress>;

std::vector<Progress> of_phase(const ProgressRecorder& recorder, ProgressPhase phase) {
    return recorder.values_where([&](const Progress& p) { return p.phase == phase; });
}

std::vector<fs::path> paths_of(const DuplicateGroup& group) {
    std::vector<fs::path> out;
    for (const auto& f : group.files) out.push_back(f.path);
    return out;
}

class LocalScanTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root = dir.path();
    DuplicateScanConfig config(DuplicateScanOptions options = {}) { return DuplicateScanConfig(root, std::move(options)); }
};

TEST_F(LocalScanTest, SmallTreeFindsTheGroupAndSkipsWhatItShould) {
    const auto a = dir.write("a.txt", "same content");
    const auto b = dir.write("sub/b.txt", "same content");
    dir.write("differs.txt", "same contenT");  // same size, differs in its last byte
    dir.write("unique.txt", "only one of its size");
    dir.write("node_modules/c.txt", "same content");  // excluded folder: never entered
    dir.write(".Trash/d.txt", "same content");        // default exclude
    dir.write("empty1");
    dir.write("empty2");
    fs::create_symlink(a, root / "link.txt");
    fs::create_directory_symlink(root / "sub", root / "sublink");

    ProgressRecorder recorder;
    const auto result = scan_duplicates(config({.exclude_patterns = {"node_modules/"}}), recorder.callback());

    ASSERT_EQ(result.duplicate_groups.size(), 1u);
    const auto& group = result.duplicate_groups[0];
    EXPECT_EQ(paths_of(group), (std::vector<fs::path>{a, b}));
    EXPECT_EQ(group.size, 12);
    EXPECT_EQ(group.digest, hash_file(a).second);
    EXPECT_GT(group.files[0].modified_time, 1e9);
    EXPECT_TRUE(result.unprocessed_files.empty());  // the differing file's digest already sets it apart
    ASSERT_EQ(result.skipped_symlinks.size(), 1u);
    EXPECT_EQ(result.skipped_symlinks[0].path, root / "link.txt");
    EXPECT_EQ(result.skipped_symlinks[0].reason, "skipped symlink");
    EXPECT_EQ(result.scanned_files, 4);  // a, b, differs, unique
    EXPECT_EQ(result.hashed_files, 3);
    EXPECT_EQ(result.hash_algorithm, "sha256");
    EXPECT_EQ(result.root, root);

    const auto complete = of_phase(recorder, ProgressPhase::complete);
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].detail, "1 duplicate groups found");
    EXPECT_EQ(complete[0].permille, 1000);
    EXPECT_EQ(recorder.values().front().detail, to_qstring(root));
}

// The scan's phases share one bar; what each phase's counts are worth on it.
TEST(ScanPermille, WeightsEachPhaseOntoOneBar) {
    const struct {
        ProgressPhase phase;
        std::optional<std::int64_t> done;
        std::optional<std::int64_t> total;
        std::optional<int> permille;
    } cases[] = {
        {.phase = ProgressPhase::gather, .permille = std::nullopt},
        {.phase = ProgressPhase::gather, .done = 120, .permille = 120},
        {.phase = ProgressPhase::gather, .done = 10000, .permille = 250},
        {.phase = ProgressPhase::hash, .done = 0, .total = 40, .permille = 250},
        {.phase = ProgressPhase::hash, .done = 1, .total = 2, .permille = 550},
        {.phase = ProgressPhase::hash, .done = 1, .total = 1200, .permille = 250},  // 0.5 rounds to even
        {.phase = ProgressPhase::hash, .done = 3, .total = 1200, .permille = 252},  // 1.5 rounds to even
        {.phase = ProgressPhase::hash, .done = 5, .total = 0, .permille = std::nullopt},
        {.phase = ProgressPhase::confirm, .done = 2, .total = 4, .permille = 915},
        {.phase = ProgressPhase::confirm, .permille = std::nullopt},
        {.phase = ProgressPhase::compare, .done = 1, .total = 2, .permille = std::nullopt},
        {.phase = ProgressPhase::none, .permille = std::nullopt},
        {.phase = ProgressPhase::complete, .permille = 1000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::scan_permille(c.phase, c.done, c.total), c.permille)
            << static_cast<int>(c.phase) << " " << c.done.value_or(-1) << "/" << c.total.value_or(-1);
    }
}

TEST_F(LocalScanTest, EmptyRootReportsFourTimes) {
    ProgressRecorder recorder;
    const auto result = scan_duplicates(config(), recorder.callback());
    EXPECT_TRUE(result.duplicate_groups.empty());
    const auto reports = recorder.values();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].phase, ProgressPhase::gather);
    EXPECT_EQ(reports[1].detail, "Finding likely duplicate candidates...");
    EXPECT_EQ(reports[2], (Progress{.stage = "Confirming duplicate groups", .detail = "0 groups to confirm", .done = 0,
                                    .total = 0, .phase = ProgressPhase::confirm}));
    EXPECT_EQ(reports[3].detail, "0 duplicate groups found");
}

TEST_F(LocalScanTest, CanceledBeforeStartReportsNothing) {
    dir.write("a", "x");
    ProgressRecorder recorder;
    EXPECT_THROW(scan_duplicates(config(), recorder.callback(), [] { return true; }), DuplicateScanCancelled);
    EXPECT_EQ(recorder.size(), 0u);
}

TEST_F(LocalScanTest, CancelWhileHashingEndsTheScan) {
    for (int i = 0; i < 20; ++i) dir.write("f" + std::to_string(i), "same");
    std::atomic<int> hashed{0};
    std::atomic<bool> stop{false};
    DuplicateScanSeams seams;
    seams.hash_file = [&](const fs::path& p, const QString& algorithm, const quillmere::ShouldCancel& cancel) {
        if (++hashed == 3) stop = true;
        return hash_file(p, algorithm, cancel);
    };
    try {
        scan_duplicates(config({.jobs = 2}), {}, [&] { return stop.load(); }, seams);
        FAIL() << "the scan must end cancelled";
    } catch (const DuplicateScanCancelled& e) {
        EXPECT_STREQ(e.what(), "Duplicate scan canceled by user.");
    }
}

TEST_F(LocalScanTest, OneByteFilesGroupAndDepthLimitsTheWalk) {
    dir.write("x1", "z");
    dir.write("x2", "z");
    dir.write("d1/y", "z");
    dir.write("d1/d2/w", "z");
    auto scanned = [&](std::optional<int> depth) { return scan_duplicates(config({.max_depth = depth})).scanned_files; };
    EXPECT_EQ(scanned(0), 2);
    EXPECT_EQ(scanned(1), 3);
    EXPECT_EQ(scanned(std::nullopt), 4);
    EXPECT_EQ(scan_duplicates(config({.max_depth = 0})).duplicate_groups.size(), 1u);
}

TEST_F(LocalScanTest, FilesThatDifferFromTheBaseAreUnprocessedEvenWhenEqualToEachOther) {
    const auto a = dir.write("a", "AAAA");
    const auto b = dir.write("b", "BBBB");
    const auto c = dir.write("c", "AAAA");
    const auto d = dir.write("d", "BBBB");
    // Every file claims one digest, so the byte comparison alone decides.
    DuplicateScanSeams seams;
    seams.hash_file = [](const fs::path& p, const QString&, const quillmere::ShouldCancel&) {
        return std::make_pair(p, std::string("same"));
    };
    for (const int workers : {1, 3}) {
        const auto result = scan_duplicates(
            config({.concurrency = DuplicateScanConcurrencyConfig{.compare_workers = workers}}), {}, {}, seams);
        ASSERT_EQ(result.duplicate_groups.size(), 1u);
        EXPECT_EQ(paths_of(result.duplicate_groups[0]), (std::vector<fs::path>{a, c}));
        ASSERT_EQ(result.unprocessed_files.size(), 2u);
        EXPECT_EQ(result.unprocessed_files[0].path, b);
        EXPECT_EQ(result.unprocessed_files[1].path, d);
        EXPECT_EQ(result.unprocessed_files[1].reason, "hash matched but cmp differs");
    }
}

TEST_F(LocalScanTest, HashAndCompareFailuresBecomeUnprocessedReasons) {
    const auto a = dir.write("a", "1111");
    const auto b = dir.write("b", "1111");
    const auto c = dir.write("c", "1111");
    const auto bad = dir.write("bad", "1111");
    DuplicateScanSeams seams;
    seams.hash_file = [&](const fs::path& p, const QString& algorithm, const quillmere::ShouldCancel& cancel) {
        if (p == bad) throw std::system_error(EIO, std::generic_category(), p.string());
        return hash_file(p, algorithm, cancel);
    };
    seams.compare_files = [&](const fs::path& x, const fs::path& y) {
        if (y == c) throw std::runtime_error("device went away");
        return cmp_files(x, y);
    };
    const auto result = scan_duplicates(config(), {}, {}, seams);
    ASSERT_EQ(result.unprocessed_files.size(), 2u);
    EXPECT_EQ(result.unprocessed_files[0].path, bad);
    EXPECT_EQ(result.unprocessed_files[0].reason, "hash failed: Input/output error");  // the item names its path
    EXPECT_EQ(result.unprocessed_files[1].path, c);
    EXPECT_EQ(result.unprocessed_files[1].reason, "cmp failed: device went away");
    ASSERT_EQ(result.duplicate_groups.size(), 1u);
    EXPECT_EQ(paths_of(result.duplicate_groups[0]), (std::vector<fs::path>{a, b}));
    EXPECT_EQ(result.hashed_files, 3);

    // An unknown digest name fails every file rather than the scan.
    const auto unknown = scan_duplicates(config({.hash_algorithm = "md5"}));
    EXPECT_EQ(unknown.unprocessed_files.size(), 4u);
    EXPECT_TRUE(unknown.unprocessed_files[0].reason.startsWith("hash failed: "));
}

TEST_F(LocalScanTest, VanishedFileFailsItsHashAndTheOthersStillGroup) {
    const auto a = dir.write("a", "same");
    const auto b = dir.write("b", "same");
    const auto gone = dir.write("c", "same");
    DuplicateScanSeams seams;
    seams.hash_file = [&](const fs::path& p, const QString& algorithm, const quillmere::ShouldCancel& cancel) {
        fs::remove(gone);
        return hash_file(p, algorithm, cancel);
    };
    const auto result = scan_duplicates(config({.jobs = 1}), {}, {}, seams);
    ASSERT_EQ(result.unprocessed_files.size(), 1u);
    EXPECT_EQ(result.unprocessed_files[0].path, gone);
    EXPECT_TRUE(result.unprocessed_files[0].reason.startsWith("hash failed: "));
    ASSERT_EQ(result.duplicate_groups.size(), 1u);
    EXPECT_EQ(paths_of(result.duplicate_groups[0]), (std::vector<fs::path>{a, b}));
}

TEST_F(LocalScanTest, HashProgressOfAThousandCandidates) {
    SizeGroups groups{{4, {}}};
    for (int i = 0; i < 1000; ++i) groups[0].second.push_back(root / ("f" + std::to_string(1000 + i)));
    std::vector<UnprocessedFile> unprocessed;
    ProgressRecorder recorder;
    const auto tasks = build_hash_tasks(groups);
    FileHasher fake = [](const fs::path& p, const QString&, const quillmere::ShouldCancel&) {
        return std::make_pair(p, std::string("d"));
    };
    const auto digests = collect_hash_results(tasks, "sha256", 4, unprocessed, recorder.callback(), {}, fake);
    EXPECT_EQ(digests.size(), 1000u);
    std::vector<std::int64_t> currents;
    for (const auto& r : of_phase(recorder, ProgressPhase::hash)) {
        if (r.done) currents.push_back(*r.done);
    }
    ASSERT_EQ(currents.size(), 52u);  // the start (0) and 51 steps
    EXPECT_EQ(currents[1], 1);
    EXPECT_EQ(currents[2], 20);
    EXPECT_EQ(currents.back(), 1000);
    EXPECT_EQ(of_phase(recorder, ProgressPhase::hash).back().detail, "1,000 of 1,000 files hashed");
}

TEST_F(LocalScanTest, GroupsComeOutInCandidateOrderWhateverThePool) {
    // Candidates ordered by size, then digest; a slow comparison in the first must not move it.
    std::vector<fs::path> expected_first;
    for (int size = 1; size <= 6; ++size) {
        for (int copy = 0; copy < 3; ++copy) {
            const auto p = dir.write("s" + std::to_string(size) + "_" + std::to_string(copy), std::string(size, 'q'));
            if (size == 1) expected_first.push_back(p);
        }
    }
    // The first candidate's two comparisons end only once the other five candidates' ten have, so its
    // group is finished last.
    quillmere::testing::Recorder<fs::path> others_compared;
    DuplicateScanSeams seams;
    seams.compare_files = [&](const fs::path& x, const fs::path& y) {
        if (fs::file_size(x) == 1) {
            EXPECT_TRUE(others_compared.wait_for_count(10));
            return cmp_files(x, y);
        }
        const bool same = cmp_files(x, y);
        others_compared.record(y);
        return same;
    };
    ProgressRecorder recorder;
    const auto pooled = scan_duplicates(config({.jobs = 4}), recorder.callback(), {}, seams);
    const auto sequential = scan_duplicates(config({.jobs = 1}));
    ASSERT_EQ(pooled.duplicate_groups.size(), 6u);
    EXPECT_EQ(pooled.duplicate_groups, sequential.duplicate_groups);
    EXPECT_EQ(paths_of(pooled.duplicate_groups[0]), expected_first);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(pooled.duplicate_groups[static_cast<std::size_t>(i)].size, i + 1);
    const auto confirms = of_phase(recorder, ProgressPhase::confirm);
    EXPECT_EQ(confirms.back().detail, "6 of 6 groups confirmed");
}

// The scan reads the candidates once itself unless a test replaces the digest or the comparison; both ways
// must find the same groups, the same unprocessed files and the same counts.
TEST_F(LocalScanTest, ReadingEachFileOnceFindsWhatHashingThenComparingFinds) {
    const std::string big(600 * 1024, 'b');
    auto with_byte_at = [](std::string bytes, std::size_t at, char value) {
        bytes[at] = value;
        return bytes;
    };
    struct File {
        const char* path;
        std::string content;
    };
    const std::vector<File> files = {
        {"pair/a", "twins"},                              // a set of two small files
        {"pair/b", "twins"},
        {"pair/first-differs", "Twins"},                  // same size, other first block: ruled out
        {"big/x1", big},                                  // sets beyond one read block
        {"big/x2", big},
        {"big/x3", big},
        {"big/last-differs", with_byte_at(big, big.size() - 1, 'c')},
        {"big/middle-differs", with_byte_at(big, 300 * 1024, 'c')},
        {"split/p1", with_byte_at(big, 400 * 1024, 'p')},  // the first block of the sets above
        {"split/q1", with_byte_at(big, 400 * 1024, 'q')},
        {"split/p2", with_byte_at(big, 400 * 1024, 'p')},
        {"split/q2", with_byte_at(big, 400 * 1024, 'q')},
        {"alone/u", std::string(4097, 'u')},             // the only file of its size
    };
    for (const auto& f : files) dir.write(f.path, f.content);
    for (int i = 0; i < 40; ++i) dir.write("many/m" + std::to_string(i), "many equal files");  // a set too big to read side by side
    dir.write("many/other", "many equal filez");

    DuplicateScanSeams plain;
    plain.hash_file = [](const fs::path& p, const QString& algorithm, const quillmere::ShouldCancel& cancel) {
        return hash_file(p, algorithm, cancel);
    };
    plain.compare_files = [](const fs::path& x, const fs::path& y) { return cmp_files(x, y); };
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        ProgressRecorder own_progress;
        ProgressRecorder plain_progress;
        const auto own = scan_duplicates(config({.jobs = jobs}), own_progress.callback());
        const auto expected = scan_duplicates(config({.jobs = jobs}), plain_progress.callback(), {}, plain);
        EXPECT_EQ(own.duplicate_groups, expected.duplicate_groups);
        EXPECT_EQ(own.unprocessed_files, expected.unprocessed_files);
        EXPECT_EQ(own.hashed_files, expected.hashed_files);
        EXPECT_EQ(own.scanned_files, expected.scanned_files);
        EXPECT_EQ(of_phase(own_progress, ProgressPhase::hash).back(), of_phase(plain_progress, ProgressPhase::hash).back());
        std::vector<std::vector<fs::path>> sets;
        for (const auto& group : own.duplicate_groups) sets.push_back(paths_of(group));
        ASSERT_EQ(sets.size(), 5u);
        EXPECT_EQ(sets[0], (std::vector<fs::path>{root / "pair/a", root / "pair/b"}));
        EXPECT_EQ(sets[1].size(), 40u);
        // One size and one first block: split into three sets by the bytes after it.
        const std::set<std::vector<fs::path>> same_size(sets.begin() + 2, sets.end());
        EXPECT_EQ(same_size, (std::set<std::vector<fs::path>>{{root / "big/x1", root / "big/x2", root / "big/x3"},
                                                              {root / "split/p1", root / "split/p2"},
                                                              {root / "split/q1", root / "split/q2"}}));
        for (const auto& group : own.duplicate_groups) EXPECT_EQ(group.digest, hash_file(group.files[0].path).second);
    }
}

// Files read side by side fall into classes of identical bytes, whatever their digests say.
TEST_F(LocalScanTest, FilesReadSideBySideSplitIntoClassesOfIdenticalBytes) {
    const std::string base(700 * 1024, 'k');
    auto with_byte_at = [&base](std::size_t at, char value) {
        std::string bytes = base;
        bytes[at] = value;
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<std::string> contents;
        std::vector<int> same_as;  // per file: the first file with identical bytes
    };
    const std::vector<Case> cases = {
        {"all equal", {base, base, base}, {0, 0, 0}},
        {"two sets that differ after the first read block", {with_byte_at(400 * 1024, 'p'), with_byte_at(400 * 1024, 'q'),
                                                              with_byte_at(400 * 1024, 'p'), with_byte_at(400 * 1024, 'q')},
         {0, 1, 0, 1}},
        {"equal to each other, not to the first", {base, with_byte_at(10, 'x'), with_byte_at(10, 'x')}, {0, 1, 1}},
        {"a later split inside an earlier one", {base, with_byte_at(600 * 1024, 'y'), with_byte_at(100, 'z'), base},
         {0, 1, 2, 0}},
        {"one is shorter", {base, base.substr(1), base}, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        std::vector<fs::path> paths;
        for (std::size_t i = 0; i < c.contents.size(); ++i) paths.push_back(folder.write(std::to_string(i), c.contents[i]));
        const auto outcome = detail::read_side_by_side(paths, {});
        for (std::size_t i = 0; i < paths.size(); ++i) {
            EXPECT_FALSE(outcome.failures[i]);
            EXPECT_EQ(outcome.digests[i], hash_file(paths[i]).second);
            for (std::size_t j = 0; j < paths.size(); ++j) {
                EXPECT_EQ(outcome.classes[i] == outcome.classes[j], c.same_as[i] == c.same_as[j]) << i << " " << j;
            }
        }
    }
    TempDir folder;
    const auto present = folder.write("present", base);
    const auto outcome = detail::read_side_by_side({present, folder.path() / "missing"}, {});
    EXPECT_FALSE(outcome.failures[0]);
    EXPECT_TRUE(outcome.failures[1]);
    EXPECT_THROW(detail::read_side_by_side({present}, [] { return true; }), DuplicateScanCancelled);
}

// The walk keeps each file as its folder and name; the candidates must still come in the order of their paths,
// which is not the order of the walk (a folder's files come before its subfolders) nor that of the path texts.
TEST(GatheredTreeTest, CandidatesComeInPathOrderBySizeFirstMet) {
    using detail::GatheredTree;
    GatheredTree tree("/r");
    const auto a = tree.add_folder(GatheredTree::ROOT, "a");
    const auto ab = tree.add_folder(a, "b");
    const auto abx = tree.add_folder(ab, "x");
    const auto a_c = tree.add_folder(GatheredTree::ROOT, "a-c");
    const auto accented = tree.add_folder(GatheredTree::ROOT, "\xc3\xa9t\xc3\xa9");
    const struct {
        std::uint32_t folder;
        const char* name;
        std::int64_t size;
        const char* path;
    } files[] = {
        {GatheredTree::ROOT, "z", 5, "/r/z"},
        {GatheredTree::ROOT, "a.txt", 9, "/r/a.txt"},
        {a, "z", 5, "/r/a/z"},           // after a/b/..., though the walk meets it first
        {a, "b", 5, "/r/a/b"},           // a file named as a folder on another's way: the shorter path first
        {a, "b-", 7, "/r/a/b-"},         // "/" sorts below "-" in a path, above it in a text
        {ab, "1", 5, "/r/a/b/1"},
        {abx, "y", 9, "/r/a/b/x/y"},
        {a_c, "0", 5, "/r/a-c/0"},
        {accented, "k", 5, "/r/\xc3\xa9t\xc3\xa9/k"},  // bytes above 0x7f after every ASCII name
        {GatheredTree::ROOT, "B", 9, "/r/B"},
    };
    for (const auto& f : files) tree.add_file(f.folder, f.name, FileStamp{.size = f.size});
    const std::size_t n = std::size(files);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(tree.path(i), fs::path(files[i].path));
        for (std::size_t j = 0; j < n; ++j) {
            EXPECT_EQ(tree.path_less(i, j), tree.path(i) < tree.path(j)) << files[i].path << " " << files[j].path;
        }
    }

    const detail::SizeRuns runs = detail::size_runs(tree);
    std::vector<std::pair<std::int64_t, std::vector<fs::path>>> got;
    for (const auto& run : runs.runs) {
        got.emplace_back(run.size, std::vector<fs::path>{});
        for (std::size_t c = run.begin; c < run.begin + run.count; ++c) got.back().second.push_back(tree.path(runs.files[c]));
    }
    // Sizes in the order first met, the one file of size 7 left out.
    EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::vector<fs::path>>>{
                       {5, {"/r/a/b", "/r/a/b/1", "/r/a/z", "/r/a-c/0", "/r/z", "/r/\xc3\xa9t\xc3\xa9/k"}},
                       {9, {"/r/B", "/r/a/b/x/y", "/r/a.txt"}}}));
}

// However the candidates are read, the groups, the unprocessed files and the counts are those of hashing every
// file and comparing it with its group's first: for a set of small files whose distinct contents exceed what is
// kept in memory to compare with (the files beyond are hashed on their own and compared by reading), for many
// size groups of larger files, whose sets are read while the first blocks of later groups still are, and for size
// groups read by tasks that also read small sets, some groups' first blocks by two tasks.
TEST_F(LocalScanTest, EveryWayOfReadingGroupsAsHashingEveryFileWould) {
    auto content = [](int i, std::size_t size) {
        std::string bytes(size, static_cast<char>('a' + i % 26));
        std::snprintf(bytes.data(), 16, "%06d", i);
        return bytes;
    };
    const struct {
        const char* name;
        std::function<void(const TempDir&)> make;
        std::size_t groups;
    } cases[] = {
        {"small files beyond the kept bytes",
         [&](const TempDir& d) {
             for (int i = 0; i < 300; ++i) d.write("wide/w" + std::to_string(1000 + i), content(i, 4000));
             for (const int i : {1, 150, 270, 299}) d.write("wide/z" + std::to_string(i), content(i, 4000));
             d.write("wide/z-late-pair-1", content(400, 4000));  // both beyond what is kept
             d.write("wide/z-late-pair-2", content(400, 4000));
             for (int i = 0; i < 3; ++i) d.write("tiny/t" + std::to_string(i), "x");
         },
         6},
        {"many size groups of larger files",
         [&](const TempDir& d) {
             for (int g = 0; g < 80; ++g) {
                 const std::size_t size = 5000 + static_cast<std::size_t>(g);
                 const std::string folder = "g" + std::to_string(g);
                 d.write(folder + "/a", content(g, size));
                 d.write(folder + "/b", content(g, size));
                 d.write(folder + "/first-differs", content(g + 1000, size));
                 std::string last = content(g, size);
                 last.back() = '!';
                 d.write(folder + "/last-differs", last);
             }
         },
         80},
        {"size groups spread over reading tasks among small sets",
         [&](const TempDir& d) {
             for (int g = 0; g < 50; ++g) {
                 const std::string folder = "m" + std::to_string(g);
                 for (const std::size_t size : {std::size_t{100} + static_cast<std::size_t>(g),
                                                std::size_t{6000} + static_cast<std::size_t>(g)}) {
                     const std::string name = folder + "/" + std::to_string(size);
                     d.write(name + "-a", content(g, size));
                     d.write(name + "-b", content(g, size));
                     d.write(name + "-first-differs", content(g + 1000, size));
                 }
             }
             for (int k = 0; k < 3; ++k) {  // too many to read side by side: first blocks first, over two tasks
                 const std::size_t size = 7000 + static_cast<std::size_t>(k);
                 for (int j = 0; j < 40; ++j) {
                     d.write("n" + std::to_string(k) + "/" + std::to_string(j), content(100 * k + j / 2, size));
                 }
             }
         },
         160},
    };
    DuplicateScanSeams plain;
    plain.hash_file = [](const fs::path& p, const QString& algorithm, const quillmere::ShouldCancel& cancel) {
        return hash_file(p, algorithm, cancel);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tree;
        c.make(tree);
        for (const int jobs : {1, 2, 8}) {
            SCOPED_TRACE(jobs);
            const DuplicateScanConfig scan(tree.path(), {.jobs = jobs});
            const auto own = scan_duplicates(scan);
            const auto expected = scan_duplicates(scan, {}, {}, plain);
            EXPECT_EQ(own.duplicate_groups, expected.duplicate_groups);
            EXPECT_EQ(own.unprocessed_files, expected.unprocessed_files);
            EXPECT_EQ(own.hashed_files, expected.hashed_files);
            EXPECT_EQ(own.duplicate_groups.size(), c.groups);
        }
    }
}

// The candidates are read after the walk: a folder swapped for a link by then is not read through, whichever way
// its files are read (whole, or first block and then side by side).
TEST_F(LocalScanTest, AFolderSwappedForALinkAfterTheWalkIsNotReadThrough) {
    for (const std::size_t size : {std::size_t{12}, std::size_t{300 * 1024}}) {
        SCOPED_TRACE(size);
        TempDir outside;
        const std::string bytes(size, 's');
        dir.write("sub/a", bytes);
        dir.write("sub/b", bytes);
        const auto kept = dir.write("kept", bytes);
        outside.write("a", bytes);
        outside.write("b", bytes);
        bool swapped = false;
        auto swap_when_hashing_starts = [&](const Progress& p) {
            if (p.phase != ProgressPhase::hash || swapped) return;
            swapped = true;
            fs::rename(root / "sub", root / "sub-walked");
            fs::create_directory_symlink(outside.path(), root / "sub");
        };
        const auto result = scan_duplicates(config({.jobs = 2}), swap_when_hashing_starts);
        EXPECT_TRUE(swapped);
        std::vector<fs::path> failed;
        for (const auto& item : result.unprocessed_files) {
            failed.push_back(item.path);
            EXPECT_TRUE(item.reason.startsWith("hash failed: ")) << item.reason.toStdString();
        }
        std::sort(failed.begin(), failed.end());
        EXPECT_EQ(failed, (std::vector<fs::path>{root / "sub/a", root / "sub/b"}));
        EXPECT_TRUE(result.duplicate_groups.empty());
        fs::remove(root / "sub");
        fs::remove_all(root / "sub-walked");
        fs::remove(kept);
    }
}

// A folder with more files than one share of its status reads lists every file once, in name order, excluded and
// linked ones included where they belong.
TEST_F(LocalScanTest, AFolderOfManyFilesIsListedWhole) {
    std::int64_t counted = 0;
    std::vector<fs::path> links;
    for (int i = 0; i < 700; ++i) {
        const std::string name = "many/f" + std::to_string(1000 + i);
        if (i % 7 == 3) {
            dir.write(name + ".tmp", "excluded");
        } else if (i % 11 == 5) {
            fs::create_symlink("f1000", root / name);
            links.push_back(root / name);
        } else {
            dir.write(name, "same");
            ++counted;
        }
    }
    const auto result = scan_duplicates(config({.exclude_patterns = {"*.tmp"}}));
    EXPECT_EQ(result.scanned_files, counted);
    std::vector<fs::path> skipped;
    for (const auto& item : result.skipped_symlinks) skipped.push_back(item.path);
    EXPECT_EQ(skipped, links);
    ASSERT_EQ(result.duplicate_groups.size(), 1u);
    EXPECT_EQ(static_cast<std::int64_t>(result.duplicate_groups[0].files.size()), counted);
    EXPECT_TRUE(std::is_sorted(result.duplicate_groups[0].files.begin(), result.duplicate_groups[0].files.end(),
                               [](const auto& x, const auto& y) { return x.path.path() < y.path.path(); }));
}

// Comparisons whose answer is known without reading are settled at once and never reach the comparator.
TEST(CandidateGroups, KnownComparisonsAreSettledWithoutTheComparator) {
    const std::vector<std::vector<std::size_t>> candidates = {{0, 1, 2}, {3, 4}, {5, 6, 7}};
    const auto known = [](std::size_t, std::size_t other) -> std::optional<bool> {
        if (other == 1 || other == 6) return true;
        if (other == 2) return false;
        return std::nullopt;
    };
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        std::mutex mutex;
        std::set<std::pair<std::size_t, std::size_t>> asked;
        const auto outcomes = detail::process_candidate_groups(
            candidates,
            [&](std::size_t base, std::size_t other) {
                const std::lock_guard lock(mutex);
                asked.emplace(base, other);
                return other != 7;
            },
            [](std::size_t item, const QString& reason) { return UnprocessedFile{.path = std::to_string(item), .reason = reason}; },
            workers, {.phase = ProgressPhase::confirm, .label = "l", .step_suffix = " s", .error_prefix = "cmp failed: "}, {},
            {}, known);
        EXPECT_EQ(asked, (std::set<std::pair<std::size_t, std::size_t>>{{3, 4}, {5, 7}}));
        ASSERT_EQ(outcomes.size(), 3u);
        EXPECT_EQ(outcomes[0].members, (std::vector<std::size_t>{0, 1}));
        EXPECT_EQ(outcomes[0].unprocessed, (std::vector<UnprocessedFile>{{.path = "2", .reason = "hash matched but cmp differs"}}));
        EXPECT_EQ(outcomes[1].members, (std::vector<std::size_t>{3, 4}));
        EXPECT_EQ(outcomes[2].members, (std::vector<std::size_t>{5, 6}));
        EXPECT_EQ(outcomes[2].unprocessed, (std::vector<UnprocessedFile>{{.path = "7", .reason = "hash matched but cmp differs"}}));
    }
}

TEST_F(LocalScanTest, AFileGoneBeforeItIsReadFailsAloneAndACancelWhileReadingEndsTheScan) {
    const auto a = dir.write("a", "same");
    const auto b = dir.write("b", "same");
    const auto gone = dir.write("c", "same");
    auto remove_when_hashing_starts = [&](const Progress& p) {
        if (p.phase == ProgressPhase::hash && p.done == 0) fs::remove(gone);
    };
    const auto result = scan_duplicates(config(), remove_when_hashing_starts);
    ASSERT_EQ(result.unprocessed_files.size(), 1u);
    EXPECT_EQ(result.unprocessed_files[0].path, gone);
    EXPECT_EQ(result.unprocessed_files[0].reason, "hash failed: No such file or directory");
    ASSERT_EQ(result.duplicate_groups.size(), 1u);
    EXPECT_EQ(paths_of(result.duplicate_groups[0]), (std::vector<fs::path>{a, b}));

    for (int i = 0; i < 20; ++i) dir.write("more/f" + std::to_string(i), std::string(300 * 1024, 'z'));
    std::atomic<bool> stop{false};
    auto stop_at_first_hashed = [&](const Progress& p) {
        if (p.phase == ProgressPhase::hash && p.done.value_or(0) > 0) stop = true;
    };
    EXPECT_THROW(scan_duplicates(config({.jobs = 2}), stop_at_first_hashed, [&] { return stop.load(); }),
                 DuplicateScanCancelled);
}

// Files that fail are recorded by size in the order the walk met the sizes, each size in path order, however many
// threads read them and whichever sizes are read first.
TEST_F(LocalScanTest, HashFailuresAreRecordedInTheOrderOfTheirSizesAndPaths) {
    const std::map<std::string, std::string> content_of_folder = {
        {"a", "small"}, {"b", std::string(300 * 1024, 'l')}, {"c", std::string(5000, 'm')}};
    auto write_all = [&] {
        for (const auto& [folder, content] : content_of_folder) {
            for (const char* name : {"/f1", "/f2", "/f3"}) dir.write(folder + name, content);
        }
    };
    const std::vector<fs::path> gone = {root / "a/f2", root / "b/f1", root / "b/f3", root / "c/f2"};
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        write_all();
        auto remove_when_hashing_starts = [&](const Progress& p) {
            if (p.phase != ProgressPhase::hash || p.done != 0) return;
            for (const auto& path : gone) fs::remove(path);
        };
        const auto result = scan_duplicates(config({.jobs = jobs}), remove_when_hashing_starts);
        std::vector<fs::path> failed;
        for (const auto& item : result.unprocessed_files) {
            failed.push_back(item.path);
            EXPECT_EQ(item.reason, "hash failed: No such file or directory");
        }
        EXPECT_EQ(failed, gone);
        ASSERT_EQ(result.duplicate_groups.size(), 2u);
        EXPECT_EQ(paths_of(result.duplicate_groups[0]), (std::vector<fs::path>{root / "a/f1", root / "a/f3"}));
        EXPECT_EQ(paths_of(result.duplicate_groups[1]), (std::vector<fs::path>{root / "c/f1", root / "c/f3"}));
    }
}

// A file replaced by a FIFO after the walk listed it fails alone, whichever read reaches it first, and the scan
// ends instead of waiting for a writer that never comes (a wait that no cancel could end).
TEST_F(LocalScanTest, AFileReplacedByAFifoAfterItWasListedFailsAloneAndTheScanEnds) {
    const auto a = dir.write("a", "same");
    const auto b = dir.write("b", "same");
    const auto fifo = root / "c";
    const struct {
        const char* reads;
        DuplicateScanSeams seams;
    } cases[] = {
        {"first block, then side by side", {}},
        {"hash, then compare", {.hash_file = [](const fs::path& p, const QString& algorithm,
                                                 const quillmere::ShouldCancel& cancel) { return hash_file(p, algorithm, cancel); }}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reads);
        dir.write("c", "same");
        const auto replace_when_hashing_starts = [&](const Progress& p) {
            if (p.phase == ProgressPhase::hash && p.done == 0) quillmere::testing::replace_with_fifo(fifo);
        };
        const auto result = quillmere::testing::without_waiting_on(
            fifo, [&] { return scan_duplicates(config({.jobs = 2}), replace_when_hashing_starts, {}, c.seams); });
        ASSERT_EQ(result.unprocessed_files.size(), 1u);
        EXPECT_EQ(result.unprocessed_files[0].path, fifo);
        EXPECT_EQ(result.unprocessed_files[0].reason, "hash failed: not a regular file: Invalid argument");
        ASSERT_EQ(result.duplicate_groups.size(), 1u);
        EXPECT_EQ(paths_of(result.duplicate_groups[0]), (std::vector<fs::path>{a, b}));
        fs::remove(fifo);
    }
    // The byte comparison refuses it on either side.
    quillmere::testing::replace_with_fifo(fifo);
    for (const auto& [x, y] : {std::pair{a, fifo}, std::pair{fifo, a}}) {
        EXPECT_THROW(quillmere::testing::without_waiting_on(fifo, [&] { return cmp_files(x, y); }), std::system_error);
    }
}

TEST_F(LocalScanTest, AnUnreadableExcludeFileIsRecordedAndTheWalkGoesOn) {
    dir.write("a", "x");
    const auto missing_excludes = dir.path() / "nope.txt";
    const auto gathered = gather_files(config({.exclude_files = {missing_excludes}}));
    ASSERT_EQ(gathered.unprocessed.size(), 1u);
    EXPECT_EQ(gathered.unprocessed[0].path, missing_excludes);
    EXPECT_TRUE(gathered.unprocessed[0].reason.startsWith("exclude file failed: "));
    EXPECT_EQ(gathered.scanned_count, 1);
}

// A listing that breaks off keeps what it listed: those files and subfolders are scanned and the folder is
// recorded, since the rest of it was never seen. A folder that cannot be read at all is recorded too.
TEST_F(LocalScanTest, FoldersNotReadToTheirEndAreRecordedAndWhatWasListedIsScanned) {
    const auto top = dir.write("top.txt", "same content");
    const auto listed = dir.write("broken/a.txt", "same content");
    dir.write("broken/b.txt", "same content");  // after the read error: never seen
    const auto inner = dir.write("broken/inner/c.txt", "other bytes!");
    const auto inner_copy = dir.write("d.txt", "other bytes!");
    dir.write("closed/e.txt", "same content");

    DuplicateScanSeams seams;
    seams.list_folder = [&](const std::string& relative, int fd) {
        if (relative == "broken") return FolderEntries{.files = {"a.txt"}, .folders = {"inner"}, .error = EIO};
        if (relative == "closed") return FolderEntries{.opened = false, .error = EACCES};
        return list_folder_entries(fd);
    };
    const auto result = scan_duplicates(config({.jobs = 1}), {}, {}, seams);

    ASSERT_EQ(result.duplicate_groups.size(), 2u);
    std::set<std::vector<fs::path>> groups;
    for (const auto& group : result.duplicate_groups) groups.insert(paths_of(group));
    EXPECT_EQ(groups, (std::set<std::vector<fs::path>>{{listed, top}, {inner, inner_copy}}));
    EXPECT_EQ(result.scanned_files, 4);
    EXPECT_EQ(result.unprocessed_files,
              (std::vector<UnprocessedFile>{{.path = root / "broken", .reason = "list failed: Input/output error"},
                                            {.path = root / "closed", .reason = "list failed: Permission denied"}}));
}

// Paths beyond the system's limit are walked, read and compared from the folders above them like any other; a set
// too large to read side by side is hashed and compared file by file, which reaches them the same way.
TEST_F(LocalScanTest, FilesBeyondThePathLimitAreScannedAndGrouped) {
    const quillmere::testing::DeepTreeGuard guard(root, "deep");
    dir.mkdir("deep");
    const std::string folder = quillmere::testing::make_deep_folders(root / "deep", 24, std::string(200, 'd'));
    const fs::path deep = root / "deep" / folder;
    for (const int copies : {3, 40}) {
        SCOPED_TRACE(copies);
        const std::string content = "deep copy " + std::to_string(copies);
        std::vector<fs::path> expected;
        for (int i = 0; i < copies; ++i) {
            const std::string name = "c" + std::to_string(100 + i);
            quillmere::testing::write_deep_file(root / "deep", folder, name, content);
            expected.push_back(deep / name);
        }
        expected.push_back(dir.write("shallow" + std::to_string(copies), content));
        const auto result = scan_duplicates(config({.jobs = 2}));
        EXPECT_EQ(result.unprocessed_files, std::vector<UnprocessedFile>{});
        std::vector<std::vector<fs::path>> groups;
        for (const auto& group : result.duplicate_groups) groups.push_back(paths_of(group));
        EXPECT_NE(std::find(groups.begin(), groups.end(), expected), groups.end());
        for (const auto& group : result.duplicate_groups) {
            for (const auto& file : group.files) EXPECT_GT(file.inode, 0u);
        }
    }
}

// A file beyond the path limit opens from folders that a thread opened one name at a time; where threads have
// descriptor tables of their own, the folders one thread opened are not reused on another.
TEST_F(LocalScanTest, DeepFilesOpenOnThreadsWithDescriptorTablesOfTheirOwn) {
    const quillmere::testing::DeepTreeGuard guard(root, "deep");
    dir.mkdir("deep");
    const std::string folder = quillmere::testing::make_deep_folders(root / "deep", 24, std::string(200, 'd'));
    quillmere::testing::write_deep_file(root / "deep", folder, "file", "deep bytes");
    const std::string relative = "deep/" + folder + "/file";
    const detail::ScanFileOpener opener(root);
    const auto read_all = [&] {
        const quillmere::base::UniqueFd fd = opener.open_below(relative);
        char bytes[64];
        const ssize_t n = ::read(fd.get(), bytes, sizeof bytes);
        return n < 0 ? std::string("read failed") : std::string(bytes, static_cast<std::size_t>(n));
    };
    const auto wait_for = [](const std::atomic<bool>& flag) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!flag && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return flag.load();
    };
    std::atomic<bool> first_read{false}, second_read{false};
    std::string first, second;
    std::thread::id first_thread, second_thread;
    quillmere::base::WorkerPool pool(
        {.workers = 2, .own_descriptor_tables = std::vector<int>{opener.root_descriptor()}});
    // The first task keeps its thread until the second has read, so that the second runs on the other thread.
    ASSERT_TRUE(pool.submit([&](int) {
        first_thread = std::this_thread::get_id();
        first = read_all();
        first_read = true;
        EXPECT_TRUE(wait_for(second_read));
    }));
    ASSERT_TRUE(pool.submit([&](int) {
        EXPECT_TRUE(wait_for(first_read));
        second_thread = std::this_thread::get_id();
        try {
            second = read_all();
        } catch (const std::exception& error) {
            second = error.what();
        }
        second_read = true;
    }));
    EXPECT_TRUE(pool.wait());
    EXPECT_NE(first_thread, second_thread);
    EXPECT_EQ(first, "deep bytes");
    EXPECT_EQ(second, "deep bytes");
}

// The exclude patterns see a name's own bytes: a name that is not UTF-8 is not taken for the name a pattern
// spells with U+FFFD.
TEST_F(LocalScanTest, ExcludePatternsMatchTheBytesOfNames) {
    const auto not_utf8 = dir.write("\xff.bin", "same bytes");
    const auto copy = dir.write("copy.bin", "same bytes");
    dir.write("\xef\xbf\xbd.bin", "same bytes");  // U+FFFD itself
    const auto result = scan_duplicates(config({.exclude_patterns = {QStringLiteral("\uFFFD.bin")}}));
    EXPECT_EQ(result.scanned_files, 2);
    ASSERT_EQ(result.duplicate_groups.size(), 1u);
    EXPECT_EQ(paths_of(result.duplicate_groups[0]), (std::vector<fs::path>{copy, not_utf8}));
}

// Hard links are grouped with the copies of their content, but removing one frees nothing while another stays.
TEST_F(LocalScanTest, HardLinksAreGroupedButCountedOnceInWhatCanBeFreed) {
    const auto a = dir.write("a.bin", "0123456789");
    const auto copy = dir.write("copy.bin", "0123456789");
    const fs::path link = root / "link.bin";
    fs::create_hard_link(a, link);
    const auto pair = dir.write("pair.bin", "only linked");
    const fs::path pair_link = root / "pair-link.bin";
    fs::create_hard_link(pair, pair_link);

    const auto result = scan_duplicates(config());
    ASSERT_EQ(result.duplicate_groups.size(), 2u);
    std::map<std::vector<fs::path>, std::int64_t> reclaimable;
    for (const auto& group : result.duplicate_groups) reclaimable[paths_of(group)] = group.reclaimable_bytes();
    EXPECT_EQ(reclaimable, (std::map<std::vector<fs::path>, std::int64_t>{{{a, copy, link}, 10}, {{pair_link, pair}, 0}}));
}

// The hash step reports as it goes: files settled by their first block count while later ones are still to be
// read, so the bar moves through the step instead of standing still until its end.
TEST_F(LocalScanTest, HashProgressMovesWhileCandidatesAreRead) {
    for (int size = 1; size <= 100; ++size) {  // pairs of one size whose first bytes differ
        const std::string name = "f" + std::to_string(1000 + size);
        dir.write(name + "a", std::string(static_cast<std::size_t>(size), 'a'));
        dir.write(name + "b", std::string(static_cast<std::size_t>(size), 'b'));
    }
    const fs::path read_last = root / "f1100b";
    bool removed = false;
    std::vector<int> permilles;
    auto remove_the_last_at_the_first_count = [&](const Progress& p) {
        if (p.phase != ProgressPhase::hash || !p.done) return;
        permilles.push_back(p.permille.value_or(-1));
        if (*p.done > 0 && !removed) {
            removed = true;
            fs::remove(read_last);
        }
    };
    const auto result = scan_duplicates(config({.jobs = 1}), remove_the_last_at_the_first_count);
    EXPECT_TRUE(removed);
    ASSERT_EQ(result.unprocessed_files.size(), 1u);
    EXPECT_EQ(result.unprocessed_files[0].path, read_last);
    EXPECT_TRUE(std::is_sorted(permilles.begin(), permilles.end()));
    EXPECT_EQ(permilles.back(), 850);
    EXPECT_GT(std::count_if(permilles.begin(), permilles.end(), [](int v) { return v > 250 && v < 850; }), 10);
}

// ---- a folder mounted twice below the root, as a child in a mount namespace of its own ----

// Both paths reach one folder: its entries are taken once, by the path the walk meets first that does not
// exclude them, and never make a group of a file with itself.
TEST_F(LocalScanTest, AFolderMountedTwiceBelowTheRootIsTakenOnceChild) {
    QM_CHILD_CASE_ONLY();
    dir.write("a/x.bin", "the only copy");
    dir.write("a/y.bin", "two copies");
    const auto other = dir.write("c/y.bin", "two copies");
    dir.mkdir("b");
    quillmere::testing::bind_mount(root / "a", root / "b");
    const struct {
        const char* name;
        QStringList patterns;
        std::int64_t scanned;
        fs::path grouped;
    } cases[] = {
        {"both paths walked", {}, 3, root / "a/y.bin"},
        {"the first path excluded", {"a/"}, 3, root / "b/y.bin"},
        {"an entry excluded on the first path", {"a/y.bin"}, 3, root / "b/y.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = scan_duplicates(config({.jobs = 2, .exclude_patterns = c.patterns}));
        EXPECT_EQ(result.scanned_files, c.scanned);
        ASSERT_EQ(result.duplicate_groups.size(), 1u);
        EXPECT_EQ(paths_of(result.duplicate_groups[0]), (std::vector<fs::path>{c.grouped, other}));
        EXPECT_TRUE(result.unprocessed_files.empty());
    }
}

TEST(LocalScanMountsTest, AFolderMountedTwiceBelowTheRootIsTakenOnce) {
    const auto child = quillmere::testing::run_child_case("LocalScanTest.AFolderMountedTwiceBelowTheRootIsTakenOnceChild",
                                                          {.private_mounts = true});
    if (child.skipped()) GTEST_SKIP() << child.skip_reason;
    EXPECT_TRUE(child.passed()) << child.output;
}

// ---- folders the ordinary user cannot read ----

TEST(UnreadFoldersChild, AreRecordedAndCounted) {
    QM_CHILD_CASE_ONLY();
    const fs::path tree = quillmere::base::to_path(qEnvironmentVariable("QM_TEST_DF_TREE"));
    quillmere::testing::become_ordinary_user();
    const struct {
        const char* name;
        fs::path root;
        fs::path unread;
        std::int64_t scanned;
        std::size_t groups;
    } cases[] = {
        {"a subfolder", tree / "top", tree / "top/locked", 2, 1},
        {"the root", tree / "locked-root", tree / "locked-root", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = scan_duplicates(DuplicateScanConfig(c.root));
        EXPECT_EQ(result.scanned_files, c.scanned);
        EXPECT_EQ(result.duplicate_groups.size(), c.groups);
        EXPECT_EQ(result.unprocessed_files,
                  (std::vector<UnprocessedFile>{{.path = c.unread, .reason = "list failed: Permission denied"}}));
    }
}

TEST(UnreadFoldersTest, AreRecordedAndCounted) {
    const quillmere::testing::ChildCaseOptions options{.needs_ordinary_user = true};
    if (const auto why = quillmere::testing::child_case_unavailable_reason(options); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    dir.write("tree/top/a.bin", "same");
    dir.write("tree/top/open/b.bin", "same");
    dir.write("tree/top/locked/c.bin", "same");
    dir.write("tree/locked-root/d.bin", "same");
    dir.write("tree/locked-root/e.bin", "same");
    quillmere::testing::give_to_ordinary_user(dir.path() / "tree");
    fs::permissions(dir.path(), fs::perms(0755));
    const char* const locked[] = {"tree/top/locked", "tree/locked-root"};
    for (const char* folder : locked) fs::permissions(dir.path() / folder, fs::perms::none);
    auto child_options = options;
    child_options.environment = {{QStringLiteral("QM_TEST_DF_TREE"), dir.qpath() + QStringLiteral("/tree")}};
    const auto child = quillmere::testing::run_child_case("UnreadFoldersChild.AreRecordedAndCounted", child_options);
    for (const char* folder : locked) fs::permissions(dir.path() / folder, fs::perms(0755));
    if (child.skipped()) GTEST_SKIP() << child.skip_reason;
    EXPECT_TRUE(child.passed()) << child.output;
}

} // namespace
