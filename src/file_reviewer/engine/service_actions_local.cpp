#include "file_reviewer/engine/service_actions_local.h"

#include "base/safe_file.h"
#include "base/sha256.h"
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

std::int64_t change_time_ns(const struct stat& st) {
#ifdef __APPLE__
    const struct timespec& changed = st.st_ctimespec;
#else
    const struct timespec& changed = st.st_ctim;
#endif
    return static_cast<std::int64_t>(changed.tv_sec) * 1'000'000'000 + changed.tv_nsec;
}

// Another size or time, or another file at the name (its inode, where the scan recorded one).
bool differs_from_scan(const FileReviewFileRecord& record, const struct stat& st, double time_tolerance) {
    if (st.st_size != record.size || std::fabs(modified_seconds(st) - record.modified_time) > time_tolerance) {
        return true;
    }
    return record.inode != 0 && static_cast<std::uint64_t>(st.st_ino) != record.inode;
}

// Not the file the scan saw, also where its size and time were put back after a write: then its change time
// moved. Rows stored without a change time keep the size and time test.
bool is_other_than_scanned(const FileReviewFileRecord& record, const struct stat& st) {
    if (differs_from_scan(record, st, 1e-6)) return true;
    return record.change_time_ns != 0 && change_time_ns(st) != record.change_time_ns;
}

[[noreturn]] void refuse(const QString& message) { throw FileReviewerActionError(message); }

