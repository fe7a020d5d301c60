/*
 * Copies, moves or deletes the selected files as one batch and can write a text report of the
 * outcomes. Copy and move share a loop that works out a destination per record, turns away
 * unusable or clashing ones, and passes the rest to the local or the remote transfer. HeldRoots
 * keeps the source and destination folders open, so that later steps act on those very folders
 * even if their paths come to lead elsewhere. PartFile supplies locked temporary files, and the
 * lock tells the cleaner which ones are in use. A batch that stops early throws with the outcomes
 * gathered so far.
 */
#include "file_reviewer/engine/service_actions.h"

#include "base/paths.h"
#include "base/safe_file.h"
#include "base/system_error.h"
#include "file_reviewer/engine/service_actions_local.h"
#include "file_reviewer/engine/service_actions_remote.h"
#include "file_reviewer/engine/service_common.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <set>
#include <system_error>

namespace quillmere::file_reviewer {

namespace fs = std::filesystem;

FileOutcome TransferContext::succeeded_outcome() const {
    return remove_source ? FileOutcome::move_succeeded : FileOutcome::copy_succeeded;
}

FileOutcome TransferContext::failed_outcome() const {
    return remove_source ? FileOutcome::move_failed : FileOutcome::copy_failed;
}

QString TransferContext::done_note() const {
    return remove_source ? QStringLiteral("Moved") : QStringLiteral("Copied");
}

// The item id is copied for cloud records alone; the run store finds a cloud file's row by it,
// while a local file's row is found by source_path.
FileActionRecord transfer_record(const FileReviewFileRecord& record, const fs::path& destination, FileOutcome outcome,
                                 const QString& note, bool changed_since_scan) {
    FileActionRecord out;
    out.source_path = record.path();
    out.destination_path = destination;
    out.outcome = outcome;
    out.note = note;
    out.changed_since_scan = changed_since_scan;
    if (record.is_remote()) out.source_item_id = record.item_id.as_optional();
    return out;
}

// The text of a system_error may be prefixed with its context, so the bare message of its code is
// used, such as "No such file or directory".
QString action_error_text(const std::exception& error) {
    if (const auto* system_error = dynamic_cast<const std::system_error*>(&error)) {
        return QString::fromStdString(system_error->code().message());
    }
    return QString::fromUtf8(error.what());
}

// Compares text only, first with the root as named and then with the root after links are
// resolved. If /scan is a link to /mnt/disk, then /mnt/disk/a is not below /scan as text, but the
// second try yields "a". Nullopt means below neither.
std::optional<fs::path> path_below_root(const fs::path& path, const fs::path& root, const fs::path& resolved_root) {
    if (root.empty()) return std::nullopt;
    const fs::path absolute = fs::absolute(path).lexically_normal();
    for (const fs::path& base : {fs::absolute(root).lexically_normal(), resolved_root}) {
        if (base.empty()) continue;
        const fs::path relative = absolute.lexically_relative(base);
        // The root itself gives "." and a path outside begins with "..": /data2/x against /data
        // gives "../data2/x". Both are refused.
        if (!relative.empty() && relative != "." && *relative.begin() != "..") return relative;
    }
    return std::nullopt;
}

namespace {

// The destination below the destination root, which it was joined to.
fs::path below_destination_root(const TransferContext& context, const fs::path& destination) {
    // Needs options.destination_root to be set, which run_transfer_batch checks before it builds
    // the context.
    fs::path base = *context.options.destination_root;
    // A trailing slash leaves an empty last component, which parent_path removes; "/" has no
    // relative part and is kept.
    if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();  // "dest/"
    return destination.lexically_relative(base);
}

} // namespace

// Looks without creating anything. For dest/a/b.txt the name is "b.txt" and the folder is dest/a;
// an empty folder in the result means it doesn't exist yet. Nullopt is returned after the reason
// has gone to the failed callback.
std::optional<DestinationPlace> find_destination(const TransferContext& context, const fs::path& destination,
                                                 const FailureNote& failed) {
    const fs::path relative = below_destination_root(context, destination);
    DestinationPlace place{.name = relative.filename().string(), .folder = std::nullopt, .existing = std::nullopt};
    try {
        place.folder = context.roots.destination_folder(relative.parent_path(), /*create=*/false);
    } catch (const FileReviewerDestinationUnavailable&) {
        // This type derives from FileReviewerActionError, so its handler has to come first. It is
        // passed on to end the batch, while other action errors fail this file alone.
        throw;
    } catch (const FileReviewerActionError& error) {
        failed(error.message());
        return std::nullopt;
    }
    // Looked up by name in the open folder, so a change to the path above it cannot lead the check
    // elsewhere.
    if (place.folder) place.existing = place.folder->stat_entry(place.name);
    return place;
}

// The second step after find_destination: creates the missing folders and stores the open folder
// in place. It leaves place.existing as it was and does nothing when the folder is already held.
bool make_destination_folder(const TransferContext& context, const fs::path& destination, DestinationPlace& place,
                             const FailureNote& failed) {
    if (place.folder) return true;
    const fs::path relative = below_destination_root(context, destination);
    try {
        place.folder = context.roots.destination_folder(relative.parent_path(), /*create=*/true);
    } catch (const FileReviewerDestinationUnavailable&) {
        throw;
    } catch (const FileReviewerActionError& error) {
        failed(error.message());
        return false;
    }
    return true;
}

// Opened on first use and then kept for the batch, so a batch that never asks for the source needs
// no readable root. An empty root is refused here, not in the constructor.
const base::HeldFolder& HeldRoots::source() const {
    if (!source_) {
        if (source_root_.empty()) {
            throw FileReviewerActionError(QStringLiteral("Source file is no longer inside the scanned root."));
        }
        // The root is the folder the person chose, as they named it; nothing below it is followed.
        source_ = base::HeldFolder::open_root(source_root_, base::RootLink::follow);
    }
    return *source_;
}

namespace {

QString unavailable_message(const fs::path& destination) {
    return QStringLiteral("The destination folder is no longer available: ") + base::display_path(destination) +
           QStringLiteral(". Reconnect it and try again.");
}

} // namespace

// Both bases carry a message of their own, so the same text is given to each and reads alike
// whichever type catches it.
FileReviewerDestinationUnavailable::FileReviewerDestinationUnavailable(const fs::path& destination)
    : TracedError(unavailable_message(destination).toStdString()),
      FileReviewerActionError(unavailable_message(destination)) {}

HeldRoots::HeldRoots(fs::path source_root, std::optional<fs::path> destination_root,
                     std::shared_ptr<const base::HeldFolder> held_destination)
    : source_root_(std::move(source_root)), destination_root_(std::move(destination_root)) {
    // Takes a handle of its own, so the caller's may be closed independently. A destination held
    // from the start is compared with its path before the first file.
    if (held_destination && *held_destination) destination_ = held_destination->duplicate();
}

std::optional<QString> destination_overlap_refusal(const base::HeldFolder& scanned_root,
                                                   const base::HeldFolder& destination, bool preserve_structure) {
    // Without kept folders a file from a/b.txt lands as b.txt at the top, so the same folder can
    // be a workable destination. With them, a/b.txt would land on a/b.txt.
    if (!preserve_structure) return std::nullopt;
    try {
        // Only the very same folder is refused; a destination inside the scanned folder, or around
        // it, passes.
        if (base::folder_overlap(destination, scanned_root) != base::FolderOverlap::same) return std::nullopt;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return QStringLiteral("The destination is the scanned folder itself: with source-relative folders kept, every "
                          "file would land on itself. Choose another destination folder, or turn off \"Preserve "
                          "source-relative folders\".");
}

// Meant to run before the first file. A destination that doesn't exist yet can't be opened and so
// gives no refusal, and nothing is created for the sake of the check.
std::optional<QString> HeldRoots::overlap_refusal(bool preserve_structure) const {
    if (!preserve_structure) return std::nullopt;
    try {
        // Kept for the rest of the batch, so the folder compared here is the one the files go
        // into.
        if (!destination_) destination_ = base::HeldFolder::open_root(*destination_root_, base::RootLink::follow);
        return destination_overlap_refusal(source(), *destination_, preserve_structure);
    } catch (const std::system_error&) {
        return std::nullopt;
    } catch (const FileReviewerActionError&) {
        return std::nullopt;
    }
}

// Compares the folder held with what its path leads to now. After a disk is unmounted the path may
// still exist as an empty mount point, and this tells the two apart.
void HeldRoots::check_destination() const {
    // Only a folder held can be missed; one not made yet is made where its path leads.
    if (destination_ && !destination_->reached_by(*destination_root_)) {
        throw FileReviewerDestinationUnavailable(*destination_root_);
    }
}

// Returns nullopt only when create is false and the folder is missing; with create set, the result
// is a folder or an exception.
std::optional<base::HeldFolder> HeldRoots::destination_folder(const fs::path& relative, bool create) const {
    try {
        if (!destination_) {
            // Done only while no destination is held. Once one is held it is not made again, since
            // that could build a new folder where a disconnected disk used to be.
            if (create) fs::create_directories(*destination_root_);
            try {
                destination_ = base::HeldFolder::open_root(*destination_root_, base::RootLink::follow);
            } catch (const std::system_error& error) {
                if (!create && error.code().value() == ENOENT) return std::nullopt;
                throw;
            }
        }
        // Checked before new folders are made, so that none end up in a folder the path no longer
        // leads to.
        if (create) check_destination();
        // A file directly in the destination root has no parent part. The duplicate gives the
        // caller a handle it owns, leaving the held one open for the next file.
        if (relative.empty() || relative == ".") return destination_->duplicate();
        return create ? destination_->open_or_create_folders(relative) : destination_->open_folder(relative);
    } catch (const std::system_error& error) {
        const int code = error.code().value();
        if (code == ELOOP) {
            throw FileReviewerActionError(QStringLiteral("Destination path includes a symbolic link."));
        }
        // ENOTDIR means that something other than a folder stands in the way. A lookup counts that
        // as missing; with create set the error is passed on.
        if (!create && (code == ENOENT || code == ENOTDIR)) return std::nullopt;
        throw;
    }
}

// The set of device and inode pairs is built on the first call and not refreshed, so it describes
// the selection as it was on disk then.
bool TransferLedger::is_selected_source(const FileKey& file) {
    if (!sources_) {
        // Found by identity, so that a destination reached through a bind mount or a link is seen through.
        sources_.emplace();
        for (const FileReviewFileRecord& record : records_) {
            struct stat st {};
            // lstat identifies a link itself, not its target. Records that can't be found are left
            // out.
            if (!record.is_remote() && ::lstat(record.paths.path_c_str(), &st) == 0) sources_->insert({st.st_dev, st.st_ino});
        }
    }
    return sources_->count(file) != 0;
}

// Cleans a folder at most once per HeldRoots. Folders are told apart by device and inode, so one
// reached by two paths counts once.
void HeldRoots::clean_once(const base::HeldFolder& folder) const {
    try {
        const struct stat st = folder.status();
        const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
        if (std::find(cleaned_.begin(), cleaned_.end(), key) != cleaned_.end()) return;
        // Noted before the cleaning starts, so a folder where cleaning fails is not tried again
        // for the next file.
        cleaned_.push_back(key);
        clean_stale_part_files(folder);
    } catch (const std::exception&) {
        // Leftovers of an earlier run never stop this one.
    }
}

namespace {

// Prefix and suffix must agree with the format in part_file_name; if they differ, claimed_inode no
// longer recognizes leftover files.
constexpr std::string_view PART_PREFIX = ".quillmere-";
constexpr std::string_view PART_SUFFIX = ".part";

// Tested once per process and remembered.
bool proc_fd_available() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// A path that leads to the open file or folder itself, whatever its name is now. It means
// something only in this process and while the descriptor stays open.
fs::path proc_path_of(int fd) { return fs::path("/proc/self/fd") / std::to_string(fd); }

std::uint64_t random64() { return QRandomGenerator::system()->generate64(); }

// Accepts lowercase digits alone, as %llx writes them, and refuses empty text.
bool is_hex(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// The inode a name from part_file_name claims, or none.
std::optional<ino_t> claimed_inode(std::string_view name) {
    if (!name.starts_with(PART_PREFIX) || !name.ends_with(PART_SUFFIX)) return std::nullopt;
    name.remove_prefix(PART_PREFIX.size());
    name.remove_suffix(PART_SUFFIX.size());
    const auto dash = name.find('-');
    // What remains must be 16 hex digits, a dash and 1 to 16 more, which also keeps the number
    // within 64 bits for stoull. ".quillmere-00000000000000ff-1a2b.part" passes and claims inode
    // 0x1a2b, which is 6699.
    if (dash != 16 || !is_hex(name.substr(0, 16)) || !is_hex(name.substr(17)) || name.size() - 17 > 16) {
        return std::nullopt;
    }
    return static_cast<ino_t>(std::stoull(std::string(name.substr(17)), nullptr, 16));
}

} // namespace

// The random part avoids name clashes and the inode ties the name to one file, so a copy carrying
// the same name isn't taken for it. The longest result is 49 characters, within the buffer.
std::string part_file_name(std::uint64_t random, ino_t inode) {
    char text[64];
    std::snprintf(text, sizeof text, ".quillmere-%016llx-%llx.part", static_cast<unsigned long long>(random),
                  static_cast<unsigned long long>(inode));
    return text;
}

// Names are gathered first and removed afterwards, so the listing isn't read while its folder
// changes. A file goes only if its name, type, owner, inode and lock all show it to be an
// abandoned temporary.
void clean_stale_part_files(const base::HeldFolder& folder) {
    std::vector<std::string> candidates;
    {
        // fdopendir takes over the descriptor it gets, so a duplicate is handed in. The duplicate
        // shares its read position with the folder's own descriptor, hence the rewind before
        // reading.
        base::UniqueFd listing(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
        if (!listing) return;
        DIR* dir = ::fdopendir(listing.get());
        if (!dir) return;
        // From here closedir closes the descriptor; keeping it in the UniqueFd as well would close
        // it twice.
        listing.release();
        ::rewinddir(dir);
        while (const dirent* entry = ::readdir(dir)) {
            if (claimed_inode(entry->d_name)) candidates.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    for (const std::string& name : candidates) {
        const auto st = folder.stat_entry(name);
        // A file copied or restored under such a name has another inode and is left alone, as are
        // other users' files.
        if (!st || !S_ISREG(st->st_mode) || st->st_uid != ::geteuid() || st->st_ino != *claimed_inode(name)) continue;
        // The entry may have been swapped since the stat: O_NOFOLLOW refuses a link and O_NONBLOCK
        // keeps a pipe from blocking the open.
        base::UniqueFd fd(::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // A transfer that is still running holds its lock.
        if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Taken from the opened and locked file, so the removal concerns that file even if the
        // name has changed hands since the stat.
        const base::FileIdentity identity = base::HeldFolder::identity_of_fd(fd.get());
        if (identity.inode != *claimed_inode(name)) continue;
        folder.remove_if_same(name, identity);
    }
}

// Prefers a file without a name, which disappears by itself if the process dies. That needs /proc
// to give it a name later, and a file system that supports O_TMPFILE; otherwise a named file is
// made.
PartFile::PartFile(const base::HeldFolder& folder, bool unnamed) : folder_(folder) {
    if (unnamed && proc_fd_available()) {
        fd_ = base::UniqueFd(::openat(folder.fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (fd_) {
            ::flock(fd_.get(), LOCK_EX);
            return;
        }
    }
    // Made under a name no cleaner looks at, locked, and only then given its own name.
    auto [fresh, fd] = folder.create_unique_file(
        [](int) {
            char text[40];
            std::snprintf(text, sizeof text, ".quillmere-%016llx.new", static_cast<unsigned long long>(random64()));
            return std::string(text);
        },
        0600, O_RDWR);
    fd_ = std::move(fd);
    ::flock(fd_.get(), LOCK_EX);
    // The name holds the file's inode, so it can be formed only once the file exists.
    const std::string name = part_file_name(random64(), base::HeldFolder::identity_of_fd(fd_.get()).inode);
    try {
        // If this fails the temporary is unlinked here, because the destructor doesn't run for an
        // object whose constructor throws.
        folder.rename_entry(fresh, folder, name, /*replace=*/false);
    } catch (...) {
        ::unlinkat(folder.fd(), fresh.c_str(), 0);
        throw;
    }
    name_ = name;
}

// An unnamed file vanishes when its descriptor closes, and a placed one is now the result, so only
// a named leftover has to be removed.
PartFile::~PartFile() {
    if (placed_ || name_.empty() || !fd_) return;
    // Only the file this temporary is, should the name have been taken over meanwhile.
    try {
        folder_.remove_if_same(name_, base::HeldFolder::identity_of_fd(fd_.get()));
    } catch (const std::exception&) {
    }
}

// Gives an unnamed file a part name by linking it through /proc; AT_SYMLINK_FOLLOW makes linkat
// link the open file instead of the /proc entry.
void PartFile::name_it() {
    const std::string name = part_file_name(random64(), base::HeldFolder::identity_of_fd(fd_.get()).inode);
    if (::linkat(AT_FDCWD, proc_path_of(fd_.get()).c_str(), folder_.fd(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        base::throw_errno(errno, "cannot name", folder_.path_of(name));
    }
    name_ = name;
}

// For writers that need a path. It goes through the open folder when /proc is there, so a folder
// renamed meanwhile is still reached. An unnamed file must get its name first.
fs::path PartFile::writer_path() const {
    if (name_.empty()) throw std::logic_error("an unnamed temporary has no path");
    return proc_fd_available() ? proc_path_of(folder_.fd()) / name_ : folder_.path_of(name_);
}

// An unnamed file with replace unset is linked straight to its final name. Since linkat can't
// overwrite, replacing takes two steps: a part name first, then a rename over the old entry. A
// file that already has a name is simply renamed.
void PartFile::place(const std::string& name, bool replace) {
    if (name_.empty() && !replace) {
        // linkat never replaces: an entry that appeared meanwhile stays.
        if (::linkat(AT_FDCWD, proc_path_of(fd_.get()).c_str(), folder_.fd(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            base::throw_errno(errno, "cannot create", folder_.path_of(name));
        }
    } else {
        if (name_.empty()) name_it();
        folder_.rename_entry(name_, folder_, name, replace);
    }
    // Set last, so that after a failed rename the destructor still removes the temporary.
    placed_ = true;
}

namespace {

// Runs one batch; a cancel or failure leaves carrying the outcomes already done, so the caller can record them.
template <class Body>
FileActionBatchResult run_action_batch(FileActionBatchResult result, Body&& body) {
    // The body appends straight to result.records, so whatever was finished before a throw is in
    // the result attached to the new exception. A lost destination leaves as a plain
    // FileReviewerActionError with its message kept.
    try {
        body(result.records);
    } catch (const FileReviewerActionCancelled& error) {
        throw FileReviewerActionCancelled(error.message(), result);
    } catch (const FileReviewerActionError& error) {
        throw FileReviewerActionError(error.message(), result);
    } catch (const std::exception& error) {
        throw FileReviewerActionError(action_error_text(error), result);
    }
    // Reached only when the body ran to its end; a canceled or failed batch writes no report. An
    // error while writing it leaves without the outcomes attached.
    write_action_report(result);
    return result;
}

FileActionBatchResult run_transfer_batch(const std::vector<FileReviewFileRecord>& records,
                                         const FileBatchOptions& options, bool remove_source) {
    // Thrown before the batch begins, so it carries no outcomes. The code below and
    // below_destination_root rely on the root being set.
    if (!options.destination_root || options.destination_root->empty()) {
        throw FileReviewerActionError(QStringLiteral("Choose a destination folder before copying or moving files."));
    }
    const QString label = QString::fromLatin1(remove_source ? ACTION_LABEL_MOVE : ACTION_LABEL_COPY);
    FileActionBatchResult result{.action_label = label, .records = {}, .report_path = options.report_path};
    return run_action_batch(std::move(result), [&](std::vector<FileActionRecord>& out) {
        // Resolved once for the whole batch, so records can be placed below the root even when
        // their paths went through a link.
        const fs::path resolved_root =
            options.root.empty() ? fs::path() : fs::weakly_canonical(fs::absolute(options.root));
        const HeldRoots roots(options.root.empty() ? fs::path() : fs::absolute(options.root), options.destination_root,
                              options.held_destination);
        TransferLedger ledger(records);
        const TransferContext context{options, remove_source, label, resolved_root, roots, ledger};
        // A batch of cloud files alone has no scanned folder on disk to compare with the
        // destination.
        const bool any_local = std::any_of(records.begin(), records.end(),
                                           [](const FileReviewFileRecord& record) { return !record.is_remote(); });
        if (any_local) {
            if (const auto refusal = roots.overlap_refusal(options.preserve_structure)) {
                throw FileReviewerActionError(*refusal);
            }
        }
        // Destinations already claimed in this batch, compared as text. A claim stays even if its
        // transfer then fails.
        std::set<fs::path> planned;
        for (const FileReviewFileRecord& record : records) {
            raise_if_action_cancelled(options.should_cancel);
            // Repeated for each record, so a destination lost midway ends the batch at once
            // instead of failing the remaining files one by one.
            roots.check_destination();
            // For /data/a/b.txt scanned from /data and sent to /out, keeping folders gives
            // /out/a/b.txt and the flat form gives /out/b.txt.
            const fs::path relative = options.preserve_structure ? destination_relative_path(record, resolved_root)
                                                                 : fs::path(record.path()).filename();
            const fs::path destination = *options.destination_root / relative;
            if (const auto refusal = cloud_name_refusal(record)) {
                out.push_back(transfer_record(record, destination, context.failed_outcome(),
                                              QStringLiteral("Action failed: ") + *refusal));
                continue;
            }
            // Tested before the destination is claimed, so a refused record doesn't block a later
            // one.
            if (!stays_inside_folder(relative)) {
                out.push_back(transfer_record(
                    record, destination, context.failed_outcome(),
                    QStringLiteral("Action failed: Destination would lie outside the destination folder.")));
                continue;
            }
            // In the flat form a/x.txt and b/x.txt both lead to /out/x.txt: the first in the list
            // is transferred, the second is skipped as a conflict.
            if (!planned.insert(destination).second) {
                FileActionRecord conflict = transfer_record(
                    record, destination, FileOutcome::skipped_conflict,
                    QStringLiteral("Another selected file would write to the same destination."));
                conflict.source_item_id = record.item_id.as_optional();
                out.push_back(std::move(conflict));
                continue;
            }
            if (record.is_remote()) {
                transfer_remote_file(record, destination, context, out);
            } else {
                transfer_local_file(record, destination, context, out);
            }
        }
    });
}

} // namespace

FileActionBatchResult copy_files(const std::vector<FileReviewFileRecord>& records, const FileBatchOptions& options) {
    return run_transfer_batch(records, options, false);
}

FileActionBatchResult move_files(const std::vector<FileReviewFileRecord>& records, const FileBatchOptions& options) {
    return run_transfer_batch(records, options, true);
}

// Handles the records in order and adds one outcome for each that returns. A throw stops the
// batch, and the outcomes added before it travel with the exception.
FileActionBatchResult delete_files(const std::vector<FileReviewFileRecord>& records, const FileBatchOptions& options) {
    FileActionBatchResult result{.action_label = QString::fromLatin1(ACTION_LABEL_DELETE),
                                 .records = {},
                                 .report_path = options.report_path};
    return run_action_batch(std::move(result), [&](std::vector<FileActionRecord>& out) {
        // Deleting has no destination. The held source root is shared by the local files, so it is
        // opened at most once.
        const HeldRoots roots(options.root.empty() ? fs::path() : fs::absolute(options.root), std::nullopt);
        for (const FileReviewFileRecord& record : records) {
            raise_if_action_cancelled(options.should_cancel);
            out.push_back(record.is_remote() ? delete_remote_file(record, options)
                                             : delete_local_file(record, options, roots));
        }
    });
}

// Does nothing without a report path. Otherwise it writes the label underlined to its own length,
// then a block of five lines and a blank one per record.
void write_action_report(const FileActionBatchResult& result) {
    if (!result.report_path) return;
    QStringList lines{result.action_label, QString(result.action_label.size(), QLatin1Char('=')), QString()};
    for (const FileActionRecord& record : result.records) {
        lines << base::display_line(base::to_qstring(record.source_path)) << QStringLiteral("Outcome: ") + stored_text(record.outcome)
              << QStringLiteral("Destination: ") +
                     (record.destination_path ? base::display_line(base::to_qstring(*record.destination_path))
                                              : QStringLiteral("n/a"))
              << QStringLiteral("Changed since scan: ") +
                     (record.changed_since_scan ? QStringLiteral("yes") : QStringLiteral("no"))
              << QStringLiteral("Note: ") + base::display_line(record.note) << QString();
    }
    const fs::path& path = *result.report_path;
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // The whole text is built before the file is touched, and the atomic write keeps a
    // half-written report from taking the place of an earlier one.
    base::write_file_atomically(path, QString(lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toStdString());
}

} // namespace quillmere::file_reviewer
