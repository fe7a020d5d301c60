#pragma once

// One Quillmere per data folder. Two launches on one state database would empty and reuse each other's runs,
// so a launch holds an exclusive lock on a file in the data folder before it writes anything there. The
// kernel drops the lock when the process ends, however it ends, so no stale lock is ever left to clean up;
// the file itself stays and is never written.

#include "base/safe_file.h"

#include <QString>

#include <filesystem>

namespace quillmere::shell {

inline constexpr char INSTANCE_LOCK_FILE_NAME[] = "instance.lock";

enum class InstanceLockState {
    held,             // this process has the data folder
    already_running,  // another process holds it
    unavailable,      // the folder or its lock file cannot be made, opened for writing or locked
};

class InstanceLock {
public:
    // Creates the data folder when it is missing and never waits for another holder. The descriptor stays out
    // of child processes, so a helper that outlives the program does not keep the folder locked.
    static InstanceLock take(const std::filesystem::path& data_dir);

    InstanceLock(InstanceLock&&) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) noexcept = default;

    InstanceLockState state() const { return state_; }
    bool held() const { return state_ == InstanceLockState::held; }
    // Why it is unavailable: the path and the system's text ("/data/quill-mere: Read-only file system").
    const QString& reason() const { return reason_; }

    // Leaves the lock with the process until it ends, so that nothing which still runs or logs after the
    // caller's scope shares the folder with a newer launch.
    void keep_until_exit();

private:
    InstanceLock(InstanceLockState state, base::UniqueFd fd, QString reason);

    InstanceLockState state_;
    base::UniqueFd fd_;  // released (not closed) by keep_until_exit
    QString reason_;
};

} // namespace quillmere::shell
