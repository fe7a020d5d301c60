/*
 * Runs the recursive Dropbox listing, the adapter around it and the two web link helpers against a
 * fake Dropbox. The tree tests share a fixture that stores a refresh token and fills /Root with a
 * few files; they then run the walk with a client of the test environment and check the records,
 * the list_folder requests the fake received, or the error. Tests that need an odd listing queue
 * raw JSON replies before the walk, and the fake hands these out in the order queued, one for each
 * folder listed. The link tests at the end are plain functions of their input and need no fake.
 */
#include "fixture.h"

#include "storage/dropbox/adapter.h"
#include "storage/dropbox/errors.h"
#include "storage/dropbox/file_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

namespace quillmere::storage::dropbox {
namespace {

using namespace testing;
using quillmere::testing::FakeHttpReply;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The relative path given here must show up nowhere in the results: the walk starts at root_id, so
// a file is recorded as sub/e.jpg and not below ignored/below. The account id is there to be found
// again on the records.
StorageLocation dropbox_location(const QString& root_id, const QString& display_name) {
    return StorageLocation(QStringLiteral("dropbox"), root_id, display_name,
                           {.relative_path = QStringLiteral("ignored/below"), .account_id = QStringLiteral("dbid:1")});
}

class DropboxTreeTest : public ::testing::Test {
protected:
    // The token has to be stored before a client is made. Without it the first request would start
    // a browser sign-in on the fixed callback port, which this fixture does not lock.
    void SetUp() override {
        t.seed_refresh_token();
        // The exclude cases depend on this shape: a folder named a at the top and another below x,
        // .DS_Store at two depths, and one folder without files.
        t.fake.add_file("/Root/photo.jpg", "photo", "2024-03-01T10:00:00Z");
        t.fake.add_file("/Root/a/b.txt", "bee");
        t.fake.add_file("/Root/a/c.jpg", "sea");
        t.fake.add_file("/Root/x/a/d.jpg", "dee");
        t.fake.add_file("/Root/.DS_Store", "junk");
        t.fake.add_file("/Root/sub/.DS_Store", "junk");
        t.fake.add_file("/Root/sub/e.jpg", "eee");
        t.fake.add_folder("/Root/empty");
    }

    // Options hold a plain pointer to the client, so the client is a local that outlives the walk
    // and the caller's options are copied before the pointer is set. A client set by the caller
    // would be replaced.
    DropboxTreeResult collect(const CollectOptions& options) {
        auto client = t.client();
        CollectOptions with_client = options;
        with_client.client = client.get();
        return collect_dropbox_files(location, with_client, t.settings());
    }

    // Keeps the order in which the result yields its records, so that callers can check the order
    // of the walk too.
    static std::vector<QString> paths(const DropboxTreeResult& result) {
        std::vector<QString> out;
        for (const auto& record : result.files) out.push_back(record.relative_path);
        return out;
    }

    // The path argument of the list_folder requests in the order the fake received them, which
    // shows the folders that were entered, including those without files.
    std::vector<std::string> listed_paths() {
        std::vector<std::string> out;
        for (const auto& request : t.fake.api().requests_to("POST", "/2/files/list_folder")) {
            out.push_back(nlohmann::json::parse(request.body)["path"]);
        }
        return out;
    }

