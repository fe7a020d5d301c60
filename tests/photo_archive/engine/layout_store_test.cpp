/*
 * Exercises the on-disk side of the photo archive against real temporary folders and SQLite files.
 * A resource goes from a capture time to a dated relative path, then through collision planning
 * and staging to a published file, and the tests check each of these steps separately. The
 * workspace tests cover the lock and index kept inside the destination, which decide whether a
 * saved run may continue there; the run store tests cover the application's own database. Time
 * zone and data folder are set per test, because results depend on the process environment.
 */
#include "photo_archive/engine/archive_layout.h"
#include "photo_archive/engine/destination_files.h"
#include "photo_archive/engine/destination_workspace.h"
#include "photo_archive/engine/photos_provider_client.h"
#include "photo_archive/engine/run_store.h"
#include "base/paths.h"
#include "base/safe_file.h"
#include "base/sha256.h"
#include "base/sqlite.h"
#include "support/error_capture.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace quillmere::photo_archive {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::TempDir;

// Pins the local time zone for one test. The C library may keep using the zone it read earlier, so
// tzset has to follow the change of TZ before local dates are computed.
struct ZoneScope {
    explicit ZoneScope(const char* zone) {
        env.set("TZ", zone);
        tzset();
    }
    ~ZoneScope() { tzset(); }
    quillmere::testing::ScopedEnv env;
};

TEST(CutoffTest, LocalMidnightOfTheNextDayAcrossSummerTime) {
    ZoneScope zone("Europe/Berlin");
    // Summer time starts on 31 March 2024: 1 April 00:00 is +02:00, i.e. 31 March 22:00 UTC.
    EXPECT_DOUBLE_EQ(discover_cutoff_instant(QDate(2024, 3, 31)), 1711922400.0);
    // The winter counterpart: 16 January 00:00 in Berlin is +01:00, which is 15 January 23:00 UTC.
    // With the summer case above, a fixed offset would fail one of the two.
    EXPECT_DOUBLE_EQ(discover_cutoff_instant(QDate(2024, 1, 15)), 1705359600.0);
}

TEST(LayoutTest, YearAndEnglishMonthFromLocalCaptureTime) {
    ZoneScope zone("America/New_York");
    // 2021-12-31 20:00 local is 2022-01-01 01:00 UTC: filed under the local year.
    const auto evening = base::from_epoch_seconds(1640998800.0);
    // Without a capture time there is no year or month to file under, so the name stays at the top
    // of the archive.
    EXPECT_EQ(derived_relative_path("IMG_1.JPG", evening), fs::path("2021/December/IMG_1.JPG"));
    EXPECT_EQ(derived_relative_path("IMG_1.JPG", std::nullopt), fs::path("IMG_1.JPG"));
}

// Builds a resource already placed under 2021/March, so planning tests need no capture time. The
// resource_id joins asset and type, as in "B:1"; the collision test hashes exactly that string to
// predict the suffix, so the two must stay in step.
PhotoResource make(const QString& asset, int type, const QString& name, bool edit = false) {
    PhotoResource r;
    r.asset_id = asset;
    r.photo_kit_resource_type = type;
    r.resource_id = asset + ":" + QString::number(type);
    r.filename = name;
    r.relative_path = fs::path("2021/March") / base::to_path(name);
    r.is_current_edit = edit;
    return r;
}

