/*
 * Checks the building blocks of a duplicate scan without running a whole scan: exclude patterns,
 * progress throttling, the choice of the file to keep, file comparison and hashing, and the
 * resolving of the configuration. Most tests run a table of inputs through one function, so a new
 * rule usually means a new row. The exclude tests ask about whole paths and also walk them entry
 * by entry, because both ways must agree. Expected lists are compared in order, which makes the
 * order of composed patterns part of what is tested.
 */
#include "duplicate_finder/engine/duplicate_scan_model.h"
#include "duplicate_finder/engine/exclude_matcher.h"

#include "base/paths.h"
#include "errors/storage_error.h"
#include "storage/exclude_file.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>


namespace fs = std::filesystem;
using namespace quillmere::duplicate_finder;
using quillmere::testing::TempDir;
using quillmere::base::to_qstring;

namespace {

// The built-in patterns in their own order, used as the expected head of a composed list.
QStringList defaults() {
    QStringList out;
    for (const char* p : DEFAULT_EXCLUDE_PATTERNS) out << QString::fromUtf8(p);
    return out;
}

// One row: a single pattern, a path relative to the scanned root, and whether the path is
// excluded.
struct ExcludeCase {
    const char* pattern;
    const char* path;
    bool excluded;
};

TEST(ExcludeRules, PatternsMatchAsTheScanExpects) {
    const ExcludeCase cases[] = {
        {".Trash/", ".Trash", true},
        {".Trash/", "a/b/.Trash/x.txt", true},
        {".Trash/", "a/.Trash", true},  // a file of that name too
        {".Trash/", ".Trash2/x", false},
        {"TemporaryItems/", "TemporaryItems/x", true},
        {"Temporary*/", "TemporaryItems/x", false},  // folder names compare exactly, never as globs
        {"._*", "photos/._photo.jpg", true},
        {"Thumbs.db", "x/thumbs.db", false},  // case-sensitive
        {"Thumbs.db", "x/Thumbs.db", true},
        {"sub/*.tmp", "sub/a.tmp", true},
        {"sub/*.tmp", "sub/x/y.tmp", true},
        {"sub/*.tmp", "other/sub/a.tmp", false},
        {"sub/x", "sub/x", true},
        {"sub/x", "sub/x/deep/file", true},
        {"sub/x", "sub/xy", false},
        {"\\photos\\raw\\", "photos/raw/a.nef", true},
        {"./photos/raw/", "photos/raw", true},
        {"/photos/raw/", "photos/raw/b/c", true},
        {"/photos/raw/", "photos/rawer", false},
        {"*.tm[pq]", "a/b.tmq", true},
        {"*.tm[!pq]", "a/b.tmp", false},
        {"?.txt", "ab.txt", false},
        {"   ", "anything", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_excluded_path(QString::fromUtf8(c.path), {QString::fromUtf8(c.pattern)}), c.excluded)
            << c.pattern << " vs " << c.path;
        // A walk asks entry by entry and stops at the first excluded one: it must come to the same answer.
        const ExcludeMatcher matcher({QString::fromUtf8(c.pattern)});
        const std::string_view path = c.path;
        bool walked_out = false;
        // For a/b/.Trash/x.txt the questions are "a" in "", "b" in "a" and ".Trash" in "a/b",
        // where the walk stops. Here end == 0 marks the first round, so the paths in the table
        // must not begin with a slash.
        for (std::size_t end = 0; !walked_out && end != std::string_view::npos;) {
            const std::size_t start = end == 0 ? 0 : end + 1;
            end = path.find('/', start);
            const std::string_view folder = start == 0 ? std::string_view() : path.substr(0, start - 1);
            // On the last entry end is npos, and substr() then takes the rest of the path.
            walked_out = matcher.excludes_entry(folder, path.substr(start, end == std::string_view::npos ? end : end - start));
        }
        EXPECT_EQ(walked_out, c.excluded) << "entry by entry: " << c.pattern << " vs " << c.path;
    }
}

// Names that are not UTF-8 keep their bytes: each stray byte is one character that wildcards match and that no
// character of a pattern, U+FFFD included, equals.
TEST(ExcludeRules, NamesAreMatchedByTheirBytes) {
    // In the last row the literal is split before the 1, since a hex escape takes in all hex
    // digits that follow it.
    const ExcludeCase cases[] = {
        {"*.tmp", "a\xff.tmp", true},
        {"\xef\xbf\xbd.bin", "\xff.bin", false},
        {"\xef\xbf\xbd.bin", "\xef\xbf\xbd.bin", true},
        {"?.bin", "\xff.bin", true},
        {"?.bin", "\xc3\xa9.bin", true},   // one character of two bytes
        {"??.bin", "\xc3\xa9.bin", false},
        {"??.bin", "\xc3\xff.bin", true},  // a cut-off sequence is two characters
        {"[!a].bin", "\xff.bin", true},
        {"[\xc3\xa9].bin", "\xc3\xa9.bin", true},
        {"[\xc3\xa9].bin", "\xc3.bin", false},
        {"caf\xc3\xa9/", "x/caf\xc3\xa9/y", true},
        {"caf\xc3\xa9/", "x/caf\xc3/y", false},
        {"sub/\xff*", "sub/\xff" "1", false},  // the pattern itself is text: its stray byte was never a name's byte
    };
    for (const auto& c : cases) {
        // The path goes in as raw bytes. Passing it through QString, as the pattern is, would turn
        // a stray byte into U+FFFD and make it equal to a real U+FFFD.
        EXPECT_EQ(ExcludeMatcher({QString::fromUtf8(c.pattern)}).excludes(c.path), c.excluded)
            << QString::fromUtf8(c.pattern).toStdString() << " vs " << c.path;
    }
}

TEST(ExcludeRules, ExcludeFilesComposeWithTheConfiguredPatterns) {
    TempDir dir;
    // One file with several line endings: LF, CRLF, a lone CR and the Unicode line separator
    // U+2028 each end a line. Comments and blank lines are dropped, and spaces around a pattern
    // are trimmed.
    const auto file = dir.write("excludes.txt", "# comment\n  *.bak  \r\n\ncache/\rdup\xe2\x80\xa8*.tmp\n");
    EXPECT_EQ(quillmere::storage::read_exclude_patterns(file), (QStringList{"*.bak", "cache/", "dup", "*.tmp"}));

    const auto bad_utf8 = dir.write("bad.txt", "ok\n\xff\xfe\n");
    const auto missing = dir.path() / "missing.txt";
    // "dup" is both configured and in the file, to see what happens to repeats. The readable file
    // comes first, followed by two that fail in different ways.
    DuplicateScanConfig config(dir.path(), {.exclude_patterns = {"dup"}, .exclude_files = {file, missing, bad_utf8}});
    std::vector<UnprocessedFile> unprocessed;
    // The order is defaults, configured patterns, then file patterns, and the second "dup" is
    // gone. The line "ok" of the invalid file is absent too: a file that fails contributes
    // nothing, but does not stop the others.
    EXPECT_EQ(compose_exclude_patterns(config, &unprocessed), (defaults() + QStringList{"dup", "*.bak", "cache/", "*.tmp"}));
    ASSERT_EQ(unprocessed.size(), 2u);
    EXPECT_EQ(unprocessed[0].path, missing);
    EXPECT_EQ(unprocessed[0].reason, "exclude file failed: " + to_qstring(missing) + ": No such file or directory");
    EXPECT_EQ(unprocessed[1].path, bad_utf8);
    EXPECT_EQ(unprocessed[1].reason, "exclude file failed: " + to_qstring(bad_utf8) + ": not valid UTF-8 text");

    // Without the defaults the repeated "dup" is expected to stay. A null list of unprocessed
    // files is accepted as well.
    DuplicateScanConfig bare(dir.path(), {.default_excludes = false, .exclude_patterns = {"dup"}, .exclude_files = {file}});
    EXPECT_EQ(compose_exclude_patterns(bare, nullptr), (QStringList{"dup", "*.bak", "cache/", "dup", "*.tmp"}));
    // effective_exclude_patterns() covers the configuration alone and leaves out what the exclude
    // files hold.
    EXPECT_EQ(bare.effective_exclude_patterns(), QStringList{"dup"});
}

TEST(Throttle, ReportsAtTheDocumentedSteps) {
    // Collects the counts from 1 to upto at which progress would be emitted.
    auto reported = [](std::int64_t upto, std::optional<std::int64_t> total) {
        std::vector<std::int64_t> out;
        for (std::int64_t i = 1; i <= upto; ++i) {
            if (should_emit_incremental_progress(i, total)) out.push_back(i);
        }
        return out;
    };
    // A small total reports each step.
    EXPECT_EQ(reported(40, 40).size(), 40u);
    const auto thousand = reported(1000, 1000);
    EXPECT_EQ(thousand.front(), 1);
    EXPECT_EQ(thousand[1], 20);
    EXPECT_EQ(thousand[2], 40);
    EXPECT_EQ(thousand.back(), 1000);
    // With 1000 items the step is 20: 50 multiples and the very first item make 51 reports.
    EXPECT_EQ(thousand.size(), 51u);
    const auto big = reported(10000, 10000);
    EXPECT_EQ(big[1], 100);
    // With 10000 items the step is 100, so there are 100 multiples plus the first item. The number
    // of reports grows far more slowly than the total.
    EXPECT_EQ(big.size(), 101u);
    // With an unknown total the step is fixed at 10, again after a report for the first item.
    EXPECT_EQ(reported(30, std::nullopt), (std::vector<std::int64_t>{1, 10, 20, 30}));
}

TEST(KeepRule, NewestWinsAndThePathBreaksTies) {
    DuplicateGroup group{.digest = "d", .size = 10, .files = {{.path = "/r/b", .size = 10, .modified_time = 5.0},
                                                             {.path = "/r/c", .size = 10, .modified_time = 7.5},
                                                             {.path = "/r/a", .size = 10, .modified_time = 7.5}}};
    // c and a tie at 7.5, and the path that sorts later wins.
    EXPECT_EQ(choose_keep_newest(group), fs::path("/r/c"));
    group.files[0].modified_time = 9.0;
    EXPECT_EQ(choose_keep_newest(group), fs::path("/r/b"));
    // One of three files stays, so two times 10 bytes can be freed. A group of one frees nothing.
    EXPECT_EQ(group.reclaimable_bytes(), 20);
    EXPECT_EQ((DuplicateGroup{.digest = "d", .size = 10, .files = {group.files[0]}}).reclaimable_bytes(), 0);
}

// Removing a hard link frees nothing while another name of the file stays: each file counts once.
TEST(KeepRule, HardLinksOfOneFileAreReclaimedOnce) {
    // Device and inode together identify a file; records that agree in both are links to the same
    // data.
    const auto record = [](std::uint64_t device, std::uint64_t inode) {
        DuplicateFileRecord r{.path = "/r/f", .size = 10};
        r.device = device;
        r.inode = inode;
        return r;
    };
    // The rule is distinct files minus one, times the size. Two links and a copy are two files, so
    // 10 bytes. Records with device and inode 0 have no known identity and count separately: three
    // files, so 20 bytes.
    const struct {
        const char* name;
        std::vector<DuplicateFileRecord> files;
        std::int64_t reclaimable;
    } cases[] = {
        {"two links of one file", {record(1, 7), record(1, 7)}, 0},
        {"two links and a copy", {record(1, 7), record(1, 8), record(1, 7)}, 10},
        {"one inode number on two devices", {record(1, 7), record(2, 7)}, 10},
        {"identity unknown", {record(0, 0), record(0, 0), record(1, 7)}, 20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ((DuplicateGroup{.digest = "d", .size = 10, .files = c.files}).reclaimable_bytes(), c.reclaimable)
            << c.name;
    }
}

TEST(Primitives, CompareAndHashFiles) {
    TempDir dir;
    // Ten bytes longer than one chunk, so the changed last byte below is found only if reading
    // goes on past the first chunk.
    std::string big(CHUNK_SIZE + 10, 'x');
    const auto a = dir.write("a", big);
    big.back() = 'y';
    const auto b = dir.write("b", big);
    const auto c = dir.write("c", big);
    // Equal to c up to its end but one byte shorter: a common prefix must not count as equality.
    const auto shorter = dir.write("d", big.substr(0, big.size() - 1));
    EXPECT_FALSE(cmp_files(a, b));
    EXPECT_TRUE(cmp_files(b, c));
    EXPECT_FALSE(cmp_files(c, shorter));
    EXPECT_TRUE(cmp_files(dir.write("e0"), dir.write("e1")));
    // An unreadable file is an error, not a mere difference.
    EXPECT_THROW(cmp_files(a, dir.path() / "missing"), std::system_error);

    // The well-known SHA-256 test value for "abc", which also shows that SHA-256 is the default
    // algorithm.
    EXPECT_EQ(hash_file(dir.write("abc", "abc")).second,
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_THROW(hash_file(a, "md5"), std::invalid_argument);
    // The callback is already true, so hashing must give up with an exception instead of returning
    // a partial digest.
    EXPECT_THROW(hash_file(a, "sha256", [] { return true; }), DuplicateScanCancelled);
}

TEST(Config, CompletesTheLocalLocationAndResolvesWorkers) {
    TempDir dir;
    const DuplicateScanConfig local(dir.path(), {.jobs = 8});
    // No location was passed in; the configuration derives a local one from the folder.
    ASSERT_TRUE(local.root_location);
    EXPECT_TRUE(local.root_location->is_local());
    // Local scans use the full number of jobs for both kinds of work and have no request budget.
    EXPECT_EQ(local.resolve_concurrency(), (ResolvedDuplicateScanConcurrency{8, 8, std::nullopt}));

    // A local location must name the same folder as the path, otherwise the two would describe
    // different scans.
    const auto other = quillmere::storage::local_folder_location(dir.path() / "other");
    try {
        DuplicateScanConfig mismatch(dir.path(), {.root_location = other});
        FAIL() << "a local location elsewhere must be refused";
    } catch (const quillmere::storage::StorageError& error) {
        EXPECT_EQ(error.code(), "storage_local_path_mismatch");
    }

    struct Case {
        const char* provider;
        int jobs;
        int workers;
    };
    // Cloud workers are capped per provider: 8 jobs become 4 for google_drive and 2 for dropbox,
    // while a single job stays at 1.
    for (const Case c : {Case{"google_drive", 8, 4}, Case{"dropbox", 8, 2}, Case{"Dropbox ", 1, 1}, Case{"google_drive", 1, 1}}) {
        const quillmere::storage::StorageLocation root(c.provider, "root", "Root");
        const DuplicateScanConfig cloud("Root", {.jobs = c.jobs, .root_location = root});
        const auto resolved = cloud.resolve_concurrency();
        EXPECT_EQ(resolved.hash_workers, c.workers) << c.provider;
        EXPECT_EQ(resolved.compare_workers, c.workers);
        ASSERT_TRUE(resolved.request_budget);
        EXPECT_EQ(resolved.request_budget->max_concurrent_requests, c.workers);
        // The budget follows the workers: 4 workers give 4 concurrent requests and 8 requests per
        // second.
        EXPECT_DOUBLE_EQ(resolved.request_budget->max_requests_per_second, 2.0 * c.workers);
    }
    // Explicit worker counts win over jobs, but 0 is raised to 1 so that there is a worker to do
    // the hashing.
    const DuplicateScanConfig overridden(dir.path(), {.jobs = 8, .concurrency = DuplicateScanConcurrencyConfig{.hash_workers = 0, .compare_workers = 3}});
    EXPECT_EQ(overridden.resolve_concurrency(), (ResolvedDuplicateScanConcurrency{1, 3, std::nullopt}));
}

} // namespace
