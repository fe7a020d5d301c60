// The wire format: decoding of request lines, framing of the loop, and the shared encoders.

#include "helper_harness.h"

#include "photos_helper/core/request_loop.h"
#include "photos_helper/protocol/helper_protocol.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace quillmere::photos_helper::testing {
namespace {

// The one reply to every undecodable line: a peer may compare it exactly, so it carries nothing else.
const json kInvalid = {{"ok", false}, {"status", "invalid_request"}};

// One authorized library with asset A (a 3-byte photo) and the image/video pair used for filters.
class HelperProtocol : public ::testing::Test {
protected:
    // All three assets share one 3-byte file, so an estimate for any of them would report the same
    // size. The third identifier holds U+FFFD between A and B: a request that names it with the
    // stray byte FF finds it only after the decoder has replaced that byte.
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

    // A member rather than a static, so GoogleTest builds a new folder for each test and a changed
    // authorization or manifest cannot carry over into the next one.
    StandinFolder library;
};

// Type 1 matches the resource that SetUp gives asset A. The 3 bytes expected below are the length
// of its content, "abc", so changing that file means changing kEstimatedA as well.
const json kEstimateA = {{"command", "estimate"}, {"assetID", "A"}, {"photoKitResourceType", 1}};
const json kEstimatedA = {{"ok", true}, {"status", "estimated"}, {"bytes", 3}};

// The decoder says what was wrong with a line (for tests and logs of our own); the reply does not.
TEST_F(HelperProtocol, UndecodableLinesAreEachAnsweredInvalidRequestAloneAndTheLoopGoesOn) {
    // These texts are compared exactly with the problem that decode_request_line reports. The one
    // for integers starts with a space because the key is put before it, as in "limit" + integer.
    const std::string empty = "The request line is empty";
    const std::string not_one = "The request line is not one JSON value";
    const std::string not_object = "The request is not a JSON object";
    const std::string no_command = "The request has no command text";
    const std::string nul = "The request line contains a NUL byte";
    const std::string integer = " must be a whole number in the signed 64-bit range";
    // The range cases turn on the exact decimal value, not on a double. 9223372036854775808.0 is
    // one past the top and is refused, although as a double it equals the accepted
    // 9223372036854775807.0. At the bottom, -9.2233720368547758090e18 is one below the range,
    // while -9.223372036854775808e18 is just inside it and so fails on its sign instead.
    const std::vector<std::pair<std::string, std::string>> undecodable = {
        {"", empty},
        {"   \t ", empty},
        {"not json", not_one},
        {R"({"command":"discover"} {"command":"discover"})", not_one},
        {R"([{"command":"discover"}])", not_object},
        {R"("discover")", not_object},
        {R"({})", no_command},
        {R"({"command":null})", no_command},
        {R"({"command":3})", no_command},
        {R"({"Command":"discover"})", no_command},
        {R"({"command":"discover")", not_one},
        {R"({"command":"discover"} // a comment)", not_one},
        // The parser would stop at a NUL byte and take what precedes it for the whole line.
        {std::string(R"({"command":"reclaim","assetIDs":["A"]})") + '\0' + "{junk", nul},
        {std::string(R"({"command":"estimate","assetID":"A","photoKitResourceType":1})") + '\0', nul},
        {std::string(1, '\0') + R"({"command":"authorize"})", nul},
        {std::string(R"({"command":"estimate","assetID":"A)") + '\0' + R"(","photoKitResourceType":1})", nul},
        {R"({"command":"authorize","limit":"10"})", "limit" + integer},
        {R"({"command":"discover","limit":2.5})", "limit" + integer},
        {R"({"command":"discover","limit":true})", "limit" + integer},
        {R"({"command":"discover","offset":9223372036854775808})", "offset" + integer},
        {R"({"command":"discover","offset":-9223372036854775809})", "offset" + integer},
        {R"({"command":"discover","limit":1e19})", "limit" + integer},
        {R"({"command":"discover","offset":9223372036854775808.0})", "offset" + integer},
        {R"({"command":"discover","offset":-9.2233720368547758090e18})", "offset" + integer},
        {R"({"command":"discover","limit":25e-1})", "limit" + integer},
        {R"({"command":"discover","limit":1e-1})", "limit" + integer},
        {R"({"command":"discover","limit":0.5})", "limit" + integer},
        {R"({"command":"discover","includePhotos":1})", "includePhotos must be true or false"},
        {R"({"command":"discover","includeVideos":"true"})", "includeVideos must be true or false"},
        {R"({"command":"discover","cutoff":"2024-01-01"})", "cutoff must be a number"},
        {R"({"command":"discover","cutoff":true})", "cutoff must be a number"},
        {R"({"command":"discover","cutoff":1e400})", not_one},  // beyond a double
        // A page cannot start before the first asset, whatever the command.
        {R"({"command":"discover","offset":-1})", "offset must not be negative"},
        {R"({"command":"discover","offset":-3,"limit":10})", "offset must not be negative"},
        {R"({"command":"discover","offset":-9.223372036854775808e18,"limit":1.0})", "offset must not be negative"},
        {R"({"command":"authorize","offset":-9223372036854775808})", "offset must not be negative"},
        {R"({"command":"reclaim","assetIDs":"A"})", "assetIDs must be a list of texts"},
        {R"({"command":"reclaim","assetIDs":["A",1]})", "assetIDs must be a list of texts"},
        {R"({"command":"reclaim","assetIDs":["A",null]})", "assetIDs must be a list of texts"},
        {R"({"command":"export","assetID":5,"destination":"x"})", "assetID must be text"},
        {R"({"command":"export","assetID":"A","destination":["x"]})", "destination must be text"},
        {R"({"command":"estimate","assetID":"A","photoKitResourceType":"1"})", "photoKitResourceType" + integer},
    };
    // Each bad line is followed by a good estimate, so the replies come in pairs: 2 * i answers
    // bad line i, and 2 * i + 1 shows that the loop still reads the next line correctly. The bad
    // lines are std::string values, which keeps their NUL bytes when they are joined.
    std::string input;
    for (const auto& [bad, error] : undecodable) input += bad + "\n" + line(kEstimateA);
    // Decoding comes before the gate: a refused library answers these lines the same way.
    for (const int status : {3, 2}) {
        // Status 3 lets requests through and status 2 turns them away with authorization_2. The
        // manifest has to be saved before the helper starts, since the new process sees only what
        // is on disk.
        library.set_authorization(status);
        library.save();
        const auto run = run_helper(input, options());
        // Stops here on a wrong count, because the loop below indexes by pairs: one reply too many
        // or too few would shift all later comparisons or read past the end.
        ASSERT_EQ(run.replies.size(), 2 * undecodable.size());
        for (std::size_t i = 0; i < undecodable.size(); ++i) {
            EXPECT_EQ(run.replies[2 * i], kInvalid) << "line: " << undecodable[i].first;
            // The reason is checked by calling the decoder inside the test process, as the
            // helper's reply does not carry it. Both paths get the same bytes, apart from the LF
            // that ends the line on the pipe.
            EXPECT_EQ(decode_request_line(undecodable[i].first).problem, undecodable[i].second)
                << "line: " << undecodable[i].first;
            // The good request shows which side of the gate the run is on: an estimate under
            // status 3, a refusal under status 2. The bad line before it must get the same reply
            // in both runs.
            const json next = status == 3 ? kEstimatedA : json{{"ok", false}, {"status", "authorization_2"}};
            EXPECT_EQ(run.replies[2 * i + 1], next) << "after: " << undecodable[i].first;
        }
    }
}

// Calls the decoder directly, without a process. decode_request gives just the request or nothing,
// while decode_request_line also tells the problem.
TEST(HelperProtocolDecoding, ALineIsDecodedOnlyWhenItIsExactlyOneObject) {
    const std::string reclaim = R"({"command":"reclaim","assetIDs":["a"]})";
    ASSERT_TRUE(decode_request(reclaim));
    EXPECT_EQ(decode_request(reclaim)->asset_ids, std::vector<std::string>{"a"});
    // The lengths are passed explicitly because a std::string made from a plain literal would end
    // at the first NUL and the tail would be lost. They count the NUL: "\0{junk" is 1 + 5 = 6
    // bytes.
    for (const std::string& tail : {std::string("\0", 1), std::string("\0{junk", 6), std::string(" \0", 2)}) {
        const auto decoded = decode_request_line(reclaim + tail);
        EXPECT_FALSE(decoded.request) << tail.size();
        EXPECT_EQ(decoded.problem, "The request line contains a NUL byte");
    }
    // An escaped NUL inside a text is a character like any other.
    const auto escaped = decode_request(R"({"command":"open","assetID":"a\u0000b"})");
    ASSERT_TRUE(escaped);
    // The length 3 keeps the NUL and the b after it; without it the expected text would be just
    // "a".
    EXPECT_EQ(escaped->asset_id, std::string("a\0b", 3));
}

TEST_F(HelperProtocol, WellTypedValuesDecodeWhateverTheirSpelling) {
    struct Case {
        std::string line;
        json reply;
    };
    // The spellings of the resource type all come to exactly 1: 1000e-3 is 1000 / 1000 and 0.01E2
    // is 0.01 * 100. The cut-off sequence after A becomes U+FFFD, so that request is well formed
    // but names no asset and gets "missing" rather than "invalid_request". The largest offset plus
    // the limit of 500 would exceed the signed 64-bit range, yet the expected answer is an empty
    // page.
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
        // The top of the range is an integer too; the page then ends at once.
        {R"({"command":"discover","offset":9223372036854775807,"limit":500})",
         {{"ok", true}, {"status", "discovered"}, {"assets", json::array()}}},
        {R"({"command":"discover","offset":9223372036854775807.0,"limit":500})",
         {{"ok", true}, {"status", "discovered"}, {"assets", json::array()}}},
    };
    // All cases go to one process, and replies are matched to cases by position, so the count is
    // checked before indexing.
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
    // An empty line is still a line and gets a reply, whereas the end of input alone is not one:
    // "" gives no reply, "\n\r\n" gives two. A CR before the end is dropped, so a lone "\r" counts
    // as an empty last line.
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
            // Looks at the raw output as well, since an empty list of replies alone would not show
            // stray bytes.
            EXPECT_EQ(run.standard_output, "") << c.name;
        }
    }
}