// Two different assets want the same path. Asset A keeps the plain name and B gets "--" plus the
// first eight hex digits of the SHA-256 of its resource_id before the extension. Deriving the
// suffix from the identity, not from a counter, gives the same file the same name on a later plan.
TEST(LayoutTest, CollisionNamingIsIndependentOfOrderAndRespectsExistingEntries) {
    TempDir dest;
    const auto a = make("B", 1, "IMG_0001.JPG");
    const auto b = make("A", 1, "IMG_0001.JPG");
    const QString hash = QString::fromLatin1(base::sha256_hex("B:1").substr(0, 8));
    // Both input orders must give the same names. A planner that let the first arrival keep the
    // plain name would pass one order and fail the other.
    for (const auto& input : {std::vector{a, b}, std::vector{b, a}}) {
        const auto planned = plan_collision_safe_paths(input, dest.path());
        for (const auto& r : planned) {
            EXPECT_EQ(r.relative_path, r.asset_id == "A" ? fs::path("2021/March/IMG_0001.JPG")
                                                         : base::to_path(QString("2021/March/IMG_0001--" + hash + ".JPG")));
        }
    }
    // A broken link at the planned path forces the suffix too; the suffixed path taken as well fails.
    dest.mkdir("2021/March");
    // A check that follows links reports this path as absent, since the target does not exist. The
    // planner therefore has to look at the directory entry itself, or a later publish would meet a
    // name already in use.
    fs::create_symlink("/nonexistent", dest.path() / "2021/March/IMG_0001.JPG");
    EXPECT_EQ(plan_collision_safe_paths({b}, dest.path())[0].relative_path.filename().string(),
              QString("IMG_0001--" + QString::fromLatin1(base::sha256_hex("A:1").substr(0, 8)) + ".JPG").toStdString());
    dest.write(QString("2021/March/IMG_0001--" + QString::fromLatin1(base::sha256_hex("A:1").substr(0, 8)) + ".JPG").toStdString());
    EXPECT_THROW(plan_collision_safe_paths({b}, dest.path()), ArchiveNameCollisionError);
}

TEST(LayoutTest, EditTakesTheOriginalsStemAndPathsStayInside) {
    TempDir dest;
    // The edit takes the stem of the original of the same asset but keeps its own extension:
    // IMG_7.HEIC and E.JPG give E_IMG_7.JPG. Both filename and relative_path have to change, or
    // the report and the disk would disagree.
    const auto planned = plan_collision_safe_paths({make("X", 1, "IMG_7.HEIC"), make("X", 7, "E.JPG", true)}, dest.path());
    EXPECT_EQ(planned[1].filename, "E_IMG_7.JPG");
    EXPECT_EQ(planned[1].relative_path, fs::path("2021/March/E_IMG_7.JPG"));
    // The path is replaced after make has built it, because make puts its files under 2021/March.
    // Joined to the destination, "../x.JPG" would land beside the archive folder, so planning
    // refuses it.
    auto escape = make("Y", 1, "x.JPG");
    escape.relative_path = "../x.JPG";
    EXPECT_THROW(plan_collision_safe_paths({escape}, dest.path()), UnsafeDestinationError);
    // The token has to be one real folder name. An empty one or "." would mean the shared staging
    // folder itself, ".." would climb back to the destination, and "a/b" would nest a level deeper
    // than expected.
    for (const char* token : {"", ".", "..", "a/b"}) {
        EXPECT_THROW(staging_path(dest.path(), token, "a.JPG"), UnsafeDestinationError) << token;
    }
    // The dated folders are kept below the token, and ".part" is added after the full name, so
    // IMG.HEIC and IMG.JPG cannot share a staging file.
    EXPECT_EQ(staging_path("/d", "t", "2019/May/IMG.HEIC"), fs::path("/d/.quillmere-staging/t/2019/May/IMG.HEIC.part"));
}

// A new preview accepts an empty folder, or one holding just .DS_Store. It refuses a missing
// folder and a link as the last part of the path, even though this link leads to an acceptable
// folder.
TEST(DestinationTest, PreflightAndValidation) {
    TempDir root;
    const auto empty = root.mkdir("empty");
    root.write("ds/.DS_Store");
    // The bytes are not an SQLite database, so the number of archived files cannot be learned from
    // them. The folder counts as occupied, not as empty leftover state.
    root.write("busy/.quillmere-photo-archive/index.sqlite", "an index that cannot be read may hold anything");
    fs::create_symlink(empty, root.path() / "link");
    struct Case {
        fs::path path;
        std::optional<QString> code;
    } cases[] = {{empty, std::nullopt},
                 {root.path() / "ds", std::nullopt},
                 {root.path() / "busy", QStringLiteral("destination_not_empty")},
                 {root.path() / "link", QStringLiteral("invalid_destination")},
                 {root.path() / "missing", QStringLiteral("invalid_destination")}};
    for (const auto& c : cases) EXPECT_EQ(check_new_preview_destination(c.path).error_code, c.code) << c.path;
    // A link in a parent folder is followed and resolved.
    EXPECT_EQ(validate_destination(root.path() / "link" / ".."), fs::canonical(root.path()));
}

