/*
 * Exercises uploads to Drive through both routes: one multipart request for small files, and a
 * session with numbered chunks for larger ones. A test writes a source file, uploads it to the
 * fake server, then compares the stored bytes, the metadata sent and the Content-Range headers in
 * the order they arrived. Scripted chunk replies, lost replies and odd session addresses drive the
 * recovery paths. The fixture remembers the content written last by source(), so stored bytes must
 * be compared before the next source() call. The last test checks the small helper functions on
 * their own.
 */
#include "storage/google_drive/client.h"

#include "fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QUrlQuery>

#include <limits>

namespace quillmere::storage::google_drive {
namespace {

using ::testing::ElementsAre;
using testing::FakeHttpReply;

// The resumable threshold and chunk size of these tests: 5 KiB and 8 KiB.
constexpr std::int64_t KiB = 1024;
// The limit itself still counts as small: 5120 bytes go multipart and 5121 go through a session.
constexpr std::int64_t THRESHOLD = 5 * KiB;
// A chunk is larger than the threshold, so a file of 5121 bytes fits in one chunk, while the 9 KiB
// files used below need two.
constexpr std::int64_t CHUNK = 8 * KiB;

// The term i * 7 alone repeats every 256 bytes, so a chunk stored at a wrong multiple of 256 would
// look right. Adding i / 4096 shifts the pattern by one in every 4 KiB block: byte 0 is 0, byte
// 4096 is 1 and byte 8192 is 2.
std::string pattern_bytes(std::int64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 4096) % 256);
    return bytes;
}

class UploadTest : public DriveFixture {
protected:
    void SetUp() override {
        environment()->resumable_threshold_bytes = THRESHOLD;
        environment()->resumable_chunk_bytes = CHUNK;
        client_ = signed_in_client();
        client_->ensure_access_token();
    }
    // Besides writing the file this replaces content_, the value that stored uploads are compared
    // with. A second call with the default name also overwrites the earlier file under the same
    // path.
    std::filesystem::path source(std::int64_t size, const std::string& name = "source.bin") {
        content_ = pattern_bytes(size);
        return temp_.write(name, content_);
    }
    std::vector<std::string> chunk_ranges() const {
        std::vector<std::string> ranges;
        for (const auto& request : google_.uploads().requests_to("PUT", "/upload/drive/v3/files"))
            ranges.push_back(request.header("Content-Range").value_or("(none)"));
        return ranges;
    }
    // A POST is either a whole multipart upload or the opening of a session, so the number of
    // entries tells how often an upload of a new file was begun.
    std::vector<testing::FakeHttpRequest> starts() const {
        return google_.uploads().requests_to("POST", "/upload/drive/v3/files");
    }
    // An item the fake doesn't know reads as empty content, so a failed upload of a non-empty file
    // shows as a mismatch rather than a crash.
    std::string stored_content(const GoogleDriveEntry& entry) const {
        return google_.item(entry.item_id.toStdString()).value_or(testing::FakeDriveItem{}).content;
    }

    std::unique_ptr<GoogleDriveClient> client_;
    std::string content_;
};

TEST_F(UploadTest, AFileOfExactlyTheThresholdGoesInOneMultipartRequest) {
    const auto path = source(THRESHOLD);
    const auto entry = client_->upload_file("root", "exact.bin", path, {.source_modified_epoch = 1714557600});
    EXPECT_EQ(stored_content(entry), content_);
    EXPECT_EQ(entry.size, THRESHOLD);
    EXPECT_EQ(entry.modified_time, QStringLiteral("2024-05-01T10:00:00Z"));
    // The capabilities keep their defaults because the list of requested fields, checked below,
    // does not ask for them.
    EXPECT_EQ(entry.capabilities, StorageItemCapabilities{});
    EXPECT_TRUE(chunk_ranges().empty());

    const auto request = starts().back();
    QStringList names;
    for (const auto& [name, value] : QUrlQuery(QString::fromStdString(request.query)).queryItems()) names.append(name);
    EXPECT_EQ(names, (QStringList{"uploadType", "supportsAllDrives", "fields"}));
    EXPECT_EQ(request.param("uploadType"), "multipart");
    EXPECT_EQ(request.param("fields"), "id,name,mimeType,size,modifiedTime,version,driveId,webViewLink");
    // The boundary differs from upload to upload, so it is taken out of the header and then used
    // to rebuild the expected body.
    const QString content_type = QString::fromStdString(request.header("Content-Type").value_or(""));
    const auto match = QRegularExpression("^multipart/related; boundary=(quillmere-[0-9a-f]{32})$").match(content_type);
    ASSERT_TRUE(match.hasMatch()) << content_type.toStdString();
    const std::string boundary = match.captured(1).toStdString();
    // Cuts the body just before the delimiter of the file part, leaving the metadata part. If that
    // delimiter is missing, find() returns npos, the whole body is compared and the check fails.
    EXPECT_EQ(request.body.substr(0, request.body.find("\r\n--" + boundary + "\r\nContent-Type: application/octet")),
              "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
                  R"({"name": "exact.bin", "parents": ["root"], "modifiedTime": "2024-05-01T10:00:00Z"})");
    EXPECT_THAT(log_lines(), ::testing::Contains(QStringLiteral(
                                 "upload_file selecting multipart mode threshold_bytes=5120 size_bytes=5120")));
}

