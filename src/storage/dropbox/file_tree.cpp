#include "storage/dropbox/file_tree.h"

#include "base/number_format.h"
#include "base/paths.h"
#include "storage/dropbox/client.h"
#include "storage/dropbox/client_config.h"
#include "storage/dropbox/errors.h"
#include "storage/exclude_rules.h"

#include <QUrl>

#include <algorithm>
#include <stdexcept>

namespace quillmere::storage::dropbox {
namespace {

class TreeWalk {
public:
    TreeWalk(const StorageLocation& location, const CollectOptions& options, RemoteProviderClient& client,
             QString label, QString web_host)
        : location_(location), options_(options), client_(client), label_(std::move(label)),
          web_host_(std::move(web_host)) {}

    void walk(const QString& folder, const QString& relative_folder) {
        for (const RemoteEntry& child : client_.list_children(folder)) {
            check_canceled(options_.should_cancel);
            const auto relative = child_relative_path(relative_folder, child.name);
            if (!relative) {
                result_.skipped.append(child_display_path(relative_folder, child.name));
                continue;
            }
            if (is_excluded_path(*relative, options_.exclude_patterns)) continue;
            if (child.is_folder) {
                // Listed by its display path; an entry without one is listed by its id, never as the top.
                const QString path = child.path_display.isEmpty() ? child.item_id : child.path_display;
                if (!path.isEmpty()) walk(path, *relative);
                continue;
            }
            add_file(child, *relative);
        }
    }

    DropboxTreeResult take_result() {
        std::sort(result_.skipped.begin(), result_.skipped.end());
        return std::move(result_);
    }

private:
    void add_file(const RemoteEntry& entry, const QString& relative) {
        std::optional<QString> link;
        if (!entry.path_display.isEmpty()) {
            link = open_dropbox_file_url({.path_display = entry.path_display, .web_host = web_host_});
        }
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
            options_.progress({.label = label_,
                               .detail = QStringLiteral("%1 files found").arg(base::group_digits(count)),
                               .current = count,
                               .busy = true});
        }
    }

    const StorageLocation& location_;
    const CollectOptions& options_;
    RemoteProviderClient& client_;
    QString label_;
    QString web_host_;
    DropboxTreeResult result_;
};

QString encode_path(const QString& path) {
    QStringList segments = path.split(QLatin1Char('/'));
    for (QString& segment : segments) segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return segments.join(QLatin1Char('/'));
}

} // namespace

DropboxTreeResult collect_dropbox_files(const StorageLocation& location, const CollectOptions& options,
                                        const DropboxSettings& settings) {
    require_collector_provider(location, QString::fromLatin1(DROPBOX_PROVIDER_KEY));
    std::unique_ptr<RemoteProviderClient> own_client;
    RemoteProviderClient* client = options.client;
    if (!client) {
        own_client = std::make_unique<DropboxClient>(DropboxClientOptions{.write_access = false}, settings);
        client = own_client.get();
    }
    const QString label = options.label.value_or(QString::fromLatin1(DEFAULT_SCAN_LABEL));
    if (options.progress) options.progress({.label = label, .detail = location.display_name(), .busy = true});

    TreeWalk walk(location, options, *client, label, settings.hosts.web);
    walk.walk(location.root_id(), QStringLiteral("."));
    return walk.take_result();
}

QString open_dropbox_file_url(const DropboxFileUrlOptions& options) {
    if (options.web_view_link && !options.web_view_link->isEmpty() &&
        is_dropbox_web_link(*options.web_view_link, options.web_host)) {
        return *options.web_view_link;
    }
    const QString path = options.path_display.value_or(QString());
    if (path.isEmpty()) throw std::invalid_argument("Dropbox open URLs require a path or web view link.");
    const QString rooted = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    return options.web_host + QLatin1String("/home") + encode_path(rooted);
}

bool is_dropbox_web_link(const QString& url, const QString& web_host) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || !parsed.userInfo().isEmpty()) return false;
    const QString host = parsed.host().toLower();
    if (host == QLatin1String("dropbox.com") || host.endsWith(QLatin1String(".dropbox.com"))) return true;
    const QUrl configured(web_host);
    return configured.isValid() && configured.scheme() == QLatin1String("https") &&
           host == configured.host().toLower() && parsed.port(443) == configured.port(443);
}

} // namespace quillmere::storage::dropbox