TEST_F(HelperProtocol, ALineOverTheCapGetsOneReplyAndIsSkipped) {
    const std::string too_long = kInvalid.dump();
    // A well-formed request padded to exactly the cap is still read.
    std::string at_cap = R"({"command":"estimate","assetID":"A","photoKitResourceType":1,"pad":")";
    // The 2 leaves room for the closing quote and brace added after the padding, so the finished
    // line is exactly kMaxRequestLineBytes long without its LF.
    at_cap += std::string(kMaxRequestLineBytes - at_cap.size() - 2, 'x') + "\"}";
    ASSERT_EQ(at_cap.size(), kMaxRequestLineBytes);
    const std::string over(kMaxRequestLineBytes + 1, '{');
    const std::string request = line(kEstimateA);
    // Six lines in all, with good and overlong ones alternating. The variable request already ends
    // in LF, so it needs none here. The overlong line is tried with LF, with CR LF and at the end
    // of input, and the good request after it must survive the skipping.
    const auto run = run_helper(at_cap + "\n" + over + "\n" + request + over + "\r\n" + request + over, options());
    ASSERT_EQ(run.replies.size(), 6u);
    EXPECT_EQ(run.replies[0], kEstimatedA);
    EXPECT_EQ(run.replies[1], json::parse(too_long));
    EXPECT_EQ(run.replies[2], kEstimatedA);
    EXPECT_EQ(run.replies[3], json::parse(too_long));
    EXPECT_EQ(run.replies[4], kEstimatedA);
    EXPECT_EQ(run.replies[5], json::parse(too_long)) << "a last line without LF";
}

