/*
 * Walks a Dropbox folder tree through a provider client and gathers its files as records, and
 * builds and checks web links to single files. collect_dropbox_files picks the client, announces
 * the scan and runs one TreeWalk, which lists a folder, records its files and goes down into each
 * subfolder before it continues with the next sibling. The walk remembers the folders it entered
 * and the file ids it recorded, and gives up with an error when a listing contradicts itself. A
 * failed or canceled walk throws, so its partial result does not reach the caller.
 */
#include "storage/dropbox/file_tree.h"

#include "base/number_format.h"
#include "base/paths.h"
#include "storage/dropbox/case_folding.h"
#include "storage/dropbox/client.h"
#include "storage/dropbox/client_config.h"
#include "storage/dropbox/errors.h"
#include "storage/exclude_rules.h"

#include <QSet>
#include <QUrl>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace quillmere::storage::dropbox {
namespace {

// Serves one walk: call walk() once, then take_result(), which moves the result out. The location,
// the options and the client are held by reference and must outlive the object, while the label
// and the web host are its own copies.
class TreeWalk {
public:
    TreeWalk(const StorageLocation& location, const CollectOptions& options, RemoteProviderClient& client,
             QString label, QString web_host)
        : location_(location), options_(options), client_(client), label_(std::move(label)),
          web_host_(std::move(web_host)) {}

    // Depth-first in listing order, on an explicit stack: a tree of any depth costs heap, not stack.
    void walk(const QString& root_folder) {
        // One folder that is being worked through: its complete listing, the index of the next
        // child and the path that its children's relative paths build on.
        struct Frame {
            std::vector<RemoteEntry> children;
            std::size_t next = 0;
            QString relative_folder;
        };
        // The start is remembered too, so a listing that leads back to it is caught. It goes in as
        // a path with no id, and "root" becomes the empty path, which is the key of the top.
        remember_folder(QString(), root_folder == QLatin1String("root") ? QString() : root_folder);
        std::vector<Frame> stack;
        stack.push_back({list(root_folder), 0, QStringLiteral(".")});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.children.size()) {
                stack.pop_back();
                continue;
            }
            // The index moves on before any of the branches below can continue; otherwise a
            // skipped child would be read again for ever.
            const RemoteEntry child = frame.children[frame.next++];
            check_canceled(options_.should_cancel);
            const auto relative = child_relative_path(frame.relative_folder, child.name);
            // A name that gives no relative path is reported in the result and not followed: for a
            // folder this one line stands for everything below it.
            if (!relative) {
                result_.skipped.append(child_display_path(frame.relative_folder, child.name));
                continue;
            }
            // Tested before the folder is listed, so an excluded folder costs no request and
            // nothing below it is seen. Excluded items are not added to the skipped list.
            if (is_excluded_path(*relative, options_.exclude_patterns)) continue;
            if (!child.is_folder) {
                add_file(child, *relative);
                continue;
            }
            // Listed by its display path; an entry without one is listed by its id, never as the top.
            const QString path = child.path_display.isEmpty() ? child.item_id : child.path_display;
            if (path.isEmpty()) continue;
            // Folders stay remembered after the walk has left them, so this also stops at a folder
            // that turns up in two separate branches, not only at a true cycle.
            if (!remember_folder(child.item_id, child.path_display)) {
                throw dropbox_error(DROPBOX_LISTING_INVALID,
                                    QStringLiteral("Dropbox listed the folder %1 inside itself.").arg(path));
            }
            // The push may move the stack's storage and leave the `frame` reference dangling. The
            // new frame is on top, so the loop finishes this subfolder before it returns to the
            // siblings.
            stack.push_back({list(path), 0, *relative});  // `frame` is not used past this point
        }
    }

    DropboxTreeResult take_result() {
        // Sorted so that the list does not depend on the order in which folders were visited.
        std::sort(result_.skipped.begin(), result_.skipped.end());
        return std::move(result_);
    }

