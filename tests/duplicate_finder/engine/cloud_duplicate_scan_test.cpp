/*
 * Runs the duplicate scan against a fake cloud provider and checks its groups, failure records,
 * progress reports and leftover files. The tests fill the fake with files or planned failures, run
 * the scan, then read both the result and the fake's call log, so downloads and clients can be
 * counted as well as outcomes. Failures have to be planned before the scan they should hit. The
 * last test needs no provider and checks how a downloaded copy gets its name.
 */
#include "duplicate_finder/engine/cloud_duplicate_scan.h"
#include "duplicate_finder/engine/local_duplicate_scan.h"

#include "base/sha256.h"
#include "support/fake_provider.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace quillmere::duplicate_finder;
using quillmere::testing::FakeOp;
using quillmere::testing::FakeProvider;
using quillmere::testing::TempDir;

namespace {

// Keeps the group's order and size: a file without a display path becomes an empty string instead
// of being dropped.
std::vector<QString> display_paths(const DuplicateGroup& group) {
    std::vector<QString> out;
    for (const auto& f : group.files) out.push_back(f.display_path().value_or(QString()));
    return out;
}

// GoogleTest builds a new fixture for each test, so the fake's files, its call log and the reports
// start empty every time.
class CloudScanTest : public ::testing::Test {
protected:
    explicit CloudScanTest(const char* provider = "dropbox") : cloud(provider) {}

    FakeProvider cloud;
    // Holds nothing but what the scan puts there, so an empty folder afterwards proves that the
    // spool was removed.
    TempDir spool_parent;
    // Grows across scans within one test, because scan() never clears it.
    std::vector<quillmere::base::Progress> reports;

