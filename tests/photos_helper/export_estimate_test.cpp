// Export of one resource into a file, with its digest and size, and the estimate of its size.

#include "helper_harness.h"

#include "base/paths.h"
#include "base/sha256.h"
#include "support/folder_swap_racer.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <random>

#include <sys/stat.h>

namespace quillmere::photos_helper::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1 << 20;
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The same seed gives the same bytes on each run. Zero bytes and line ends can occur among them,
// so a copy that treated the data as text would show.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// The digest comes from the system tool, not from our own code, so it checks the helper
// independently. The output is 64 hex digits followed by the file name, and left(64) keeps the
// digits. If the tool cannot run, the test fails and the result is empty.
std::string sha256sum(const fs::path& path) {
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {base::to_qstring(fs::absolute(path))});
    EXPECT_TRUE(process.waitForFinished(30000));
    return process.readAllStandardOutput().left(64).toStdString();
}

// Asset X: two photos (multi-chunk, the first is the one that counts), an empty full-size photo, a video
// whose data request fails half-way, a file outside the library and a resource whose file is gone.
class HelperExport : public ::testing::Test {
protected:
    void SetUp() override {
        json failing = resource(2, "X.MOV", library.add_file("x.mov", video));
        failing["fail_after_bytes"] = kFailAfter;
        failing["error"] = "The network connection was lost.";
        // The tests make no file there: the refusal they expect is about the path, not about a
        // file that is missing.
        json outside = resource(6, "O.MOV", "../outside.bin");
        library.manifest["assets"] = {
            asset("X/L0/001", 1, 1000.0,
                  {resource(1, "X.JPG", library.add_file("x.jpg", photo)),
                   resource(1, "X2.JPG", library.add_file("x2.jpg", "second")),
                   resource(5, "E.JPG", library.add_file("empty.jpg", "")), failing, outside,
                   resource(9, "G.MOV", "files/gone.mov")}),
        };
        library.save();
    }

    // Without a type the key is left out, not sent as null, so the case of a missing type is
    // really tested.
    json export_request(std::optional<int> type, const fs::path& destination) const {
        json request = {{"command", "export"}, {"assetID", "X/L0/001"}, {"destination", destination.string()}};
        if (type) request["photoKitResourceType"] = *type;
        return request;
    }
    // The helper runs in the work folder, so a relative destination would land where the tests
    // look for it.
    RunOptions options() const { return {.library = library.path(), .working_directory = work.path()}; }

    // One and a half MiB and 3 bytes, 1572867: less than the 2 MiB video and not a round number,
    // so the part written before the failure has an odd tail that must not be lost.
    static constexpr std::size_t kFailAfter = kMiB + kMiB / 2 + 3;
    const std::string photo = random_bytes(3 * kMiB + 12345, 1);
    const std::string video = random_bytes(2 * kMiB, 2);
    StandinFolder library;
    quillmere::testing::TempDir work;
};

TEST_F(HelperExport, WritesTheFirstResourceOfTheTypeWithItsDigestAndSize) {
    const auto destination = work.path() / "X.JPG.part";
    const auto empty = work.path() / "empty.part";
    const auto replies = replies_to({export_request(1, destination), export_request(5, empty)}, options());
    ASSERT_EQ(replies.size(), 2u);

    // The digest is taken from the file as written, and the file is compared with the photo below;
    // together they tie digest, size and content to one another. Taking the second resource of
    // type 1 would give "second", 6 bytes.
    EXPECT_EQ(replies[0], json({{"ok", true}, {"status", "exported"}, {"sha256", sha256sum(destination)},
                                {"bytes", photo.size()}}));
    EXPECT_EQ(fs::file_size(destination), photo.size());
    EXPECT_EQ(quillmere::testing::read_file(destination), photo);

    // An empty resource gives an empty file.
    EXPECT_EQ(replies[1], json({{"ok", true}, {"status", "exported"}, {"sha256", kEmptyDigest}, {"bytes", 0}}));
    EXPECT_TRUE(fs::exists(empty));
    EXPECT_EQ(fs::file_size(empty), 0u);
}

