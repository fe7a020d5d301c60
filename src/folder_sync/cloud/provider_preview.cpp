/*
 * Builds the preview of a sync with a cloud side: it lists both folders into records keyed by
 * relative path, compares the two maps and sorts the paths into source-only, changed, unchanged
 * and target-only. Local and cloud listings yield the same record type, so the comparison does not
 * care where a side lives; a null remote entry marks a local file. Overlapping cloud folders are
 * refused before anything is listed, and the capacity check comes after the comparison because it
 * adds up the sizes of the paths to sync. A separate check compares a fresh preview with the
 * stored one that was authorized.
 */
#include "folder_sync/cloud/provider_preview.h"

#include "folder_sync/engine/compare/file_stamp.h"
#include "folder_sync/engine/preview/diff.h"
#include "folder_sync/engine/run/availability.h"
#include "folder_sync/engine/run/run_store.h"
#include "folder_sync/engine/scan/walk.h"
#include "errors/sync_errors.h"

#include "storage/provider_registry.h"
#include "storage/remote_tree.h"

#include "base/number_format.h"
#include "base/paths.h"

#include <QHash>

#include <algorithm>

#include <limits>
#include <mutex>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace quillmere::folder_sync::cloud {

namespace {

const QString LABEL_SCANNING_SOURCE = QStringLiteral("Scanning source files");
const QString LABEL_SCANNING_TARGET = QStringLiteral("Scanning target files");
const QString STALE_MESSAGE = QStringLiteral("Preview is out of date. Run Preview again before syncing.");

// Forwards storage progress under the stage each record carries. An empty callback stays empty, so
// the storage layer is not handed a wrapper around nothing.
base::ProgressCallback storage_progress(const ProgressCallback& progress) {
    if (!progress) return {};
    return [progress](const base::Progress& record) { emit_progress(progress, record.stage, record); };
}

// Works in two passes: the walk only gathers relative paths, and after sorting each file is
// stamped for its size and time. The cancel test runs for every file the walk reports, and its
// exception leaves through the walk.
CollectionResult collect_local_entries(const storage::StorageLocation& location, const QStringList& patterns,
                                       const ShouldCancel& should_cancel, const ProgressCallback& progress,
                                       const QString& label, const WalkOptions& walk) {
    const fs::path& root = location.require_local_path();
    emit_progress(progress, label, {.detail = base::to_qstring(root), .busy = true});
    std::vector<std::string> paths;
    // Despite its name, this walk also lists a local target, since collect_entries sends both
    // sides here.
    iter_source_files(root, patterns, [&](const std::string& relative) {
        raise_if_cancelled(should_cancel);
        paths.push_back(relative);
    }, walk);
    CollectionResult result;
    const auto side = std::make_shared<const storage::StorageLocation>(location);
    detail::StatCursor cursor(root.native());
    sort_path_order(paths);  // the cursor keeps a folder open across consecutive files of it
    QString prefix = base::to_qstring(root);
    // A root that already ends in a slash gets no second one: "/" with "a.txt" gives "/a.txt", and
    // "/data" gives "/data/a.txt".
    if (!prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
    for (auto& relative : paths) {
        const detail::FileStamp stamp = cursor.stat_stamp(relative);
        const QString absolute = prefix + QString::fromStdString(relative);
        // A local file has no provider id, so its absolute path serves as item_id. The null entry
        // is what later keeps it out of the remote item lists. The path is copied here because the
        // map key takes the original by move afterwards.
        EntryRecord record{
            .relative_path = relative,
            .size = stamp.size,
            .modified_epoch = stamp.whole_seconds,
            .side_location = side,
            .item_id = absolute,
            .entry = nullptr,
            .web_view_link = std::nullopt,
        };
        // In path order already, so each insertion lands at the end.
        result.records.emplace_hint(result.records.end(), std::move(relative), std::move(record));
    }
    const auto count = static_cast<std::int64_t>(result.records.size());
    // The total is at least 1, so an empty folder reports 0 of 1 rather than 0 of 0.
    emit_progress(progress, label,
                  {.detail = base::group_digits(count) + QStringLiteral(" files found"), .done = count,
                   .total = std::max<std::int64_t>(count, 1)});
    return result;
}

// The preview's refusal of names that one side cannot keep apart, with the provider key's code.
SyncError duplicate_name_error(const QString& provider_key, const QString& message, const QString& safe_message) {
    // The code is built from the key: "dropbox" gives "dropbox_duplicate_name_ambiguity".
    return SyncError(message, SyncFailureDetails{
                                  .error_code = provider_key + QStringLiteral("_duplicate_name_ambiguity"),
                                  .error_stage = QStringLiteral("preview"),
                                  .backend = QStringLiteral("builtin"),
                                  .safe_message = safe_message,
                              });
}

// Dropbox paths name one file whatever their case: "Report.txt" uploaded there writes over "report.txt".
bool ignores_case(const storage::StorageLocation& location) {
    return storage::normalize_provider_key(location.provider()) == QLatin1String("dropbox");
}

// Pairs each source path with the target file of the same path, else of the same path in another case, so that
// a case-only difference is one file to update and never a new file plus a target-only file that mirror mode
// would remove after the upload replaced it. Two source files that only one target file can hold are refused.
template <class Compare>
void match_ignoring_case(const EntryRecords& source_records, const EntryRecords& target_records,
                         const QString& target_provider, PreviewResult& result, Compare&& compare) {
    // Both lookup tables point at the keys of the record maps instead of copying them. That holds
    // because the maps are const here and outlive the tables.
    QHash<QString, const std::string*> target_by_folded;
    for (const auto& [path, record] : target_records) {
        const QString folded = QString::fromStdString(path).toCaseFolded();
        // Where target paths differ only in case, the first in map order stands for them all; the
        // others can still be found by their exact spelling.
        if (!target_by_folded.contains(folded)) target_by_folded.insert(folded, &path);
    }
    std::set<std::string> matched_targets;
    QHash<QString, const std::string*> source_by_folded;
    for (const auto& [path, record] : source_records) {
        const QString folded = QString::fromStdString(path).toCaseFolded();
        // The refusal depends on the source alone: "A.txt" next to "a.txt" throws even when the
        // target is empty, because uploading both would leave one file.
        if (const std::string* other = source_by_folded.value(folded, nullptr)) {
            const QString key = storage::normalize_provider_key(target_provider);
            throw duplicate_name_error(
                key,
                QStringLiteral("%1 cannot hold both '%2' and '%3': their names differ only in case.")
                    .arg(provider_display_name(key), QString::fromStdString(*other), QString::fromStdString(path)),
                QStringLiteral("The source holds files whose names differ only in case, which the target cannot keep "
                               "apart. Rename one of them, then run Preview again."));
        }
        source_by_folded.insert(folded, &path);
        // The exact spelling is tried before the folded one, so with "a.txt" and "A.txt" both in
        // the target, a source "a.txt" is paired with its namesake and "A.txt" ends up
        // target-only.
        auto target = target_records.find(path);
        if (target == target_records.end()) {
            const std::string* other = target_by_folded.value(folded, nullptr);
            if (other) target = target_records.find(*other);
        }
        if (target == target_records.end() || matched_targets.contains(target->first)) {
            result.source_only.push_back(path);
            continue;
        }
        // Records the target's own spelling, which the closing loop looks up. If source
        // "Report.txt" pairs with target "report.txt", storing the source spelling would leave
        // "report.txt" listed as target-only and open to removal.
        matched_targets.insert(target->first);
        // The source spelling goes into the changed or unchanged list, so later lookups in the
        // source records by that path succeed.
        compare(path, record, target->second);
    }
    for (const auto& [path, record] : target_records) {
        if (!matched_targets.contains(path)) result.target_only.push_back(path);
    }
}

[[noreturn]] void raise_duplicate_name(const storage::StorageLocation& location, const QString& path) {
    const QString key = storage::normalize_provider_key(location.provider());
    const QString provider = provider_display_name(key);
    throw duplicate_name_error(
        key, QStringLiteral("%1 folder contains multiple same-name files at '%2'.").arg(provider, path),
        provider + QStringLiteral(" contains same-name sibling files that Quillmere cannot sync safely."));
}

// Lists a cloud folder through the storage layer and turns each file into a record keyed by its
// relative path. Two files with one path end the preview, since the map can hold only one of them.
CollectionResult collect_provider_entries(const storage::StorageLocation& location, const QStringList& patterns,
                                          const ShouldCancel& should_cancel, const ProgressCallback& progress,
                                          const QString& label, int scan_workers, const ProviderAccess& access) {
    emit_progress(progress, label, {.detail = location.display_name(), .busy = true});
    storage::CollectOptions options{
        .exclude_patterns = patterns,
        .write_access = false,
        .max_workers = scan_workers,
        .should_cancel = should_cancel,
        .progress = storage_progress(progress),
        .label = label,
    };
    // Declared outside the if because options.client is a bare pointer: the client must stay alive
    // until collect_remote_files has returned. It is made here only when a listing budget is
    // given, so that the requests of this listing count against that budget.
    std::unique_ptr<storage::RemoteProviderClient> client;
    if (access.listing_budget) {
        client = access.providers().adapter_for(location.provider())->client(
            {.write_access = false, .location = location, .request_budget = access.listing_budget});
        options.client = client.get();
    }
    storage::RemoteTreeResult tree = storage::collect_remote_files(location, options, &access.providers());

    CollectionResult result;
    // All records of one side share a single location object; EntryRecord::location() adds the
    // file's own path and id on demand.
    const auto side = std::make_shared<const storage::StorageLocation>(location);
    for (const storage::RemoteFileRecord& file : tree.files) {
        std::string key = posix_text(file.path_key());
        // Must come before the insertion: emplace on an existing key keeps the first record and
        // silently drops the second, which would hide the clash.
        if (result.records.contains(key)) raise_duplicate_name(location, QString::fromStdString(key));
        // The entry's own size wins. Without one, a nonzero file.size is used, while 0 is taken as
        // unknown: an empty entry size with file.size 512 gives 512, with file.size 0 it stays
        // empty. An unknown size differs from a known 0 in the comparison.
        std::optional<std::int64_t> size = file.entry.size;
        if (!size && file.size != 0) size = file.size;
        EntryRecord record{
            .relative_path = key,
            .size = size,
            .modified_epoch = file.modified_epoch,
            .side_location = side,
            .item_id = file.item_id,
            .entry = std::make_shared<const storage::RemoteEntry>(file.entry),
            .web_view_link = file.web_view_link,
        };
        result.records.emplace(std::move(key), std::move(record));
    }
    result.skipped = tree.skipped;
    // Sorted so that the result does not depend on the order in which the provider listed the
    // items.
    result.skipped.sort();
    result.notes = tree.notes;
    return result;
}

// The folder a cloud location names, as components that compare one by one. Roots that are paths (Dropbox:
// "/a/b", "root" for the whole account) are expanded, so a folder and its subfolder meet; any other root is
// an opaque id, so only locations below the same root can be seen to nest.
QStringList remote_folder_components(const storage::StorageLocation& location) {
    const QString key = storage::normalize_provider_key(location.provider());
    const bool dropbox = key == QLatin1String("dropbox");
    QStringList parts;
    const QString& root = location.root_id();
    if (root.startsWith(QLatin1Char('/')) || (dropbox && root == QLatin1String("root"))) {
        // The Dropbox root "root" adds no component, and an empty list is a prefix of every other,
        // so the whole account overlaps any folder in it. As a full example, root "/a/B" with
        // provider path "./c" becomes a, b, c once the case is folded.
        if (root != QLatin1String("root")) parts = root.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    } else {
        parts.append(QStringLiteral("\x01") + root);  // cannot clash with a folder name
    }
    for (const QString& part : location.provider_path().split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != QLatin1String(".")) parts.append(part);
    }
    if (dropbox) {
        // Dropbox paths name the same folder whatever their case.
        for (QString& part : parts) part = part.toCaseFolded();
    }
    return parts;
}

// Equal lists count as prefixes of each other, and so does an empty list of anything. Comparing
// whole components keeps "/a/b" apart from "/a/bc", which a plain text prefix test would confuse.
bool is_prefix(const QStringList& shorter, const QStringList& longer) {
    if (shorter.size() > longer.size()) return false;
    for (qsizetype i = 0; i < shorter.size(); ++i) {
        if (shorter[i] != longer[i]) return false;
    }
    return true;
}

} // namespace