// Publishing writes under a temporary name first, formed as a dot, the file name, a dot, 12 hex
// digits and ".quillmere-tmp". That adds 28 bytes, so with a 255-byte limit at most 227 bytes of
// the name fit and longer names are cut.
TEST(DestinationFilesTest, LongNamesPublishAndTheirTemporariesAreKnown) {
    TempDir dest;
    const auto source = dest.write("source", "bytes");
    auto folder = open_destination_folder(dest.path(), "2021/May", true);
    // 255 bytes: the temporary's name has to be shortened, at a character boundary ("é" is two bytes).
    const std::string longest = std::string(226, 'n') + "\xc3\xa9\xc3\xa9.JPG" + std::string(21, 'z');
    ASSERT_EQ(longest.size(), 255u);
    EXPECT_TRUE(publish_without_replacing(source, folder.get(), longest, std::nullopt));
    EXPECT_EQ(quillmere::testing::read_file(dest.path() / "2021/May" / longest), "bytes");
    // The name is now taken, so the second attempt returns false and leaves the existing file
    // alone. The listing below shows that neither attempt left a temporary behind.
    EXPECT_FALSE(publish_without_replacing(source, folder.get(), longest, std::nullopt));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dest.path() / "2021/May")) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{longest});

    // Recognising a temporary has to repeat the cut made when it was written. A name of 240 n's is
    // cut to 227, so an entry with 226 does not match it. For the longest name, byte 227 is the
    // first half of "é", so the cut falls back to 226 and that entry does match. The other rows
    // vary one part of the form: upper-case digits, 11 digits, no leading dot, a wrong separator,
    // or text after the suffix.
    struct Case {
        std::string entry;
        std::string name;
        bool matches;
    } cases[] = {
        {".a.JPG.0123456789ab.quillmere-tmp", "a.JPG", true},
        {".a.JPG.0123456789ab.quillmere-tmp", "b.JPG", false},
        {".a.JPG.0123456789AB.quillmere-tmp", "a.JPG", false},
        {".a.JPG.0123456789a.quillmere-tmp", "a.JPG", false},
        {"a.JPG.0123456789ab.quillmere-tmp", "a.JPG", false},
        {".a.JPG-0123456789ab.quillmere-tmp", "a.JPG", false},
        {".a.JPG.0123456789ab.quillmere-tmp.x", "a.JPG", false},
        {"." + std::string(227, 'n') + ".0123456789ab.quillmere-tmp", std::string(227, 'n'), true},
        {"." + std::string(227, 'n') + ".0123456789ab.quillmere-tmp", std::string(240, 'n'), true},
        {"." + std::string(226, 'n') + ".0123456789ab.quillmere-tmp", std::string(240, 'n'), false},
        {"." + std::string(226, 'n') + ".0123456789ab.quillmere-tmp", longest, true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_publish_temporary_of(c.entry, c.name), c.matches) << c.entry;
}

// A staged file on the folder's file system is moved beside its name, not copied; one that cannot take its
// name, or is discarded, goes back to staging with its bytes.
TEST(DestinationFilesTest, AStagedFileIsMovedIntoPlaceAndGoesBackWhenItCannotStay) {
    TempDir dest;
    const auto part = dest.write(".quillmere-staging/run/2021/May/IMG_1.JPG.part", "bytes");
    struct stat staged_status {};
    // The inode number is kept for comparison: a rename preserves it, while a copy would give the
    // new file another one.
    ASSERT_EQ(::stat(part.c_str(), &staged_status), 0);
    auto folder = open_destination_folder(dest.path(), "2021/May", true);
    // Puts a different file at the final name after staging, so that publish meets an entry which
    // was not there when the move began.
    const auto taken = [&] { return dest.write("2021/May/IMG_1.JPG", "mine"); };
    enum class End { publish, name_taken, discard };
    // The order matters. The first two endings return the part file to staging, where the next
    // round picks it up again; publishing uses it up, so it has to come last.
    for (const End end : {End::name_taken, End::discard, End::publish}) {
        SCOPED_TRACE(static_cast<int>(end));
        const base::UtcTime capture = base::from_epoch_seconds(1620000000.25);
        auto staged = stage_by_moving(part, folder.get(), "IMG_1.JPG", capture);
        ASSERT_TRUE(staged.has_value());
        EXPECT_FALSE(fs::exists(part));
        struct stat moved {};
        // The status is read through the open descriptor, because the moved file sits under a
        // temporary name this test does not know.
        ASSERT_EQ(::fstat(staged->fd(), &moved), 0);
        EXPECT_EQ(moved.st_ino, staged_status.st_ino);
        // The capture time is set as the modification time before publishing. Whole seconds alone
        // are compared, so the quarter second in 1620000000.25 plays no part.
        EXPECT_EQ(moved.st_mtim.tv_sec, 1620000000);
        switch (end) {
        case End::name_taken:
            taken();
            EXPECT_FALSE(staged->publish("IMG_1.JPG", true));
            EXPECT_EQ(quillmere::testing::read_file(dest.path() / "2021/May/IMG_1.JPG"), "mine");
            // Clears the foreign file so that the listing at the end of the round can expect an
            // empty folder and the next round finds the name free.
            fs::remove(dest.path() / "2021/May/IMG_1.JPG");
            break;
        case End::discard: staged->discard(); break;
        case End::publish:
            EXPECT_TRUE(staged->publish("IMG_1.JPG", true));
            EXPECT_EQ(quillmere::testing::read_file(dest.path() / "2021/May/IMG_1.JPG"), "bytes");
            EXPECT_FALSE(fs::exists(part));
            break;
        }
        if (end != End::publish) { EXPECT_EQ(quillmere::testing::read_file(part), "bytes"); }
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dest.path() / "2021/May")) left.push_back(e.path().filename());
        // After a refusal or a discard the folder must be empty. A leftover temporary would show
        // up here, even when the bytes had also returned to staging.
        EXPECT_EQ(left, end == End::publish ? std::vector<std::string>{"IMG_1.JPG"} : std::vector<std::string>{});
    }
}

