/*
 * Decides whether the source and target folders of a run can be reached, and waits within a budget
 * when they cannot. A check opens a folder and reads a little of its listing; for the target it
 * may also compare identity, with the held root or with the place the preview found.
 * ensure_available runs the check, throws at once when permission is refused, and otherwise spends
 * the delays one by one, checking again after each. The number of waits used stays in the guard,
 * so a later call goes on with the delays that are left.
 */
#include "folder_sync/engine/run/availability.h"

#include "folder_sync/engine/copy/held_target.h"

#include "base/paths.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

constexpr double WAIT_SLICE_SECONDS = 0.2;

// A listing entry of the longest name: its fixed part, a name of NAME_MAX bytes and its end, 8-byte aligned.
constexpr std::size_t longest_entry = (offsetof(struct dirent64, d_name) + NAME_MAX + 1 + 7) / 8 * 8;

QString joined(const QStringList& roots) { return roots.join(QStringLiteral(" and ")); }

QString capitalised(QString text) {
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

// lstat does not follow a link, so a dangling link counts as there, not as missing. An error other
// than ENOENT leaves open whether the path exists and is not taken as missing either.
bool is_missing(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A target that cannot be read, as `readable` tells, is available all the same when it is a new one to be made.
template <class Readable>
bool target_is_available(const fs::path& target, Readable&& readable) {
    if (readable(target)) return true;
    // Made absolute first, as a relative target such as "new" has an empty parent path that could
    // not be opened.
    const fs::path absolute = fs::absolute(target);
    const fs::path parent = absolute.parent_path();
    // For a target /mnt/disk/new that does not exist, a readable /mnt/disk makes it available;
    // when /mnt/disk is gone too, its open fails and the target is unavailable. The comparison
    // rules out the file-system root, which is its own parent.
    return is_missing(absolute) && parent != absolute && root_is_accessible(parent);
}

SyncError availability_error(const SyncConfig& config, SyncOperation operation, const QString& roots) {
    const bool preview = operation == SyncOperation::preview;
    const QString noun = preview ? QStringLiteral("Preview") : QStringLiteral("Sync");
    return SyncError(
        noun + QStringLiteral(" could not continue because the source or target folder stayed unavailable."),
        SyncFailureDetails{
            .error_code = preview ? QStringLiteral("preview_roots_unavailable") : QStringLiteral("sync_roots_unavailable"),
            .error_stage = QStringLiteral("availability"),
            .backend = config.sync_backend(),
            .is_retryable = false,
            .user_action_context = preview ? QStringLiteral("preview_running") : QStringLiteral("sync_running"),
            .safe_message = QStringLiteral("%1 paused because the %2 stayed unavailable. Reconnect it and try again.")
                                .arg(noun, roots),
        });
}

// 0 when the folder's listing can be opened and read, else the error of the step that failed.
int folder_read_error(const fs::path& path) {
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return errno;
    alignas(8) char buffer[longest_entry];
    // errno is taken before `fd` closes at the end of the scope, so closing cannot change the
    // result. Zero bytes mean the end of the listing, which is no error.
    return ::syscall(SYS_getdents64, fd.get(), buffer, sizeof buffer) < 0 ? errno : 0;
}

SyncError unreadable_root_error(const SyncConfig& config, bool source, const fs::path& path, int error,
                                SyncOperation operation) {
    const QString side = source ? QStringLiteral("source") : QStringLiteral("target");
    const QString folder = base::display_path(path);
    const QString reason = QString::fromStdString(std::generic_category().message(error));
    // The three values go in with one arg() call, which replaces them in a single pass: a folder
    // name that contains "%3" stays as it is.
    return SyncError(
        QStringLiteral("The %1 folder %2 cannot be read: %3.").arg(side, folder, reason),
        SyncFailureDetails{
            .error_code = side + QStringLiteral("_folder_unreadable"),
            .error_stage = QStringLiteral("scan"),
            .backend = config.sync_backend(),
            .is_retryable = false,
            .user_action_context = operation == SyncOperation::preview ? QStringLiteral("preview_running")
                                                                         : QStringLiteral("sync_running"),
            .safe_message = QStringLiteral("The %1 folder %2 cannot be read (%3). Check its permissions, then run "
                                           "Preview again.")
                                .arg(side, folder, reason),
        });
}

} // namespace

// Climbs from the target to the first path that exists, counting the steps. For /mnt/disk/a/b
// where just /mnt/disk exists, two steps up give levels_up 2 with the device and inode of
// /mnt/disk.
std::optional<TargetPlace> TargetPlace::of(const fs::path& target) {
    fs::path at = fs::absolute(target).lexically_normal();
    // A trailing slash leaves an empty file name, and parent_path() of /mnt/disk/ is /mnt/disk,
    // the same folder. Dropping the slash here keeps the first step up from being counted as a
    // level that is none.
    if (!at.has_filename() && at.has_parent_path() && at != at.root_path()) at = at.parent_path();
    for (int levels = 0;; ++levels) {
        struct stat st{};
        if (::stat(at.c_str(), &st) == 0) {
            // Something other than a folder ends the search without a place; the climb does not go
            // on past it.
            if (!S_ISDIR(st.st_mode)) return std::nullopt;
            return TargetPlace{.levels_up = levels, .device = st.st_dev, .inode = st.st_ino};
        }
        // ENOENT alone means "not there, look above". After another error, such as EACCES, the
        // path may well exist, and climbing on would record the wrong folder. The root test ends
        // the loop, since the root's parent is the root again.
        if (errno != ENOENT || at == at.root_path() || !at.has_parent_path()) return std::nullopt;
        at = at.parent_path();
    }
}

// Plain decimal numbers, so that parse() can read them back: the target itself on device 2049 with
// inode 131 gives "0:2049:131".
QString TargetPlace::text() const {
    return QStringLiteral("%1:%2:%3")
        .arg(levels_up)
        .arg(static_cast<qulonglong>(device))
        .arg(static_cast<qulonglong>(inode));
}

std::optional<TargetPlace> TargetPlace::parse(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(':'));
    // split() keeps empty parts, so "0::131" passes this count and is refused below, where the
    // empty device fails to convert.
    if (parts.size() != 3) return std::nullopt;
    bool ok_levels = false, ok_device = false, ok_inode = false;
    TargetPlace place{.levels_up = parts[0].toInt(&ok_levels),
                      .device = static_cast<dev_t>(parts[1].toULongLong(&ok_device)),
                      .inode = static_cast<ino_t>(parts[2].toULongLong(&ok_inode))};
    // A negative level has to be refused: the loop in holds() would take no step for it and treat
    // it like 0.
    if (!ok_levels || !ok_device || !ok_inode || place.levels_up < 0) return std::nullopt;
    return place;
}