// The reader itself, with a small cap so that lines spanning several reads are cheap.
TEST(HelperLineReader, LinesUpToTheCapAreReadAndLongerOnesAreReportedOnce) {
    constexpr std::size_t cap = 8;
    const std::string spanning(200 * 1024, 'y');  // longer than one read
    struct Case {
        std::string name;
        std::string input;
        std::vector<InputLine> lines;
    };
    const auto text = [](std::string value) { return InputLine{std::move(value), false}; };
    // An overlong line is reported with empty text and the flag set; none of its bytes are handed
    // on.
    const InputLine skipped{{}, true};
    // In the CR LF case the 7 characters and the CR make 8 bytes, which fits the cap, and the CR
    // is not part of the text. In the spanning case the reader must discard the rest of a long
    // line over several reads, report it once and still find "ab" intact behind it.
    const std::vector<Case> cases = {
        {"at the cap", "12345678\nab\n", {text("12345678"), text("ab")}},
        {"one over the cap", "123456789\nab\n", {skipped, text("ab")}},
        {"CR LF at the cap", "1234567\r\nab", {text("1234567"), text("ab")}},
        {"spanning reads", spanning + "\n" + spanning + "\nab\n" + spanning, {skipped, skipped, text("ab"), skipped}},
        {"empty lines", "\n\n", {text(""), text("")}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        quillmere::testing::TempDir dir;
        const auto path = dir.write("input", c.input);
        // LineReader works on a raw descriptor that the test opens and closes itself, so the
        // reader has to be finished before the close below.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        LineReader reader(fd, cap);
        std::vector<InputLine> lines;
        while (auto next = reader.next_line()) lines.push_back(std::move(*next));
        ::close(fd);
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(lines.size(), c.lines.size()) << c.name;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].too_long, c.lines[i].too_long) << c.name << " line " << i;
            EXPECT_EQ(lines[i].text, c.lines[i].text) << c.name << " line " << i;
        }
    }
}