// A staged file on another file system is left where it is, for a copy to take its bytes.
TEST(DestinationFilesTest, AStagedFileOnAnotherFileSystemIsNotMoved) {
    TempDir dest;
    struct stat shm {};
    struct stat here {};
    // A rename cannot cross file systems, which is what this test needs to provoke. Where /dev/shm
    // is absent or shares a device with the temporary folder, the case cannot arise and the test
    // is skipped.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dest.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    // The process id keeps simultaneous test runs apart, since /dev/shm is shared by the whole
    // machine.
    const fs::path part = fs::path("/dev/shm") / ("quillmere-part-" + std::to_string(::getpid()));
    base::write_file_atomically(part, "bytes");
    auto folder = open_destination_folder(dest.path(), "2021", true);
    EXPECT_FALSE(stage_by_moving(part, folder.get(), "IMG_1.JPG", std::nullopt).has_value());
    EXPECT_EQ(quillmere::testing::read_file(part), "bytes");
    EXPECT_TRUE(fs::is_empty(dest.path() / "2021"));
    fs::remove(part);
}

TEST(WorkspaceTest, LockIsExclusiveAcrossObjectsAndNestsOnOne) {
    TempDir dest;
    // Both objects carry the same token and fingerprint, so what keeps the second out is being
    // another object, not belonging to another run.
    DestinationWorkspace first(dest.path(), {"tok", "fp"});
    DestinationWorkspace second(dest.path(), {"tok", "fp"});
    auto outer = first.locked();
    {
        auto inner = first.locked();
        EXPECT_TRUE(first.holds_lock());
    }
    // The inner guard is gone by now. If its release dropped the lock outright instead of one
    // level of nesting, this check would fail and the second workspace could get in while the
    // outer guard is still held.
    EXPECT_TRUE(first.holds_lock());
    EXPECT_EQ(quillmere::testing::error_what<DestinationWorkspaceError>([&] { auto other = second.locked(); }),
              "Another Quillmere archive is using this destination.")
        << "second lock taken";
}

