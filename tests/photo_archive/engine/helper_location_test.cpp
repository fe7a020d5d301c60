/*
 * Checks where the engine looks for the Photos helper program and which message a person gets when
 * it cannot be used. A table of folder layouts is built one by one under a fresh temporary root,
 * and the lookup is given the executable's folder and platform directly, so macOS rows need no
 * Mac. Rows that expect a path compare the result; the others catch the exception and compare its
 * user message. A second test runs the same lookup against the helper the build really made.
 */
#include "photo_archive/engine/helper_location.h"
#include "photos_helper/helper_harness.h"
#include "support/error_capture.h"
#include "support/fake_programs.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

namespace quillmere::photo_archive {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDir;

// Expected where the copy is neither a bundle nor installed, so the person is taken to have a
// build tree.
const QString kNotBuilt = QStringLiteral(
    "The Photos Archive helper is not built. Build it with \"cmake --build <build folder> --target "
    "QuillmerePhotoKitHelper\", then restart Quillmere.");
// Expected on the non-macOS platform when the variable is unset or empty. It wins over a missing
// helper: with both absent, this message is the one shown.
const QString kNoLibrary = QStringLiteral(
    "Photos Archive needs the Photos library of a Mac. On this system it works only with a stand-in library named "
    "by QUILLMERE_PHOTOS_STANDIN_LIBRARY.");
// Expected for a bundle or an installed copy whose helper is not at its own place, even if one
// lies beside the executable.
const QString kReinstall =
    QStringLiteral("Photos Archive support is missing from this Quillmere install. Reinstall Quillmere and try again.");

// Each layout has one accepted place. With the executable in usr/bin and usr/share/quillmere
// present, only usr/libexec/quillmere counts; without that data folder, the helper must lie beside
// the executable. The macOS rows leave the variable unset and still find their helper.
TEST(HelperLocationTest, FoundOnlyAtItsPlaceAndOnlyWithALibraryToReach) {
    struct Case {
        const char* name;
        HelperPlatform platform;
        std::optional<std::string> variable;  // absent: unset
        const char* executable_folder;        // inside the temporary root
        const char* helper_at;                // where a helper file exists, or nullptr
        const char* expected;                 // the path found, or nullptr
        QString message;                      // when not found
        const char* installed_data = nullptr; // a share/quillmere folder that makes an installed copy
    } cases[] = {
        {"beside, variable set", HelperPlatform::other, "/lib", "bin", "bin/QuillmerePhotoKitHelper",
         "bin/QuillmerePhotoKitHelper", {}},
        {"absent, variable set", HelperPlatform::other, "/lib", "bin", nullptr, nullptr, kNotBuilt},
        {"beside, variable unset", HelperPlatform::other, std::nullopt, "bin", "bin/QuillmerePhotoKitHelper", nullptr,
         kNoLibrary},
        {"beside, variable empty", HelperPlatform::other, "", "bin", "bin/QuillmerePhotoKitHelper", nullptr, kNoLibrary},
        {"absent, variable unset", HelperPlatform::other, std::nullopt, "bin", nullptr, nullptr, kNoLibrary},
        {"a folder of that name", HelperPlatform::other, "/lib", "bin", "bin/QuillmerePhotoKitHelper/x", nullptr,
         kNotBuilt},
        {"bundle", HelperPlatform::macos, std::nullopt, "Q.app/Contents/MacOS",
         "Q.app/Contents/Frameworks/QuillmerePhotoKitHelper", "Q.app/Contents/Frameworks/QuillmerePhotoKitHelper", {}},
        {"bundle without helper", HelperPlatform::macos, std::nullopt, "Q.app/Contents/MacOS",
         "Q.app/Contents/MacOS/QuillmerePhotoKitHelper", nullptr, kReinstall},
        {"build tree", HelperPlatform::macos, std::nullopt, "build/src/app", "build/src/app/QuillmerePhotoKitHelper",
         "build/src/app/QuillmerePhotoKitHelper", {}},
        {"build tree without helper", HelperPlatform::macos, std::nullopt, "build/src/app", nullptr, nullptr, kNotBuilt},
        {"installed", HelperPlatform::other, "/lib", "usr/bin", "usr/libexec/quillmere/QuillmerePhotoKitHelper",
         "usr/libexec/quillmere/QuillmerePhotoKitHelper", {}, "usr/share/quillmere"},
        {"installed, helper only beside", HelperPlatform::other, "/lib", "usr/bin", "usr/bin/QuillmerePhotoKitHelper",
         nullptr, kReinstall, "usr/share/quillmere"},
        {"installed, variable unset", HelperPlatform::other, std::nullopt, "usr/bin",
         "usr/libexec/quillmere/QuillmerePhotoKitHelper", nullptr, kNoLibrary, "usr/share/quillmere"},
    };
    // A helper on PATH must never be taken.
    quillmere::testing::FakePrograms path_programs;
    // Without this decoy, a lookup that fell back to PATH would still pass the rows where no
    // helper exists.
    path_programs.add("QuillmerePhotoKitHelper", "exit 0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        root.mkdir(c.executable_folder);
        // The row ending in "/x" turns the helper's name into a folder, so a lookup that tests
        // only for existence would wrongly succeed.
        if (c.helper_at) root.write(c.helper_at);
        if (c.installed_data) root.mkdir(c.installed_data);
        ScopedEnv env;
        if (c.variable) {
            env.set("QUILLMERE_PHOTOS_STANDIN_LIBRARY", *c.variable);
        } else {
            // Unset explicitly, since a value inherited from the shell running the tests would
            // change the outcome of the row.
            env.unset("QUILLMERE_PHOTOS_STANDIN_LIBRARY");
        }
        const HelperLookup lookup{.executable_folder = root.path() / c.executable_folder, .platform = c.platform};
        if (c.expected) {
            EXPECT_EQ(locate_photos_helper(lookup), root.path() / c.expected);
            continue;
        }
        const auto error =
            quillmere::testing::catch_error<PhotoArchiveHelperUnavailable>([&] { locate_photos_helper(lookup); });
        // Records the failure and moves on, so the empty result is not dereferenced below and the
        // remaining rows still run.
        if (!error) {
            ADD_FAILURE() << "helper found";
            continue;
        }
        // The what() text is the same for every cause; only the user message tells them apart.
        EXPECT_STREQ(error->what(), "Photo Archive helper is unavailable.");
        EXPECT_EQ(error->user_message(), c.message);
    }
}

TEST(HelperLocationTest, TheBuiltHelperIsFoundBesideTheApplicationFolder) {
    ScopedEnv env;
    // Needed by both calls: unset, the first would throw, and the second would throw for want of a
    // library whatever its folder holds.
    env.set("QUILLMERE_PHOTOS_STANDIN_LIBRARY", "/lib");
    const fs::path built = photos_helper::testing::helper_program();
    EXPECT_EQ(locate_photos_helper({.executable_folder = built.parent_path(), .platform = HelperPlatform::other}), built);
    // The default is the running executable's folder: the test program's, which holds no helper.
    EXPECT_THROW(locate_photos_helper({.platform = HelperPlatform::other}), PhotoArchiveHelperUnavailable);
}

} // namespace
} // namespace quillmere::photo_archive
