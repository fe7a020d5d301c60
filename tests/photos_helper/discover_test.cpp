// Pages of eligible assets and the entries of their resources.

#include "helper_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace quillmere::photos_helper::testing {
namespace {

// This value, and its sums with the whole and half seconds used below, are exact in a double, so
// equality checks and cutoffs need no tolerance.
constexpr double kBase = 1700000000.25;

// Gives one id per entry, not per asset: an asset with two listed resources would appear twice and
// one without any not at all. The tests that call it give each eligible asset a single resource.
std::vector<std::string> listed_ids(const json& reply) {
    std::vector<std::string> ids;
    for (const auto& entry : reply.at("assets")) ids.push_back(entry.at("assetID").get<std::string>());
    return ids;
}

// Both ends are included. Adding 100 and dropping the first digit pads to two places: 7 becomes
// "107", then "07", then "E07". That holds for numbers from 0 to 99.
std::vector<std::string> ids_of(int first, int last) {
    std::vector<std::string> ids;
    for (int i = first; i <= last; ++i) ids.push_back("E" + std::to_string(100 + i).substr(1));
    return ids;
}

// Thirteen eligible assets E01..E13 (E05 a video, E07 and E08 created at the same instant), listed out of
// order, among assets that are never eligible.
class HelperDiscover : public ::testing::Test {
protected:
    void SetUp() override {
        const auto file = library.add_file("x", "x");
        json assets = json::array();
        for (int i = 13; i >= 1; --i) {
            // E08 is added after the loop. Counting down would put it before E07 in the manifest,
            // and the tie between the two could then not show that manifest order decides.
            if (i == 8) continue;
            const auto id = ids_of(i, i)[0];
            const double created = kBase + i;
            assets.push_back(asset(id, i == 5 ? 2 : 1, created, {resource(i == 5 ? 2 : 1, id + ".JPG", file)}));
        }
        // Same instant as E07 and after it in the manifest.
        assets.push_back(asset("E08", 1, kBase + 7, {resource(1, "E08.JPG", file)}));
        // None of these three may take a place in a page: one has no creation date, the others
        // have media types 3 and 0. The two dates fall between E02 and E03 and between E03 and
        // E04, so counting them would shift the offsets that follow.
        assets.push_back(asset("no-date", 1, std::nullopt, {resource(1, "N.JPG", file)}));
        assets.push_back(asset("audio", 3, kBase + 2.5, {resource(3, "S.M4A", file)}));
        assets.push_back(asset("unknown", 0, kBase + 3.5, {resource(1, "U.JPG", file)}));
        // The list now starts with E07 and ends with E13 to E09, so it is sorted neither way; E07
        // still comes before E08.
        std::rotate(assets.begin(), assets.begin() + 5, assets.end());
        library.manifest["assets"] = assets;
        library.save();
    }

