/*
 * Removes the copies in one duplicate group while keeping one chosen file, and reports the fate of
 * the others in a DeleteResult. Groups with a remote record go through the storage provider's
 * client, the rest through the trash service. Both branches settle the keep first and give up,
 * with nothing removed, when it is gone or changed. Local members are looked up through
 * LocalReach, once to judge the whole group and again just before each chunk is moved. Most
 * trouble with a single file becomes a failure entry, whereas a cancel leaves by exception.
 */
#include "duplicate_finder/engine/duplicate_group_deletion.h"

#include "base/paths.h"

#include "storage/provider_registry.h"
#include "errors/storage_error.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <set>

namespace quillmere::duplicate_finder {

namespace fs = std::filesystem;

// Size and time must match exactly. An absent modified_epoch counts as 0.0, so it matches a record
// whose stored time is 0.0 too. Versions are compared just when both sides have one; otherwise
// size and time decide alone.
bool remote_file_changed(const DuplicateFileRecord& record, const storage::RemoteFileRecord& current) {
    const double modified = current.modified_epoch ? static_cast<double>(*current.modified_epoch) : 0.0;
    if (current.size != record.size || modified != record.modified_time) return true;
    return record.revision() && current.entry.version && *record.revision() != *current.entry.version;
}

// A root that can't be opened doesn't throw here: the error number and its text are kept, and
// reach() turns them into a state for each member it is asked about.
LocalReach::LocalReach(std::optional<fs::path> scanned_root) : root_path_(std::move(scanned_root)) {
    if (!root_path_) return;
    try {
        // The root is the folder the person chose, as they named it; nothing below it is followed.
        root_ = base::HeldFolder::open_root(*root_path_, base::RootLink::follow);
    } catch (const std::system_error& error) {
        root_error_ = error.code().value();
        root_error_text_ = error_message(error);
    }
}

// Finds the folder and name behind a record, then compares what stands there now with what the
// scan stored. The entry, identity and folder are filled in just for present and changed; the
// other states return without them, so a caller must test the state or the entry first.
LocalMember LocalReach::reach(const DuplicateFileRecord& record) const {
    using State = LocalMember::State;
    LocalMember out;
    try {
        if (root_path_) {
            const fs::path relative = record.path.path().lexically_relative(*root_path_);
            // This test is on the path text alone. With root /a/b, a record /a/c/x becomes ../c/x
            // and is refused, as is the root itself, which becomes a dot. The result is empty when
            // no relative path exists, such as between an absolute and a relative one.
            if (relative.empty() || *relative.begin() == ".." || relative == ".") return {.state = State::refused};
            if (!root_) {
                // A root that is gone makes its members missing, while one that exists but can't
                // be opened, for lack of permission say, makes them failed. Mixing the two up
                // would report files as gone that may still be there.
                if (root_error_ == ENOENT || root_error_ == ENOTDIR) return {.state = State::missing};
                return {.state = State::failed, .error = root_error_text_};
            }
            out.entry = base::hold_entry(*root_, relative);
        } else {
            // Without a scanned root the file's own parent folder is opened instead, so no
            // containment is checked. A path ending in a separator has no file name and is
            // refused.
            const fs::path path = record.path.path();
            if (!path.has_filename()) return {.state = State::refused};
            const fs::path absolute = fs::absolute(path);
            out.entry = base::HeldEntry{base::HeldFolder::open_root(absolute.parent_path(), base::RootLink::follow),
                                        absolute.filename().string()};
        }
    } catch (const std::system_error& error) {
        const int code = error.code().value();
        if (code == ENOENT || code == ENOTDIR) return {.state = State::missing};
        // ELOOP is the errno for a symbolic link that may not be followed, or for too many of
        // them; such a path counts as refused rather than as a passing failure.
        if (code == ELOOP || code == EINVAL) return {.state = State::refused};
        return {.state = State::failed, .error = error_message(error)};
    }
    // The name is looked up in the folder already held open, so renaming a parent folder in the
    // meantime can't redirect this check to another file.
    const auto st = out.entry->folder.stat_entry(out.entry->name);
    if (!st) return {.state = State::missing};
    if (!S_ISREG(st->st_mode)) return {.state = State::refused};
    out.identity = base::FileIdentity::of(*st);
    out.folder = base::FileIdentity::of(out.entry->folder.status());
    // Near 1,700,000,000 seconds neighbouring doubles lie about 0.00000024 apart, so the tolerance
    // of a microsecond absorbs rounding but little more. A stored 1700000000.25 against a file at
    // 1700000000.5 counts as changed.
    const double modified = static_cast<double>(st->st_mtim.tv_sec) + static_cast<double>(st->st_mtim.tv_nsec) / 1e9;
    // The stored time is the scan's own double of the same clock value, so any real change shows.
    bool changed = st->st_size != record.size || std::abs(modified - record.modified_time) > 1e-6;
    // A write whose size and time were put back still moved the change time; another file that took the name
    // has another inode. Runs stored without them keep the size and time test.
    changed = changed || (record.inode != 0 && static_cast<std::uint64_t>(st->st_ino) != record.inode);
    // Kept as whole nanoseconds because a double would lose the last digits: 1,700,000,000 s and 5
    // ns give 1700000000000000005, well within 64 bits.
    const std::int64_t change_time =
        static_cast<std::int64_t>(st->st_ctim.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(st->st_ctim.tv_nsec);
    changed = changed || (record.change_time_ns != 0 && change_time != record.change_time_ns);
    out.state = changed ? State::changed : State::present;
    return out;
}

// Compares directory entries, not file contents or inodes. Two hard links named a and b in one
// folder are different entries, and removing one leaves the other. The same name in the same
// folder, reached by two paths, is one entry, and removing it would remove the keep. Members
// without an entry never match.
bool same_entry(const LocalMember& a, const LocalMember& b) {
    if (!a.entry || !b.entry || a.entry->name != b.entry->name) return false;
    return a.folder.device == b.folder.device && a.folder.inode == b.folder.inode;
}

namespace {

// The result that stops a group: no kept file and nothing trashed, just the missing members found
// so far and the reason.
DeleteResult selected_keep_missing(std::vector<UnprocessedFile> missing,
                                   const char* reason = SELECTED_KEEP_MISSING_REASON) {
    DeleteResult result;
    result.missing_files = std::move(missing);
    result.selected_keep_missing = true;
    result.selected_keep_missing_reason = QString::fromLatin1(reason);
    return result;
}

QString delete_failed(const QString& message) { return QStringLiteral("delete failed: ") + message; }

// Members are trashed in chunks, so that a group of thousands never holds a folder open for each at once.
constexpr std::size_t TRASH_CHUNK = 128;

// Works in three steps: reach the keep, classify all members against it, then trash the removable
// ones chunk by chunk. Nothing is touched until the whole group has been classified.
DeleteResult delete_local_group(const DuplicateGroup& group, const fs::path& keep_path,
                                const DeleteGroupOptions& options) {
    using State = LocalMember::State;
    const LocalReach reach(options.scanned_root);
    // Remembers what the first pass saw without holding the folder open. The record pointer refers
    // into group.files, which must outlive it.
    struct Seen {
        const DuplicateFileRecord* record;
        State state;
        base::FileIdentity identity;
        QString error;
        bool keep_entry = false;  // reaches the keep file's own directory entry
    };
    std::vector<UnprocessedFile> missing;
    std::vector<Seen> surviving;
    // The keep file's entry, to tell the members that reach it by another path; none while it is not present.
    std::optional<LocalMember> keep_member;
    for (const auto& record : group.files) {
        if (record.path != keep_path) continue;
        LocalMember member = reach.reach(record);
        if (member.state == State::present) keep_member = std::move(member);
        break;
    }
    for (const auto& record : group.files) {
        const LocalMember member = reach.reach(record);
        if (member.state == State::missing) {
            missing.push_back({.path = record.path, .reason = QString::fromLatin1(MISSING_BEFORE_CLEANUP)});
        } else {
            const bool keep_entry = keep_member && record.path != keep_path && same_entry(member, *keep_member);
            surviving.push_back({&record, member.state, member.identity, member.error, keep_entry});
        }
    }
    const auto keep = std::find_if(surviving.begin(), surviving.end(),
                                   [&](const Seen& s) { return s.record->path == keep_path; });
    // When every member is missing there is no keep to insist on, and the group simply ends with
    // its missing files listed. As soon as one member survives, the keep must too.
    if (!surviving.empty() && keep == surviving.end()) return selected_keep_missing(std::move(missing));
    // The others are removed as copies of the keep: one that changed may be the only copy left.
    if (keep != surviving.end() && keep->state != State::present) {
        // A keep that was refused or couldn't be read ends up here as well, under the same reason
        // as a changed one.
        return selected_keep_missing(std::move(missing), SELECTED_KEEP_CHANGED_REASON);
    }

    DeleteResult result;
    result.kept_file = surviving.empty() ? std::nullopt : std::optional<fs::path>(keep_path);
    result.missing_files = std::move(missing);
    const QString changed_failure = delete_failed(QString::fromLatin1(CHANGED_SINCE_SCAN));
    // Points into surviving, which must not grow or be reordered from here on.
    std::vector<const Seen*> removable;
    for (const auto& seen : surviving) {
        if (seen.record->path == keep_path) continue;
        const fs::path& path = seen.record->path;
        // Tested before the state, so a member that shares the keep's entry is reported as such
        // even if its own record looks changed.
        if (seen.keep_entry) {
            result.failures.push_back({.path = path, .reason = delete_failed(QString::fromLatin1(SAME_ENTRY_AS_KEEP))});
        } else if (seen.state == State::refused) {
            result.failures.push_back({.path = path, .reason = delete_failed(QString::fromLatin1(NOT_INSIDE_ROOT_MESSAGE))});
        } else if (seen.state == State::failed) {
            result.failures.push_back({.path = path, .reason = delete_failed(seen.error)});
        } else if (seen.state == State::changed) {
            result.failures.push_back({.path = path, .reason = changed_failure});
        } else {
            removable.push_back(&seen);
        }
    }

    trash::TrashService& service = trash::service_or_system(options.trash);
    const QString timed_out_failure = delete_failed(QString::fromLatin1(trash::TRASH_TIMED_OUT_MESSAGE));
    // With 300 removable files the chunks cover 0 to 127, 128 to 255 and 256 to 299.
    for (std::size_t first = 0; first < removable.size(); first += TRASH_CHUNK) {
        const std::size_t end = std::min(removable.size(), first + TRASH_CHUNK);
        // Reached again, and acted on only while it is still the very file seen above.
        std::vector<LocalMember> held;
        std::vector<const Seen*> chunk;
        std::vector<trash::TrashItem> items;
        held.reserve(end - first);
        for (std::size_t i = first; i < end; ++i) {
            LocalMember member = reach.reach(*removable[i]->record);
            // Being present isn't enough: a run stored without inodes would accept another file of
            // the same size and time. Comparing with the identity from the first pass catches a
            // swap made in between.
            if (member.state != State::present || !(member.identity == removable[i]->identity)) {
                result.failures.push_back({.path = removable[i]->record->path, .reason = changed_failure});
                continue;
            }
            // Repeated because folders may have been moved since the first pass, so that this path
            // now leads to the keep's entry.
            if (keep_member && same_entry(member, *keep_member)) {
                result.failures.push_back({.path = removable[i]->record->path,
                                           .reason = delete_failed(QString::fromLatin1(SAME_ENTRY_AS_KEEP))});
                continue;
            }
            held.push_back(std::move(member));
            chunk.push_back(removable[i]);
        }
        // Each item points at a folder inside held, so items are built once held is complete, and
        // held must live until the chunk is done. held, chunk and items share one index.
        for (const auto& member : held) {
            items.push_back({.folder = &member.entry->folder, .name = member.entry->name, .expected = member.identity});
        }
        if (items.empty()) continue;
        const auto batch = service.move_many(items);
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (batch[k] == trash::TrashOutcome::moved) result.trashed_files.push_back(chunk[k]->record->path);
        }
        // Second try, file by file, for whatever the batch didn't move.
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (batch[k] == trash::TrashOutcome::moved) continue;
            const fs::path& path = chunk[k]->record->path;
            // Stands outside the try block, so a cancel ends the whole call instead of being noted
            // as this file's failure.
            base::raise_if_cancelled<DuplicateScanCancelled>(options.should_cancel);
            try {
                // An entry that has vanished by now counts as trashed, whatever the batch reported
                // for it.
                if (!items[k].folder->stat_entry(items[k].name)) {
                    result.trashed_files.push_back(path);
                    continue;
                }
                // A tool that hung may have moved part of the file: it is neither retried nor removed.
                if (batch[k] == trash::TrashOutcome::timed_out) {
                    result.failures.push_back({.path = path, .reason = timed_out_failure});
                    continue;
                }
                if (batch[k] == trash::TrashOutcome::changed) {
                    result.failures.push_back({.path = path, .reason = changed_failure});
                    continue;
                }
                // This step may delete a file for good when it can't be trashed; such files go
                // into their own list and set the fallback flag.
                switch (trash::trash_or_remove(service, items[k])) {
                case trash::RemovalStep::trashed:
                    result.trashed_files.push_back(path);
                    break;
                case trash::RemovalStep::removed_for_good:
                    result.permanently_deleted_files.push_back(path);
                    result.used_permanent_delete_fallback = true;
                    break;
                case trash::RemovalStep::timed_out:
                    result.failures.push_back({.path = path, .reason = timed_out_failure});
                    break;
                case trash::RemovalStep::changed:
                    result.failures.push_back({.path = path, .reason = changed_failure});
                    break;
                }
            } catch (const std::exception& error) {
                // An error costs this one file; the loop carries on with the next.
                result.failures.push_back({.path = path, .reason = delete_failed(error_message(error))});
            }
        }
    }
    return result;
}

DeleteResult delete_cloud_group(const DuplicateGroup& group, const fs::path& keep_path,
                                const DeleteGroupOptions& options) {
    const DuplicateFileRecord* keep = nullptr;
    for (const auto& record : group.files) {
        // When the caller gives an item ID it alone decides, and the path is ignored.
        const bool matches = options.keep_item_id ? record.item_id() == options.keep_item_id : record.path == keep_path;
        if (matches) {
            keep = &record;
            break;
        }
    }
    if (!group.files.empty() && !keep) return selected_keep_missing({});
    const storage::RemoteFileMap* current = options.current_remote_files;
    // Without a current listing these checks are skipped and the records are taken as stored. With
    // one, a keep that has no item ID can't be looked up and counts as missing.
    if (current && keep) {
        const auto* keep_now = keep->item_id() ? current->find(*keep->item_id()) : nullptr;
        if (!keep_now) return selected_keep_missing({});
        if (remote_file_changed(*keep, *keep_now)) return selected_keep_missing({}, SELECTED_KEEP_CHANGED_REASON);
    }

    // The first record with a location picks the provider, and the one client made from it serves
    // the whole group.
    const DuplicateFileRecord* located = nullptr;
    for (const auto& record : group.files) {
        if (record.location()) {
            located = &record;
            break;
        }
    }
    if (!located) throw storage::StorageError(QStringLiteral("Remote duplicate records require a storage location."));
    const auto client = storage::remote_storage_client(located->location()->provider(), /*write_access=*/true, options.registry);

    DeleteResult result;
    if (keep) result.kept_file = keep->path;
    for (const auto& record : group.files) {
        base::raise_if_cancelled<DuplicateScanCancelled>(options.should_cancel);
        // The keep can't be null inside this loop: a group with files but no keep has already
        // returned above.
        const bool is_keep = keep->item_id() ? record.item_id() == keep->item_id() : record.path == keep->path;
        if (is_keep) continue;
        // The client trashes by item ID, so a record without one can't be acted on and becomes a
        // failure.
        if (!record.item_id()) {
            result.failures.push_back(unprocessed_for(record, delete_failed(QStringLiteral("missing remote item ID"))));
            continue;
        }
        if (current) {
            const auto* now = current->find(*record.item_id());
            if (!now) {
                result.missing_files.push_back(unprocessed_for(record, QString::fromLatin1(MISSING_BEFORE_CLEANUP)));
                continue;
            }
            if (remote_file_changed(record, *now)) {
                result.failures.push_back(
                    unprocessed_for(record, delete_failed(QString::fromLatin1(CHANGED_SINCE_SCAN))));
                continue;
            }
        }
        try {
            client->trash_file(*record.item_id(), options.should_cancel);
            result.trashed_files.push_back(record.path);
            result.trashed_item_ids.push_back(*record.item_id());
        } catch (const storage::StorageError& error) {
            // A cancel reported by the client is turned into the exception the local branch uses
            // too, so callers handle one type. An item the provider no longer has is listed as
            // missing, just like one absent from the listing.
            if (error.is_operation_canceled()) throw DuplicateScanCancelled();
            if (error.is_item_missing()) {
                result.missing_files.push_back(unprocessed_for(record, QString::fromLatin1(MISSING_BEFORE_CLEANUP)));
            } else {
                result.failures.push_back(unprocessed_for(record, delete_failed(error.message())));
            }
        }
    }
    return result;
}

} // namespace

DeleteResult delete_duplicate_group(const DuplicateGroup& group, const fs::path& keep_path,
                                    const DeleteGroupOptions& options) {
    // One remote record is enough to send the whole group to the cloud branch. An empty group goes
    // to the local one, which returns an empty result.
    const bool remote = std::any_of(group.files.begin(), group.files.end(),
                                    [](const DuplicateFileRecord& r) { return r.is_remote(); });
    return remote ? delete_cloud_group(group, keep_path, options) : delete_local_group(group, keep_path, options);
}

} // namespace quillmere::duplicate_finder
