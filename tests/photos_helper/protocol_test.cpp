// The wire format: decoding of request lines, framing of the loop, and the shared encoders.

#include "helper_harness.h"

#include "photos_helper/protocol/helper_protocol.h"

#include <gtest/gtest.h>

namespace quillmere::photos_helper::testing {
namespace {

const json kInvalid = {{"ok", false}, {"status", "invalid_request"}};

// One authorized library with asset A (a 3-byte photo) and the image/video pair used for filters.
class HelperProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        const auto file = library.add_file("a.jpg", "abc");
        library.manifest["assets"] = {
            asset("A", 1, 100.0, {resource(1, "A.JPG", file)}),
            asset("V", 2, 200.0, {resource(2, "V.MOV", file)}),
            asset("A\xEF\xBF\xBD" "B", 1, 300.0, {resource(1, "R.JPG", file)}),
        };
        library.save();
    }
    RunOptions options() const { return {.library = library.path()}; }

    StandinFolder library;
};

const json kEstimateA = {{"command", "estimate"}, {"assetID", "A"}, {"photoKitResourceType", 1}};
const json kEstimatedA = {{"ok", true}, {"status", "estimated"}, {"bytes", 3}};

TEST_F(HelperProtocol, UndecodableLinesAreEachAnsweredInvalidRequestAndTheLoopGoesOn) {
    const std::vector<std::string> undecodable = {
        "",
        "   \t ",
        "not json",
        R"({"command":"discover"} {"command":"discover"})",
        R"([{"command":"discover"}])",
        R"("discover")",
        R"({})",
        R"({"command":null})",
        R"({"command":3})",
        R"({"Command":"discover"})",
        R"({"command":"discover")",
        R"({"command":"discover"} // a comment)",
        R"({"command":"authorize","limit":"10"})",
        R"({"command":"discover","limit":2.5})",
        R"({"command":"discover","limit":true})",
        R"({"command":"discover","offset":9223372036854775808})",
        R"({"command":"discover","offset":-9223372036854775809})",
        R"({"command":"discover","limit":1e19})",
        R"({"command":"discover","offset":9223372036854775808.0})",
        R"({"command":"discover","offset":-9.2233720368547758090e18})",
        R"({"command":"discover","limit":25e-1})",
        R"({"command":"discover","limit":1e-1})",
        R"({"command":"discover","limit":0.5})",
        R"({"command":"discover","includePhotos":1})",
        R"({"command":"discover","includeVideos":"true"})",
        R"({"command":"discover","cutoff":"2024-01-01"})",
        R"({"command":"discover","cutoff":true})",
        R"({"command":"reclaim","assetIDs":"A"})",
        R"({"command":"reclaim","assetIDs":["A",1]})",
        R"({"command":"reclaim","assetIDs":["A",null]})",
        R"({"command":"export","assetID":5,"destination":"x"})",
        R"({"command":"export","assetID":"A","destination":["x"]})",
        R"({"command":"estimate","assetID":"A","photoKitResourceType":"1"})",
    };
    std::string input;
    for (const auto& bad : undecodable) input += bad + "\n" + line(kEstimateA);
    // Decoding comes before the gate: a refused library answers these lines the same way.
    for (const int status : {3, 2}) {
        library.set_authorization(status);
        library.save();
        const auto run = run_helper(input, options());
        ASSERT_EQ(run.replies.size(), 2 * undecodable.size());
        for (std::size_t i = 0; i < undecodable.size(); ++i) {
            EXPECT_EQ(run.replies[2 * i], kInvalid) << "line: " << undecodable[i];
            const json next = status == 3 ? kEstimatedA : json{{"ok", false}, {"status", "authorization_2"}};
            EXPECT_EQ(run.replies[2 * i + 1], next) << "after: " << undecodable[i];
        }
    }
}

TEST_F(HelperProtocol, WellTypedValuesDecodeWhateverTheirSpelling) {
    struct Case {
        std::string line;
        json reply;
    };
    const std::vector<Case> cases = {
        // A whole number written with a fraction of zero is an integer.
        {R"({"command":"estimate","assetID":"A","photoKitResourceType":1.0})", kEstimatedA},
        {R"({"command":"estimate","assetID":"A","photoKitResourceType":1e0})", kEstimatedA},
        {R"({"command":"estimate","assetID":"A","photoKitResourceType":1000e-3})", kEstimatedA},
        {R"({"command":"estimate","assetID":"A","photoKitResourceType":0.01E2})", kEstimatedA},
        // Null is absent; unknown keys and well-typed keys the command does not read are ignored.
        {R"({"command":"estimate","assetID":"A","photoKitResourceType":1,"destination":null,"limit":4,"x":[{}]})",
         kEstimatedA},
        {R"({"command":"authorize","limit":5,"assetIDs":["A"],"cutoff":1.5})", {{"ok", true}, {"status", "authorized"}}},
        // Every JSON escape is read, and bytes that are not UTF-8 become U+FFFD.
        {R"({"command":"estimate","assetID":"\u0041","photoKitResourceType":1})", kEstimatedA},
        {"{\"command\":\"estimate\",\"assetID\":\"A\xFF" "B\",\"photoKitResourceType\":1}", kEstimatedA},
        {"{\"command\":\"estimate\",\"assetID\":\"A\xC3\",\"photoKitResourceType\":1}",
         {{"ok", false}, {"status", "missing"}, {"error", "The Photos asset no longer exists"}}},
        // The range ends are integers too; the page then ends at once.
        {R"({"command":"discover","offset":-9223372036854775808,"limit":1,"includeVideos":false})",
         {{"ok", true}, {"status", "discovered"}, {"assets", json::array()}, {"nextOffset", -9223372036854775807LL}}},
        {R"({"command":"discover","offset":-9.223372036854775808e18,"limit":1.0,"includeVideos":false})",
         {{"ok", true}, {"status", "discovered"}, {"assets", json::array()}, {"nextOffset", -9223372036854775807LL}}},
        {R"({"command":"discover","offset":9223372036854775807,"limit":500})",
         {{"ok", true}, {"status", "discovered"}, {"assets", json::array()}}},
        {R"({"command":"discover","offset":9223372036854775807.0,"limit":500})",
         {{"ok", true}, {"status", "discovered"}, {"assets", json::array()}}},
    };
    std::string input;
    for (const auto& c : cases) input += c.line + "\n";
    const auto run = run_helper(input, options());
    ASSERT_EQ(run.replies.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(run.replies[i], cases[i].reply) << "line: " << cases[i].line;
    }
}

