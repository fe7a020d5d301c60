/*
 * Checks how raw form text becomes a scan request or a refusal message, and how stored sizes,
 * outcomes and times become display text. The form tests fill a FileReviewerFormState and hand it
 * to build_request, then read the resulting config or, through build_error, the message of the
 * exception it threw. The display tests run tables of inputs against exact strings, and the row
 * test checks what a file row derives from its own fields. Local roots are real folders under a
 * temporary directory, while the cloud root is taken without one.
 */
#include "file_reviewer/app/controllers.h"
#include "file_reviewer/app/metadata.h"
#include "file_reviewer/app/models.h"

#include "base/paths.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <QDir>

#include <ctime>

namespace fs = std::filesystem;
using namespace quillmere::file_reviewer;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDir;
namespace storage = quillmere::storage;
using quillmere::base::to_qstring;

namespace {

// Gives an empty string when the form is accepted, so a comparison with an expected message also
// fails if nothing was thrown. Exceptions of other types are not caught and fail the test
// themselves.
QString build_error(const FileReviewerFormState& form) {
    try {
        FileReviewerFormController().build_request(form);
    } catch (const FileReviewerScanError& error) {
        return error.message();
    }
    return {};
}

} // namespace

TEST(FormControllerTest, MinimumSizeMustBeAWholeNumberAboveZero) {
    TempDir dir;
    FileReviewerFormState form;
    // A valid root leaves the size text as the only reason to refuse the form.
    form.root = dir.qpath();
    // Blank text counts as not above zero, while text that cannot be read as an integer gets the
    // other message. The last entry is all digits but exceeds the 64-bit maximum of about 9.2e18,
    // so overflow is refused instead of clamped.
    const std::vector<std::pair<const char*, const char*>> refused = {
        {"", "Minimum size must be greater than zero."},
        {"   ", "Minimum size must be greater than zero."},
        {"0", "Minimum size must be greater than zero."},
        {"-5", "Minimum size must be greater than zero."},
        {"abc", "Minimum size must be a whole number of bytes."},
        {"1.5", "Minimum size must be a whole number of bytes."},
        {"1e6", "Minimum size must be a whole number of bytes."},
        {"99999999999999999999", "Minimum size must be a whole number of bytes."},
    };
    for (const auto& [text, message] : refused) {
        form.min_size = QString::fromLatin1(text);
        EXPECT_EQ(build_error(form), message) << text;
    }
    // Surrounding spaces and a leading plus sign are accepted.
    form.min_size = " 2000000 ";
    EXPECT_EQ(FileReviewerFormController().build_request(form).config.min_size, 2000000);
    form.min_size = "+7";
    EXPECT_EQ(FileReviewerFormController().build_request(form).config.min_size, 7);
}

TEST(FormControllerTest, LocalRoots) {
    TempDir dir;
    ScopedEnv env;
    // The ~ in the root and in the exclude file list expands from HOME, so both land inside the
    // temporary directory.
    env.set("HOME", dir.path().string());
    fs::create_directories(dir.path() / "Media");
    dir.write("file.txt", "x");

    FileReviewerFormState form;
    EXPECT_EQ(build_error(form), "Choose a folder before scanning for large files.");
    form.root = "   ";
    EXPECT_EQ(build_error(form), "Choose a folder before scanning for large files.");
    form.root = "  ~/Media  ";
    form.default_excludes = false;
    // Lines end at CRLF, LF or the Unicode line separator. Each is trimmed and blank ones are
    // dropped, which leaves two patterns.
    form.exclude_patterns_text = "  *.tmp \r\n\n.cache/\u2028";
    form.exclude_files_text = "~/excludes.txt\nrelative.txt";
    const auto request = FileReviewerFormController().build_request(form);
    // The expected root is canonical because the temporary directory may itself be reached through
    // a link. Exclude files are compared unresolved, and neither of them exists.
    const fs::path media = fs::canonical(dir.path() / "Media");
    EXPECT_EQ(request.config.root, media);
    EXPECT_EQ(request.config.root_location, storage::local_folder_location(media));
    EXPECT_EQ(request.config.min_size, 1000000);
    EXPECT_FALSE(request.config.default_excludes);
    EXPECT_EQ(request.config.exclude_patterns, (QStringList{"*.tmp", ".cache/"}));
    EXPECT_EQ(request.config.exclude_files, (std::vector<fs::path>{dir.path() / "excludes.txt", "relative.txt"}));

    // Links in the root are resolved.
    fs::create_directory_symlink(dir.path() / "Media", dir.path() / "via-link");
    form.root = to_qstring(dir.path() / "via-link");
    EXPECT_EQ(FileReviewerFormController().build_request(form).config.root, media);

    // A regular file and a missing path share one refusal, which differs from the one for blank
    // text.
    for (const char* name : {"file.txt", "missing"}) {
        form.root = to_qstring(dir.path() / name);
        EXPECT_EQ(build_error(form), "Choose an existing folder before scanning for large files.") << name;
    }
}