// Rebuilds the file's full location from the shared side location. A record without one is a
// programming error, hence logic_error rather than a sync error.
storage::StorageLocation EntryRecord::location() const {
    if (!side_location) throw std::logic_error("an entry record without its side's location");
    return side_location->with_relative_path(fs::path(relative_path), item_id);
}

// The shared pointers are compared by what they point to, so records from two separate listings
// can be equal. Two null pointers match; a null and a set one do not.
bool EntryRecord::operator==(const EntryRecord& other) const {
    auto same_side = [](const auto& a, const auto& b) { return a == b || (a && b && *a == *b); };
    return relative_path == other.relative_path && size == other.size && modified_epoch == other.modified_epoch &&
           same_side(side_location, other.side_location) && item_id == other.item_id &&
           same_side(entry, other.entry) && web_view_link == other.web_view_link;
}

// Returns normally for any error that is not a cancellation, so a caller must rethrow the original
// itself. The storage error travels inside SyncCancelled as its cause.
void raise_if_storage_cancelled(const storage::StorageError& error) {
    if (error.is_operation_canceled()) {
        throw SyncCancelled(QStringLiteral("Sync canceled by user."), std::make_exception_ptr(error));
    }
}

// Splits the key at underscores and capitalizes each word: "my_store" becomes "My Store". Empty
// parts are dropped, so doubled underscores leave no extra spaces.
QString provider_display_name(const QString& provider_key) {
    QStringList words = provider_key.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    for (QString& word : words) {
        word = word.toLower();
        if (!word.isEmpty()) word[0] = word[0].toUpper();
    }
    return words.join(QLatin1Char(' '));
}