    DropboxTestEnv t;
    // Not const: a test that walks another root assigns a new location before it calls collect().
    StorageLocation location = dropbox_location(QStringLiteral("/Root"), QStringLiteral("Dropbox: /Root"));
};

struct ExcludeCase {
    const char* name;
    QStringList patterns;
    // In the expected order of the walk, not just as a set.
    std::vector<QString> files;
};

// GoogleTest prints a parameter through this operator, so a failure shows the case name.
std::ostream& operator<<(std::ostream& out, const ExcludeCase& c) { return out << c.name; }

class DropboxTreeExcludeTest : public DropboxTreeTest, public ::testing::WithParamInterface<ExcludeCase> {};

// Within a folder the subfolders come first, by name, and then its own files: with no pattern,
// everything below a, sub and x precedes .DS_Store and photo.jpg of the root. ElementsAreArray
// fails on a wrong order as well as on a missing path.
TEST_P(DropboxTreeExcludeTest, WalksDepthFirstFoldersFirstAndSkipsExcludedPaths) {
    EXPECT_THAT(paths(collect({.exclude_patterns = GetParam().patterns})), ElementsAreArray(GetParam().files));
}

// A pattern without an inner slash matches at any depth, one with an inner slash from the root. So
// "a/" drops a/b.txt, a/c.jpg and also x/a/d.jpg, while "x/a" drops x/a/d.jpg and leaves the top
// folder a alone.
INSTANTIATE_TEST_SUITE_P(
    Patterns, DropboxTreeExcludeTest,
    ::testing::Values(
        ExcludeCase{"none", {}, {"a/b.txt", "a/c.jpg", "sub/.DS_Store", "sub/e.jpg", "x/a/d.jpg", ".DS_Store", "photo.jpg"}},
        ExcludeCase{"component_wildcard", {"*.txt"}, {"a/c.jpg", "sub/.DS_Store", "sub/e.jpg", "x/a/d.jpg", ".DS_Store", "photo.jpg"}},
        ExcludeCase{"folder_name_at_any_depth", {"a/"}, {"sub/.DS_Store", "sub/e.jpg", ".DS_Store", "photo.jpg"}},
        ExcludeCase{"file_name_at_any_depth", {".DS_Store"}, {"a/b.txt", "a/c.jpg", "sub/e.jpg", "x/a/d.jpg", "photo.jpg"}},
        ExcludeCase{"anchored_path", {"x/a"}, {"a/b.txt", "a/c.jpg", "sub/.DS_Store", "sub/e.jpg", ".DS_Store", "photo.jpg"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DropboxTreeTest, ExcludedFoldersAreNotEntered) {
    collect({.exclude_patterns = {QStringLiteral("a/")}});
    // Neither /Root/a nor /Root/x/a is requested, so the pattern stops the descent rather than
    // filtering files afterwards. The empty folder still costs a listing.
    EXPECT_THAT(listed_paths(), ElementsAre("/Root", "/Root/empty", "/Root/sub", "/Root/x"));
}

TEST_F(DropboxTreeTest, RecordsCarryPathsIdsLinksAndHashes) {
    const auto result = collect({});
    EXPECT_TRUE(result.skipped.isEmpty());
    const auto item = t.fake.item("/Root/sub/e.jpg");
    // Records are found by Dropbox file id, not by path. A missing id gives a null pointer, hence
    // the ASSERT before the first use.
    const auto* record = result.files.find(QString::fromStdString(item->id));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->relative_path, QStringLiteral("sub/e.jpg"));
    EXPECT_EQ(record->display_relative_path, QStringLiteral("sub/e.jpg"));
    EXPECT_EQ(record->path_key(), std::filesystem::path("sub/e.jpg"));
    EXPECT_EQ(record->size, 3);
    // SetUp gives this file no time, so the expected value is the one the fake assigns.
    EXPECT_EQ(record->modified_epoch, 1706688309);
    EXPECT_EQ(record->web_view_link, QString::fromStdString(t.fake.web_base()) + QStringLiteral("/home/Root/sub/e.jpg"));
    EXPECT_EQ(record->content_hash, QString::fromStdString(FakeDropbox::content_hash("eee")));
    EXPECT_EQ(record->entry.path_display, QStringLiteral("/Root/sub/e.jpg"));
    // The record's location is the walked one with the relative path replaced and the item id
    // added; the account id carries over.
    EXPECT_EQ(record->location, location.with_relative_path(std::filesystem::path("sub/e.jpg"), record->item_id));
    EXPECT_EQ(record->location.account_id(), QStringLiteral("dbid:1"));
}

TEST_F(DropboxTreeTest, ProgressStartsWithTheLocationThenCountsFiles) {
    std::vector<quillmere::base::Progress> updates;
    collect({.progress = [&](const quillmere::base::Progress& update) { updates.push_back(update); },
             .label = QStringLiteral("Reading Dropbox")});
    // One update for the location and one for each of the seven files, so the index of an update
    // equals the number of files found by then: updates[2] reports 2, updates[7] reports 7.
    ASSERT_EQ(updates.size(), 8u);
    EXPECT_EQ(updates[0], (quillmere::base::Progress{.stage = "Reading Dropbox", .detail = "Dropbox: /Root", .busy = true}));
    EXPECT_EQ(updates[2], (quillmere::base::Progress{.stage = "Reading Dropbox", .detail = "2 files found", .done = 2, .busy = true}));
    EXPECT_EQ(updates[7].done, 7);

    updates.clear();
    location = dropbox_location(QStringLiteral("/Root/empty"), QStringLiteral("Dropbox: /Root/empty"));
    EXPECT_TRUE(collect({.progress = [&](const quillmere::base::Progress& update) { updates.push_back(update); }}).files.empty());
    // No file, hence no count: the opening update stands alone. Its stage is the default label,
    // since this call sets none.
    EXPECT_THAT(updates, ElementsAre(quillmere::base::Progress{.stage = "Scanning files", .detail = "Dropbox: /Root/empty", .busy = true}));
}

TEST_F(DropboxTreeTest, SparseEntriesAndNamesThatCannotBePaths) {
    // The queued reply stands in for the listing of /Root. The first entry lacks path, size and
    // time; the other two have names that cannot serve as one path component.
    t.fake.api().enqueue("POST", "/2/files/list_folder", FakeHttpReply::json(200, R"({"has_more": false, "entries": [
        {".tag": "file", "name": "bare.bin", "id": "id:bare"},
        {".tag": "file", "name": "..", "id": "id:dots", "path_display": "/Root/.."},
        {".tag": "folder", "name": "a\\b", "id": "id:slash", "path_display": "/Root/a\\b"}]})"));
    const auto result = collect({});
    ASSERT_EQ(result.files.size(), 1u);
    const auto& bare = *result.files.begin();
    EXPECT_EQ(bare.relative_path, QStringLiteral("bare.bin"));
    // A missing size becomes 0, while a missing link or time stays unset.
    EXPECT_EQ(bare.size, 0);
    EXPECT_EQ(bare.web_view_link, std::nullopt);
    EXPECT_EQ(bare.modified_epoch, std::nullopt);
    // Skipped names are reported instead of failing the walk. The JSON parser turns the doubled
    // backslash of the raw literal into one, so both sides hold a\b.
    EXPECT_EQ(result.skipped, (QStringList{"..", "a\\b"}));
}

TEST_F(DropboxTreeTest, FailuresEndTheWalk) {
    location = dropbox_location(QStringLiteral("/Nowhere"), QStringLiteral("Dropbox: /Nowhere"));
    EXPECT_EQ(storage_error([&] { collect({}); }),
              std::make_pair(QStringLiteral("dropbox_item_missing"), QStringLiteral("Dropbox request failed: path/not_found/..")));

    location = dropbox_location(QStringLiteral("/Root"), QStringLiteral("Dropbox: /Root"));
    int checks = 0;
    // True on the third check alone: the walk has to act on that single answer, and it ends with
    // an error rather than a partial result.
    EXPECT_EQ(error_code([&] { collect({.should_cancel = [&] { return ++checks == 3; }}); }),
              QStringLiteral("storage_operation_canceled"));

    const StorageLocation drive(QStringLiteral("google_drive"), QStringLiteral("root"), QStringLiteral("Drive"));
    EXPECT_EQ(storage_error([&] { collect_dropbox_files(drive, {}, t.settings()); }),
              std::make_pair(QStringLiteral("storage_unsupported_provider"), QStringLiteral("Unsupported provider: google_drive")));
}

TEST_F(DropboxTreeTest, AFolderListedInsideItselfIsAListingError) {
    const auto folder = [](const char* name, const char* id, const char* path) {
        return std::string(R"({".tag": "folder", "name": ")") + name + R"(", "id": ")" + id +
               R"(", "path_display": ")" + path + R"("})";
    };
    const auto page = [](const std::string& entries) {
        return FakeHttpReply::json(200, R"({"has_more": false, "entries": [)" + entries + "]}");
    };
    struct Case {
        const char* name;
        std::vector<std::string> pages;
    };
    // Paths are compared without regard to case or a trailing slash: "/root/" is the walked /Root,
    // and "/ROOT/a" is /Root/A under a new id. In the middle case the path is new but id:a
    // repeats. Without these checks such a listing could lead the walk down without end.
    for (const Case& c : {Case{"its_own_path", {folder("Root", "id:r", "/root/")}},
                          Case{"an_id_seen_above", {folder("A", "id:a", "/Root/A"), folder("A", "id:a", "/Root/A/A")}},
                          Case{"a_path_seen_above", {folder("A", "id:a", "/Root/A"), folder("B", "id:b", "/ROOT/a")}}}) {
        SCOPED_TRACE(c.name);
        // Each page answers one listing and the last one holds the offending folder, so a case
        // uses up its replies and leaves none for the next.
        for (const auto& entries : c.pages) t.fake.api().enqueue("POST", "/2/files/list_folder", page(entries));
        EXPECT_EQ(error_code([&] { collect({}); }), QStringLiteral("dropbox_listing_invalid"));
    }
}

// Two places for one id means the folder changed during the walk (a move between two listings). Keeping
// one would lose a file silently; keeping both would show one file as two copies of each other.
TEST_F(DropboxTreeTest, TwoEntriesWithOneIdEndTheWalkNamingBothPaths) {
    // Folders go first, so Old is listed before the root's own report.pdf is taken. That is why
    // the message names 'Old/report.pdf' first.
    t.fake.api().enqueue("POST", "/2/files/list_folder", FakeHttpReply::json(200, R"({"has_more": false, "entries": [
        {".tag": "folder", "name": "Old", "id": "id:old", "path_display": "/Root/Old"},
        {".tag": "file", "name": "report.pdf", "id": "id:moved", "path_display": "/Root/report.pdf"}]})"));
    t.fake.api().enqueue("POST", "/2/files/list_folder", FakeHttpReply::json(200, R"({"has_more": false, "entries": [
        {".tag": "file", "name": "report.pdf", "id": "id:moved", "path_display": "/Root/Old/report.pdf"}]})"));
    EXPECT_EQ(storage_error([&] { collect({}); }),
              std::make_pair(QStringLiteral("dropbox_listing_invalid"),
                             QStringLiteral("Dropbox listed the same file at 'Old/report.pdf' and at 'report.pdf'. "
                                            "The folder may have changed during the scan; scan it again.")));
}

