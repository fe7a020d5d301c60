/*
 * Checks what copying, moving and deleting selected files does to the disk and to the cloud, and
 * what the record of each file says. The tests call the batch functions directly and compare
 * outcomes, notes and folder contents. Local records come from a real scan of a temporary root, so
 * whatever a test alters between taking the record and running the action plays a change since the
 * scan; cloud records are built by hand over a fake provider. The batch options carry replaceable
 * services such as the trash, the copying of contents and the provider registry. Trouble with one
 * file ends up in its record, while trouble that stops the batch is thrown with the partial
 * result. Cases that need mounts run in a child process started by tests of their own.
 */
#include "file_reviewer/engine/service.h"

#include "base/paths.h"
#include "base/sha256.h"
#include "base/held_folder.h"
#include "base/safe_file.h"
#include "base/system_error.h"
#include "support/child_case.h"
#include "support/cloud_fakes.h"
#include "support/qt_printers.h"
#include "support/fake_programs.h"
#include "support/fake_provider.h"
#include "support/fake_trash.h"
#include "support/folder_swap_racer.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quillmere::file_reviewer;
using quillmere::testing::FakeOp;
using quillmere::testing::FakePrograms;
using quillmere::testing::FakeProvider;
using quillmere::testing::FakeTrash;
using quillmere::testing::read_file;
using quillmere::testing::TempDataHome;
using quillmere::testing::TempDir;
using quillmere::testing::FolderSwapRacer;
using quillmere::base::to_path;
using quillmere::testing::tree_state;
namespace storage = quillmere::storage;

namespace {

// Splits the seconds into a whole and a fractional part: 1600000000.5 becomes 1600000000 seconds
// and 500000000 nanoseconds. Setting the time also moves the file's change time to the present,
// which cannot be set back; the delete tests make use of that.
void set_mtime(const fs::path& path, double seconds) {
    timespec times[2] = {};
    // Leaves the access time as it is, because the copy test compares that time too.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>((seconds - static_cast<double>(times[1].tv_sec)) * 1e9);
    // Stamps a link itself and not the file it leads to, so a wrong path cannot alter a file
    // elsewhere.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Follows links. At present-day values a double resolves about a quarter of a microsecond, so
// equal file times compare equal but a difference of a few nanoseconds may not show.
double mtime_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

double atime_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return static_cast<double>(st.st_atim.tv_sec) + static_cast<double>(st.st_atim.tv_nsec) / 1e9;
}

// Every ".part" file left anywhere below a folder.
std::vector<fs::path> part_files(const fs::path& folder) {
    std::vector<fs::path> out;
    // A folder that is not there counts as holding no temporaries. The iterator would throw on it,
    // and a batch that was refused may not have created its destination.
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".part") out.push_back(entry.path());
    }
    return out;
}

// Gives the outcomes as the words that are stored, so a failed comparison is readable and a
// changed word is noticed here as well.
std::vector<QString> outcomes(const std::vector<FileActionRecord>& records) {
    std::vector<QString> out;
    for (const auto& r : records) out.push_back(stored_text(r.outcome));
    return out;
}

// The root, the destination and the trash lie side by side in one temporary folder, so a scan of
// the root does not meet what the actions leave in the other two.
class LocalActionTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root = dir.path() / "root";
    fs::path dest = dir.path() / "dest";
    FakeTrash trash{dir.path() / "bin"};

    void SetUp() override { fs::create_directories(root); }

    // Stamps the file with a fixed time in the past. Tests can put the same stamp back after a
    // change, and its half second shows whether fractions survive a copy.
    fs::path file(const std::string& relative, const std::string& content) const {
        const fs::path path = dir.write("root/" + relative, content);
        set_mtime(path, 1'600'000'000.5);
        return path;
    }
    // The records a scan of the root gives, by relative path.
    FileReviewFileRecord record(const std::string& relative) const {
        // Scans the root anew on each call, so the record has to be taken while the file is still
        // as the user saw it, before the test alters it. The minimum of 1 byte leaves out empty
        // files.
        const auto result = scan_large_files(FileReviewerScanConfig(root, {.min_size = 1}));
        for (const auto& r : result.reviewable_files) {
            if (r.relative_path() == relative) return r;
        }
        ADD_FAILURE() << "no record " << relative;
        return {};
    }
    // With the structure kept, Movies/a.mkv goes to dest/Movies/a.mkv; without it, to dest/a.mkv.
    // Several tests then replace the destination or add services.
    FileBatchOptions options(bool preserve = true, bool overwrite = false) const {
        return {.root = root, .destination_root = dest, .preserve_structure = preserve, .overwrite_conflicts = overwrite};
    }
};

} // namespace

TEST_F(LocalActionTest, CopyVerifiesAndKeepsMetadata) {
    const fs::path source = file("Movies/a.mkv", "movie bytes");
    ::chmod(source.c_str(), 0640);
    const auto rec = record("Movies/a.mkv");
    const auto result = copy_files({rec}, options());
    EXPECT_EQ(result.action_label, "Copy only");
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_EQ(result.records[0], (FileActionRecord{.source_path = source,
                                                   .destination_path = dest / "Movies/a.mkv",
                                                   .outcome = FileOutcome::copy_succeeded,
                                                   .note = "Copied"}));
    // Times before any read of the copy, which may move its access time.
    EXPECT_DOUBLE_EQ(atime_of(dest / "Movies/a.mkv"), *rec.access_time);
    EXPECT_DOUBLE_EQ(mtime_of(dest / "Movies/a.mkv"), mtime_of(source));
    EXPECT_EQ(read_file(dest / "Movies/a.mkv"), "movie bytes");
    // The mode 0640 is not what the common umask of 022 would give a new file, which is 0644, so
    // equality shows that it was carried over.
    EXPECT_EQ(fs::status(dest / "Movies/a.mkv").permissions() & fs::perms::mask, fs::perms(0640));
    EXPECT_TRUE(fs::exists(source));
    EXPECT_TRUE(part_files(dest).empty());
}

TEST_F(LocalActionTest, MoveRemovesTheSourceForGoodNotToTheTrash) {
    const fs::path source = file("a.iso", "disk");
    auto opts = options(false);
    opts.services.trash = &trash;
    const auto result = move_files({record("a.iso")}, opts);
    EXPECT_TRUE(trash.taken.empty()) << "a verified move must not use the trash";
    // The source leaves through the trash service's permanent removal, which is why the fake lists
    // it here. Once the copy is verified the trash would merely hold a second one.
    EXPECT_EQ(trash.removed_for_good, std::vector<fs::path>{source});
    EXPECT_EQ(result.action_label, "Move");
    EXPECT_EQ(outcomes(result.records), std::vector<QString>{"move_succeeded"});
    EXPECT_EQ(result.records[0].note, "Moved");
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(read_file(dest / "a.iso"), "disk");
}

TEST_F(LocalActionTest, FlatCopiesCollidingOnOneName) {
    file("a/x.bin", "first");
    file("b/x.bin", "second");
    const std::vector<FileReviewFileRecord> records = {record("a/x.bin"), record("b/x.bin")};
    // Overwriting is allowed in both rounds and still does not help the second file: it covers
    // files that stood there before, not one that the same batch has just written.
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        fs::remove_all(dest);
        const auto flat = move ? move_files(records, options(false, true)) : copy_files(records, options(false, true));
        EXPECT_EQ(outcomes(flat.records)[1], "skipped_conflict");
        EXPECT_EQ(flat.records[1].note, "Another selected file would write to the same destination.");
        EXPECT_EQ(flat.records[1].destination_path, dest / "x.bin");
        EXPECT_EQ(read_file(dest / "x.bin"), "first");
        EXPECT_TRUE(fs::exists(root / "b/x.bin"));
        // The move took the first source away, so it is written again for the copy with the
        // structure kept, which needs both files.
        if (move) {
            EXPECT_FALSE(fs::exists(root / "a/x.bin"));
            file("a/x.bin", "first");
        }
    }
    // With the folders kept, the targets are a/x.bin and b/x.bin, so the two files no longer meet.
    fs::remove_all(dest);
    const auto kept = copy_files(records, options(true));
    EXPECT_EQ(outcomes(kept.records), (std::vector<QString>{"copy_succeeded", "copy_succeeded"}));
    EXPECT_EQ(read_file(dest / "b/x.bin"), "second");
}

TEST_F(LocalActionTest, ExistingDestinationIsSkippedOrReplaced) {
    file("a.zip", "new content");
    dir.write("dest/a.zip", "old");
    const auto rec = record("a.zip");
    // A skipped move has to leave the source in place, or the file would be gone without having
    // arrived.
    const auto skipped = move_files({rec}, options(true, false));
    EXPECT_EQ(skipped.records[0].outcome, FileOutcome::skipped_conflict);
    EXPECT_EQ(skipped.records[0].note, "Destination already exists.");
    EXPECT_EQ(read_file(dest / "a.zip"), "old");
    EXPECT_TRUE(fs::exists(root / "a.zip"));

    // The same record with overwriting allowed: the old file is replaced and no temporary stays
    // beside it.
    const auto replaced = copy_files({rec}, options(true, true));
    EXPECT_EQ(replaced.records[0].outcome, FileOutcome::copy_succeeded);
    EXPECT_EQ(read_file(dest / "a.zip"), "new content");
    EXPECT_TRUE(part_files(dest).empty());
}

