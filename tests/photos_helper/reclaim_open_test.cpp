// Moving assets to Recently Deleted, and showing one in Photos.

#include "helper_harness.h"

#include <gtest/gtest.h>

namespace quillmere::photos_helper::testing {
namespace {

namespace fs = std::filesystem;

// A discarded value stands for "leave the key out", while null is sent as an explicit null. That
// lets the tests tell the two apart although the same reply is expected for both.
json reclaim(const json& ids) {
    json request = {{"command", "reclaim"}};
    if (!ids.is_discarded()) request["assetIDs"] = ids;
    return request;
}

// Asks a new helper process, so the answer reflects what is stored with the library and not the
// memory of the process that made the change. Identifiers keep the order of the reply. If there is
// not exactly one reply, the list is empty.
std::vector<std::string> discovered_ids(const RunOptions& options) {
    const auto replies = replies_to({{{"command", "discover"}}}, options);
    std::vector<std::string> ids;
    if (replies.size() == 1) {
        for (const auto& entry : replies[0]["assets"]) ids.push_back(entry["assetID"].get<std::string>());
    }
    return ids;
}

class HelperReclaim : public ::testing::Test {
protected:
    // The assets are listed in the order of their creation times, 1.0 to 3.0, and the tests expect
    // discovery to return them as A, B, C.
    void SetUp() override {
        const auto file = library.add_file("a.jpg", "abc");
        library.manifest["assets"] = {
            asset("A/L0/001", 1, 1.0, {resource(1, "A.JPG", file)}),
            asset("B/L0/001", 2, 2.0, {resource(2, "B.MOV", file)}),
            asset("C/L0/001", 1, 3.0, {resource(1, "C.JPG", file)}),
        };
        library.save();
    }
    RunOptions options() const { return {.library = library.path()}; }

