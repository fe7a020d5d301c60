#include "shell/core/app_build_channel.h"
#include "shell/core/app_metadata.h"

#include "support/error_capture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <optional>

namespace quillmere::shell {
namespace {

TEST(AppMetadata, BuildSettingsReachTheConstants) {
    EXPECT_EQ(QString(BUNDLE_IDENTIFIER), QStringLiteral(QM_BUNDLE_IDENTIFIER));
    EXPECT_EQ(QString(SUPPORT_EMAIL), QStringLiteral(QM_SUPPORT_EMAIL));
    EXPECT_EQ(QString(APP_WEBSITE_URL), QStringLiteral("https://" QM_WEBSITE_HOST "/"));
    EXPECT_EQ(QString(APP_DOCS_URL), QStringLiteral("https://" QM_WEBSITE_HOST "/docs/"));
    EXPECT_EQ(QString(APP_SUPPORT_URL), QStringLiteral("https://" QM_WEBSITE_HOST "/support-us/"));
}

TEST(AppBuildChannel, FollowsThePackagedBuildSetting) {
    EXPECT_EQ(is_packaged_build(), QM_PACKAGED_BUILD != 0);
    EXPECT_EQ(build_channel(), QM_PACKAGED_BUILD ? QStringLiteral("prod") : QStringLiteral("dev"));
}

TEST(ReleaseVersion, TheProductsOwnVersionsPass) {
    EXPECT_EQ(release_version_for_artifacts(), QStringLiteral("1.1.1"));
}

struct ReleaseCase {
    const char* app_version;
    const char* release_version;
    std::optional<const char*> error;  // none: accepted
};

constexpr const char* kAppVersionError = "APP_VERSION must use three numeric components.";
constexpr const char* kReleaseError = "RELEASE_VERSION must equal APP_VERSION or use its -beta.N/-rc.N prerelease.";

class ReleaseVersionTable : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleaseVersionTable, AcceptsOrRefuses) {
    const auto& c = GetParam();
    const QString app = QString::fromUtf8(c.app_version);
    const QString release = QString::fromUtf8(c.release_version);
    if (!c.error) {
        EXPECT_EQ(release_version_for_artifacts(app, release), release);
        return;
    }
    EXPECT_EQ(quillmere::testing::error_what<ReleaseVersionError>([&] { release_version_for_artifacts(app, release); }),
              *c.error)
        << "accepted " << c.release_version << " for " << c.app_version;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseVersionTable,
    ::testing::Values(ReleaseCase{"1.1.1", "1.1.1", std::nullopt}, ReleaseCase{"1.1.1", "1.1.1-beta.1", std::nullopt},
                      ReleaseCase{"1.1.1", "1.1.1-rc.2", std::nullopt},
                      ReleaseCase{"10.20.300", "10.20.300-rc.10", std::nullopt},
                      ReleaseCase{"1.1.1", "1.1.1-rc.0", kReleaseError},
                      ReleaseCase{"1.1.1", "1.1.1-rc.02", kReleaseError},
                      ReleaseCase{"1.1.1", "1.1.1-rc.", kReleaseError},
                      ReleaseCase{"1.1.1", "1.1.1-rc.1x", kReleaseError},
                      ReleaseCase{"1.1.1", "1.1.1-alpha.1", kReleaseError},
                      ReleaseCase{"1.1.1", "1.1.1.rc.1", kReleaseError},
                      ReleaseCase{"1.1.1", "1.1.2", kReleaseError},
                      ReleaseCase{"1.1.1", "1.1.2-rc.1", kReleaseError},
                      ReleaseCase{"1.1.1", "", kReleaseError},
                      ReleaseCase{"1.1", "1.1", kAppVersionError},
                      ReleaseCase{"1.1.1.1", "1.1.1.1", kAppVersionError},
                      ReleaseCase{"v1.1.1", "v1.1.1", kAppVersionError},
                      ReleaseCase{"1.1.1 ", "1.1.1 ", kAppVersionError},
                      ReleaseCase{"1..1", "1..1", kAppVersionError}));

} // namespace
} // namespace quillmere::shell
