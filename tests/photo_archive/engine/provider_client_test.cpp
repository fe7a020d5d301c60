/*
 * Drives the client that talks to the Photos helper process, mostly with a shell script in the
 * helper's place that records requests and plays back prepared replies. Each test builds its
 * script first, then the client on the script's path, makes a call, and afterwards checks both the
 * outcome and the recorded requests. One test also runs the real helper program on a small library
 * to follow a session through reuse, cancellation and restart. The last test leaves processes out
 * and feeds the preview discovery from an in-memory provider.
 */
#include "photo_archive/engine/destination_failure.h"
#include "photo_archive/engine/photos_provider_client.h"
#include "photo_archive/engine/preview_pipeline.h"
#include "photos_helper/helper_harness.h"
#include "support/error_capture.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace quillmere::photo_archive {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::testing::error_what;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;

// One asset as the helper would send it on a discovery page; the tests wrap it in a reply of their
// own.
const std::string kAsset =
    R"({"assetID":"X","photoKitResourceType":1,"filename":"a.JPG","createdAt":1686830400,"bytes":3})";

// A helper that logs each request line to `requests` and answers line n of input with line n of `replies`.
class ScriptedHelper {
public:
    explicit ScriptedHelper(const std::vector<std::string>& replies, const std::string& body = kAnswerFromFile) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a client can start the script that reads it.
        std::ofstream(dir.path() / "replies") << join(replies);
        const fs::path script = dir.write("helper", "#!/bin/sh\n" + body);
        fs::permissions(script, fs::perms::owner_all);
    }
    fs::path path() const { return dir.path() / "helper"; }
    // Reads the log written by the script, one JSON object per line, in the order sent. A helper
    // that was never asked leaves no log, which gives an empty list.
    std::vector<json> requests() const {
        std::vector<json> out;
        std::ifstream in(dir.path() / "requests");
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }

    // The script finds its files beside itself through $0, so it needs no arguments. A request
    // beyond the last prepared reply gets no output at all, and the loop ends when the client
    // closes its input.
    static constexpr const char* kAnswerFromFile =
        "dir=$(dirname \"$0\"); n=0\n"
        "while IFS= read -r request; do\n"
        "  printf '%s\\n' \"$request\" >> \"$dir/requests\"\n"
        // An export's file is made, as the helper would.
        "  dest=$(printf '%s' \"$request\" | sed -n 's/.*\"destination\":\"\\([^\"]*\\)\".*/\\1/p')\n"
        "  if [ -n \"$dest\" ]; then : > \"$dest\"; fi\n"
        "  n=$((n+1)); sed -n \"${n}p\" \"$dir/replies\"\n"
        "done\n";

private:
    // The script picks replies by line number, so each one has to fit on a single line.
    static std::string join(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines) text += line + "\n";
        return text;
    }
    TempDir dir;
};

ShouldCancel never() {
    return [] { return false; };
}

