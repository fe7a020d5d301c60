/*
 * Fills a local folder and fake cloud folders, runs a preview over the pair and compares the
 * sorted categories, remote item lists, capacity verdict, reported events and errors with fixed
 * expectations. A test first creates files through write_local and the fakes, then builds a config
 * in which a missing location stands for the local folder, and passes it to preview. What the
 * preview reports on the way is read back from recorder_. Some tests go below that path and call
 * the capacity check, the nesting check or the dispatch directly with hand-built input. The last
 * group stores a preview with authorize and checks which later differences make it stale.
 */
#include "cloud_fixture.h"

#include "base/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <limits>

namespace quillmere::folder_sync::cloud::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// "path|item id|link" of each remote item, so that ids and links are checked together.
std::vector<std::string> items(const std::vector<PreviewRemoteItem>& remote) {
    std::vector<std::string> out;
    for (const auto& item : remote) {
        // A missing link is written as "(none)", so an absent link and an empty one give different
        // texts.
        out.push_back(posix_text(item.path) + "|" + item.item_id.toStdString() + "|" +
                      item.web_view_link.value_or(QStringLiteral("(none)")).toStdString());
    }
    return out;
}

// Dropbox files are added below without a time of their own, so a local file has to carry this one
// to compare as unchanged.
const std::int64_t DROPBOX_TIME = epoch_of(QStringLiteral("2024-01-31T08:05:09Z"));
// The same instant as drive_file's default modification time; local files written with it match
// Drive files made without an explicit time.
const std::int64_t DRIVE_TIME = epoch_of(QStringLiteral("2024-01-02T03:04:05Z"));

using PreviewTest = CloudSyncTest;

TEST_F(PreviewTest, LocalAgainstDropboxSortsEveryCategoryInPathOrderAndListsTheTargetsItems) {
    // The names tell path order from plain text order. A space and a dot both sort before a slash,
    // so text order would put "Photos 2020/x" before "Photos/x" and "notes.txt" before
    // "notes/x.txt". Compared part by part, "Photos" comes before "Photos 2020" and "notes" before
    // "notes.txt".
    for (const char* name : {"notes.txt", "notes/x.txt", "Photos 2020/x", "Photos/x"})
        write_local(source_dir() / name, "new", DROPBOX_TIME);
    write_local(source_dir() / "same.txt", "same", DROPBOX_TIME);
    // The time equals the remote one, so the size alone makes this file changed: 10 bytes here
    // against 5 in Dropbox.
    write_local(source_dir() / "size.txt", "longer now", DROPBOX_TIME);
    dropbox().add_file("/Backup/same.txt", "same");
    dropbox().add_file("/Backup/size.txt", "short");
    // A file and a folder that share the stem "old" repeat the ordering question on the target
    // side, where the folder's content has to come first.
    dropbox().add_file("/Backup/old.txt", "old");
    dropbox().add_file("/Backup/old/y.txt", "old");

    const auto result = preview(config(std::nullopt, dropbox_location("/Backup")));

    // Four new files plus same.txt and size.txt; the target's four are same.txt, size.txt and the
    // two old ones.
    EXPECT_EQ(result.total_source_files, 6);
    EXPECT_EQ(result.total_target_files, 4);
    EXPECT_THAT(texts(result.source_only), ElementsAre("Photos/x", "Photos 2020/x", "notes/x.txt", "notes.txt"));
    EXPECT_THAT(texts(result.changed), ElementsAre("size.txt"));
    EXPECT_THAT(texts(result.target_only), ElementsAre("old/y.txt", "old.txt"));
    EXPECT_THAT(texts(result.unchanged), ElementsAre("same.txt"));
    EXPECT_EQ(result.unchanged_count, 1);
    EXPECT_THAT(result.source_remote_items, IsEmpty());
    const std::string web = dropbox().web_base() + "/home";
    // The expected items cover the whole target listing, unchanged and changed files included, not
    // just the target-only ones. Ids are read from the fake, and a link is the web base, "/home"
    // and the full Dropbox path, while the item's own path is relative to "/Backup".
    std::vector<std::string> expected;
    for (const char* path : {"/Backup/old/y.txt", "/Backup/old.txt", "/Backup/same.txt", "/Backup/size.txt"}) {
        const std::string relative = std::string(path).substr(std::string("/Backup/").size());
        expected.push_back(relative + "|" + dropbox().item(path)->id + "|" + web + path);
    }
    // Items are matched in any order, because the order of this list is not part of what is
    // checked, unlike that of the four categories.
    EXPECT_THAT(items(result.target_remote_items), UnorderedElementsAreArray(expected));
    // Five files would be copied here, yet a Dropbox target is expected to bring no capacity
    // verdict.
    EXPECT_FALSE(result.capacity_check.has_value());
}

