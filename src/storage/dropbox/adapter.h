#pragma once

#include "storage/dropbox/settings.h"
#include "storage/provider_registry.h"

#include <QString>

#include <memory>

namespace quillmere::storage::dropbox {

// The display path of the folder `name` under `parent_id` (a Dropbox path, or "root"), created when there
// is none. Names compare without case, as Dropbox paths do; a create that loses a race with another worker
// (a conflict) returns the winner's folder.
QString ensure_dropbox_child_folder(RemoteProviderClient& client, const QString& parent_id, const QString& name,
                                    const ShouldCancel& should_cancel = {});

// How folder sync, the duplicate finder and the file reviewer reach Dropbox. Holds only its settings;
// every client call builds a new client that reads the client file and the stored token afresh.
class DropboxSyncAdapter final : public ProviderAdapter {
public:
    explicit DropboxSyncAdapter(DropboxSettings settings = {});

    QString provider_key() const override;
    // A new DropboxClient with the access and budget asked for; the location is not used.
    std::unique_ptr<RemoteProviderClient> client(const ClientOptions& options) const override;
    RemoteTreeResult collect_files(const StorageLocation& location, const CollectOptions& options) const override;
    QString ensure_child_folder(RemoteProviderClient& client, const QString& parent_id, const QString& name,
                                const ShouldCancel& should_cancel = {}) const override;
    // Dropbox tells no free space here: always none.
    std::optional<PreviewCapacityCheck> capacity_check(const StorageLocation& location, std::int64_t required_bytes,
                                                       const ShouldCancel& should_cancel = {}) const override;
    // The listed link when it is a Dropbox page, else the web host's page of the display path.
    std::optional<QUrl> web_page(const CloudFileRef& file) const override;

private:
    DropboxSettings settings_;
};

std::shared_ptr<const ProviderAdapter> dropbox_sync_adapter(DropboxSettings settings = {});

// Adds the Dropbox adapter to the process-wide provider registry; call once, before its first use.
void register_dropbox_adapter();

} // namespace quillmere::storage::dropbox
