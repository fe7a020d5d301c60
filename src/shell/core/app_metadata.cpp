/*
 * Defines the constants that come from build options and checks the release version against the
 * application version. The check returns the release version unchanged or throws, so no other text
 * gets through.
 */
#include "shell/core/app_metadata.h"

#include <QRegularExpression>

#if !defined(QM_BUNDLE_IDENTIFIER) || !defined(QM_SUPPORT_EMAIL) || !defined(QM_WEBSITE_HOST) || !defined(QM_DESKTOP_FILE_ID)
#error "QM_BUNDLE_IDENTIFIER, QM_SUPPORT_EMAIL, QM_WEBSITE_HOST and QM_DESKTOP_FILE_ID must be defined by the build"
#endif

namespace quillmere::shell {

// Adjacent string literals join at compile time, so QM_WEBSITE_HOST must be a quoted host name
// without scheme or slash.
#define QM_WEBSITE_ROOT "https://" QM_WEBSITE_HOST "/"

extern const QLatin1StringView BUNDLE_IDENTIFIER{QM_BUNDLE_IDENTIFIER};
extern const QLatin1StringView DESKTOP_FILE_ID{QM_DESKTOP_FILE_ID};
extern const QLatin1StringView SUPPORT_EMAIL{QM_SUPPORT_EMAIL};
extern const QLatin1StringView APP_WEBSITE_URL{QM_WEBSITE_ROOT};
extern const QLatin1StringView APP_DOCS_URL{QM_WEBSITE_ROOT "docs/"};
extern const QLatin1StringView APP_SUPPORT_URL{QM_WEBSITE_ROOT "support-us/"};

#undef QM_WEBSITE_ROOT

QString release_version_for_artifacts() {
    return release_version_for_artifacts(QString(APP_VERSION), QString(RELEASE_VERSION));
}

QString release_version_for_artifacts(const QString& app_version, const QString& release_version) {
    static const QRegularExpression version_pattern(
        QRegularExpression::anchoredPattern(QString(APP_VERSION_PATTERN)));
    if (!version_pattern.match(app_version).hasMatch()) {
        throw ReleaseVersionError("APP_VERSION must use three numeric components.");
    }
    if (release_version == app_version) {
        return release_version;
    }
    static const QRegularExpression prerelease(QStringLiteral("^-(?:beta|rc)\\.[1-9][0-9]*$"));
    // With app_version "1.1.1", "1.1.1-beta.2" leaves "-beta.2" and passes. "1.1.10" also starts
    // with it but leaves "0" and fails, as do "-rc.0" and "-rc.01".
    if (release_version.startsWith(app_version) &&
        prerelease.match(release_version.mid(app_version.size())).hasMatch()) {
        return release_version;
    }
    throw ReleaseVersionError("RELEASE_VERSION must equal APP_VERSION or use its -beta.N/-rc.N prerelease.");
}

} // namespace quillmere::shell