TEST_F(PreviewTest, DriveAgainstLocalListsTheSourcesItemsWithTheirLinks) {
    const QString shared = drive_folder("Shared");
    // Added through add_item because drive_file has no parameter for a link. The extra quarter
    // second must not matter: the local copy carries the whole second and still counts as
    // unchanged.
    const QString linked = QString::fromStdString(google().add_item(
        {.name = "a.txt", .parents = {shared.toStdString()}, .content = "alpha",
         .modified_time = "2024-01-02T03:04:05.250Z", .web_view_link = "https://drive.google.com/file/d/a/view"}));
    const QString sub = drive_folder("sub", shared.toStdString());
    // Made without a link, so its item has to report none. Its path "sub/b.txt" comes from the
    // folder names between it and the previewed folder.
    const QString plain = drive_file(sub, "b.txt", "bravo");
    write_local(target_dir() / "a.txt", "alpha", DRIVE_TIME);
    write_local(target_dir() / "extra.txt", "x", DRIVE_TIME);

    const auto result = preview(config(drive_location(shared), std::nullopt));

    EXPECT_THAT(texts(result.source_only), ElementsAre("sub/b.txt"));
    EXPECT_THAT(texts(result.unchanged), ElementsAre("a.txt"));
    EXPECT_THAT(texts(result.target_only), ElementsAre("extra.txt"));
    EXPECT_THAT(result.changed, IsEmpty());
    EXPECT_EQ(result.total_source_files, 2);
    EXPECT_EQ(result.total_target_files, 2);
    EXPECT_THAT(items(result.source_remote_items),
                UnorderedElementsAreArray({"a.txt|" + linked.toStdString() + "|https://drive.google.com/file/d/a/view",
                                           "sub/b.txt|" + plain.toStdString() + "|(none)"}));
    EXPECT_THAT(result.target_remote_items, IsEmpty());
    EXPECT_FALSE(result.capacity_check.has_value());  // the target is local
}

TEST_F(PreviewTest, TimesCompareInWholeSecondsAndSizesExactly) {
    // The Drive files all carry 03:04:05.678: the fraction plays no part.
    struct Case {
        const char* name;
        std::int64_t seconds;
        long nanoseconds;
        std::string local_content;
        bool changed;
    };
    // Seconds are cut off, not compared within a tolerance. 03:04:05.000000001 is about 0.678 s
    // before the Drive time and is equal, while 03:04:06.0 is just 0.322 s after it and is
    // changed. The last row keeps the second and differs by one byte, 6 against 5.
    const std::vector<Case> cases = {
        {"same-second-later.txt", DRIVE_TIME, 999'999'999, "12345", false},
        {"same-second-earlier.txt", DRIVE_TIME, 1, "12345", false},
        {"previous-second.txt", DRIVE_TIME - 1, 999'999'999, "12345", true},
        {"next-second.txt", DRIVE_TIME + 1, 0, "12345", true},
        {"other-size.txt", DRIVE_TIME, 0, "123456", true},
    };
    const QString folder = drive_folder("Times");
    std::vector<std::string> changed;
    std::vector<std::string> unchanged;
    for (const auto& c : cases) {
        drive_file(folder, c.name, "12345", "2024-01-02T03:04:05.678Z");
        write_local(source_dir() / c.name, c.local_content, c.seconds, c.nanoseconds);
        (c.changed ? changed : unchanged).push_back(c.name);
    }
    // The preview returns its lists in path order. These names have no folders, so sorting them as
    // plain strings gives the same order and the lists can be compared directly.
    std::sort(changed.begin(), changed.end());
    std::sort(unchanged.begin(), unchanged.end());

    const auto result = preview(config(std::nullopt, drive_location(folder)));

    EXPECT_EQ(texts(result.changed), changed);
    EXPECT_EQ(texts(result.unchanged), unchanged);
    EXPECT_THAT(result.source_only, IsEmpty());
}