    StandinFolder library;
};

TEST_F(HelperDiscover, PagesCountEligibleAssetsOldestFirst) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        json keys;
        std::vector<std::string> ids;
        std::optional<std::int64_t> next_offset;
    };
    // Offsets count the assets left after the filters, not manifest places: without videos, offset
    // 3 skips E01 to E03, the page is E04 and E06, and the next offset is 3 + 2 = 5. A limit below
    // 1 acts as 1, so paging still moves on. A null key acts like an absent one. With an offset
    // near kMax, offset plus limit no longer fits in 64 bits, and the answer must still be an
    // empty page without a next offset.
    const std::vector<Case> cases = {
        {json::object(), ids_of(1, 13), std::nullopt},
        {{{"limit", 5}}, ids_of(1, 5), 5},
        {{{"offset", 5}, {"limit", 5}}, ids_of(6, 10), 10},
        {{{"offset", 10}, {"limit", 3}}, ids_of(11, 13), std::nullopt},  // ends exactly at the last one
        {{{"offset", 13}}, {}, std::nullopt},
        {{{"offset", 40}, {"limit", 2}}, {}, std::nullopt},
        {{{"limit", 0}}, ids_of(1, 1), 1},
        {{{"offset", 2}, {"limit", -4}}, ids_of(3, 3), 3},
        {{{"limit", 1000}}, ids_of(1, 13), std::nullopt},
        {{{"offset", kMax}, {"limit", 500}}, {}, std::nullopt},
        {{{"offset", kMax - 20}, {"limit", 100}}, {}, std::nullopt},
        {{{"includePhotos", false}}, {"E05"}, std::nullopt},
        {{{"includeVideos", false}, {"offset", 3}, {"limit", 2}}, {"E04", "E06"}, 5},
        {{{"includePhotos", false}, {"includeVideos", false}}, {}, std::nullopt},
        {{{"includePhotos", nullptr}, {"includeVideos", nullptr}, {"limit", nullptr}}, ids_of(1, 13), std::nullopt},
        // Strictly before the cutoff: E05 itself is left out.
        {{{"cutoff", kBase + 5}}, ids_of(1, 4), std::nullopt},
        {{{"cutoff", kBase + 5.5}, {"limit", 3}}, ids_of(1, 3), 3},
        {{{"cutoff", kBase}}, {}, std::nullopt},
    };
    std::vector<json> requests;
    for (const auto& c : cases) {
        json request = c.keys;
        request["command"] = "discover";
        requests.push_back(request);
    }
    const auto replies = replies_to(requests, {.library = library.path()});
    ASSERT_EQ(replies.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& reply = replies[i];
        EXPECT_EQ(reply["ok"], true);
        EXPECT_EQ(reply["status"], "discovered");
        EXPECT_EQ(listed_ids(reply), cases[i].ids) << requests[i];
        if (cases[i].next_offset) {
            // The null default makes a missing key a failed comparison instead of an exception.
            EXPECT_EQ(reply.value("nextOffset", json()), *cases[i].next_offset) << requests[i];
        } else {
            EXPECT_FALSE(reply.contains("nextOffset")) << requests[i];
        }
        // ok, status and assets, plus nextOffset when there is more: no other key may appear.
        EXPECT_EQ(reply.size(), reply.contains("nextOffset") ? 4u : 3u) << requests[i];
    }
}

TEST(HelperDiscoverLimits, ALimitAbove500AndTheDefaultOf100) {
    StandinFolder library;
    json assets = json::array();
    // 501 assets leave one beyond the largest page. The limit of 1000 is cut to 500, so the next
    // offset is 500; without a limit, offset 400 plus the default 100 also gives 500.
    for (int i = 0; i < 501; ++i) assets.push_back(asset("P" + std::to_string(i), 1, kBase + i, json::array()));
    library.manifest["assets"] = assets;
    library.save();
    const auto replies = replies_to({{{"command", "discover"}, {"limit", 1000}, {"offset", 0}},
                                     {{"command", "discover"}, {"offset", 400}}},
                                    {.library = library.path()});
    ASSERT_EQ(replies.size(), 2u);
    // Assets without resources give no entries but take their places in the page.
    EXPECT_EQ(replies[0]["assets"], json::array());
    EXPECT_EQ(replies[0]["nextOffset"], 500);
    EXPECT_EQ(replies[1]["nextOffset"], 500);
}

TEST(HelperDiscoverLimits, AssetsCreatedAtTheSameInstantKeepTheLibrarysOrder) {
    StandinFolder library;
    json assets = json::array();
    std::vector<std::string> expected;
    // Sixty equal dates, because a few could stay in order by luck even under a sort that is not
    // stable.
    for (int i = 0; i < 60; ++i) {
        // Names that sort differently from the manifest order.
        const std::string id = std::to_string((i * 37) % 61);
        // 61 is prime, so the sixty ids are distinct: 0, 37, 13, 50 and so on.
        assets.push_back(asset(id, 1, kBase, {resource(1, id + ".JPG")}));
        expected.push_back(id);
    }
    // Last in the manifest but one second older, so it must move to the front: keeping manifest
    // order throughout would not pass.
    assets.push_back(asset("first", 1, kBase - 1, {resource(1, "F.JPG")}));
    expected.insert(expected.begin(), "first");
    library.manifest["assets"] = assets;
    library.save();
    const auto replies = replies_to({{{"command", "discover"}}}, {.library = library.path()});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(listed_ids(replies[0]), expected);
}

json entry(const std::string& id, const std::string& filename, int type, const std::string& media, double created,
           std::optional<double> modified, bool raw, bool companion, bool live_image, bool edit) {
    json e = {{"assetID", id},           {"filename", filename},      {"createdAt", created},
              {"mediaType", media},      {"photoKitResourceType", type}, {"isRaw", raw},
              {"isLivePhotoCompanion", companion}, {"isLivePhotoImage", live_image}, {"isCurrentEdit", edit}};
    // Without a date the key is left out, because parse_reply_line rejects a reply that holds a
    // null.
    if (modified) e["modifiedAt"] = *modified;
    return e;
}

