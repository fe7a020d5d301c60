/*
 * Fits Dropbox to the provider-neutral adapter interface: it makes clients, passes listings on,
 * finds or creates child folders and turns a file reference into a web address. The adapter hands
 * its settings to each client or listing it starts, while the folder helper works on whichever
 * client the caller supplies. Registration gives the registry a function that makes the adapter
 * with default settings.
 */
#include "storage/dropbox/adapter.h"

#include "storage/dropbox/case_folding.h"
#include "storage/dropbox/client.h"
#include "storage/dropbox/client_config.h"
#include "storage/dropbox/errors.h"
#include "storage/dropbox/file_tree.h"

#include <exception>
#include <stdexcept>

namespace quillmere::storage::dropbox {
namespace {

std::optional<QString> find_child_folder(RemoteProviderClient& client, const QString& parent_id, const QString& name) {
    // Both names get the full folding, so a wanted "STRASSE" matches an existing "Straße". The
    // path returned is the existing folder's own spelling, and a file of the same name is passed
    // over.
    const QString wanted = full_case_fold(name);
    for (const RemoteEntry& child : client.list_children(parent_id)) {
        if (child.is_folder && full_case_fold(child.name) == wanted) return child.path_display;
    }
    return std::nullopt;
}

} // namespace

QString ensure_dropbox_child_folder(RemoteProviderClient& client, const QString& parent_id, const QString& name,
                                    const ShouldCancel& should_cancel) {
    // Cancellation is looked at once, before the first listing; after that the lookup and the
    // creation run to their end.
    check_canceled(should_cancel);
    if (auto found = find_child_folder(client, parent_id, name)) return *found;
    try {
        return client.create_folder(parent_id, name).path_display;
    } catch (const std::exception& error) {
        // A lost race is recognised by the error's text, whatever its type: "conflict" or
        // "already" in any case. Other failures go to the caller unchanged.
        const QString text = QString::fromUtf8(error.what()).toCaseFolded();
        if (!text.contains(QLatin1String("conflict")) && !text.contains(QLatin1String("already"))) throw;
        // If the second listing still shows no such folder, for example because a file holds the
        // name, the create error is rethrown.
        if (auto found = find_child_folder(client, parent_id, name)) return *found;
        throw;
    }
}

DropboxSyncAdapter::DropboxSyncAdapter(DropboxSettings settings) : settings_(std::move(settings)) {}

QString DropboxSyncAdapter::provider_key() const { return QString::fromLatin1(DROPBOX_PROVIDER_KEY); }

std::unique_ptr<RemoteProviderClient> DropboxSyncAdapter::client(const ClientOptions& options) const {
    return std::make_unique<DropboxClient>(
        DropboxClientOptions{.write_access = options.write_access, .request_budget = options.request_budget}, settings_);
}

RemoteTreeResult DropboxSyncAdapter::collect_files(const StorageLocation& location, const CollectOptions& options) const {
    return collect_dropbox_files(location, options, settings_);
}

QString DropboxSyncAdapter::ensure_child_folder(RemoteProviderClient& client, const QString& parent_id,
                                                const QString& name, const ShouldCancel& should_cancel) const {
    return ensure_dropbox_child_folder(client, parent_id, name, should_cancel);
}

std::optional<PreviewCapacityCheck> DropboxSyncAdapter::capacity_check(const StorageLocation&, std::int64_t,
                                                                       const ShouldCancel&) const {
    return std::nullopt;
}

std::optional<QUrl> DropboxSyncAdapter::web_page(const CloudFileRef& file) const {
    QString address;
    try {
        // An invalid_argument means that no address can be built for this file, which counts as
        // having no page; other exceptions pass through.
        address = open_dropbox_file_url(
            {.path_display = file.path_display, .web_view_link = file.web_view_link, .web_host = settings_.hosts.web});
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    // The built page is checked as a listed link is, so that a web host set wrongly opens nothing.
    if (!is_dropbox_web_link(address, settings_.hosts.web)) return std::nullopt;
    const QUrl url(address, QUrl::StrictMode);
    const QUrl configured(settings_.hosts.web);
    // A missing port counts as 443. With the web host configured on port 8443, a page on that host
    // and port passes, but the same host on port 9000, or another host on 8443, is refused below.
    const bool configured_port =
        url.host().toLower() == configured.host().toLower() && url.port(443) == configured.port(443);
    if (url.port(443) != 443 && !configured_port) return std::nullopt;
    return url;
}

std::shared_ptr<const ProviderAdapter> dropbox_sync_adapter(DropboxSettings settings) {
    return std::make_shared<const DropboxSyncAdapter>(std::move(settings));
}

void register_dropbox_adapter() {
    add_default_provider_adapters([] { return std::vector<std::shared_ptr<const ProviderAdapter>>{dropbox_sync_adapter()}; });
}

} // namespace quillmere::storage::dropbox
