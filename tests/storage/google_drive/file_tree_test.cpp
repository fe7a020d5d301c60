/*
 * Exercises the walk that turns a Google Drive folder tree into a flat list of files, and the
 * adapter that offers the walk together with client building, folder creation and a free space
 * check. Tests put items into the fixture's fake Google, run the walk from root_, and compare the
 * files, skipped names and notes it returns. The requests the fake recorded show what was asked of
 * Google and how often, which the result alone cannot tell. SetUp has to run first, since
 * location() and collect() read root_ and client_. The remaining tests call plain helpers for
 * worker counts and web links.
 */
#include "storage/google_drive/adapter.h"
#include "storage/google_drive/file_tree.h"

#include "fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace quillmere::storage::google_drive {
namespace {

using ::testing::ElementsAre;
using testing::FakeHttpReply;

// Items of these two types have no bytes to copy as they are, so the walk reports them in skipped
// instead of files, unless a pattern excludes them.
constexpr const char* DOC = "application/vnd.google-apps.document";
constexpr const char* SHORTCUT = "application/vnd.google-apps.shortcut";

// Fixture for the walk: a signed-in client, one top folder to start from and a log of progress
// records. AdapterTest reuses it.
class TreeTest : public DriveFixture {
protected:
    void SetUp() override {
        client_ = signed_in_client(false);
        // This fetches the token before a test starts. The parallel test counts this refresh grant
        // in the single one it allows.
        client_->ensure_access_token();
        root_ = google_.add_folder("root", "Root");
    }
    // Reads root_ at the time of the call, so a test that assigns root_ anew moves the start of
    // the walk. The drive id is given only for folders in a shared drive.
    StorageLocation location(std::optional<QString> drive_id = std::nullopt) const {
        return StorageLocation("google_drive", QString::fromStdString(root_), "Google Drive: Root",
                               {.account_id = QStringLiteral("person@example.com"), .container_id = drive_id,
                                .item_id = QString::fromStdString(root_)});
    }
    // Runs the walk with the fixture's client. The client and progress callback set here replace
    // those a test put into the options; the other options pass through unchanged.
    GoogleDriveTreeResult collect(CollectGoogleDriveFilesOptions options = {}) {
        options.client = client_.get();
        options.progress = [this](const quillmere::base::Progress& record) { progress_.push_back(record); };
        return collect_google_drive_files(location(), options);
    }
    // relative path -> display path of every collected file
    static std::multimap<QString, QString> paths(const GoogleDriveTreeResult& result) {
        // A multimap, because same-named siblings share one relative path and a map would keep
        // just one of them. Equal keys stay in insertion order and comparison respects that order,
        // so the expected lists also fix the order of twins in result.files.
        std::multimap<QString, QString> found;
        for (const auto& record : result.files) found.emplace(record.relative_path, record.display_relative_path);
        return found;
    }
    // Builds the text expected inside an "[id ...]" mark: the first eight characters of the id, or
    // the whole id when it is shorter.
    static QString short_id(const std::string& id) { return QString::fromStdString(id.substr(0, 8)); }