TEST(HelperDiscoverEntries, OneEntryPerListedResourceWithItsFlags) {
    StandinFolder library;
    const double t = kBase;
    // Types 7, 11, 3 and 8 give no entry. Types 9 and 10 mark a companion, and with one present,
    // types 1 and 5 of the same asset are live images; in "plain" the same types are not. Types 5,
    // 6 and 10 are current edits. Type 4 is raw whatever its name; for the others the last
    // extension decides, in either letter case, so photo.Cr3 is raw while "dng" and IMG.DNG.jpg
    // are not.
    library.manifest["assets"] = {
        asset("live/L0/001", 1, t + 1,
              {resource(1, "IMG_0001.HEIC"), resource(9, "IMG_0001.MOV"), resource(7, "Adjustments.plist"),
               resource(5, "FullSizeRender.HEIC"), resource(10, "FullSizeRender.MOV"), resource(11, "X.DAT"),
               resource(3, "Audio.M4A"), resource(8, "Base.HEIC")},
              t + 50),
        asset("raw", 1, t + 2,
              {resource(1, "IMG_0002.JPG"), resource(4, "IMG_0002.JPG"), resource(1, "IMG_0003.DNG"),
               resource(1, "dng"), resource(1, "DCIM/a.b/photo.Cr3"), resource(1, "IMG.DNG.jpg")}),
        asset("plain", 1, t + 3, {resource(1, "IMG_0004.HEIC"), resource(5, "FullSizeRender.HEIC")}),
        asset("adjustments-only", 1, t + 4, {resource(7, "Adjustments.plist")}),
        asset("clip", 2, t + 5, {resource(2, "MOV_0005.MOV"), resource(6, "FullSizeRender.MOV")}, t + 60),
    };
    library.save();
    const auto replies = replies_to({{{"command", "discover"}}, {{"command", "discover"}, {"offset", 2}, {"limit", 2}}},
                                    {.library = library.path()});
    ASSERT_EQ(replies.size(), 2u);
    const json expected = {
        entry("live/L0/001", "IMG_0001.HEIC", 1, "photo", t + 1, t + 50, false, false, true, false),
        entry("live/L0/001", "IMG_0001.MOV", 9, "photo", t + 1, t + 50, false, true, false, false),
        entry("live/L0/001", "FullSizeRender.HEIC", 5, "photo", t + 1, t + 50, false, false, true, true),
        entry("live/L0/001", "FullSizeRender.MOV", 10, "photo", t + 1, t + 50, false, true, false, true),
        entry("raw", "IMG_0002.JPG", 1, "photo", t + 2, std::nullopt, false, false, false, false),
        entry("raw", "IMG_0002.JPG", 4, "photo", t + 2, std::nullopt, true, false, false, false),
        entry("raw", "IMG_0003.DNG", 1, "photo", t + 2, std::nullopt, true, false, false, false),
        entry("raw", "dng", 1, "photo", t + 2, std::nullopt, false, false, false, false),
        entry("raw", "DCIM/a.b/photo.Cr3", 1, "photo", t + 2, std::nullopt, true, false, false, false),
        entry("raw", "IMG.DNG.jpg", 1, "photo", t + 2, std::nullopt, false, false, false, false),
        entry("plain", "IMG_0004.HEIC", 1, "photo", t + 3, std::nullopt, false, false, false, false),
        entry("plain", "FullSizeRender.HEIC", 5, "photo", t + 3, std::nullopt, false, false, false, true),
        entry("clip", "MOV_0005.MOV", 2, "video", t + 5, t + 60, false, false, false, false),
        entry("clip", "FullSizeRender.MOV", 6, "video", t + 5, t + 60, false, false, false, true),
    };
    EXPECT_EQ(replies[0]["assets"], expected);
    // The asset with only adjustment data fills the second place of this page.
    EXPECT_EQ(replies[1]["assets"], json({expected[10], expected[11]}));
    // Places 2 and 3 are used up, and clip at place 4 is still to come.
    EXPECT_EQ(replies[1]["nextOffset"], 4);
}

} // namespace
} // namespace quillmere::photos_helper::testing