TEST_F(UploadTest, OneByteMoreGoesResumableInOneChunkCoveringTheWholeFile) {
    const auto path = source(THRESHOLD + 1);
    const auto entry = client_->upload_file("root", "over.bin", path);
    EXPECT_EQ(stored_content(entry), content_);
    // Both ends of a Content-Range are inclusive, so 5121 bytes run from 0 to 5120.
    EXPECT_THAT(chunk_ranges(), ElementsAre("bytes 0-5120/5121"));
    const auto start = starts().back();
    EXPECT_EQ(start.param("uploadType"), "resumable");
    EXPECT_EQ(start.header("X-Upload-Content-Type"), "application/octet-stream");
    EXPECT_EQ(start.header("X-Upload-Content-Length"), "5121");
    EXPECT_EQ(start.body, R"({"name": "over.bin", "parents": ["root"]})");
    // Every chunk carries the token itself.
    for (const auto& put : google_.uploads().requests_to("PUT", "/upload/drive/v3/files"))
        EXPECT_TRUE(put.header("Authorization").has_value());
}

TEST_F(UploadTest, TwoAndAHalfChunksGoInChunksOfEightEightAndFour) {
    const auto path = source(20 * KiB);
    const auto entry = client_->upload_file("root", "twenty.bin", path);
    EXPECT_EQ(stored_content(entry), content_);
    EXPECT_THAT(chunk_ranges(), ElementsAre("bytes 0-8191/20480", "bytes 8192-16383/20480", "bytes 16384-20479/20480"));
}

TEST_F(UploadTest, TheNextChunkStartsWhereTheServersRangeEndsOrAtTheChunkEndWithoutOne) {
    const auto path = source(9 * KiB);
    // The fake keeps at most 5120 bytes of a chunk. The first chunk offers 0-8191, the reply says
    // 0-5119 arrived, and the next chunk must start at 5120 instead of 8192. The 4096 bytes left
    // then fit in one go.
    google_.set_max_bytes_per_chunk(THRESHOLD);
    EXPECT_EQ(stored_content(client_->upload_file("root", "partial.bin", path)), content_);
    EXPECT_THAT(chunk_ranges(), ElementsAre("bytes 0-8191/9216", "bytes 5120-9215/9216"));

    google_.uploads().clear_requests();
    // The cap has to go before the Range header is switched off. Without that header the client
    // takes the whole chunk as stored and moves on to 8192, which is true only if the server
    // really kept it all.
    google_.set_max_bytes_per_chunk(std::nullopt);
    google_.set_range_header_on_308(false);
    EXPECT_EQ(stored_content(client_->upload_file("root", "no-range.bin", path)), content_);
    EXPECT_THAT(chunk_ranges(), ElementsAre("bytes 0-8191/9216", "bytes 8192-9215/9216"));
}

TEST_F(UploadTest, AServerErrorOnAChunkResumesFromTheOffsetTheServerReports) {
    const auto path = source(9 * KiB);
    google_.script_chunks({std::nullopt, FakeHttpReply::text(503, "busy")});
    EXPECT_EQ(stored_content(client_->upload_file("root", "resumed.bin", path)), content_);
    EXPECT_THAT(chunk_ranges(), ElementsAre("bytes 0-8191/9216", "bytes 8192-9215/9216", "bytes */9216",
                                            "bytes 8192-9215/9216"));
    EXPECT_EQ(time_.sleeps(), std::vector<double>{1});
    EXPECT_THAT(log_lines(), ::testing::Contains(QStringLiteral(
                                 "resumable upload retryable http failure status=503 reason=unknown attempt=1/5")));
    // The offset query goes beside the budget with an empty body.
    const auto query = google_.uploads().requests_to("PUT", "/upload/drive/v3/files")[2];
    // Entry 2 is the third PUT, the query between the failed chunk and its repeat.
    EXPECT_TRUE(query.body.empty());
    EXPECT_EQ(query.header("Content-Length"), "0");
}

