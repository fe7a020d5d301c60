/*
 * Tests the Dropbox client against a fake HTTP API, along with the entry, path and case folding
 * functions it relies on. A test seeds items in the fake or queues raw replies, which are served
 * before the seeded content, then calls the client. It checks both the result and the traffic:
 * recorded requests, the waits passed to the sleeper and the time held back by the request budget.
 * Sleeps and requests add up over a test, so later expectations include earlier calls unless the
 * log is cleared.
 */
#include "fixture.h"

#include "storage/dropbox/case_folding.h"
#include "storage/dropbox/entry.h"
#include "storage/dropbox/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace quillmere::storage::dropbox {
namespace {

using namespace testing;
using quillmere::testing::FakeHttpReply;
using ::testing::ElementsAre;

class DropboxClientTest : public ::testing::Test {
protected:
    void SetUp() override { t.seed_refresh_token(); }

    // Keeps the order of the entries, so comparisons with it check the sorting as well.
    std::vector<QString> names(const std::vector<RemoteEntry>& entries) {
        std::vector<QString> result;
        for (const auto& entry : entries) result.push_back(entry.name);
        return result;
    }
    // Bodies of the recorded POST requests to this path, oldest first. They are compared as parsed
    // JSON, so spacing and key order do not matter.
    std::vector<nlohmann::json> bodies(const std::string& path) {
        std::vector<nlohmann::json> result;
        for (const auto& request : t.fake.api().requests_to("POST", path)) result.push_back(nlohmann::json::parse(request.body));
        return result;
    }

