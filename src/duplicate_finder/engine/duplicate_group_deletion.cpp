#include "base/paths.h"
#include "duplicate_finder/engine/duplicate_group_deletion.h"

#include "storage/provider_registry.h"
#include "errors/storage_error.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace quillmere::duplicate_finder {

namespace fs = std::filesystem;

bool local_path_missing(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool local_file_changed(const DuplicateFileRecord& record) {
    struct stat st {};
    if (::lstat(record.path.c_str(), &st) != 0) return false;
    const double modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    // The stored time is the scan's own double of the same clock value, so any real change shows.
    return st.st_size != record.size || std::abs(modified - record.modified_time) > 1e-6;
}

bool remote_file_changed(const DuplicateFileRecord& record, const storage::RemoteFileRecord& current) {
    const double modified = current.modified_epoch ? static_cast<double>(*current.modified_epoch) : 0.0;
    if (current.size != record.size || modified != record.modified_time) return true;
    return record.revision && current.entry.version && *record.revision != *current.entry.version;
}

std::optional<QString> local_delete_refusal(const fs::path& path, const std::optional<fs::path>& scanned_root) {
    const QString refusal = QString::fromLatin1(NOT_INSIDE_ROOT_MESSAGE);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;  // gone: the callers count it as missing
    if (!S_ISREG(st.st_mode)) return refusal;
    if (!scanned_root) return std::nullopt;
    // The folders above the file may have been swapped for links since the scan: compare real locations.
    std::error_code ec;
    const fs::path real_root = fs::canonical(*scanned_root, ec);
    if (ec) return refusal;
    const fs::path real_parent = fs::canonical(fs::absolute(path).parent_path(), ec);
    if (ec || !base::is_within(real_parent, real_root)) return refusal;
    return std::nullopt;
}

namespace {

DeleteResult selected_keep_missing(std::vector<UnprocessedFile> missing,
                                   const char* reason = SELECTED_KEEP_MISSING_REASON) {
    DeleteResult result;
    result.missing_files = std::move(missing);
    result.selected_keep_missing = true;
    result.selected_keep_missing_reason = QString::fromLatin1(reason);
    return result;
}

QString delete_failed(const QString& message) { return QStringLiteral("delete failed: ") + message; }

DeleteResult delete_local_group(const DuplicateGroup& group, const fs::path& keep_path,
                                const DeleteGroupOptions& options) {
    std::vector<UnprocessedFile> missing;
    std::vector<const DuplicateFileRecord*> surviving;
    for (const auto& record : group.files) {
        if (local_path_missing(record.path)) {
            missing.push_back({.path = record.path, .reason = QString::fromLatin1(MISSING_BEFORE_CLEANUP)});
        } else {
            surviving.push_back(&record);
        }
    }
    const auto keep = std::find_if(surviving.begin(), surviving.end(),
                                   [&](const DuplicateFileRecord* r) { return r->path == keep_path; });
    if (!surviving.empty() && keep == surviving.end()) return selected_keep_missing(std::move(missing));
    // The others are removed as copies of the keep: one that changed may be the only copy left.
    if (keep != surviving.end() && local_file_changed(**keep)) {
        return selected_keep_missing(std::move(missing), SELECTED_KEEP_CHANGED_REASON);
    }

    DeleteResult result;
    result.kept_file = surviving.empty() ? std::nullopt : std::optional<fs::path>(keep_path);
    result.missing_files = std::move(missing);
    std::vector<const DuplicateFileRecord*> removable;
    for (const auto* record : surviving) {
        if (record->path == keep_path) continue;
        if (const auto refusal = local_delete_refusal(record->path, options.scanned_root)) {
            result.failures.push_back({.path = record->path, .reason = delete_failed(*refusal)});
        } else if (local_file_changed(*record)) {
            result.failures.push_back(
                {.path = record->path, .reason = delete_failed(QString::fromLatin1(CHANGED_SINCE_SCAN))});
        } else {
            removable.push_back(record);
        }
    }
    if (removable.empty()) return result;

    trash::TrashService& service = trash::service_or_system(options.trash);
    std::vector<fs::path> paths;
    for (const auto* record : removable) paths.push_back(record->path);
    const auto batch = service.move_many(paths);
    result.trashed_files = batch.moved;
    const std::set<fs::path> moved(batch.moved.begin(), batch.moved.end());
    const std::set<fs::path> timed_out(batch.timed_out.begin(), batch.timed_out.end());
    const QString timed_out_failure = delete_failed(QString::fromLatin1(trash::TRASH_TIMED_OUT_MESSAGE));
    for (const auto* record : removable) {
        const fs::path& path = record->path;
        if (moved.count(path)) continue;
        base::raise_if_cancelled<DuplicateScanCancelled>(options.should_cancel);
        try {
            if (local_path_missing(path)) {
                result.trashed_files.push_back(path);
                continue;
            }
            // A tool that hung may have moved part of the file: it is neither retried nor removed.
            const auto outcome = timed_out.count(path) ? trash::TrashOutcome::timed_out : service.move_one(path);
            if (outcome == trash::TrashOutcome::moved) {
                result.trashed_files.push_back(path);
            } else if (outcome == trash::TrashOutcome::timed_out) {
                result.failures.push_back({.path = path, .reason = timed_out_failure});
            } else if (local_file_changed(*record)) {
                // Checked again right before the one step that cannot be undone.
                result.failures.push_back(
                    {.path = path, .reason = delete_failed(QString::fromLatin1(CHANGED_SINCE_SCAN))});
            } else {
                service.remove_for_good(path);
                result.permanently_deleted_files.push_back(path);
                result.used_permanent_delete_fallback = true;
            }
        } catch (const std::exception& error) {
            result.failures.push_back({.path = path, .reason = delete_failed(error_message(error))});
        }
    }
    return result;
}

DeleteResult delete_cloud_group(const DuplicateGroup& group, const fs::path& keep_path,
                                const DeleteGroupOptions& options) {
    const DuplicateFileRecord* keep = nullptr;
    for (const auto& record : group.files) {
        const bool matches = options.keep_item_id ? record.item_id == options.keep_item_id : record.path == keep_path;
        if (matches) {
            keep = &record;
            break;
        }
    }
    if (!group.files.empty() && !keep) return selected_keep_missing({});
    const storage::RemoteFileMap* current = options.current_remote_files;
    if (current && keep) {
        const auto* keep_now = keep->item_id ? current->find(*keep->item_id) : nullptr;
        if (!keep_now) return selected_keep_missing({});
        if (remote_file_changed(*keep, *keep_now)) return selected_keep_missing({}, SELECTED_KEEP_CHANGED_REASON);
    }

    const DuplicateFileRecord* located = nullptr;
    for (const auto& record : group.files) {
        if (record.location) {
            located = &record;
            break;
        }
    }
    if (!located) throw storage::StorageError(QStringLiteral("Remote duplicate records require a storage location."));
    const auto client = storage::remote_storage_client(located->location->provider(), /*write_access=*/true, options.registry);

    DeleteResult result;
    if (keep) result.kept_file = keep->path;
    for (const auto& record : group.files) {
        base::raise_if_cancelled<DuplicateScanCancelled>(options.should_cancel);
        const bool is_keep = keep->item_id ? record.item_id == keep->item_id : record.path == keep->path;
        if (is_keep) continue;
        if (!record.item_id) {
            result.failures.push_back(unprocessed_for(record, delete_failed(QStringLiteral("missing remote item ID"))));
            continue;
        }
        if (current) {
            const auto* now = current->find(*record.item_id);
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
            client->trash_file(*record.item_id, options.should_cancel);
            result.trashed_files.push_back(record.path);
            result.trashed_item_ids.push_back(*record.item_id);
        } catch (const storage::StorageError& error) {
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
    const bool remote = std::any_of(group.files.begin(), group.files.end(),
                                    [](const DuplicateFileRecord& r) { return r.is_remote(); });
    return remote ? delete_cloud_group(group, keep_path, options) : delete_local_group(group, keep_path, options);
}

} // namespace quillmere::duplicate_finder
