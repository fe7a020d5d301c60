#pragma once

// A launch that does not get the data folder: another Quillmere has it, or it cannot be locked at all. The
// person is told on standard error and in a dialog; nothing is written into the data folder.

#include "shell/core/instance_lock.h"

#include <QString>

namespace quillmere::app {

inline constexpr int REFUSED_LAUNCH_EXIT_STATUS = 1;

struct LaunchRefusal {
    QString title;
    QString summary;
    bool operator==(const LaunchRefusal&) const = default;
};

// What to tell for a lock that is not held.
LaunchRefusal launch_refusal(const shell::InstanceLock& lock);

// Writes the refusal to standard error, shows it until it is dismissed (or a terminal signal closes it) and
// returns the exit status. GUI thread, with the application and its stylesheet in place.
int refuse_launch(const LaunchRefusal& refusal);

} // namespace quillmere::app