// The helper writes only at an absolute path reached without a link: a regular file there is emptied and
// written again, and whatever lies behind a link, or is not a regular file, stays as it was.
TEST_F(HelperExport, WritesOnlyARegularFileReachedWithoutALink) {
    quillmere::testing::TempDir outside_dir;
    const auto outside = outside_dir.write("precious.jpg", "precious");
    const auto existing = work.write("existing.part", "earlier bytes");
    fs::create_symlink(outside, work.path() / "link.part");
    fs::create_directories(work.path() / "staging");
    fs::create_symlink(outside_dir.path(), work.path() / "staging/swapped");
    // Nobody reads this FIFO, and a plain open for writing would wait for a reader without end.
    // The helper has to answer with an error instead, or the run hits the time limit of the
    // harness.
    ASSERT_EQ(::mkfifo((work.path() / "fifo.part").c_str(), 0600), 0);
    const auto failed = [](const std::string& error) {
        return json{{"ok", false}, {"status", "export_failed"}, {"error", error}};
    };
    const std::string not_absolute = "The destination must be an absolute path without \"..\"";
    struct Case {
        std::string name;
        std::string destination;
        json reply;
    };
    // Links are refused both as the last part of the path and as a folder on the way.
    // staging/../escaped.part would end up inside the work folder, yet the ".." alone is enough to
    // refuse it.
    const std::vector<Case> cases = {
        {"an existing file", existing.string(),
         json{{"ok", true}, {"status", "exported"}, {"sha256", base::sha256_hex(photo)},
              {"bytes", static_cast<std::int64_t>(photo.size())}}},
        {"a link to a file elsewhere", (work.path() / "link.part").string(),
         failed("Too many levels of symbolic links")},
        {"a FIFO", (work.path() / "fifo.part").string(), failed("Invalid argument")},
        {"a folder that is a link", (work.path() / "staging/swapped/new.part").string(),
         failed("Too many levels of symbolic links")},
        {"a relative path", "relative.part", failed(not_absolute)},
        {"an empty path", "", failed(not_absolute)},
        {"a path through ..", (work.path() / "staging/../escaped.part").string(), failed(not_absolute)},
        {"a folder", work.path().string() + "/", failed("Is a directory")},
    };
    std::vector<json> requests;
    for (const auto& c : cases) requests.push_back(export_request(1, c.destination));
    // Taken before the helper starts, to show afterwards that precious.jpg is unchanged and that
    // no new.part appeared beside it.
    const auto before = quillmere::testing::tree_state(outside_dir.path());
    const auto replies = replies_to(requests, options());
    ASSERT_EQ(replies.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(replies[i], cases[i].reply) << cases[i].name;
    EXPECT_EQ(quillmere::testing::tree_state(outside_dir.path()), before);
    EXPECT_EQ(quillmere::testing::read_file(existing), photo);
    // The link itself must survive too: replacing it with a regular file would also leave its
    // target alone.
    EXPECT_TRUE(fs::is_symlink(work.path() / "link.part"));
    EXPECT_FALSE(fs::exists(work.path() / "relative.part"));
    EXPECT_FALSE(fs::exists(work.path() / "escaped.part"));
}

// A folder swapped for a link while exports run: every file lands in the real staging folder or the export
// fails; nothing appears behind the link.
TEST_F(HelperExport, AFolderSwappedForALinkNeverRedirectsAnExport) {
    quillmere::testing::TempDir outside_dir;
    const auto staging = work.mkdir("staging");
    const auto before = quillmere::testing::tree_state(outside_dir.path());
    std::vector<json> requests;
    // Type 5 is the empty resource: what matters here is where the file is created, not what is
    // written to it.
    for (int i = 0; i < 40; ++i) requests.push_back(export_request(5, staging / ("f" + std::to_string(i) + ".part")));
    std::vector<json> replies;
    {
        quillmere::testing::FolderSwapRacer racer(staging, outside_dir.path());
        racer.start();
        replies = replies_to(requests, options());
        // Stopped before the checks, which look up staging by name and would be misled by a swap
        // still going on.
        racer.stop();
    }
    ASSERT_EQ(replies.size(), requests.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const auto file = staging / ("f" + std::to_string(i) + ".part");
        // Which exports succeed depends on timing, so either outcome is accepted, but the reply
        // has to agree with the real folder: a success that landed elsewhere, or a failure that
        // left a file, fails the test.
        if (replies[i]["ok"] == true) {
            EXPECT_TRUE(fs::exists(file)) << file;
        } else {
            EXPECT_EQ(replies[i]["status"], "export_failed");
            EXPECT_FALSE(fs::exists(file)) << file;
        }
    }
    EXPECT_EQ(quillmere::testing::tree_state(outside_dir.path()), before);
}

TEST_F(HelperExport, FailuresSayWhyAndLeaveTheDestinationAsTheyFoundIt) {
    struct Case {
        std::string name;
        json request;
        json reply;
        // Absent: no file may exist there afterwards; else its exact content.
        std::optional<std::string> content;
    };
    const auto dest = [&](const std::string& name) { return (work.path() / name).string(); };
    json no_asset_id = export_request(1, dest("a.part"));
    no_asset_id.erase("assetID");
    // Removed after building, to get an absent key rather than an empty one: an empty destination
    // is a different case, answered with export_failed in the test of links above.
    json no_destination = export_request(1, "");
    no_destination.erase("destination");
    json unknown = export_request(1, dest("c.part"));
    unknown["assetID"] = "Y/L0/001";
    const json required = {{"ok", false}, {"status", "invalid_request"}, {"error", "assetID and destination are required"}};
    const json missing = {{"ok", false}, {"status", "missing"}, {"error", "The Photos asset no longer exists"}};
    const json unavailable = {
        {"ok", false}, {"status", "unavailable"}, {"error", "The Photos asset has no resource of this type"}};
    const auto failed = [](const std::string& error) {
        return json{{"ok", false}, {"status", "export_failed"}, {"error", error}};
    };
    // How far the export got decides what is left. Refused before the destination is opened, it
    // leaves no file; when the resource itself cannot be read, the destination is already there
    // and empty; when the data stops half-way, the 1572867 bytes that arrived stay. So a caller
    // cannot take the presence of a file as success.
    const std::vector<Case> cases = {
        {"no assetID", no_asset_id, required, std::nullopt},
        {"no destination", no_destination, required, std::nullopt},
        {"unknown asset", unknown, missing, std::nullopt},
        {"no type", export_request(std::nullopt, dest("d.part")), unavailable, std::nullopt},
        {"type the asset lacks", export_request(3, dest("e.part")), unavailable, std::nullopt},
        {"data request fails half-way", export_request(2, dest("f.part")), failed("The network connection was lost."),
         video.substr(0, kFailAfter)},
        {"folder does not exist", export_request(1, dest("no/such/folder/g.part")), failed("No such file or directory"),
         std::nullopt},
        {"file outside the stand-in", export_request(6, dest("h.part")),
         failed("The stand-in resource file lies outside its library"), ""},
        {"resource file gone", export_request(9, dest("i.part")), failed("No such file or directory"), ""},
    };
    std::vector<json> requests;
    for (const auto& c : cases) requests.push_back(c.request);
    const auto replies = replies_to(requests, options());
    ASSERT_EQ(replies.size(), requests.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(replies[i], c.reply) << c.name;
        if (!c.request.contains("destination") || c.request["destination"] == "") continue;
        const fs::path destination = c.request["destination"].get<std::string>();
        if (c.content) {
            EXPECT_EQ(quillmere::testing::read_file(destination), *c.content) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(destination)) << c.name;
        }
    }
    // The missing parent folders were not created on the way.
    EXPECT_FALSE(fs::exists(work.path() / "no"));

    // A write that fails: the helper may write no more than 1 MiB, the photo is larger.
    RunOptions limited = options();
    // configure sets this limit in the child alone and has the signal ignored there, so the write
    // fails with an ordinary error. The photo needs 3158073 bytes and crosses the 1048576 allowed
    // well before its end.
    limited.file_size_limit = static_cast<std::int64_t>(kMiB);
    const auto full = replies_to({export_request(1, dest("full.part"))}, limited);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0], failed("File too large"));
}

