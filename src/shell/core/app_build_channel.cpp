/*
 * Turns the QM_PACKAGED_BUILD number, fixed at compile time, into a yes or no and a channel name.
 */
#include "shell/core/app_build_channel.h"

#ifndef QM_PACKAGED_BUILD
#error "QM_PACKAGED_BUILD must be defined by the build"
#endif

namespace quillmere::shell {

bool is_packaged_build() { return QM_PACKAGED_BUILD != 0; }

QString build_channel() { return is_packaged_build() ? QString(BUILD_CHANNEL_PROD) : QString(BUILD_CHANNEL_DEV); }

} // namespace quillmere::shell