TEST_F(LocalActionTest, MoveOntoItselfIsRefusedAndKeepsTheFile) {
    const fs::path source = file("Movies/a.mkv", "only copy");
    const auto rec = record("Movies/a.mkv");
    // Flattened into its own folder (into the root with the structure kept, the batch is refused as a whole).
    for (const bool overwrite : {false, true}) {
        auto opts = options(false, overwrite);
        opts.destination_root = root / "Movies";
        const auto result = move_files({rec}, opts);
        EXPECT_EQ(result.records[0].outcome, FileOutcome::move_failed);
        EXPECT_EQ(result.records[0].note, "Action failed: Destination is the source file itself.");
        EXPECT_EQ(read_file(source), "only copy");
    }
    // A hard link of the source is the same file too.
    fs::create_directories(dest);
    // Source and destination now have different paths, so only a look at the files themselves can
    // tell that they are one.
    fs::create_hard_link(source, dest / "a.mkv");
    const auto linked = move_files({rec}, options(false, true));
    EXPECT_EQ(linked.records[0].note, "Action failed: Destination is the source file itself.");
    EXPECT_EQ(read_file(source), "only copy");
    EXPECT_TRUE(part_files(dir.path()).empty());
}

// Overwriting a selected file before its own turn would lose it: a target that is one is left alone.
TEST_F(LocalActionTest, ATargetThatIsAnotherSelectedFileIsKept) {
    file("x.bin", "top");
    file("sub/x.bin", "below");
    const std::vector<FileReviewFileRecord> records = {record("x.bin"), record("sub/x.bin")};
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        // The copy round comes first and leaves both sources in place; its result is removed so
        // that the move round meets the same tree.
        fs::remove_all(root / "sub/sub");
        auto opts = options(true, true);
        // The destination lies inside the root. With the structure kept, x.bin would go to
        // root/sub/x.bin, which is the other selected file, while sub/x.bin goes to
        // root/sub/sub/x.bin, where nothing stands. The first is skipped and the second goes
        // through.
        opts.destination_root = root / "sub";
        const auto result = move ? move_files(records, opts) : copy_files(records, opts);
        EXPECT_EQ(outcomes(result.records),
                  (std::vector<QString>{"skipped_conflict", move ? "move_succeeded" : "copy_succeeded"}));
        EXPECT_EQ(result.records[0].note, "Destination is another selected file.");
        EXPECT_EQ(read_file(root / "x.bin"), "top");
        EXPECT_EQ(read_file(root / "sub/sub/x.bin"), "below");
        EXPECT_EQ(fs::exists(root / "sub/x.bin"), !move);
    }
}

// Into the scanned folder itself with the structure kept, every file would land on itself: the batch is refused
// before it touches anything, however the folder is named. Flattened into it, each file is taken on its own.
TEST_F(LocalActionTest, TheScannedFolderItselfWithItsStructureKeptIsRefused) {
    file("Movies/a.mkv", "only copy");
    file("b.iso", "second");
    const std::vector<FileReviewFileRecord> records = {record("Movies/a.mkv"), record("b.iso")};
    const fs::path link = dir.path() / "link-to-root";
    // A second name for the root, so that comparing the text of the two paths would not be enough
    // to refuse the batch.
    fs::create_directory_symlink(root, link);
    const std::string refusal =
        "The destination is the scanned folder itself: with source-relative folders kept, every file would land on "
        "itself. Choose another destination folder, or turn off \"Preserve source-relative folders\".";
    const auto unchanged = tree_state(root);
    // Two names, two actions and overwriting on or off make eight batches, and the tree is
    // compared after each one with its state before the first.
    for (const fs::path& destination : {root, link}) {
        for (const bool move : {false, true}) {
            for (const bool overwrite : {false, true}) {
                SCOPED_TRACE(destination.string() + (move ? " move" : " copy") + (overwrite ? " overwrite" : ""));
                auto opts = options(true, overwrite);
                opts.destination_root = destination;
                opts.services.trash = &trash;
                try {
                    (void)(move ? move_files(records, opts) : copy_files(records, opts));
                    ADD_FAILURE() << "the batch ran";
                } catch (const FileReviewerActionError& error) {
                    EXPECT_EQ(error.message().toStdString(), refusal);
                    // The refusal also carries a partial result, an empty one, so a caller can
                    // handle it like an error raised midway.
                    ASSERT_TRUE(error.partial_result());
                    EXPECT_TRUE(error.partial_result()->records.empty());
                }
                EXPECT_EQ(tree_state(root), unchanged);
            }
        }
    }
    EXPECT_TRUE(trash.removed_for_good.empty());

    // Flattened, Movies/a.mkv goes to root/a.mkv, which is a new name, and is moved. The target of
    // b.iso is root/b.iso, the file itself, so that one fails alone.
    auto flat = options(false, true);
    flat.destination_root = link;
    const auto result = move_files(records, flat);
    EXPECT_EQ(outcomes(result.records), (std::vector<QString>{"move_succeeded", "move_failed"}));
    EXPECT_EQ(result.records[1].note, "Action failed: Destination is the source file itself.");
    EXPECT_EQ(read_file(root / "a.mkv"), "only copy");
    EXPECT_FALSE(fs::exists(root / "Movies/a.mkv"));
    EXPECT_EQ(read_file(root / "b.iso"), "second");
}

TEST_F(LocalActionTest, ChangedSinceScanChoosesTheNote) {
    struct Case {
        const char* name;
        double mtime_shift;
        const char* content;
        bool changed;
        bool replaced = false;  // another file took the name, of the same size and time
    };
    // Half a second is taken as the same time and two seconds as a change, so the tolerance lies
    // between them. Another size counts with an unchanged time, and another file at the name
    // counts although size and time agree.
    const std::vector<Case> cases = {
        {"half a second", 0.5, "12345", false},
        {"two seconds", 2.0, "12345", true},
        {"another size", 0.0, "123456", true},
        {"another file at the name", 0.0, "54321", true, true},
    };
    // Writes the changed state, with its time counted from the scanned one. A replaced file is
    // written under another name and renamed into place, so the name then leads to a different
    // inode.
    const auto put = [&](const Case& c, const fs::path& source, double scanned_time) {
        const fs::path written = c.replaced ? dir.write("root/f.new", c.content) : dir.write("root/f.bin", c.content);
        set_mtime(written, scanned_time + c.mtime_shift);
        if (c.replaced) fs::rename(written, source);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest);
        const fs::path source = file("f.bin", "12345");
        const auto rec = record("f.bin");
        put(c, source, rec.modified_time);
        for (const bool move : {false, true}) {
            fs::remove_all(dest);
            if (!fs::exists(source)) put(c, source, rec.modified_time);
            const auto result = move ? move_files({rec}, options()) : copy_files({rec}, options());
            const QString done = move ? "Moved" : "Copied";
            // A change is noted but does not stop a copy or a move, and the bytes taken are those
            // of today. A delete is stricter: LocalDeleteTest expects a changed file to be
            // refused.
            EXPECT_EQ(result.records[0].note, c.changed ? "Changed since scan but copied anyway. " + done : done);
            EXPECT_EQ(result.records[0].changed_since_scan, c.changed);
            EXPECT_EQ(read_file(dest / "f.bin"), c.content);
        }
    }
}

