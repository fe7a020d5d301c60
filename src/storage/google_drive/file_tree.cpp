/*
 * Walks a Google Drive folder tree with a pool of worker tasks, one task per folder, and gathers
 * files, skipped items and notes into one result. Each task fills its own FolderListing through
 * list_folder; when it finishes, the pool's on_finished callback merges that listing and submits a
 * task for every subfolder that is neither a loop nor already entered. Loops are found through the
 * Ancestry chain a job carries, repeats through a map kept for the whole collection. A separate
 * function picks the web address under which a single file can be opened.
 */
#include "storage/google_drive/file_tree.h"

#include "base/number_format.h"
#include "base/paths.h"
#include "base/worker_pool.h"
#include "storage/exclude_rules.h"

#include <QHash>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace quillmere::storage::google_drive {
namespace {

// The folders on the path from the collection root down to a job's folder, the folder itself first.
struct Ancestry {
    QString folder_id;
    // Null at the root. Sibling folders share the chain above them, and it is const, so jobs on
    // several threads can hold it without a lock.
    std::shared_ptr<const Ancestry> parent;
};

// Follows raw pointers, so the caller's shared_ptr must keep the chain alive. With B inside A
// inside root R, the chain of B is B, A, R: asking for A answers true, asking for a sibling of A
// answers false. A null chain answers false.
bool on_path(const Ancestry* path, const QString& folder_id) {
    for (; path != nullptr; path = path->parent.get()) {
        if (path->folder_id == folder_id) return true;
    }
    return false;
}

struct FolderJob {
    QString folder_id;
    QString relative_path;
    QString display_path;
    std::optional<QString> drive_id;
    // list_folder fills this with the chain of the containing folder; on_finished puts the folder
    // itself in front before it submits the job.
    std::shared_ptr<const Ancestry> path;  // this folder and those above it
};

// One level of the tree. The folders are candidates: on_finished may still turn one down as a
// repeat or fail the collection over a loop.
struct FolderListing {
    std::vector<FolderJob> folders;
    std::vector<RemoteFileRecord> files;
    QStringList skipped;
};

bool is_supported(const GoogleDriveEntry& entry) { return entry.is_folder() || entry.is_downloadable_binary(); }

// An id "1AbCdEfGhIj" gives "name [id 1AbCdEfG]". The mark belongs in display paths; relative
// paths keep the plain name.
QString marked_name(const GoogleDriveEntry& entry) {
    const QString short_id = entry.item_id.isEmpty() ? QStringLiteral("unknown") : entry.item_id.left(8);
    return entry.name + QStringLiteral(" [id ") + short_id + QLatin1Char(']');
}

FolderListing list_folder(GoogleDriveClient& client, const StorageLocation& root, const FolderJob& job,
                          const QStringList& patterns, const ShouldCancel& should_cancel) {
    const auto children = client.list_children(job.folder_id, {.drive_id = job.drive_id, .should_cancel = should_cancel});
    // Names are counted in a pass of their own, because the first of two same-named children must
    // already know about the second when its display path is built.
    QHash<QString, int> supported_names;
    for (const auto& child : children) {
        if (is_supported(child)) ++supported_names[child.name];
    }

    FolderListing listing;
    for (const auto& child : children) {
        throw_if_canceled(should_cancel);
        const int sharing = supported_names.value(child.name);
        // Two files "a.txt" give a count of 2 and both are marked. One file and one shortcut
        // "a.txt" give a count of 1: the file stays plain and the shortcut is marked, so the
        // skipped entry can't be mistaken for the collected file.
        const bool marked = is_supported(child) ? sharing > 1 : sharing > 0;
        const QString display_path = child_display_path(job.display_path, marked ? marked_name(child) : child.name);
        const auto relative_path = child_relative_path(job.relative_path, child.name);
        if (!relative_path) {
            // A name like "a/b" or ".." would point somewhere else on disk.
            listing.skipped.append(display_path);
            continue;
        }
        // Comes before the shortcut and Workspace test, so that an excluded item isn't reported as
        // skipped. It comes after the name check because the patterns need a relative path to
        // match.
        if (is_excluded_path(*relative_path, patterns)) continue;
        if (child.is_shortcut() || child.is_google_workspace()) {
            listing.skipped.append(display_path);
        } else if (child.is_folder()) {
            // A child that names no drive inherits the drive of its parent, which keeps the next
            // listing in the same drive scope.
            listing.folders.push_back(FolderJob{.folder_id = child.item_id,
                                                .relative_path = *relative_path,
                                                .display_path = display_path,
                                                .drive_id = child.drive_id ? child.drive_id : job.drive_id,
                                                .path = job.path});
        } else {
            // A file without a reported size is recorded with 0 bytes.
            listing.files.push_back(RemoteFileRecord{
                .relative_path = *relative_path,
                .display_relative_path = display_path,
                .item_id = child.item_id,
                .size = child.size.value_or(0),
                .modified_epoch = child.modified_epoch(),
                .web_view_link = child.web_view_link,
                .location = root.with_relative_path(base::to_path(*relative_path), child.item_id),
                .entry = child.to_remote_entry()});
        }
    }
    return listing;
}

// QString's own order compares UTF-16 units, which puts U+1F600 (first unit D83D) before U+FF01.
// Comparing whole code points puts U+FF01 first.
bool code_point_less(const QString& a, const QString& b) {
    const auto left = a.toUcs4();
    const auto right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}


} // namespace