// Throws when one cloud folder is the same as, or lies inside, the other; a mirror between such
// folders would work on its own output. Pairs with a local side, or with a different provider,
// account or container, pass without a path comparison.
void refuse_nested_remote_locations(const SyncConfig& config) {
    const storage::StorageLocation& source = config.source_location();
    const storage::StorageLocation& target = config.target_location();
    if (!source.is_remote() || !target.is_remote()) return;
    if (storage::normalize_provider_key(source.provider()) != storage::normalize_provider_key(target.provider()) ||
        source.account_id() != target.account_id() || source.container_id() != target.container_id()) {
        return;
    }
    const QStringList a = remote_folder_components(source);
    const QStringList b = remote_folder_components(target);
    // Both directions are tested because either side may be the outer one: source "/a" and target
    // "/a/b" give [a] and [a, b], and swapping them must be refused as well.
    if (!is_prefix(a, b) && !is_prefix(b, a)) return;
    throw SyncError(QStringLiteral("Source and target folders must not be the same or nested inside each other."),
                    SyncFailureDetails{
                        .error_code = QStringLiteral("validation_overlapping_roots"),
                        .error_stage = QStringLiteral("validation"),
                        .user_action_context =
                            config.dry_run() ? QStringLiteral("preview_submit") : QStringLiteral("sync_submit"),
                        .safe_message = QStringLiteral("Choose separate source and target folders."),
                    });
}

