/*
 * Runs uploads and downloads of the Dropbox client against the fake content host and compares both
 * the requests sent and the bytes that arrive. An upload is a session: start carries the first
 * chunk, append_v2 the full chunks after it, and finish the remainder together with the commit
 * data. A download is written straight to the destination file, so the tests also pin down what is
 * on disk after an error or a cancel. Small chunks and patterned content keep the uploads short
 * while making a lost, repeated or misplaced chunk visible.
 */
#include "fixture.h"

#include "storage/dropbox/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

namespace quillmere::storage::dropbox {
namespace {

using namespace testing;
using quillmere::testing::FakeHttpReply;
using quillmere::testing::FakeHttpRequest;
using quillmere::testing::read_file;
using ::testing::ElementsAre;

constexpr std::size_t MIB = 1024 * 1024;
// The upload chunk size of the test settings.
constexpr std::size_t CHUNK = 8 * 1024;

// One content-host call of an upload session as the fake received it.
struct SessionCall {
    // Last part of the request path, such as "append_v2".
    std::string endpoint;
    // Parsed Dropbox-API-Arg header, or JSON null when the header is absent.
    nlohmann::json argument;
    std::size_t bytes;
};

// Use this only in tests whose content requests are all upload session calls. The prefix is cut
// off by length without being compared, and a shorter path such as "/2/files/download" would make
// substr throw.
std::vector<SessionCall> session_calls(FakeDropbox& fake) {
    std::vector<SessionCall> calls;
    for (const FakeHttpRequest& request : fake.content().requests()) {
        calls.push_back({request.path.substr(std::string("/2/files/upload_session/").size()),
                         nlohmann::json::parse(request.header("Dropbox-API-Arg").value_or("null")), request.body.size()});
    }
    return calls;
}

class DropboxTransferTest : public ::testing::Test {
protected:
    void SetUp() override { t.seed_refresh_token(); }
    DropboxTestEnv t;
};

struct UploadCase {
    const char* name;
    std::size_t size;
    std::vector<std::pair<const char*, std::size_t>> calls;  // endpoint and body size, in order
};

std::ostream& operator<<(std::ostream& out, const UploadCase& c) { return out << c.name; }

class DropboxUploadSizeTest : public DropboxTransferTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(DropboxUploadSizeTest, StreamsTheSourceInChunksOfTheConfiguredSize) {
    const auto& c = GetParam();
    const std::string bytes = patterned_bytes(c.size);
    const auto source = t.dir.write("source.bin", bytes);
    auto client = t.client(true);
    // The folder is given with a trailing slash, which must not turn into a double slash in the
    // commit path checked below. The epoch value is 2024-01-31T08:05:09Z, the text expected for
    // client_modified.
    client->upload_file(QStringLiteral("/Backups/"), QStringLiteral("data.bin"), source,
                        {.source_modified_epoch = 1706688309});