// Zero is tested before the clamp, which would otherwise turn it into 1 instead of the default. A
// value of -3 gives 1.
int collection_worker_count(std::optional<int> max_workers) {
    if (!max_workers || *max_workers == 0) return 4;
    return std::max(1, *max_workers);
}

GoogleDriveTreeResult collect_google_drive_files(const StorageLocation& location,
                                                 const CollectGoogleDriveFilesOptions& options) {
    require_collector_provider(location, QString(GOOGLE_DRIVE_PROVIDER_KEY));
    // Holds the client when the caller lends none. It is declared outside the block of the pool,
    // so it outlives the tasks' use of the raw pointer.
    std::unique_ptr<GoogleDriveClient> own_client;
    GoogleDriveClient* client = options.client;
    if (!client) {
        own_client = GoogleDriveClient::default_client({.write_access = options.write_access,
                                                        .diagnostic_logger = options.diagnostic_logger,
                                                        .environment = options.environment});
        client = own_client.get();
    }
    base::report(options.progress, {.stage = options.label, .detail = location.display_name(), .busy = true});

    GoogleDriveTreeResult result;
    {
        // The listings of the running folder tasks by task index, taken when a task finishes. A task shares
        // its listing, so it never writes into one the collection has already let go of.
        std::unordered_map<std::size_t, std::shared_ptr<FolderListing>> listings;
        // Folders entered so far, by id, with the display path they were entered under. Google Drive lets a
        // folder have several parents: one reached again by another path is listed once, under the first.
        // Only a folder that is its own ancestor is a loop, which would be listed for ever.
        QHash<QString, QString> entered{{location.root_id(), QStringLiteral(".")}};
        // Folders that already have a note, so that one reached by a third or fourth path doesn't
        // add another line.
        QSet<QString> noted;
        // Declared empty ahead of the pool because the two need each other: on_finished calls
        // submit, and submit calls the pool. It must be assigned before the first job goes in.
        std::function<void(FolderJob)> submit;
        // Being declared last, the pool is destroyed before the maps and the function its
        // callbacks refer to, also when an exception leaves this block.
        base::WorkerPool pool({.workers = collection_worker_count(options.max_workers),
                               .should_cancel = options.should_cancel,
                               .on_finished = [&](std::size_t index) {
                                   // The index must already be in the map: extracting an unknown
                                   // one gives an empty node, which has no mapped value.
                                   const auto listing = listings.extract(index).mapped();
                                   result.skipped += listing->skipped;
                                   for (auto& file : listing->files) result.files.insert_or_assign(std::move(file));
                                   for (auto& folder : listing->folders) {
                                       // Tested before the look-up in entered. An ancestor has
                                       // been entered too, so the other order would pass a loop
                                       // off as a harmless second parent.
                                       if (on_path(folder.path.get(), folder.folder_id))
                                           throw drive_error(codes::LISTING_INVALID,
                                                             QStringLiteral("Google Drive listed the folder %1 inside "
                                                                            "itself.")
                                                                 .arg(folder.display_path));
                                       if (const auto first = entered.constFind(folder.folder_id); first != entered.cend()) {
                                           if (!noted.contains(folder.folder_id)) {
                                               noted.insert(folder.folder_id);
                                               result.notes.append(
                                                   QStringLiteral("The Google Drive folder '%1' is also in the tree as "
                                                                  "'%2'; its files are listed once, under '%2'.")
                                                       .arg(folder.display_path, *first));
                                           }
                                           continue;
                                       }
                                       // Recorded before the job is submitted, so a second path to
                                       // the folder is caught even while its listing is still
                                       // running.
                                       entered.insert(folder.folder_id, folder.display_path);
                                       folder.path = std::make_shared<const Ancestry>(
                                           Ancestry{.folder_id = folder.folder_id, .parent = std::move(folder.path)});
                                       submit(std::move(folder));
                                   }
                               }});
        submit = [&](FolderJob job) {
            auto listing = std::make_shared<FolderListing>();
            const auto index = pool.submit([&pool, client, &location, &options, job = std::move(job), listing](int) {
                // A running listing ends early once the pool stops, at a failure elsewhere or a cancel.
                const ShouldCancel listing_cancel = [&pool, &options] {
                    return pool.stopped() || cancel_requested(options.should_cancel);
                };
                *listing = list_folder(*client, location, job, options.exclude_patterns, listing_cancel);
            });
            if (index) listings.emplace(*index, std::move(listing));  // none: the pool stopped, wait() tells why
        };
        // The root's chain holds just itself, which is enough to catch a descendant that lists the
        // root as its child.
        submit(FolderJob{.folder_id = location.root_id(),
                         .relative_path = QStringLiteral("."),
                         .display_path = QStringLiteral("."),
                         .drive_id = location.container_id(),
                         .path = std::make_shared<const Ancestry>(Ancestry{.folder_id = location.root_id()})});
        if (!pool.wait()) throw canceled_error();
    }
    // Listings finish in whatever order the threads reach, so sorting makes the skipped list
    // repeatable.
    std::sort(result.skipped.begin(), result.skipped.end(), code_point_less);

    const auto count = static_cast<std::int64_t>(result.files.size());
    // An empty tree reports 0 of 1, which keeps the total above zero.
    base::report(options.progress, {.stage = options.label,
                                    .detail = base::group_digits(count) + QStringLiteral(" files found"),
                                    .done = count,
                                    .total = std::max<std::int64_t>(count, 1)});
    return result;
}

QString open_google_drive_file_url(const QString& item_id, const std::optional<QString>& web_view_link) {
    if (web_view_link && !web_view_link->isEmpty()) {
        // Only Google's own https pages are handed on to be opened.
        const QUrl link(*web_view_link);
        // The leading dot in the suffix test matters: "docs.google.com" passes, "notgoogle.com"
        // does not. A link that fails any test is replaced by an address built from the item id.
        const QString host = link.host().toLower();
        if (link.isValid() && link.scheme().toLower() == QLatin1String("https") &&
            (host == QLatin1String("google.com") || host.endsWith(QLatin1String(".google.com"))))
            return *web_view_link;
    }
    return QString(GOOGLE_DRIVE_WEB_ROOT) + QStringLiteral("/file/d/") + item_id + QStringLiteral("/view");
}

} // namespace quillmere::storage::google_drive
