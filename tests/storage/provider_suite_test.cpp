// The behaviours every cloud provider shares, run against each provider's fake server.
#include "support/error_capture.h"
#include "support/provider_harness.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include "errors/storage_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>

namespace quillmere::storage {
namespace {

using quillmere::testing::ProviderHarness;
using quillmere::testing::ProviderHarnessFactory;
using ::testing::UnorderedElementsAre;

using quillmere::testing::expect_error;

// Makes bytes that depend on their position, so a lost, repeated or swapped piece changes the
// content. The product alone repeats every 256 bytes; adding i / 1024 shifts the pattern by one in
// each further block of 1024. Byte 0 and byte 256 are both 0, but byte 1024 is 1.
std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 1024) & 0xFF);
    return bytes;
}

// Runs every test below once for each provider. The harness plays the server: tests prepare and
// inspect state through it, while client_ and the adapter are the code being tested.
class ProviderSuite : public ::testing::TestWithParam<ProviderHarnessFactory> {
protected:
    void SetUp() override {
        harness_ = GetParam().make();
        client_ = harness_->client();
    }
    std::vector<QString> names(const std::vector<RemoteEntry>& entries) const {
        std::vector<QString> found;
        for (const auto& entry : entries) found.push_back(entry.name);
        return found;
    }

    // Members are destroyed in reverse order, so the client goes before the harness that made it.
    std::unique_ptr<ProviderHarness> harness_;
    std::unique_ptr<RemoteProviderClient> client_;
    quillmere::testing::TempDir temp_;
};