    DropboxTestEnv t;
};

TEST_F(DropboxClientTest, ListsEveryPageWithFoldersFirstByFoldedName) {
    t.fake.add_file("/b.txt", "b");
    t.fake.add_folder("/zeta");
    // This name and "STRASSE.TXT" below both fold to "strasse.txt" and so tie in the sort.
    t.fake.add_file("/Straße.txt", "1");
    t.fake.add_file("/A.txt", "a");
    t.fake.add_folder("/Beta");
    t.fake.add_file("/STRASSE.TXT", "2");
    t.fake.add_file("/c.txt", "c");
    // Seven items at three a page make three pages: one list_folder request and two continuations.
    // The expected order runs across pages, so sorting has to wait until the pages are joined.
    t.fake.set_list_page_size(3);

    auto client = t.client();
    const auto children = client->list_children(QStringLiteral("root"));
    // Equal folded names keep the order of the reply.
    EXPECT_THAT(names(children), ElementsAre("Beta", "zeta", "A.txt", "b.txt", "c.txt", "Straße.txt", "STRASSE.TXT"));

    const auto lists = t.fake.api().requests_to("POST", "/2/files/list_folder");
    ASSERT_EQ(lists.size(), 1u);
    // The raw text is compared here, so key order and spacing count too. The root is sent as an
    // empty path, not as "root".
    EXPECT_EQ(lists[0].body, R"({"path": "", "recursive": false, "include_deleted": false})");
    EXPECT_EQ(lists[0].header("Content-Type"), "application/json");
    EXPECT_EQ(lists[0].header("Authorization"), "Bearer " + t.fake.access_tokens().back());
    const auto continues = bodies("/2/files/list_folder/continue");
    ASSERT_EQ(continues.size(), 2u);
    for (const auto& body : continues) {
        // A continuation carries the cursor and nothing else; the path and flags belong to the
        // first request.
        EXPECT_EQ(body.size(), 1u);
        EXPECT_TRUE(body["cursor"].is_string());
    }
}

TEST_F(DropboxClientTest, ListingAFolderSendsItsPathAndEmptyPagesAddNothing) {
    t.fake.add_file("/A/x.bin", "x");
    auto client = t.client();
    EXPECT_THAT(names(client->list_children(QStringLiteral("/A"))), ElementsAre("x.bin"));
    EXPECT_EQ(bodies("/2/files/list_folder").back()["path"], "/A");

    // Entries that are not objects are skipped, and a last page may lack both entries and cursor.
    // The queued replies hide the seeded x.bin, so the result is empty.
    t.fake.api().enqueue("POST", "/2/files/list_folder",
                         FakeHttpReply::json(200, R"({"cursor": "c1", "has_more": true, "entries": [1, "x"]})"));
    t.fake.api().enqueue("POST", "/2/files/list_folder/continue", FakeHttpReply::json(200, R"({"has_more": false})"));
    EXPECT_TRUE(client->list_children(QStringLiteral("/A")).empty());
    EXPECT_EQ(bodies("/2/files/list_folder/continue").back(), nlohmann::json::parse(R"({"cursor": "c1"})"));
}

TEST_F(DropboxClientTest, APageThatRepeatsACursorCountsAsAFailedTryAndIsDropped) {
    // Builds a page with one file entry, whose name also forms its id.
    const auto page = [](const char* cursor, bool more, const char* name) {
        return FakeHttpReply::json(200, std::string(R"({"cursor": ")") + cursor + R"(", "has_more": )" +
                                            (more ? "true" : "false") + R"(, "entries": [{".tag": "file", "name": ")" +
                                            name + R"(", "id": "id:)" + name + R"("}]})");
    };
    auto& api = t.fake.api();
    auto client = t.client();
    // The pages c1 and c2 are accepted. Asking with c2 then returns c1, seen before, and c2, the
    // cursor just sent; both pages are dropped and the same request goes out again until c3
    // arrives. That makes four continuations, the last three with c2, and waits of 1 and 2
    // seconds.
    api.enqueue("POST", "/2/files/list_folder", page("c1", true, "first"));
    api.enqueue("POST", "/2/files/list_folder/continue", page("c2", true, "second"));
    api.enqueue("POST", "/2/files/list_folder/continue", page("c1", true, "again"));
    api.enqueue("POST", "/2/files/list_folder/continue", page("c2", true, "again"));
    api.enqueue("POST", "/2/files/list_folder/continue", page("c3", false, "last"));
    // Sorted by name, which puts "last" before "second"; no entry called "again" gets through.
    EXPECT_THAT(names(client->list_children(QStringLiteral("/A"))), ElementsAre("first", "last", "second"));
    EXPECT_EQ(t.sleeps(), (std::vector<double>{1, 2}));
    const auto continues = bodies("/2/files/list_folder/continue");
    ASSERT_EQ(continues.size(), 4u);
    EXPECT_EQ(continues[0]["cursor"], "c1");
    for (std::size_t i = 1; i < continues.size(); ++i) EXPECT_EQ(continues[i]["cursor"], "c2");

    api.clear_requests();
    // Starts over with a repeat that does not end: seven continuations all return the used cursor
    // c1. Seven tries with six waits between them use up the limit, and the listing fails instead
    // of looping or returning a partial result.
    api.enqueue("POST", "/2/files/list_folder", page("c1", true, "first"));
    for (int i = 0; i < 7; ++i) api.enqueue("POST", "/2/files/list_folder/continue", page("c1", true, "again"));
    EXPECT_EQ(error_code([&] { client->list_children(QStringLiteral("/A")); }), QStringLiteral("dropbox_listing_invalid"));
    EXPECT_EQ(bodies("/2/files/list_folder/continue").size(), 7u);
    // Clearing the requests left the sleeps alone, so the 1 and 2 from the first part still lead
    // the list.
    EXPECT_EQ(t.sleeps(), (std::vector<double>{1, 2, 1, 2, 4, 8, 16, 32}));
}

TEST_F(DropboxClientTest, CancelIsCheckedBetweenPages) {
    t.fake.set_list_page_size(1);
    t.fake.add_file("/A/1.txt", "1");
    t.fake.add_file("/A/2.txt", "2");
    t.fake.add_file("/A/3.txt", "3");
    auto client = t.client();
    int checks = 0;
    // The first two checks pass and the third cancels. Of the three one-file pages, the first and
    // one continuation are requested and the third is not.
    EXPECT_EQ(error_code([&] { client->list_children(QStringLiteral("/A"), {.should_cancel = [&] { return ++checks > 2; }}); }),
              QStringLiteral("storage_operation_canceled"));
    EXPECT_EQ(t.fake.api().requests_to("POST", "/2/files/list_folder").size(), 1u);
    EXPECT_EQ(t.fake.api().requests_to("POST", "/2/files/list_folder/continue").size(), 1u);
}