void block_copy(int source_fd, const fs::path& source, int destination_fd) {
    std::vector<char> buffer(CHUNK_SIZE);
    for (;;) {
        const ssize_t n = ::read(source_fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            base::throw_errno(errno, "read failed", source);
        }
        if (n == 0) break;
        base::write_all(destination_fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

std::int64_t size_of_fd(int fd) { return base::HeldFolder::identity_of_fd(fd).size; }

// SHA-256 of what an open file holds, read from its start in CHUNK_SIZE blocks.
std::string digest_of_fd(int fd) {
    base::Sha256 hash;
    std::vector<char> buffer(CHUNK_SIZE);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read failed");
        }
        if (n == 0) break;
        hash.update(buffer.data(), static_cast<std::size_t>(n));
        offset += n;
    }
    return hash.hex_digest();
}

// Equal sizes and equal digests (digests only when the sizes agree).
bool contents_match(int source_fd, int copy_fd) {
    if (size_of_fd(source_fd) != size_of_fd(copy_fd)) return false;
    return digest_of_fd(source_fd) == digest_of_fd(copy_fd);
}

// The source as the scan found it, reached from the held root without following a link.
struct HeldSource {
    base::HeldEntry entry;
    base::UniqueFd fd;
    struct stat status {};
    base::FileIdentity identity;
};

HeldSource hold_source(const FileReviewFileRecord& record, const TransferContext& context) {
    const auto relative = path_below_root(fs::path(record.path()), context.options.root, context.resolved_root);
    if (!relative) refuse(QStringLiteral("Source file is no longer inside the scanned root."));
    HeldSource source;
    try {
        source.entry = base::hold_entry(context.roots.source(), *relative);
        // Non-blocking, so that a FIFO put in its place cannot hang the open; the type is checked below.
        source.fd = source.entry.folder.open_entry(source.entry.name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    } catch (const std::system_error& error) {
        if (error.code().value() == ELOOP) refuse(QStringLiteral("Source folder became a symlink after scan."));
        throw;
    }
    if (::fstat(source.fd.get(), &source.status) != 0) base::throw_errno(errno, "status failed", record.path());
    if (!S_ISREG(source.status.st_mode)) refuse(QStringLiteral("Source path is no longer a regular file."));
    source.identity = base::FileIdentity::of(source.status);
    return source;
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

FileKey key_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

} // namespace

bool has_source_changed(const FileReviewFileRecord& record) {
    struct stat st {};
    if (::lstat(record.paths.path_c_str(), &st) != 0) base::throw_errno(errno, "status failed", record.path());
    // Only the note: a time set within a second moves the change time too, and still counts as unchanged.
    return differs_from_scan(record, st, 1.0);
}

void transfer_local_file(const FileReviewFileRecord& record, const fs::path& destination, const TransferContext& context,
                         std::vector<FileActionRecord>& out) {
    const fs::path source(record.path());
    if (!fs::exists(source)) {
        FileActionRecord missing = transfer_record(record, destination, FileOutcome::missing_at_action_time,
                                                   QStringLiteral("File was already missing."));
        out.push_back(std::move(missing));
        return;
    }
    const bool changed = has_source_changed(record);
    const auto failed = [&](const QString& message) {
        out.push_back(transfer_record(record, destination, context.failed_outcome(),
                                      QStringLiteral("Action failed: ") + message, changed));
    };
    // Everything below the destination root is reached through held folders, never through a link.
    auto place = find_destination(context, destination, failed);
    if (!place) return;
    // A target reached by another path (a bind mount, another spelling of the name) may be a file this batch
    // placed: replacing it would lose that copy.
    if (place->existing && context.ledger.was_placed(key_of(*place->existing))) {
        out.push_back(transfer_record(record, destination, FileOutcome::skipped_conflict,
                                      QStringLiteral("Another selected file would write to the same destination.")));
        return;
    }
    // Copying a file onto itself and then removing the source would leave no copy at all; a hard
    // link of the source counts as the same file.
    struct stat source_status {};
    if (place->existing && ::lstat(source.c_str(), &source_status) == 0 && same_inode(*place->existing, source_status)) {
        failed(QStringLiteral("Destination is the source file itself."));
        return;
    }
    if (place->existing && !context.options.overwrite_conflicts) {
        out.push_back(transfer_record(record, destination, FileOutcome::skipped_conflict,
                                      QStringLiteral("Destination already exists."), changed));
        return;
    }
    // Overwriting a selected file before its own turn would lose it.
    if (place->existing && context.ledger.is_selected_source(key_of(*place->existing))) {
        out.push_back(transfer_record(record, destination, FileOutcome::skipped_conflict,
                                      QStringLiteral("Destination is another selected file."), changed));
        return;
    }
    if (!make_destination_folder(context, destination, *place, failed)) return;
    const base::HeldFolder& folder = *place->folder;
    const std::string& name = place->name;

    const FileActionServices& services = context.options.services;
    try {
        revalidate_source_for_action(record, context.resolved_root);
        HeldSource held = hold_source(record, context);
        context.roots.check_destination();
        context.roots.clean_once(folder);
        PartFile part(folder, services.unnamed_temporaries);  // never outlives a failure
        if (services.copy_contents) {
            services.copy_contents(source, part.fd());
        } else {
            block_copy(held.fd.get(), source, part.fd());
        }
        if (::fchmod(part.fd(), held.status.st_mode & 07777) != 0) base::throw_errno(errno, "chmod failed", destination);
        if (!contents_match(held.fd.get(), part.fd())) refuse(QStringLiteral("Copied file verification failed."));
        // Times last: reading the copy for its digest may have moved its access time.
#ifdef __APPLE__
        const struct timespec times[2] = {held.status.st_atimespec, held.status.st_mtimespec};
#else
        const struct timespec times[2] = {held.status.st_atim, held.status.st_mtim};
#endif
        if (::futimens(part.fd(), times) != 0) base::throw_errno(errno, "utime failed", destination);
        // The copy may have taken long enough for the disk to leave.
        context.roots.check_destination();
        const base::FileIdentity copy = base::HeldFolder::identity_of_fd(part.fd());
        try {
            part.place(name, context.options.overwrite_conflicts);
        } catch (const std::system_error& error) {
            if (error.code().value() != EEXIST) throw;
            // Made meanwhile by someone else: kept, as any existing destination is without overwriting.
            out.push_back(transfer_record(record, destination, FileOutcome::skipped_conflict,
                                          QStringLiteral("Destination already exists."), changed));
            return;
        }
        context.ledger.placed({copy.device, copy.inode});
        const auto now = folder.stat_entry(name);
        if (!now || now->st_dev != copy.device || now->st_ino != copy.inode) {
            refuse(QStringLiteral("The copy is no longer at its destination; the source was kept."));
        }
        if (context.remove_source) {
            // A verified move removes its source for good; the trash would only keep a second copy. Only the
            // file that was copied goes: one changed since stays, beside its copy.
            const trash::TrashItem item{
                .folder = &held.entry.folder, .name = held.entry.name, .expected = held.identity};
            if (!trash::service_or_system(services.trash).remove_for_good(item)) {
                refuse(QStringLiteral("Source file changed after it was copied; it was kept."));
            }
        }
        const QString note = changed ? QStringLiteral("Changed since scan but copied anyway. ") + context.done_note()
                                     : context.done_note();
        out.push_back(transfer_record(record, destination, context.succeeded_outcome(), note, changed));
    } catch (const OperationCanceled&) {
        throw;
    } catch (const FileReviewerDestinationUnavailable&) {
        throw;
    } catch (const FileReviewerActionError& error) {
        failed(error.message());
    } catch (const std::exception& error) {
        failed(action_error_text(error));
    }
}

FileActionRecord delete_local_file(const FileReviewFileRecord& record, const FileBatchOptions& options,
                                   const HeldRoots& roots) {
    const fs::path path(record.path());
    FileActionRecord out;
    out.source_path = path;
    const auto missing = [&] {
        out.outcome = FileOutcome::missing_at_action_time;
        out.note = QStringLiteral("File was already missing.");
        return out;
    };
    if (!fs::exists(path)) return missing();
    try {
        const fs::path resolved_root =
            options.root.empty() ? fs::path() : fs::weakly_canonical(fs::absolute(options.root));
        const auto relative = path_below_root(path, options.root, resolved_root);
        if (!relative) refuse(QStringLiteral("File is not inside the scanned root."));
        base::HeldEntry entry;
        try {
            entry = base::hold_entry(roots.source(), *relative);
        } catch (const std::system_error& error) {
            const int code = error.code().value();
            if (code == ENOENT || code == ENOTDIR) return missing();
            if (code == ELOOP) refuse(QStringLiteral("A folder on the path became a symlink after scan."));
            throw;
        }
        const auto st = entry.folder.stat_entry(entry.name);
        if (!st) return missing();
        // A folder or a link that now stands at the path is not the file that was listed.
        if (!S_ISREG(st->st_mode)) refuse(QStringLiteral("Path is no longer a regular file."));
        // Compared before the trash or the removal renames it, which moves its change time.
        const QString changed = QStringLiteral("File changed since scan.");
        if (is_other_than_scanned(record, *st)) refuse(changed);
        const trash::TrashItem item{.folder = &entry.folder, .name = entry.name, .expected = base::FileIdentity::of(*st)};
        switch (trash::trash_or_remove(trash::service_or_system(options.services.trash), item)) {
        case trash::RemovalStep::trashed:
            out.note = QStringLiteral("Deleted");
            break;
        case trash::RemovalStep::removed_for_good:
            out.note = QStringLiteral("Deleted permanently after Trash was unavailable.");
            break;
        case trash::RemovalStep::timed_out:
            refuse(QString::fromLatin1(trash::TRASH_TIMED_OUT_MESSAGE));
        case trash::RemovalStep::changed:
            refuse(changed);
        }
        out.outcome = FileOutcome::delete_succeeded;
    } catch (const OperationCanceled&) {
        throw;
    } catch (const FileReviewerActionError& error) {
        out.outcome = FileOutcome::delete_failed;
        out.note = QStringLiteral("Delete failed: ") + error.message();
    } catch (const std::exception& error) {
        out.outcome = FileOutcome::delete_failed;
        out.note = QStringLiteral("Delete failed: ") + action_error_text(error);
    }
    return out;
}

} // namespace quillmere::file_reviewer