TEST(WorkspaceTest, FingerprintAndIndexOwnership) {
    // The fingerprint is the SHA-256 of the five settings joined by the unit separator 0x1f, which
    // keeps neighbouring values from running together. The literal is split before "both" because
    // b is a hex digit and would otherwise become part of the escape.
    const QString expected = QString::fromLatin1(base::sha256_hex(
        "2024-12-31\x1fraw_and_jpeg\x1finclude_current_edits\x1f" "both\x1fphotos_and_videos"));
    EXPECT_EQ(policy_fingerprint("2024-12-31", "raw_and_jpeg", "include_current_edits", "both", "photos_and_videos"),
              expected);
    TempDir dest;
    DestinationWorkspace workspace(dest.path(), {"tok", expected});
    workspace.initialize_new();
    EXPECT_NO_THROW(workspace.validate_resume());
    // The token is the same and just the fingerprint differs, which is enough to refuse: a run
    // must not continue under settings other than those it began with.
    DestinationWorkspace other(dest.path(), {"tok", "different"});
    EXPECT_THROW(other.validate_resume(), DestinationWorkspaceError);
    auto a = make("A", 1, "a.JPG");
    a.source_sha256 = QString(64, 'a');
    a.expected_bytes = 1;
    workspace.record_planned(a);
    // Another asset claims a.JPG, which the index already holds for A. Equal digest and size do
    // not excuse it: a path belongs to one resource, and two owners would make the row ambiguous.
    auto b = make("B", 1, "a.JPG");
    b.source_sha256 = a.source_sha256;
    b.expected_bytes = 1;
    EXPECT_THROW(workspace.record_planned(b), DestinationWorkspaceError);
}

TEST(WorkspaceTest, ResumeReadinessOfTheSavedRunsDestination) {
    TempDir root;
    ArchiveRun run{.run_token = "tok", .cutoff = "2024-01-01", .raw_policy = "raw_and_jpeg",
                   .edit_policy = "include_current_edits", .live_photo_policy = "both",
                   .media_policy = "photos_and_videos"};
    const auto owned = root.mkdir("owned");
    {
        run.destination = owned;
        DestinationWorkspace workspace(owned, identity_for_run(run));
        workspace.initialize_new();
    }
    const auto other = root.mkdir("other");
    // The policy fingerprint equals that of the run under test, so the token alone makes this
    // folder another run's.
    DestinationWorkspace(other, {"another", identity_for_run(run).policy_fingerprint}).initialize_new();
    // Another run's state that records an archived file: that folder is not empty. Once made without the index of
    // verified rows (as earlier versions did), and given it by the workspace's next write.
    const auto archived = root.mkdir("archived");
    const auto older = root.mkdir("older");
    // Both folders get one planned and one verified row. The verified one marks the folder as
    // holding archived files; the two use different paths, because the index refuses a second
    // owner for the same one.
    for (const auto& folder : {archived, older}) {
        DestinationWorkspace workspace(folder, {"another", "fp"});
        workspace.initialize_new();
        auto planned = make("B", 1, "b.JPG");
        planned.source_sha256 = QString(64, 'b');
        planned.expected_bytes = 1;
        workspace.record_planned(planned);
        auto verified = make("A", 1, "a.JPG");
        verified.source_sha256 = QString(64, 'a');
        verified.expected_bytes = 1;
        workspace.record_verified(verified, 1);
    }
    const fs::path older_index = older / ".quillmere-photo-archive" / "index.sqlite";
    // Opens a fresh connection for each question, so it sees what is stored on disk at that
    // moment. With create off, a wrong path fails instead of producing an empty database that
    // would answer "no index".
    const auto has_verified_index = [&] {
        auto db = base::Database::open(older_index, {.create = false});
        return db.prepare("SELECT 1 FROM sqlite_master WHERE name = 'archive_resource_verified'").step();
    };
    base::Database::open(older_index, {.create = false}).exec("DROP INDEX archive_resource_verified");
    ASSERT_FALSE(has_verified_index());
    const auto empty = root.mkdir("empty");
    root.write("ds/.DS_Store");
    root.write("full/photo.JPG");
    root.write("file");
    fs::create_symlink(owned, root.path() / "link");
    fs::create_symlink(root.path() / "gone", root.path() / "dangling");
    // The missing folder is the one row with all three flags off, as for a drive that is not
    // attached. A plain file, a link and a dangling link keep the third flag, so something being
    // present at the path is told apart from nothing being there.
    struct Case {
        fs::path destination;
        ResumeReadiness expected;
    } cases[] = {
        {owned, {true, true, true}},           // state without an archived file is a run's leftover
        {other, {false, true, true}},          // so is another run's, while it records no archived file
        {empty, {false, true, true}},
        {root.path() / "ds", {false, true, true}},
        {root.path() / "full", {false, false, true}},
        {root.path() / "unplugged", {false, false, false}},
        {root.path() / "file", {false, false, true}},
        {root.path() / "link", {false, false, true}},
        {root.path() / "dangling", {false, false, true}},
        {archived, {false, false, true}},
        {older, {false, false, true}},
    };
    for (const auto& c : cases) {
        run.destination = c.destination;
        EXPECT_EQ(assess_resume_destination(run), c.expected) << c.destination;
    }
    {
        // Looking up A through the workspace finds its verified row, and afterwards the dropped
        // index exists again. The readiness of the folder must be the same with and without it.
        DestinationWorkspace workspace(older, {"another", "fp"});
        EXPECT_TRUE(workspace.index_row(workspace.resource_key(make("A", 1, "a.JPG"))));
    }
    EXPECT_TRUE(has_verified_index());
    run.destination = older;
    EXPECT_EQ(assess_resume_destination(run), (ResumeReadiness{false, false, true}));
    // Another cutoff gives another fingerprint: the owned folder no longer matches.
    run.destination = owned;
    // The token is still "tok"; the cutoff is one of the fingerprinted settings, so moving it by a
    // day is enough to lose the match.
    run.cutoff = "2024-01-02";
    EXPECT_FALSE(assess_resume_destination(run).can_resume);
}