    std::unique_ptr<GoogleDriveClient> client_;
    std::string root_;
    // Kept in the fixture and not in the result, so the records can still be read after a walk
    // that threw.
    std::vector<quillmere::base::Progress> progress_;
};

// A name used more than once in a folder gets an id mark in the display path of each sibling that
// has it, whatever its kind. The relative path stays unmarked.
TEST_F(TreeTest, CollectsEveryFileAndTellsSameNamedSiblingsApart) {
    const auto first = google_.add_file(root_, "a.txt", "one");
    const auto second = google_.add_file(root_, "a.txt", "second");
    // The folder and the file below share the name "docs", so both are marked although only one of
    // them is a file.
    const auto docs_folder = google_.add_folder(root_, "docs");
    const auto docs_file = google_.add_file(root_, "docs", "a file named like the folder");
    const auto note = google_.add_item({.name = "note.md",
                                        .mime_type = "text/markdown",
                                        .parents = {docs_folder},
                                        .content = "# hi",
                                        .modified_time = "2024-05-01T10:00:00.500Z",
                                        .web_view_link = "https://drive.google.com/file/d/n/view"});
    // Shares its name with the two files above. It is skipped for its type, yet is shown with a
    // mark like them, while "Plan" has its name to itself and stays plain.
    const auto doc_twin = google_.add_item({.name = "a.txt", .mime_type = DOC, .parents = {root_}});
    google_.add_item({.name = "Plan", .mime_type = DOC, .parents = {root_}});
    google_.add_item({.name = "Link", .mime_type = SHORTCUT, .parents = {docs_folder}, .shortcut_target_id = first});
    // Drive allows a slash in a name. Used as a path it would read as a file y in a folder x, so
    // the item goes to skipped.
    google_.add_file(root_, "x/y", "a name that is no path component");

    const auto result = collect();

    // The mark of a folder is carried into the display paths of what it holds: note.md is unique
    // in its folder, but still shows which "docs" it came from.
    const QString docs_mark = QStringLiteral("docs [id ") + short_id(docs_folder) + "]";
    EXPECT_EQ(paths(result), (std::multimap<QString, QString>{
                                 {"a.txt", "a.txt [id " + short_id(first) + "]"},
                                 {"a.txt", "a.txt [id " + short_id(second) + "]"},
                                 {"docs", "docs [id " + short_id(docs_file) + "]"},
                                 {"docs/note.md", docs_mark + "/note.md"},
                             }));
    // The order is by display path with capitals first: P, a, d, x. It is not the order in which
    // the items were added.
    EXPECT_EQ(result.skipped, (QStringList{"Plan", "a.txt [id " + short_id(doc_twin) + "]", docs_mark + "/Link", "x/y"}));

    // Lookup is by item id, since a relative path may belong to several files. The pointer refers
    // into result, which has to outlive it.
    const auto* record = result.files.find(QString::fromStdString(note));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->size, 4);
    // 10:00:00.500 UTC on 2024-05-01 as whole seconds; the half second is dropped, not rounded up.
    EXPECT_EQ(record->modified_epoch, 1714557600);
    EXPECT_EQ(record->web_view_link, QStringLiteral("https://drive.google.com/file/d/n/view"));
    // A record's location is the start location extended by the relative path and the file's own
    // item id.
    EXPECT_EQ(record->location, location().with_relative_path(std::filesystem::path("docs/note.md"), record->item_id));
    EXPECT_EQ(record->entry.mime_type, QStringLiteral("text/markdown"));
    EXPECT_EQ(record->path_key(), std::filesystem::path("docs/note.md"));

    // Exactly two records, a busy one at the start and a final one with the count. The four are
    // both a.txt files, the file docs and note.md; skipped items do not count.
    ASSERT_EQ(progress_.size(), 2u);
    EXPECT_EQ(progress_[0], (quillmere::base::Progress{.stage = "Scanning Google Drive files", .detail = "Google Drive: Root", .busy = true}));
    EXPECT_EQ(progress_[1], (quillmere::base::Progress{.stage = "Scanning Google Drive files", .detail = "4 files found",
                                             .done = 4, .total = 4}));
}