// Drive allows siblings with the same name, but a relative path can stand for one file only, so
// the preview has to fail instead of picking one of the two.
TEST_F(PreviewTest, SameNamedDriveFilesAtOnePathRefuseThePreview) {
    const QString folder = drive_folder("Dup");
    // The duplicates sit one folder down, so the message has to give the path relative to the
    // previewed folder, "docs/a.txt", and not the bare name.
    const QString docs = drive_folder("docs", folder.toStdString());
    drive_file(docs, "a.txt", "one");
    drive_file(docs, "a.txt", "two");

    const auto error = thrown_by([&] { preview(config(std::nullopt, drive_location(folder))); });

    // An assertion that ends the test, because the failure details are read through this pointer
    // below.
    ASSERT_NE(error.sync_error(), nullptr) << error.message().toStdString();
    EXPECT_EQ(error.message(), QStringLiteral("Google Drive folder contains multiple same-name files at 'docs/a.txt'."));
    const auto& details = *error.sync_error()->failure_details();
    EXPECT_EQ(details.error_code, QStringLiteral("google_drive_duplicate_name_ambiguity"));
    EXPECT_EQ(details.error_stage, QStringLiteral("preview"));
    EXPECT_EQ(details.backend, QStringLiteral("builtin"));
    EXPECT_FALSE(details.is_retryable);
    // This text is fixed and leaves the path out; the exception's own message is the one that
    // names it.
    EXPECT_EQ(details.safe_message,
              QStringLiteral("Google Drive contains same-name sibling files that Quillmere cannot sync safely."));
}

TEST_F(PreviewTest, MyDriveTargetGetsACapacityVerdictOnlyWhenBytesAreToBeCopied) {
    struct Case {
        const char* name;
        bool copy_something;
        std::int64_t limit;
        std::optional<QString> status;
        bool blocks;
    };
    // The limit of 1200 lies between the 1000 new bytes and the full 1500, so a check that forgot
    // the changed file would wrongly report enough room. The last row has a limit of 10 bytes and
    // still expects no verdict, since there is nothing to copy.
    const std::vector<Case> cases = {
        {"too_little_room", true, 1200, QStringLiteral("insufficient_space"), true},
        {"enough_room", true, 10'000, QStringLiteral("ok"), false},
        {"nothing_to_copy", false, 10, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = drive_folder(c.name);
        // A changed file counts with its whole source size: 1000 new + 500 changed bytes.
        drive_file(folder, "changed.bin", std::string(10, 'o'));
        drive_file(folder, "kept.bin", std::string(7, 'k'));
        // The cases share one source folder. Without this, new.bin from an earlier case would
        // still be there in the last one and count as bytes to copy.
        fs::remove_all(source_dir());
        write_local(source_dir() / "kept.bin", std::string(7, 'k'), DRIVE_TIME);
        if (c.copy_something) {
            write_local(source_dir() / "new.bin", std::string(1000, 'n'), DRIVE_TIME);
            write_local(source_dir() / "changed.bin", std::string(500, 'c'), DRIVE_TIME);
        } else {
            // Same size and time as the Drive file, so this one compares as unchanged and adds
            // nothing to the required bytes.
            write_local(source_dir() / "changed.bin", std::string(10, 'o'), DRIVE_TIME);
        }
        // Usage is zero, so the limit is also the free room.
        google().set_storage_quota({{"limit", std::to_string(c.limit)}, {"usage", "0"}});
        // Forgets the requests made while the folder was set up, so the count below belongs to
        // this preview alone.
        google().api().clear_requests();

        const auto result = preview(config(std::nullopt, drive_location(folder)));

        EXPECT_EQ(result.capacity_check.has_value(), c.status.has_value());
        // A mismatch in presence has already been reported by the line above; this guard just
        // keeps the details from being read where there is no verdict.
        if (result.capacity_check && c.status) {
            EXPECT_EQ(result.capacity_check->status, *c.status);
            EXPECT_EQ(result.capacity_check->required_bytes, 1500);
            EXPECT_EQ(result.capacity_check->blocks_sync, c.blocks);
            EXPECT_EQ(result.capacity_check->provider, QStringLiteral("google_drive"));
        }
        // The quota is asked for once when bytes are to be copied, and not at all otherwise.
        EXPECT_EQ(google().api().requests_to("GET", "/drive/v3/about").size(), c.copy_something ? 1u : 0u);
        // The verdict comes on top of the comparison, which stays whole.
        EXPECT_EQ(result.target_remote_items.size(), 2u);
        EXPECT_EQ(result.total_target_files, 2);
    }
}

// Calls the capacity check with invented records, because files of this size cannot be created;
// nothing is written to the local folder or to Drive.
TEST_F(PreviewTest, SizesBeyondAnyQuotaAddUpToTheLargestNumberInsteadOfWrappingAround) {
    const QString folder = drive_folder("huge");
    google().set_storage_quota({{"limit", "1000000000000000"}, {"usage", "0"}});
    const SyncConfig c = config(std::nullopt, drive_location(folder));
    const auto side = std::make_shared<const storage::StorageLocation>(c.source_location());
    // Three of these would wrap to -2 after the second addition and to 9223372036854775805 after
    // the third. That last number would still exceed the quota, so the exact required_bytes is
    // what proves that the sum stops at the maximum.
    const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    EntryRecords records;
    PreviewResult fresh;
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        // The check needs both parts: the category list says what is to be copied, and the record
        // under the same path gives its size. The records share one location object.
        records.emplace(name, EntryRecord{.relative_path = name, .size = largest, .side_location = side});
        fresh.source_only.push_back(name);
    }
    const auto verdict = provider_capacity_check(c, records, fresh, {}, providers());
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->required_bytes, largest);
    EXPECT_EQ(verdict->status, QStringLiteral("insufficient_space"));
    EXPECT_TRUE(verdict->blocks_sync);
}

