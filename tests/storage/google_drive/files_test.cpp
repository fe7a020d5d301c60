/*
 * Checks the file operations of GoogleDriveClient against the fixture's fake Google: listing, name
 * lookup, roots, folder creation, trashing, download, quota and building a location. Most tests
 * look at both ends of a call, the value returned and the request the fake recorded, because a
 * wrong query can still give a right answer on a small set of items. FilesTest signs in and
 * fetches a token before each test. Payload parsing is tested without a client, straight from JSON
 * text to an entry.
 */
#include "storage/google_drive/client.h"

#include "base/paths.h"
#include "fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QUrlQuery>

#include <fstream>

namespace quillmere::storage::google_drive {
namespace {

using ::testing::ElementsAre;
using testing::FakeDriveItem;
using testing::FakeHttpReply;

// Returns the names in the order they were sent, so comparisons cover the order of the parameters
// as well as which ones are present.
QStringList param_names(const testing::FakeHttpRequest& request) {
    QStringList names;
    for (const auto& [name, value] : QUrlQuery(QString::fromStdString(request.query)).queryItems()) names.append(name);
    return names;
}

QStringList names_of(const std::vector<GoogleDriveEntry>& entries) {
    QStringList names;
    for (const auto& entry : entries) names.append(entry.name);
    return names;
}

// Fixture with a signed-in client whose token is fetched before the test body runs.
class FilesTest : public DriveFixture {
protected:
    void SetUp() override {
        client_ = signed_in_client();
        client_->ensure_access_token();
    }
    // Gives a fresh copy of the listing requests recorded so far. Call it again after another
    // client call to see the new ones.
    std::vector<testing::FakeHttpRequest> listings() const { return google_.api().requests_to("GET", "/drive/v3/files"); }
    QString id(const std::string& text) const { return QString::fromStdString(text); }