// Gives both kinds of location one entry point. The local walk options matter only for a local
// folder, while scan_workers and the provider access matter only for a cloud one.
CollectionResult collect_entries(const std::optional<storage::StorageLocation>& location,
                                 const QStringList& exclude_patterns, const ShouldCancel& should_cancel,
                                 const ProgressCallback& progress, const QString& label, int scan_workers,
                                 const ProviderAccess& access, const WalkOptions& local_walk) {
    if (!location) throw SyncError(QStringLiteral("Storage location is required."));
    if (location->is_local()) {
        return collect_local_entries(*location, exclude_patterns, should_cancel, progress, label, local_walk);
    }
    return collect_provider_entries(*location, exclude_patterns, should_cancel, progress, label, scan_workers, access);
}

// Compares the records without reading any file content. The target's location decides how paths
// are paired: ignoring case for Dropbox, otherwise by a merge of the two sorted maps.
PreviewResult preview_from_records(const EntryRecords& source_records, const EntryRecords& target_records,
                                   const std::optional<storage::StorageLocation>& target_location) {
    PreviewResult result;
    result.total_source_files = static_cast<std::int64_t>(source_records.size());
    result.total_target_files = static_cast<std::int64_t>(target_records.size());
    auto compare = [&](const std::string& path, const EntryRecord& source, const EntryRecord& target) {
        // Any difference counts, in either direction, so a target newer than its source is also
        // changed. Sizes are optional values: two unknown sizes are equal, an unknown and a known
        // one differ.
        const bool differ = source.size != target.size || source.modified_epoch != target.modified_epoch;
        (differ ? result.changed : result.unchanged).push_back(path);
    };

    std::optional<storage::StorageLocation> target = target_location;
    // Falls back on the first target record when the caller gives no location. An empty target has
    // no such record, so only a passed location can then bring in the refusal of source names that
    // differ only in case.
    if (!target && !target_records.empty() && target_records.begin()->second.side_location) {
        target = *target_records.begin()->second.side_location;
    }
    if (target && ignores_case(*target)) {
        match_ignoring_case(source_records, target_records, target->provider(), result, compare);
    } else {
        // Both maps iterate in path order, so one merge pass gives every list in path order.
        auto s = source_records.begin();
        auto t = target_records.begin();
        // The merge is right only while this is the order the maps themselves are sorted by; with
        // another order, equal paths could pass each other and land in both one-sided lists.
        const PathOrderLess less;
        while (s != source_records.end() || t != target_records.end()) {
            // The end tests come first so that no end iterator is dereferenced. With source a, b
            // and target b, c, the pass puts a in source-only, compares b, and puts c in
            // target-only.
            if (t == target_records.end() || (s != source_records.end() && less(s->first, t->first))) {
                result.source_only.push_back(s->first);
                ++s;
            } else if (s == source_records.end() || less(t->first, s->first)) {
                result.target_only.push_back(t->first);
                ++t;
            } else {
                compare(s->first, s->second, t->second);
                ++s;
                ++t;
            }
        }
    }
    result.unchanged_count = static_cast<std::int64_t>(result.unchanged.size());
    auto remote_items = [](const EntryRecords& records) {
        std::vector<PreviewRemoteItem> items;
        for (const auto& [path, record] : records) {
            // Local records carry no remote entry, so a local side yields an empty list.
            if (!record.entry) continue;
            items.push_back({.path = fs::path(path), .item_id = record.item_id, .web_view_link = record.web_view_link});
        }
        return items;
    };
    result.source_remote_items = remote_items(source_records);
    result.target_remote_items = remote_items(target_records);
    return result;
}

