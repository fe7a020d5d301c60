#pragma once

#include "base/error.h"

#include <QLatin1StringView>
#include <QString>

namespace quillmere::shell {

inline constexpr QLatin1StringView APP_DISPLAY_NAME{"Quillmere"};
inline constexpr QLatin1StringView APP_SLUG{"quill-mere"};
inline constexpr QLatin1StringView APP_VERSION{"1.1.1"};
inline constexpr QLatin1StringView RELEASE_VERSION{"1.1.1"};

// Build settings, fixed when the product is built.
extern const QLatin1StringView BUNDLE_IDENTIFIER;
extern const QLatin1StringView DESKTOP_FILE_ID;  // the desktop entry's name without ".desktop" (Linux)
extern const QLatin1StringView SUPPORT_EMAIL;
extern const QLatin1StringView APP_WEBSITE_URL;  // "https://<host>/"
extern const QLatin1StringView APP_DOCS_URL;     // APP_WEBSITE_URL + "docs/"
extern const QLatin1StringView APP_SUPPORT_URL;  // APP_WEBSITE_URL + "support-us/"

// The prefix of cloud sign-in's service names in the secret store: the bundle identifier that stored sign-ins
// were saved under, kept when BUNDLE_IDENTIFIER changed so that they are still found.
inline constexpr QLatin1StringView KEYCHAIN_SERVICE_PREFIX{"app.quillmere.desktop"};

// Three decimal numbers joined by points; matched against the whole text.
inline constexpr QLatin1StringView APP_VERSION_PATTERN{"\\d+\\.\\d+\\.\\d+"};

class ReleaseVersionError : public TracedError {
public:
    using TracedError::TracedError;
};

// The version of release artefacts, after checking it against the application version.
// Throws ReleaseVersionError.
QString release_version_for_artifacts();
QString release_version_for_artifacts(const QString& app_version, const QString& release_version);

} // namespace quillmere::shell