TEST(RunStoreTest, AnOlderDatabaseGainsTheNewColumns) {
    quillmere::testing::TempDataHome home;
    const fs::path path = home.data_dir() / "app_state.sqlite";
    // SQLite creates a missing database file but not the folders above it.
    fs::create_directories(path.parent_path());
    {
        auto db = base::Database::open(path);
        // The old tables are written out by hand, not produced by the store, so they stay as they
        // were when the store's own schema changes. The run table lacks seven columns and the
        // resource table six.
        db.exec("CREATE TABLE photo_archive_run (id INTEGER PRIMARY KEY, cutoff TEXT NOT NULL,"
                " destination TEXT NOT NULL, volume_identity TEXT NOT NULL DEFAULT '', raw_policy TEXT NOT NULL,"
                " edit_policy TEXT NOT NULL DEFAULT 'include_current_edits',"
                " live_photo_policy TEXT NOT NULL DEFAULT 'both',"
                " media_policy TEXT NOT NULL DEFAULT 'photos_and_videos', status TEXT NOT NULL)");
        db.exec("CREATE TABLE photo_archive_resource (run_id INTEGER NOT NULL, asset_id TEXT NOT NULL,"
                " photo_kit_resource_type INTEGER NOT NULL, filename TEXT NOT NULL DEFAULT '',"
                " archive_relative_path TEXT, expected_bytes INTEGER, media_type TEXT NOT NULL DEFAULT 'photo',"
                " is_raw INTEGER NOT NULL DEFAULT 0, is_live_photo_companion INTEGER NOT NULL DEFAULT 0,"
                " is_current_edit INTEGER NOT NULL DEFAULT 0, is_selected INTEGER NOT NULL DEFAULT 1,"
                " archive_state TEXT, created_at REAL, modified_at REAL,"
                " PRIMARY KEY (run_id, asset_id, photo_kit_resource_type))");
        db.exec("INSERT INTO photo_archive_run (id, cutoff, destination, raw_policy, status)"
                " VALUES (1, '2024-01-01', '/old', 'raw_and_jpeg', 'archive_failed')");
        db.exec("INSERT INTO photo_archive_resource (run_id, asset_id, photo_kit_resource_type, filename, archive_state)"
                " VALUES (1, 'A', 1, 'a.JPG', 'failed')");
    }
    // Constructing the store is what upgrades the file. The rows inserted above have to survive
    // it.
    PhotoArchiveRunStore store(path);
    {
        auto db = base::Database::open(path);
        const auto run_columns = db.column_names("photo_archive_run");
        // SQLite appends added columns at the end of a table, so the last seven names are the new
        // ones, in the order they were added.
        const std::vector<std::string> run_tail(run_columns.end() - 7, run_columns.end());
        EXPECT_EQ(run_tail, (std::vector<std::string>{"run_token", "created_at", "updated_at", "completed_at",
                                                     "archive_mode", "reclaim_pending", "reclaim_authorized"}));
        const auto resource_columns = db.column_names("photo_archive_resource");
        const std::vector<std::string> resource_tail(resource_columns.end() - 6, resource_columns.end());
        EXPECT_EQ(resource_tail, (std::vector<std::string>{"resource_role", "source_sha256", "is_live_photo_image",
                                                          "verified_at", "issue_stage", "issue_reason"}));
    }
    const auto entries = store.report_entries_for_run(1);
    ASSERT_EQ(entries.size(), 1u);
    // The old row keeps its state, and the added issue columns read as empty text, so a report can
    // be made from it without special treatment.
    EXPECT_EQ(entries[0].state, ResourceState::failed);
    EXPECT_EQ(entries[0].issue_stage, "");
    EXPECT_EQ(entries[0].issue_reason, "");
    EXPECT_FALSE(store.current_run().has_value());  // an old run without a token cannot be resumed
    TempDir dest;
    const auto run = store.start_run(QDate(2024, 2, 1), dest.path(), RawPolicy::raw_and_jpeg);
    EXPECT_EQ(store.current_run()->archive_mode, ArchiveMode::copy_only);
    EXPECT_EQ(store.run_status(run), ArchiveRunState::preview_running);
    PhotoArchiveRunStore again(path);  // a second opening adds nothing and fails nothing
    EXPECT_EQ(again.current_run()->run_id, run);
}

