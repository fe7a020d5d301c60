#pragma once

// Where the Photos helper program is found. PATH is never searched: only the place beside (or, in the
// macOS bundle, next to) the running executable counts.

#include "photo_archive/engine/errors.h"

#include <filesystem>

namespace quillmere::photo_archive {

inline constexpr const char* kHelperProgramName = "QuillmerePhotoKitHelper";
inline constexpr const char* kStandinLibraryVariable = "QUILLMERE_PHOTOS_STANDIN_LIBRARY";

// The helper is not a regular file at its expected place (or this system has no Photos library to reach).
// what() is the fixed engine text; user_message() is what the window shows.
class PhotoArchiveHelperUnavailable : public ArchiveRuntimeError {
public:
    explicit PhotoArchiveHelperUnavailable(QString user_message)
        : ArchiveRuntimeError(QStringLiteral("Photo Archive helper is unavailable.")),
          user_message_(std::move(user_message)) {}
    const QString& user_message() const { return user_message_; }

private:
    QString user_message_;
};

enum class HelperPlatform { macos, other };

struct HelperLookup {
    // The folder of the running executable; empty means QCoreApplication::applicationDirPath().
    std::filesystem::path executable_folder;
    HelperPlatform platform =
#ifdef __APPLE__
        HelperPlatform::macos;
#else
        HelperPlatform::other;
#endif
};

// The helper's path. On macOS: Contents/Frameworks of the app bundle, or beside the executable of a build
// tree. Elsewhere: libexec/quillmere of an installed copy, or beside the executable of a build tree, and only
// while QUILLMERE_PHOTOS_STANDIN_LIBRARY is set (there is no Photos library otherwise).
// Throws PhotoArchiveHelperUnavailable.
std::filesystem::path locate_photos_helper(const HelperLookup& lookup = {});

} // namespace quillmere::photo_archive