TEST(FormControllerTest, CloudRootIsTakenAsPicked) {
    FileReviewerFormState form;
    // With a picked location the text is just a label: the config root becomes Photos, from the
    // location. Blank text is still refused, even though the location stays set.
    form.root = "Dropbox: /Photos";
    form.root_location = storage::StorageLocation("dropbox", "root-id", "Photos");
    const auto request = FileReviewerFormController().build_request(form);
    EXPECT_EQ(request.config.root, fs::path("Photos"));
    EXPECT_EQ(request.config.root_location, *form.root_location);
    form.root = " ";
    EXPECT_EQ(build_error(form), "Choose a folder before scanning for large files.");
}

TEST(FormStateTest, DefaultsCompareEqual) {
    EXPECT_EQ(FileReviewerFormState(), FileReviewerFormState());
    FileReviewerFormState changed;
    changed.preserve_structure = true;
    EXPECT_NE(changed, FileReviewerFormState());
    EXPECT_EQ(FileReviewerFormState().min_size, "1000000");
    EXPECT_STREQ(WORKFLOW_ID, "file_reviewer");
}

TEST(DisplayTextTest, FileSizes) {
    // The unit is chosen before rounding, so 1048575 stays in KB and shows as 1024.0. 1280 / 1024
    // is exactly 1.25 and rounds to the even digit, 1.2. PB is the largest unit, hence 3072.0 for
    // 3 << 60.
    const std::vector<std::pair<std::int64_t, const char*>> cases = {
        {0, "0 B"},           {1023, "1,023 B"},         {1024, "1.0 KB"},
        {1280, "1.2 KB"},     {1000000, "976.6 KB"},     {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},  {734003200, "700.0 MB"},   {5LL << 40, "5.0 TB"},
        {3LL << 60, "3072.0 PB"},
    };
    for (const auto& [size, text] : cases) EXPECT_EQ(format_file_size(size), text) << size;
}

TEST(DisplayTextTest, ActionStatusTexts) {
    struct Case {
        const char* status;
        const char* note;
        const char* text;
    };
    // A note replaces the status wording and gains a prefix only where it lacks one; a blank note
    // falls back to the status in words. An outcome of none gives no text, whatever the note says.
    const std::vector<Case> cases = {
        {"skipped_conflict", "Destination already exists.", "Skipped: Destination already exists."},
        {"skipped_conflict", "Skipped by rule", "Skipped by rule"},
        {"copy_failed", "Action failed: Copied file verification failed.", "Failed: Copied file verification failed."},
        {"delete_failed", "Delete failed: busy", "Delete failed: busy"},
        {"none", "anything", ""},
        {"", "anything", ""},
        {" NOT_STARTED ", "", ""},
        {"copy_succeeded", "", "Copy succeeded"},
        {"MISSING_AT_ACTION_TIME", "  ", "Missing at action time"},
        {"move_succeeded", " Moved ", "Moved"},
    };
    for (const auto& c : cases) EXPECT_EQ(action_status_text(outcome_of(c.status), c.note), c.text) << c.status << " " << c.note;
}

TEST(DisplayTextTest, SummaryAndTimestamp) {
    EXPECT_EQ(file_status_text({.run_id = 1, .scanned_file_count = 12040, .scanned_bytes = 0,
                                .reviewable_file_count = 37, .issue_count = 2}),
              "Scanned 12,040 files, reviewed 37, issues 2.");
    const double when = 1709647620.9;
    // The expected text goes through the local time zone as well, so the test passes in any zone.
    const time_t whole = static_cast<time_t>(when);
    std::tm local{};
    localtime_r(&whole, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M", &local);
    EXPECT_EQ(format_timestamp(when), expected);
}

TEST(FileRowTest, DerivedValues) {
    FileReviewerFileRow row;
    row.path = "/r/Movies/a.mkv";
    row.size = 1048576;
    // Without a display path the name falls back to the full path.
    EXPECT_EQ(row.display_name(), "/r/Movies/a.mkv");
    EXPECT_EQ(row.size_text(), "1.0 MB");
    EXPECT_FALSE(row.is_remote());
    row.display_path = "Movies/a [id 1234abcd].mkv";
    row.provider = "google_drive";
    EXPECT_EQ(row.display_name(), "Movies/a [id 1234abcd].mkv");
    EXPECT_TRUE(row.is_remote());
    for (const char* gone : {"move_succeeded", " DELETE_SUCCEEDED ", "missing_at_action_time"}) {
        row.action_status = outcome_of(gone);
        EXPECT_FALSE(row.remains_reviewable()) << gone;
    }
    // A copy, a failed move and a skipped conflict leave the source where it was, so the row can
    // still be acted on.
    for (const char* kept : {"none", "copy_succeeded", "move_failed", "skipped_conflict"}) {
        row.action_status = outcome_of(kept);
        EXPECT_TRUE(row.remains_reviewable()) << kept;
    }
}