    const auto calls = session_calls(t.fake);
    ASSERT_EQ(calls.size(), c.calls.size());
    EXPECT_EQ(calls[0].argument, nlohmann::json::parse(R"({"close": false})"));
    // Needed because the loop compares the later ids with this one, and missing ids would also be
    // equal to each other.
    EXPECT_TRUE(calls[1].argument["cursor"]["session_id"].is_string());
    // Bytes sent before the current call, which is what the cursor must state. For two chunks and
    // a byte, append_v2 has offset 8192 and finish 16384.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].endpoint, c.calls[i].first) << i;
        EXPECT_EQ(calls[i].bytes, c.calls[i].second) << i;
        if (i > 0) {
            EXPECT_EQ(calls[i].argument["cursor"]["offset"], offset) << i;
            EXPECT_EQ(calls[i].argument["cursor"]["session_id"], calls[1].argument["cursor"]["session_id"]) << i;
            if (calls[i].endpoint == "append_v2") {
                EXPECT_EQ(calls[i].argument["close"], false);
            }
        }
        offset += calls[i].bytes;
    }
    EXPECT_EQ(calls.back().argument["commit"],
              nlohmann::json::parse(R"({"path": "/Backups/data.bin", "mode": "overwrite", "autorename": false,
                                        "client_modified": "2024-01-31T08:05:09Z"})"));
    // The lookup differs in case from the uploaded path, as the fake finds items regardless of
    // case.
    const auto stored = t.fake.item("/backups/DATA.bin");
    ASSERT_TRUE(stored);
    // Compared inside EXPECT_TRUE so that a mismatch does not print kilobytes of content.
    EXPECT_TRUE(stored->content == bytes);
    EXPECT_EQ(stored->client_modified, "2024-01-31T08:05:09Z");
}

// Only a partial chunk travels with finish. A file of exactly one chunk therefore ends with an
// empty finish, and an empty file still needs both start and finish to be created.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DropboxUploadSizeTest,
    ::testing::Values(UploadCase{"empty", 0, {{"start", 0}, {"finish", 0}}},
                      UploadCase{"one_chunk", CHUNK, {{"start", CHUNK}, {"finish", 0}}},
                      UploadCase{"one_chunk_and_a_byte", CHUNK + 1, {{"start", CHUNK}, {"finish", 1}}},
                      UploadCase{"two_chunks_and_a_byte", 2 * CHUNK + 1,
                                 {{"start", CHUNK}, {"append_v2", CHUNK}, {"finish", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DropboxTransferTest, UploadHeadersAndTopLevelPath) {
    const auto source = t.dir.write("n\u00e4me.txt", "hello");
    auto client = t.client(true);
    client->upload_file(QStringLiteral("root"), QStringLiteral("n\u00e4me.txt"), source);
    const auto requests = t.fake.content().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + t.fake.access_tokens().back());
    const std::string finish = requests[1].header("Dropbox-API-Arg").value_or("");
    EXPECT_NE(finish.find(R"("path": "/n\u00e4me.txt")"), std::string::npos) << finish;
    // No modification time was given, so the field must be left out of the commit.
    EXPECT_EQ(finish.find("client_modified"), std::string::npos);
    EXPECT_EQ(t.fake.item("/n\u00e4me.txt")->content, "hello");
}

TEST_F(DropboxTransferTest, UploadRetriesAChunkWithTheSameBytes) {
    const std::string bytes = patterned_bytes(CHUNK + 5);
    const auto source = t.dir.write("source.bin", bytes);
    // The first finish call gets this queued 503, and the repeated one is handled by the fake as
    // usual.
    t.fake.content().enqueue("POST", "/2/files/upload_session/finish", FakeHttpReply::text(503, "busy"));
    auto client = t.client(true);
    client->upload_file(QStringLiteral("root"), QStringLiteral("s.bin"), source);
    const auto finishes = t.fake.content().requests_to("POST", "/2/files/upload_session/finish");
    ASSERT_EQ(finishes.size(), 2u);
    EXPECT_EQ(finishes[0].body, finishes[1].body);
    // The repeat must send the 5 bytes after the first chunk again. Reading on in the source
    // instead would send nothing, as the file is already at its end.
    EXPECT_EQ(finishes[0].body, bytes.substr(CHUNK));
    EXPECT_THAT(t.sleeps(), ElementsAre(1.0));
    EXPECT_TRUE(t.fake.item("/s.bin")->content == bytes);
}

TEST_F(DropboxTransferTest, UploadFailuresAndCancel) {
    const auto source = t.dir.write("source.bin", patterned_bytes(CHUNK + 1));
    auto client = t.client(true);

    // A successful status is not enough: an empty session id is refused before more data is sent.
    t.fake.content().enqueue("POST", "/2/files/upload_session/start", FakeHttpReply::json(200, R"({"session_id": ""})"));
    EXPECT_EQ(storage_error([&] { client->upload_file(QStringLiteral("root"), QStringLiteral("a.bin"), source); }),
              std::make_pair(QStringLiteral("dropbox_response_invalid"), QStringLiteral("Dropbox did not start an upload session.")));

    // A folder already has the target name, so the commit is turned down and the reason from
    // Dropbox ends up in the message.
    t.fake.add_folder("/taken");
    EXPECT_EQ(storage_error([&] { client->upload_file(QStringLiteral("root"), QStringLiteral("taken"), source); }),
              std::make_pair(QStringLiteral("dropbox_http_error"), QStringLiteral("Dropbox upload failed: path/conflict/folder/..")));

    // The callback agrees to go on once and cancels at the second check, before the commit, so no
    // item may appear.
    int checks = 0;
    EXPECT_EQ(error_code([&] {
                  client->upload_file(QStringLiteral("root"), QStringLiteral("b.bin"), source,
                                      {.should_cancel = [&] { return ++checks == 2; }});
              }),
              QStringLiteral("storage_operation_canceled"));
    EXPECT_FALSE(t.fake.item("/b.bin"));

    // A missing source is a local problem and surfaces as the standard filesystem exception, not
    // as a StorageError.
    EXPECT_THROW(client->upload_file(QStringLiteral("root"), QStringLiteral("c.bin"), t.dir.path() / "missing.bin"),
                 std::filesystem::filesystem_error);
}

TEST_F(DropboxTransferTest, LongUploadRenewsItsTokenBetweenChunks) {
    t.fake.set_expires_in(3600);
    const std::string bytes = patterned_bytes(2 * CHUNK + 1);
    const auto source = t.dir.write("source.bin", bytes);
    // Each chunk takes almost an hour; the token it used expires meanwhile.
    t.transport->after = [this](const net::HttpRequest& request) {
        // Other requests, token requests among them, must not move the clock or expire the token
        // they have just fetched.
        if (request.url.find("/2/files/upload_session/") == std::string::npos) return;
        t.clock->advance(3500);
        t.fake.expire_access_tokens();
    };
    auto client = t.client(true);
    client->upload_file(QStringLiteral("root"), QStringLiteral("big.bin"), source);

    EXPECT_TRUE(t.fake.item("/big.bin")->content == bytes);
    const auto requests = t.fake.content().requests();
    // Start, append_v2 and finish went out once each, so the client renewed the token before
    // sending a chunk instead of having the chunk refused and repeating it.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].header("Authorization"), requests[1].header("Authorization"));
    EXPECT_NE(requests[1].header("Authorization"), requests[2].header("Authorization"));
    EXPECT_EQ(t.token_requests(), 3);
}

TEST_F(DropboxTransferTest, DownloadStreamsIntoTheDestination) {
    // The size is no multiple of 1 MiB, so the last 17 bytes arrive as a short block.
    const std::string bytes = patterned_bytes(2 * MIB + 17);
    t.fake.add_file("/P/a.bin", bytes);
    const auto destination = t.dir.path() / "a.bin";
    t.dir.write("a.bin", "an older and longer content that must go entirely away ...........");
    auto client = t.client();
    // The item is addressed by its id, which must reach Dropbox unchanged as the path argument.
    client->download_file(t.fake.item("/P/a.bin")->id.c_str(), destination);
    EXPECT_TRUE(read_file(destination) == bytes);

    const auto request = t.fake.content().requests_to("POST", "/2/files/download").back();
    EXPECT_EQ(nlohmann::json::parse(request.header("Dropbox-API-Arg").value_or("")),
              nlohmann::json::parse(R"({"path": ")" + t.fake.item("/P/a.bin")->id + "\"}"));
    EXPECT_EQ(request.header("Authorization"), "Bearer " + t.fake.access_tokens().back());

    // With no bytes to write, the destination must still be created.
    t.fake.add_file("/P/empty.bin", "");
    client->download_file(QStringLiteral("/P/empty.bin"), t.dir.path() / "empty.bin");
    EXPECT_TRUE(std::filesystem::exists(t.dir.path() / "empty.bin"));
    EXPECT_EQ(std::filesystem::file_size(t.dir.path() / "empty.bin"), 0u);
}

TEST_F(DropboxTransferTest, FailedDownloadLeavesTheDestinationAlone) {
    // The file exists beforehand, so the test would notice a destination that is opened or
    // truncated before the reply is known to be good.
    const auto existing = t.dir.write("keep.txt", "keep me");
    auto client = t.client();
    EXPECT_EQ(storage_error([&] { client->download_file(QStringLiteral("/nothing.bin"), existing); }),
              std::make_pair(QStringLiteral("dropbox_item_missing"), QStringLiteral("Dropbox download failed: path/not_found/..")));
    EXPECT_EQ(read_file(existing), "keep me");

    t.fake.content().enqueue("POST", "/2/files/download", FakeHttpReply::text(503, "busy"));
    t.fake.add_file("/x.bin", "x");
    // Caught by hand because the retryable flag is checked as well as the code. The error is
    // marked retryable, yet the client leaves the repeat to its caller, unlike for upload chunks.
    try {
        client->download_file(QStringLiteral("/x.bin"), t.dir.path() / "new.bin");
        ADD_FAILURE() << "no error";
    } catch (const StorageError& error) {
        EXPECT_EQ(error.code(), QStringLiteral("dropbox_http_retryable"));
        EXPECT_TRUE(error.retryable());
    }
    EXPECT_FALSE(std::filesystem::exists(t.dir.path() / "new.bin"));
    // One request came from the missing file above and one from the 503.
    EXPECT_EQ(t.fake.content().requests_to("POST", "/2/files/download").size(), 2u);  // never retried
    EXPECT_TRUE(t.sleeps().empty());
}

TEST_F(DropboxTransferTest, CanceledDownloadKeepsTheBlocksWritten) {
    t.fake.add_file("/big.bin", patterned_bytes(3 * MIB));
    const auto destination = t.dir.path() / "big.bin";
    auto client = t.client();
    int checks = 0;
    EXPECT_EQ(error_code([&] { client->download_file(QStringLiteral("/big.bin"), destination, [&] { return ++checks == 2; }); }),
              QStringLiteral("storage_operation_canceled"));
    // The second check cancels after one block of 1 MiB. The partial file is not removed, so a
    // caller that wants no remains has to delete it.
    EXPECT_EQ(std::filesystem::file_size(destination), MIB);
    EXPECT_TRUE(read_file(destination) == patterned_bytes(3 * MIB).substr(0, MIB));
}

} // namespace
} // namespace quillmere::storage::dropbox