TEST_F(UploadTest, SixFailuresWithoutProgressFailTheUploadButProgressClearsTheCount) {
    const auto path = source(9 * KiB);
    const FakeHttpReply busy = FakeHttpReply::text(503, "busy");
    // Five failures, one stored chunk, then five more failures. A sixth in a row would end the
    // upload, but the stored chunk resets the count, so the second series of waits starts at 1 s
    // again.
    std::vector<std::optional<FakeHttpReply>> script(5, busy);
    script.push_back(std::nullopt);
    script.insert(script.end(), 5, busy);
    google_.script_chunks(script);
    EXPECT_EQ(stored_content(client_->upload_file("root", "stubborn.bin", path)), content_);
    EXPECT_EQ(time_.sleeps(), (std::vector<double>{1, 2, 4, 8, 16, 1, 2, 4, 8, 16}));

    // Six failures with nothing stored in between use up the first try and five retries, and the
    // last error is what the caller gets.
    google_.script_chunks(std::vector<std::optional<FakeHttpReply>>(6, busy));
    const auto small = source(THRESHOLD + 1, "small.bin");
    const auto error = storage_error_of([&] { client_->upload_file("root", "hopeless.bin", small); });
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_http_error"));
    EXPECT_TRUE(error.retryable());
}

TEST_F(UploadTest, RepliesThatHoldNoMoreThanBeforeCountAsFailuresUntilTheUploadFails) {
    const auto path = source(9 * KiB);
    // The range 0-8191 says that 8192 bytes are held, which is where the second chunk began. The
    // status looks like success but nothing was gained, so it must count as a failure; otherwise
    // the client could repeat the chunk forever.
    const FakeHttpReply stuck{.status = 308, .headers = {{"Range", "bytes=0-8191"}}};
    // The first chunk goes through; the second is answered as if nothing more arrived.
    google_.script_chunks({std::nullopt, stuck, stuck});
    EXPECT_EQ(stored_content(client_->upload_file("root", "slow.bin", path)), content_);
    EXPECT_EQ(time_.sleeps(), (std::vector<double>{1, 2}));

    // The recorded sleeps add up over the whole test, so the number so far is kept and only the
    // later ones are compared.
    const std::size_t earlier = time_.sleeps().size();
    // Six stuck replies in a row exceed the five retries. No HTTP error ever occurred, so the
    // upload ends with a code of its own.
    google_.script_chunks({std::nullopt, stuck, stuck, stuck, stuck, stuck, stuck});
    const auto error = storage_error_of([&] { client_->upload_file("root", "stuck.bin", path); });
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_upload_incomplete"));
    const auto sleeps = time_.sleeps();
    EXPECT_EQ(std::vector<double>(sleeps.begin() + static_cast<std::ptrdiff_t>(earlier), sleeps.end()),
              (std::vector<double>{1, 2, 4, 8, 16}));
}

TEST_F(UploadTest, ARangeBeyondTheFileFailsTheUpload) {
    const auto path = source(9 * KiB);
    // The file has 9216 bytes, so its last valid index is 9215. "0-9216" claims one byte too many;
    // the other two sit at and beyond the 64-bit limit and must not wrap round to a small,
    // believable offset.
    for (const char* range : {"bytes=0-9223372036854775807", "bytes=0-99999999999999999999", "bytes=0-9216"}) {
        SCOPED_TRACE(range);
        google_.script_chunks({FakeHttpReply{.status = 308, .headers = {{"Range", range}}}});
        const auto error = storage_error_of([&] { client_->upload_file("root", "odd.bin", path); });
        EXPECT_EQ(error.code(), QStringLiteral("google_drive_upload_range_invalid"));
        EXPECT_FALSE(error.retryable());
    }
}

TEST_F(UploadTest, AFinishedUploadWhoseReplyWasLostIsTakenFromTheOffsetQuery) {
    const auto path = source(THRESHOLD + 1);
    // The chunk reaches the server but its reply does not. The offset query then returns the
    // finished file, so no second session or chunk is needed and the folder holds one item.
    google_.lose_replies(testing::FakeGoogle::Host::Uploads, "PUT", "/upload/drive/v3/files");
    const auto entry = client_->upload_file("root", "lost.bin", path);
    EXPECT_EQ(stored_content(entry), content_);
    EXPECT_EQ(google_.children("root").size(), 1u);
    EXPECT_THAT(chunk_ranges(), ElementsAre("bytes 0-5120/5121", "bytes */5121"));
}