// Adds up the source sizes of the paths to sync and lets the target's adapter judge the sum. A
// local target gets no check here.
std::optional<storage::PreviewCapacityCheck> provider_capacity_check(const SyncConfig& config,
                                                                     const EntryRecords& source_records,
                                                                     const PreviewResult& preview,
                                                                     const ShouldCancel& should_cancel,
                                                                     const ProviderAccess& access) {
    const storage::StorageLocation& target = config.target_location();
    if (target.is_local()) return std::nullopt;
    // Sizes come from the provider: a sum past the largest integer stays there, which no quota can hold.
    std::int64_t required = 0;
    for (const std::string_view path : preview.sync_paths()) {
        const auto found = source_records.find(std::string(path));
        if (found == source_records.end()) continue;
        // An unknown or negative size counts as 0, so it cannot lower the sum. A changed file
        // counts with its full source size; the size of the target file it replaces is not
        // subtracted.
        const std::int64_t size = std::max<std::int64_t>(0, found->second.size.value_or(0));
        // The builtin stores the wrapped sum even when it reports overflow, so the value has to be
        // overwritten. Once at the maximum, a further size of 0 leaves it there and a positive one
        // overflows into this branch again.
        if (__builtin_add_overflow(required, size, &required)) required = std::numeric_limits<std::int64_t>::max();
    }
    const auto adapter = access.providers().adapter_for(target.provider());
    return adapter->capacity_check(target, required, should_cancel);
}

// Throws unless the fresh preview has the same source-only, changed and target-only paths as the
// authorized run in the store. Only paths are compared, not sizes or times, and unchanged files
// are not looked at on their own: a file that moved from changed to unchanged is noticed because
// it is gone from the changed set.
void assert_preview_matches_authorized(const PreviewResult& preview, const fs::path& db_path,
                                       const FolderSyncRunRef& authorized) {
    const FolderSyncRunStore store(db_path);
    auto same = [&](const char* category, const PathList& paths) {
        std::set<std::string> fresh;
        // Copies the views into a set, so the order of the list plays no part in the comparison.
        for (const std::string_view path : paths) fresh.emplace(path);
        return store.load_preview_paths(authorized, category) == fresh;
    };
    if (same("source_only", preview.source_only) && same("changed", preview.changed) &&
        same("target_only", preview.target_only)) {
        return;
    }
    throw SyncError(STALE_MESSAGE, SyncFailureDetails{
                                       .error_code = QStringLiteral("provider_preview_stale"),
                                       .error_stage = QStringLiteral("validation"),
                                       .backend = QStringLiteral("builtin"),
                                       .safe_message = STALE_MESSAGE,
                                   });
}