// Both link targets exist and lie outside the source folder, so a walk that followed links would
// find real files there.
TEST_F(PreviewTest, LocalSymlinksAreNeitherListedNorFollowed) {
    write_local(outside_dir() / "secret.txt", "s", DROPBOX_TIME);
    write_local(outside_dir() / "inner" / "deep.txt", "d", DROPBOX_TIME);
    write_local(source_dir() / "real.txt", "r", DROPBOX_TIME);
    fs::create_symlink(outside_dir() / "secret.txt", source_dir() / "file-link.txt");
    // If this link were followed, "folder-link/secret.txt" and "folder-link/inner/deep.txt" would
    // turn up among the source files.
    fs::create_directory_symlink(outside_dir(), source_dir() / "folder-link");
    dropbox().add_folder("/Empty");

    const auto result = preview(config(std::nullopt, dropbox_location("/Empty")));

    EXPECT_THAT(texts(result.source_only), ElementsAre("real.txt"));
    EXPECT_EQ(result.total_source_files, 1);
}

TEST_F(PreviewTest, TwoEmptyFoldersGiveAnEmptyPreviewAndTheLocalWalkReportsZeroFiles) {
    dropbox().add_folder("/Empty");

    const auto result = preview(config(std::nullopt, dropbox_location("/Empty")));

    // Compares the whole result with a default one, so an unexpected value in a field that the
    // other tests do not look at would show here too.
    EXPECT_EQ(result, PreviewResult{});
    const auto scans = recorder_.details(QStringLiteral("Scanning source files"));
    // The walk reports twice: first the folder with no numbers, then the final count. An empty
    // folder still gets that closing update, so the progress does not stop at the opening line.
    EXPECT_THAT(scans, ElementsAre(base::to_qstring(source_dir()) + " -/-", "0 files found 0/1"));
    const auto target_scans = recorder_.details(QStringLiteral("Scanning target files"));
    // The list must hold something before front() is read. Just the first update is checked for
    // the target, so later ones may vary.
    ASSERT_FALSE(target_scans.empty());
    EXPECT_EQ(target_scans.front(), QStringLiteral("Dropbox: /Empty -/-"));
}

TEST_F(PreviewTest, ItemsTheDriveCollectorSkipsAreReportedAsWarningsPerSide) {
    const QString source = drive_folder("From");
    const QString target = drive_folder("To");
    drive_file(source, "kept.txt", "k");
    // A Google document has no file bytes of its own to copy, so it is counted as skipped instead
    // of appearing in a category.
    google().add_item({.name = "Plan", .mime_type = "application/vnd.google-apps.document",
                       .parents = {source.toStdString()}});
    // A shortcut is skipped as well, even though it names a target, and it is not resolved to that
    // item.
    google().add_item({.name = "Link", .mime_type = "application/vnd.google-apps.shortcut",
                       .parents = {source.toStdString()}, .shortcut_target_id = "f0000001Xq9Zk2"});
    google().add_item({.name = "Sheet", .mime_type = "application/vnd.google-apps.spreadsheet",
                       .parents = {target.toStdString()}});

    const auto result = preview(config(drive_location(source), drive_location(target)));

    EXPECT_THAT(texts(result.source_only), ElementsAre("kept.txt"));
    std::vector<ActivityEvent> warnings;
    // Other activity may be recorded during the same preview, so the events are filtered by level
    // before they are compared.
    for (const auto& event : recorder_.events()) {
        if (event.level == QLatin1String("warning")) warnings.push_back(event);
    }
    // One line per side with a count, not one per item: the document and the shortcut together
    // give "Skipped 2", and the target's spreadsheet gives "Skipped 1". The source line comes
    // first.
    EXPECT_THAT(warnings, ElementsAre(ActivityEvent{QStringLiteral("Skipped 2 unsupported source items."),
                                                    QStringLiteral("warning"), QStringLiteral("user")},
                                      ActivityEvent{QStringLiteral("Skipped 1 unsupported target items."),
                                                    QStringLiteral("warning"), QStringLiteral("user")}));
}