TEST_F(DropboxTreeTest, AdapterCollectsWithAClientOfItsOwn) {
    // One listing only: a client of its own shares the process-wide budget, which spaces requests in real time.
    DropboxSyncAdapter adapter(t.settings());
    // The options name no client, so the adapter has to supply one. Paths are relative to the
    // walked folder: .DS_Store, without sub in front.
    const auto result = adapter.collect_files(dropbox_location(QStringLiteral("/Root/sub"), QStringLiteral("sub")),
                                              {.exclude_patterns = {QStringLiteral("*.jpg")}});
    EXPECT_THAT(paths(result), ElementsAre(".DS_Store"));
}

struct UrlCase {
    const char* name;
    std::optional<QString> path_display;
    std::optional<QString> web_view_link;
    QString expected;  // empty: refused
};

std::ostream& operator<<(std::ostream& out, const UrlCase& c) { return out << c.name; }

class OpenDropboxFileUrlTest : public ::testing::TestWithParam<UrlCase> {};

// An empty expected value stands for a refusal, which must be a std::invalid_argument with this
// exact text; a normal return is recorded as a failure.
TEST_P(OpenDropboxFileUrlTest, LinksOrBuildsTheWebPage) {
    const auto& c = GetParam();
    const DropboxFileUrlOptions options{.path_display = c.path_display, .web_view_link = c.web_view_link};
    if (c.expected.isEmpty()) {
        try {
            open_dropbox_file_url(options);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Dropbox open URLs require a path or web view link.");
        }
    } else {
        EXPECT_EQ(open_dropbox_file_url(options), c.expected);
    }
}