TEST_P(ProviderSuite, ListsEveryPageOfAFolder) {
    const QString root = harness_->root_id();
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) harness_->add_file(root, name, name);
    harness_->add_folder(root, "Sub");
    // Six entries at two per page need at least three requests, which is what the count below
    // checks. It is a lower bound, so a provider may ask more often.
    harness_->set_list_page_size(2);

    const auto children = client_->list_children(root);
    // Providers need not agree on an order, so names are compared as a set.
    EXPECT_THAT(names(children), UnorderedElementsAre("a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "Sub"));
    EXPECT_GE(harness_->listing_requests(), 3);
    const auto sub = std::find_if(children.begin(), children.end(), [](const auto& e) { return e.name == "Sub"; });
    ASSERT_NE(sub, children.end());
    EXPECT_TRUE(sub->is_folder);
}

TEST_P(ProviderSuite, CollectsATreeWithoutExcludedNamesOrWhatExcludedFoldersHold) {
    const QString root = harness_->root_id();
    harness_->add_file(root, "keep.txt", "k");
    harness_->add_file(root, "skip.tmp", "s");
    const QString docs = harness_->add_folder(root, "docs");
    harness_->add_file(docs, "note.md", "n");
    harness_->add_file(docs, "draft.tmp", "d");
    const QString cache = harness_->add_folder(root, "cache");
    harness_->add_file(cache, "inside.txt", "i");
    // One entry per page makes the collector follow pages in each folder that holds more than one
    // entry, not just apply the patterns to a first page.
    harness_->set_list_page_size(1);

    // docs/draft.tmp shows that a pattern also applies below the root. cache/inside.txt matches
    // neither pattern by its own name and is left out only because its folder is excluded.
    const auto tree = harness_->adapter().collect_files(
        harness_->location(root), {.exclude_patterns = {QStringLiteral("*.tmp"), QStringLiteral("cache")},
                                   .client = client_.get()});
    std::vector<QString> paths;
    for (const auto& record : tree.files) paths.push_back(record.relative_path);
    EXPECT_THAT(paths, UnorderedElementsAre("keep.txt", "docs/note.md"));
    // Leaving something out by pattern is not a problem to report, so it must not appear among the
    // skipped items.
    EXPECT_TRUE(tree.skipped.empty());
}

TEST_P(ProviderSuite, EnsuringAChildFolderTwiceMakesOneFolder) {
    const QString root = harness_->root_id();
    const QString first = harness_->adapter().ensure_child_folder(*client_, root, QStringLiteral("Backups"));
    const QString second = harness_->adapter().ensure_child_folder(*client_, root, QStringLiteral("Backups"));
    EXPECT_EQ(first, second);
    // Equal ids alone would not rule out a stray second folder, so the server's own count is
    // checked too.
    EXPECT_EQ(harness_->folders_named(root, "Backups"), 1);
}

struct UploadCase {
    const char* name;
    int chunks;  // the file's size in upload chunks, plus a few bytes; 0: a small file
};

TEST_P(ProviderSuite, UploadsSmallAndChunkedFilesWhole) {
    const QString root = harness_->root_id();
    // The chunk size differs between providers, so the large file is sized from the harness to be
    // sure that it takes the chunked path.
    const std::size_t chunk = harness_->upload_chunk_bytes();
    for (const UploadCase c : {UploadCase{"small.bin", 0}, UploadCase{"chunked.bin", 2}}) {
        // Two chunks plus 7 bytes end in a short last piece, where a wrong length or offset would
        // show. The small file has 100 bytes.
        const std::string bytes = patterned(c.chunks == 0 ? 100 : c.chunks * chunk + 7);
        const auto source = temp_.write(c.name, bytes);
        client_->upload_file(root, QString::fromLatin1(c.name), source, {.source_modified_epoch = 1714557600});
        const auto stored = harness_->content_of(root, c.name);
        ASSERT_TRUE(stored) << c.name;
        // Comparing inside EXPECT_TRUE keeps the binary content out of the failure message.
        EXPECT_TRUE(*stored == bytes) << c.name;
    }
}

TEST_P(ProviderSuite, DownloadsIntoATemporaryFile) {
    const std::string bytes = patterned(70000);
    const QString id = harness_->add_file(harness_->root_id(), "photo.jpg", bytes);
    const auto destination = temp_.path() / "photo.jpg.part";
    client_->download_file(id, destination);
    EXPECT_TRUE(quillmere::testing::read_file(destination) == bytes);
}

TEST_P(ProviderSuite, TrashTakesTheItemAwayAndAMissingOneIsReportedAsMissing) {
    const QString id = harness_->add_file(harness_->root_id(), "old.txt", "x");
    client_->trash_file(id);
    EXPECT_FALSE(harness_->is_live(id));
    // The suffix turns a real id into one that the server does not hold. Codes may differ by
    // provider, so the test asks is_item_missing() and prints the code only on failure.
    const auto missing = expect_error<StorageError>([&] { client_->trash_file(id + QStringLiteral("-gone")); });
    EXPECT_TRUE(missing.is_item_missing()) << missing.code().toStdString();
}

TEST_P(ProviderSuite, ExpiredAccessTokensAreRenewed) {
    const QString root = harness_->root_id();
    harness_->add_file(root, "a.txt", "a");
    EXPECT_EQ(client_->list_children(root).size(), 1u);
    // Read after a first listing, so that a token fetched for that listing is not counted as a
    // renewal.
    const int refreshes = harness_->token_refreshes();

    harness_->expire_access_tokens();
    EXPECT_EQ(client_->list_children(root).size(), 1u);
    // Exactly one renewal: the caller sees a normal listing, and the client neither fails nor
    // renews twice.
    EXPECT_EQ(harness_->token_refreshes(), refreshes + 1);
}

TEST_P(ProviderSuite, RateLimitsAndUnavailableServersAreRetriedAfterAWait) {
    const QString root = harness_->root_id();
    harness_->add_file(root, "a.txt", "a");
    for (const int status : {429, 503}) {
        // The list of sleeps keeps growing over both rounds, so each status needs its own starting
        // count.
        const auto waits = harness_->sleeps().size();
        harness_->fail_next_listing(status);
        EXPECT_EQ(client_->list_children(root).size(), 1u) << status;
        // A longer list proves that the client waited before trying again instead of repeating the
        // request at once.
        EXPECT_GT(harness_->sleeps().size(), waits) << status;
    }
}

TEST_P(ProviderSuite, AConflictIsReportedWithoutRetry) {
    harness_->fail_next_folder_create_with_conflict();
    const auto waits = harness_->sleeps().size();
    const auto error = expect_error<StorageError>([&] { client_->create_folder(harness_->root_id(), QStringLiteral("Taken")); });
    EXPECT_EQ(error.code(), harness_->conflict_code());
    EXPECT_FALSE(error.retryable());
    // No new sleep means the conflict went straight to the caller. Waiting would not help, because
    // the name stays taken.
    EXPECT_EQ(harness_->sleeps().size(), waits);
}

TEST_P(ProviderSuite, ARevokedSignInIsForgottenAndFailsWhenThePersonDeclinesAgain) {
    harness_->revoke_sign_in();
    // Asks the harness for a new client after the sign-in is revoked, as client_ was already made
    // in SetUp.
    const auto error = expect_error<StorageError>([&] { harness_->client()->list_children(harness_->root_id()); });
    EXPECT_EQ(error.code(), harness_->revoked_sign_in_code()) << error.message().toStdString();
    // The stored sign-in must be gone after the failure, or later runs would keep trying one that
    // no longer works.
    EXPECT_FALSE(harness_->has_stored_sign_in());
}

// Names each instance after its provider. GoogleTest needs these names to be unique and free of
// blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Providers, ProviderSuite, ::testing::ValuesIn(quillmere::testing::provider_harnesses()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillmere::storage
