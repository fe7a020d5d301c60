/*
 * Runs copy_issue_bundle_to_desktop on a temporary tree and inspects what lands in the Desktop
 * folder. The fixture prepares a bundle folder and a home without a Desktop, so each test decides
 * whether that folder exists. A bundle folder is expected to become a zip, which is read back with
 * libzip, while a bundle that is one file is copied as it is. The path the function returns is the
 * one the tests open.
 */
#include "folder_sync/ui/issue_report_bundle.h"

#include "support/temp_env.h"

#include <zip.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace quillmere::folder_sync::ui {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;

// Equality covers the content and the compression method, so a whole archive can be compared with
// one expectation.
struct ZipEntry {
    std::string content;
    zip_uint16_t method;
    bool operator==(const ZipEntry&) const = default;
};

// The entries of a zip file by name, in archive order.
std::vector<std::pair<std::string, ZipEntry>> read_zip(const fs::path& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    // ASSERT_NE would not compile in a function that returns a value, so a failed open is recorded
    // here and the function returns early with no entries.
    EXPECT_NE(archive, nullptr) << "zip error " << error;
    std::vector<std::pair<std::string, ZipEntry>> entries;
    if (archive == nullptr) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        // The size from the stat is the uncompressed one, so the buffer takes the whole entry in a
        // single read.
        std::string content(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        zip_fread(file, content.data(), stat.size);
        zip_fclose(file);
        // The name belongs to the archive and is copied into a std::string here, before zip_close
        // frees it.
        entries.emplace_back(stat.name, ZipEntry{content, stat.comp_method});
    }
    zip_close(archive);
    return entries;
}

// The bundle has two files at the top and one in a subfolder, written in an order that is not
// alphabetical.
class DesktopCopyTest : public ::testing::Test {
protected:
    DesktopCopyTest() {
        bundle_ = dir_.mkdir("reports/20250101T120000Z-issue-bundle");
        dir_.write("reports/20250101T120000Z-issue-bundle/bundle.json", "{\"a\": 1}");
        dir_.write("reports/20250101T120000Z-issue-bundle/app.log", std::string(4000, 'x'));
        dir_.write("reports/20250101T120000Z-issue-bundle/extra/nested.txt", "deep");
        home_ = dir_.mkdir("home");
    }

    TempDir dir_;
    fs::path bundle_;
    fs::path home_;
};

TEST_F(DesktopCopyTest, ZipsEveryFileUnderItsRelativePathWithoutATopFolder) {
    dir_.mkdir("home/Desktop");
    // A link inside the bundle is not followed into what it names.
    dir_.write("secret.txt", "outside");
    fs::create_symlink(dir_.path() / "secret.txt", bundle_ / "link.txt");

    const std::optional<fs::path> zip = copy_issue_bundle_to_desktop(bundle_, home_);
    ASSERT_TRUE(zip);
    EXPECT_EQ(*zip, home_ / "Desktop" / "20250101T120000Z-issue-bundle.zip");
    // Entries are expected sorted by path, although bundle.json was written before app.log. The
    // subfolder shows up only as part of a file's name, with no entry of its own, and link.txt is
    // absent.
    const std::vector<std::pair<std::string, ZipEntry>> expected = {
        {"app.log", {std::string(4000, 'x'), ZIP_CM_DEFLATE}},
        {"bundle.json", {"{\"a\": 1}", ZIP_CM_DEFLATE}},
        {"extra/nested.txt", {"deep", ZIP_CM_DEFLATE}},
    };
    EXPECT_EQ(read_zip(*zip), expected);
}

// The plain name is taken by a link and the "-2" name by a file, so the copy must end in "-3".
// Writing through the link would change outside.txt, which is why its content is checked as well
// as the link itself.
TEST_F(DesktopCopyTest, NeverWritesOverAnExistingFileOrLink) {
    dir_.mkdir("home/Desktop");
    const fs::path taken = home_ / "Desktop" / "20250101T120000Z-issue-bundle.zip";
    const fs::path outside = dir_.write("outside.txt", "keep me");
    fs::create_symlink(outside, taken);
    dir_.write("home/Desktop/20250101T120000Z-issue-bundle-2.zip", "older report");

    const std::optional<fs::path> zip = copy_issue_bundle_to_desktop(bundle_, home_);
    ASSERT_TRUE(zip);
    EXPECT_EQ(*zip, home_ / "Desktop" / "20250101T120000Z-issue-bundle-3.zip");
    EXPECT_EQ(read_zip(*zip).size(), 3u);
    EXPECT_TRUE(fs::is_symlink(taken));
    EXPECT_EQ(read_file(outside), "keep me");
    EXPECT_EQ(read_file(home_ / "Desktop" / "20250101T120000Z-issue-bundle-2.zip"), "older report");
}

// Covers a Desktop that is missing and then one that is a regular file. Both give nullopt, not an
// error.
TEST_F(DesktopCopyTest, NoDesktopFolderMeansNoCopy) {
    EXPECT_EQ(copy_issue_bundle_to_desktop(bundle_, home_), std::nullopt);
    dir_.write("home/Desktop", "a file, not a folder");
    EXPECT_EQ(copy_issue_bundle_to_desktop(bundle_, home_), std::nullopt);
}

TEST_F(DesktopCopyTest, ASingleFileBundleIsCopiedWithItsModeAndTimes) {
    dir_.mkdir("home/Desktop");
    const fs::path single = dir_.write("bundle.txt", "one file");
    fs::permissions(single, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Two days back, so a copy that simply got the current time could not pass.
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(single, stamp);

    const std::optional<fs::path> copy = copy_issue_bundle_to_desktop(single, home_);
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, home_ / "Desktop" / "bundle.txt");
    EXPECT_EQ(read_file(*copy), "one file");
    EXPECT_EQ(fs::status(*copy).permissions(), fs::status(single).permissions());
    // Compared without tolerance, so fractions of a second must survive the copy too.
    EXPECT_EQ(fs::last_write_time(*copy), stamp);
}

} // namespace
} // namespace quillmere::folder_sync::ui
