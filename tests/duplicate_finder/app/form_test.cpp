/*
 * Checks how the form's fields become a scan request, or are refused with a text for the user.
 * Refusals leave build_request() as DuplicateScanError, and failure_of() turns them into strings
 * so that good and bad input fit in one table. The tests build requests but start no scan.
 */
#include "duplicate_finder/app/controllers.h"

#include "base/paths.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace quillmere::duplicate_finder;
using quillmere::base::to_path;

namespace {

// An accepted form gives a null QString, which compares equal to the empty expected text. Other
// exception types pass through and fail the test.
QString failure_of(const DuplicateFinderFormState& form) {
    try {
        DuplicateFinderFormController().build_request(form);
    } catch (const DuplicateScanError& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

TEST(DuplicateFinderForm, RefusesInvalidInputWithTheStatusText) {
    quillmere::testing::TempDir dir;
    const QString folder = dir.qpath();
    struct Case {
        QString root;
        QString min_size;
        const char* expected;
    };
    // Fields are trimmed before they are judged: three spaces count as no folder and " 20 " as a
    // number. An empty size is accepted and means the default.
    const std::vector<Case> cases = {
        {"", "0", "Choose a folder before scanning for duplicates."},  // the folder is checked first
        {"   ", "1", "Choose a folder before scanning for duplicates."},
        {folder, "0", "Minimum size must be greater than zero."},
        {folder, "-4", "Minimum size must be greater than zero."},
        {folder, "abc", "Minimum size must be a whole number of bytes."},
        {folder, "1.5", "Minimum size must be a whole number of bytes."},
        {folder + "/missing", "1", "Choose an existing folder before scanning for duplicates."},
        {folder, "", ""},
        {folder, " 20 ", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of({.root = c.root, .min_size = c.min_size}), QString::fromLatin1(c.expected))
            << c.root.toStdString() << " / " << c.min_size.toStdString();
    }
}

TEST(DuplicateFinderForm, BuildsTheEngineConfiguration) {
    quillmere::testing::TempDir dir;
    // The inner folder must exist for "scan/inner/.." to resolve to scan.
    dir.mkdir("scan/inner");
    // The padded path is trimmed and normalized, blank pattern lines are dropped so that one
    // pattern remains, and "~" becomes the home folder.
    const DuplicateScanRequest request = DuplicateFinderFormController().build_request({
        .root = " " + dir.qpath() + "/scan/inner/.. ",
        .min_size = "",
        .default_excludes = false,
        .exclude_patterns_text = "\n  *.tmp  \n\n\n",
        .exclude_files_text = "~/excludes.txt",
    });
    const DuplicateScanConfig& config = request.config;
    EXPECT_EQ(config.root, fs::weakly_canonical(dir.path() / "scan"));
    EXPECT_EQ(config.min_size, DEFAULT_DUPLICATE_FINDER_MIN_SIZE);
    EXPECT_FALSE(config.default_excludes);
    EXPECT_EQ(config.exclude_patterns, QStringList{"*.tmp"});
    EXPECT_EQ(config.exclude_files, std::vector<fs::path>{to_path(QDir::homePath()) / "excludes.txt"});
    ASSERT_TRUE(config.root_location);
    EXPECT_TRUE(config.root_location->is_local());
    EXPECT_EQ(config.hash_algorithm, "sha256");
}

TEST(DuplicateFinderForm, ChosenCloudFolderIsScannedWhateverTheFieldShows) {
    const quillmere::storage::StorageLocation dropbox(QStringLiteral("dropbox"), QStringLiteral("id:root"),
                                                     QStringLiteral("Photos"));
    // The typed path doesn't exist and would be refused on its own. The chosen location takes
    // precedence, and the root becomes its text "Photos".
    const DuplicateScanRequest request = DuplicateFinderFormController().build_request({
        .root = "/no/such/folder",
        .root_location = dropbox,
        .min_size = "5",
    });
    EXPECT_EQ(request.config.root, fs::path("Photos"));
    EXPECT_EQ(request.config.root_location, dropbox);
    EXPECT_EQ(request.config.min_size, 5);
}

} // namespace