TEST(ProviderClientTest, DiscoveryPagesEndWhereNextOffsetDoesNotAdvance) {
    // Left without its closing brace so that each case can add its own nextOffset, or close the
    // object without one.
    const std::string page = R"({"ok":true,"assets":[)" + kAsset + "]";
    // The first page asks for one asset and later ones for ten. The next offset comes from the
    // reply, not from counting: in "three pages" the second page holds one asset, yet the third
    // request starts at 11. Paging ends when nextOffset is missing, not an integer, or not above
    // the current offset, so a confused helper cannot make the client loop forever.
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        std::size_t resources;
        std::vector<std::pair<int, int>> pages;  // (offset, limit) sent
    } cases[] = {
        {"empty library", {R"({"ok":true,"assets":[]})"}, 0, {{0, 1}}},
        {"no assets key", {R"({"ok":true})"}, 0, {{0, 1}}},
        {"nextOffset equal", {page + R"(,"nextOffset":0})"}, 1, {{0, 1}}},
        {"nextOffset text", {page + R"(,"nextOffset":"1"})"}, 1, {{0, 1}}},
        {"nextOffset fraction", {page + R"(,"nextOffset":1.5})"}, 1, {{0, 1}}},
        {"nextOffset lower", {page + R"(,"nextOffset":1})", page + R"(,"nextOffset":0})"}, 2, {{0, 1}, {1, 10}}},
        {"three pages",
         {page + R"(,"nextOffset":1})", page + R"(,"nextOffset":11})", page + "}"},
         3,
         {{0, 1}, {1, 10}, {11, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHelper helper(c.replies);
        MacOSPhotosProvider provider(helper.path());
        std::size_t seen = 0;
        provider.resources_for({.cutoff = QDate(2024, 1, 1)}, never(), [&](const DiscoveredFile&) {
            ++seen;
            return true;
        });
        EXPECT_EQ(seen, c.resources);
        // Discovery must not leave the helper running once the last page has been read.
        EXPECT_FALSE(provider.has_session());
        std::vector<std::pair<int, int>> pages;
        for (const auto& request : helper.requests()) pages.emplace_back(request.at("offset"), request.at("limit"));
        EXPECT_EQ(pages, c.pages);
    }
}

// The helper's refusals are bare status words; the person reads what they mean. Other words without a
// text of their own are passed on as they are.
TEST(ProviderClientTest, AFailedDiscoveryTellsThePersonWhatARefusalMeans) {
    // An error text from the helper wins over the meaning of its status, as the last case shows. A
    // status such as authorization_7, with a number that has no text of its own, gets the general
    // sentence instead of the bare word.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"ok":false,"status":"authorization_0"})", "Photos access has not been granted yet"},
        {R"({"ok":false,"status":"authorization_1"})", "Photos access is restricted on this Mac"},
        {R"({"ok":false,"status":"authorization_2"})", "Photos access was denied"},
        {R"({"ok":false,"status":"authorization_7"})", "Photos access is not available"},
        {R"({"ok":false,"status":"discover_failed"})", "discover_failed"},
        {R"({"ok":false,"status":"authorization_2","error":"Said by the helper"})", "Said by the helper"},
    };
    for (const auto& [reply, text] : cases) {
        ScriptedHelper helper({reply});
        MacOSPhotosProvider provider(helper.path());
        EXPECT_EQ(error_what<PhotoKitProviderError>([&] {
                      provider.resources_for({.cutoff = QDate(2024, 1, 1)}, never(),
                                             [](const DiscoveredFile&) { return true; });
                  }),
                  text)
            << reply;
        EXPECT_FALSE(provider.has_session());
    }
}

TEST(ProviderClientTest, OpeningAnItemGivesUpOnAHelperThatNeverAnswers) {
    // With exec, sleep takes over the shell's process instead of becoming its child. Ending the
    // helper therefore ends the sleep too, and nothing is left holding the pipe open.
    ScriptedHelper hung({}, "read line; exec sleep 30\n");
    MacOSPhotosProvider provider(hung.path());
    // Short against the 30 seconds of sleep, so the time limit is what ends the wait, and the test
    // stays quick.
    provider.set_open_time_limit(std::chrono::milliseconds(200));
    provider.set_stop_grace(std::chrono::milliseconds(100));
    // Waited out, the helper would end without a reply: "PhotoKit helper failed.".
    EXPECT_EQ(error_what<PhotoKitProviderError>([&] { provider.open_asset("A1"); }),
              "PhotoKit helper did not answer the open request in time.");
}

TEST(ProviderClientTest, CancelStopsAHungSessionRequestAndTheNextStartsAfresh) {
    // The helper reads the request and never answers.
    ScriptedHelper hung({}, "read line; exec sleep 30\n");
    MacOSPhotosProvider provider(hung.path());
    // Were the cancel not heard, the request would end only with the helper, without a reply: another error.
    int checks = 0;
    // The first two checks answer no and the third yes, so the cancel arrives while the call is
    // under way and not before it has begun.
    EXPECT_EQ(error_what<PhotoKitProviderCanceled>(
                  [&] { provider.estimate_resource_bytes({}, [&] { return ++checks > 2; }); }),
              "PhotoKit request canceled by user.");
    EXPECT_FALSE(provider.has_session());

    // Against the real helper: a session opened by authorization is reused, a cancel ends it, the next request
    // starts a new one.
    quillmere::testing::ScopedEnv env;
    photos_helper::testing::StandinFolder library;
    namespace h = photos_helper::testing;
    library.manifest["assets"] = {h::asset("A1", 1, 1686830400, {h::resource(1, "IMG_1.JPG", library.add_file("1", "one"))}),
                                  h::asset("A2", 1, 1686830401, {h::resource(1, "IMG_2.JPG", library.add_file("2", "two"))})};
    library.save();
    // Set before the client is created, because a child process takes its environment from the
    // parent at the moment it starts.
    env.set("QUILLMERE_PHOTOS_STANDIN_LIBRARY", library.path().string());
    MacOSPhotosProvider real(photos_helper::testing::helper_program());
    real.request_authorization(never());
    EXPECT_TRUE(real.has_session());
    std::vector<QString> seen;
    // The cancel turns true as soon as one file has been delivered. A1 is the earlier photo by a
    // second and arrives first; A2 must then never reach the callback.
    EXPECT_THROW(real.resources_for({.cutoff = QDate(2024, 1, 1)}, [&] { return !seen.empty(); },
                                    [&](const DiscoveredFile& file) {
                                        seen.push_back(file.resource.filename);
                                        return true;
                                    }),
                 PhotoKitProviderCanceled);
    EXPECT_EQ(seen, std::vector<QString>{"IMG_1.JPG"});
    EXPECT_FALSE(real.has_session());
    PhotoResource one{.asset_id = "A1", .photo_kit_resource_type = 1};
    // No session was left after the cancel, so this request has to start a new helper. The answer
    // 3 is the length of "one", the content stored for A1.
    EXPECT_EQ(real.estimate_resource_bytes(one, never()), 3);
    EXPECT_TRUE(real.has_session());
    real.close();
    EXPECT_FALSE(real.has_session());
}

// A reply that says ok is not enough: the digest must be text of exactly 64 characters, since the
// archived copy is later compared with it. The cases step one to either side of that length, then
// leave it out or send a number.
TEST(ProviderClientTest, ExportRepliesAreJudgedByTheirDigestLength) {
    const std::string digest(64, 'a');
    struct Case {
        const char* name;
        std::string reply;
        std::optional<std::string> failure;  // absent: the digest is returned
    } cases[] = {
        {"64 digits", R"({"ok":true,"sha256":")" + digest + R"(","bytes":7})", std::nullopt},
        {"63 digits", R"({"ok":true,"sha256":")" + digest.substr(1) + R"("})",
         "PhotoKit helper did not provide a source SHA-256."},
        {"65 digits", R"({"ok":true,"sha256":")" + digest + R"(a"})", "PhotoKit helper did not provide a source SHA-256."},
        {"no digest", R"({"ok":true})", "PhotoKit helper did not provide a source SHA-256."},
        {"digest a number", R"({"ok":true,"sha256":5})", "PhotoKit helper did not provide a source SHA-256."},
        {"refusal", R"({"ok":false,"status":"missing"})", "missing"},
        {"refusal with text", R"({"ok":false,"status":"export_failed","error":"download refused"})", "download refused"},
        {"not JSON", "{ok", "PhotoKit helper returned an invalid response."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHelper helper({c.reply});
        MacOSPhotosProvider provider(helper.path());
        TempDir staging;
        // A leftover part file is removed before the request goes out; the export writes a name of its own
        // beside it, which takes the part's name only once the export succeeded.
        const fs::path part = staging.write("x.part", "old");
        // Collects the reported byte counts. On success the 7 comes from the final reply, as the
        // script sends nothing in between; a failed export must report none.
        std::vector<std::int64_t> progress;
        QString result;
        const std::string failure = error_what<PhotoKitProviderError>([&] {
            result = provider.export_resource(
                {.asset_id = "A", .photo_kit_resource_type = 1}, part,
                [&](const base::Progress& exported) { progress.push_back(exported.bytes.value_or(-1)); }, {});
        });
        if (c.failure) {
            EXPECT_EQ(failure, *c.failure);
            EXPECT_TRUE(progress.empty());
        } else {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(result.toStdString(), digest);
            EXPECT_EQ(progress, std::vector<std::int64_t>{7});
        }
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(staging.path())) left.push_back(entry.path());
        // The script creates an empty file at the requested destination in each case, so an empty
        // folder after a failure shows that this file was removed as well as the old part. After a
        // success the part alone remains.
        EXPECT_EQ(left, c.failure ? std::vector<fs::path>{} : std::vector<fs::path>{part});
        ASSERT_EQ(helper.requests().size(), 1u);
        // The request names a file in the same folder as the part, so that taking the final name
        // is a rename within one file system, but not the part itself, which must not appear
        // before the export has succeeded.
        const fs::path written(helper.requests()[0].at("destination").get<std::string>());
        EXPECT_EQ(written.parent_path(), part.parent_path());
        EXPECT_NE(written, part);
    }
}

// What the helper could not write is the destination's disk, not Photos: the client says which.
TEST(ProviderClientTest, ExportFailuresOfAFullOrReadOnlyDiskAreTheDestinations) {
    // The helper passes on the system's error text, and the client turns three of these texts back
    // into error numbers. The rest stay failures of Photos, with the text unchanged.
    struct Case {
        const char* error;
        std::optional<int> disk_error;  // absent: Photos' own failure
    } cases[] = {
        {"No space left on device", ENOSPC},
        {"Disk quota exceeded", EDQUOT},
        {"Read-only file system", EROFS},
        {"download refused", std::nullopt},
        // Reading from Photos can fail so too.
        {"Input/output error", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ScriptedHelper helper({json{{"ok", false}, {"status", "export_failed"}, {"error", c.error}}.dump()});
        MacOSPhotosProvider provider(helper.path());
        TempDir staging;
        const fs::path part = staging.path() / "x.part";
        // Each handler also checks that its kind of error was the expected one: a destination
        // error in a case without a number fails the comparison, and a Photos error in a case with
        // one fails the check on disk_error.
        try {
            provider.export_resource({.asset_id = "A", .photo_kit_resource_type = 1}, part, {}, {});
            ADD_FAILURE() << "no failure";
        } catch (const ArchiveDestinationError& error) {
            EXPECT_EQ(error.error_number(), c.disk_error);
            // The error names the folder, not the part file, because the disk behind that folder
            // is what the person has to attend to.
            EXPECT_EQ(error.destination(), staging.path());
        } catch (const PhotoKitProviderError& error) {
            EXPECT_FALSE(c.disk_error);
            EXPECT_EQ(error.message(), QString::fromLatin1(c.error));
        }
    }
}

TEST(ProviderClientTest, AReclaimRefusedAsMissingIsToldApartFromOtherRefusals) {
    struct Case {
        const char* name;
        std::string reply;
        bool missing;
    } cases[] = {
        {"missing", R"({"ok":false,"status":"missing","error":"One or more assets no longer exist"})", true},
        {"refused by the library", R"({"ok":false,"status":"reclaim_failed","error":"denied"})", false},
        {"invalid request", R"({"ok":false,"status":"invalid_request","error":"assetIDs are required"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHelper helper({c.reply});
        MacOSPhotosProvider provider(helper.path());
        bool missing = false;
        const std::string failure = error_what<PhotoKitProviderError>([&] {
            // The inner handler notes the specific type and throws it on, so the outer capture
            // still receives the message. This also shows that code catching the general provider
            // error keeps working for missing assets.
            try {
                provider.move_to_recently_deleted({"A", "B"});
            } catch (const PhotoKitAssetsMissing&) {
                missing = true;
                throw;
            }
        });
        EXPECT_EQ(missing, c.missing);
        EXPECT_EQ(failure, json::parse(c.reply).at("error").get<std::string>());
    }
}

// An in-process library of 60 selected files with an excluded one first and after the 25th (another file
// of the 25th item).
class SixtyFiles : public PhotosProvider {
public:
    void resources_for(const ArchiveRequest&, const ShouldCancel&, const ResourceSink& sink) override {
        int selected = 0;
        // The counter is captured by reference, so an excluded file carries the number of the item
        // before it: 0 at the start and 25 later. Its different resource type keeps it distinct
        // from the selected file of item 25.
        auto send = [&](bool is_selected) {
            PhotoResource r{.asset_id = QString::number(selected),
                            .expected_bytes = 2,
                            .photo_kit_resource_type = is_selected ? 1 : 5,
                            .is_selected = is_selected};
            sink({r, std::nullopt});
        };
        send(false);
        while (selected < 60) {
            ++selected;
            send(true);
            if (selected == 25) send(false);
        }
    }
    QString export_resource(const PhotoResource&, const fs::path&, const ByteProgress&, const ShouldCancel&) override {
        return {};
    }
    std::int64_t estimate_resource_bytes(const PhotoResource&, const ShouldCancel&) override { return 0; }
    void move_to_recently_deleted(const std::vector<QString>&) override {}
};

TEST(PreviewProgressTest, DiscoveryReportsAtTheFirstAndEveryTwentyFifthFileAndAtTheEnd) {
    SixtyFiles provider;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    const auto found = discover_preview_resources(provider, {.cutoff = QDate(2024, 1, 1)}, {},
                                                  [&](const base::Progress& p) {
                                                      // An absent figure becomes -1, so it cannot pass for
                                                      // a real zero in the comparison.
                                                      reports.emplace_back(p.done.value_or(-1), p.bytes.value_or(-1));
                                                  });
    // The figures cover selected files at two bytes each. The first report comes before any
    // selected file has been counted; 25 and 50 appear twice because the excluded file after the
    // 25th leaves the count where it was. The final report gives the full 60 and 120, although 60
    // is not a multiple of 25.
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected{{0, 0}, {1, 2}, {25, 50}, {25, 50}, {50, 100}, {60, 120}};
    EXPECT_EQ(reports, expected);
    // Excluded files are kept in the result, giving 60 + 2, but their bytes are left out of the
    // total, which would otherwise be 124.
    EXPECT_EQ(found.resources.size(), 62u);
    EXPECT_EQ(found.known_bytes, 120);
}

} // namespace
} // namespace quillmere::photo_archive