TEST_F(PreviewTest, ADriveFolderWithTwoParentsInTheSourceIsPreviewedOnceWithOneActivityLine) {
    const QString source = drive_folder("From");
    const QString a = drive_folder("A", source.toStdString());
    const QString b = drive_folder("B", source.toStdString());
    // One folder item with two parents, so the same id is reachable as "A/Shared" and as
    // "B/Shared". Listing it under both would put x.txt in the preview twice.
    const std::string shared = google().add_item({.name = "Shared", .mime_type = "application/vnd.google-apps.folder",
                                                  .parents = {a.toStdString(), b.toStdString()}});
    drive_file(QString::fromStdString(shared), "x.txt", "x");

    const auto result = preview(config(drive_location(source), std::nullopt));

    // Either path may be met first; the file is in the preview once, under that one.
    ASSERT_EQ(result.source_only.size(), 1u);
    const std::string listed = texts(result.source_only).front();
    EXPECT_TRUE(listed == "A/Shared/x.txt" || listed == "B/Shared/x.txt") << listed;
    // Whichever path was listed decides the expected message. For "A/Shared/x.txt" the folder met
    // first is "A/Shared", and the note has to name "B/Shared" as the repeat.
    const std::string first = listed.substr(0, listed.find("/x.txt"));
    const std::string again = first == "A/Shared" ? "B/Shared" : "A/Shared";
    std::vector<QString> notes;
    for (const auto& event : recorder_.events()) {
        if (event.message.contains(QStringLiteral("is also in the tree"))) notes.push_back(event.message);
    }
    EXPECT_THAT(notes, ElementsAre(QString::fromStdString("The Google Drive folder '" + again +
                                                          "' is also in the tree as '" + first +
                                                          "'; its files are listed once, under '" + first + "'.")));
}

TEST_F(PreviewTest, CancelDuringACloudListingEndsThePreviewAsCanceled) {
    struct Case {
        const char* provider;
        // A function rather than a ready location, so that a case's files are created when its
        // turn comes and not while the table is built.
        std::function<storage::StorageLocation()> target;
        std::string listing_marker;  // part of the URL of a listing request
    };
    const std::vector<Case> cases = {
        {"dropbox",
         [this] {
             for (int i = 0; i < 3; ++i) dropbox().add_file("/Big/sub" + std::to_string(i) + "/f.txt", "x");
             return dropbox_location("/Big");
         },
         "/2/files/list_folder"},
        {"google_drive",
         [this] {
             const QString big = drive_folder("Big");
             for (int i = 0; i < 3; ++i) drive_file(drive_folder("sub" + std::to_string(i), big.toStdString()), "f.txt", "x");
             return drive_location(big);
         },
         "/drive/v3/files"},
    };
    write_local(source_dir() / "a.txt", "a", DROPBOX_TIME);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        const auto target = c.target();
        // Written by the hook on a client thread and read by the cancel check, hence atomic.
        // Shared ownership keeps it alive for as long as either of them holds it.
        auto canceled = std::make_shared<std::atomic<bool>>(false);
        auto& transport = QString(c.provider) == "dropbox" ? dropbox_transport() : google_transport();
        // The flag flips once the first listing reply is in, so the cancel falls in the middle of
        // the listing: the local walk is over and subfolders are still to be listed.
        transport.set_after([canceled, marker = c.listing_marker](const storage::net::HttpRequest& request,
                                                                   const storage::net::HttpResponse&) {
            if (request.url.find(marker) != std::string::npos) canceled->store(true);
        });

        const auto error = thrown_by([&] { preview(config(std::nullopt, target), [canceled] { return canceled->load(); }); });

        // Shows that a listing request was really made. If the marker matched no URL, the flag
        // would stay false and the preview would run to its end.
        EXPECT_TRUE(canceled->load());
        EXPECT_TRUE(error.is_canceled()) << error.message().toStdString();
        EXPECT_EQ(error.message(), QStringLiteral("Sync canceled by user."));
        transport.set_after({});
    }
}

