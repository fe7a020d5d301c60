/*
 * Copies one batch of files by running rsync as a child process. run_rsync writes the paths to a
 * private temporary list, builds the command around that list, sends the process output straight
 * to the log file and polls until the process ends or a cancel is requested. The list has to exist
 * for as long as rsync may read it, so its removal is tied to leaving run_rsync, by return or by
 * exception.
 */
#include "folder_sync/engine/copy/rsync_backend.h"

#include "folder_sync/engine/output/fs_errors.h"
#include "errors/sync_errors.h"
#include "folder_sync/engine/output/text_output.h"

#include "base/child_process.h"
#include "base/paths.h"
#include "base/safe_file.h"
#include "storage/storage_location.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

QString folder_argument(const fs::path& folder) {
    QString text = base::to_qstring(storage::absolute_local_path(folder));
    if (!text.endsWith(QLatin1Char('/'))) text += QLatin1Char('/');
    return text;
}

// Every path gets a terminator, the last one included, as --from0 expects: "a" and "b/c" become
// six bytes. A NUL cannot occur in a file name, so names with spaces or line breaks stay whole.
std::string list_bytes(const RelativePaths& paths) {
    std::string bytes;
    for (const auto& path : paths) {
        bytes += posix_text(path);
        bytes += '\0';
    }
    return bytes;
}

// A new list file only this user can read, in the system's temporary folder.
base::UniqueFd create_list_file(fs::path& list_file) {
    const fs::path folder = base::to_path(QDir::tempPath());
    // O_EXCL makes the open fail if the random name is already taken, so an existing file is never
    // reused. Only that failure is retried, up to nine attempts in all; any other error is thrown
    // at once.
    for (int attempt = 0;; ++attempt) {
        const auto suffix = QString::number(QRandomGenerator::system()->generate64(), 36).toStdString();
        list_file = folder / ("quillmere-rsync-" + suffix + ".list");
        base::UniqueFd fd(::open(list_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) return fd;
        if (errno != EEXIST || attempt >= 8) throw_errno(errno, list_file);
    }
}

[[noreturn]] void stop_and_cancel(QProcess& process, Logger& logger, const RsyncTiming& timing) {
    logger.log(QStringLiteral("Cancel requested; stopping active rsync process."));
    process.terminate();
    if (!process.waitForFinished(static_cast<int>(timing.stop_grace.count()))) {
        logger.log(QStringLiteral("rsync did not stop after terminate; killing process."));
        process.kill();
        // This wait has no time limit, so the process has ended before the exception unwinds
        // run_rsync and the list file is removed.
        process.waitForFinished(-1);
    }
    throw SyncCancelled(QStringLiteral("Sync canceled by user."));
}

} // namespace

QStringList rsync_command(const SyncConfig& config, const fs::path& list_file) {
    // No --partial: between two local folders rsync copies whole files, so a partial file is never a basis
    // for the next attempt; kept, it would only stand under the file's name in place of its old version.
    return {config.rsync_bin(),
            QStringLiteral("-av"),
            QStringLiteral("--sparse"),
            QStringLiteral("--files-from=") + base::to_qstring(list_file),
            QStringLiteral("--from0"),
            QStringLiteral("--"),
            folder_argument(config.source()),
            folder_argument(config.target())};
}

// An existing list is emptied and rewritten and keeps its permission bits, as 0600 applies only to
// a file created here. O_NOFOLLOW makes the open fail when the last part of the path is a symlink.
void write_batch_file(const RelativePaths& paths, const fs::path& list_file) {
    base::UniqueFd fd(::open(list_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) throw_errno(errno, list_file);
    base::write_all(fd.get(), list_bytes(paths));
    fd.close();
}

int run_rsync(const SyncConfig& config, const RelativePaths& paths, Logger& logger, const ShouldCancel& should_cancel,
              const RsyncTiming& timing) {
    // An empty batch counts as success before the log file is looked at, so it needs none.
    if (paths.empty()) return 0;
    fs::path list_file;
    {
        base::UniqueFd fd = create_list_file(list_file);
        base::RemoveOnExit remove_list(list_file);
        base::write_all(fd.get(), list_bytes(paths));
        fd.close();
        // The inner guard removes the list if writing it fails. Without this release it would also
        // delete the finished list at the end of the block, before rsync had read it; the guard
        // below takes over for the rest of the function.
        remove_list.release();
    }
    base::RemoveOnExit remove_list(list_file);

    if (!logger.log_file()) throw std::runtime_error("run_rsync requires a log file destination.");
    const fs::path log_file = *logger.log_file();
    prepare_regular_output_file(log_file);

    const QStringList command = rsync_command(config, list_file);
    QProcess process;
    process.setProgram(command.front());
    process.setArguments(command.mid(1));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(base::to_qstring(log_file), QIODevice::Append);
    base::tie_child_to_parent(process);
    process.start();
    if (!process.waitForStarted(-1)) {
        logger.log(QStringLiteral("rsync failed to start: ") + process.errorString());
        return 1;
    }
    // The wait doubles as the pause between cancel checks: it returns early when rsync ends,
    // otherwise after poll_interval. A cancel that comes once the process has ended is not looked
    // at here, and the exit status is returned.
    while (process.state() != QProcess::NotRunning) {
        if (cancel_requested(should_cancel)) stop_and_cancel(process, logger, timing);
        process.waitForFinished(static_cast<int>(timing.poll_interval.count()));
    }
    // A process ended by signal 9 gives -9, which cannot be confused with rsync's own exit codes,
    // as those are not negative.
    if (process.exitStatus() == QProcess::CrashExit) return -process.exitCode();
    return process.exitCode();
}

} // namespace quillmere::folder_sync