    StandinFolder library;
};

TEST_F(HelperReclaim, NothingMovesUnlessEveryIdentifierNamesOneAsset) {
    const json required = {{"ok", false}, {"status", "invalid_request"}, {"error", "assetIDs are required"}};
    const json missing = {{"ok", false}, {"status", "missing"}, {"error", "One or more assets no longer exist"}};
    // A missing key, a null and an empty list all count as no identifiers. In the fourth case A
    // and C exist, but the unknown Z makes the whole request fail. In the fifth, two identifiers
    // name just one asset, so a repeated identifier is refused as well.
    const std::vector<std::pair<json, json>> cases = {
        {reclaim(json(json::value_t::discarded)), required},
        {reclaim(nullptr), required},
        {reclaim(json::array()), required},
        {reclaim({"A/L0/001", "Z/L0/009", "C/L0/001"}), missing},
        {reclaim({"A/L0/001", "A/L0/001"}), missing},
    };
    std::vector<json> requests;
    for (const auto& c : cases) requests.push_back(c.first);
    const auto replies = replies_to(requests, options());
    ASSERT_EQ(replies.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(replies[i], cases[i].second) << cases[i].first;
    // Checked after all the refused requests have run: A and C were named beside Z, so a partial
    // move would show up here as a shorter list.
    EXPECT_EQ(discovered_ids(options()), (std::vector<std::string>{"A/L0/001", "B/L0/001", "C/L0/001"}));
    // A refused request must not even leave a record of moved assets behind.
    EXPECT_FALSE(fs::exists(library.path() / "state" / "recently_deleted.json"));
}

TEST_F(HelperReclaim, MovedAssetsAreGoneForLaterProcesses) {
    const json moved = {{"ok", true}, {"status", "moved_to_recently_deleted"}};
    // The identifiers are given out of library order, and two assets move with a single reply.
    EXPECT_EQ(replies_to({reclaim({"C/L0/001", "A/L0/001"})}, options()), std::vector<json>{moved});
    EXPECT_EQ(discovered_ids(options()), std::vector<std::string>{"B/L0/001"});
    // One later process gets three requests. The export and the first reclaim fail because A is
    // already gone, each with its own wording, and the reclaim of B still succeeds after those
    // failures.
    const auto later = replies_to(
        {{{"command", "export"}, {"assetID", "A/L0/001"}, {"photoKitResourceType", 1}, {"destination", "x"}},
         reclaim({"A/L0/001"}), reclaim({"B/L0/001"})},
        options());
    const json missing = {{"ok", false}, {"status", "missing"}, {"error", "The Photos asset no longer exists"}};
    const json some_missing = {{"ok", false}, {"status", "missing"}, {"error", "One or more assets no longer exist"}};
    EXPECT_EQ(later, (std::vector<json>{missing, some_missing, moved}));
    EXPECT_EQ(discovered_ids(options()), std::vector<std::string>{});
}

TEST_F(HelperReclaim, TheLibrarysOutcomeOfTheChangeIsPassedOn) {
    struct Case {
        json outcome;
        json reply;
        std::vector<std::string> left;
    };
    const std::vector<std::string> all = {"A/L0/001", "B/L0/001", "C/L0/001"};
    // The success flag alone decides the status and whether B is gone. An error text beside
    // success is passed on but does not turn the reply into a failure, and with success false the
    // list stays complete.
    const std::vector<Case> cases = {
        {{{"success", false}, {"error", "The operation couldn\u2019t be completed."}},
         {{"ok", false}, {"status", "reclaim_failed"}, {"error", "The operation couldn\u2019t be completed."}}, all},
        // Without the system's description the reply still says what went wrong.
        {{{"success", false}, {"error", nullptr}},
         {{"ok", false}, {"status", "reclaim_failed"}, {"error", "Photos did not move the assets to Recently Deleted"}},
         all},
        {{{"success", true}, {"error", "Some items were already deleted."}},
         {{"ok", true}, {"status", "moved_to_recently_deleted"}, {"error", "Some items were already deleted."}},
         {"A/L0/001", "C/L0/001"}},
    };
    for (const auto& c : cases) {
        // Removes what an earlier case may have moved, so B is back in the library and the cases
        // do not depend on their order.
        fs::remove_all(library.path() / "state");
        library.manifest["reclaim_outcome"] = c.outcome;
        library.save();
        EXPECT_EQ(replies_to({reclaim({"B/L0/001"})}, options()), std::vector<json>{c.reply}) << c.outcome;
        EXPECT_EQ(discovered_ids(options()), c.left) << c.outcome;
    }
}

// Reads the links recorded in the library's state folder, one per line. No file means that no link
// was recorded, which is the expected result for the failing cases below.
std::vector<std::string> opened_links(const StandinFolder& library) {
    const auto path = library.path() / "state" / "opened_links.txt";
    std::vector<std::string> links;
    if (!fs::exists(path)) return links;
    const auto text = quillmere::testing::read_file(path);
    std::size_t start = 0;
    // For "x\ny\n" the pieces start at 0 and 2, and start then equals the size of 4, so the final
    // LF adds no empty entry. A last line without LF is kept too: find gives npos, and substr
    // stops at the end of the text.
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        links.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return links;
}

TEST(HelperOpen, HandsTheLinkOfTheAssetInTheMainAlbumToTheSystem) {
    const json opened = {{"ok", true}, {"status", "opened_in_photos"}};
    const auto unavailable_because = [](const std::string& error) {
        return json{{"ok", false}, {"status", "open_unavailable"}, {"error", error}};
    };
    const json no_link = unavailable_because("No valid link to the Photos item could be made");
    const json no_album = unavailable_because("The Photos library has no main album to show the item in");
    const json no_part = unavailable_because("The Photos item has no identifier that a link can name");
    struct Case {
        std::string name;
        std::string asset_id;    // the asset in the library
        json album;              // its main album's identifier, or null
        std::string answer;      // the system's answer
        json request_id;         // assetID of the request, or discarded for none
        json reply;
        std::vector<std::string> links;
    };
    // A marker that tells the loop to send the case's own asset_id. It is compared as a value, so
    // no case may use this text as a real identifier.
    const json same = "use the asset";
    // The link takes the first non-empty piece between slashes from each identifier: "/A1B2/L0"
    // gives A1B2 and "//X9//Y" gives X9, while "///" has none and fails. A space in that piece
    // leaves no valid link. When the system refuses, the status is still opened_in_photos, so a
    // caller has to look at ok.
    const std::vector<Case> cases = {
        {"uuid and further parts", "A1B2/L0/001", "C3D4/L0/040", "accepted", same, opened,
         {"photos:albums?albumUuid=C3D4&assetUuid=A1B2"}},
        {"leading slash", "/A1B2/L0", "C3D4/L0/040", "accepted", same, opened,
         {"photos:albums?albumUuid=C3D4&assetUuid=A1B2"}},
        {"empty pieces and no slash", "//X9//Y", "ALBUM", "accepted", same, opened,
         {"photos:albums?albumUuid=ALBUM&assetUuid=X9"}},
        {"refused by the system", "A1B2/L0/001", "C3D4/L0/040", "refused", same,
         {{"ok", false}, {"status", "opened_in_photos"}, {"error", "Photos refused to open this item"}}, {}},
        {"not an address", "A1B2/L0/001", "C3D4/L0/040", "unparsable", same, no_link, {}},
        {"a space in the identifier", "A1 B2/L0", "C3D4/L0/040", "accepted", same, no_link, {}},
        {"no main album", "A1B2/L0/001", nullptr, "accepted", same, no_album, {}},
        {"album of slashes", "A1B2/L0/001", "///", "accepted", same, no_part, {}},
        {"asset of slashes", "//", "C3D4/L0/040", "accepted", same, no_part, {}},
        {"empty asset identifier", "", "C3D4/L0/040", "accepted", same, no_part, {}},
        // The asset is looked up before the album.
        {"asset gone", "A1B2/L0/001", nullptr, "accepted", "Z9/L0/001",
         {{"ok", false}, {"status", "missing"}, {"error", "The Photos asset no longer exists"}}, {}},
        {"no assetID", "A1B2/L0/001", "C3D4/L0/040", "accepted", json(json::value_t::discarded),
         {{"ok", false}, {"status", "invalid_request"}, {"error", "assetID is required"}}, {}},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so the recorded links start out empty and belong to this
        // case alone.
        StandinFolder library;
        library.manifest["user_library_album"] = c.album;
        library.manifest["open_answer"] = c.answer;
        // The asset has no resources at all, and opening is still expected to work: the link needs
        // just the two identifiers.
        library.manifest["assets"] = {asset(c.asset_id, 1, 1.0, json::array())};
        library.save();
        json request = {{"command", "open"}};
        // The marker is tested first, since otherwise its text would be sent as an identifier. A
        // discarded value matches neither branch and leaves assetID out of the request.
        if (c.request_id == same) {
            request["assetID"] = c.asset_id;
        } else if (!c.request_id.is_discarded()) {
            request["assetID"] = c.request_id;
        }
        EXPECT_EQ(replies_to({request}, {.library = library.path()}), std::vector<json>{c.reply}) << c.name;
        // Checked for failures too, so a link recorded in spite of an error reply would be
        // noticed.
        EXPECT_EQ(opened_links(library), c.links) << c.name;
    }
}

} // namespace
} // namespace quillmere::photos_helper::testing