TEST_F(DropboxClientTest, FindsChildrenByExactName) {
    t.fake.add_folder("/A/Photos");
    t.fake.add_file("/A/photos.txt", "p");
    auto client = t.client();
    const auto found = client->find_children_by_name(QStringLiteral("/A"), QStringLiteral("Photos"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path_display, QStringLiteral("/A/Photos"));
    // The match respects case here, unlike in the helper that ensures a child folder, so "photos"
    // does not find "Photos".
    EXPECT_TRUE(client->find_children_by_name(QStringLiteral("/A"), QStringLiteral("photos")).empty());
}

TEST(DropboxEntry, ReadsMetadataObjects) {
    const auto file = DropboxEntry::from_metadata(nlohmann::json::parse(R"({
        ".tag": "file", "name": "a.jpg", "path_lower": "/p/a.jpg", "path_display": "/P/a.jpg", "id": "id:1",
        "client_modified": "2024-01-31T08:05:09.75Z", "server_modified": "2024-02-01T00:00:00Z", "rev": "0151",
        "size": 12, "content_hash": "abc"})"));
    // The id member wins over the lower-case path, and client_modified wins over server_modified.
    EXPECT_EQ(file, (DropboxEntry{.item_id = "id:1", .name = "a.jpg", .path_display = "/P/a.jpg", .tag = "file",
                                  .size = 12, .revision = QStringLiteral("0151"),
                                  .modified_time = QStringLiteral("2024-01-31T08:05:09.75Z"),
                                  .content_hash = QStringLiteral("abc")}));
    // The fraction is cut off: 08:05:09.75 counts as 08:05:09 UTC.
    EXPECT_EQ(file.modified_epoch(), 1706688309);
    EXPECT_EQ(file.capabilities(), (StorageItemCapabilities{.can_read = true, .can_write = true, .can_trash = true,
                                                            .can_download = true}));

    // Without an id the lower-case path stands in for it, and an empty rev counts as no revision.
    const auto bare = DropboxEntry::from_metadata(
        nlohmann::json::parse(R"({".tag": "folder", "name": "P", "path_lower": "/p", "rev": ""})"));
    EXPECT_EQ(bare.item_id, QStringLiteral("/p"));
    EXPECT_EQ(bare.revision, std::nullopt);
    EXPECT_EQ(bare.modified_epoch(), std::nullopt);
    EXPECT_EQ(bare.size, std::nullopt);
    // A folder can be listed but not read or downloaded; a file is the other way round.
    EXPECT_EQ(bare.capabilities(), (StorageItemCapabilities{.can_list = true, .can_write = true, .can_trash = true}));

    // With no client_modified, the server's time is used.
    const auto server_time = DropboxEntry::from_metadata(
        nlohmann::json::parse(R"({".tag": "file", "server_modified": "2024-02-01T00:00:00Z"})"));
    EXPECT_EQ(server_time.modified_epoch(), 1706745600);

    const auto remote = file.to_remote_entry();
    EXPECT_FALSE(remote.is_folder);
    EXPECT_EQ(remote.modified_epoch, 1706688309);
    // The revision becomes the version of the provider-neutral entry.
    EXPECT_EQ(remote.version, QStringLiteral("0151"));
}

TEST(DropboxEntry, SizesAreWholeByteCountsAnInt64Holds) {
    // Puts the number into the JSON text unquoted, so the parser decides whether it is a signed,
    // unsigned or floating-point value, and each kind has to be checked.
    const auto size_of = [](const char* size) {
        return DropboxEntry::from_metadata(
                   nlohmann::json::parse(std::string(R"({".tag": "file", "name": "a", "size": )") + size + "}"))
            .size;
    };
    EXPECT_EQ(size_of("0"), 0);
    EXPECT_EQ(size_of("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    // A floating-point value is accepted when it is whole.
    EXPECT_EQ(size_of("12.0"), 12);
    // The limit is 2^63 - 1. 9223372036854775808 is one more, 18446744073709551615 fits an
    // unsigned 64-bit integer alone, and 9.3e18 lies just above the limit as a double. Such values
    // must be refused before conversion, as an out-of-range cast from double is undefined.
    // Negative sizes are refused although they would fit.
    for (const char* size : {"-1", "1e300", "-1e300", "18446744073709551615", "9223372036854775808",
                             "9.3e18", "12.5"}) {
        EXPECT_EQ(storage_error([&] { size_of(size); }),
                  std::make_pair(QStringLiteral("dropbox_response_invalid"),
                                 QStringLiteral("Dropbox returned an invalid response.")))
            << size;
    }
}

TEST(DropboxListing, RootIsOneEntryWithoutRequest) {
    // Made by a free function without a client, so no request is involved. The display path is
    // empty, as the root has no path of its own.
    const auto root = dropbox_root_entry().to_remote_entry();
    EXPECT_EQ(root.item_id, QStringLiteral("root"));
    EXPECT_EQ(root.name, QStringLiteral("Dropbox"));
    EXPECT_TRUE(root.path_display.isEmpty());
    EXPECT_TRUE(root.is_folder);
}

TEST(DropboxListing, FullCaseFolding) {
    // The sharp s folds to two letters, which a mapping of one character to one character cannot
    // do.
    EXPECT_EQ(full_case_fold(QStringLiteral("Straße")), full_case_fold(QStringLiteral("STRASSE")));
    // U+01F0 folds to j plus a combining caron, again two code points, and capital sigma to its
    // small form.
    EXPECT_EQ(full_case_fold(QString::fromUcs4(U"\u01F0 \u03A3")), QString::fromUcs4(U"j\u030C \u03C3"));
    // This letter lies outside the 16-bit range and takes two units in a QString, so folding has
    // to go by code point rather than by unit.
    EXPECT_EQ(full_case_fold(QString::fromUcs4(U"\U00010400")), QString::fromUcs4(U"\U00010428"));
}

struct ChildPathCase {
    const char* parent;
    const char* path;
};

class DropboxChildPathTest : public ::testing::TestWithParam<ChildPathCase> {};

TEST_P(DropboxChildPathTest, JoinsParentAndName) {
    EXPECT_EQ(dropbox_child_path(QString::fromUtf8(GetParam().parent), QStringLiteral("Photos")),
              QString::fromUtf8(GetParam().path));
}

// "root", an empty parent and "/" all mean the top folder. A trailing slash is not doubled, and an
// id is used as the prefix as it stands.
INSTANTIATE_TEST_SUITE_P(Parents, DropboxChildPathTest,
                         ::testing::Values(ChildPathCase{"root", "/Photos"}, ChildPathCase{"", "/Photos"},
                                           ChildPathCase{"/A/", "/A/Photos"}, ChildPathCase{"/A", "/A/Photos"},
                                           ChildPathCase{"/", "/Photos"}, ChildPathCase{"id:abc", "id:abc/Photos"}));

TEST_F(DropboxClientTest, CreatesFoldersAndRefusesTakenNames) {
    t.fake.add_folder("/A");
    auto client = t.client();
    // The trailing slash of the parent does not reach the request: the body below has "/A/Photos"
    // with single slashes.
    const auto created = client->create_folder(QStringLiteral("/A/"), QStringLiteral("Photos"));
    EXPECT_EQ(created.path_display, QStringLiteral("/A/Photos"));
    EXPECT_TRUE(created.is_folder);
    EXPECT_EQ(bodies("/2/files/create_folder_v2").back(), nlohmann::json::parse(R"({"path": "/A/Photos"})"));

    // Names that differ only in case collide, so "photos" is refused after "Photos".
    EXPECT_EQ(storage_error([&] { client->create_folder(QStringLiteral("/A"), QStringLiteral("photos")); }),
              std::make_pair(QStringLiteral("dropbox_http_error"), QStringLiteral("Dropbox request failed: path/conflict/folder/..")));

    // A reply with status 200 that does not describe the new folder is an error, not an empty
    // entry.
    t.fake.api().enqueue("POST", "/2/files/create_folder_v2", FakeHttpReply::json(200, R"({"other": 1})"));
    EXPECT_EQ(error_code([&] { client->create_folder(QStringLiteral("root"), QStringLiteral("B")); }),
              QStringLiteral("dropbox_response_invalid"));
}

TEST_F(DropboxClientTest, AccountIsReadOnceAndGivesTheLocationOfAnEntry) {
    auto client = t.client();
    EXPECT_EQ(client->account(), (DropboxAccount{.account_id = "dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc",
                                                 .email = "franz@example.test", .display_name = "Franz Ferdinand"}));
    const auto root = client->build_location(client->list_roots().front());
    EXPECT_EQ(root, StorageLocation(QStringLiteral("dropbox"), QStringLiteral("root"), QStringLiteral("Dropbox: /"),
                                    {.account_id = QStringLiteral("dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc"),
                                     .item_id = QStringLiteral("root")}));
    // The location takes its root id and display name from the path, while the item id stays
    // "id:9".
    const auto folder = client->build_location({.item_id = "id:9", .name = "P", .is_folder = true, .path_display = "/P"});
    EXPECT_EQ(folder.root_id(), QStringLiteral("/P"));
    EXPECT_EQ(folder.display_name(), QStringLiteral("Dropbox: /P"));
    EXPECT_EQ(folder.item_id(), QStringLiteral("id:9"));
    // One request serves account() and both locations, because the client keeps the first answer.
    EXPECT_EQ(t.fake.api().requests_to("POST", "/2/users/get_current_account").size(), 1u);
    EXPECT_EQ(t.fake.api().requests_to("POST", "/2/users/get_current_account")[0].body, "{}");

    // Needs a new client, since the first would answer from what it keeps. A reply without a
    // display name falls back to "Dropbox", and the missing email stays empty.
    t.fake.api().enqueue("POST", "/2/users/get_current_account", FakeHttpReply::json(200, R"({"account_id": "a"})"));
    EXPECT_EQ(t.client()->account(), (DropboxAccount{.account_id = "a", .display_name = "Dropbox"}));
}

TEST_F(DropboxClientTest, TrashDeletesAndReportsMissingItemsWithoutRetry) {
    t.fake.add_file("/A/x.bin", "x");
    auto client = t.client();
    // Written in another case than the stored path: the request passes the path on as given, and
    // the fake matches it without regard to case.
    client->trash_file(QStringLiteral("/a/X.bin"));
    EXPECT_FALSE(t.fake.item("/A/x.bin"));
    EXPECT_EQ(bodies("/2/files/delete_v2").back(), nlohmann::json::parse(R"({"path": "/a/X.bin"})"));

    const auto [code, message] = storage_error([&] { client->trash_file(QStringLiteral("/A/x.bin")); });
    EXPECT_EQ(code, QStringLiteral("dropbox_item_missing"));
    EXPECT_EQ(message, QStringLiteral("Dropbox request failed: path_lookup/not_found/.."));
    EXPECT_EQ(t.fake.api().requests_to("POST", "/2/files/delete_v2").size(), 2u);
    // A missing item is final, so there is no wait and no further try; the two requests are the
    // two calls above.
    EXPECT_TRUE(t.sleeps().empty());

    // The cancel is seen before anything is sent, so the request count stays at two.
    EXPECT_EQ(error_code([&] { client->trash_file(QStringLiteral("/A"), [] { return true; }); }),
              QStringLiteral("storage_operation_canceled"));
    EXPECT_EQ(t.fake.api().requests_to("POST", "/2/files/delete_v2").size(), 2u);
}

TEST_F(DropboxClientTest, RateLimitWaitsForRetryAfterOnSleeperAndBudget) {
    // A high fraction would show up in the wait if the random share were added to the server's
    // Retry-After; the sleep below is exactly 10.
    t.random_fraction = 0.9;
    // Queued once, so the second try reaches the fake's own content and finds a.txt.
    t.fake.api().enqueue("POST", "/2/files/list_folder",
                         {.status = 429,
                          .headers = {{"Content-Type", "application/json"}, {"Retry-After", "10"}},
                          .body = R"({"error_summary": "too_many_requests/..", "error": {".tag": "too_many_requests"}})"});
    t.fake.add_file("/a.txt", "a");
    auto client = t.client();
    EXPECT_THAT(names(client->list_children(QStringLiteral("root"))), ElementsAre("a.txt"));
    EXPECT_THAT(t.sleeps(), ElementsAre(10.0));
    EXPECT_DOUBLE_EQ(t.budget_waited(), 10.0);  // the budget held the next start back as long
    EXPECT_EQ(t.fake.api().requests_to("POST", "/2/files/list_folder").size(), 2u);
    EXPECT_EQ(t.token_requests(), 1);  // the token is not renewed between tries
}

TEST_F(DropboxClientTest, ServerFailuresBackOffExponentiallyThenFail) {
    // Seven failures use up the seven tries. There is no wait after the last, which leaves six
    // waits, doubling from 1 to 32 seconds and adding up to 63. The budget is held back by the
    // same total.
    for (int i = 0; i < 7; ++i) {
        t.fake.api().enqueue("POST", "/2/files/list_folder", FakeHttpReply::text(503, "unavailable"));
    }
    auto client = t.client();
    EXPECT_EQ(storage_error([&] { client->list_children(QStringLiteral("root")); }),
              std::make_pair(QStringLiteral("dropbox_http_retryable"), QStringLiteral("Dropbox request failed: HTTP 503")));
    EXPECT_EQ(t.fake.api().requests_to("POST", "/2/files/list_folder").size(), 7u);
    EXPECT_THAT(t.sleeps(), ElementsAre(1.0, 2.0, 4.0, 8.0, 16.0, 32.0));
    EXPECT_DOUBLE_EQ(t.budget_waited(), 63.0);

    // One failure fewer than the limit. The last try reaches the fake, which holds no items, so an
    // empty list means success here.
    for (int i = 0; i < 6; ++i) t.fake.api().enqueue("POST", "/2/files/list_folder", FakeHttpReply::text(500, "x"));
    EXPECT_TRUE(client->list_children(QStringLiteral("root")).empty());  // the seventh try succeeds
}

TEST_F(DropboxClientTest, RepliesOfTheWrongShape) {
    auto client = t.client();
    // Valid JSON, but an array where an object is needed.
    t.fake.api().enqueue("POST", "/2/files/list_folder", FakeHttpReply::json(200, "[]"));
    EXPECT_EQ(storage_error([&] { client->list_children(QStringLiteral("root")); }),
              std::make_pair(QStringLiteral("dropbox_response_invalid"), QStringLiteral("Dropbox returned an invalid response.")));
    // A success reply that is not JSON raises the parser's own exception, not a storage error.
    t.fake.api().enqueue("POST", "/2/files/list_folder", FakeHttpReply::text(200, "<html>portal</html>"));
    EXPECT_THROW(client->list_children(QStringLiteral("root")), nlohmann::json::parse_error);
    // On an error status an unreadable body is no second failure: the message falls back to the
    // status.
    t.fake.api().enqueue("POST", "/2/files/list_folder", FakeHttpReply::text(400, "Error in call to API function"));
    EXPECT_EQ(storage_error([&] { client->list_children(QStringLiteral("root")); }),
              std::make_pair(QStringLiteral("dropbox_http_error"), QStringLiteral("Dropbox request failed: HTTP 400")));
    // One request for each of the three calls: none of these replies is worth another try.
    EXPECT_EQ(t.fake.api().requests_to("POST", "/2/files/list_folder").size(), 3u);
    EXPECT_TRUE(t.sleeps().empty());
}

} // namespace
} // namespace quillmere::storage::dropbox