// An unread folder leaves its files out of the source listing, so their copies in the target look
// as if they had no source. A mirror must not act on that and fails; a plain copy goes on and
// reports the folder.
TEST_F(PreviewTest, ALocalSourceFolderThatCannotBeListedFailsAMirrorPreviewAndIsReportedOtherwise) {
    write_local(source_dir() / "a.txt", "a", DROPBOX_TIME);
    write_local(source_dir() / "private" / "doc.txt", "d", DROPBOX_TIME);
    dropbox().add_file("/Backup/private/doc.txt", "d");
    ProviderAccess access = providers();
    // Stands in for the call that opens a folder during the local walk. Refusing here gives the
    // same result for whichever user runs the tests, while root would pass over permission bits on
    // disk.
    access.open_local_folder = [](int parent, const std::string& name, const std::string& path, int flags) {
        if (path.ends_with("/private")) {
            // Follows the convention of openat, -1 with the reason in errno; that value comes back
            // in the message and in the unread folder's record.
            errno = EACCES;
            return -1;
        }
        return ::openat(parent, name.c_str(), flags);
    };
    const QString folder = base::to_qstring(source_dir() / "private");

    const auto error = thrown_by([&] {
        run_provider_preview(config(std::nullopt, dropbox_location("/Backup"), {.mirror = true}), {}, {}, {}, access);
    });
    EXPECT_EQ(error.code(), QStringLiteral("source_folder_unreadable"));
    EXPECT_TRUE(error.message().contains(folder)) << error.message().toStdString();

    // The dispatch is called directly here, without the fixture's preview, so the events need a
    // recorder of their own.
    Recorder recorder;
    const SyncConfig copy = config(std::nullopt, dropbox_location("/Backup"));
    const PreviewResult result = run_provider_preview(copy, {}, {}, recorder.activity(), access);
    // The file does exist in the source, but inside the folder that could not be read, so the
    // comparison sees the target's copy alone.
    EXPECT_THAT(texts(result.target_only), ElementsAre("private/doc.txt"));
    EXPECT_TRUE(recorder.has_event("Skipped a source folder that cannot be read: " + folder + " (Permission denied)."));
    // The activity line gives the full local path, while the result keeps the path relative to the
    // source together with the error number.
    EXPECT_EQ(result.unreadable_source_folders, (std::vector<UnreadFolder>{{.path = "private", .error = EACCES}}));

    // Its sync copies what it could read and is not complete.
    Recorder syncing;
    const auto incomplete = thrown_by([&] {
        // Uses the same access object, so the folder is unreadable during the sync as well, and
        // the stored preview still matches what the sync finds.
        folder_sync::run_provider_sync(copy, {.stream = syncing.stream(),
                                              .db_path = db_path(),
                                              .authorized_preview = authorize(copy, result),
                                              .activity = syncing.activity(),
                                              .log_file = RunLogFile::at(root_.path() / "sync.log"),
                                              .providers = access});
    });
    EXPECT_EQ(incomplete.code(), QStringLiteral("sync_source_folders_unreadable")) << incomplete.message().toStdString();
    // The readable file was uploaded although the run ends with an error: the failure is about
    // completeness and does not undo the copy.
    EXPECT_TRUE(dropbox().item("/Backup/a.txt").has_value());
    EXPECT_FALSE(syncing.has_event(QStringLiteral("Sync complete")));
}

TEST_F(PreviewTest, CancelDuringTheLocalWalkEndsThePreviewAsCanceled) {
    dropbox();  // registered, though the cancel comes before anything is listed
    write_local(source_dir() / "a.txt", "a", DROPBOX_TIME);
    // The check answers true from the very first call. "/Any" was never created in the fake, so an
    // error about a missing folder would mean that the target was listed before the cancel was
    // noticed.
    const auto error = thrown_by([&] { preview(config(std::nullopt, dropbox_location("/Any")), [] { return true; }); });
    EXPECT_TRUE(error.is_canceled()) << error.message().toStdString();
    EXPECT_EQ(error.message(), QStringLiteral("Sync canceled by user."));
}

TEST_F(PreviewTest, ExcludedLocalAndCloudFilesAreLeftOut) {
    write_local(source_dir() / "keep.txt", "k", DROPBOX_TIME);
    write_local(source_dir() / "cache" / "skip.tmp", "s", DROPBOX_TIME);
    dropbox().add_file("/Ex/other.tmp", "o");
    dropbox().add_file("/Ex/kept-remote.txt", "r");

    // The pattern has no folder part and still has to match "cache/skip.tmp" below a subfolder. It
    // applies to both sides; otherwise other.tmp would be listed as target-only.
    const auto result = preview(config(std::nullopt, dropbox_location("/Ex"), {.exclude_patterns = {"*.tmp"}}));

    EXPECT_THAT(texts(result.source_only), ElementsAre("keep.txt"));
    EXPECT_THAT(texts(result.target_only), ElementsAre("kept-remote.txt"));
}

// --- locations

struct NestingCase {
    const char* name;
    storage::StorageLocation source;
    storage::StorageLocation target;
    bool refused;
};

storage::StorageLocation box(const QString& root, const QString& account = DROPBOX_ACCOUNT) {
    return storage::StorageLocation(QStringLiteral("dropbox"), root, QStringLiteral("Dropbox: ") + root,
                                    {.account_id = account});
}