bool TargetPlace::holds(const fs::path& target) const {
    fs::path at = fs::absolute(target).lexically_normal();
    // The same trimming as in of(), so that both count levels from the same starting path.
    if (!at.has_filename() && at.has_parent_path() && at != at.root_path()) at = at.parent_path();
    // Goes up exactly the recorded number of levels instead of looking for the nearest existing
    // folder. With levels_up 2 and /mnt/disk/a/b it looks at /mnt/disk, even when a and b have
    // been made in the meantime.
    for (int i = 0; i < levels_up; ++i) at = at.parent_path();
    struct stat st{};
    // Inode numbers are unique just within one file system, so the device has to match as well; it
    // is what tells a mounted disk from the bare mount point left behind.
    return ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == device && st.st_ino == inode;
}

WaitTiming real_wait_timing() {
    return WaitTiming{
        .monotonic_now = monotonic_seconds,
        .sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
    };
}

bool root_is_accessible(const fs::path& path) {
    // It runs before every batch: one small read of the listing, not the library's whole-buffer one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(8) char buffer[longest_entry];
    // getdents64 fails with EINVAL when the next entry does not fit the buffer. With less room
    // than the longest entry needs, a readable folder could look unavailable because of one long
    // file name.
    const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    ::close(fd);
    return n >= 0;
}