    // Routes the scan to the fake's registry and puts the spool under spool_parent. Progress is
    // appended without a lock, so this relies on reports arriving one at a time.
    DuplicateScanResult scan(int jobs = 2, quillmere::ShouldCancel cancel = {}, FileHasher hasher = {}) {
        DuplicateScanSeams seams{.registry = &cloud.registry(), .hash_file = std::move(hasher), .temp_dir = spool_parent.path()};
        const DuplicateScanConfig config("Cloud Root", {.jobs = jobs, .exclude_patterns = {"skip/"}, .root_location = cloud.root_location()});
        return scan_duplicates(config, [this](const quillmere::base::Progress& p) { reports.push_back(p); }, cancel, seams);
    }
    bool spool_left() const { return !fs::is_empty(spool_parent.path()); }
    int downloads(const QString& id) const { return cloud.count(FakeOp::download, id); }
    // A download that fails once part of the file is written.
    void fail_download(const QString& id) {
        // Failing after one byte leaves a partial copy behind, so the scan has to clean up more
        // than finished downloads.
        cloud.fail(FakeOp::download, cloud.error("_download_failed", "Download failed for " + id),
                   {.item_id = id, .after_bytes = 1});
    }
};

class DriveScanTest : public CloudScanTest {
protected:
    DriveScanTest() : CloudScanTest("google_drive") {}
};

// Five files share a size of 5 bytes and lonely.txt has its own, so it drops out first. Of the
// five, a and b pair by content hash, c has a hash nobody shares, and n1 and n2 have none and must
// be digested locally.
TEST_F(CloudScanTest, DropboxUsesContentHashesAndStillComparesBytes) {
    cloud.add_file("a.jpg", "AAAAA", {.content_hash = "H1", .modified_epoch = 100});
    // The padded hash must still pair with "H1", and the group's digest is expected without the
    // spaces.
    cloud.add_file("b.jpg", "AAAAA", {.content_hash = " H1 ", .modified_epoch = 200});
    cloud.add_file("c.jpg", "CCCCC", {.content_hash = "H2"});
    cloud.add_file("n1.tar.gz", "AAAAA", {.modified_epoch = 300});
    // An empty content hash counts as no hash, so n2 takes the same download and digest route as
    // n1.
    cloud.add_file("n2", "AAAAA", {.content_hash = "", .modified_epoch = 50});
    cloud.add_file("lonely.txt", "one of a kind size");
    // Every copy lies in a private spool folder while it is digested.
    std::mutex hashed_lock;  // the hasher runs on the scan's pool threads
    std::vector<fs::path> hashed_copies;
    const auto result = scan(2, {}, [&](const fs::path& p, const QString& algorithm, const quillmere::ShouldCancel& c) {
        struct stat st {};
        EXPECT_EQ(::stat(p.parent_path().c_str(), &st), 0);
        // The mask drops the file type bits from st_mode, leaving the permissions: full access for
        // the owner, none for others.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(p.parent_path().filename().string().starts_with(SPOOL_FOLDER_PREFIX));
        {
            const std::lock_guard lock(hashed_lock);
            hashed_copies.push_back(p);
        }
        // Hands over to the real hasher, so the digests checked below are true ones.
        return hash_file(p, algorithm, c);
    });

    EXPECT_EQ(result.hash_algorithm, "dropbox_content_hash");
    ASSERT_EQ(result.duplicate_groups.size(), 2u);
    EXPECT_EQ(result.duplicate_groups[0].digest, "H1");
    // Newest first: b was modified at 200 and a at 100. The second group follows the same rule,
    // with 300 before 50.
    EXPECT_EQ(display_paths(result.duplicate_groups[0]), (std::vector<QString>{"b.jpg", "a.jpg"}));
    // All four files hold "AAAAA", yet they form two groups, because a provider content hash and a
    // local SHA-256 are never matched with each other.
    EXPECT_EQ(result.duplicate_groups[1].digest, quillmere::base::sha256_hex("AAAAA"));
    EXPECT_EQ(display_paths(result.duplicate_groups[1]), (std::vector<QString>{"n1.tar.gz", "n2"}));
    const auto& member = result.duplicate_groups[0].files[0];
    EXPECT_EQ(member.path, fs::path("b.jpg"));
    EXPECT_EQ(member.item_id(), "id:b.jpg");
    EXPECT_EQ(member.web_view_link(), "https://example.invalid/id:b.jpg");
    ASSERT_TRUE(member.location());
    EXPECT_EQ(member.location()->provider_path(), "b.jpg");
    EXPECT_DOUBLE_EQ(member.modified_time, 200.0);
    EXPECT_EQ(member.revision(), "1");

    // Matching content hashes are not taken as proof: both copies are fetched once so that their
    // bytes can be compared.
    EXPECT_EQ(downloads("id:a.jpg"), 1);
    EXPECT_EQ(downloads("id:b.jpg"), 1);
    EXPECT_EQ(downloads("id:c.jpg"), 0);  // a unique content hash is never fetched
    EXPECT_EQ(downloads("id:lonely.txt"), 0);
    EXPECT_EQ(downloads("id:n1.tar.gz"), 1);
    // Only n1 and n2 reach the hasher; a and b are downloaded for comparison but not digested.
    EXPECT_EQ(hashed_copies.size(), 2u);
    // Pool threads may finish in either order, so the copy of n1.tar.gz can be at either index.
    // Only its last suffix is kept.
    EXPECT_EQ(hashed_copies[0].extension() == ".gz" || hashed_copies[1].extension() == ".gz", true);
    EXPECT_EQ(result.scanned_files, 6);
    // Counts a, b, n1 and n2, so files confirmed by comparison are included although the hasher
    // never saw them.
    EXPECT_EQ(result.hashed_files, 4);
    EXPECT_TRUE(result.unprocessed_files.empty());
    EXPECT_FALSE(spool_left());
    const auto collects = cloud.calls(FakeOp::collect);
    ASSERT_EQ(collects.size(), 1u);
    EXPECT_TRUE(collects[0].exclude_patterns.contains("skip/"));
    // The scan adds its built-in patterns to the configured ones instead of letting the
    // configuration replace them.
    EXPECT_TRUE(collects[0].exclude_patterns.contains(".DS_Store"));

    // The collector's own records come through without a phase; ours follow in order.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].phase, quillmere::base::ProgressPhase::none);
    EXPECT_EQ(reports[0].stage, "Gathering files");
    EXPECT_TRUE(reports[0].busy);
    bool saw_downloads = false;
    for (const auto& r : reports) saw_downloads = saw_downloads || r.detail == "Downloading 4 of 4 Dropbox candidates";
    EXPECT_TRUE(saw_downloads);
    EXPECT_EQ(reports.back().detail, "2 duplicate groups found");
}

TEST_F(CloudScanTest, OnlyContentHashesNeedNoDigestDownloads) {
    cloud.add_file("x", "12", {.content_hash = "K"});
    cloud.add_file("y", "12", {.content_hash = "K"});
    const auto result = scan();
    ASSERT_EQ(result.duplicate_groups.size(), 1u);
    bool matched = false;
    for (const auto& r : reports) matched = matched || r.detail == "2 files matched by Dropbox content hash";
    EXPECT_TRUE(matched);
}

// Losing one of three equal files must not break up the group: p and r still pair, and q is
// reported and left out of hashed_files.
TEST_F(CloudScanTest, ACandidateThatCannotBeDownloadedForComparisonDropsOut) {
    for (const char* name : {"p", "q", "r"}) cloud.add_file(name, "zzz", {.content_hash = "Z"});
    fail_download("id:q");
    const auto result = scan();
    ASSERT_EQ(result.duplicate_groups.size(), 1u);
    EXPECT_EQ(result.duplicate_groups[0].files.size(), 2u);
    ASSERT_EQ(result.unprocessed_files.size(), 1u);
    EXPECT_EQ(result.unprocessed_files[0].reason, "compare download failed: Download failed for id:q");
    EXPECT_EQ(result.unprocessed_files[0].item_id, "id:q");
    EXPECT_EQ(result.hashed_files, 2);
    EXPECT_FALSE(spool_left());
}

TEST_F(DriveScanTest, DriveDownloadsEveryCandidateEachThreadWithItsOwnClient) {
    for (int i = 0; i < 12; ++i) cloud.add_file(QStringLiteral("dup%1.bin").arg(i, 2, 10, QLatin1Char('0')), "same bytes");
    // As long as "same bytes", 10 characters, so size cannot rule it out and only a download shows
    // the difference.
    cloud.add_file("other.bin", "diff bytes");
    cloud.add_file("broken.bin", "same bytes");
    fail_download("id:broken.bin");
    // Items the collector passes over are reported in skipped_symlinks, although this one is not a
    // symlink.
    cloud.add_file("Docs/Plan", "", {.collector_skips = true});

    // Asks for more jobs than the limit of four checked below, so the cap is really put to work.
    const auto result = scan(8);
    EXPECT_EQ(result.hash_algorithm, "sha256");
    ASSERT_EQ(result.duplicate_groups.size(), 1u);
    EXPECT_EQ(result.duplicate_groups[0].files.size(), 12u);
    EXPECT_EQ(downloads("id:other.bin"), 1);
    ASSERT_EQ(result.skipped_symlinks.size(), 1u);
    EXPECT_EQ(result.skipped_symlinks[0].reason, "unsupported remote storage item skipped");
    EXPECT_EQ(result.skipped_symlinks[0].display_path, "Docs/Plan");
    ASSERT_EQ(result.unprocessed_files.size(), 1u);
    // A failed download here reads "hash failed", while the Dropbox comparison step reports
    // "compare download failed".
    EXPECT_EQ(result.unprocessed_files[0].reason, "hash failed: Download failed for id:broken.bin");
    EXPECT_FALSE(spool_left());

    // Four hash threads at most for Google Drive, and no client shared between threads.
    std::set<std::thread::id> download_threads;
    std::map<int, std::set<std::thread::id>> threads_per_client;
    for (const auto& call : cloud.calls(FakeOp::download)) {
        download_threads.insert(call.thread);
        threads_per_client[call.client].insert(call.thread);
    }
    EXPECT_LE(download_threads.size(), 4u);
    // Each client must have been seen on exactly one thread; two ids in a set would mean it was
    // shared.
    for (const auto& [client, threads] : threads_per_client) EXPECT_EQ(threads.size(), 1u) << "client " << client;
    const auto clients = cloud.calls(FakeOp::build_client);
    EXPECT_GE(clients.size(), 2u);
    for (const auto& client : clients) EXPECT_FALSE(client.write_access);
}

TEST_F(DriveScanTest, ARecordWithoutItemIdFailsItsHash) {
    cloud.add_file("a", "xy");
    cloud.add_file("b", "xy");
    const quillmere::storage::StorageLocation root = cloud.root_location();
    // The tree as the fake lists it, with one record whose id the provider left empty.
    struct NoIdAdapter : quillmere::testing::FakeProviderAdapter {
        using FakeProviderAdapter::FakeProviderAdapter;
        quillmere::storage::RemoteTreeResult collect_files(const quillmere::storage::StorageLocation& location,
                                                           const quillmere::storage::CollectOptions& options) const override {
            auto tree = FakeProviderAdapter::collect_files(location, options);
            quillmere::storage::RemoteTreeResult out;
            // Copies each record, so the id can be blanked before insertion. Only the files are
            // carried over into the new result.
            for (auto record : tree.files) {
                if (record.relative_path == "b") record.item_id = QString();
                out.files.insert_or_assign(record);
            }
            return out;
        }
    };
    quillmere::storage::ProviderRegistry registry;
    // Shares the fixture's state, so files added through cloud are visible to this adapter too.
    registry.register_adapter(std::make_shared<NoIdAdapter>(cloud.state()));
    const DuplicateScanConfig config("Cloud Root", {.root_location = root});
    // Calls the scan directly because scan() would use the fixture's own registry. Progress and
    // cancel callbacks are left empty.
    const auto result = scan_duplicates(config, {}, {}, {.registry = &registry, .temp_dir = spool_parent.path()});
    ASSERT_EQ(result.unprocessed_files.size(), 1u);
    EXPECT_EQ(result.unprocessed_files[0].reason, "hash failed: Missing Google Drive item ID.");
    // With b failed, a has no partner left and no group may be formed.
    EXPECT_TRUE(result.duplicate_groups.empty());
    EXPECT_FALSE(spool_left());
}

TEST_F(DriveScanTest, HashProgressStepsOfTwoHundredFiftyDownloads) {
    for (int i = 0; i < 250; ++i) cloud.add_file(QStringLiteral("f%1").arg(i), "abc");
    scan(4);
    std::vector<std::int64_t> steps;
    for (const auto& r : reports) {
        if (r.phase == quillmere::base::ProgressPhase::hash && r.detail.endsWith(" files hashed")) steps.push_back(*r.done);
    }
    // Reports come at the first file, at each full hundred and at the last one, in rising order
    // even with four jobs.
    EXPECT_EQ(steps, (std::vector<std::int64_t>{1, 100, 200, 250}));
}

TEST_F(DriveScanTest, CancellationsAndFailuresLeaveNoSpool) {
    cloud.add_file("a", "xy");
    cloud.add_file("b", "xy");

    // Limited to one failure so that the scans further down can list the files normally.
    cloud.fail(FakeOp::collect, FakeProvider::canceled_error(), {.times = 1});
    try {
        scan();
        FAIL() << "a cancelled listing must cancel the scan";
    } catch (const DuplicateScanCancelled& e) {
        EXPECT_STREQ(e.what(), "Duplicate scan canceled by user.");
    }

    // A cancellation raised inside a download must stop the whole scan, not be recorded as an
    // unprocessed file like other download errors.
    cloud.fail(FakeOp::download, FakeProvider::canceled_error(), {.item_id = "id:b", .times = 1});
    EXPECT_THROW(scan(), DuplicateScanCancelled);
    EXPECT_FALSE(spool_left());

    int checks = 0;
    // The first six checks let the scan go on and the seventh, with checks at 7, cancels it
    // partway. One job is used, as the counter is a plain int.
    EXPECT_THROW(scan(1, [&] { return ++checks > 6; }), DuplicateScanCancelled);
    EXPECT_FALSE(spool_left());

    cloud.fail(FakeOp::build_client, cloud.error("_auth_required", "Not signed in."));
    try {
        scan();
        FAIL() << "a client that cannot be built ends the scan";
    } catch (const quillmere::storage::StorageError& e) {
        // The fake puts the provider's name before "_auth_required". The storage error reaches the
        // caller as it is, not turned into a cancellation.
        EXPECT_EQ(e.code(), "google_drive_auth_required");
    }
    EXPECT_FALSE(spool_left());
}

TEST(SpoolNames, KeepOnlyShortAlphanumericSuffixes) {
    struct Case {
        const char* path;
        const char* suffix;
    };
    // A suffix survives with up to 16 ASCII letters or digits: the one ending in p has 16 and
    // stays, the one ending in q has 17 and becomes .bin. A leading dot, as in .bashrc, starts no
    // extension, and "a./../x" has the file name x, which has none.
    for (const Case c : {Case{"a.jpg", ".jpg"}, Case{"x/a.tar.gz", ".gz"}, Case{"noext", ".bin"}, Case{".bashrc", ".bin"},
                         Case{"a.jp-g", ".bin"}, Case{"a.abcdefghijklmnopq", ".bin"}, Case{"a.abcdefghijklmnop", ".abcdefghijklmnop"},
                         Case{"a.j\xc3\xa9", ".bin"}, Case{"a./../x", ".bin"}}) {
        const DuplicateFileRecord record{.path = c.path, .cloud = CloudFileDetails{.item_id = QStringLiteral("ID-1")}};
        // The name is built from the item id, so files with equal names in different folders get
        // different copies.
        EXPECT_EQ(spool_copy_name(record), quillmere::base::sha256_hex("ID-1") + c.suffix) << c.path;
    }
    // Without cloud details the path is hashed instead, and the suffix rule stays the same.
    const DuplicateFileRecord no_id{.path = "dir/file.txt"};
    EXPECT_EQ(spool_copy_name(no_id), quillmere::base::sha256_hex("dir/file.txt") + ".txt");
}

} // namespace