TEST_F(UploadTest, AMultipartFileWhoseReplyWasLostIsFoundInsteadOfUploadedTwice) {
    const auto path = source(1000);
    // A multipart upload has no session to ask, so the client must find the file that was already
    // created. A second POST would leave two files of the same name, which Drive allows.
    google_.lose_replies(testing::FakeGoogle::Host::Uploads, "POST", "/upload/drive/v3/files");
    const auto entry = client_->upload_file("root", "once.bin", path, {.source_modified_epoch = 1714557600});
    EXPECT_EQ(google_.children("root").size(), 1u);
    EXPECT_EQ(stored_content(entry), content_);
    EXPECT_EQ(starts().size(), 1u);
}

TEST_F(UploadTest, ARefusedModifiedTimeIsDroppedAndTheUploadRunsOnceMore) {
    google_.set_reject_modified_time(true);
    // Ten bytes take the multipart route and 5121 the session route, because the refusal has to be
    // handled in both.
    for (const std::int64_t size : {std::int64_t{10}, THRESHOLD + 1}) {
        google_.uploads().clear_requests();
        const auto path = source(size);
        // Zero is a real time, the start of 1970, and must not be taken for "no time given". After
        // the refusal the entry shows the fake server's own time instead.
        const auto entry = client_->upload_file("root", "dated.bin", path, {.source_modified_epoch = 0});
        EXPECT_EQ(stored_content(entry), content_) << size;
        EXPECT_EQ(entry.modified_time, QStringLiteral("2024-03-01T12:00:00.000Z")) << size;
        ASSERT_EQ(starts().size(), 2u) << size;
        EXPECT_THAT(starts()[0].body, ::testing::HasSubstr(R"("modifiedTime": "1970-01-01T00:00:00Z")"));
        EXPECT_THAT(starts()[1].body, ::testing::Not(::testing::HasSubstr("modifiedTime")));
    }
    EXPECT_THAT(log_lines(), ::testing::Contains(QStringLiteral(
                                 "upload_file retrying without modifiedTime after Google Drive rejected the preserved "
                                 "timestamp metadata")));
}

TEST_F(UploadTest, ACancelIsNotRepeatedWithoutTheModifiedTime) {
    const auto path = source(10);
    const auto error = storage_error_of([&] {
        // With a modified time set, a failed upload may be run again without it. A cancel must not
        // set off that second run, so the upload host sees no request.
        client_->upload_file("root", "x.bin", path, {.should_cancel = [] { return true; }, .source_modified_epoch = 5});
    });
    EXPECT_TRUE(error.is_operation_canceled());
    EXPECT_TRUE(google_.uploads().requests().empty());
}

TEST_F(UploadTest, NewFilesNameTheirParentAndDriveReplacementsNeither) {
    const auto path = source(10);
    const auto created = client_->upload_file("shared-parent", "team.bin", path, {.drive_id = QStringLiteral("drive-7")});
    EXPECT_THAT(starts().back().body,
                ::testing::HasSubstr(R"({"name": "team.bin", "parents": ["shared-parent"], "driveId": "drive-7"})"));
    EXPECT_EQ(created.drive_id, QStringLiteral("drive-7"));

    const auto existing = google_.add_file("root", "old.bin", "old content");
    // Rewrites source.bin, so path now names a file of 5121 bytes. Together with the three-byte
    // small.bin, the loop covers a replacement through a session and one through multipart.
    source(THRESHOLD + 1);
    for (const auto& file : {temp_.write("small.bin", "new"), path}) {
        const auto replaced = client_->upload_file("root", "old.bin", file,
                                                   {.drive_id = QStringLiteral("drive-7"),
                                                    .existing_file_id = QString::fromStdString(existing)});
        EXPECT_EQ(replaced.item_id, QString::fromStdString(existing));
        EXPECT_EQ(google_.item(existing)->content, testing::read_file(file));
        // Replacing a file goes by PATCH to its id. The item already has its place in Drive, so
        // neither parent nor drive is named, even though the caller passed a drive id.
        const auto patch = google_.uploads().requests_to("PATCH", "/upload/drive/v3/files/" + existing).back();
        EXPECT_EQ(patch.body.find("parents"), std::string::npos);
        EXPECT_EQ(patch.body.find("driveId"), std::string::npos);
    }
}