// Standard input stays open throughout, so a reply that the helper held back until the end of
// input would never reach the session.
TEST_F(HelperProtocol, EachReplyIsWrittenAndFlushedBeforeTheNextLineIsRead) {
    HelperSession session(options());
    EXPECT_EQ(session.request(kEstimateA), kEstimatedA);
    // The raw line brings its own LF, which makes this an empty line; the authorize request after
    // it shows that the session goes on.
    EXPECT_EQ(session.request_line("\n"), kInvalid);
    EXPECT_EQ(session.request({{"command", "authorize"}}), json({{"ok", true}, {"status", "authorized"}}));
}

TEST(HelperProtocolEncoding, RequestLinesArePureAsciiAndDecodeToTheSameRequest) {
    // Sets all the fields, so the round trip below would notice one that is dropped or altered.
    // The cutoff's fraction of .25 is exact in binary, and the limit is the largest signed 64-bit
    // value.
    const Request request{.command = "export",
                          .asset_id = "A1B2/L0/001",
                          .photo_kit_resource_type = 10,
                          .asset_ids = std::vector<std::string>{"x", "\xC3\xA9t\xC3\xA9"},
                          .destination = "/tmp/Fotos/\xC3\x89t\xC3\xA9/\xF0\x9F\x93\xB7.part",
                          .cutoff = 1711929600.25,
                          .include_photos = false,
                          .include_videos = true,
                          .offset = 3,
                          .limit = 9223372036854775807LL};
    const auto text = encode_request(request);
    // The cast matters where char is signed: a byte such as C3 would then be negative and pass the
    // comparison.
    for (const char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << text;
    EXPECT_NE(text.find("\\ud83d\\udcf7"), std::string::npos) << text;
    EXPECT_EQ(decode_request(text), request);

    const Request bare{.command = "authorize"};
    // Fields that are not set are left out rather than written as null, and the line decodes back
    // to the same bare request.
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
    // Compared as text, so the order of the keys counts too. Bytes and error are absent and left
    // out, but the four flags of an asset are written even when false. Unlike a request line, a
    // reply keeps its UTF-8 bytes unescaped.
    EXPECT_EQ(encode_response(reply),
              "{\"ok\":true,\"status\":\"discovered\",\"assets\":[{\"assetID\":\"A\",\"filename\":\"\xC3\x89t\xC3\xA9.HEIC\","
              "\"createdAt\":1700000000.5,\"mediaType\":\"photo\",\"photoKitResourceType\":1,\"isRaw\":false,"
              "\"isLivePhotoCompanion\":false,\"isLivePhotoImage\":false,\"isCurrentEdit\":false}]}");
    EXPECT_EQ(encode_response(invalid_request_response()), R"({"ok":false,"status":"invalid_request"})");
}

TEST(HelperProtocolEncoding, IllFormedUtf8BecomesOneReplacementPerMaximalSubpart) {
    const std::string r = "\xEF\xBF\xBD";
    // A cut-off sequence that began correctly, such as E2 82, counts as one unit and gives one
    // U+FFFD. Where the second byte is already impossible, each byte is replaced by itself: C0
    // never starts a sequence, ED may not be followed by A0, nor F4 by 90, which gives two, three
    // and four replacements.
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
