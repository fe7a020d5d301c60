// The authorization gate and the choice of command.

#include "helper_harness.h"

#include <gtest/gtest.h>


namespace quillmere::photos_helper::testing {
namespace {

// A refusal is its status word and nothing else; the client words it for the person.
json refused(int status) { return {{"ok", false}, {"status", "authorization_" + std::to_string(status)}}; }
const json kAuthorized = {{"ok", true}, {"status", "authorized"}};
const json kUnknown = {{"ok", false}, {"status", "invalid_request"}, {"error", "Unknown command"}};
// A new StandinFolder holds no assets, so a discover that passes the gate gives this page, without
// a nextOffset.
const json kEmptyPage = {{"ok", true}, {"status", "discovered"}, {"assets", json::array()}};

TEST(HelperAuthorization, TheGateRefusesEveryCommandWordUnlessAccessIsGrantedOrLimited) {
    // The last three are no commands: the match is exact, letter case included. In the empty
    // library the reclaim of "A" gets past the gate and ends as missing.
    const std::vector<json> requests = {
        {{"command", "discover"}},
        {{"command", "export"}},
        {{"command", "reclaim"}, {"assetIDs", {"A"}}},
        {{"command", "bogus"}},
        {{"command", "Discover"}},
        {{"command", ""}},
    };
    for (const int status : {0, 1, 2, 3, 4, 7}) {
        StandinFolder library;
        library.set_authorization(status);
        library.save();
        const auto replies = replies_to(requests, {.library = library.path()});
        ASSERT_EQ(replies.size(), requests.size());
        // Just 3 and 4 open the gate. The other values tried, 7 included, are refused, and the
        // number is repeated in the status word.
        if (status == 3 || status == 4) {
            EXPECT_EQ(replies[0], kEmptyPage);
            EXPECT_EQ(replies[1]["status"], "invalid_request");
            EXPECT_EQ(replies[2], json({{"ok", false}, {"status", "missing"}, {"error", "One or more assets no longer exist"}}));
            for (std::size_t i = 3; i < replies.size(); ++i) EXPECT_EQ(replies[i], kUnknown) << requests[i];
        } else {
            // Unknown words get the same refusal as real commands, so the gate has to come before
            // the choice of command.
            for (std::size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i], refused(status)) << status;
        }
    }
}

TEST(HelperAuthorization, AuthorizeAnswersTheStatusAfterTheRequestAndTheNextProcessKeepsIt) {
    struct Case {
        int status;
        std::optional<int> on_request;
        json reply;
        json later_discover;
    };
    // Without an on_request value the status stays what it is. The last row shows that a library
    // already at 3 is asked again: the answer 2 replaces it.
    const std::vector<Case> cases = {
        {0, 3, kAuthorized, kEmptyPage},
        {0, 4, kAuthorized, kEmptyPage},
        {0, 2, refused(2), refused(2)},
        {0, 1, refused(1), refused(1)},
        {0, 0, refused(0), refused(0)},
        {3, std::nullopt, kAuthorized, kEmptyPage},
        {3, 2, refused(2), refused(2)},
    };
    for (const auto& c : cases) {
        StandinFolder library;
        library.set_authorization(c.status, c.on_request);
        library.save();
        const RunOptions options{.library = library.path()};
        // Extra well-typed keys change nothing.
        const auto first = replies_to({{{"command", "authorize"}, {"assetID", "A"}, {"limit", 3}}}, options);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0], c.reply) << c.status << " -> " << c.on_request.value_or(-1);
        // A second process on the same folder: the answer has to outlive the process that asked.
        EXPECT_EQ(replies_to({{{"command", "discover"}}}, options), std::vector<json>{c.later_discover});
    }
}

TEST(HelperAuthorization, GatedCommandsNeverAskForAccess) {
    StandinFolder library;
    // An access request would be granted here, so a discover or open that asked for access would
    // not come back refused.
    library.set_authorization(0, 3);
    library.save();
    const auto replies = replies_to({{{"command", "discover"}}, {{"command", "open"}, {"assetID", "A"}},
                                     {{"command", "authorize"}}, {{"command", "discover"}}},
                                    {.library = library.path()});
    EXPECT_EQ(replies, (std::vector<json>{refused(0), refused(0), kAuthorized, kEmptyPage}));
}

TEST(HelperAuthorization, AccessWithdrawnBetweenTwoRequestsIsSeenByTheNextOne) {
    StandinFolder library;
    library.save();
    // One process has to serve all three requests. A new one for each would read the changed
    // library at its start and prove nothing about a status kept in memory.
    HelperSession session({.library = library.path()});
    EXPECT_EQ(session.request({{"command", "discover"}}), kEmptyPage);
    library.set_authorization(2);
    library.save();
    EXPECT_EQ(session.request({{"command", "discover"}}), refused(2));
    EXPECT_EQ(session.request({{"command", "bogus"}}), refused(2));
}

TEST(HelperAuthorization, WithoutAUsableStandinLibraryAccessIsRestricted) {
    quillmere::testing::TempDir empty;
    StandinFolder broken;
    broken.manifest["assets"] = {{{"id", "A"}}};  // no media_type
    broken.save();
    const std::vector<RunOptions> cases = {
        {},                                     // the variable unset
        {.library = empty.path()},             // no library.json
        {.library = empty.path() / "missing"},  // no folder
        {.library = broken.path()},            // a manifest that does not follow the layout
    };
    for (const auto& options : cases) {
        // Status 1 is the answer in each case, even to authorize: there is no usable library whose
        // on_request could grant more.
        const auto replies = replies_to({{{"command", "authorize"}}, {{"command", "discover"}}, {{"command", "bogus"}}}, options);
        EXPECT_EQ(replies, (std::vector<json>{refused(1), refused(1), refused(1)}))
            << (options.library ? options.library->string() : "unset");
    }
}

} // namespace
} // namespace quillmere::photos_helper::testing