TEST_F(LocalActionTest, SourceRevalidationFailures) {
    const fs::path outside = dir.write("outside.bin", "outside");
    file("inside.bin", "inside");
    struct Case {
        const char* name;
        // Puts something else at the path of the victim, which has been removed by then.
        std::function<void(const fs::path&)> replace;
        const char* note;
    };
    // A link that stays inside the root passes the test for the root and is refused for being a
    // link. A link that leads out is refused by the test for the root, so the two get different
    // notes.
    const std::vector<Case> cases = {
        {"link inside the root", [&](const fs::path& p) { fs::create_symlink(root / "inside.bin", p); },
         "Action failed: Source path became a symlink after scan."},
        {"link outside the root", [&](const fs::path& p) { fs::create_symlink(outside, p); },
         "Action failed: Source file is no longer inside the scanned root."},
        {"a folder now", [&](const fs::path& p) { fs::create_directories(p / "sub"); },
         "Action failed: Source path is no longer a regular file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = file("victim.bin", "victim");
        const auto rec = record("victim.bin");
        fs::remove(source);
        c.replace(source);
        const auto result = move_files({rec}, options());
        EXPECT_EQ(result.records[0].outcome, FileOutcome::move_failed);
        EXPECT_EQ(result.records[0].note, c.note);
        EXPECT_FALSE(fs::exists(dest / "victim.bin"));
        EXPECT_TRUE(part_files(dest).empty());
        EXPECT_EQ(read_file(outside), "outside");
        // Takes away a link without touching its target, or a folder with what it holds, so that
        // the next case can write a file at this path.
        fs::remove_all(source);
    }
}

TEST_F(LocalActionTest, FailedTransfersLeaveNoPartFile) {
    file("a.bin", "good bytes");
    const auto rec = record("a.bin");
    struct Case {
        const char* name;
        // Stands in for copying the contents: it gets the source path and the descriptor to write
        // to. It is empty in the last case, where the failure comes from the destination.
        std::function<void(const fs::path&, int)> copy;
        bool destination_is_folder;
        const char* note_start;
    };
    // "evil bytes" and "good bytes" are both ten bytes long, so comparing sizes would not find the
    // first case; the contents have to be compared.
    const std::vector<Case> cases = {
        {"copy differs", [](const fs::path&, int fd) { quillmere::base::write_all(fd, "evil bytes"); }, false,
         "Action failed: Copied file verification failed."},
        {"copy throws", [](const fs::path&, int) { throw std::runtime_error("disk full"); }, false,
         "Action failed: disk full"},
        // The note names no temporary file: a system error gives the system's text alone.
        {"write fails", [](const fs::path&, int) { quillmere::base::throw_errno(ENOSPC, "write", "/d/.quillmere-1.part"); },
         false, "Action failed: No space left on device"},
        {"rename onto a folder", {}, true, "Action failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest);
        // A folder with a file in it takes the target's name. A file cannot be renamed over a
        // folder, and even with overwriting allowed the folder's contents have to stay.
        if (c.destination_is_folder) dir.write("dest/a.bin/keep.txt", "keep");
        auto opts = options(true, true);
        opts.services.copy_contents = c.copy;
        const auto result = move_files({rec}, opts);
        EXPECT_EQ(result.records[0].outcome, FileOutcome::move_failed);
        // The last case gives just the beginning of its note, because the rest is the text of a
        // system error.
        EXPECT_TRUE(result.records[0].note.startsWith(c.note_start)) << result.records[0].note.toStdString();
        EXPECT_TRUE(part_files(dest).empty());
        EXPECT_EQ(read_file(root / "a.bin"), "good bytes");
        if (c.destination_is_folder) {
            EXPECT_EQ(read_file(dest / "a.bin/keep.txt"), "keep");
        }
    }
}

TEST_F(LocalActionTest, MoveWhoseSourceCannotBeRemovedKeepsBoth) {
    const fs::path source = file("a.bin", "bytes");
    auto opts = options();
    // The removal is refused after the copy is already in place, which is the one moment when both
    // files exist.
    trash.removal_errors = {{source, std::errc::operation_not_permitted}};
    opts.services.trash = &trash;
    const auto result = move_files({record("a.bin")}, opts);
    EXPECT_EQ(result.records[0].outcome, FileOutcome::move_failed);
    EXPECT_EQ(result.records[0].note, "Action failed: Operation not permitted");
    EXPECT_EQ(read_file(source), "bytes");
    // The copy is not taken back. The record says that the move failed, since the source is still
    // there, and the user is left with two whole files.
    EXPECT_EQ(read_file(dest / "a.bin"), "bytes");
}

TEST_F(LocalActionTest, MissingSourceAndEmptyDestination) {
    const fs::path source = file("gone.bin", "x");
    const auto rec = record("gone.bin");
    fs::remove(source);
    const auto result = copy_files({rec}, options());
    EXPECT_EQ(result.records[0], (FileActionRecord{.source_path = source,
                                                   .destination_path = dest / "gone.bin",
                                                   .outcome = FileOutcome::missing_at_action_time,
                                                   .note = "File was already missing."}));
    // No destination and an empty path are treated alike. The source is missing as well, yet the
    // message speaks of the destination, so that is tested before any file is looked at.
    for (const std::optional<fs::path>& none : {std::optional<fs::path>(), std::optional<fs::path>(fs::path())}) {
        auto opts = options();
        opts.destination_root = none;
        try {
            move_files({rec}, opts);
            FAIL();
        } catch (const FileReviewerActionError& error) {
            EXPECT_EQ(error.message(), "Choose a destination folder before copying or moving files.");
        }
    }
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(LocalActionTest, CancelBeforeTheThirdRecordKeepsWhatWasDone) {
    std::vector<FileReviewFileRecord> records;
    for (int i = 1; i <= 5; ++i) {
        file("f" + std::to_string(i), "content " + std::to_string(i));
        records.push_back(record("f" + std::to_string(i)));
    }
    int checks = 0;
    auto opts = options();
    // The question is put before each record: the first two answers let f1 and f2 through, and the
    // third stops the batch before f3 is touched.
    opts.should_cancel = [&] { return ++checks >= 3; };
    try {
        move_files(records, opts);
        FAIL();
    } catch (const FileReviewerActionCancelled& error) {
        EXPECT_EQ(error.message(), "File action canceled after a possible system sleep or resume.");
        ASSERT_TRUE(error.partial_result());
        EXPECT_EQ(error.partial_result()->action_label, "Move");
        EXPECT_EQ(outcomes(error.partial_result()->records),
                  (std::vector<QString>{"move_succeeded", "move_succeeded"}));
    }
    EXPECT_EQ(read_file(dest / "f1"), "content 1");
    EXPECT_FALSE(fs::exists(root / "f2"));
    EXPECT_TRUE(fs::exists(root / "f3"));
    EXPECT_FALSE(fs::exists(dest / "f3"));
}

TEST_F(LocalActionTest, FailureOutsideOneFileEndsTheBatchWithItsPartialResult) {
    file("a.bin", "a");
    file("sub/b.bin", "b");
    // A plain file holds the name of the folder that sub/b.bin needs. The folder cannot be made,
    // and this ends the batch with an exception instead of a failed record.
    dir.write("dest/sub", "a file where a folder must go");
    try {
        copy_files({record("a.bin"), record("sub/b.bin")}, options());
        FAIL();
    } catch (const FileReviewerActionCancelled&) {
        // The cancellation is caught ahead of the general error, so that it cannot pass for a
        // failure.
        FAIL() << "not a cancellation";
    } catch (const FileReviewerActionError& error) {
        ASSERT_TRUE(error.partial_result());
        EXPECT_EQ(outcomes(error.partial_result()->records), std::vector<QString>{"copy_succeeded"});
    }
}

TEST_F(LocalActionTest, ActionReport) {
    file("a.bin", "a");
    auto opts = options();
    // The reports folder does not exist yet, so writing the report has to create it.
    opts.report_path = dir.path() / "reports/actions.txt";
    copy_files({record("a.bin")}, opts);
    // The copy left its source in place, so the same file can be scanned again and then deleted
    // for the second report.
    const auto deleted = delete_files({record("a.bin")}, {.root = root,
                                                          .report_path = dir.path() / "reports/deleted.txt",
                                                          .services = {.trash = &trash}});
    // The line under the heading is as long as the action's label: nine signs for "Copy only" and
    // fifteen for "Delete selected". A delete has no destination and says "n/a" there.
    EXPECT_EQ(read_file(dir.path() / "reports/actions.txt"),
              "Copy only\n=========\n\n" + (root / "a.bin").string() +
                  "\nOutcome: copy_succeeded\nDestination: " + (dest / "a.bin").string() +
                  "\nChanged since scan: no\nNote: Copied\n\n");
    EXPECT_EQ(read_file(dir.path() / "reports/deleted.txt"),
              "Delete selected\n===============\n\n" + (root / "a.bin").string() +
                  "\nOutcome: delete_succeeded\nDestination: n/a\nChanged since scan: no\nNote: Deleted\n\n");
}

TEST_F(LocalActionTest, NeverWritesThroughALinkInsideTheDestination) {
    const fs::path outside = dir.mkdir("elsewhere");
    file("sub/a.bin", "bytes");
    dir.write("elsewhere/a.bin", "outside bytes");
    fs::create_directories(dest);
    // The destination's sub folder leads to a place where an a.bin already exists. With
    // overwriting allowed, following the link would replace that file.
    fs::create_directory_symlink(outside, dest / "sub");
    const auto before = tree_state(outside);
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        const auto result = move ? move_files({record("sub/a.bin")}, options(true, true))
                                 : copy_files({record("sub/a.bin")}, options(true, true));
        EXPECT_EQ(result.records[0].outcome, move ? FileOutcome::move_failed : FileOutcome::copy_failed);
        EXPECT_EQ(result.records[0].note, "Action failed: Destination path includes a symbolic link.");
        EXPECT_EQ(tree_state(outside), before);
        EXPECT_EQ(read_file(root / "sub/a.bin"), "bytes");
    }
}

TEST_F(LocalActionTest, AFolderOnTheSourcePathThatBecameALinkIsRefused) {
    // The link leads to a folder inside the root, so the source still resolves inside it.
    file("real/a.bin", "real");
    file("sub/a.bin", "bytes");
    const auto rec = record("sub/a.bin");
    fs::remove_all(root / "sub");
    fs::create_directory_symlink(root / "real", root / "sub");
    auto opts = options();
    opts.services.trash = &trash;
    const auto result = move_files({rec}, opts);
    EXPECT_EQ(result.records[0].note, "Action failed: Source folder became a symlink after scan.");
    EXPECT_EQ(read_file(root / "real/a.bin"), "real");
    // Going by the path alone, the removal would have hit real/a.bin, a file that was not
    // selected.
    EXPECT_TRUE(trash.removed_for_good.empty());
}

TEST_F(LocalActionTest, AMoveKeepsASourceThatChangedAfterItWasCopied) {
    const fs::path source = file("a.bin", "bytes");
    auto opts = options();
    opts.services.trash = &trash;
    // The seam copies, then the file is edited before the source is removed.
    opts.services.copy_contents = [&](const fs::path& from, int fd) {
        quillmere::base::write_all(fd, read_file(from));
        // Appends nothing: the content stays equal to the copy, so the verification still passes.
        // What gives the edit away is the file's time, set on the next line from 1600000000.5 to
        // 1700000000.
        std::ofstream(from, std::ios::app) << "";
        set_mtime(from, 1'700'000'000);
    };
    const auto result = move_files({record("a.bin")}, opts);
    EXPECT_EQ(result.records[0].outcome, FileOutcome::move_failed);
    EXPECT_EQ(result.records[0].note, "Action failed: Source file changed after it was copied; it was kept.");
    EXPECT_EQ(read_file(source), "bytes");
    // Both files stay. The copy holds the older state, and removing the source would have lost
    // whatever the edit brought.
    EXPECT_EQ(read_file(dest / "a.bin"), "bytes");
}

// A crash leaves the temporary of a transfer behind when the file system has no unnamed files; the next
// transfer into that folder removes it, and only it.
TEST_F(LocalActionTest, LeftoverTemporariesOfThisProgramAreRemovedAndNothingElse) {
    file("a.bin", "bytes");
    const auto rec = record("a.bin");
    fs::create_directories(dest);
    // Each file gets its own random part: a freed inode may be handed out again, so a name built from
    // another inode could otherwise be the very name of an earlier file and replace it.
    std::uint64_t random = 0x0123456789abcdefULL;
    // Makes a file with the name a temporary of a transfer would bear. With own_inode the number
    // in the name is the file's own inode; without it the number is one higher, so the file merely
    // looks like a leftover.
    const auto named_for_its_inode = [&](const std::string& content, bool own_inode) {
        const fs::path made = dir.write("dest/made", content);
        struct stat st {};
        EXPECT_EQ(::stat(made.c_str(), &st), 0);
        const fs::path named = dest / part_file_name(random++, own_inode ? st.st_ino : st.st_ino + 1);
        EXPECT_FALSE(fs::exists(named));
        // A rename keeps the inode, so the number in the name, taken from the file under its first
        // name, still fits.
        fs::rename(made, named);
        return named;
    };
    const fs::path stale = named_for_its_inode("half a copy", true);
    const fs::path not_its_inode = named_for_its_inode("a person's file", false);
    // Follows the look of a temporary's name but holds no inode number, so nothing ties the name
    // to the file and it has to stay.
    const fs::path old_pattern = dir.write("dest/.quillmere-0123456789abcdef.part", "a person's file too");
    const fs::path in_use = named_for_its_inode("a running transfer", true);
    // Holds an exclusive lock, as a running transfer would. The name of this file fits its inode
    // just as that of the stale one does, so the lock is what protects it.
    const quillmere::base::UniqueFd lock(::open(in_use.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);

    // The first transfer removes the stale file. The second round shows that writing through a
    // named temporary leaves the other three alone too.
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporaries" : "named temporaries");
        // Overwriting is off, so the copy of the round before has to go first.
        fs::remove(dest / "a.bin");
        auto opts = options();
        opts.services.unnamed_temporaries = unnamed;
        const auto result = copy_files({rec}, opts);
        EXPECT_EQ(result.records[0].outcome, FileOutcome::copy_succeeded);
        EXPECT_FALSE(fs::exists(stale));
        EXPECT_EQ(read_file(not_its_inode), "a person's file");
        EXPECT_EQ(read_file(old_pattern), "a person's file too");
        EXPECT_EQ(read_file(in_use), "a running transfer");
        // The three are the file with a foreign inode number, the one with the bare pattern and
        // the locked one. A temporary left by the transfer itself would make four.
        EXPECT_EQ(part_files(dest).size(), 3u);
    }
}

// A folder swapped for a link to another folder, again and again, while files are copied, moved and deleted:
// each either completes on the right file or fails with a reason, and nothing outside the root changes.
TEST_F(LocalActionTest, ASwappedFolderNeverLeadsAnActionOutside) {
    const fs::path outside = dir.mkdir("elsewhere");
    enum class Act { copy, move, remove };
    struct Case {
        const char* name;
        Act act;
        bool swap_destination;  // else the source's folder
    };
    const std::vector<Case> cases = {
        {"copy, source folder", Act::copy, false},   {"copy, destination folder", Act::copy, true},
        {"move, source folder", Act::move, false},   {"move, destination folder", Act::move, true},
        {"delete", Act::remove, false},
    };
    trash.refuse = true;  // the worst case: what is not trashed is removed for good
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int done = 0;
        // Whether a swap falls into a critical moment is a matter of timing, so each case is run
        // 25 times from a newly built tree.
        for (int round = 0; round < 25; ++round) {
            fs::remove_all(root);
            fs::remove_all(dest);
            fs::remove_all(outside);
            const std::string content = "photo " + std::to_string(round);
            file("sub/a.jpg", content);
            dir.write("elsewhere/a.jpg", content);
            // The file outside has the same name, content and time as the selected one. Comparing
            // size, time or bytes could therefore not tell them apart, and an action led astray
            // would show up in the comparison of the outside tree.
            set_mtime(outside / "a.jpg", 1'600'000'000.5);
            fs::create_directories(dest / "sub");
            // Taken before the swapping begins, so that the scan sees the real folder.
            const auto rec = record("sub/a.jpg");
            const auto before = tree_state(outside);
            FolderSwapRacer racer(c.swap_destination ? dest / "sub" : root / "sub", outside);
            auto opts = options(true, true);
            opts.services.trash = &trash;
            racer.start();
            FileActionBatchResult result;
            if (c.act == Act::remove) {
                result = delete_files({rec}, {.root = root, .services = {.trash = &trash}});
            } else {
                result = c.act == Act::copy ? copy_files({rec}, opts) : move_files({rec}, opts);
            }
            // The swapping has to end before the folders are examined, or the checks below would
            // themselves run into it.
            racer.stop();
            ASSERT_EQ(result.records.size(), 1u);
            const QString outcome = stored_text(result.records[0].outcome);
            EXPECT_EQ(tree_state(outside), before) << "round " << round << ": " << outcome.toStdString() << " "
                                                   << result.records[0].note.toStdString();
            if (outcome.endsWith("_succeeded")) {
                ++done;
                if (c.act != Act::remove) { EXPECT_EQ(read_file(dest / "sub/a.jpg"), content); }
                EXPECT_EQ(fs::exists(root / "sub/a.jpg"), c.act == Act::copy);
            } else {
                EXPECT_TRUE(outcome.endsWith("_failed")) << outcome.toStdString();
                EXPECT_FALSE(result.records[0].note.isEmpty());
                // A failed action has to leave the source with its content, whichever step it
                // failed at.
                EXPECT_EQ(read_file(root / "sub/a.jpg"), content);
            }
            EXPECT_TRUE(part_files(dest).empty());
        }
        // Without this a program that refused each attempt would pass the test.
        EXPECT_GT(done, 0) << "the racer left no chance at all";
    }
}

// ---- local delete ----

namespace {

// ---- two paths to one place, and a destination whose disk leaves (in a private mount namespace) ----

TEST_F(LocalActionTest, TwoPathsToOneFolderAreSeenThroughChild) {
    // The case needs mounts of its own, so it is run in the child process that ActionMountsTest
    // starts.
    QM_CHILD_CASE_ONLY();
    file("x.bin", "top");
    file("sub/x.bin", "below");
    const fs::path below = dir.mkdir("view-of-sub");
    const fs::path whole = dir.mkdir("view-of-root");
    // A bind mount gives a folder a second path with no link in it. Resolving the paths leaves
    // them different, while device and inode are the same.
    quillmere::testing::bind_mount(root / "sub", below);
    quillmere::testing::bind_mount(root, whole);
    const std::vector<FileReviewFileRecord> records = {record("x.bin"), record("sub/x.bin")};
    {
        SCOPED_TRACE("the root again, structure kept");
        const auto unchanged = tree_state(root);
        auto opts = options(true, true);
        opts.destination_root = whole;
        EXPECT_THROW(move_files(records, opts), FileReviewerActionError);
        EXPECT_EQ(tree_state(root), unchanged);
    }
    struct Case {
        const char* name;
        fs::path destination;
        bool preserve;
        std::vector<QString> outcomes;
        QString first_note;
    };
    // In the first case x.bin would land on itself, and sub/x.bin on the selected x.bin. In the
    // second both would land on root/sub/x.bin. In the third x.bin is stopped by the selected
    // sub/x.bin, which itself goes to root/sub/sub/x.bin. That case stands last because it takes
    // away a source the others need.
    const Case cases[] = {
        {"the root again, flattened", whole, false, {"move_failed", "skipped_conflict"},
         "Action failed: Destination is the source file itself."},
        {"the sources' own folder, flattened", below, false, {"skipped_conflict", "skipped_conflict"},
         "Destination is another selected file."},
        {"another selected file", below, true, {"skipped_conflict", "move_succeeded"},
         "Destination is another selected file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opts = options(c.preserve, true);
        opts.destination_root = c.destination;
        const auto result = move_files(records, opts);
        EXPECT_EQ(outcomes(result.records), c.outcomes);
        EXPECT_EQ(result.records[0].note, c.first_note);
        EXPECT_EQ(read_file(root / "x.bin"), "top");
    }
    EXPECT_EQ(read_file(root / "sub/sub/x.bin"), "below");
}

TEST_F(LocalActionTest, ADestinationWhoseDiskLeftIsNeverWrittenAgainChild) {
    QM_CHILD_CASE_ONLY();
    using quillmere::testing::UnmountOnRequest;
    file("a.bin", "first");
    file("b.bin", "second");
    const fs::path top = dir.mkdir("disk-top");
    const fs::path below = dir.mkdir("disk-below");
    const fs::path early = dir.mkdir("disk-early");
    for (const fs::path& disk : {top, below, early}) quillmere::testing::mount_tmpfs(disk, 1 << 20);
    fs::create_directories(below / "sub");
    fs::create_directories(early / "sub");
    // Hands the folders over once the disks are mounted and their folders made, so that the
    // ordinary user can write to them afterwards.
    quillmere::testing::give_to_ordinary_user(dir.path());
    // Made before the process becomes an ordinary user, since such a user could not unmount the
    // disks.
    UnmountOnRequest leave_top(top), leave_below(below), leave_early(early);
    quillmere::testing::become_ordinary_user();
    const std::vector<FileReviewFileRecord> records = {record("a.bin"), record("b.bin")};
    const auto unavailable = [](const fs::path& destination) {
        return "The destination folder is no longer available: " + destination.string() + ". Reconnect it and try again.";
    };
    // Expects the whole batch to stop. Once a disk has left, its mount point is an ordinary folder
    // on the disk below, where writing would appear to work; that folder has to stay empty and
    // both sources have to stay whole.
    const auto expect_stopped = [&](FileBatchOptions opts, const fs::path& bare_mount_point) {
        try {
            move_files(records, opts);
            ADD_FAILURE() << "the move went on";
        } catch (const FileReviewerActionError& error) {
            EXPECT_EQ(error.message().toStdString(), unavailable(*opts.destination_root));
            ASSERT_TRUE(error.partial_result());
            // The first file is not listed as done even when its bytes were written, because they
            // went to a disk that is gone.
            EXPECT_TRUE(error.partial_result()->records.empty());
        }
        EXPECT_TRUE(fs::is_empty(bare_mount_point)) << "written under the bare mount point";
        EXPECT_EQ(read_file(root / "a.bin"), "first");
        EXPECT_EQ(read_file(root / "b.bin"), "second");
    };
    struct Case {
        const char* name;
        UnmountOnRequest* leave;
        fs::path destination;
        fs::path mount_point;
    };
    // The mount point still exists as an empty folder after the disk has left, while sub was on
    // the disk and vanishes with it. Asking whether the path exists would notice the second case
    // and miss the first.
    for (const Case& c : {Case{"the mount point itself", &leave_top, top, top},
                          Case{"a folder below it", &leave_below, below / "sub", below}}) {
        SCOPED_TRACE(c.name);
        auto opts = options(false);
        opts.destination_root = c.destination;
        bool left = false;
        // The disk leaves during the first copy.
        opts.services.copy_contents = [&](const fs::path& source, int fd) {
            // Unmounts during the first copy and not again, then writes to the descriptor that was
            // opened before, so the copying itself gives no sign of the loss.
            if (!std::exchange(left, true)) c.leave->unmount();
            quillmere::base::write_all(fd, read_file(source));
        };
        expect_stopped(opts, c.mount_point);
    }
    {
        SCOPED_TRACE("held when chosen, gone before the batch starts");
        auto opts = options(false);
        opts.destination_root = early / "sub";
        // Takes hold of the folder while its disk is present. Without this the batch would find a
        // path that is not there and could create it under the bare mount point, just as other
        // tests have their destination created.
        opts.held_destination = std::make_shared<const quillmere::base::HeldFolder>(
            quillmere::base::HeldFolder::open_root(early / "sub", quillmere::base::RootLink::follow));
        leave_early.unmount();
        expect_stopped(opts, early);
    }
}

TEST(ActionMountsTest, TwoPathsToOneFolderAreSeenThrough) {
    // The child cases are named by their full test names, so renaming one of them means changing
    // it here too.
    for (const char* name : {"LocalActionTest.TwoPathsToOneFolderAreSeenThroughChild",
                             "CloudActionTest.TwoPathsToOneDestinationFolderAreOneChild"}) {
        const auto child = quillmere::testing::run_child_case(name, {.private_mounts = true});
        // Where the child reports that it could not run the case, this test is skipped with the
        // child's reason instead of failing.
        if (child.skipped()) GTEST_SKIP() << child.skip_reason;
        EXPECT_TRUE(child.passed()) << name << "\n" << child.output;
    }
}

TEST(ActionMountsTest, ADestinationWhoseDiskLeftIsNeverWrittenAgain) {
    // Besides private mounts this case asks for an ordinary user, because it changes to one
    // halfway.
    const auto child = quillmere::testing::run_child_case(
        "LocalActionTest.ADestinationWhoseDiskLeftIsNeverWrittenAgainChild",
        {.private_mounts = true, .needs_ordinary_user = true});
    if (child.skipped()) GTEST_SKIP() << child.skip_reason;
    EXPECT_TRUE(child.passed()) << child.output;
}

class LocalDeleteTest : public LocalActionTest {
protected:
    // A delete has no destination. The root is still needed: a record is refused when no root is
    // given or when its file lies elsewhere.
    FileBatchOptions delete_options() { return {.root = root, .services = {.trash = &trash}}; }
};

} // namespace

TEST_F(LocalDeleteTest, ThroughTheTrashOrForGood) {
    file("trashed.bin", "t");
    file("refused.bin", "r");
    const auto trashed = record("trashed.bin");
    const auto refused = record("refused.bin");
    auto result = delete_files({trashed}, delete_options());
    EXPECT_EQ(result.action_label, "Delete selected");
    EXPECT_EQ(result.records[0], (FileActionRecord{.source_path = root / "trashed.bin",
                                                   .destination_path = std::nullopt,
                                                   .outcome = FileOutcome::delete_succeeded,
                                                   .note = "Deleted"}));
    EXPECT_FALSE(fs::exists(root / "trashed.bin"));
    EXPECT_EQ(trash.taken, std::vector<fs::path>{root / "trashed.bin"});

    trash.refuse = true;
    // With the trash refusing, the file is removed for good and the note says so. The second
    // record was already deleted above, which counts as missing and not as a failure.
    result = delete_files({refused, trashed}, delete_options());
    EXPECT_EQ(result.records[0].outcome, FileOutcome::delete_succeeded);
    EXPECT_EQ(result.records[0].note, "Deleted permanently after Trash was unavailable.");
    EXPECT_FALSE(fs::exists(root / "refused.bin"));
    EXPECT_EQ(result.records[1].outcome, FileOutcome::missing_at_action_time);
    EXPECT_EQ(result.records[1].note, "File was already missing.");
}

TEST_F(LocalDeleteTest, TheSystemTrashTakesItWithItsInfoFile) {
    // The delete below gets no trash service and uses the system's. This has to exist first, so
    // that the trash lies in a temporary data folder and not in that of the user.
    TempDataHome home;
    const fs::path victim = file("Docs/victim.bin", "bytes");
    const auto result = delete_files({record("Docs/victim.bin")}, {.root = root});
    EXPECT_EQ(result.records[0].note, "Deleted");
    EXPECT_FALSE(fs::exists(victim));
    EXPECT_EQ(read_file(home.xdg_data_home() / "Trash/files/victim.bin"), "bytes");
    // The trash keeps the file under its bare name, so the folder Docs survives nowhere but in the
    // path of the info file, from which the file can be put back.
    EXPECT_NE(read_file(home.xdg_data_home() / "Trash/info/victim.bin.trashinfo").find("Path=" + victim.string() + "\n"),
              std::string::npos);
}

// A local delete acts only on the file below the scanned root that still matches its row; what stands there
// instead, and whatever a link leads to, stays.
TEST_F(LocalDeleteTest, ActsOnlyOnTheFileTheRowDescribes) {
    // Has the same name and content as the victim, so it would pass for the right file if a link
    // were followed.
    const fs::path outside = dir.write("elsewhere/victim.bin", "victim");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;  // given the file's path, after the scan
        const char* note;
        FileBatchOptions options;
    };
    const FileBatchOptions here = delete_options();
    const std::vector<Case> cases = {
        {"a link now", [&](const fs::path& p) {
             fs::remove(p);
             fs::create_symlink(outside, p);
         }, "Delete failed: Path is no longer a regular file.", here},
        {"a folder now", [&](const fs::path& p) {
             fs::remove(p);
             dir.write("root/sub/victim.bin/precious.txt", "precious");
         }, "Delete failed: Path is no longer a regular file.", here},
        {"its folder became a link", [&](const fs::path&) {
             fs::remove_all(root / "sub");
             fs::create_directory_symlink(dir.path() / "elsewhere", root / "sub");
         }, "Delete failed: A folder on the path became a symlink after scan.", here},
        {"rewritten, same size", [&](const fs::path& p) {
             // Both words have six letters, so the size still agrees; the write itself is what
             // moves the file's times.
             std::ofstream(p, std::ios::trunc) << "VICTIM";
         }, "Delete failed: File changed since scan.", here},
        {"another size", [&](const fs::path& p) {
             std::ofstream(p, std::ios::trunc) << "longer victim";
             // The time is put back so that the difference in size is there for the check to find.
             set_mtime(p, 1'600'000'000.5);
         }, "Delete failed: File changed since scan.", here},
        {"rewritten, its size and time put back", [&](const fs::path& p) {
             std::ofstream(p, std::ios::trunc) << "VICTIM";
             // Size and modification time are now as scanned. What remains is the change time,
             // which the write moved and which no call can put back.
             set_mtime(p, 1'600'000'000.5);
         }, "Delete failed: File changed since scan.", here},
        {"another file of the same size and time at its name", [&](const fs::path& p) {
             const fs::path other = dir.write("root/sub/other.bin", "victim");
             set_mtime(other, 1'600'000'000.5);
             // The renamed file agrees in size and time but has an inode of its own, which differs
             // from that of the row.
             fs::rename(other, p);
         }, "Delete failed: File changed since scan.", here},
        {"another root", [](const fs::path&) {}, "Delete failed: File is not inside the scanned root.",
         {.root = dir.path() / "elsewhere", .services = {.trash = &trash}}},
        {"no root", [](const fs::path&) {}, "Delete failed: File is not inside the scanned root.",
         {.services = {.trash = &trash}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // If the case before turned sub into a link, this removes the link and not the folder it
        // leads to; the next line makes the folder anew.
        fs::remove_all(root / "sub");
        const fs::path path = file("sub/victim.bin", "victim");
        const auto rec = record("sub/victim.bin");
        c.change(path);
        trash.refuse = true;  // a refusing trash would remove it for good
        const auto result = delete_files({rec}, c.options);
        EXPECT_EQ(result.records[0].outcome, FileOutcome::delete_failed);
        EXPECT_EQ(result.records[0].note, c.note);
        EXPECT_TRUE(trash.taken.empty());
        EXPECT_TRUE(trash.removed_for_good.empty());
        EXPECT_EQ(read_file(outside), "victim");
    }
    // The last case changed nothing at the path: its file was refused for want of a root alone, so
    // it is still here.
    EXPECT_TRUE(fs::exists(root / "sub/victim.bin"));

    // A row stored before scans kept the inode and change time is judged by its size and time, as it always was.
    fs::remove_all(root / "sub");
    const fs::path path = file("sub/victim.bin", "victim");
    auto older = record("sub/victim.bin");
    // Zero stands for a value that was not recorded. The same rewrite that was refused above, with
    // size and time put back, is therefore accepted.
    older.inode = 0;
    older.change_time_ns = 0;
    std::ofstream(path, std::ios::trunc) << "VICTIM";
    set_mtime(path, 1'600'000'000.5);
    EXPECT_EQ(delete_files({older}, delete_options()).records[0].outcome, FileOutcome::delete_succeeded);
}

TEST_F(LocalDeleteTest, FailuresKeepTheFile) {
    const fs::path refused = file("refused.bin", "a");
    const fs::path hung = file("hung.bin", "b");
    // Both ways have to fail for this file: the trash refuses it, and the permanent removal that
    // follows ends in an input/output error, whose text the note gives.
    trash.refuse_only = {refused};
    trash.removal_errors = {{refused, std::errc::io_error}};
    // A trash tool that timed out may have moved part of the file: it is not removed for good.
    trash.time_out_only = {hung};
    const auto result = delete_files({record("refused.bin"), record("hung.bin")}, delete_options());
    ASSERT_EQ(result.records.size(), 2u);
    EXPECT_EQ(result.records[0].outcome, FileOutcome::delete_failed);
    EXPECT_EQ(result.records[0].note, "Delete failed: Input/output error");
    EXPECT_EQ(result.records[1].outcome, FileOutcome::delete_failed);
    EXPECT_EQ(result.records[1].note, "Delete failed: the system trash did not finish in time; the file was kept");
    EXPECT_TRUE(fs::exists(refused));
    EXPECT_TRUE(fs::exists(hung));
    EXPECT_TRUE(trash.removed_for_good.empty());
}

// ---- cloud actions ----

namespace {

// Cloud files live in a fake provider, while the destination is a real temporary folder. The
// clients a batch asks for are recorded along with their access, so tests can check which rights
// were used.
class CloudActionTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path dest = dir.path() / "dest";
    FakeProvider cloud;

    // The scanned record of a cloud file, which the cloud holds unless told otherwise.
    FileReviewFileRecord cloud_record(const QString& id, const QString& relative, const std::string& content,
                                      bool in_cloud = true) {
        // Adds the file when its id is new, so a test can ask for the record of one id repeatedly
        // and the provider keeps a single file.
        if (in_cloud && !cloud.item(id)) cloud.add_file(relative, content, {.item_id = id});
        FileReviewFileRecord r;
        const fs::path path = to_path(relative);
        // A cloud file has no local path, so both paths are the relative one, and the source path
        // in the results is relative too.
        r.paths = RecordPaths(path.native(), path.native());
        r.size = static_cast<std::int64_t>(content.size());
        r.modified_time = 1'650'000'000;
        r.age_timestamp = r.modified_time;
        r.age_basis = "modified";
        r.category = determine_category(r.path());
        r.location = cloud.root_location("My Cloud Folder");
        r.item_id = id;
        return r;
    }
    // The root is the display name of a cloud location and not a folder on this disk.
    FileBatchOptions options(bool preserve = true) const {
        return {.root = "My Cloud Folder",
                .destination_root = dest,
                .preserve_structure = preserve,
                .services = {.registry = &cloud.registry()}};
    }
    FileBatchOptions delete_options() const { return {.root = "My Cloud Folder", .services = {.registry = &cloud.registry()}}; }
    // The access of every client built, in order.
    std::vector<bool> client_access() const {
        // False means read access and true write access. The number of entries also tells how many
        // clients were asked for.
        std::vector<bool> out;
        for (const auto& call : cloud.calls(FakeOp::build_client)) out.push_back(call.write_access);
        return out;
    }
    // Scripts the error for one id, so that other files of the same batch can still be trashed.
    void fail_trash(const QString& id, const storage::StorageError& error) {
        cloud.fail(FakeOp::trash, error, {.item_id = id});
    }
};

} // namespace

TEST(DropboxContentHashTest, HashesFourMebibyteBlocks) {
    TempDir dir;
    // One full block of 4194304 bytes and a rest of three, so the hash has to be built from two
    // blocks of different length.
    const std::string block1(4 * 1024 * 1024, 'a');
    const std::string tail = "xyz";
    const fs::path path = dir.write("f.bin", block1 + tail);
    // Turns the 64 hex digits of a block's hash into its 32 bytes. The outer hash runs over these
    // bytes, so joining the hex texts would give another result.
    auto raw = [](const std::string& bytes) {
        const std::string hex = quillmere::base::sha256_hex(bytes);
        std::string out;
        for (std::size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    };
    EXPECT_EQ(dropbox_content_hash(path).toStdString(), quillmere::base::sha256_hex(raw(block1) + raw(tail)));
    // An empty file has no blocks, so the outer hash runs over nothing.
    EXPECT_EQ(dropbox_content_hash(dir.write("empty.bin")).toStdString(), quillmere::base::sha256_hex(""));
}

TEST_F(CloudActionTest, CopyDownloadsWithTheScannedTimes) {
    const auto rec = cloud_record("id1", "Videos/a.mov", "cloud bytes");
    const auto result = copy_files({rec}, options());
    EXPECT_EQ(result.records[0], (FileActionRecord{.source_path = "Videos/a.mov",
                                                   .destination_path = dest / "Videos/a.mov",
                                                   .outcome = FileOutcome::copy_succeeded,
                                                   .note = "Copied",
                                                   .source_item_id = "id1"}));
    // The record sets no access time, and the scanned modification time is then used for both.
    EXPECT_DOUBLE_EQ(atime_of(dest / "Videos/a.mov"), 1'650'000'000);
    EXPECT_DOUBLE_EQ(mtime_of(dest / "Videos/a.mov"), 1'650'000'000);
    EXPECT_EQ(read_file(dest / "Videos/a.mov"), "cloud bytes");
    // A copy asks for read access alone, since it changes nothing in the cloud.
    EXPECT_EQ(client_access(), std::vector<bool>{false});
    EXPECT_TRUE(cloud.trashed().empty());
    EXPECT_TRUE(part_files(dest).empty());
}

TEST_F(CloudActionTest, MoveTrashesOnlyAVerifiedDownload) {
    TempDir scratch;
    auto rec = cloud_record("id1", "a.bin", "the content");
    // The helper file lies in a folder of its own, away from the destination. The upper case shows
    // that the letters of the hash are compared without regard to case.
    rec.content_hash = dropbox_content_hash(scratch.write("same", "the content")).toUpper();
    auto result = move_files({rec}, options());
    EXPECT_EQ(result.records[0].outcome, FileOutcome::move_succeeded);
    EXPECT_EQ(result.records[0].note, "Moved");
    EXPECT_EQ(cloud.trashed(), std::vector<QString>{"id1"});
    // The download runs on a client with read access, and a second client with write access is
    // built for the trashing. For a copy the second one does not appear.
    EXPECT_EQ(client_access(), (std::vector<bool>{false, true}));

    struct Case {
        const char* name;
        std::int64_t size;
        QString hash;
        const char* note_start;
    };
    // "the content" has 11 bytes. The first case claims 5 and fails on the size; "other bytes"
    // also has 11, so in the second case the hash is what finds the difference.
    const std::vector<Case> cases = {
        {"size differs", 5, {}, "Action failed: Downloaded copy does not match the cloud file: 11 bytes instead of 5."},
        {"hash differs", 11, dropbox_content_hash(scratch.write("other", "other bytes")),
         "Action failed: Downloaded copy does not match the cloud file's content hash."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest);
        auto changed = cloud_record("id2", "b.bin", "the content");
        changed.size = c.size;
        if (!c.hash.isEmpty()) changed.content_hash = c.hash;
        result = move_files({changed}, options());
        EXPECT_EQ(result.records[0].outcome, FileOutcome::move_failed);
        EXPECT_EQ(result.records[0].note, c.note_start);
        // Only the first file is in the trash: a download that does not match leaves its original
        // in the cloud.
        EXPECT_EQ(cloud.trashed(), std::vector<QString>{"id1"});
        EXPECT_FALSE(fs::exists(dest / "b.bin"));
        EXPECT_TRUE(part_files(dest).empty());
    }
}

TEST_F(CloudActionTest, TrashOutcomesOfAMoveKeepTheCopy) {
    struct Case {
        const char* name;
        // Runs when the move asks the provider to trash the original, at which point the download
        // has already been put in place.
        std::function<void(const quillmere::testing::FakeCall&)> on_trash;
        const char* outcome;
        const char* note;
    };
    // A source that is already gone is what the move was after, so it succeeds. A refusal by the
    // provider gets a note that tells of the local copy, and another exception gets the general
    // one.
    const std::vector<Case> cases = {
        {"already gone", [](const auto&) { throw storage::StorageError("gone", {.code = "dropbox_item_missing"}); },
         "move_succeeded", "Moved; source was already missing."},
        {"provider refuses", [](const auto&) { throw storage::StorageError("quota", {.code = "dropbox_error"}); }, "move_failed",
         "Moved locally but failed to remove remote source: quota"},
        {"other failure", [](const auto&) { throw std::runtime_error("boom"); }, "move_failed", "Action failed: boom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest);
        // Drops the hook of the case before, so that a single one answers for this id.
        cloud.clear_script();
        cloud.on(FakeOp::trash, c.on_trash, {.item_id = "id1"});
        const auto result = move_files({cloud_record("id1", "a.bin", "bytes")}, options());
        EXPECT_EQ(stored_text(result.records[0].outcome), c.outcome);
        EXPECT_EQ(result.records[0].note, c.note);
        EXPECT_EQ(read_file(dest / "a.bin"), "bytes");
    }
}

TEST_F(CloudActionTest, FailedDownloadsLeaveNoPartFile) {
    auto missing = cloud_record("gone", "gone.bin", "x", /*in_cloud=*/false);
    auto broken = cloud_record("broken", "broken.bin", "partial");
    // The connection breaks after the whole content has arrived. The temporary looks complete by
    // then, and still it must not become broken.bin.
    cloud.fail(FakeOp::download, std::runtime_error("connection reset"),
               {.item_id = "broken", .after_bytes = quillmere::testing::WHOLE_CONTENT});
    auto no_id = cloud_record("id3", "no-id.bin", "x");
    no_id.item_id.reset();
    const auto result = copy_files({missing, broken, no_id}, options());
    // Three failures in one batch: a file that cannot be fetched does not keep the next one from
    // its turn.
    EXPECT_EQ(outcomes(result.records), (std::vector<QString>{"copy_failed", "copy_failed", "copy_failed"}));
    EXPECT_EQ(result.records[0].note, "Action failed: Item not found: gone");
    EXPECT_EQ(result.records[1].note, "Action failed: connection reset");
    EXPECT_EQ(result.records[2].note, "Action failed: missing remote item ID");
    EXPECT_TRUE(part_files(dest).empty());
    EXPECT_FALSE(fs::exists(dest / "broken.bin"));
}

TEST_F(CloudActionTest, ProviderCancellationStopsTheBatch) {
    const auto first = cloud_record("id1", "a.bin", "a");
    const auto second = cloud_record("id2", "b.bin", "b");
    // Comes from the provider in the middle of a download, so it has to be told apart from an
    // error that would fail this file alone.
    cloud.fail(FakeOp::download, FakeProvider::canceled_error(), {.item_id = "id2"});
    try {
        move_files({first, second}, options());
        FAIL();
    } catch (const FileReviewerActionCancelled& error) {
        // The message blames the user here, while a batch stopped through should_cancel speaks of
        // a system sleep or resume.
        EXPECT_EQ(error.message(), "File action canceled by user.");
        ASSERT_TRUE(error.partial_result());
        EXPECT_EQ(outcomes(error.partial_result()->records), std::vector<QString>{"move_succeeded"});
    }
    EXPECT_TRUE(part_files(dest).empty());
    EXPECT_EQ(cloud.trashed(), std::vector<QString>{"id1"});

    // Cancelled while trashing: the copy exists, so its outcome is kept.
    cloud.clear_script();
    fail_trash("id2", FakeProvider::canceled_error());
    fs::remove_all(dest);
    try {
        move_files({second}, options());
        FAIL();
    } catch (const FileReviewerActionCancelled& error) {
        ASSERT_EQ(error.partial_result()->records.size(), 1u);
        // The move counts as failed because the original is still in the cloud. The record is
        // kept, so that the user learns of the copy on disk.
        EXPECT_EQ(error.partial_result()->records[0].outcome, FileOutcome::move_failed);
    }
    EXPECT_EQ(read_file(dest / "b.bin"), "b");
}

TEST_F(CloudActionTest, DestinationMustStayInsideTheChosenFolder) {
    auto escaping = cloud_record("id1", "x", "evil");
    // The first climbs out of the destination, and the second would replace it altogether when
    // joined as an absolute path. The third would stay inside but is refused for its dot
    // component.
    const std::vector<std::string> bad = {"../outside.bin", "/tmp/abs.bin", "a/./b.bin", "a/../../b.bin", ".."};
    for (const auto& relative : bad) {
        SCOPED_TRACE(relative);
        escaping.paths = RecordPaths(relative, relative);
        const auto result = copy_files({escaping}, options(true));
        EXPECT_EQ(result.records[0].outcome, FileOutcome::copy_failed);
        EXPECT_EQ(result.records[0].note, "Action failed: Destination would lie outside the destination folder.");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "outside.bin"));
    // The names are judged before anything is fetched, so not one download was started.
    EXPECT_EQ(cloud.count(FakeOp::download), 0);
}

// The download goes into a temporary in the held destination folder: a link there, standing still or swapped
// in while copies run, never receives a byte.
TEST_F(CloudActionTest, DownloadsNeverWriteThroughALinkInTheDestination) {
    // A temporary folder of its own and empty, so a single byte written through the link would
    // change its state.
    TempDir outside_dir;
    const fs::path outside = outside_dir.path();
    dir.write("dest/Videos/keep.txt", "keep");
    const auto before = tree_state(outside);
    int copied = 0;
    for (int round = 0; round < 25; ++round) {
        fs::remove(dest / "Videos/a.mov");
        const auto rec = cloud_record("id1", "Videos/a.mov", "cloud bytes");
        FolderSwapRacer racer(dest / "Videos", outside);
        racer.start();
        const auto result = copy_files({rec}, options());
        racer.stop();
        // Two results are allowed: the copy went into the real folder, or the link was noticed.
        // Which one comes depends on the moment of the swap.
        if (result.records[0].outcome == FileOutcome::copy_succeeded) {
            ++copied;
            EXPECT_EQ(read_file(dest / "Videos/a.mov"), "cloud bytes");
        } else {
            EXPECT_EQ(result.records[0].outcome, FileOutcome::copy_failed);
            EXPECT_EQ(result.records[0].note, "Action failed: Destination path includes a symbolic link.");
        }
        EXPECT_EQ(tree_state(outside), before) << "round " << round;
        EXPECT_TRUE(part_files(dest).empty());
    }
    // At least one copy has to succeed, or the rounds would show nothing but refusals.
    EXPECT_GT(copied, 0);

    // The same with a link that stays in place, where the result does not depend on timing.
    fs::remove_all(dest / "Videos");
    fs::create_directory_symlink(outside, dest / "Videos");
    const auto result = copy_files({cloud_record("id1", "Videos/a.mov", "cloud bytes")}, options());
    EXPECT_EQ(result.records[0].note, "Action failed: Destination path includes a symbolic link.");
    EXPECT_EQ(tree_state(outside), before);
}

// Two cloud names that are one local name (here: two folders that are one, through a bind mount) never make
// one file of two: the second is kept in the cloud.
TEST_F(CloudActionTest, TwoPathsToOneDestinationFolderAreOneChild) {
    QM_CHILD_CASE_ONLY();
    fs::create_directories(dest / "a");
    fs::create_directories(dest / "b");
    // From here on dest/a and dest/b are two paths to one folder, so a/x.bin and b/x.bin name the
    // same local file.
    quillmere::testing::bind_mount(dest / "a", dest / "b");
    const auto first = cloud_record("id1", "a/x.bin", std::string(100, '1'));
    const auto second = cloud_record("id2", "b/x.bin", std::string(100, '2'));
    auto opts = options(true);
    // With overwriting allowed, the test for a shared destination is all that keeps the second
    // file from replacing the first.
    opts.overwrite_conflicts = true;
    const auto result = move_files({first, second}, opts);
    EXPECT_EQ(outcomes(result.records), (std::vector<QString>{"move_succeeded", "skipped_conflict"}));
    EXPECT_EQ(result.records[1].note, "Another selected file would write to the same destination.");
    EXPECT_TRUE(cloud.item("id1")->trashed);
    // Trashing this one would have lost it, since its bytes were not stored anywhere on this disk.
    EXPECT_FALSE(cloud.item("id2")->trashed);
    EXPECT_EQ(read_file(dest / "a/x.bin"), std::string(100, '1'));
}

// Names that differ only after a NUL, as a cloud listing gives them: cut short there, both would be one local file.
TEST(CloudNamesActionTest, NamesNoLocalFileCanBearAreNeitherCopiedNorMoved) {
    using namespace std::string_literals;
    quillmere::testing::FakeDropboxAccount dropbox;
    dropbox.store_sign_in();
    dropbox.fake.add_folder("/Docs");
    // The s suffix keeps the NUL and what follows it; a plain literal would end there and both
    // names would be "a".
    const std::vector<std::string> names = {"a\0one.bin"s, "a\0two.bin"s};
    // The character after the NUL fills the file, so one holds 3000 times "o" and the other 3000
    // times "t", and the two could not be mistaken for each other.
    for (const std::string& name : names) dropbox.fake.add_file("/Docs/" + name, std::string(3000, name[2]));
    storage::ProviderRegistry registry;
    registry.register_adapter(dropbox.adapter());
    const storage::StorageLocation location(QStringLiteral("dropbox"), QStringLiteral("/Docs"),
                                            QStringLiteral("Dropbox: /Docs"),
                                            {.account_id = QString(dropbox.ACCOUNT_ID)});
    std::vector<FileReviewFileRecord> records;
    std::vector<std::string> ids;
    for (const std::string& name : names) {
        const auto item = dropbox.fake.item("/Docs/" + name);
        ASSERT_TRUE(item);
        ids.push_back(item->id);
        FileReviewFileRecord r;
        r.paths = RecordPaths(name, name);
        r.size = 3000;
        r.age_basis = "modified";
        r.category = "BIN files";
        r.item_id = QString::fromStdString(item->id);
        r.location = location.with_relative_path(fs::path(name), QString::fromStdString(item->id));
        records.push_back(std::move(r));
    }
    TempDir dir;
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        // Flattened and with overwriting allowed, names cut at the NUL would both give dest/a, and
        // the second file would replace the first.
        const FileBatchOptions opts{.root = to_path(location.display_name()),
                                       .destination_root = dir.path() / "dest",
                                       .preserve_structure = false,
                                       .overwrite_conflicts = true,
                                       .services = {.registry = &registry}};
        const auto result = move ? move_files(records, opts) : copy_files(records, opts);
        ASSERT_EQ(result.records.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(result.records[i].outcome, move ? FileOutcome::move_failed : FileOutcome::copy_failed);
            // The NUL is written out as a backslash and a zero, since the character itself would
            // not be visible in the note.
            EXPECT_EQ(result.records[i].note, QStringLiteral("Action failed: The cloud name a\\0%1.bin cannot be a local "
                                                             "file name. Rename it in the cloud first.")
                                                  .arg(i == 0 ? "one" : "two"));
            EXPECT_TRUE(dropbox.fake.item(ids[i])) << "still in the cloud";
        }
        // This is the file that would have appeared if the name had been cut short.
        EXPECT_FALSE(fs::exists(dir.path() / "dest/a"));
    }
}

TEST_F(CloudActionTest, DeleteOutcomes) {
    const auto ok = cloud_record("ok", "ok.bin", "x");
    const auto gone = cloud_record("gone", "gone.bin", "x");
    const auto refused = cloud_record("refused", "refused.bin", "x");
    auto no_id = cloud_record("none", "none.bin", "x");
    no_id.item_id.reset();
    // The move test uses the missing-item code of the other provider; here too it means that the
    // file was already gone.
    fail_trash("gone", storage::StorageError("gone", {.code = "google_drive_item_missing"}));
    fail_trash("refused", storage::StorageError("forbidden", {.code = "dropbox_error"}));
    const auto result = delete_files({ok, gone, refused, no_id}, delete_options());
    EXPECT_EQ(outcomes(result.records),
              (std::vector<QString>{"delete_succeeded", "missing_at_action_time", "delete_failed", "delete_failed"}));
    EXPECT_EQ(result.records[0].note, "Moved to remote Trash");
    EXPECT_EQ(result.records[0].source_item_id, "ok");
    EXPECT_EQ(result.records[1].note, "File was already missing.");
    EXPECT_EQ(result.records[2].note, "Delete failed: forbidden");
    EXPECT_EQ(result.records[3].note, "Delete failed: missing remote item ID");
    // Three clients for four records: the one with no item id fails before a client is built for
    // it.
    EXPECT_EQ(client_access(), (std::vector<bool>{true, true, true}));

    // An error that is not the provider's ends the batch, keeping what was done.
    const auto another = cloud_record("ok2", "ok2.bin", "x");
    cloud.clear_script();
    // A plain exception in place of a storage error. In a move such an error fails the one file;
    // in a delete it ends the batch.
    cloud.fail(FakeOp::trash, std::runtime_error("network down"), {.item_id = "refused"});
    try {
        delete_files({another, refused, gone}, delete_options());
        FAIL();
    } catch (const FileReviewerActionCancelled&) {
        FAIL();
    } catch (const FileReviewerActionError& error) {
        EXPECT_EQ(error.message(), "network down");
        // The first file was deleted and stays on record. The one that raised the error is not
        // listed, and the third was not reached.
        EXPECT_EQ(outcomes(error.partial_result()->records), std::vector<QString>{"delete_succeeded"});
    }
    cloud.clear_script();
    fail_trash("refused", FakeProvider::canceled_error());
    EXPECT_THROW(delete_files({refused}, delete_options()), FileReviewerActionCancelled);
}