TEST(RunStoreTest, OneRunReclaimRuleAndReport) {
    quillmere::testing::TempDataHome home;
    TempDir dest;
    PhotoArchiveRunStore store(home.data_dir() / "app_state.sqlite");
    const auto old_run = store.start_run(QDate(2024, 1, 1), dest.path(), RawPolicy::raw_and_jpeg);
    store.record_candidate(old_run, make("OLD", 1, "old.JPG"));
    // Starting a second run discards the candidates of the first, as the next check shows; the
    // store works with one current run.
    const auto run = store.start_run(QDate(2024, 1, 1), dest.path(), RawPolicy::raw_and_jpeg,
                                     EditPolicy::originals_only);
    EXPECT_TRUE(store.preview_candidates_for_run(old_run).empty());
    // The report separates its columns with tabs, so a tab inside a file name would shift the rest
    // of the row. It is expected to come out as a space.
    auto still = make("A", 1, "a\tb.JPG");
    auto video = make("A", 9, "a.MOV");
    auto edit = make("A", 7, "a_e.JPG", true);
    edit.is_selected = false;
    auto other = make("B", 1, "b.JPG");
    for (const auto& r : {still, video, edit, other}) store.record_candidate(run, r);
    store.set_resource_state(run, still, ResourceState::verified);
    store.set_resource_state(run, video, ResourceState::verified);
    store.set_resource_state(run, other, ResourceState::failed, "archive", QStringLiteral("Archive destination already exists."));
    store.record_candidate(run, still);  // re-recording keeps the state reached
    // An asset may be reclaimed when its selected files are all verified. A qualifies with its
    // still and video; its edit was never archived but is not selected, so it does not count
    // against it. B has a failed file and stays out.
    EXPECT_EQ(store.reclaimable_asset_ids(run), std::vector<QString>{"A"});
    EXPECT_EQ(store.verified_resource_count(run), 2);
    EXPECT_EQ(store.failed_resource_count(run), 1);
    const auto entries = store.report_entries_for_run(run);
    const QString report = render_archive_report(*store.current_run(), entries);
    EXPECT_EQ(report.count('\n'), 10 + 4);
    // The stored reason is replaced by a sentence meant for the reader, while the stage and the
    // archive path keep columns of their own.
    EXPECT_TRUE(report.contains("Not archived\tarchive\tb.JPG\t2021/March/b.JPG\tA file with the same name is already in the archive.\n"));
    EXPECT_TRUE(report.contains("Copied successfully\t\ta b.JPG\t"));
    // Just the media policy differs from the settings the run was started with, and that alone
    // must stop a resume.
    EXPECT_THROW(store.validate_resume(run, QDate(2024, 1, 1), dest.path(), RawPolicy::raw_and_jpeg,
                                       EditPolicy::originals_only, LivePhotoPolicy::both, MediaPolicy::photos_only,
                                       ArchiveMode::copy_only),
                 ArchiveValueError);
    // Appending an empty component adds a trailing slash. The destination is still the same
    // folder, so the comparison must not be one of raw text.
    EXPECT_NO_THROW(store.validate_resume(run, QDate(2024, 1, 1), dest.path() / "", RawPolicy::raw_and_jpeg,
                                          EditPolicy::originals_only, LivePhotoPolicy::both,
                                          MediaPolicy::photos_and_videos, ArchiveMode::copy_only));
}

} // namespace
} // namespace quillmere::photo_archive