bool RootProbe::accessible(const fs::path& path) {
    base::UniqueFd fresh(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fresh) return false;
    struct stat st{};
    if (::fstat(fresh.get(), &st) != 0) return false;
    // On the first check, or when the path now leads to another folder, the fresh descriptor is
    // kept and reading starts at the beginning of its listing. Otherwise the fresh one has done
    // its work by showing that the path still leads to the held folder, and it closes on return.
    if (!held_ || st.st_dev != device_ || st.st_ino != inode_) {
        held_ = std::move(fresh);
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    // Room for one entry of the longest name and little more: every entry read costs a hash and a sort in a
    // hashed listing, and one entry is all the check needs.
    alignas(8) char buffer[longest_entry];
    const long n = ::syscall(SYS_getdents64, held_.get(), buffer, sizeof buffer);
    if (n < 0) {
        // A descriptor that failed is let go, so the next check starts over with a newly opened
        // one instead of failing on the old one again.
        held_ = base::UniqueFd();
        return false;
    }
    // At the end of the listing: the next check reads it from its start again.
    if (n == 0 && ::lseek(held_.get(), 0, SEEK_SET) != 0) held_ = base::UniqueFd();
    return true;
}

// A check without memory: it uses no probes and compares neither the held target nor the expected
// place, unlike the guard's own current_unavailable_roots().
QStringList unavailable_roots(const SyncConfig& config) {
    QStringList roots;
    if (!root_is_accessible(config.source())) roots.append(QStringLiteral("source folder"));
    if (!target_is_available(config.target(), root_is_accessible)) roots.append(QStringLiteral("target folder"));
    return roots;
}

QStringList AvailabilityGuard::current_unavailable_roots() const {
    QStringList roots;
    if (!source_probe_.accessible(config_.source())) roots.append(QStringLiteral("source folder"));
    // The probe answers for the target itself. For a target still to be made, the parent is tested
    // by root_is_accessible, so the probe never comes to hold the parent.
    bool target = target_is_available(config_.target(), [this](const fs::path& path) { return target_probe_.accessible(path); });
    // A readable folder at the path is not enough, as it may be a different one. The held target
    // decides once there is one, and the expected place is then no longer asked.
    if (target && held_target_) {
        target = held_target_->reached();
    } else if (target && expected_target_) {
        target = expected_target_->holds(config_.target());
    }
    if (!target) roots.append(QStringLiteral("target folder"));
    return roots;
}

void AvailabilityGuard::refuse_unreadable_roots(SyncOperation operation) const {
    for (const bool source : {true, false}) {
        const fs::path& root = source ? config_.source() : config_.target();
        const int error = folder_read_error(root);
        // Other errors, such as ENOENT or EIO, may pass when a disk comes back and are left to the
        // waits; a target still to be made gives ENOENT and is not refused here. The source is
        // tested first, so it is the one named when both are refused.
        if (error == EACCES || error == EPERM) throw unreadable_root_error(config_, source, root, error, operation);
    }
}

SyncError mirror_repreview_error(const SyncConfig& config, const QString& message, const QString& safe_message) {
    return SyncError(message, SyncFailureDetails{
                                  .error_code = QStringLiteral("sync_mirror_repreview_required"),
                                  .error_stage = QStringLiteral("delete_guard"),
                                  .backend = config.sync_backend(),
                                  .is_retryable = false,
                                  .user_action_context = QStringLiteral("sync_running"),
                                  .safe_message = safe_message,
                              });
}

SyncError mirror_revalidation_error(const SyncConfig& config) {
    return mirror_repreview_error(
        config, QStringLiteral("Mirror sync requires a fresh preview after a reconnect or interruption."),
        QStringLiteral("Mirror sync needs a fresh Preview because the source or target was interrupted during this run."));
}

AvailabilityGuard::AvailabilityGuard(SyncConfig config, std::vector<double> reconnect_delays, WaitTiming timing)
    : config_(std::move(config)), delays_(std::move(reconnect_delays)), timing_(std::move(timing)) {
    // A caller may replace just one of the two functions; an empty one gets the real version here,
    // as calling an empty std::function would throw.
    if (!timing_.monotonic_now) timing_.monotonic_now = monotonic_seconds;
    if (!timing_.sleep) timing_.sleep = real_wait_timing().sleep;
}

bool AvailabilityGuard::ensure_available(SyncOperation operation, const EnsureAvailableOptions& options) {
    QStringList missing = current_unavailable_roots();
    if (missing.isEmpty()) return false;
    // Comes before the first wait, so that a refused permission does not use up delays meant for a
    // reconnect.
    refuse_unreadable_roots(operation);
    // The names of the first check stand in every message of this call.
    const QString roots = joined(missing);
    const int budget = static_cast<int>(delays_.size());
    while (!missing.isEmpty()) {
        // Tested before each wait, so the last delay is still followed by a check of the roots
        // before this throws. With an empty delay list, the first unavailable root ends the call.
        if (waits_used_ >= budget) throw availability_error(config_, operation, roots);
        const double delay = delays_[static_cast<std::size_t>(waits_used_)];
        // Counted before the sleep, so a cancelled wait is spent too and the message counts from
        // 1. With the default delays, a call that follows two used waits starts with "3/5" and 10
        // s.
        ++waits_used_;
        const QString seconds = QString::number(delay);
        const QString line = QStringLiteral("Waiting for the %1 to reconnect (%2/%3, %4s).")
                                 .arg(roots, QString::number(waits_used_), QString::number(budget), seconds);
        if (options.log) options.log(line);
        emit_activity(options.activity, line, QStringLiteral("warning"));
        emit_progress(options.progress, QStringLiteral("Waiting for source or target folder"),
                      {.detail = capitalised(roots) + QStringLiteral(" unavailable; retrying in ") + seconds +
                                 QLatin1Char('s'),
                       .busy = true});
        const double start = timing_.monotonic_now();
        for (;;) {
            const double elapsed = timing_.monotonic_now() - start;
            if (elapsed >= delay) break;
            if (cancel_requested(options.should_cancel)) throw SyncCancelled(QStringLiteral("Sync canceled by user."));
            // The rest of the delay is worked out from the clock, not by adding up slices, so
            // sleeps that run long do not lengthen the whole wait by much. A delay of 0.5 s sleeps
            // about 0.2, 0.2 and 0.1 s.
            timing_.sleep(std::min(WAIT_SLICE_SECONDS, delay - elapsed));
        }
        // Both roots are checked again, not just those missing before: one that left during the
        // wait keeps the loop going.
        missing = current_unavailable_roots();
    }
    // Reached when a wait has ended with both roots available; the throws above leave the flag as
    // it was.
    had_reconnect_event_ = true;
    const QString line = QStringLiteral("The %1 reconnected. Resuming.").arg(roots);
    if (options.log) options.log(line);
    emit_activity(options.activity, line, QStringLiteral("warning"));
    emit_progress(options.progress, QStringLiteral("Resuming after reconnect"),
                  {.detail = capitalised(roots) + QStringLiteral(" is available again"), .busy = true});
    return true;
}

} // namespace quillmere::folder_sync