// A usable link wins over the path; an empty, foreign or plain http link falls back to the path,
// and without a path the call is refused. Segments are encoded one by one, so "a b#1?.jpg" becomes
// a%20b%231%3F.jpg while the slashes stay. A bare # or ? would start a fragment or a query.
INSTANTIATE_TEST_SUITE_P(
    Links, OpenDropboxFileUrlTest,
    ::testing::Values(
        UrlCase{"relative_path", "Photos/a.jpg", std::nullopt, "https://www.dropbox.com/home/Photos/a.jpg"},
        UrlCase{"encoded_segments", "/Photos/a b#1?.jpg", std::nullopt,
                "https://www.dropbox.com/home/Photos/a%20b%231%3F.jpg"},
        UrlCase{"link_wins", "/P/a.jpg", "https://www.dropbox.com/s/abc/a.jpg?dl=0", "https://www.dropbox.com/s/abc/a.jpg?dl=0"},
        UrlCase{"empty_link", "/P/a.jpg", "", "https://www.dropbox.com/home/P/a.jpg"},
        UrlCase{"foreign_link_ignored", "/P/a.jpg", "https://dropbox.com.example.net/a", "https://www.dropbox.com/home/P/a.jpg"},
        UrlCase{"plain_http_ignored", "/P/a.jpg", "http://www.dropbox.com/a", "https://www.dropbox.com/home/P/a.jpg"},
        UrlCase{"foreign_link_alone", std::nullopt, "javascript:alert(1)", ""},
        UrlCase{"nothing", std::nullopt, std::nullopt, ""},
        UrlCase{"empty_path", "", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DropboxWebLink, OnlyHttpsOnDropboxHosts) {
    EXPECT_TRUE(is_dropbox_web_link(QStringLiteral("https://dropbox.com/home")));
    EXPECT_TRUE(is_dropbox_web_link(QStringLiteral("https://dl.dropbox.com/s/x")));
    // The second argument admits one more base, and its port counts: 4443 passes where 9999 does
    // not.
    EXPECT_TRUE(is_dropbox_web_link(QStringLiteral("https://127.0.0.1:4443/home/a"), QStringLiteral("https://127.0.0.1:4443")));
    EXPECT_FALSE(is_dropbox_web_link(QStringLiteral("https://127.0.0.1:9999/home/a"), QStringLiteral("https://127.0.0.1:4443")));
    // The host ends in dropbox.com but not after a dot, so a bare suffix comparison would let it
    // through.
    EXPECT_FALSE(is_dropbox_web_link(QStringLiteral("https://evildropbox.com/")));
    EXPECT_FALSE(is_dropbox_web_link(QStringLiteral("https://user@www.dropbox.com/")));
    EXPECT_FALSE(is_dropbox_web_link(QStringLiteral("file:///etc/passwd")));
}

} // namespace
} // namespace quillmere::storage::dropbox
