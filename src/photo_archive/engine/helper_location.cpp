/*
 * Builds the path where the helper must be and returns it once a regular file is found there. The
 * platform picks the branch, and the executable's folder then decides between an installed layout
 * and a build tree. Each branch sets the path together with the message to show if nothing is
 * there, so the two stay matched.
 */
#include "photo_archive/engine/helper_location.h"

#include "base/paths.h"
#include "shell/core/install_layout.h"

#include <QCoreApplication>

#include <cstdlib>
#include <system_error>

namespace quillmere::photo_archive {

namespace fs = std::filesystem;

namespace {

// Compares the last two components only: X.app/Contents/MacOS passes whatever the bundle is
// called.
bool in_app_bundle(const fs::path& folder) {
    return folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents";
}

QString not_built_message() {
    return QStringLiteral("The Photos Archive helper is not built. Build it with \"cmake --build <build folder> "
                          "--target %1\", then restart Quillmere.")
        .arg(QLatin1String(kHelperProgramName));
}

QString reinstall_message() {
    return QStringLiteral(
        "Photos Archive support is missing from this Quillmere install. Reinstall Quillmere and try again.");
}

} // namespace

fs::path locate_photos_helper(const HelperLookup& lookup) {
    fs::path folder = lookup.executable_folder;
    if (folder.empty()) folder = base::to_path(QCoreApplication::applicationDirPath());
    fs::path helper;
    QString missing;
    if (lookup.platform == HelperPlatform::macos) {
        if (in_app_bundle(folder)) {
            // Collapses the ".." as text, without asking the disk:
            // X.app/Contents/MacOS/../Frameworks becomes X.app/Contents/Frameworks.
            helper = (folder / ".." / "Frameworks" / kHelperProgramName).lexically_normal();
            missing = reinstall_message();
        } else {
            helper = folder / kHelperProgramName;
            missing = not_built_message();
        }
    } else {
        const char* library = std::getenv(kStandinLibraryVariable);
        // A variable set to an empty value counts as unset.
        if (!library || !*library) {
            throw PhotoArchiveHelperUnavailable(
                QStringLiteral("Photos Archive needs the Photos library of a Mac. On this system it works only with a "
                               "stand-in library named by %1.")
                    .arg(QLatin1String(kStandinLibraryVariable)));
        }
        if (const auto layout = shell::install_layout_of(folder)) {
            helper = layout->libexec_dir / kHelperProgramName;
            missing = reinstall_message();
        } else {
            helper = folder / kHelperProgramName;
            missing = not_built_message();
        }
    }
    std::error_code error;
    // The error_code overload turns a failed lookup into false, so it ends in the same exception
    // as a missing file. An empty folder is refused because the helper's path would then be
    // relative to the current directory.
    if (folder.empty() || !fs::is_regular_file(helper, error)) throw PhotoArchiveHelperUnavailable(missing);
    return helper;
}

} // namespace quillmere::photo_archive
