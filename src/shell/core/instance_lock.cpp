#include "shell/core/instance_lock.h"

#include "base/system_error.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quillmere::shell {

InstanceLock::InstanceLock(InstanceLockState state, base::UniqueFd fd, QString reason)
    : state_(state), fd_(std::move(fd)), reason_(std::move(reason)) {}

InstanceLock InstanceLock::take(const std::filesystem::path& data_dir) {
    try {
        base::create_private_directories(data_dir);
        const std::filesystem::path path = data_dir / INSTANCE_LOCK_FILE_NAME;
        // Opened for writing though nothing is written, so that a read-only data folder is told here and not
        // half-way through start-up. open_no_follow adds O_CLOEXEC: no child inherits the lock.
        base::UniqueFd fd = base::open_no_follow(path, O_RDWR | O_CREAT, base::PRIVATE_FILE_MODE);
        // flock, not fcntl: a POSIX record lock would be dropped by any close of this file in the process.
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) return {InstanceLockState::already_running, {}, {}};
            base::throw_errno(errno, path);
        }
        return {InstanceLockState::held, std::move(fd), {}};
    } catch (const std::system_error& error) {
        return {InstanceLockState::unavailable, {}, QString::fromLocal8Bit(error.what())};
    }
}

void InstanceLock::keep_until_exit() { static_cast<void>(fd_.release()); }

} // namespace quillmere::shell
