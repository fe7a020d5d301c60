#pragma once

#include <QLatin1StringView>
#include <QString>

namespace quillmere::shell {

inline constexpr QLatin1StringView BUILD_CHANNEL_PROD{"prod"};
inline constexpr QLatin1StringView BUILD_CHANNEL_DEV{"dev"};

// True for the packaged application, false for a run from the source tree.
// The packaging step sets it through the QM_PACKAGED_BUILD build option.
bool is_packaged_build();

// BUILD_CHANNEL_PROD for a packaged build, else BUILD_CHANNEL_DEV.
QString build_channel();

} // namespace quillmere::shell