// An excluded item leaves no trace in the result, which sets it apart from a skipped one that is
// reported by name.
TEST_F(TreeTest, ExcludedItemsAreNeitherCollectedNorSkippedNorEntered) {
    google_.add_file(root_, "x.tmp", "t");
    const auto sub = google_.add_folder(root_, "sub");
    google_.add_file(sub, "y.tmp", "t");
    google_.add_file(sub, "keep.txt", "k");
    // Same name as the folder excluded below, but a file and one level down: a pattern without a
    // slash applies at any depth and to both kinds.
    google_.add_file(sub, "cache", "a file named cache");
    const auto cache = google_.add_folder(root_, "cache");
    google_.add_file(cache, "inner.txt", "i");
    const auto build = google_.add_folder(root_, "build");
    google_.add_file(build, "out.o", "o");
    const auto trash = google_.add_folder(sub, ".Trash");
    google_.add_file(trash, "deleted.txt", "d");
    const auto docs = google_.add_folder(root_, "docs");
    const auto deep = google_.add_folder(docs, "a");
    google_.add_file(deep, "b.md", "b");
    google_.add_file(docs, "keep.txt", "k");
    // A document would normally be reported as skipped. Exclusion is decided first, so this one
    // must not show up there.
    google_.add_item({.name = "notes.tmp", .mime_type = DOC, .parents = {root_}});

    const auto result = collect({.exclude_patterns = {"*.tmp", " cache ", "build/", "docs/*.md", ".Trash/", ""}});
    EXPECT_EQ(paths(result), (std::multimap<QString, QString>{{"docs/keep.txt", "docs/keep.txt"},
                                                              {"sub/keep.txt", "sub/keep.txt"}}));
    EXPECT_TRUE(result.skipped.isEmpty());
    // Excluded folders are never listed: a mirror sync cannot see, and so never trash, what is inside them.
    for (const auto& folder : {cache, build, trash}) {
        // A listing query names the id of the folder it lists, so an id that appears in no query
        // belongs to a folder that was not opened.
        for (const auto& request : google_.api().requests_to("GET", "/drive/v3/files"))
            EXPECT_EQ(request.param("q")->find(folder), std::string::npos) << folder;
    }
}

// The drive id given with the start location has to reach the listings of subfolders too, not just
// the first one.
TEST_F(TreeTest, SharedDriveListingsCarryTheDriveOfTheirFolder) {
    google_.add_shared_drive("drive-1", "Team");
    const auto top = google_.add_folder("drive-1", "Top", "drive-1");
    const auto child = google_.add_folder(top, "Child", "drive-1");
    google_.add_file(child, "f.txt", "x", "drive-1");
    // location() now starts at the shared drive folder instead of the one made by SetUp.
    root_ = top;
    const auto result = collect_google_drive_files(location(QStringLiteral("drive-1")), {.client = client_.get()});
    EXPECT_EQ(paths(result), (std::multimap<QString, QString>{{"Child/f.txt", "Child/f.txt"}}));
    const auto listings = google_.api().requests_to("GET", "/drive/v3/files");
    // One listing for Top and one for Child. Without this count the loop below would also pass on
    // an empty list.
    ASSERT_EQ(listings.size(), 2u);
    for (const auto& request : listings) EXPECT_EQ(request.param("driveId"), "drive-1");
}

TEST_F(TreeTest, AnEmptyFolderGivesNoFilesAndAnEndForZero) {
    const auto result = collect({.label = QStringLiteral("Reading")});
    EXPECT_TRUE(result.files.empty());
    // The total is 1 although nothing was found, so done / total remains a valid division and
    // reads as 0 of 1.
    EXPECT_EQ(progress_.back(), (quillmere::base::Progress{.stage = "Reading", .detail = "0 files found", .done = 0, .total = 1}));
}

// Makes 6 folders with 3 subfolders each and one file in each subfolder: 18 files behind 25
// listings, counting the top folder.
TEST_F(TreeTest, ManyFoldersAreListedInParallelWithOneClient) {
    int expected = 0;
    for (int i = 0; i < 6; ++i) {
        const auto folder = google_.add_folder(root_, "f" + std::to_string(i));
        for (int j = 0; j < 3; ++j) {
            const auto inner = google_.add_folder(folder, "g" + std::to_string(j));
            google_.add_file(inner, "leaf.txt", "x");
            ++expected;
        }
    }
    const auto result = collect({.max_workers = 3});
    EXPECT_EQ(result.files.size(), static_cast<std::size_t>(expected));
    // The listing threads share the client and its token. A second grant here would mean that a
    // thread had signed in for itself.
    EXPECT_EQ(google_.token_grants("refresh_token"), 1);
}