PreviewResult run_provider_preview(const SyncConfig& config, const ShouldCancel& should_cancel,
                                   const ProgressCallback& progress, const ActivityCallback& activity,
                                   const ProviderAccess& access) {
    const SyncConfigFields& fields = config.fields();
    if (!fields.source_location || !fields.target_location) {
        throw SyncError(QStringLiteral("Provider preview requires source and target locations."));
    }
    // Kept ahead of the scans, so an overlapping pair is refused without listing either folder.
    refuse_nested_remote_locations(config);
    try {
        const int scan_workers = config.resolve_concurrency().scan_workers;
        const QStringList patterns = config.effective_exclude_patterns();
        WalkOptions source_walk{.open_folder = access.open_local_folder};
        std::mutex unread_mutex;
        std::vector<UnreadFolder> unread;
        // Only a local source gets the handling that reports unreadable folders, and it is told
        // whether extra target files will be deleted. For a cloud source, unread stays empty.
        if (fields.source_location->is_local()) {
            source_walk = unreadable_source_handling(
                fields.source_location->require_local_path(), config.delete_extra_target_files(),
                [&](const UnreadFolder& folder, const QString& warning) {
                    {
                        // The lock covers only the append and is released before the activity
                        // callback runs, so a slow callback, or one that leads back here, does not
                        // hold it.
                        const std::lock_guard lock(unread_mutex);
                        unread.push_back(folder);
                    }
                    emit_activity(activity, warning, QStringLiteral("warning"));
                },
                access.open_local_folder);
        }
        // Where a local target was before it was looked at, so that the sync can tell it is still that one.
        std::optional<TargetPlace> target_place;
        if (fields.target_location->is_local()) target_place = TargetPlace::of(fields.target_location->require_local_path());
        CollectionResult source = collect_entries(fields.source_location, patterns, should_cancel, progress,
                                                  LABEL_SCANNING_SOURCE, scan_workers, access, source_walk);
        emit_progress(progress, LABEL_SCANNING_TARGET, {.detail = config.target_display_name(), .busy = true});
        CollectionResult target = collect_entries(fields.target_location, patterns, should_cancel, progress,
                                                  LABEL_SCANNING_TARGET, scan_workers, access,
                                                  {.open_folder = access.open_local_folder});
        if (activity) {
            for (const QString& note : source.notes + target.notes) emit_activity(activity, note);
            if (!source.skipped.isEmpty()) {
                emit_activity(activity,
                              QStringLiteral("Skipped %1 unsupported source items.").arg(base::group_digits(source.skipped.size())),
                              QStringLiteral("warning"));
            }
            if (!target.skipped.isEmpty()) {
                emit_activity(activity,
                              QStringLiteral("Skipped %1 unsupported target items.").arg(base::group_digits(target.skipped.size())),
                              QStringLiteral("warning"));
            }
        }
        // The configured target location is passed on so that the case rule applies even when the
        // target holds no files.
        PreviewResult preview = preview_from_records(source.records, target.records, config.target_location());
        preview.capacity_check = provider_capacity_check(config, source.records, preview, should_cancel, access);
        // Folders are appended in the order they were reported, so sorting by path gives the
        // stored list a steady order. It must follow the source scan, which fills the list.
        std::sort(unread.begin(), unread.end(), [](const UnreadFolder& a, const UnreadFolder& b) { return a.path < b.path; });
        preview.unreadable_source_folders = std::move(unread);
        if (target_place) preview.target_place = target_place->text();
        return preview;
    } catch (const storage::StorageError& error) {
        // Turns a canceled storage operation into SyncCancelled, so both kinds of cancellation
        // reach the caller as one type. For other storage errors the call returns, and the bare
        // throw passes on the original exception object.
        raise_if_storage_cancelled(error);
        throw;
    }
}

} // namespace quillmere::folder_sync::cloud