TEST_F(HelperProtocol, LineEndsAndTheEndOfInput) {
    struct Case {
        std::string name;
        std::string input;
        std::vector<json> replies;
    };
    const std::string request = kEstimateA.dump();
    const std::vector<Case> cases = {
        {"empty input", "", {}},
        {"LF", request + "\n", {kEstimatedA}},
        {"CR LF", request + "\r\n" + request + "\r\n", {kEstimatedA, kEstimatedA}},
        {"last line without LF", request + "\n" + request, {kEstimatedA, kEstimatedA}},
        {"blank lines", "\n\r\n", {kInvalid, kInvalid}},
        {"a line of only CR", "\r", {kInvalid}},
    };
    for (const auto& c : cases) {
        const auto run = run_helper(c.input, options());
        EXPECT_EQ(run.replies, c.replies) << c.name;
        if (c.replies.empty()) {
            EXPECT_EQ(run.standard_output, "") << c.name;
        }
    }
}

TEST_F(HelperProtocol, EachReplyIsWrittenAndFlushedBeforeTheNextLineIsRead) {
    HelperSession session(options());
    EXPECT_EQ(session.request(kEstimateA), kEstimatedA);
    EXPECT_EQ(session.request_line("\n"), kInvalid);
    EXPECT_EQ(session.request({{"command", "authorize"}}), json({{"ok", true}, {"status", "authorized"}}));
}

TEST(HelperProtocolEncoding, RequestLinesArePureAsciiAndDecodeToTheSameRequest) {
    const Request request{.command = "export",
                          .asset_id = "A1B2/L0/001",
                          .photo_kit_resource_type = 10,
                          .asset_ids = std::vector<std::string>{"x", "\xC3\xA9t\xC3\xA9"},
                          .destination = "/tmp/Fotos/\xC3\x89t\xC3\xA9/\xF0\x9F\x93\xB7.part",
                          .cutoff = 1711929600.25,
                          .include_photos = false,
                          .include_videos = true,
                          .offset = -3,
                          .limit = 9223372036854775807LL};
    const auto text = encode_request(request);
    for (const char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << text;
    EXPECT_NE(text.find("\\ud83d\\udcf7"), std::string::npos) << text;
    EXPECT_EQ(decode_request(text), request);

    const Request bare{.command = "authorize"};
    EXPECT_EQ(encode_request(bare), R"({"command":"authorize"})");
    EXPECT_EQ(decode_request(encode_request(bare)), bare);
}

TEST(HelperProtocolEncoding, RepliesKeepNonAsciiAndLeaveOutAbsentFields) {
    const Response reply{.ok = true,
                         .status = "discovered",
                         .assets = std::vector<AssetSummary>{{.asset_id = "A",
                                                              .filename = "\xC3\x89t\xC3\xA9.HEIC",
                                                              .created_at = 1700000000.5,
                                                              .media_type = "photo",
                                                              .photo_kit_resource_type = 1}}};
    EXPECT_EQ(encode_response(reply),
              "{\"ok\":true,\"status\":\"discovered\",\"assets\":[{\"assetID\":\"A\",\"filename\":\"\xC3\x89t\xC3\xA9.HEIC\","
              "\"createdAt\":1700000000.5,\"mediaType\":\"photo\",\"photoKitResourceType\":1,\"isRaw\":false,"
              "\"isLivePhotoCompanion\":false,\"isLivePhotoImage\":false,\"isCurrentEdit\":false}]}");
    EXPECT_EQ(encode_response(invalid_request_response()), R"({"ok":false,"status":"invalid_request"})");
}

TEST(HelperProtocolEncoding, IllFormedUtf8BecomesOneReplacementPerMaximalSubpart) {
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},      // a valid four-byte sequence stays
        {"a\xFF" "b", "a" + r + "b"},                   // a byte that never starts a sequence
        {"\xE2\x82", r},                                 // a truncated sequence at the end
        {"\xE2\x82" "A", r + "A"},                       // a truncated sequence before ASCII
        {"\xC0\xAF", r + r},                             // an overlong form
        {"\xED\xA0\x80", r + r + r},                     // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},             // above U+10FFFF
        {"\x80\x80", r + r},                             // lone continuation bytes
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(repair_utf8(input), expected) << input;
}

} // namespace
} // namespace quillmere::photos_helper::testing