    std::unique_ptr<GoogleDriveClient> client_;
};

// Five items at two per page need three requests: 2 + 2 + 1.
TEST_F(FilesTest, ListingFetchesEveryPageWithThePreviousPagesToken) {
    const auto parent = google_.add_folder("root", "Parent");
    for (const char* name : {"e.txt", "b.txt", "d.txt", "a.txt"}) google_.add_file(parent, name, "x");
    google_.add_folder(parent, "z-folder");
    // The fake cuts pages at two although the client asks for 1000, so a client has to follow the
    // page tokens and cannot rely on the size it asked for.
    google_.set_list_page_limit(2);

    const auto entries = client_->list_children(id(parent));
    // The folder comes first in spite of its name, then the files by name, as the orderBy value
    // asks. The files were added in another order to make this visible.
    EXPECT_EQ(names_of(entries), (QStringList{"z-folder", "a.txt", "b.txt", "d.txt", "e.txt"}));
    EXPECT_TRUE(entries[0].is_folder());

    const auto requests = listings();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(param_names(requests[0]), (QStringList{"q", "pageSize", "orderBy", "supportsAllDrives",
                                                     "includeItemsFromAllDrives", "fields"}));
    EXPECT_EQ(requests[0].param("q"), "'" + parent + "' in parents and trashed = false");
    EXPECT_EQ(requests[0].param("pageSize"), "1000");
    EXPECT_EQ(requests[0].param("orderBy"), "folder,name_natural");
    // Fields not named here are missing from the reply, so an entry can only be filled from this
    // list. A new entry field has to be added here too.
    EXPECT_EQ(requests[0].param("fields"),
              "nextPageToken,files(id,name,mimeType,size,modifiedTime,version,driveId,webViewLink,capabilities/canEdit,"
              "capabilities/canTrash,capabilities/canDownload,shortcutDetails/targetId)");
    // The first request carries no token at all. The next ones send back the token of the page
    // before, which here equals the number of items already received.
    EXPECT_EQ(requests[0].param("pageToken"), std::nullopt);
    EXPECT_EQ(requests[1].param("pageToken"), "2");
    EXPECT_EQ(requests[2].param("pageToken"), "4");
}

// folders_only narrows the query on Google's side, and a drive id adds two parameters that limit
// the search to that drive.
TEST_F(FilesTest, ListingOptionsAddTheFolderTermAndTheDriveScope) {
    google_.add_shared_drive("drive-1", "Team");
    const auto parent = google_.add_folder("drive-1", "Shared", "drive-1");
    google_.add_folder(parent, "Sub", "drive-1");
    google_.add_file(parent, "f.txt", "x", "drive-1");

    const auto folders = client_->list_children(id(parent), {.drive_id = QStringLiteral("drive-1"), .folders_only = true});
    EXPECT_EQ(names_of(folders), QStringList{"Sub"});
    // Copied, not bound by reference into the list: listings() returns a temporary that is gone
    // after this statement.
    const auto request = listings().back();
    EXPECT_EQ(request.param("q"),
              "'" + parent + "' in parents and trashed = false and mimeType = 'application/vnd.google-apps.folder'");
    // Skips the six parameters that a plain listing sends, leaving those the drive id added.
    EXPECT_EQ(param_names(request).mid(6), (QStringList{"corpora", "driveId"}));
    EXPECT_EQ(request.param("driveId"), "drive-1");

    // The same client and folder without options: the drive scope belongs to one call and must not
    // linger in the client.
    client_->list_children(id(parent));
    EXPECT_FALSE(listings().back().param("corpora"));
    EXPECT_FALSE(listings().back().param("driveId"));
}

TEST_F(FilesTest, ACancelBetweenPagesStopsTheListing) {
    const auto parent = google_.add_folder("root", "Parent");
    for (const char* name : {"a", "b", "c"}) google_.add_file(parent, name, "x");
    google_.set_list_page_limit(1);
    // Cancelled as soon as the first page was asked for.
    const auto error = storage_error_of([&] {
        // False before the first request and true from then on, so the cancel can only take effect
        // between the first page and the second.
        client_->list_children(id(parent), {.should_cancel = [&] { return !listings().empty(); }});
    });
    EXPECT_EQ(error.code(), QStringLiteral("storage_operation_canceled"));
    // Three items at one per page would take more requests; a single one shows that the cancel was
    // seen before the next page was asked for.
    EXPECT_EQ(listings().size(), 1u);
}

// A query puts its texts between single quotes, so a quote or backslash inside a text needs a
// backslash before it, or the text would end early.
TEST_F(FilesTest, NameLookupsEscapeQuotesAndBackslashesInEveryLiteral) {
    // The id itself holds both characters, since the parent id is written into the query as a
    // quoted text just like the name. odd'id\x has to become odd\'id\\x.
    const std::string parent = google_.add_item({.id = "odd'id\\x", .name = "Odd", .mime_type = "application/vnd.google-apps.folder",
                                                 .parents = {"root"}});
    const auto wanted = google_.add_file(parent, "it's a\\b", "x");
    google_.add_file(parent, "other", "x");

    const auto found = client_->find_children_by_name(id(parent), QStringLiteral("it's a\\b"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].item_id, id(wanted));
    const auto request = listings().back();
    // Written as a raw string, so the backslashes are exactly those sent. Each original character
    // is escaped once; escaping quotes first and backslashes afterwards would double the ones just
    // added.
    EXPECT_EQ(request.param("q"), R"('odd\'id\\x' in parents and name = 'it\'s a\\b' and trashed = false)");
    EXPECT_EQ(param_names(request),
              (QStringList{"q", "pageSize", "supportsAllDrives", "includeItemsFromAllDrives", "fields"}));
    EXPECT_EQ(request.param("pageSize"), "100");

    // No child has this type, so the result is empty. The point is the query, where the type is a
    // third text that needs escaping.
    EXPECT_TRUE(client_->find_children_by_name(id(parent), QStringLiteral("it's a\\b"),
                                               {.mime_type = QStringLiteral("text/it's")})
                    .empty());
    EXPECT_EQ(listings().back().param("q"),
              R"('odd\'id\\x' in parents and name = 'it\'s a\\b' and trashed = false and mimeType = 'text/it\'s')");

    // One page only, whatever the reply says about more.
    google_.add_file(parent, "it's a\\b", "twin");
    google_.set_list_page_limit(1);
    google_.api().clear_requests();
    // Two children now match but the page holds one. The lookup returns that one and does not
    // follow the token, unlike list_children.
    EXPECT_EQ(client_->find_children_by_name(id(parent), QStringLiteral("it's a\\b")).size(), 1u);
    EXPECT_EQ(listings().size(), 1u);
}

// 101 drives are one more than is taken: My Drive plus 100 drives gives 101 entries, and the last
// drive is left out.
TEST_F(FilesTest, RootsAreMyDriveThenTheFirstHundredSharedDrives) {
    for (int i = 0; i < 101; ++i) google_.add_shared_drive("drive-" + std::to_string(i), "Team " + std::to_string(i));
    const auto roots = client_->list_roots();
    ASSERT_EQ(roots.size(), 101u);
    // My Drive is found under the fixed id "root" and has no drive id, whereas a shared drive
    // carries its own id both as item and as drive.
    EXPECT_EQ(roots[0], (GoogleDriveEntry{.item_id = "root",
                                          .name = "My Drive",
                                          .mime_type = "application/vnd.google-apps.folder",
                                          .capabilities = {.can_list = true, .can_write = true, .can_upload = true}}));
    EXPECT_EQ(roots[1], (GoogleDriveEntry{.item_id = "drive-0",
                                          .name = "Team 0",
                                          .mime_type = "application/vnd.google-apps.folder",
                                          .drive_id = "drive-0",
                                          .capabilities = {.can_list = true, .can_write = true, .can_upload = true}}));
    EXPECT_EQ(roots.back().name, QStringLiteral("Team 99"));
    // A single request, so the cut at 100 drives comes from not asking for a second page.
    EXPECT_EQ(google_.api().requests_to("GET", "/drive/v3/drives").size(), 1u);
}

// A single entry is read with every optional field filled, so that a field lost on the way from
// reply to entry shows up.
TEST_F(FilesTest, EntriesCarryTheirFieldsAndCapabilities) {
    const auto file = google_.add_item({.name = "photo.jpg",
                                        .mime_type = "image/jpeg",
                                        .parents = {"root"},
                                        .content = "12345",
                                        .modified_time = "2024-05-01T10:00:00.999Z",
                                        .version = "7",
                                        .web_view_link = "https://drive.google.com/file/d/x/view",
                                        .can_edit = false,
                                        .can_trash = true,
                                        .can_download = true});
    // The size is the length of the content "12345". Editing is refused, so can_write and
    // can_upload stay false, while can_read is set beside the two rights granted.
    EXPECT_EQ(client_->get_entry(id(file)),
              (GoogleDriveEntry{.item_id = id(file),
                                .name = "photo.jpg",
                                .mime_type = "image/jpeg",
                                .size = 5,
                                .modified_time = "2024-05-01T10:00:00.999Z",
                                .version = "7",
                                .web_view_link = "https://drive.google.com/file/d/x/view",
                                .capabilities = {.can_read = true, .can_trash = true, .can_download = true}}));
    // The entry keeps the time as the text Google sent. The conversion to seconds happens on
    // request and drops the .999 instead of rounding up.
    EXPECT_EQ(client_->get_entry(id(file)).modified_epoch(), 1714557600);
    const auto request = google_.api().requests_to("GET", "/drive/v3/files/" + file).back();
    EXPECT_EQ(request.param("supportsAllDrives"), "true");
}

// One row of the parsing test: a reply, the entry wanted from it and the kinds the entry should
// report.
struct PayloadCase {
    const char* name;
    const char* payload;
    GoogleDriveEntry expected;
    // Not exclusive: a shortcut also counts as a Google Workspace item, because its type is one of
    // Google's own. A folder does not.
    bool folder, shortcut, workspace, binary;
};

TEST(EntryFromPayload, ReadsTheReplyAndDerivesTheKind) {
    // Without a name the id stands in for it, so an entry can still be shown. A size is taken only
    // if the whole text is a number: "12x" gives none, "40" gives 40. An item without a type
    // counts as a downloadable file.
    const PayloadCase cases[] = {
        {"NoNameAndOddSize", R"({"id": "abc", "size": "12x"})",
         {.item_id = "abc", .name = "abc"}, false, false, false, true},
        {"Folder", R"({"id": "f", "name": "F", "mimeType": "application/vnd.google-apps.folder", "capabilities": {"canEdit": false}})",
         {.item_id = "f", .name = "F", .mime_type = "application/vnd.google-apps.folder",
          .capabilities = {.can_list = true, .can_upload = true}},
         true, false, false, false},
        {"GoogleDoc", R"({"id": "d", "name": "Notes", "mimeType": "application/vnd.google-apps.document", "capabilities": {"canEdit": true}})",
         {.item_id = "d", .name = "Notes", .mime_type = "application/vnd.google-apps.document",
          .capabilities = {.can_write = true, .can_upload = true}},
         false, false, true, false},
        {"Shortcut", R"({"id": "s", "name": "Link", "mimeType": "application/vnd.google-apps.shortcut", "shortcutDetails": {"targetId": "t"}})",
         {.item_id = "s", .name = "Link", .mime_type = "application/vnd.google-apps.shortcut", .shortcut_target_id = "t"},
         false, true, true, false},
        {"EmptyTextsAreNone", R"({"id": "e", "name": "", "version": "", "driveId": "", "size": "40"})",
         {.item_id = "e", .name = "e", .size = 40}, false, false, false, true},
    };
    for (const auto& c : cases) {
        const auto entry = entry_from_payload(nlohmann::json::parse(c.payload));
        // The case name is added to each check, since the failing line alone would not tell which
        // row was at fault.
        EXPECT_EQ(entry, c.expected) << c.name;
        EXPECT_EQ(entry.is_folder(), c.folder) << c.name;
        EXPECT_EQ(entry.is_shortcut(), c.shortcut) << c.name;
        EXPECT_EQ(entry.is_google_workspace(), c.workspace) << c.name;
        EXPECT_EQ(entry.is_downloadable_binary(), c.binary) << c.name;
    }
    // The id is the one field without a fallback: no later call could address the item.
    EXPECT_THROW(entry_from_payload(nlohmann::json::parse(R"({"name": "no id"})")), MalformedReplyError);
}

TEST_F(FilesTest, CreatingAFolderSendsItsParentAndDrive) {
    // The parent is the drive's own id, which is how the top folder of a shared drive is
    // addressed.
    const auto created = client_->create_folder(QStringLiteral("drive-1"), QStringLiteral("New"),
                                                {.drive_id = QStringLiteral("drive-1")});
    EXPECT_TRUE(created.is_folder());
    EXPECT_EQ(created.name, QStringLiteral("New"));
    EXPECT_EQ(created.drive_id, QStringLiteral("drive-1"));
    // The fields asked for below leave out capabilities, so can_list and can_upload follow from
    // the item being a folder, and can_write stays false.
    EXPECT_EQ(created.capabilities, (StorageItemCapabilities{.can_list = true, .can_upload = true}));
    const auto request = google_.api().requests_to("POST", "/drive/v3/files").back();
    // Compared as text, so the order of the keys and the blank after each comma and colon matter
    // as well.
    EXPECT_EQ(request.body, R"({"name": "New", "mimeType": "application/vnd.google-apps.folder", "parents": ["drive-1"], )"
                            R"("driveId": "drive-1"})");
    EXPECT_EQ(request.param("fields"), "id,name,mimeType,driveId,version");
    EXPECT_EQ(request.param("supportsAllDrives"), "true");
}

TEST_F(FilesTest, AFolderCreatedButWhoseReplyWasLostIsFoundInsteadOfMadeTwice) {
    // The fake carries out the request but its reply does not arrive. To the client this looks the
    // same as a request that never got through.
    google_.lose_replies(testing::FakeGoogle::Host::Api, "POST", "/drive/v3/files");
    const auto created = client_->create_folder(QStringLiteral("root"), QStringLiteral("Once"));
    const auto children = google_.children("root");
    // One child and one POST together rule out a blind retry, which would leave two folders named
    // "Once", since Drive does not keep names unique.
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(created.item_id, id(children[0].id));
    EXPECT_EQ(google_.api().requests_to("POST", "/drive/v3/files").size(), 1u);
}

TEST_F(FilesTest, TrashingMarksTheItemTrashed) {
    const auto file = google_.add_file("root", "old.txt", "x");
    client_->trash_file(id(file));
    EXPECT_TRUE(google_.item(file)->trashed);
    // Trashing is a change to the item and not a deletion, so the fake still holds the item with
    // its flag set.
    EXPECT_EQ(google_.api().requests_to("PATCH", "/drive/v3/files/" + file).back().body, R"({"trashed": true})");
    // An unknown id is reported as a missing item, which lets a caller tell "already gone" from
    // other failures.
    EXPECT_TRUE(storage_error_of([&] { client_->trash_file(QStringLiteral("gone")); }).is_item_missing());
}

TEST_F(FilesTest, DownloadsStreamIntoNewFoldersAndACancelKeepsTheBlocksWritten) {
    std::string content(300000, '\0');
    // The pattern repeats every 251 bytes, which does not divide the block size of 131072, so a
    // block that was lost, repeated or swapped would change the content. It also covers zero bytes
    // and values above 127.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
    const auto file = google_.add_file("root", "big.bin", content);
    // Neither "new" nor "folder" exists yet; the download has to create both.
    const auto destination = temp_.path() / "new" / "folder" / "big.bin";
    client_->download_file(id(file), destination);
    EXPECT_EQ(testing::read_file(destination), content);
    EXPECT_THAT(log_lines(), ::testing::Contains(QStringLiteral("download_file complete item_id=%1 destination=%2")
                                                     .arg(id(file), base::to_qstring(destination))));

    const auto canceled = temp_.path() / "canceled.bin";
    // Cancelled once the first block is on disk: the second is never written.
    auto first_block_written = [&] {
        std::error_code ignored;
        // Before the file exists, file_size returns the largest possible number, which would pass
        // the comparison. The error code is filled by then and turns that into false.
        return std::filesystem::file_size(canceled, ignored) >= 131072 && !ignored;
    };
    const auto error = storage_error_of([&] { client_->download_file(id(file), canceled, first_block_written); });
    EXPECT_TRUE(error.is_operation_canceled());
    // Of the 300000 bytes just the first block remains. A canceled download leaves its partial
    // file in place, so removing it is up to the caller.
    EXPECT_EQ(std::filesystem::file_size(canceled), 131072u);
}

// The destination may be opened for writing only after Google has agreed to send the file. Opening
// it earlier would empty a good copy on an error that has nothing to do with it.
TEST_F(FilesTest, ADownloadWhoseReplyNeverOpensLeavesTheDestinationAlone) {
    const auto destination = temp_.write("keep.txt", "precious");
    EXPECT_TRUE(storage_error_of([&] { client_->download_file(QStringLiteral("missing"), destination); }).is_item_missing());
    EXPECT_EQ(testing::read_file(destination), "precious");
    // A Google document exists but has no bytes to download, so it fails with a code of its own
    // and not as a missing item.
    const auto doc = google_.add_item({.name = "Doc", .mime_type = "application/vnd.google-apps.document", .parents = {"root"}});
    EXPECT_EQ(storage_error_of([&] { client_->download_file(id(doc), destination); }).code(),
              QStringLiteral("google_drive_file_not_downloadable"));
    EXPECT_EQ(testing::read_file(destination), "precious");
}

TEST_F(FilesTest, TheQuotaGivesTheSpaceLeftWhenThereIsALimit) {
    // One quota reply with the values to be read from it. available is empty when there is no
    // limit to measure against.
    struct Case {
        nlohmann::json quota;
        GoogleDriveStorageQuota expected;
        std::optional<std::int64_t> available;
    };
    // 1000 - 400 leaves 600. Without a limit there is no answer, and that is not the same as 0.
    // With 2500 used of 1000 the difference is -1500, which is raised to 0. Texts that are not
    // numbers count as absent.
    const Case cases[] = {
        {{{"limit", "1000"}, {"usage", "400"}, {"usageInDrive", "300"}, {"usageInDriveTrash", "10"}},
         {.limit_bytes = 1000, .usage_bytes = 400, .drive_usage_bytes = 300, .trash_usage_bytes = 10}, 600},
        {{{"usage", "400"}}, {.usage_bytes = 400}, std::nullopt},
        {{{"limit", "1000"}, {"usage", "2500"}}, {.limit_bytes = 1000, .usage_bytes = 2500}, 0},
        {{{"limit", "lots"}, {"usage", ""}}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        google_.set_storage_quota(c.quota);
        const auto quota = client_->describe_storage_quota();
        // The quota is printed on failure because these cases have no names.
        EXPECT_EQ(quota, c.expected) << c.quota.dump();
        EXPECT_EQ(quota.available_bytes(), c.available) << c.quota.dump();
    }
}

TEST_F(FilesTest, AChosenFolderBecomesALocationOfTheSignedInAccount) {
    // The entry has no account in it; the location takes that from the signed-in client, and its
    // drive id becomes the container id.
    const auto location = client_->build_location(
        {.item_id = "fold1", .name = "Team", .mime_type = QString(FOLDER_MIME_TYPE), .drive_id = "drive-9"});
    EXPECT_EQ(location, StorageLocation("google_drive", "fold1", "Google Drive: Team",
                                        {.account_id = QStringLiteral("person@example.com"),
                                         .container_id = QStringLiteral("drive-9"),
                                         .item_id = QStringLiteral("fold1")}));
    // An entry without a drive id lies in My Drive, so its location has no container.
    EXPECT_EQ(client_->build_location({.item_id = "root", .name = "My Drive"}).container_id(), std::nullopt);
}

} // namespace
} // namespace quillmere::storage::google_drive