// A Drive place is a root item id plus a path below it, where "." is the root itself; the
// container, when set, names the shared drive.
storage::StorageLocation drive(const QString& root, const QString& relative = QStringLiteral("."),
                               std::optional<QString> container = std::nullopt) {
    return storage::StorageLocation(QStringLiteral("google_drive"), root, QStringLiteral("Google Drive"),
                                    {.relative_path = relative, .account_id = QString(DRIVE_ACCOUNT),
                                     .container_id = std::move(container)});
}

// Runs without the fixture: the decision is made from the two locations alone, with no provider
// registered and no request sent.
TEST(NestedCloudLocations, OneFolderInsideTheOtherIsRefusedLikeNestedLocalFolders) {
    // Nesting is judged by whole path parts, so "/Photos" holds "/Photos/2020" but not "/Photos
    // 2020", although the text is a prefix of both. Equal folders count as nested, and so does a
    // whole Dropbox against a folder in it. Provider, account and shared drive have to match
    // first. Two different Drive ids are let through, since the ids themselves do not tell whether
    // one lies inside the other.
    const std::vector<NestingCase> cases = {
        {"target_inside_source", box("/Photos"), box("/Photos/2020"), true},
        {"source_inside_target", box("/Photos/2020/Trip"), box("/Photos"), true},
        {"same_folder", box("/Photos"), box("/Photos"), true},
        {"whole_dropbox_holds_every_folder", box("root"), box("/Photos"), true},
        {"name_prefix_is_not_a_folder_prefix", box("/Photos"), box("/Photos 2020"), false},
        {"siblings", box("/Photos/a"), box("/Photos/b"), false},
        {"other_account", box("/Photos"), box("/Photos/2020", "dbid:someone-else"), false},
        {"drive_path_below_the_same_root", drive("root"), drive("root", "Backup"), true},
        {"drive_other_shared_drive", drive("root"), drive("root", "Backup", "0AshareXYZ"), false},
        {"drive_different_folders", drive("d1"), drive("d2"), false},
        {"different_providers", box("/root"), drive("root"), false},
    };
    for (const auto& c : cases) {
        // The local path fields are "/" on both sides in every case, so the outcome can depend
        // only on the two locations.
        const SyncConfig config(SyncConfigFields{.source = "/", .target = "/", .output_dir = "/tmp",
                                                 .source_location = c.source, .target_location = c.target});
        const auto error = thrown_by([&] { refuse_nested_remote_locations(config); });
        if (c.refused) {
            EXPECT_EQ(error.code(), QStringLiteral("validation_overlapping_roots")) << c.name << ": " << error.message().toStdString();
        } else {
            EXPECT_TRUE(error.none()) << c.name << ": " << error.message().toStdString();
        }
    }
}

TEST_F(PreviewTest, NestedCloudLocationsAreRefusedBeforeAnythingIsListed) {
    dropbox().add_file("/Photos/2020/a.jpg", "a");
    const auto error = thrown_by([&] { preview(config(dropbox_location("/Photos"), dropbox_location("/Photos/2020"))); });
    EXPECT_EQ(error.code(), QStringLiteral("validation_overlapping_roots")) << error.message().toStdString();
    // The folders exist and would list without trouble, so an empty request log shows that the
    // refusal came first.
    EXPECT_TRUE(dropbox().api().requests_to("POST", "/2/files/list_folder").empty());
}

TEST_F(PreviewTest, TheDispatchRefusesAJobWithoutASupportedCloudSide) {
    dropbox();  // registered, so that only the other side is missing
    const storage::StorageLocation unknown(QStringLiteral("onedrive"), QStringLiteral("root"), QStringLiteral("OneDrive"));
    const std::vector<std::pair<const char*, SyncConfig>> cases = {
        {"two_local_folders", config(std::nullopt, std::nullopt)},
        {"unregistered_provider", config(std::nullopt, unknown)},
        {"one_side_unregistered", config(dropbox_location("/A"), unknown)},
    };
    for (const auto& [name, job] : cases) {
        SCOPED_TRACE(name);
        // Both entry points have to refuse alike. The sync call carries no authorized preview, so
        // getting the provider error also shows that the provider is checked before the
        // authorization.
        for (const auto& error :
             {thrown_by([&] { folder_sync::run_provider_preview(job, {.providers = providers()}); }),
              thrown_by([&] { folder_sync::run_provider_sync(job, {.db_path = db_path(), .providers = providers()}); })}) {
            ASSERT_NE(error.storage_error(), nullptr) << error.message().toStdString();
            EXPECT_EQ(error.code(), QStringLiteral("storage_provider_unsupported"));
            EXPECT_EQ(error.message(), QStringLiteral("No supported remote storage provider was selected."));
        }
    }
}

