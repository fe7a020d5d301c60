/*
 * Picks wording to suit the platform: both phrase functions sort the platform name into a family
 * and fall back to neutral words for one they don't know.
 */
#include "shell/ui/platform_texts.h"

#include <QSysInfo>

namespace quillmere::shell {
namespace {

enum class Family { Mac, Windows, Other };

// Trims and lowercases before comparing, so " Darwin " counts as Mac. The running system is asked
// only when no name is given; a blank name is used as it is and ends up as Other.
Family family_of(const std::optional<QString>& platform) {
    const QString name = platform.value_or(QSysInfo::productType()).trimmed().toLower();
    if (name == QLatin1StringView("macos") || name == QLatin1StringView("osx") || name == QLatin1StringView("darwin")) {
        return Family::Mac;
    }
    if (name == QLatin1StringView("windows")) return Family::Windows;
    return Family::Other;
}

} // namespace

QString this_computer_phrase(const std::optional<QString>& platform) {
    switch (family_of(platform)) {
    case Family::Mac: return QStringLiteral("this Mac");
    case Family::Windows: return QStringLiteral("this PC");
    case Family::Other: break;
    }
    return QStringLiteral("this computer");
}

QString file_manager_name(const std::optional<QString>& platform) {
    switch (family_of(platform)) {
    case Family::Mac: return QStringLiteral("Finder");
    case Family::Windows: return QStringLiteral("File Explorer");
    case Family::Other: break;
    }
    return QStringLiteral("the file manager");
}

} // namespace quillmere::shell