TEST_F(TreeTest, AFailedListingEndsTheCollectionWithItsError) {
    google_.add_folder(root_, "sub");
    // This reply is queued ahead of the walk, so a listing is refused with 403 instead of being
    // answered from the fake's items.
    google_.api().enqueue("GET", "/drive/v3/files",
                          FakeHttpReply::json(403, R"({"error": {"status": "PERMISSION_DENIED", "message": "no"}})"));
    const auto error = storage_error_of([&] { collect(); });
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_permission_denied"));
    EXPECT_EQ(progress_.size(), 1u);  // no end record: there is no result
}

// A folder met again below itself would be walked without end, so the walk stops with an error.
// Two forms are tried: a folder that is its own parent, and a pair that contain each other.
TEST_F(TreeTest, AFolderListedInsideItselfIsAListingError) {
    const std::string folder_type = "application/vnd.google-apps.folder";
    // Reached from root_ first, then found again as its own child.
    google_.add_item({.id = "loop-own-parent", .name = "self", .mime_type = folder_type,
                      .parents = {root_, "loop-own-parent"}});
    EXPECT_EQ(storage_error_of([&] { collect(); }).code(), QStringLiteral("google_drive_listing_invalid"));

    // Starting at upper, the walk finds lower and, inside it, upper again. The start folder
    // therefore has to count as an ancestor too. Neither folder hangs under root_, so this walk
    // does not meet the self-parented folder above.
    google_.add_item({.id = "loop-upper", .name = "upper", .mime_type = folder_type, .parents = {"loop-lower"}});
    google_.add_item({.id = "loop-lower", .name = "lower", .mime_type = folder_type, .parents = {"loop-upper"}});
    const auto error = storage_error_of([&] {
        collect_google_drive_files(StorageLocation("google_drive", "loop-upper", "Google Drive: upper"),
                                   {.client = client_.get()});
    });
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_listing_invalid"));
    // The message holds the path at which the loop closed, relative to the start folder.
    EXPECT_THAT(error.what(), ::testing::HasSubstr("lower/upper"));
}

// Google Drive lets a folder have several parents. Met again by another path it is no loop: its files are
// listed once, under the path it was first reached by, and one note tells so.
TEST_F(TreeTest, AFolderWithTwoParentsInTheTreeIsListedOnceUnderItsFirstPath) {
    const std::string folder_type = "application/vnd.google-apps.folder";
    const auto a = google_.add_folder(root_, "A");
    const auto b = google_.add_folder(root_, "B");
    const auto inner = google_.add_folder(a, "Inner");
    // Found when A is listed and again when B is listed. Both listings come before Shared itself
    // is opened, so its second sighting is known from having been found, not from having been
    // read.
    const auto shared = google_.add_item({.name = "Shared", .mime_type = folder_type, .parents = {a, b}});
    // Its two paths differ in depth: A/Twice is found while listing A, A/Inner/Twice only once
    // Inner is opened later, so the shorter path wins.
    const auto twice = google_.add_item({.name = "Twice", .mime_type = folder_type, .parents = {a, inner}});
    google_.add_file(shared, "x.txt", "x");
    // Shows that a whole subtree is kept once: y.txt appears below A/Shared and not a second time
    // below B/Shared.
    const auto deep = google_.add_folder(shared, "deep");
    google_.add_file(deep, "y.txt", "y");
    google_.add_file(twice, "z.txt", "z");

    // One listing thread takes the folders in the order they were found, so "first" is the same every run.
    const auto result = collect({.max_workers = 1});

    EXPECT_EQ(paths(result), (std::multimap<QString, QString>{{"A/Shared/deep/y.txt", "A/Shared/deep/y.txt"},
                                                              {"A/Shared/x.txt", "A/Shared/x.txt"},
                                                              {"A/Twice/z.txt", "A/Twice/z.txt"}}));
    // The notes come in the order the second sightings happened, B before Inner, and are not
    // sorted by path.
    EXPECT_THAT(result.notes,
                ElementsAre(QStringLiteral("The Google Drive folder 'B/Shared' is also in the tree as 'A/Shared'; "
                                           "its files are listed once, under 'A/Shared'."),
                            QStringLiteral("The Google Drive folder 'A/Inner/Twice' is also in the tree as 'A/Twice'; "
                                           "its files are listed once, under 'A/Twice'.")));
    EXPECT_TRUE(result.skipped.isEmpty());
}

