// Export of one resource into a file, with its digest and size, and the estimate of its size.

#include "helper_harness.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <random>

namespace quillmere::photos_helper::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1 << 20;
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

std::string sha256sum(const fs::path& path) {
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {QString::fromStdString(fs::absolute(path).string())});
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

    json export_request(std::optional<int> type, const fs::path& destination) const {
        json request = {{"command", "export"}, {"assetID", "X/L0/001"}, {"destination", destination.string()}};
        if (type) request["photoKitResourceType"] = *type;
        return request;
    }
    RunOptions options() const { return {.library = library.path(), .working_directory = work.path()}; }

    static constexpr std::size_t kFailAfter = kMiB + kMiB / 2 + 3;
    const std::string photo = random_bytes(3 * kMiB + 12345, 1);
    const std::string video = random_bytes(2 * kMiB, 2);
    StandinFolder library;
    quillmere::testing::TempDir work;
};

TEST_F(HelperExport, WritesTheFirstResourceOfTheTypeWithItsDigestAndSize) {
    const auto destination = work.path() / "X.JPG.part";
    const auto replies = replies_to({export_request(1, destination), export_request(5, "relative.part")}, options());
    ASSERT_EQ(replies.size(), 2u);

    EXPECT_EQ(replies[0], json({{"ok", true}, {"status", "exported"}, {"sha256", sha256sum(destination)},
                                {"bytes", photo.size()}}));
    EXPECT_EQ(fs::file_size(destination), photo.size());
    EXPECT_EQ(quillmere::testing::read_file(destination), photo);

    // A relative destination is taken from the working directory; an empty resource gives an empty file.
    EXPECT_EQ(replies[1], json({{"ok", true}, {"status", "exported"}, {"sha256", kEmptyDigest}, {"bytes", 0}}));
    EXPECT_TRUE(fs::exists(work.path() / "relative.part"));
    EXPECT_EQ(fs::file_size(work.path() / "relative.part"), 0u);
}

TEST_F(HelperExport, ReplacesTheContentOfALongerFile) {
    const auto big = work.write("big.part", std::string(5 * kMiB, 'z'));
    const auto small = work.write("small.part", std::string(kMiB, 'z'));
    const auto replies = replies_to({export_request(1, big), export_request(5, small)}, options());
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0]["sha256"], sha256sum(big));
    EXPECT_EQ(quillmere::testing::read_file(big), photo);
    EXPECT_EQ(replies[1]["sha256"], kEmptyDigest);
    EXPECT_EQ(fs::file_size(small), 0u);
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
        {"empty destination", export_request(1, ""), failed("No such file or directory"), std::nullopt},
        {"file outside the stand-in", export_request(6, dest("h.part")),
         failed("The stand-in resource file lies outside its library"), ""},
        {"resource file gone", export_request(9, dest("i.part")), failed("No such file or directory"), ""},
    };
    std::vector<json> requests;
    for (const auto& c : cases) requests.push_back(c.request);
    // A write that fails: the device accepts the open and refuses every write.
    requests.push_back(export_request(1, "/dev/full"));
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
    EXPECT_EQ(replies.back(), failed("No space left on device"));
    EXPECT_FALSE(fs::exists(work.path() / "no"));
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
    EXPECT_TRUE(fs::is_empty(work.path()));
}

} // namespace
} // namespace quillmere::photos_helper::testing