// --- the freshness check

PreviewResult stored_preview() {
    return {.total_source_files = 5,
            .total_target_files = 3,
            .source_only = {"notes/x.txt", "notes.txt"},
            .changed = {"c.txt"},
            .target_only = {"t.txt"},
            .unchanged_count = 1,
            .unchanged = {"u.txt"}};
}

TEST_F(PreviewTest, FreshnessCheckComparesTheThreeCategoriesAsSets) {
    struct Case {
        const char* name;
        std::function<void(PreviewResult&)> change;
        bool stale;
    };
    // Only source_only, changed and target_only decide. A file that joins or leaves the unchanged
    // list is no reason to preview again, since it needs no action. Moving notes.txt from
    // source_only to changed leaves the same paths overall but is stale, so each category has to
    // match by itself.
    const std::vector<Case> cases = {
        {"unchanged", [](PreviewResult&) {}, false},
        {"lists_in_other_order",
         [](PreviewResult& p) { p.source_only = {"notes.txt", "notes/x.txt"}; }, false},
        {"new_file_equal_on_both_sides",
         [](PreviewResult& p) { p.unchanged.push_back("v.txt"); p.unchanged_count = 2; }, false},
        {"unchanged_file_gone", [](PreviewResult& p) { p.unchanged.clear(); p.unchanged_count = 0; }, false},
        {"new_target_only_file", [](PreviewResult& p) { p.target_only.push_back("t2.txt"); }, true},
        {"new_source_file", [](PreviewResult& p) { p.source_only.push_back("z.txt"); }, true},
        {"changed_file_now_unchanged",
         [](PreviewResult& p) { p.changed.clear(); p.unchanged.push_back("c.txt"); }, true},
        {"source_only_file_now_changed",
         [](PreviewResult& p) { p.source_only = {"notes/x.txt"}; p.changed = {"c.txt", "notes.txt"}; }, true},
        {"target_only_file_gone", [](PreviewResult& p) { p.target_only.clear(); }, true},
    };
    const auto job = config(std::nullopt, dropbox_location("/Backup"));
    // Stored once and compared with every case. Nothing is listed for this test, so the location
    // serves just to build the job.
    const auto run_id = authorize(job, stored_preview());
    for (const auto& c : cases) {
        // A new copy per case, so that one case's change does not carry over into the next.
        auto fresh = stored_preview();
        c.change(fresh);
        const auto error = thrown_by([&] { assert_preview_matches_authorized(fresh, db_path(), run_id); });
        if (!c.stale) {
            EXPECT_TRUE(error.none()) << c.name << ": " << error.message().toStdString();
            continue;
        }
        ASSERT_NE(error.sync_error(), nullptr) << c.name;
        EXPECT_EQ(error.message(), QStringLiteral("Preview is out of date. Run Preview again before syncing.")) << c.name;
        // Compares the details as a whole, so an unexpected value in a field not named in the test
        // would fail too.
        EXPECT_EQ(*error.sync_error()->failure_details(),
                  (SyncFailureDetails{.error_code = "provider_preview_stale",
                                      .error_stage = "validation",
                                      .backend = "builtin",
                                      .is_retryable = false,
                                      .user_action_context = "unknown",
                                      .safe_message = "Preview is out of date. Run Preview again before syncing."}))
            << c.name;
    }
}

// Takes the stored preview through a real listing, which shows that paths with folders come back
// from the store equal to freshly listed ones.
TEST_F(PreviewTest, AStoredPreviewOfAnUnchangedTreePassesTheFreshnessCheck) {
    write_local(source_dir() / "notes.txt", "n", DROPBOX_TIME);
    write_local(source_dir() / "notes" / "x.txt", "x", DROPBOX_TIME);
    dropbox().add_file("/Backup/notes/x.txt", "x");
    dropbox().add_file("/Backup/only-here.txt", "o");
    const auto job = config(std::nullopt, dropbox_location("/Backup"));
    const auto run_id = authorize(job, preview(job));

    EXPECT_TRUE(thrown_by([&] { assert_preview_matches_authorized(preview(job), db_path(), run_id); }).none());

    // The new file is on the target side only, and the source is untouched; one more target-only
    // path is enough to make the stored preview stale.
    dropbox().add_file("/Backup/late.txt", "l");
    EXPECT_EQ(thrown_by([&] { assert_preview_matches_authorized(preview(job), db_path(), run_id); }).code(),
              QStringLiteral("provider_preview_stale"));
}

} // namespace
} // namespace quillmere::folder_sync::cloud::testing
