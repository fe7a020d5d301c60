#include "app/launch_refusal.h"

#include "shell/core/app_metadata.h"
#include "shell/ui/dialogs.h"

#include <cstdio>

namespace quillmere::app {

LaunchRefusal launch_refusal(const shell::InstanceLock& lock) {
    if (lock.state() == shell::InstanceLockState::already_running) {
        return {QStringLiteral("Quillmere is already running."),
                QStringLiteral("Switch to the Quillmere window that is open, or close it before you open "
                               "Quillmere again.")};
    }
    return {QStringLiteral("Quillmere cannot use its data folder."),
            lock.reason() + QStringLiteral("\nCheck that the disk is connected, can be written to and has free "
                                           "space, then open Quillmere again.")};
}

int refuse_launch(const LaunchRefusal& refusal) {
    const QByteArray text = (refusal.title + QLatin1Char('\n') + refusal.summary + QLatin1Char('\n')).toLocal8Bit();
    std::fputs(text.constData(), stderr);
    std::fflush(stderr);
    shell::show_message_dialog(nullptr, {.window_title = QString(shell::APP_DISPLAY_NAME),
                                         .title = refusal.title,
                                         .summary = refusal.summary});
    return REFUSED_LAUNCH_EXIT_STATUS;
}

} // namespace quillmere::app
