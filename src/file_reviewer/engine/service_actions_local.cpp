#include "file_reviewer/engine/service_actions_local.h"

#include "base/safe_file.h"
#include "base/system_error.h"
#include "file_reviewer/engine/service_common.h"

#include <cerrno>
#include <cmath>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quillmere::file_reviewer {

namespace fs = std::filesystem;

namespace {

double modified_seconds(const struct stat& st) {
#ifdef __APPLE__
    return static_cast<double>(st.st_mtimespec.tv_sec) + static_cast<double>(st.st_mtimespec.tv_nsec) / 1e9;
#else
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
#endif
}

void block_copy(const fs::path& source, int destination_fd) {
    base::UniqueFd in = base::open_no_follow(source, O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(CHUNK_SIZE);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            base::throw_errno(errno, "read failed", source);
        }
        if (n == 0) break;
        base::write_all(destination_fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

} // namespace

bool has_source_changed(const FileReviewFileRecord& record) {
    struct stat st {};
    if (::lstat(record.path.c_str(), &st) != 0) base::throw_errno(errno, "status failed", record.path);
    if (st.st_size != record.size) return true;
    return std::fabs(modified_seconds(st) - record.modified_time) > 1.0;
}

void transfer_local_file(const FileReviewFileRecord& record, const fs::path& destination, const TransferContext& context,
                         std::vector<FileActionRecord>& out) {
    const fs::path source(record.path);
    if (!fs::exists(source)) {
        FileActionRecord missing = transfer_record(record, destination, OUTCOME_MISSING_AT_ACTION_TIME,
                                                   QStringLiteral("File was already missing."));
        out.push_back(std::move(missing));
        return;
    }
    const bool changed = has_source_changed(record);
    const bool destination_exists = fs::exists(destination);
    // Copying a file onto itself and then removing the source would leave no copy at all; a hard
    // link of the source counts as the same file.
    if (destination_exists && same_file(source, destination)) {
        out.push_back(transfer_record(record, destination, context.failed_outcome(),
                                      QStringLiteral("Action failed: Destination is the source file itself."), changed));
        return;
    }
    if (destination_exists && !context.options.overwrite_conflicts) {
        out.push_back(transfer_record(record, destination, OUTCOME_SKIPPED_CONFLICT,
                                      QStringLiteral("Destination already exists."), changed));
        return;
    }
    fs::create_directories(destination.parent_path());

    const FileActionServices& services = context.options.services;
    std::optional<base::RemoveOnExit> part_guard;
    try {
        revalidate_source_for_action(record, context.resolved_root);
        auto [part, fd] = create_part_file(destination.parent_path());
        part_guard.emplace(part);  // the part file never outlives a failure
        struct stat st {};
        if (::lstat(source.c_str(), &st) != 0) base::throw_errno(errno, "status failed", source);
        if (services.copy_contents) {
            services.copy_contents(source, fd.get());
        } else {
            block_copy(source, fd.get());
        }
        if (::fchmod(fd.get(), st.st_mode & 07777) != 0) base::throw_errno(errno, "chmod failed", part);
        fd.close();
        if (!files_match(source, part)) {
            std::error_code ec;
            fs::remove(part, ec);
            throw FileReviewerActionError(QStringLiteral("Copied file verification failed."));
        }
        // Times last: reading the copy for its digest may have moved its access time.
#ifdef __APPLE__
        const struct timespec times[2] = {st.st_atimespec, st.st_mtimespec};
#else
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
#endif
        if (::utimensat(AT_FDCWD, part.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) base::throw_errno(errno, "utime failed", part);
        fs::rename(part, destination);
        part_guard->release();
        if (context.remove_source) {
            if (same_file(source, destination)) {
                throw FileReviewerActionError(QStringLiteral("Destination is the source file itself."));
            }
            // A verified move removes its source for good; the trash would only keep a second copy.
            trash::service_or_system(services.trash).remove_for_good(source);
        }
        const QString note = changed ? QStringLiteral("Changed since scan but copied anyway. ") + context.done_note()
                                     : context.done_note();
        out.push_back(transfer_record(record, destination, context.succeeded_outcome(), note, changed));
    } catch (const std::exception& error) {
        part_guard.reset();
        out.push_back(transfer_record(record, destination, context.failed_outcome(),
                                      QStringLiteral("Action failed: ") + action_error_text(error), changed));
    }
}

FileActionRecord delete_local_file(const FileReviewFileRecord& record, const FileActionServices& services) {
    const fs::path path(record.path);
    FileActionRecord out;
    out.source_path = path;
    if (!fs::exists(path)) {
        out.outcome = QString::fromLatin1(OUTCOME_MISSING_AT_ACTION_TIME);
        out.note = QStringLiteral("File was already missing.");
        return out;
    }
    try {
        // A folder that now stands at the path is never trashed whole; a link goes by itself.
        if (!base::path_is_symlink(path) && !base::is_regular_file_no_follow(path)) {
            throw FileReviewerActionError(QStringLiteral("Path is no longer a regular file."));
        }
        trash::TrashService& service = trash::service_or_system(services.trash);
        const auto trashed = service.move_one(path);
        if (trashed == trash::TrashOutcome::timed_out) {
            // The tool may have moved part of the file already: never removed for good after that.
            throw FileReviewerActionError(QString::fromLatin1(trash::TRASH_TIMED_OUT_MESSAGE));
        }
        if (trashed == trash::TrashOutcome::moved) {
            out.note = QStringLiteral("Deleted");
        } else {
            service.remove_for_good(path);
            out.note = QStringLiteral("Deleted permanently after Trash was unavailable.");
        }
        out.outcome = QString::fromLatin1(OUTCOME_DELETE_SUCCEEDED);
    } catch (const std::exception& error) {
        out.outcome = QString::fromLatin1(OUTCOME_DELETE_FAILED);
        out.note = QStringLiteral("Delete failed: ") + action_error_text(error);
    }
    return out;
}

} // namespace quillmere::file_reviewer