private:
    std::vector<RemoteEntry> list(const QString& folder) {
        return client_.list_children(folder, {.should_cancel = options_.should_cancel});
    }

    // False when the folder, by id or by case-insensitive path, was entered before: a server that lists
    // a folder inside itself would otherwise be walked for ever.
    bool remember_folder(const QString& item_id, const QString& path_display) {
        bool fresh = true;
        // Each key is inserted even when another one was already known, so both the id and the
        // path of a folder are on record for later checks.
        const auto remember = [&fresh](QSet<QString>& seen, const QString& key) {
            if (seen.contains(key)) fresh = false;
            seen.insert(key);
        };
        if (!item_id.isEmpty()) remember(seen_ids_, item_id);
        // An entry with an id but no path is tracked by its id alone. Its empty path would give
        // the same key as the top of the Dropbox and be taken for a repeat.
        if (!path_display.isEmpty() || item_id.isEmpty()) {
            // Folding and removing trailing slashes make "/Docs/A/" and "/docs/a" one key, because
            // Dropbox paths ignore case.
            QString key = full_case_fold(path_display);
            while (key.endsWith(QLatin1Char('/'))) key.chop(1);
            remember(seen_paths_, key);
        }
        return fresh;
    }

    void add_file(const RemoteEntry& entry, const QString& relative) {
        // One id is one file: kept at two paths, a tool would take it for two copies and could remove the
        // only one. Dropbox gives two places to one id only when the folder changed while it was walked.
        if (const RemoteFileRecord* earlier = result_.files.find(entry.item_id)) {
            throw dropbox_error(DROPBOX_LISTING_INVALID,
                                QStringLiteral("Dropbox listed the same file at '%1' and at '%2'. The folder may have "
                                               "changed during the scan; scan it again.")
                                    .arg(earlier->relative_path, relative));
        }
        // The link is built from the path alone, and the builder throws without one, so a file
        // with no display path is recorded without a link.
        std::optional<QString> link;
        if (!entry.path_display.isEmpty()) {
            link = open_dropbox_file_url({.path_display = entry.path_display, .web_host = web_host_});
        }
        // An unknown size counts as 0 in the record; the copy in `entry` still tells unknown from
        // empty.
        result_.files.insert_or_assign({.relative_path = relative,
                                        .display_relative_path = relative,
                                        .item_id = entry.item_id,
                                        .size = entry.size.value_or(0),
                                        .modified_epoch = entry.modified_epoch,
                                        .web_view_link = link,
                                        .location = location_.with_relative_path(base::to_path(relative), entry.item_id),
                                        .entry = entry,
                                        .content_hash = entry.content_hash});
        if (options_.progress) {
            const auto count = static_cast<std::int64_t>(result_.files.size());
            options_.progress({.stage = label_,
                               .detail = QStringLiteral("%1 files found").arg(base::group_digits(count)),
                               .done = count,
                               .busy = true});
        }
    }

    const StorageLocation& location_;
    const CollectOptions& options_;
    RemoteProviderClient& client_;
    QString label_;
    QString web_host_;
    DropboxTreeResult result_;
    QSet<QString> seen_ids_;
    QSet<QString> seen_paths_;
};

// Each segment is encoded separately so that the slashes between them survive: "/a b/c#d" becomes
// "/a%20b/c%23d". Unencoded, the "#" would cut the path off and start a fragment.
QString encode_path(const QString& path) {
    QStringList segments = path.split(QLatin1Char('/'));
    for (QString& segment : segments) segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return segments.join(QLatin1Char('/'));
}

} // namespace

DropboxTreeResult collect_dropbox_files(const StorageLocation& location, const CollectOptions& options,
                                        const DropboxSettings& settings) {
    // Comes before a client is made, so a location refused here does not cause a read of the OAuth
    // file and the stored token.
    require_collector_provider(location, QString::fromLatin1(DROPBOX_PROVIDER_KEY));
    // Declared outside the branch because the raw pointer below, and the walk that uses it, need
    // the client until the function returns. A client from the options remains the caller's.
    std::unique_ptr<RemoteProviderClient> own_client;
    RemoteProviderClient* client = options.client;
    if (!client) {
        own_client = std::make_unique<DropboxClient>(DropboxClientOptions{.write_access = false}, settings);
        client = own_client.get();
    }
    const QString label = options.label.value_or(QString::fromLatin1(DEFAULT_SCAN_LABEL));
    if (options.progress) options.progress({.stage = label, .detail = location.display_name(), .busy = true});

    TreeWalk walk(location, options, *client, label, settings.hosts.web);
    walk.walk(location.root_id());
    return walk.take_result();
}

QString open_dropbox_file_url(const DropboxFileUrlOptions& options) {
    // A given link is used only when it passes the host check; otherwise it is dropped without an
    // error and the path decides.
    if (options.web_view_link && !options.web_view_link->isEmpty() &&
        is_dropbox_web_link(*options.web_view_link, options.web_host)) {
        return *options.web_view_link;
    }
    const QString path = options.path_display.value_or(QString());
    if (path.isEmpty()) throw std::invalid_argument("Dropbox open URLs require a path or web view link.");
    // With or without its leading slash, "Docs/a.txt" leads to "/home/Docs/a.txt" on the web host.
    // The host is joined as it stands, so it must not end in a slash.
    const QString rooted = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    return options.web_host + QLatin1String("/home") + encode_path(rooted);
}

bool is_dropbox_web_link(const QString& url, const QString& web_host) {
    const QUrl parsed(url, QUrl::StrictMode);
    // User info is refused because text in front of an "@" can look like the host while the real
    // host follows it.
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || !parsed.userInfo().isEmpty()) return false;
    const QString host = parsed.host().toLower();
    if (host == QLatin1String("dropbox.com") || host.endsWith(QLatin1String(".dropbox.com"))) return true;
    const QUrl configured(web_host);
    // A configured host has to match in port as well. The default of 443 makes an address without
    // a port equal to one that spells out 443.
    return configured.isValid() && configured.scheme() == QLatin1String("https") &&
           host == configured.host().toLower() && parsed.port(443) == configured.port(443);
}

} // namespace quillmere::storage::dropbox