TEST_F(TreeTest, ACancelStopsTheCollection) {
    google_.add_folder(root_, "sub");
    // The callback says yes from its first call, so the walk has to end with the cancel error and
    // not with a partial result.
    const auto error = storage_error_of([&] { collect({.should_cancel = [] { return true; }}); });
    EXPECT_TRUE(error.is_operation_canceled());
}

TEST_F(TreeTest, ALocationOfAnotherProviderFailsBeforeAnyClientIsBuilt) {
    // Points the client settings at a file that does not exist. Building a client would fail on
    // that, so getting the provider error instead proves which check comes first.
    env_.set(CLIENT_JSON_ENV.data(), (temp_.path() / "no-client-file.json").string());
    const StorageLocation dropbox("dropbox", "root", "Dropbox");
    const auto error = storage_error_of(
        [&] { collect_google_drive_files(dropbox, {.environment = environment()}); });
    EXPECT_EQ(error.code(), QStringLiteral("storage_unsupported_provider"));
    EXPECT_EQ(error.message(), QStringLiteral("Unsupported provider: dropbox"));
}

// Zero counts as "not set" and gives the default of 4, while a negative number is raised to 1. 7
// passes through, so the default is no upper limit.
TEST(CollectionWorkerCount, DefaultsToFourAndNeverGoesBelowOne) {
    EXPECT_EQ(collection_worker_count(std::nullopt), 4);
    EXPECT_EQ(collection_worker_count(0), 4);
    EXPECT_EQ(collection_worker_count(-3), 1);
    EXPECT_EQ(collection_worker_count(7), 7);
}

TEST(OpenGoogleDriveFileUrl, UsesGooglesOwnLinkElseTheWebViewOfTheId) {
    EXPECT_EQ(open_google_drive_file_url("abc", QStringLiteral("https://docs.google.com/document/d/abc/edit")),
              QStringLiteral("https://docs.google.com/document/d/abc/edit"));
    // None of these may be opened as given: no link, an empty one, another scheme, plain http, and
    // a host that merely begins with drive.google.com. The last shows that the whole host has to
    // be compared, not the start of the text.
    for (const auto& link : std::vector<std::optional<QString>>{std::nullopt, QString(), QStringLiteral("javascript:alert(1)"),
                                                                QStringLiteral("http://drive.google.com/file/d/abc/view"),
                                                                QStringLiteral("https://drive.google.com.evil.example/x")}) {
        EXPECT_EQ(open_google_drive_file_url("abc", link), QStringLiteral("https://drive.google.com/file/d/abc/view"))
            << link.value_or("(none)").toStdString();
    }
}

// --- the adapter

class AdapterTest : public TreeTest {
protected:
    // Built from the fixture's environment before SetUp runs, so it depends on nothing that SetUp
    // makes.
    GoogleDriveSyncAdapter adapter_{environment()};
};