TEST_F(UploadTest, AnEmptyFileGoesMultipartWithAnEmptyPart) {
    const auto path = temp_.write("empty.bin", "");
    const auto entry = client_->upload_file("root", "empty.bin", path);
    EXPECT_EQ(entry.size, 0);
    // "multipart/related; boundary=" is 28 characters long, so substr(28) leaves the boundary. An
    // empty part has its blank line followed directly by the line break and the closing delimiter.
    EXPECT_THAT(starts().back().body, ::testing::EndsWith("Content-Type: application/octet-stream\r\n\r\n\r\n--" +
                                                          starts().back().header("Content-Type")->substr(28) + "--\r\n"));
}

TEST_F(UploadTest, ASessionOutsideTheUploadHostIsNeverSentTheFileOrTheToken) {
    const auto path = source(THRESHOLD + 1);
    // The first address has the right path on the wrong host, the second the right host and port
    // but without TLS. Both must be refused before a chunk goes out, since chunks carry the token
    // as well as the file.
    for (const std::string& location :
         {google_.api().url("/upload/drive/v3/files?upload_id=elsewhere"),
          "http://127.0.0.1:" + std::to_string(google_.uploads().port()) + "/upload/drive/v3/files?upload_id=plain"}) {
        google_.set_session_location(location);
        const auto error = storage_error_of([&] { client_->upload_file("root", "x.bin", path); });
        EXPECT_EQ(error.code(), QStringLiteral("google_drive_upload_session_invalid")) << location;
    }
    EXPECT_TRUE(google_.api().requests_to("PUT", "/upload/drive/v3/files").empty());
    EXPECT_TRUE(chunk_ranges().empty());

    // A successful reply without a Location header gives no session to send to, which is a
    // different error from an address that is refused.
    google_.uploads().enqueue("POST", "/upload/drive/v3/files", FakeHttpReply{.status = 200});
    const auto missing = storage_error_of([&] { client_->upload_file("root", "x.bin", path); });
    EXPECT_EQ(missing.code(), QStringLiteral("google_drive_upload_session_missing"));
    EXPECT_EQ(missing.message(), QStringLiteral("Google Drive did not return a resumable upload session."));
}

TEST_F(UploadTest, AMissingSourceFailsWithTheFileSystemsError) {
    EXPECT_THROW(client_->upload_file("root", "x.bin", temp_.path() / "absent.bin"), std::filesystem::filesystem_error);
}

TEST(UploadParts, TimesAndRangesReadAsTheServerWritesThem) {
    EXPECT_EQ(format_modified_time(0), QStringLiteral("1970-01-01T00:00:00Z"));
    EXPECT_EQ(format_modified_time(std::nullopt), std::nullopt);
    // The end of a range is inclusive, so the next offset is one higher: 8388607 leads to 8388608,
    // and "0-0" means one byte.
    EXPECT_EQ(offset_from_range(std::string("bytes=0-8388607")), 8388608);
    EXPECT_EQ(offset_from_range(std::string("bytes=0-0")), 1);
    EXPECT_EQ(offset_from_range(std::string("bytes=0-")), std::nullopt);
    EXPECT_EQ(offset_from_range(std::string("garbage")), std::nullopt);
    for (const char* unreadable : {"bytes=-5", "bytes=0--5", "bytes=0-+5", "bytes=0-5x", "bytes=7-5", "bytes=a-5"})
        EXPECT_EQ(offset_from_range(std::string(unreadable)), std::nullopt) << unreadable;
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    // This end plus one is exactly the largest 64-bit value. From the next end upwards the sum
    // would overflow, so the result stays at the largest value, which lies beyond any real file
    // and is rejected by the upload. The third number is 2^64, which would wrap to 0 in plain
    // 64-bit arithmetic.
    EXPECT_EQ(offset_from_range(std::string("bytes=0-9223372036854775806")), largest);
    EXPECT_EQ(offset_from_range(std::string("bytes=0-9223372036854775807")), largest);
    EXPECT_EQ(offset_from_range(std::string("bytes=0-18446744073709551616")), largest);
    EXPECT_EQ(offset_from_range(std::nullopt), std::nullopt);
    EXPECT_THAT(multipart_boundary().toStdString(), ::testing::MatchesRegex("quillmere-[0-9a-f]{32}"));
    EXPECT_NE(multipart_boundary(), multipart_boundary());
}

} // namespace
} // namespace quillmere::storage::google_drive