TEST_F(HelperExport, EstimateCountsTheFirstResourceOfTheTypeAndWritesNothing) {
    const auto estimate = [](std::optional<std::string> id, std::optional<int> type) {
        json request = {{"command", "estimate"}};
        if (id) request["assetID"] = *id;
        if (type) request["photoKitResourceType"] = *type;
        return request;
    };
    const json required = {
        {"ok", false}, {"status", "invalid_request"}, {"error", "assetID and photoKitResourceType are required"}};
    // The answers differ from those of export: a missing type is an invalid request here, and a
    // type the asset lacks is "missing", not "unavailable". Type 2 fails half-way and must give no
    // partial count; the resource's own error text is not passed on. Type 1 gives 3158073, the
    // first photo alone, without the 6 bytes of X2.JPG.
    const std::vector<std::pair<json, json>> cases = {
        {estimate(std::nullopt, 1), required},
        {estimate("X/L0/001", std::nullopt), required},
        {estimate("Y/L0/001", 1), {{"ok", false}, {"status", "missing"}, {"error", "The Photos asset no longer exists"}}},
        {estimate("X/L0/001", 3),
         {{"ok", false}, {"status", "missing"}, {"error", "The Photos resource no longer exists"}}},
        {estimate("X/L0/001", 2),
         {{"ok", false}, {"status", "estimate_failed"}, {"error", "Photos could not retrieve this original"}}},
        {estimate("X/L0/001", 9),
         {{"ok", false}, {"status", "estimate_failed"}, {"error", "Photos could not retrieve this original"}}},
        {estimate("X/L0/001", 1), {{"ok", true}, {"status", "estimated"}, {"bytes", photo.size()}}},
        {estimate("X/L0/001", 5), {{"ok", true}, {"status", "estimated"}, {"bytes", 0}}},
    };
    std::vector<json> requests;
    for (const auto& c : cases) requests.push_back(c.first);
    const auto replies = replies_to(requests, options());
    ASSERT_EQ(replies.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(replies[i], cases[i].second) << cases[i].first;
    // This is also the helper's working directory, so a stray file under a relative name would
    // show up.
    EXPECT_TRUE(fs::is_empty(work.path()));
}

} // namespace
} // namespace quillmere::photos_helper::testing