TEST_F(AdapterTest, BuildsClientsCollectsWithABorrowedClientAndEnsuresFolders) {
    EXPECT_EQ(adapter_.provider_key(), QStringLiteral("google_drive"));
    auto client = adapter_.client({.write_access = true, .request_budget = budget_});
    // A borrowed view of the object that client owns. The cast reaches the Drive client inside, to
    // see that both options arrived there.
    auto* drive = dynamic_cast<GoogleDriveProviderClient*>(client.get());
    ASSERT_NE(drive, nullptr);
    EXPECT_TRUE(drive->drive().write_access());
    EXPECT_EQ(drive->drive().request_budget(), budget_);

    google_.add_file(root_, "f.txt", "x");
    const auto tree = adapter_.collect_files(location(), {.client = client.get()});
    EXPECT_EQ(tree.files.size(), 1u);

    // A file with the wanted name must not be taken for the folder; Drive accepts a folder beside
    // it.
    google_.add_file(root_, "Photos", "a file, not a folder");
    const auto made = adapter_.ensure_child_folder(*client, QString::fromStdString(root_), QStringLiteral("Photos"));
    EXPECT_EQ(google_.item(made.toStdString())->mime_type, "application/vnd.google-apps.folder");
    // The second call has to find the folder made by the first and return the same id, which is
    // why just one POST is counted below.
    EXPECT_EQ(adapter_.ensure_child_folder(*client, QString::fromStdString(root_), QStringLiteral("Photos")), made);
    EXPECT_EQ(google_.api().requests_to("POST", "/drive/v3/files").size(), 1u);
}

// One row of the space check: the quota Google reports, the bytes to copy and the outcome wanted.
struct CapacityCase {
    const char* name;
    nlohmann::json quota;
    std::int64_t required;
    std::optional<QString> drive_id;
    // Empty when the adapter has no verdict to give, which is different from a verdict of "ok".
    std::optional<PreviewCapacityCheck> expected;
    // Whether the quota may be requested at all; a case decided without it must not cost a
    // request.
    bool asks;
};

TEST_F(AdapterTest, WeighsTheFreeSpaceAgainstTheBytesToCopy) {
    // A shared drive and a copy of 0 bytes are settled without asking; a missing limit shows only
    // in the reply. Then 3000 - 2000 leaves 1000, less than the 2000 required, which blocks the
    // sync, and 5000000 - 1000 leaves 4999000, enough for 1234567.
    const CapacityCase cases[] = {
        {"SharedDrive", {{"limit", "10"}, {"usage", "0"}}, 5, QStringLiteral("drive-1"), std::nullopt, false},
        {"NothingToCopy", {{"limit", "10"}, {"usage", "0"}}, 0, std::nullopt, std::nullopt, false},
        {"NoLimit", {{"usage", "10"}}, 5, std::nullopt, std::nullopt, true},
        {"Insufficient", {{"limit", "3000"}, {"usage", "2000"}}, 2000, std::nullopt,
         PreviewCapacityCheck{.provider = "google_drive", .required_bytes = 2000, .available_bytes = 1000,
                              .status = "insufficient_space",
                              .message = "Google Drive needs 2,000 bytes free, but only 1,000 is available. Free up "
                                         "storage, then run Preview again before syncing.",
                              .blocks_sync = true},
         true},
        {"Enough", {{"limit", "5000000"}, {"usage", "1000"}}, 1234567, std::nullopt,
         PreviewCapacityCheck{.provider = "google_drive", .required_bytes = 1234567, .available_bytes = 4999000,
                              .status = "ok",
                              .message = "Google Drive space check passed: 1,234,567 bytes required, 4,999,000 available.",
                              .blocks_sync = false},
         true},
    };
    for (const auto& c : cases) {
        google_.set_storage_quota(c.quota);
        // Clears the record so that the count below covers this case alone.
        google_.api().clear_requests();
        EXPECT_EQ(adapter_.capacity_check(location(c.drive_id), c.required), c.expected) << c.name;
        EXPECT_EQ(google_.api().requests_to("GET", "/drive/v3/about").size(), c.asks ? 1u : 0u) << c.name;
    }
}

// Registering twice has to leave a single entry, and the lookup ignores the case of the key.
TEST(DefaultRegistry, KnowsGoogleDriveOnceRegistered) {
    register_google_drive_adapter();
    register_google_drive_adapter();
    EXPECT_EQ(sync_provider_adapter(QStringLiteral("Google_Drive"))->provider_key(), QStringLiteral("google_drive"));
    EXPECT_EQ(default_provider_registry().provider_keys().count(QStringLiteral("google_drive")), 1);
}

} // namespace
} // namespace quillmere::storage::google_drive
