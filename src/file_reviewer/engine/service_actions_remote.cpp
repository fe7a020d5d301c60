/*
 * Carries out copies, moves and deletions of cloud files. A transfer settles conflicts first, then
 * downloads into a temporary file in the held destination folder, sets its times, gives it the
 * final name and checks that it is still there. For a move the cloud item is trashed last, so a
 * failure before that point leaves it where it was. Results are appended to `out`, while
 * cancellation and an unavailable destination leave as exceptions. The context's ledger remembers
 * the identity of placed files, so that a later transfer can recognise them.
 */
#include "file_reviewer/engine/service_actions_remote.h"

#include "base/system_error.h"
#include "errors/storage_error.h"
#include "file_reviewer/engine/service_common.h"
#include "storage/provider_registry.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>

namespace quillmere::file_reviewer {

namespace fs = std::filesystem;

namespace {

// Rounding down keeps the fraction from going negative for times before the epoch: -0.25 becomes
// -1 second and 750000000 nanoseconds.
struct timespec timespec_of(double seconds) {
    double whole = std::floor(seconds);
    long nanos = std::lround((seconds - whole) * 1e9);
    // A fraction such as 0.9999999999 rounds to 1000000000 nanoseconds, which is out of range for
    // a timespec, so it is carried into the seconds.
    if (nanos >= 1000000000L) {
        whole += 1;
        nanos -= 1000000000L;
    }
    struct timespec out {};
    out.tv_sec = static_cast<time_t>(whole);
    out.tv_nsec = nanos;
    return out;
}

// A move trashes the only cloud copy, so the download must be the file the scan saw.
void verify_download(const FileReviewFileRecord& record, const fs::path& downloaded, int fd) {
    // Read from the open descriptor, so the size is that of the file created for this download,
    // whatever its name refers to by now.
    const auto size = base::HeldFolder::identity_of_fd(fd).size;
    if (size != record.size) {
        throw FileReviewerActionError(
            QStringLiteral("Downloaded copy does not match the cloud file: %1 bytes instead of %2.")
                .arg(size)
                .arg(record.size));
    }
    // Only this provider's records are compared by hash, and only when the scan stored one; for
    // the others a matching size is enough. The stored hash is lowercased first, so its letter
    // case does not matter.
    const bool dropbox = record.location && record.location->provider() == QLatin1String("dropbox");
    if (dropbox && record.content_hash && !record.content_hash->isEmpty() &&
        dropbox_content_hash(downloaded) != record.content_hash->toLower()) {
        throw FileReviewerActionError(
            QStringLiteral("Downloaded copy does not match the cloud file's content hash."));
    }
}

} // namespace

// `record.location` must be set, as it is read without a test once the item ID is known to be
// present. Conflicts and ordinary failures are recorded in `out` and return normally.
void transfer_remote_file(const FileReviewFileRecord& record, const fs::path& destination,
                          const TransferContext& context, std::vector<FileActionRecord>& out) {
    const FileBatchOptions& options = context.options;
    const auto failed = [&](const QString& message) {
        out.push_back(transfer_record(record, destination, context.failed_outcome(),
                                      QStringLiteral("Action failed: ") + message));
    };
    // Everything below the destination root is reached through held folders, never through a link.
    auto place = find_destination(context, destination, failed);
    if (!place) return;
    // Two cloud names that are one local name (on a file system that ignores case, say) reach one file: the
    // second must not replace what the first placed.
    if (place->existing && context.ledger.was_placed({place->existing->st_dev, place->existing->st_ino})) {
        // Tested before the overwrite option, so it holds even when overwriting is allowed.
        out.push_back(transfer_record(record, destination, FileOutcome::skipped_conflict,
                                      QStringLiteral("Another selected file would write to the same destination.")));
        return;
    }
    if (place->existing && !options.overwrite_conflicts) {
        out.push_back(transfer_record(record, destination, FileOutcome::skipped_conflict,
                                      QStringLiteral("Destination already exists.")));
        return;
    }
    // Tested before the destination folder is made, so a record that cannot be downloaded leaves
    // no new folder behind.
    if (!record.item_id || record.item_id->isEmpty()) {
        failed(QStringLiteral("missing remote item ID"));
        return;
    }
    if (!make_destination_folder(context, destination, *place, failed)) return;
    const base::HeldFolder& folder = *place->folder;
    const std::string& name = place->name;

    const QString provider = record.location->provider();
    base::FileIdentity placed;
    try {
        context.roots.check_destination();
        context.roots.clean_once(folder);
        // The client writes by path: a named temporary, reached through the held folder.
        PartFile part(folder, /*unnamed=*/false);
        // Remembered before the client writes by path. If the name leads to another inode or
        // device afterwards, the bytes did not go to the file this descriptor holds.
        const base::FileIdentity created = base::HeldFolder::identity_of_fd(part.fd());
        auto reader = storage::remote_storage_client(provider, false, options.services.registry);
        reader->download_file(*record.item_id, part.writer_path(), options.should_cancel);
        const auto now = folder.stat_entry(part.name());
        if (!now || now->st_ino != created.inode || now->st_dev != created.device) {
            throw FileReviewerActionError(QStringLiteral("The downloaded file was replaced before it was checked."));
        }
        // A plain copy skips this check: the cloud file stays, so a version newer than the scan is
        // accepted.
        if (context.remove_source) verify_download(record, part.writer_path(), part.fd());
        // Access time comes first, then modification time, as futimens expects; without a recorded
        // access time the modification time serves for both.
        const struct timespec times[2] = {timespec_of(record.access_time.value_or(record.modified_time)),
                                          timespec_of(record.modified_time)};
        if (::futimens(part.fd(), times) != 0) base::throw_errno(errno, "utime failed", destination);
        // The download may have taken long enough for the disk to leave.
        context.roots.check_destination();
        // Taken before the file gets its final name and compared with what is found under that
        // name further down.
        placed = base::HeldFolder::identity_of_fd(part.fd());
        part.place(name, options.overwrite_conflicts);
        context.ledger.placed({placed.device, placed.inode});
    } catch (const storage::StorageError& error) {
        raise_if_storage_action_cancelled(error);
        failed(error.message());
        return;
    } catch (const OperationCanceled&) {
        // Passed on instead of being recorded as this file's failure, as is the unavailable
        // destination below.
        throw;
    } catch (const FileReviewerDestinationUnavailable&) {
        throw;
    } catch (const FileReviewerActionError& error) {
        failed(error.message());
        return;
    } catch (const std::system_error& error) {
        // The name was free when it was tested above but was taken during the download. With
        // overwriting off that is a conflict, not a failure.
        if (error.code().value() == EEXIST && !options.overwrite_conflicts) {
            out.push_back(transfer_record(record, destination, FileOutcome::skipped_conflict,
                                          QStringLiteral("Destination already exists.")));
            return;
        }
        failed(action_error_text(error));
        return;
    } catch (const std::exception& error) {
        failed(action_error_text(error));
        return;
    }

    // No outcome says a file is where it is not, and the cloud item goes only while its copy is there.
    bool still_there = false;
    try {
        // A lookup that throws leaves `still_there` false, so doubt counts as absence and the
        // cloud item is kept.
        const auto now = folder.stat_entry(name);
        still_there = now && now->st_dev == placed.device && now->st_ino == placed.inode;
    } catch (const std::system_error&) {
    }
    if (!still_there) {
        failed(QStringLiteral("The copy is no longer at its destination; the cloud file was kept."));
        return;
    }
    if (!context.remove_source) {
        out.push_back(transfer_record(record, destination, FileOutcome::copy_succeeded, QStringLiteral("Copied")));
        return;
    }
    // The downloaded copy stays at the destination whatever the trash call does.
    try {
        // The second argument is true here and false for the download; this client is requested
        // only after the copy has been confirmed.
        auto writer = storage::remote_storage_client(provider, true, options.services.registry);
        writer->trash_file(*record.item_id, options.should_cancel);
        out.push_back(transfer_record(record, destination, FileOutcome::move_succeeded, QStringLiteral("Moved")));
    } catch (const storage::StorageError& error) {
        // The copy is in place and the source is gone, which is what a move should end with, so
        // this counts as success.
        if (error.is_item_missing()) {
            out.push_back(transfer_record(record, destination, FileOutcome::move_succeeded,
                                          QStringLiteral("Moved; source was already missing.")));
            return;
        }
        out.push_back(transfer_record(record, destination, FileOutcome::move_failed,
                                      QStringLiteral("Moved locally but failed to remove remote source: ") +
                                          error.message()));
        // The copy is made either way; its outcome is kept before the batch stops.
        raise_if_storage_action_cancelled(error);
    } catch (const std::exception& error) {
        out.push_back(transfer_record(record, destination, FileOutcome::move_failed,
                                      QStringLiteral("Action failed: ") + action_error_text(error)));
    }
}

// Returns a record for success, for a missing ID and for storage errors; a cancellation is raised
// instead. As in a transfer, `record.location` must be set when there is an item ID.
FileActionRecord delete_remote_file(const FileReviewFileRecord& record, const FileBatchOptions& options) {
    FileActionRecord out;
    out.source_path = record.path();
    out.source_item_id = record.item_id.as_optional();
    if (!record.item_id || record.item_id->isEmpty()) {
        out.outcome = FileOutcome::delete_failed;
        out.note = QStringLiteral("Delete failed: missing remote item ID");
        return out;
    }
    try {
        auto writer = storage::remote_storage_client(record.location->provider(), true, options.services.registry);
        writer->trash_file(*record.item_id, options.should_cancel);
        out.outcome = FileOutcome::delete_succeeded;
        out.note = QStringLiteral("Moved to remote Trash");
    } catch (const storage::StorageError& error) {
        raise_if_storage_action_cancelled(error);
        // Kept apart from a failure: the item had gone before this call could trash it.
        if (error.is_item_missing()) {
            out.outcome = FileOutcome::missing_at_action_time;
            out.note = QStringLiteral("File was already missing.");
        } else {
            out.outcome = FileOutcome::delete_failed;
            out.note = QStringLiteral("Delete failed: ") + error.message();
        }
    }
    return out;
}

} // namespace quillmere::file_reviewer
