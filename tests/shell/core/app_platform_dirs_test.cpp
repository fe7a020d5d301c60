#include "shell/core/app_platform_dirs.h"

#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quillmere::shell {
namespace {

namespace fs = std::filesystem;
using Env = std::map<QString, QString>;

struct DataDirCase {
    const char* name;
    const char* platform;
    Env env;
    fs::path expected;  // with the home folder "/home/u"
};

class UserDataDirTable : public ::testing::TestWithParam<DataDirCase> {};

TEST_P(UserDataDirTable, PicksTheFolderOfThePlatform) {
    const auto& c = GetParam();
    const auto dir = user_data_dir({.platform_name = QString::fromUtf8(c.platform), .env = c.env, .home = "/home/u"});
    EXPECT_EQ(dir, c.expected);
}

const Env kAllSet{{"XDG_DATA_HOME", "/xdg"}, {"LOCALAPPDATA", "/lad"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, UserDataDirTable,
    ::testing::Values(
        DataDirCase{"MacIgnoresXdgAndLocalAppData", "darwin", kAllSet,
                    "/home/u/Library/Application Support/quill-mere"},
        DataDirCase{"WindowsUsesLocalAppData", "win32", kAllSet, "/lad/quill-mere"},
        DataDirCase{"WindowsEmptyLocalAppData", "win32", {{"LOCALAPPDATA", ""}}, "/home/u/AppData/Local/quill-mere"},
        DataDirCase{"WindowsNoLocalAppData", "win32", {{"XDG_DATA_HOME", "/xdg"}},
                    "/home/u/AppData/Local/quill-mere"},
        DataDirCase{"AnyWinPrefixIsWindows", "windows", {{"LOCALAPPDATA", "/lad"}}, "/lad/quill-mere"},
        DataDirCase{"LinuxUsesXdg", "linux", kAllSet, "/xdg/quill-mere"},
        DataDirCase{"LinuxNoXdg", "linux", {}, "/home/u/.local/share/quill-mere"},
        DataDirCase{"LinuxEmptyXdg", "linux", {{"XDG_DATA_HOME", ""}}, "/home/u/.local/share/quill-mere"},
        DataDirCase{"LinuxRelativeXdgIgnored", "linux", {{"XDG_DATA_HOME", "data"}}, "/home/u/.local/share/quill-mere"},
        DataDirCase{"LinuxXdgNotExpanded", "linux", {{"XDG_DATA_HOME", "/data/$USER/~"}}, "/data/$USER/~/quill-mere"},
        DataDirCase{"OtherSystemUsesXdg", "freebsd13", {{"XDG_DATA_HOME", "/xdg"}}, "/xdg/quill-mere"},
        DataDirCase{"OtherSystemNoXdg", "sunos5", {{"LOCALAPPDATA", "/lad"}}, "/home/u/.local/share/quill-mere"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppPlatformDirs, FilesAndFoldersLieDirectlyInTheDataFolderAndNothingIsCreated) {
    testing::TempDir home;
    const PlatformDirsOptions options{.platform_name = QStringLiteral("linux"), .env = Env{}, .home = home.path()};
    const fs::path data = home.path() / ".local/share/quill-mere";
    EXPECT_EQ(app_state_db_path(options), data / "app_state.sqlite");
    EXPECT_EQ(observability_dir(options), data / "observability");
    EXPECT_EQ(default_sync_output_dir(options), data / "folder_sync");
    EXPECT_EQ(duplicate_finder_output_dir(options), data / "duplicate_finder");
    EXPECT_EQ(file_reviewer_output_dir(options), data / "file_reviewer");
    EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST(AppPlatformDirs, DefaultsComeFromTheRunningSystem) {
    testing::TempDataHome data_home;
    EXPECT_EQ(current_platform_name(), QStringLiteral("linux"));
    EXPECT_EQ(user_data_dir(), data_home.data_dir());
    EXPECT_EQ(app_state_db_path(), data_home.data_dir() / "app_state.sqlite");

    testing::ScopedEnv env;
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(user_data_dir(), data_home.home() / ".local/share/quill-mere");
    // An explicit environment replaces the process environment entirely.
    EXPECT_EQ(user_data_dir({.env = Env{{"XDG_DATA_HOME", "/given"}}}), fs::path("/given/quill-mere"));
}

struct PlaceholderCase {
    const char* platform;
    FolderPathPlaceholders expected;
};

class PlaceholderTable : public ::testing::TestWithParam<PlaceholderCase> {};

TEST_P(PlaceholderTable, ShowsTheSystemsExampleFolders) {
    EXPECT_EQ(folder_path_placeholders(QString::fromUtf8(GetParam().platform)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceholderTable,
    ::testing::Values(
        PlaceholderCase{"darwin", {"/Users/sample/Documents/Projects", "/Volumes/Backup Drive/Projects Backup"}},
        PlaceholderCase{"win32", {"C:\\Users\\Sample\\Documents\\Projects", "D:\\Backups\\Projects"}},
        PlaceholderCase{"linux", {"/home/sample/Documents/projects", "/mnt/backup/projects"}},
        PlaceholderCase{"linux2", {"/home/sample/Documents/projects", "/mnt/backup/projects"}},
        PlaceholderCase{"freebsd13", {"~/Documents/projects", "~/Backups/projects"}},
        PlaceholderCase{"", {"~/Documents/projects", "~/Backups/projects"}}));

TEST(FolderPathPlaceholders, DefaultIsTheRunningSystem) {
    EXPECT_EQ(folder_path_placeholders(), folder_path_placeholders(QStringLiteral("linux")));
}

} // namespace
} // namespace quillmere::shell
